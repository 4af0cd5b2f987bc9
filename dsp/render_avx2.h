// The AVX2 render path written with intrinsics: the analysis pass over both
// channels at once, and the render pass chunk by chunk, four samples to a
// vector, with the right generator's states handed from the walk to the mix
// in registers. Internal to the processing core; included by
// block_renderer.cpp on x86 only.
//
// The arithmetic is the portable kernel's (render_kernel.h), operation for
// operation and in the same order: every product and sum is rounded on its
// own (no fused multiply-add), the limit is x86's max and min with the
// product as the first operand (a NaN product becomes -1), and each select
// is a blend on a compare. Compiled from the plain kernel, the AVX2 loops
// kept their values in memory: the states went through stack buffers written
// by one vector store and read back by loads across two of them, which the
// processor cannot forward, and each chunk's constants were spilled.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dsp/generator_lookahead.h"
#include "dsp/render_kernel.h"

namespace brimtone::avx2 {

using kernel::ChannelPlan;
using kernel::ChannelScan;
using kernel::Shares;
using lookahead::kSpanAvx2;

// ---------------------------------------------------------------- analysis

// One channel's lanes in the analysis pass: the largest magnitude of each
// lane with the first position it occurs at, and the largest magnitude in
// the block's tail. Two vectors of lanes, for two independent chains.
template <typename Sample>
struct ScanLanes;

template <>
struct ScanLanes<float> {
    static constexpr int kStep = 16;  // samples per step
    __m256 peak[2];
    __m256i pos[2];
    __m256 tail[2];

    BRIMTONE_AVX2_KERNEL void reset() noexcept {
        for (int v = 0; v < 2; ++v) {
            peak[v] = _mm256_setzero_ps();
            pos[v] = _mm256_setzero_si256();
            tail[v] = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
        }
    }

    // Samples k .. k + 15; positions[v] holds their 1-based positions.
    template <bool kTail>
    BRIMTONE_AVX2_KERNEL void step(const float* in, std::int32_t k, const __m256i (&positions)[2],
                                   __m256i tailFrom) noexcept {
        const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        for (int v = 0; v < 2; ++v) {
            const __m256 m = _mm256_and_ps(_mm256_loadu_ps(in + k + 8 * v), magnitudeMask);
            // m > peak, false for a NaN; max gives m where that holds, else peak.
            const __m256 higher = _mm256_cmp_ps(m, peak[v], _CMP_GT_OQ);
            peak[v] = _mm256_max_ps(m, peak[v]);
            pos[v] = _mm256_castps_si256(
                _mm256_blendv_ps(_mm256_castsi256_ps(pos[v]), _mm256_castsi256_ps(positions[v]), higher));
            if (kTail) {
                // Only positions after tailFrom (samples from the tail's start on).
                const __m256 inTail = _mm256_castsi256_ps(_mm256_cmpgt_epi32(positions[v], tailFrom));
                const __m256 t = _mm256_blendv_ps(_mm256_set1_ps(-std::numeric_limits<float>::infinity()), m, inTail);
                tail[v] = _mm256_max_ps(t, tail[v]);
            }
        }
    }

    // The lanes merged: the largest peak, its smallest position, the largest
    // tail maximum.
    BRIMTONE_AVX2_KERNEL ChannelScan<float> merged() const noexcept {
        __m256 best = _mm256_max_ps(peak[0], peak[1]);
        best = _mm256_max_ps(best, _mm256_permute2f128_ps(best, best, 0x01));
        best = _mm256_max_ps(best, _mm256_permute_ps(best, 0x4e));
        best = _mm256_max_ps(best, _mm256_permute_ps(best, 0xb1));
        const __m256i none = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::max());
        __m256i first = none;
        for (int v = 0; v < 2; ++v) {
            const __m256 equal = _mm256_cmp_ps(peak[v], best, _CMP_EQ_OQ);
            first = _mm256_min_epi32(first, _mm256_castps_si256(_mm256_blendv_ps(
                                                _mm256_castsi256_ps(none), _mm256_castsi256_ps(pos[v]), equal)));
        }
        first = _mm256_min_epi32(first, _mm256_permute2x128_si256(first, first, 0x01));
        first = _mm256_min_epi32(first, _mm256_shuffle_epi32(first, 0x4e));
        first = _mm256_min_epi32(first, _mm256_shuffle_epi32(first, 0xb1));
        __m256 top = _mm256_max_ps(tail[0], tail[1]);
        top = _mm256_max_ps(top, _mm256_permute2f128_ps(top, top, 0x01));
        top = _mm256_max_ps(top, _mm256_permute_ps(top, 0x4e));
        top = _mm256_max_ps(top, _mm256_permute_ps(top, 0xb1));
        return ChannelScan<float>{_mm256_cvtss_f32(best), _mm256_cvtsi256_si32(first), _mm256_cvtss_f32(top)};
    }
};

