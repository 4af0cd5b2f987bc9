#include "render/loudness.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "hosted_plugin.h"

namespace brimtone::host {

namespace {

std::string figure(double value, const char* unit) {
    char text[48];
    if (std::isinf(value)) {
        std::snprintf(text, sizeof text, "%sinf %s", value < 0 ? "-" : "", unit);
    } else {
        std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    }
    return text;
}

}  // namespace

bool Loudness::silent() const { return std::isinf(integrated) && integrated < 0; }

std::string Loudness::text() const {
    std::string result = silent() ? std::string("silence") : figure(integrated, "LUFS") + " integrated";
    result += ", " + figure(range, "LU") + " range, " + figure(truePeak, "dBTP") + " true peak";
    if (nonFinite > 0) result += " (" + std::to_string(nonFinite) + " NaN or infinite samples measured as silence)";
    return result;
}

LoudnessMeter::LoudnessMeter(int sampleRate) : rate(sampleRate) {
    if (sampleRate < 1) throw HostError("cannot measure loudness at " + std::to_string(sampleRate) + " Hz");
}

LoudnessMeter::~LoudnessMeter() {
    if (state) ebur128_destroy(&state);
}

void LoudnessMeter::add(const float* const* planar, int channels, std::int64_t frames) {
    addAs(planar, channels, frames);
}
void LoudnessMeter::add(const double* const* planar, int channels, std::int64_t frames) {
    addAs(planar, channels, frames);
}

template <typename T>
void LoudnessMeter::addAs(const T* const* planar, int channelsGiven, std::int64_t frames) {
    if (!state) {
        if (channelsGiven < 1) throw HostError("cannot measure loudness of audio without channels");
        state = ebur128_init(static_cast<unsigned>(channelsGiven), static_cast<unsigned long>(rate),
                             EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
        if (!state) throw HostError("cannot measure loudness: libebur128 could not start");
        channelCount = channelsGiven;
    }
    if (channelsGiven != channelCount) throw HostError("cannot measure loudness: the channel count changed");
    const auto channels = static_cast<std::size_t>(channelCount);
    interleaved.resize(static_cast<std::size_t>(frames) * channels);
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
            const double v = static_cast<double>(planar[c][i]);
            if (std::isfinite(v)) {
                interleaved[i * channels + c] = v;
            } else {
                interleaved[i * channels + c] = 0.0;
                ++nonFinite;
            }
        }
    }
    if (ebur128_add_frames_double(state, interleaved.data(), static_cast<std::size_t>(frames)) != EBUR128_SUCCESS) {
        throw HostError("cannot measure loudness: libebur128 failed");
    }
}

Loudness LoudnessMeter::result() const {
    Loudness result;
    result.nonFinite = nonFinite;
    if (!state) {
        result.integrated = result.truePeak = -std::numeric_limits<double>::infinity();
        return result;
    }
    ebur128_state* const measured = state;
    if (ebur128_loudness_global(measured, &result.integrated) != EBUR128_SUCCESS ||
        ebur128_loudness_range(measured, &result.range) != EBUR128_SUCCESS) {
        throw HostError("cannot measure loudness: libebur128 failed");
    }
    double peak = 0.0;
    for (unsigned c = 0; c < static_cast<unsigned>(channelCount); ++c) {
        double channelPeak = 0.0;
        if (ebur128_true_peak(measured, c, &channelPeak) != EBUR128_SUCCESS) {
            throw HostError("cannot measure loudness: libebur128 failed");
        }
        if (channelPeak > peak) peak = channelPeak;
    }
    result.truePeak = peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
    return result;
}

}  // namespace brimtone::host
