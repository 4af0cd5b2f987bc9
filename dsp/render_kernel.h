// The renderer's inner loops, written once and compiled for several
// instruction sets (see block_renderer.cpp). Internal to the processing core.
//
// The only serial work in a block is the generator pair advance: the right
// generator's extra step depends on both states. Everything else is
// independent from sample to sample. So the render pass runs in chunks of
// 16 samples: the generator states around each sample of the chunk go into a
// small stack buffer, then a branch-free loop that the compiler vectorises
// turns the chunk into output. The portable path steps the generators chunk
// by chunk (advanceChunk below), and the processor overlaps the next chunk's
// advance with the current chunk's loop. The vector paths compute the
// states ahead without stepping them one by one (generator_lookahead.h,
// lookahead128.h); AVX-512 renders with this kernel, AVX2, NEON and SIMD128
// with their own loops on its functions (render_avx2.h, render128.h).
//
// Every function here is forced inline, so that its body is compiled with
// the instruction set of the entry point it lands in.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "dsp/exact_math.h"
#include "dsp/processing_state.h"

#if defined(__GNUC__)
#define BRIMTONE_KERNEL inline __attribute__((always_inline))
#else
#define BRIMTONE_KERNEL inline
#endif

namespace brimtone::kernel {

constexpr double kTailFraction = 0.16180339887498948;
constexpr double kSilenceThreshold = 1.18e-23;
constexpr double kDitherScale = 3.553e-44;
constexpr std::int32_t kDitherExponentOffset = 62;

// Samples per render chunk: large enough to vectorise, small enough that the
// vector work of one chunk fits in the processor's window next to the
// following chunk's generator advance.
constexpr std::int32_t kChunk = 16;

// Lanes of the analysis pass: per-lane maxima and positions, merged at the end.
constexpr std::int32_t kAnalysisLanes = 16;

struct ChannelPlan {
    double start;
    double target;
    std::int32_t peakPos;  // 1-based position of the loudest sample, 0 if none
};

struct Shares {
    double wet;
    double dry;
};

BRIMTONE_KERNEL double magnitude(double x) noexcept {
    return doubleFromBits(bitsOf(x) & ~(std::uint64_t{1} << 63));
}

BRIMTONE_KERNEL float magnitude(float x) noexcept {
    return __builtin_bit_cast(float, __builtin_bit_cast(std::uint32_t, x) & 0x7fffffffu);
}

// Branch-free choice between two values, on their bits. Written this way,
// the choice stays a select in vectorised code: compilers will not turn it
// into a branch, nor decline to vectorise a loop with one.
BRIMTONE_KERNEL std::uint64_t selectBits(bool choose, std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t mask = 0u - static_cast<std::uint64_t>(choose);
    return (a & mask) | (b & ~mask);
}

BRIMTONE_KERNEL std::uint32_t selectBits(bool choose, std::uint32_t a, std::uint32_t b) noexcept {
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(choose);
    return (a & mask) | (b & ~mask);
}

BRIMTONE_KERNEL double select(bool choose, double a, double b) noexcept {
    return doubleFromBits(selectBits(choose, bitsOf(a), bitsOf(b)));
}

BRIMTONE_KERNEL float select(bool choose, float a, float b) noexcept {
    return __builtin_bit_cast(float, selectBits(choose, __builtin_bit_cast(std::uint32_t, a),
                                                __builtin_bit_cast(std::uint32_t, b)));
}

BRIMTONE_KERNEL std::int32_t select(bool choose, std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(
        selectBits(choose, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)));
}

BRIMTONE_KERNEL std::int64_t select(bool choose, std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(
        selectBits(choose, static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b)));
}

// A generator state as a double, through a signed conversion: s - 2^31 fits
// a signed 32-bit integer, and adding 2^31 back is exact. Vector units
// convert signed integers directly but unsigned ones only on AVX-512.
BRIMTONE_KERNEL double offsetState(std::uint32_t state) noexcept {
    return static_cast<double>(__builtin_bit_cast(std::int32_t, state ^ 0x80000000u));  // state - 2^31
}