// 64-bit samples: four lanes to a vector, positions as doubles (exact far
// beyond any block length), so that they blend and compare as the samples do.
template <>
struct ScanLanes<double> {
    static constexpr int kStep = 8;
    __m256d peak[2];
    __m256d pos[2];
    __m256d tail[2];

    BRIMTONE_AVX2_KERNEL void reset() noexcept {
        for (int v = 0; v < 2; ++v) {
            peak[v] = _mm256_setzero_pd();
            pos[v] = _mm256_setzero_pd();
            tail[v] = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
        }
    }

    template <bool kTail>
    BRIMTONE_AVX2_KERNEL void step(const double* in, std::int32_t k, const __m256d (&positions)[2],
                                   __m256d tailFrom) noexcept {
        const __m256d magnitudeMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
        for (int v = 0; v < 2; ++v) {
            const __m256d m = _mm256_and_pd(_mm256_loadu_pd(in + k + 4 * v), magnitudeMask);
            const __m256d higher = _mm256_cmp_pd(m, peak[v], _CMP_GT_OQ);
            peak[v] = _mm256_max_pd(m, peak[v]);
            pos[v] = _mm256_blendv_pd(pos[v], positions[v], higher);
            if (kTail) {
                const __m256d inTail = _mm256_cmp_pd(positions[v], tailFrom, _CMP_GT_OQ);
                const __m256d t =
                    _mm256_blendv_pd(_mm256_set1_pd(-std::numeric_limits<double>::infinity()), m, inTail);
                tail[v] = _mm256_max_pd(t, tail[v]);
            }
        }
    }

    BRIMTONE_AVX2_KERNEL ChannelScan<double> merged() const noexcept {
        __m256d best = _mm256_max_pd(peak[0], peak[1]);
        best = _mm256_max_pd(best, _mm256_permute2f128_pd(best, best, 0x01));
        best = _mm256_max_pd(best, _mm256_permute_pd(best, 0x5));
        const __m256d none = _mm256_set1_pd(std::numeric_limits<double>::infinity());
        __m256d first = none;
        for (int v = 0; v < 2; ++v) {
            const __m256d equal = _mm256_cmp_pd(peak[v], best, _CMP_EQ_OQ);
            first = _mm256_min_pd(first, _mm256_blendv_pd(none, pos[v], equal));
        }
        first = _mm256_min_pd(first, _mm256_permute2f128_pd(first, first, 0x01));
        first = _mm256_min_pd(first, _mm256_permute_pd(first, 0x5));
        __m256d top = _mm256_max_pd(tail[0], tail[1]);
        top = _mm256_max_pd(top, _mm256_permute2f128_pd(top, top, 0x01));
        top = _mm256_max_pd(top, _mm256_permute_pd(top, 0x5));
        return ChannelScan<double>{_mm256_cvtsd_f64(best), static_cast<std::int32_t>(_mm256_cvtsd_f64(first)),
                                   _mm256_cvtsd_f64(top)};
    }
};

// The 1-based positions of a step's samples, and their advance per step.
template <typename Sample>
struct ScanPositions;

template <>
struct ScanPositions<float> {
    __m256i at[2];
    __m256i tailFrom;
    BRIMTONE_AVX2_KERNEL explicit ScanPositions(std::int32_t tailStart) noexcept
        : at{_mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8), _mm256_setr_epi32(9, 10, 11, 12, 13, 14, 15, 16)},
          tailFrom(_mm256_set1_epi32(tailStart)) {}
    BRIMTONE_AVX2_KERNEL void advance() noexcept {
        for (auto& v : at) {
            v = _mm256_add_epi32(v, _mm256_set1_epi32(ScanLanes<float>::kStep));
        }
    }
};

