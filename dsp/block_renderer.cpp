#include "dsp/block_renderer.h"

#include "dsp/exact_math.h"

namespace brimtone {

namespace {

constexpr double kTailFraction = 0.16180339887498948;
constexpr double kSilenceThreshold = 1.18e-23;
constexpr double kDitherScale = 3.553e-44;
constexpr std::int32_t kDitherExponentOffset = 62;

// Per-channel block values worked out before the render pass.
struct ChannelPlan {
    double start;
    double target;
    std::int32_t peakPos;  // 1-based position of the loudest sample, 0 if none
};

inline double magnitude(double x) noexcept {
    return doubleFromBits(bitsOf(x) & ~(std::uint64_t{1} << 63));
}

inline double reciprocalIfPositive(double x) noexcept {
    return x > 0.0 ? 1.0 / x : x;
}

// Hard limit to [-1, 1] with fmax/fmin semantics: a NaN product becomes -1.
inline double limitUnit(double x) noexcept {
    const double lower = x > -1.0 ? x : -1.0;
    return lower < 1.0 ? lower : 1.0;
}

template <typename Sample>
ChannelPlan planChannel(const Sample* in, std::int32_t n, std::int32_t tailLen, double carriedGain,
                        double dry) noexcept {
    // The carried gain becomes a level, which only the block's tail may raise.
    double level = reciprocalIfPositive(carriedGain);
    double peak = 0.0;
    std::int32_t peakPos = 0;
    const std::int32_t tailStart = n - tailLen;
    for (std::int32_t k = 0; k < n; ++k) {
        const double m = magnitude(static_cast<double>(in[k]));
        if (m > level && k >= tailStart) {
            level = m;
        }
        if (m > peak) {
            peak = m;
            peakPos = k + 1;
        }
    }
    const double den = dry > peak ? dry : peak;
    return ChannelPlan{reciprocalIfPositive(level), den > 0.0 ? 1.0 / den : den, peakPos};
}

inline double substituteIfSilent(double x, std::uint32_t noise) noexcept {
    return magnitude(x) < kSilenceThreshold ? nearSilenceSubstitute(noise) : x;
}

inline double rampGain(const ChannelPlan& plan, std::int32_t p) noexcept {
    if (p < plan.peakPos) {
        return static_cast<double>(p) / static_cast<double>(plan.peakPos) * (plan.target - plan.start) + plan.start;
    }
    return plan.target;
}

inline double mix(double gain, double x, MixShares shares) noexcept {
    const double limited = limitUnit(gain * x);
    const double wetPart = limited * shares.wet;
    const double dryPart = shares.dry * x;
    return wetPart + dryPart;
}

// Adds noise far below the float's resolution at the value's own exponent.
inline double dither(double y, std::uint32_t noise) noexcept {
    const std::int32_t e = frexpExponentOfFloat(static_cast<double>(static_cast<float>(y)));
    const double term = centredNoise(noise) * kDitherScale;
    return y + powerOfTwo(e + kDitherExponentOffset) * term;
}

template <typename Sample>
void render(ProcessingState& state, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
            std::int32_t n) noexcept {
    const MixShares shares = mixShares(state.dryWet.load(std::memory_order_relaxed));
    const std::int32_t tailLen = tailLength(n);

    const ChannelPlan left = planChannel(inL, n, tailLen, state.gainL, shares.dry);
    const ChannelPlan right = planChannel(inR, n, tailLen, state.gainR, shares.dry);

    std::uint32_t noiseL = state.noiseL;
    std::uint32_t noiseR = state.noiseR;
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t p = k + 1;
        const double xL = substituteIfSilent(static_cast<double>(inL[k]), noiseL);
        const double xR = substituteIfSilent(static_cast<double>(inR[k]), noiseR);
        double yL = mix(rampGain(left, p), xL, shares);
        double yR = mix(rampGain(right, p), xR, shares);
        advancePair(noiseL, noiseR);
        if constexpr (sizeof(Sample) == sizeof(float)) {
            yL = dither(yL, noiseL);
            yR = dither(yR, noiseR);
        }
        outL[k] = static_cast<Sample>(yL);
        outR[k] = static_cast<Sample>(yR);
    }
    state.noiseL = noiseL;
    state.noiseR = noiseR;
    state.gainL = left.target;
    state.gainR = right.target;
}

}  // namespace

MixShares mixShares(float dryWet) noexcept {
    const double a = static_cast<double>(dryWet);
    const double wet = 1.0 - cubeRounded(1.0 - a);
    return MixShares{wet, 1.0 - wet};
}

std::int32_t tailLength(std::int32_t n) noexcept {
    return static_cast<std::int32_t>(static_cast<double>(n) * kTailFraction);
}

void renderBlock(ProcessingState& state, const float* inL, const float* inR, float* outL, float* outR,
                 std::int32_t n) noexcept {
    render(state, inL, inR, outL, outR, n);
}

void renderBlock(ProcessingState& state, const double* inL, const double* inR, double* outL, double* outR,
                 std::int32_t n) noexcept {
    render(state, inL, inR, outL, outR, n);
}

}  // namespace brimtone