BRIMTONE_KERNEL double stateValue(std::uint32_t state) noexcept {
    return offsetState(state) + 2147483648.0;
}

// state - 2147483647, exactly: (state - 2^31) + 1.
BRIMTONE_KERNEL double centredState(std::uint32_t state) noexcept {
    return offsetState(state) + 1.0;
}

// How the render loop chooses between two computed values. Vectorising
// compilers keep MaskSelect a blend; for scalar code (no usable vector unit
// for this loop) the plain conditional gives the compiler its own best form,
// such as min/max instructions.
struct MaskSelect {
    template <typename T>
    static BRIMTONE_KERNEL T choose(bool c, T a, T b) noexcept {
        return select(c, a, b);
    }
};

struct PlainSelect {
    template <typename T>
    static BRIMTONE_KERNEL T choose(bool c, T a, T b) noexcept {
        return c ? a : b;
    }
};

BRIMTONE_KERNEL double reciprocalIfPositive(double x) noexcept {
    return x > 0.0 ? 1.0 / x : x;
}

// What the analysis pass finds in one channel.
template <typename Sample>
struct ChannelScan {
    Sample peak;           // largest magnitude, 0 if none is above 0
    std::int32_t peakPos;  // its first 1-based position, 0 if none
    Sample tailMax;        // largest magnitude in the tail, -inf if none
};

// Merges lanes [width, 2 width) into lanes [0, width): the larger peak wins,
// and of equal peaks the earlier position; the larger tail maximum wins.
template <std::int32_t kWidth, typename Sample, typename Position>
BRIMTONE_KERNEL void mergeLanes(Sample* peak, Position* pos, Sample* tail) noexcept {
    for (std::int32_t l = 0; l < kWidth; ++l) {
        const bool other = (peak[l + kWidth] > peak[l]) | ((peak[l + kWidth] == peak[l]) & (pos[l + kWidth] < pos[l]));
        peak[l] = select(other, peak[l + kWidth], peak[l]);
        pos[l] = select(other, pos[l + kWidth], pos[l]);
        tail[l] = select(tail[l + kWidth] > tail[l], tail[l + kWidth], tail[l]);
    }
}

// One pass over a channel: the largest magnitude with the first position it
// occurs at, and the largest magnitude among the last samples (from
// tailStart on). Comparisons are strict and NaN magnitudes compare false, so
// NaN samples take no part. Each lane keeps the first position of its own
// maximum; merging the lanes picks the largest value and, among equal ones,
// the smallest position, which is the first position in the block.
template <typename Sample>
BRIMTONE_KERNEL ChannelScan<Sample> scanChannel(const Sample* in, std::int32_t n, std::int32_t tailStart) noexcept {
    // Positions as integers of the sample's width, so the lanes line up.
    using Position = std::conditional_t<sizeof(Sample) == 4, std::int32_t, std::int64_t>;
    constexpr Sample kNone = -std::numeric_limits<Sample>::infinity();
    Sample peak[kAnalysisLanes];
    Position pos[kAnalysisLanes];
    Sample tail[kAnalysisLanes];
    for (std::int32_t l = 0; l < kAnalysisLanes; ++l) {
        peak[l] = Sample(0);
        pos[l] = 0;
        tail[l] = kNone;
    }
    const Position tailFrom = tailStart;
    std::int32_t k0 = 0;
    for (; k0 + kAnalysisLanes <= n; k0 += kAnalysisLanes) {
        for (std::int32_t l = 0; l < kAnalysisLanes; ++l) {
            const Sample m = magnitude(in[k0 + l]);
            const Position k = k0 + l;
            const bool higher = m > peak[l];
            peak[l] = select(higher, m, peak[l]);
            pos[l] = select(higher, k + 1, pos[l]);
            tail[l] = select((k >= tailFrom) & (m > tail[l]), m, tail[l]);
        }
    }
    for (std::int32_t l = 0; k0 + l < n; ++l) {
        const Sample m = magnitude(in[k0 + l]);
        const Position k = k0 + l;
        if (m > peak[l]) {
            peak[l] = m;
            pos[l] = k + 1;
        }
        if (k >= tailFrom && m > tail[l]) {
            tail[l] = m;
        }
    }
    // Merge the lanes pairwise, without branches. Lanes that never saw a
    // magnitude above 0 have position 0 and peak 0, so they never win a tie
    // against a lane that did.
    static_assert(kAnalysisLanes == 16, "four merge levels");
    mergeLanes<8>(peak, pos, tail);
    mergeLanes<4>(peak, pos, tail);
    mergeLanes<2>(peak, pos, tail);
    mergeLanes<1>(peak, pos, tail);
    return ChannelScan<Sample>{peak[0], static_cast<std::int32_t>(pos[0]), tail[0]};
}