template <>
struct ScanPositions<double> {
    __m256d at[2];
    __m256d tailFrom;
    BRIMTONE_AVX2_KERNEL explicit ScanPositions(std::int32_t tailStart) noexcept
        : at{_mm256_setr_pd(1, 2, 3, 4), _mm256_setr_pd(5, 6, 7, 8)},
          tailFrom(_mm256_set1_pd(static_cast<double>(tailStart))) {}
    BRIMTONE_AVX2_KERNEL void advance() noexcept {
        for (auto& v : at) {
            v = _mm256_add_pd(v, _mm256_set1_pd(ScanLanes<double>::kStep));
        }
    }
};

// The samples after the last whole step, one by one, as the plain scan does
// them: they come after every sample of the lanes, so a new maximum among
// them is a later first position.
template <typename Sample>
BRIMTONE_AVX2_KERNEL void scanRest(const Sample* in, std::int32_t from, std::int32_t n, std::int32_t tailStart,
                                   ChannelScan<Sample>& scan) noexcept {
    for (std::int32_t k = from; k < n; ++k) {
        const Sample m = kernel::magnitude(in[k]);
        if (m > scan.peak) {
            scan.peak = m;
            scan.peakPos = k + 1;
        }
        if (k >= tailStart && m > scan.tailMax) {
            scan.tailMax = m;
        }
    }
}

// The analysis pass over both channels in one sweep (n > 0), and the plans.
template <typename Sample>
BRIMTONE_AVX2_KERNEL void planPair(const Sample* inL, const Sample* inR, std::int32_t n, std::int32_t tailLen,
                                   double gainL, double gainR, double dry, ChannelPlan& left,
                                   ChannelPlan& right) noexcept {
    if (n <= 0) {
        left = kernel::planFromScan<Sample>(nullptr, gainL, dry);
        right = kernel::planFromScan<Sample>(nullptr, gainR, dry);
        return;
    }
    constexpr std::int32_t kStep = ScanLanes<Sample>::kStep;
    const std::int32_t tailStart = n - tailLen;
    ScanLanes<Sample> laneL;
    ScanLanes<Sample> laneR;
    laneL.reset();
    laneR.reset();
    ScanPositions<Sample> positions(tailStart);
    std::int32_t k = 0;
    // Steps wholly before the tail, then the steps that reach into it.
    for (; k + kStep <= n && k + kStep <= tailStart; k += kStep) {
        laneL.template step<false>(inL, k, positions.at, positions.tailFrom);
        laneR.template step<false>(inR, k, positions.at, positions.tailFrom);
        positions.advance();
    }
    for (; k + kStep <= n; k += kStep) {
        laneL.template step<true>(inL, k, positions.at, positions.tailFrom);
        laneR.template step<true>(inR, k, positions.at, positions.tailFrom);
        positions.advance();
    }
    ChannelScan<Sample> scanL = laneL.merged();
    ChannelScan<Sample> scanR = laneR.merged();
    scanRest(inL, k, n, tailStart, scanL);
    scanRest(inR, k, n, tailStart, scanR);
    left = kernel::planFromScan(&scanL, gainL, dry);
    right = kernel::planFromScan(&scanR, gainR, dry);
}

// ---------------------------------------------------------------- render

// A chunk is 16 samples: four vectors of four per channel.
constexpr std::int32_t kChunk = 16;
static_assert(kChunk == lookahead::kChunk, "the walk and the mix share the chunk");

// The block's constants, broadcast.
struct MixConstants {
    __m256d wet;
    __m256d dry;
};

struct ChannelConstants {
    __m256d target;
    __m256d start;
    __m256d span;     // target - start
    __m256d peakPos;  // as a double
    std::int32_t peak;
};

BRIMTONE_AVX2_KERNEL ChannelConstants channelConstants(const ChannelPlan& plan) noexcept {
    return ChannelConstants{_mm256_set1_pd(plan.target), _mm256_set1_pd(plan.start),
                            _mm256_set1_pd(plan.target - plan.start),
                            _mm256_set1_pd(static_cast<double>(plan.peakPos)), plan.peakPos};
}

