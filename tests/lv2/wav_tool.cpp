// Makes and compares the audio files of the lv2apply test.
//
//   lv2_wav_tool generate OUT.wav FRAMES [RATE]
//     Writes a stereo 32-bit float WAV at RATE Hz (48000 unless given): a
//     sine whose level changes
//     from stretch to stretch, with stretches of near-silence (where the
//     plug-in's noise generators speak) and of exact silence.
//   lv2_wav_tool compare A.wav B.wav
//     Compares the samples of two files bit for bit. Prints the frame count,
//     the number of differing samples and the first difference; exits 0 when
//     they are identical, 1 when they differ, 2 on an error.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int generate(const char* path, long frames, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s: %s\n", path, sf_strerror(nullptr));
        return 2;
    }
    std::vector<float> frame(2);
    for (long k = 0; k < frames; ++k) {
        const double t = static_cast<double>(k);
        const double level = 0.04 + 1.3 * std::fabs(std::sin(0.0017 * t));
        double l = level * std::sin(0.029 * t);
        double r = level * std::cos(0.011 * t + 0.5);
        switch ((k / 1500) % 5) {
            case 2:  // near-silent
                l *= 2e-22;
                r *= 5e-23;
                break;
            case 4:  // silent
                l = 0.0;
                r = 0.0;
                break;
            default: break;
        }
        frame[0] = static_cast<float>(l);
        frame[1] = static_cast<float>(r);
        if (sf_writef_float(file, frame.data(), 1) != 1) {
            std::fprintf(stderr, "write failed: %s\n", sf_strerror(file));
            sf_close(file);
            return 2;
        }
    }
    sf_close(file);
    return 0;
}

bool readAll(const char* path, SF_INFO& info, std::vector<float>& samples) {
    info = SF_INFO{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    if (got != info.frames) {
        std::fprintf(stderr, "short read from %s\n", path);
        return false;
    }
    return true;
}

int compare(const char* pathA, const char* pathB) {
    SF_INFO a{}, b{};
    std::vector<float> x, y;
    if (!readAll(pathA, a, x) || !readAll(pathB, b, y)) {
        return 2;
    }
    if (a.channels != b.channels || a.frames != b.frames || a.samplerate != b.samplerate) {
        std::printf("layouts differ: %d ch %ld frames %d Hz against %d ch %ld frames %d Hz\n", a.channels,
                    static_cast<long>(a.frames), a.samplerate, b.channels, static_cast<long>(b.frames), b.samplerate);
        return 1;
    }
    if ((a.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT || (b.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
        std::printf("both files must hold 32-bit floats\n");
        return 2;
    }
    std::size_t differing = 0;
    std::size_t first = x.size();
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::memcmp(&x[i], &y[i], sizeof(float)) != 0) {
            if (differing++ == 0) {
                first = i;
            }
        }
    }
    std::printf("%ld frames x %d channels, %zu samples differ", static_cast<long>(a.frames), a.channels, differing);
    if (differing > 0) {
        const auto channels = static_cast<std::size_t>(a.channels);
        std::printf("; first at frame %zu channel %zu: %.9g against %.9g", first / channels, first % channels,
                    static_cast<double>(x[first]), static_cast<double>(y[first]));
    }
    std::printf("\n");
    return differing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "generate") {
        const long rate = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 48000;
        if (rate < 1 || rate > 1000000) {
            std::fprintf(stderr, "bad rate %s\n", argv[4]);
            return 2;
        }
        return generate(argv[2], std::strtol(argv[3], nullptr, 10), static_cast<int>(rate));
    }
    if (argc == 4 && std::string(argv[1]) == "compare") {
        return compare(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: %s generate OUT.wav FRAMES [RATE] | compare A.wav B.wav\n", argv[0]);
    return 2;
}