// The plain scan of samples from .. n - 1 on from what `scan` holds of the
// samples before them (which come first, so that a new maximum among these
// is a later first position). Without vector units the analysis is this
// loop alone: a new maximum is rare after the first few samples, so its
// branches are well predicted. The vector paths scan what is left after
// their last whole step with it.
template <typename Sample>
BRIMTONE_KERNEL void scanRest(const Sample* in, std::int32_t from, std::int32_t n, std::int32_t tailStart,
                              ChannelScan<Sample>& scan) noexcept {
    for (std::int32_t k = from; k < n; ++k) {
        const Sample m = magnitude(in[k]);
        if (m > scan.peak) {
            scan.peak = m;
            scan.peakPos = k + 1;
        }
        if (k >= tailStart && m > scan.tailMax) {
            scan.tailMax = m;
        }
    }
}

template <typename Sample>
BRIMTONE_KERNEL ChannelScan<Sample> scanChannelScalar(const Sample* in, std::int32_t n, std::int32_t tailStart) noexcept {
    ChannelScan<Sample> scan{Sample(0), 0, -std::numeric_limits<Sample>::infinity()};
    scanRest(in, 0, n, tailStart, scan);
    return scan;
}

// The plan from the level (the carried gain's, raised by the block's tail)
// and the block's peak.
BRIMTONE_KERNEL ChannelPlan planFromLevel(double level, double peak, std::int32_t peakPos, double dry) noexcept {
    const double den = dry > peak ? dry : peak;
    return ChannelPlan{reciprocalIfPositive(level), den > 0.0 ? 1.0 / den : den, peakPos};
}

// The analysis pass over one channel, and its plan. (Written out rather than
// through planFromScan: the AVX-512 path inlines this, and its code stays as
// it was measured.)
template <typename Choice, typename Sample>
BRIMTONE_KERNEL ChannelPlan planChannel(const Sample* in, std::int32_t n, std::int32_t tailLen, double carriedGain,
                                        double dry) noexcept {
    double level = reciprocalIfPositive(carriedGain);
    double peak = 0.0;
    std::int32_t peakPos = 0;
    if (n > 0) {
        const ChannelScan<Sample> scan = std::is_same_v<Choice, PlainSelect> ? scanChannelScalar(in, n, n - tailLen)
                                                                               : scanChannel(in, n, n - tailLen);
        const auto tailMax = static_cast<double>(scan.tailMax);
        level = tailMax > level ? tailMax : level;
        peak = static_cast<double>(scan.peak);
        peakPos = scan.peakPos;
    }
    return planFromLevel(level, peak, peakPos, dry);
}

