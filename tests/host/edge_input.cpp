// Writes the input of the edge renders (edge_renders.cmake): stereo WAV
// files, edge-f32.wav in 32-bit and edge-f64.wav in 64-bit float at 48 kHz,
// and the same samples at 44.1 and 96 kHz (edge-f32-44100.wav and so on),
// of noise in stretches of every level the renderer treats apart (loud,
// overs, quiet, just below and just above the near-silence threshold,
// subnormal, digital silence), with zeros of both signs, the extremes,
// infinities and NaNs of several signs and payloads, quiet and signalling,
// scattered over it and in whole stretches. Every build renders these files
// through each format, and the renders are compared byte for byte.
//
// The samples are made from integers only, and the files carry no time or
// peak chunk, so every machine writes the same bytes.
//
// Usage: edge_input DIRECTORY
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hostkit/signals.h"

namespace {

constexpr std::size_t kFrames = 12007;
// 48 kHz first: its files carry no rate in their names.
constexpr int kRates[] = {48000, 44100, 96000};

template <typename Sample>
Sample fromBits(std::uint64_t bits) {
    if constexpr (sizeof(Sample) == sizeof(float)) {
        const auto narrow = static_cast<std::uint32_t>(bits);
        float value;
        std::memcpy(&value, &narrow, sizeof value);
        return value;
    } else {
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
}

// NaNs: quiet and signalling, both signs, empty, small and full payloads.
template <typename Sample>
std::vector<Sample> nans() {
    if constexpr (sizeof(Sample) == sizeof(float)) {
        return {fromBits<float>(0x7fc00000u), fromBits<float>(0xffc00000u), fromBits<float>(0x7fc0beefu),
                fromBits<float>(0xffd23456u), fromBits<float>(0x7f800001u), fromBits<float>(0xff800123u),
                fromBits<float>(0x7fbfffffu), fromBits<float>(0x7fffffffu)};
    } else {
        return {fromBits<double>(0x7ff8000000000000u), fromBits<double>(0xfff8000000000000u),
                fromBits<double>(0x7ff800000000beefu), fromBits<double>(0xfffa5a5a5a5a5a5au),
                fromBits<double>(0x7ff0000000000001u), fromBits<double>(0xfff4000000000123u),
                fromBits<double>(0x7ff7ffffffffffffu), fromBits<double>(0x7fffffffffffffffu)};
    }
}

template <typename Sample>
std::vector<Sample> specials() {
    using Limits = std::numeric_limits<Sample>;
    std::vector<Sample> values = {Sample(0),
                                  -Sample(0),
                                  Limits::denorm_min(),
                                  -Limits::denorm_min(),
                                  Limits::min(),
                                  -Limits::min(),
                                  Sample(1.17e-23),
                                  Sample(-1.18e-23),
                                  Sample(1.19e-23),
                                  Limits::max(),
                                  -Limits::max(),
                                  Limits::infinity(),
                                  -Limits::infinity(),
                                  Sample(1.5),
                                  Sample(-7),
                                  Sample(1),
                                  Sample(-1),
                                  Sample(0.99999994)};
    for (Sample nan : nans<Sample>()) {
        values.push_back(nan);
    }
    return values;
}

template <typename Sample>
std::vector<Sample> channel(std::uint64_t seed, std::size_t offset) {
    const double subnormal = sizeof(Sample) == sizeof(float) ? 1e-40 : 1e-310;
    const std::vector<double> amplitudes = {1.0, 1e-3, 1.1e-23, 2.0, 1.3e-23, subnormal, 0.25, 1e-30, 0.0, 0.5};
    std::vector<Sample> samples = brimtone::hostkit::scaledNoise<Sample>(
        kFrames, seed, amplitudes, 389, sizeof(Sample) == sizeof(float) ? 23 : 52);
    // Whole stretches of one special value: a NaN, an infinity.
    const std::vector<Sample> nanList = nans<Sample>();
    for (std::size_t i = 0; i < 300; ++i) {
        samples[7000 + offset + i] = nanList[(offset + 2) % nanList.size()];
        samples[9000 + i] = offset == 0 ? std::numeric_limits<Sample>::infinity() : Sample(1e-3);
    }
    brimtone::hostkit::scatter(samples, specials<Sample>(), 211, offset);
    brimtone::hostkit::scatter(samples, specials<Sample>(), 1009, offset + 5);
    return samples;
}

template <typename Sample>
bool writeFile(const std::string& path, int subformat, int rate) {
    const std::vector<Sample> left = channel<Sample>(0x243f6a8885a308d3ull + sizeof(Sample), 0);
    const std::vector<Sample> right = channel<Sample>(0x13198a2e03707344ull + sizeof(Sample), 3);
    std::vector<Sample> interleaved(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | subformat;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_count_t written = 0;
    if constexpr (sizeof(Sample) == sizeof(float)) {
        written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(kFrames));
    } else {
        written = sf_writef_double(file, interleaved.data(), static_cast<sf_count_t>(kFrames));
    }
    const bool closed = sf_close(file) == 0;
    if (written != static_cast<sf_count_t>(kFrames) || !closed) {
        std::fprintf(stderr, "writing %s failed\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: edge_input DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (const int rate : kRates) {
        const std::string suffix = rate == 48000 ? "" : "-" + std::to_string(rate);
        if (!writeFile<float>(dir + "/edge-f32" + suffix + ".wav", SF_FORMAT_FLOAT, rate) ||
            !writeFile<double>(dir + "/edge-f64" + suffix + ".wav", SF_FORMAT_DOUBLE, rate)) {
            return 1;
        }
    }
    std::printf("wrote %s/edge-f32.wav and edge-f64.wav (48 kHz), and at 44.1 and 96 kHz, %zu frames each\n",
                dir.c_str(), kFrames);
    return 0;
}