// Generator states (8 to a vector) as offset doubles, state - 2^31, for
// lanes 4 g .. 4 g + 3 (see kernel::offsetState).
BRIMTONE_AVX2_KERNEL __m256d offsetStates(__m256i states, int half) noexcept {
    const __m256i flipped = _mm256_xor_si256(states, _mm256_set1_epi32(static_cast<int>(0x80000000u)));
    return _mm256_cvtepi32_pd(half == 0 ? _mm256_castsi256_si128(flipped) : _mm256_extracti128_si256(flipped, 1));
}

BRIMTONE_AVX2_KERNEL __m256d loadWidened(const float* p) noexcept {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}

BRIMTONE_AVX2_KERNEL __m256d loadWidened(const double* p) noexcept {
    return _mm256_loadu_pd(p);
}

// The mixed values of 16 samples of one channel, chunk position first
// (0-based) in the block; before[v] and after[v] hold the generator states
// before and after samples 8 v .. 8 v + 7. The 32-bit values come out
// dithered. kRamp: the chunk starts before the channel's loudest sample.
template <bool kRamp, typename Sample>
BRIMTONE_AVX2_KERNEL void mixChannel(const Sample* in, std::int32_t first, const __m256i (&before)[2],
                                     const __m256i (&after)[2], const ChannelConstants& plan,
                                     const MixConstants& mix, __m256d (&out)[4]) noexcept {
    const __m256d magnitudeMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d minusOne = _mm256_set1_pd(-1.0);
    __m256d p = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(first)), _mm256_setr_pd(1.0, 2.0, 3.0, 4.0));
    for (int g = 0; g < 4; ++g) {
        const __m256d x = loadWidened(in + 4 * g);
        // Near-silence substitution: stateValue(before) * kNearSilenceScale.
        const __m256d substitute =
            _mm256_mul_pd(_mm256_add_pd(offsetStates(before[g / 2], g % 2), _mm256_set1_pd(2147483648.0)),
                          _mm256_set1_pd(kNearSilenceScale));
        const __m256d silent =
            _mm256_cmp_pd(_mm256_and_pd(x, magnitudeMask), _mm256_set1_pd(kernel::kSilenceThreshold), _CMP_LT_OQ);
        const __m256d input = _mm256_blendv_pd(x, substitute, silent);
        __m256d gain = plan.target;
        if (kRamp) {
            const __m256d ramp = _mm256_add_pd(_mm256_mul_pd(_mm256_div_pd(p, plan.peakPos), plan.span), plan.start);
            gain = _mm256_blendv_pd(plan.target, ramp, _mm256_cmp_pd(p, plan.peakPos, _CMP_LT_OQ));
            p = _mm256_add_pd(p, _mm256_set1_pd(4.0));
        }
        const __m256d product = _mm256_mul_pd(gain, input);
        const __m256d limited = _mm256_min_pd(_mm256_max_pd(product, minusOne), one);
        __m256d y = _mm256_add_pd(_mm256_mul_pd(limited, mix.wet), _mm256_mul_pd(mix.dry, input));
        if (std::is_same_v<Sample, float>) {
            // The dither (kernel::ditherSample): the exponent field of y
            // rounded to a float and widened back gives the power of two.
            const __m256i field = _mm256_and_si256(_mm256_castpd_si256(_mm256_cvtps_pd(_mm256_cvtpd_ps(y))),
                                                   _mm256_set1_epi64x(0x7ff0000000000000));
            const __m256i zero = _mm256_cmpeq_epi64(field, _mm256_setzero_si256());
            const __m256i scaleBits = _mm256_blendv_epi8(
                _mm256_add_epi64(field, _mm256_set1_epi64x(std::int64_t{kernel::kDitherExponentOffset + 1} << 52)),
                _mm256_set1_epi64x(std::int64_t{1023 + kernel::kDitherExponentOffset} << 52), zero);
            const __m256d term = _mm256_mul_pd(_mm256_add_pd(offsetStates(after[g / 2], g % 2), one),
                                               _mm256_set1_pd(kernel::kDitherScale));
            y = _mm256_add_pd(y, _mm256_mul_pd(_mm256_castsi256_pd(scaleBits), term));
        }
        out[g] = y;
    }
}