// The same from what an analysis pass found; scan is null for an empty
// block, which the pass skips.
template <typename Sample>
BRIMTONE_KERNEL ChannelPlan planFromScan(const ChannelScan<Sample>* scan, double carriedGain, double dry) noexcept {
    double level = reciprocalIfPositive(carriedGain);
    if (scan == nullptr) {
        return planFromLevel(level, 0.0, 0, dry);
    }
    const auto tailMax = static_cast<double>(scan->tailMax);
    level = tailMax > level ? tailMax : level;
    return planFromLevel(level, static_cast<double>(scan->peak), scan->peakPos, dry);
}

// Fills states[0..len]: states[0] as given, states[i + 1] after sample i.
BRIMTONE_KERNEL void advanceChunk(std::uint32_t& left, std::uint32_t& right, std::uint32_t* statesL,
                                  std::uint32_t* statesR, std::int32_t len) noexcept {
    std::uint32_t l = left;
    std::uint32_t r = right;
    statesL[0] = l;
    statesR[0] = r;
    for (std::int32_t i = 0; i < len; ++i) {
        advancePair(l, r);
        statesL[i + 1] = l;
        statesR[i + 1] = r;
    }
    left = l;
    right = r;
}

// A NaN that the arithmetic makes itself (0 times infinity, infinity minus
// infinity) has its sign bit set on x86 (the "indefinite" value) and clear on
// ARM. The mix makes one only from infinite samples or shares; elsewhere than
// on x86 it is given x86's bits, so that every processor writes the same
// output. A NaN carried over from the input sample or from the shares (a NaN
// Dry/Wet) keeps its bits on every processor and is left alone. WebAssembly
// states the bits of every output NaN after the mix (nanAsOnX86), so it
// needs nothing here.
BRIMTONE_KERNEL double madeNaNAsOnX86(double mixed, double input, double wet) noexcept {
#if defined(__x86_64__) || defined(__i386__) || defined(__wasm__)
    static_cast<void>(input);
    static_cast<void>(wet);
    return mixed;
#else
    constexpr std::uint64_t kX86DefaultNaN = 0xfff8000000000000u;
    // On the bits: written as compares, the NEON path's made NaNs came out
    // with ARM's sign (the render dump comparison with x86 shows it).
    constexpr std::uint64_t kInfinity = 0x7ff0000000000000u;
    const auto isNaN = [](double v) { return bitsOf(magnitude(v)) > kInfinity; };
    const bool made = isNaN(mixed) && !isNaN(input) && !isNaN(wet);
    return made ? doubleFromBits(kX86DefaultNaN) : mixed;
#endif
}

// Gain ramp, limit and mix of one sample, after the near-silence
// substitution. `before` is the generator state before this sample's advance.
// Without kRamp the caller knows that p >= peakPos, so the gain is the target.
template <bool kRamp, typename Choice>
BRIMTONE_KERNEL double mixSample(double x, std::uint32_t before, double p, double peakPos, double span,
                                 const ChannelPlan& plan, Shares shares) noexcept {
    const double substitute = stateValue(before) * kNearSilenceScale;
    const double input = Choice::choose(magnitude(x) < kSilenceThreshold, substitute, x);
    double gain = plan.target;
    if constexpr (kRamp) {
        const double ramp = p / peakPos * span + plan.start;
        gain = Choice::choose(p < peakPos, ramp, plan.target);
    }
    const double product = gain * input;
    // fmax(product, -1) then fmin(.., 1): a NaN product becomes -1.
    const double lower = Choice::choose(product > -1.0, product, -1.0);
    const double limited = Choice::choose(lower < 1.0, lower, 1.0);
    const double wetPart = limited * shares.wet;
    const double dryPart = shares.dry * input;
    // Where two NaNs meet (a NaN Dry/Wet and a NaN sample) x86 gives the
    // first operand's: the wet part's, which is the wet share's own NaN. The
    // compiler may swap the operands of a product or a sum, so that choice
    // is made here, not left to the order it picks.
    const double mixed = Choice::choose(shares.wet != shares.wet, shares.wet, wetPart + dryPart);
    return madeNaNAsOnX86(mixed, input, shares.wet);
}

