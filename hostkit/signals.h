// The signals the hosts feed plug-ins with: the demo, the validator's test
// signals, and the fixed inputs of the render comparisons. The noise comes
// from the two integer generators here; the render comparisons' inputs use
// nothing else, so they are the same bits on every platform and compiler.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "hostkit/planar_buffers.h"

namespace brimtone::hostkit {

// The 64-bit xorshift generator (13, 7, 17).
class Xorshift64 {
public:
    explicit Xorshift64(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }

private:
    std::uint64_t state;
};

// A 32-bit linear congruential generator (Numerical Recipes' constants):
// cheap noise for test tones.
class Lcg32 {
public:
    explicit Lcg32(std::uint32_t seed) : state(seed) {}
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // The next value as a double in [-1, 1), from its top 24 bits.
    double nextUnit() { return static_cast<double>(next() >> 8) / 8388608.0 - 1.0; }

private:
    std::uint32_t state;
};

// ---------------------------------------------------------------------------
// The demo

constexpr int kDemoSampleRate = 48000;
constexpr int kDemoChannels = 2;

// Ten seconds of music-like stereo material, interleaved, at
// kDemoSampleRate: a loud chord passage with bass and hi-hat, a quiet
// passage, a stretch of digital silence, a soft swell and a final loud
// phrase that fades out.
std::vector<double> demoSignal();

// ---------------------------------------------------------------------------
// The validator's signals, one vector per channel

// Loud tones with noise, a quiet stretch at about -50 dBFS, digital silence,
// and loud again: the silence is where decaying state would turn subnormal.
template <typename T>
std::vector<std::vector<T>> toneBurstSignal(int channels, std::size_t frames, double rate) {
    std::vector<std::vector<T>> signal(static_cast<std::size_t>(std::max(channels, 0)), std::vector<T>(frames));
    Lcg32 noise(0x9e3779b9u);
    constexpr double kTwoPi = 6.283185307179586;
    for (std::size_t c = 0; c < signal.size(); ++c) {
        const double f1 = 440.0 * (1.0 + 0.5 * static_cast<double>(c));
        const double f2 = 3100.0 + 200.0 * static_cast<double>(c);
        for (std::size_t i = 0; i < frames; ++i) {
            const double n = noise.nextUnit();
            const double position = static_cast<double>(i) / static_cast<double>(frames);
            double level = 1.0;
            if (position >= 0.25 && position < 0.4) level = 0.003;
            if (position >= 0.4 && position < 0.75) level = 0.0;
            const double t = static_cast<double>(i) / rate;
            const double v = 0.5 * std::sin(kTwoPi * f1 * t) + 0.2 * std::sin(kTwoPi * f2 * t) + 0.1 * n;
            signal[c][i] = static_cast<T>(v * level);
        }
    }
    return signal;
}

// Full-scale square waves at the highest frequency, DC at both rails,
// subnormal input, lone clicks in silence: legal samples that provoke
// overflow, denormal and filter blow-up bugs.
template <typename T>
std::vector<std::vector<T>> hostileSignal(int channels, std::size_t frames) {
    std::vector<std::vector<T>> signal(static_cast<std::size_t>(std::max(channels, 0)), std::vector<T>(frames));
    const T tiny = std::numeric_limits<T>::denorm_min();
    for (auto& channel : signal) {
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t part = i * 6 / frames;
            T v = 0;
            switch (part) {
                case 0: v = (i % 2) ? T(1) : T(-1); break;
                case 1: v = T(1); break;
                case 2: v = T(-1); break;
                case 3: v = (i % 3 == 0) ? tiny : -tiny * T(7); break;
                case 4: v = (i % 997 == 0) ? T(1) : T(0); break;
                default: v = T(0); break;
            }
            channel[i] = v;
        }
    }
    return signal;
}

// ---------------------------------------------------------------------------
// The fixed inputs of the render comparisons

// Xorshift64 values from `seed` as uniform values in [-1, 1) with `bits`
// bits after the point (23: a float's precision, 52: a double's), each
// scaled by the amplitude of its stretch of `stretch` samples, the
// amplitudes taken in turn.
template <typename Sample>
std::vector<Sample> scaledNoise(std::size_t length, std::uint64_t seed, const std::vector<double>& amplitudes,
                                std::size_t stretch, int bits) {
    std::vector<Sample> samples(length);
    Xorshift64 rng(seed);
    const double step = bits == 23 ? 0x1p-23 : 0x1p-52;
    const int shift = 63 - bits;
    for (std::size_t i = 0; i < length; ++i) {
        const auto raw = static_cast<std::int64_t>(rng.next());
        const double unit = static_cast<double>(raw >> shift) * step;
        samples[i] = static_cast<Sample>(unit * amplitudes[(i / stretch) % amplitudes.size()]);
    }
    return samples;
}

// Puts value k of `values` at (k * stride + offset) modulo the length.
template <typename Sample>
void scatter(std::vector<Sample>& samples, const std::vector<Sample>& values, std::size_t stride, std::size_t offset) {
    for (std::size_t k = 0; k < values.size(); ++k) {
        samples[(k * stride + offset) % samples.size()] = values[k];
    }
}

// A sine of length n with special values (zeros of both signs, subnormals,
// values around the near-silence threshold, overs, infinities, NaN) over it;
// every fourth variant is all zeros.
inline std::vector<double> sineWithSpecials(std::int32_t n, int variant) {
    const double inf = std::numeric_limits<double>::infinity();
    const double special[] = {0.0,   -0.0, 1e-30, -1e-24, 1.17e-23, 1.2e-23, std::numeric_limits<double>::denorm_min(),
                              0.5,   -1.0, 1.0,   3.5,    -1e10,   inf,     -inf,
                              std::numeric_limits<double>::quiet_NaN(), 1e300, std::numeric_limits<float>::max()};
    constexpr std::size_t kSpecials = sizeof special / sizeof special[0];
    std::vector<double> x(static_cast<std::size_t>(std::max(n, 0)));
    for (std::int32_t k = 0; k < n; ++k) {
        const auto i = static_cast<std::size_t>(k);
        x[i] = 0.8 * std::sin(0.05 * k + variant);
        if ((k * 7 + variant) % 13 == 0) {
            x[i] = special[(i + static_cast<std::size_t>(variant)) % kSpecials];
        }
        if (variant % 4 == 3) {
            x[i] = 0.0;  // an all-silent block: every sample is substituted
        }
    }
    return x;
}

// A stereo block of sineWithSpecials (variants `variant` and `variant` + 1)
// in both precisions, with output buffers of the same length: what the
// real-time tests hand plug-ins.
struct StereoTestBlock {
    StereoTestBlock(std::int32_t frames, int variant) {
        const std::int32_t n = std::max(frames, 0);
        const std::vector<double> left = sineWithSpecials(n, variant);
        const std::vector<double> right = sineWithSpecials(n, variant + 1);
        in64 = PlanarBuffers<double>({left, right});
        in32 = PlanarBuffers<float>({std::vector<float>(left.begin(), left.end()),
                                     std::vector<float>(right.begin(), right.end())});
        out32.assign(2, left.size());
        out64.assign(2, left.size());
    }

    PlanarBuffers<float> in32, out32;
    PlanarBuffers<double> in64, out64;
};

}  // namespace brimtone::hostkit