BRIMTONE_AVX2_KERNEL void storeSamples(float* out, const __m256d (&y)[4]) noexcept {
    for (int g = 0; g < 4; ++g) {
        _mm_storeu_ps(out + 4 * g, _mm256_cvtpd_ps(y[g]));
    }
}

BRIMTONE_AVX2_KERNEL void storeSamples(double* out, const __m256d (&y)[4]) noexcept {
    for (int g = 0; g < 4; ++g) {
        _mm256_storeu_pd(out + 4 * g, y[g]);
    }
}

template <typename Sample>
BRIMTONE_AVX2_KERNEL void mixChannel(const Sample* in, std::int32_t first, const __m256i (&before)[2],
                                     const __m256i (&after)[2], const ChannelConstants& plan,
                                     const MixConstants& mix, __m256d (&out)[4]) noexcept {
    // The ramp (and its division) only in chunks that start before the
    // channel's loudest sample; after it the gain is the target.
    if (first + 1 < plan.peak) {
        mixChannel<true>(in, first, before, after, plan, mix, out);
    } else {
        mixChannel<false>(in, first, before, after, plan, mix, out);
    }
}

// Renders one chunk: right[v] holds the right generator's states after
// samples 8 v .. 8 v + 7 of it, rightBefore the state before its first
// sample in lane 0. Both channels' inputs are read before any output is
// written, since the outputs may be the inputs.
template <typename Sample>
BRIMTONE_AVX2_KERNEL void renderChunk(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                                      std::int32_t first, const std::uint32_t* statesL, __m256i rightBefore,
                                      const __m256i (&right)[2], const ChannelConstants& left,
                                      const ChannelConstants& rightPlan, const MixConstants& mix) noexcept {
    const __m256i beforeL[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(statesL)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(statesL + 8))};
    const __m256i afterL[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(statesL + 1)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(statesL + 9))};
    // The states before each right sample: the ones after, moved up a lane.
    const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    const __m256i moved0 = _mm256_permutevar8x32_epi32(right[0], rotate);
    const __m256i moved1 = _mm256_permutevar8x32_epi32(right[1], rotate);
    const __m256i beforeR[2] = {_mm256_blend_epi32(moved0, rightBefore, 0x01), _mm256_blend_epi32(moved1, moved0, 0x01)};
    __m256d yL[4];
    __m256d yR[4];
    mixChannel(inL, first, beforeL, afterL, left, mix, yL);
    mixChannel(inR, first, beforeR, right, rightPlan, mix, yR);
    storeSamples(outL, yL);
    storeSamples(outR, yR);
}

// The walk of one chunk (count <= 16 samples, from sample first of the span).
template <bool kFull>
BRIMTONE_AVX2_KERNEL void walkChunk(const std::uint32_t* statesL, const std::uint32_t* terms, std::int32_t first,
                                    std::int32_t count, int& skipped, __m256i (&right)[2]) noexcept {
    if (kFull) {
        right[0] = lookahead::walk8Avx2<true>(statesL, terms, first, 8, skipped);
        right[1] = lookahead::walk8Avx2<true>(statesL, terms, first + 8, 8, skipped);
        return;
    }
    right[0] = count >= 8 ? lookahead::walk8Avx2<true>(statesL, terms, first, 8, skipped)
                          : lookahead::walk8Avx2<false>(statesL, terms, first, count, skipped);
    right[1] = right[0];
    if (count > 8) {
        right[1] = lookahead::walk8Avx2<false>(statesL, terms, first + 8, count - 8, skipped);
    }
}

// Renders the last len (< 16) samples of a span through buffers of a whole
// chunk, so that nothing outside the block is read or written.
template <typename Sample>
BRIMTONE_AVX2_KERNEL void renderPartialChunk(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                                             std::int32_t first, std::int32_t len, const std::uint32_t* statesL,
                                             __m256i rightBefore, const __m256i (&right)[2],
                                             const ChannelConstants& left, const ChannelConstants& rightPlan,
                                             const MixConstants& mix) noexcept {
    Sample bufferL[kChunk] = {};
    Sample bufferR[kChunk] = {};
    std::memcpy(bufferL, inL, sizeof(Sample) * static_cast<std::size_t>(len));
    std::memcpy(bufferR, inR, sizeof(Sample) * static_cast<std::size_t>(len));
    renderChunk(bufferL, bufferR, bufferL, bufferR, first, statesL, rightBefore, right, left, rightPlan, mix);
    std::memcpy(outL, bufferL, sizeof(Sample) * static_cast<std::size_t>(len));
    std::memcpy(outR, bufferR, sizeof(Sample) * static_cast<std::size_t>(len));
}