#if defined(__wasm__)
// WebAssembly leaves the sign and payload of every NaN that arithmetic or a
// conversion gives to the engine, so a NaN output sample gets x86's bits
// here: a NaN wet share's (a NaN Dry/Wet, which the mix passes on), else
// the input sample's own NaN, quieted (a float one widened as x86 widens
// it), else the NaN the mix made, x86's default NaN.
template <typename Sample>
BRIMTONE_KERNEL double nanAsOnX86(double y, Sample sample, double wet) noexcept {
    constexpr std::uint64_t kX86DefaultNaN = 0xfff8000000000000u;
    const auto isNaN = [](double v) { return v != v; };
    constexpr std::uint64_t kQuiet = std::uint64_t{1} << 51;
    const double input = widenAsOnX86(sample);
    const double passed = select(isNaN(input), doubleFromBits(bitsOf(input) | kQuiet), doubleFromBits(kX86DefaultNaN));
    const double stated = select(isNaN(wet), wet, passed);
    return select(isNaN(y), stated, y);
}

// Whether any of mixed[0..len) is a NaN, without a branch per sample.
BRIMTONE_KERNEL bool anyNaN(const double* mixed, std::int32_t len) noexcept {
    bool any = false;
    for (std::int32_t i = 0; i < len; ++i) {
        any |= mixed[i] != mixed[i];
    }
    return any;
}
#endif

// The output sample from the mixed value, where it may be a NaN.
template <typename Sample>
BRIMTONE_KERNEL Sample outputSample(double y) noexcept {
#if defined(__wasm__)
    if constexpr (std::is_same_v<Sample, float>) {
        return narrowAsOnX86(y);
    }
#endif
    return static_cast<Sample>(y);
}

// The 32-bit dither: noise at 2^(e + 62) * 3.553e-44 times the centred state,
// where e is the frexp exponent of the value rounded to a float. A widened
// float is never subnormal as a double, so its exponent field f gives
// e = f - 1022, and 0 for zero; the power of two is built from the bits. For
// infinities and NaN (f = 2047) the scale is some finite value, which leaves
// the sum infinite or NaN.
BRIMTONE_KERNEL double ditherSample(double y, std::uint32_t after) noexcept {
    constexpr std::uint64_t kExponentMask = std::uint64_t{0x7ff} << 52;
    constexpr std::uint64_t kOffset = std::uint64_t{kDitherExponentOffset + 1} << 52;   // e + 62 = f - 1022 + 62
    constexpr std::uint64_t kZeroScale = std::uint64_t{1023 + kDitherExponentOffset} << 52;  // 2^62
    const std::uint64_t field = bitsOf(static_cast<double>(static_cast<float>(y))) & kExponentMask;
    const double scale = doubleFromBits(selectBits(field == 0, kZeroScale, field + kOffset));
    const double term = centredState(after) * kDitherScale;
    return y + scale * term;
}

// Mixes samples [first, first + len) of one channel into mixed[0..len).
// states holds the channel's generator states around each sample.
template <typename Choice, bool kRamp, typename Sample>
BRIMTONE_KERNEL void mixChannel(const Sample* in, std::int32_t first, std::int32_t len, const std::uint32_t* states,
                                const ChannelPlan& plan, Shares shares, double* mixed) noexcept {
    const double peakPos = plan.peakPos;
    const double span = plan.target - plan.start;
    for (std::int32_t i = 0; i < len; ++i) {
        const double p = first + i + 1;
        const double y = mixSample<kRamp, Choice>(static_cast<double>(in[first + i]), states[i], p, peakPos, span, plan, shares);
        if constexpr (std::is_same_v<Sample, float>) {
            mixed[i] = ditherSample(y, states[i + 1]);
        } else {
            mixed[i] = y;
        }
    }
}