// Renders a block with a number as "Dry/Wet"'s wet share (a NaN one takes
// the portable kernel).
template <typename Sample>
BRIMTONE_AVX2_KERNEL void renderBlock(ProcessingState& state, const Sample* inL, const Sample* inR, Sample* outL,
                                      Sample* outR, std::int32_t n, Shares shares, std::int32_t tailLen) noexcept {
    using lookahead::kSpanStatesAvx2;
    using lookahead::kSpanTermsAvx2;
    alignas(32) std::uint32_t statesL[kSpanStatesAvx2];
    alignas(32) std::uint32_t terms[kSpanTermsAvx2];
    std::uint32_t noiseL = state.noiseL;
    std::uint32_t noiseR = state.noiseR;
    // The first span's generator terms before the analysis pass: the walk
    // reads them across the vector stores that wrote them, which must have
    // reached the cache by then.
    const std::int32_t firstSpan = n < kSpanAvx2 ? n : kSpanAvx2;
    if (n > 0) {
        lookahead::spanTermsAvx2(noiseL, noiseR, statesL, terms, firstSpan);
    }
    ChannelPlan planL;
    ChannelPlan planR;
    planPair(inL, inR, n, tailLen, state.gainL, state.gainR, shares.dry, planL, planR);
    const ChannelConstants left = channelConstants(planL);
    const ChannelConstants right = channelConstants(planR);
    const MixConstants mix{_mm256_set1_pd(shares.wet), _mm256_set1_pd(shares.dry)};
    for (std::int32_t span = 0; span < n; span += kSpanAvx2) {
        const std::int32_t len = n - span < kSpanAvx2 ? n - span : kSpanAvx2;
        if (span > 0) {
            lookahead::spanTermsAvx2(noiseL, noiseR, statesL, terms, len);
        }
        const Sample* spanInL = inL + span;
        const Sample* spanInR = inR + span;
        Sample* spanOutL = outL + span;
        Sample* spanOutR = outR + span;
        // The walk runs one chunk ahead of the mix: the walk is a short
        // serial chain and the mix wide independent work, and in this order
        // the processor overlaps the two.
        int skipped = 0;
        __m256i rightBefore = _mm256_set1_epi32(static_cast<int>(noiseR));
        __m256i current[2];
        if (len >= kChunk) {
            walkChunk<true>(statesL, terms, 0, kChunk, skipped, current);
        } else {
            walkChunk<false>(statesL, terms, 0, len, skipped, current);
        }
        std::int32_t i = 0;
        for (; i + kChunk <= len; i += kChunk) {
            const std::int32_t next = i + kChunk;
            __m256i following[2] = {current[0], current[1]};
            if (next + kChunk <= len) {
                walkChunk<true>(statesL, terms, next, kChunk, skipped, following);
            } else if (next < len) {
                walkChunk<false>(statesL, terms, next, len - next, skipped, following);
            }
            renderChunk(spanInL + i, spanInR + i, spanOutL + i, spanOutR + i, span + i, statesL + i, rightBefore,
                        current, left, right, mix);
            rightBefore = _mm256_permutevar8x32_epi32(current[1], _mm256_set1_epi32(7));
            current[0] = following[0];
            current[1] = following[1];
        }
        if (i < len) {
            renderPartialChunk(spanInL + i, spanInR + i, spanOutL + i, spanOutR + i, span + i, len - i, statesL + i,
                               rightBefore, current, left, right, mix);
        }
        noiseL = statesL[len];
        noiseR = lookahead::spanEndStateAvx2(terms, len, skipped);
    }
    state.noiseL = noiseL;
    state.noiseR = noiseR;
    state.gainL = planL.target;
    state.gainR = planR.target;
}

}  // namespace brimtone::avx2