// The ramp (and its division) only runs in chunks that start before the
// channel's loudest sample; after it the gain is simply the target.
template <typename Choice, typename Sample>
BRIMTONE_KERNEL void mixChannel(const Sample* in, std::int32_t first, std::int32_t len, const std::uint32_t* states,
                                const ChannelPlan& plan, Shares shares, double* mixed) noexcept {
    if (first + 1 < plan.peakPos) {
        mixChannel<Choice, true>(in, first, len, states, plan, shares, mixed);
    } else {
        mixChannel<Choice, false>(in, first, len, states, plan, shares, mixed);
    }
}

// Renders samples [first, first + len) of the block. statesL/R hold the
// generator states around each sample, as advanceChunk leaves them.
template <typename Choice, typename Sample>
BRIMTONE_KERNEL void renderChunk(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, std::int32_t first,
                                 std::int32_t len, const std::uint32_t* statesL, const std::uint32_t* statesR,
                                 const ChannelPlan& left, const ChannelPlan& right, Shares shares) noexcept {
    // Both channels' inputs are read before any output is written, since the
    // outputs may be the inputs.
    double mixedL[kChunk];
    double mixedR[kChunk];
    mixChannel<Choice>(inL, first, len, statesL, left, shares, mixedL);
    mixChannel<Choice>(inR, first, len, statesR, right, shares, mixedR);
#if defined(__wasm__)
    // NaNs are rare: a chunk without one is written as it is; one with a NaN
    // gets x86's bits for each of them, before any output is written.
    if (anyNaN(mixedL, len) || anyNaN(mixedR, len)) {
        for (std::int32_t i = 0; i < len; ++i) {
            mixedL[i] = nanAsOnX86(mixedL[i], inL[first + i], shares.wet);
            mixedR[i] = nanAsOnX86(mixedR[i], inR[first + i], shares.wet);
        }
        for (std::int32_t i = 0; i < len; ++i) {
            outL[first + i] = outputSample<Sample>(mixedL[i]);
        }
        for (std::int32_t i = 0; i < len; ++i) {
            outR[first + i] = outputSample<Sample>(mixedR[i]);
        }
        return;
    }
#endif
    for (std::int32_t i = 0; i < len; ++i) {
        outL[first + i] = static_cast<Sample>(mixedL[i]);
    }
    for (std::int32_t i = 0; i < len; ++i) {
        outR[first + i] = static_cast<Sample>(mixedR[i]);
    }
}

template <typename Choice, typename Sample>
BRIMTONE_KERNEL void renderBlockWith(ProcessingState& state, const Sample* inL, const Sample* inR, Sample* outL,
                                     Sample* outR, std::int32_t n, Shares shares, std::int32_t tailLen) noexcept {
    const ChannelPlan left = planChannel<Choice>(inL, n, tailLen, state.gainL, shares.dry);
    const ChannelPlan right = planChannel<Choice>(inR, n, tailLen, state.gainR, shares.dry);

    std::uint32_t noiseL = state.noiseL;
    std::uint32_t noiseR = state.noiseR;
    std::uint32_t statesL[kChunk + 1];
    std::uint32_t statesR[kChunk + 1];
    std::int32_t first = 0;
    for (; first + kChunk <= n; first += kChunk) {
        advanceChunk(noiseL, noiseR, statesL, statesR, kChunk);
        renderChunk<Choice>(inL, inR, outL, outR, first, kChunk, statesL, statesR, left, right, shares);
    }
    if (first < n) {
        const std::int32_t len = n - first;
        advanceChunk(noiseL, noiseR, statesL, statesR, len);
        renderChunk<Choice>(inL, inR, outL, outR, first, len, statesL, statesR, left, right, shares);
    }
    state.noiseL = noiseL;
    state.noiseR = noiseR;
    state.gainL = left.target;
    state.gainR = right.target;
}

}  // namespace brimtone::kernel
