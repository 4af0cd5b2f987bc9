// The AVX2 render path written with intrinsics. Internal to the processing
// core; included by block_renderer.cpp on x86 only.
//
// The arithmetic is the portable kernel's (render_kernel.h), operation for
// operation and in the same order: every product and sum of the render is
// rounded on its own, the limit is x86's max and min with the product as the
// first operand (a NaN product becomes -1), and each select is a blend on a
// compare. What differs is the work around it:
// - the analysis pass covers both channels in one sweep;
// - the generator terms are made span by span (generator_jump.h), and the
//   walk keeps only its serial chain: the mix needs the right generator's
//   states only for near-silent samples and where the 32-bit dither can
//   change a float, which few chunks have, and those pick them then;
// - the ramp's quotient is exact without a division, and the dither is
//   skipped where it cannot change a float (each with its proof below);
// - the states become doubles on their bits, not through the conversion
//   unit, which the mix's own conversions keep busy.
// The same kernel compiled by GCC for AVX2 kept its values in memory: the
// generator states went through stack buffers written by one vector store
// and read back by loads across two of them, which the processor cannot
// forward, the chunk's constants were spilled, and its ramp divided; it ran
// at the portable path's speed.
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
using lookahead::kSpan;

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
    // The samples after the last whole step, as the plain scan does them.
    kernel::scanRest(inL, k, n, tailStart, scanL);
    kernel::scanRest(inR, k, n, tailStart, scanR);
    left = kernel::planFromScan(&scanL, gainL, dry);
    right = kernel::planFromScan(&scanR, gainR, dry);
}

// ---------------------------------------------------------------- render

// A chunk is 16 samples: four vectors of four per channel.
constexpr std::int32_t kChunk = 16;
constexpr int kChunkStates = kChunk + 1;
static_assert(kChunk == lookahead::kChunk, "the walk and the mix share the chunk");

// The block's constants, broadcast.
struct MixConstants {
    __m256d wet;
    __m256d dry;
};

struct ChannelConstants {
    __m256d target;
    __m256d start;
    __m256d span;        // target - start
    __m256d peakPos;     // as a double
    __m256d reciprocal;  // 1 / peakPos, rounded
    std::int32_t peak;
};

BRIMTONE_AVX2_KERNEL ChannelConstants channelConstants(const ChannelPlan& plan) noexcept {
    const auto peakPos = static_cast<double>(plan.peakPos);
    return ChannelConstants{_mm256_set1_pd(plan.target),
                            _mm256_set1_pd(plan.start),
                            _mm256_set1_pd(plan.target - plan.start),
                            _mm256_set1_pd(peakPos),
                            _mm256_set1_pd(plan.peakPos > 0 ? 1.0 / peakPos : 0.0),
                            plan.peakPos};
}

// p / peakPos, correctly rounded as the division rounds it, for the ramp's
// positions 1 <= p < peakPos < 2^31, without the division (a vector
// division of four takes from 5 to 16 cycles on the processors this path
// serves, 15.5 on the one it was measured on). q0 = p * (1 / peakPos) is within two units in the last place
// of the quotient; the remainder p - q0 peakPos is then a multiple of that
// unit below 2^33 of them, so the fused multiply-add gives it exactly; and
// q0 + remainder * (1 / peakPos), rounded once by the second one, differs
// from p / peakPos by less than 2^-51 units, while a quotient of integers
// below 2^31 is never nearer than 2^-33 units to a rounding midpoint (nor on
// one: it has at most 31 significant bits where it is finite in binary). So
// both round alike. The multiply-adds compute that remainder and correction
// only; no product of the render arithmetic is fused with a sum.
// dsp_test's RampQuotient checks every quotient for peakPos up to 2^13 and
// random ones up to 2^31 against the division.
BRIMTONE_AVX2_KERNEL __m256d rampQuotient(__m256d p, __m256d peakPos, __m256d reciprocal) noexcept {
    const __m256d q0 = _mm256_mul_pd(p, reciprocal);
    const __m256d remainder = _mm256_fnmadd_pd(q0, peakPos, p);
    return _mm256_fmadd_pd(remainder, reciprocal, q0);
}

// Four generator states as doubles plus 2^52, exactly: each state's bits
// under the exponent of 2^52 (a conversion without the conversion unit).
constexpr double kTwo52 = 4503599627370496.0;

BRIMTONE_AVX2_KERNEL __m256d statesAbove2To52(__m128i states) noexcept {
    return _mm256_castsi256_pd(
        _mm256_or_si256(_mm256_cvtepu32_epi64(states), _mm256_castpd_si256(_mm256_set1_pd(kTwo52))));
}

// A channel's generator states around the samples of a chunk: states[k]
// before sample k, states[k + 1] after it.
struct ChunkStates {
    const std::uint32_t* states;

    BRIMTONE_AVX2_KERNEL __m128i before(int g) const noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(states + 4 * g));
    }
    BRIMTONE_AVX2_KERNEL __m128i after(int g) const noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(states + 4 * g + 1));
    }
};

// The left generator's states of a chunk, from the span's.
struct LeftStates {
    const std::uint32_t* states;

    BRIMTONE_AVX2_KERNEL ChunkStates get() noexcept { return ChunkStates{states}; }
};

// Where the walk of a chunk (two walks of 8) started: the terms skipped in
// the span before each.
struct ChunkWalk {
    int skipped[2];
};

// The right generator's states of a chunk, only when the mix needs them:
// near-silent samples take the states before them, and the 32-bit dither
// the states after them where it can change a float; most chunks need
// neither. They are picked from the terms the walk visits, walked again.
class RightStates {
public:
    BRIMTONE_AVX2_KERNEL RightStates(const std::uint32_t* spanStatesL, const std::uint32_t* spanTerms,
                                     std::int32_t chunkFirst, const ChunkWalk& chunkWalk) noexcept
        : statesL(spanStatesL), terms(spanTerms), first(chunkFirst), walk(chunkWalk) {}

    BRIMTONE_AVX2_KERNEL ChunkStates get() noexcept {
        if (!ready) {
            // The state before the chunk: after sample first - 1, the term
            // the walk had reached.
            picked[0] = terms[first + walk.skipped[0]] - lookahead::kTermShift;
            for (int w = 0; w < 2; ++w) {
                const int begin = first + 8 * w;
                int skipped = walk.skipped[w];
                std::uint32_t visited = lookahead::walk8Avx2<true, true>(statesL, terms, begin, 8, skipped);
                const std::uint32_t* window = terms + begin + 1 + walk.skipped[w];
                for (int k = 0; k < 8; ++k) {
                    picked[1 + 8 * w + k] = window[__builtin_ctz(visited)] - lookahead::kTermShift;
                    visited &= visited - 1;
                }
            }
            ready = true;
        }
        return ChunkStates{picked};
    }

private:
    const std::uint32_t* statesL;  // the span's
    const std::uint32_t* terms;    // the span's
    std::int32_t first;            // in the span
    ChunkWalk walk;
    bool ready = false;
    std::uint32_t picked[kChunkStates];
};

BRIMTONE_AVX2_KERNEL __m256d loadWidened(const float* p) noexcept {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}

BRIMTONE_AVX2_KERNEL __m256d loadWidened(const double* p) noexcept {
    return _mm256_loadu_pd(p);
}

// Which samples of a chunk are near silent, |x| < kSilenceThreshold (false
// for a NaN). 32-bit samples are compared as floats, eight to a vector, on
// their bits: a float is below the threshold exactly when it is below the
// smallest float not below it, and magnitudes order as their bits do.
constexpr float silenceThresholdAsFloat() noexcept {
    const auto rounded = static_cast<float>(kernel::kSilenceThreshold);
    return static_cast<double>(rounded) < kernel::kSilenceThreshold
               ? __builtin_bit_cast(float, __builtin_bit_cast(std::uint32_t, rounded) + 1u)
               : rounded;
}
static_assert(static_cast<double>(silenceThresholdAsFloat()) >= kernel::kSilenceThreshold &&
                  static_cast<double>(__builtin_bit_cast(float, __builtin_bit_cast(std::uint32_t,
                                                                                   silenceThresholdAsFloat()) -
                                                                1u)) < kernel::kSilenceThreshold,
              "the smallest float not below the threshold");

template <typename Sample>
struct NearSilence;

template <>
struct NearSilence<float> {
    __m256i mask[2];  // lanes of samples 8 v .. 8 v + 7

    BRIMTONE_AVX2_KERNEL explicit NearSilence(const float* in) noexcept {
        const __m256i threshold = _mm256_set1_epi32(__builtin_bit_cast(std::int32_t, silenceThresholdAsFloat()));
        for (int v = 0; v < 2; ++v) {
            const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8 * v));
            mask[v] = _mm256_cmpgt_epi32(threshold, _mm256_and_si256(bits, _mm256_set1_epi32(0x7fffffff)));
        }
    }
    BRIMTONE_AVX2_KERNEL bool any() const noexcept { return !_mm256_testz_si256(_mm256_or_si256(mask[0], mask[1]), _mm256_or_si256(mask[0], mask[1])); }
    // As double lanes, for samples 4 g .. 4 g + 3.
    BRIMTONE_AVX2_KERNEL __m256d lanes(int g) const noexcept {
        const __m128i half = g % 2 == 0 ? _mm256_castsi256_si128(mask[g / 2]) : _mm256_extracti128_si256(mask[g / 2], 1);
        return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(half));
    }
};

template <>
struct NearSilence<double> {
    __m256d mask[4];

    BRIMTONE_AVX2_KERNEL explicit NearSilence(const double* in) noexcept {
        const __m256d magnitudeMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
        for (int g = 0; g < 4; ++g) {
            mask[g] = _mm256_cmp_pd(_mm256_and_pd(_mm256_loadu_pd(in + 4 * g), magnitudeMask),
                                    _mm256_set1_pd(kernel::kSilenceThreshold), _CMP_LT_OQ);
        }
    }
    BRIMTONE_AVX2_KERNEL bool any() const noexcept {
        return _mm256_movemask_pd(_mm256_or_pd(_mm256_or_pd(mask[0], mask[1]), _mm256_or_pd(mask[2], mask[3]))) != 0;
    }
    BRIMTONE_AVX2_KERNEL __m256d lanes(int g) const noexcept { return mask[g]; }
};

// The dither's power of two, 2^(e + 62), as kernel::ditherSample builds it
// from the exponent field of y rounded to a float and widened back.
BRIMTONE_AVX2_KERNEL __m256i ditherScale(__m256d y) noexcept {
    const __m256i field = _mm256_and_si256(_mm256_castpd_si256(_mm256_cvtps_pd(_mm256_cvtpd_ps(y))),
                                           _mm256_set1_epi64x(0x7ff0000000000000));
    const __m256i zero = _mm256_cmpeq_epi64(field, _mm256_setzero_si256());
    return _mm256_blendv_epi8(
        _mm256_add_epi64(field, _mm256_set1_epi64x(std::int64_t{kernel::kDitherExponentOffset + 1} << 52)),
        _mm256_set1_epi64x(std::int64_t{1023 + kernel::kDitherExponentOffset} << 52), zero);
}

// Whether the dither leaves every one of the 16 values y, rounded to a
// float, as it is; then a chunk can skip it. The dither adds
// scale * term = 2^(e + 62) * (centred state * 3.553e-44), where 2^(e - 1)
// <= |float(y)| < 2^e; |term| < 2^-113, and e is at most two above the
// exponent E of y (2^E <= |y| < 2^(E + 1)), so the sum moves y by less than
// 2^(E - 49), 8 units in y's last place, and its rounding by at most one
// more. From |y| = 2^-126 (the smallest normal float) up, float(y) changes
// only where y crosses a midpoint between two floats: where its 29 bits below
// the float's precision are 2^28, the boundary of overflow (2^128 - 2^103)
// included. (Where y rounds to infinity, and for an infinite or NaN y, the
// scale is tiny: the sum is y, or beyond the boundary.) Nearer than 16 units
// to a midpoint, or below 2^-126 (zero, where the dither is the whole
// output, or a float subnormal, whose precision is coarser), and the chunk
// takes the dither. dsp_test's DitherSkip checks this against the kernel's
// dither at every exponent.
BRIMTONE_AVX2_KERNEL bool ditherLeavesFloats(const __m256d (&y)[4]) noexcept {
    constexpr std::int32_t kMargin = 16;
    constexpr std::int32_t kNormalLow = 0x38100000;  // high word of 2^-126
    __m256i doubtful = _mm256_setzero_si256();
    for (int pair = 0; pair < 2; ++pair) {
        // The low and the high 32-bit words of eight values.
        const __m256 a = _mm256_castpd_ps(y[2 * pair]);
        const __m256 b = _mm256_castpd_ps(y[2 * pair + 1]);
        const __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88));
        const __m256i high = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xdd));
        // (bits - (2^28 - margin)) mod 2^29 <= 2 margin: near a midpoint.
        const __m256i offset = _mm256_and_si256(_mm256_sub_epi32(low, _mm256_set1_epi32((1 << 28) - kMargin)),
                                                _mm256_set1_epi32((1 << 29) - 1));
        const __m256i nearMidpoint = _mm256_cmpgt_epi32(_mm256_set1_epi32(2 * kMargin + 1), offset);
        const __m256i tiny = _mm256_cmpgt_epi32(_mm256_set1_epi32(kNormalLow),
                                                _mm256_and_si256(high, _mm256_set1_epi32(0x7fffffff)));
        doubtful = _mm256_or_si256(doubtful, _mm256_or_si256(nearMidpoint, tiny));
    }
    return _mm256_testz_si256(doubtful, doubtful) != 0;
}

// The mixed values of 16 samples of one channel, chunk position first
// (0-based) in the block; the 32-bit values come out dithered.
enum class Ramp {
    kNone,     // the chunk starts at or after the channel's loudest sample
    kPartial,  // it starts before it and ends at or after it
    kWhole,    // it ends before it
};

template <Ramp kRamp, typename Sample, typename States>
BRIMTONE_AVX2_KERNEL void mixChannel(const Sample* in, std::int32_t first, States& states,
                                     const ChannelConstants& plan, const MixConstants& mix,
                                     __m256d (&out)[4]) noexcept {
    __m256d input[4];
    for (int g = 0; g < 4; ++g) {
        input[g] = loadWidened(in + 4 * g);
    }
    // Near-silence substitution, stateValue(before) * kNearSilenceScale,
    // only in the chunks that have a near-silent sample.
    const NearSilence<Sample> silent(in);
    if (silent.any()) {
        const ChunkStates around = states.get();
        for (int g = 0; g < 4; ++g) {
            const __m256d value = _mm256_sub_pd(statesAbove2To52(around.before(g)), _mm256_set1_pd(kTwo52));
            const __m256d substitute = _mm256_mul_pd(value, _mm256_set1_pd(kNearSilenceScale));
            input[g] = _mm256_blendv_pd(input[g], substitute, silent.lanes(g));
        }
    }
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d minusOne = _mm256_set1_pd(-1.0);
    __m256d p = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(first)), _mm256_setr_pd(1.0, 2.0, 3.0, 4.0));
    for (int g = 0; g < 4; ++g) {
        __m256d gain = plan.target;
        if (kRamp != Ramp::kNone) {
            gain = _mm256_add_pd(_mm256_mul_pd(rampQuotient(p, plan.peakPos, plan.reciprocal), plan.span),
                                 plan.start);
            if (kRamp == Ramp::kPartial) {
                gain = _mm256_blendv_pd(plan.target, gain, _mm256_cmp_pd(p, plan.peakPos, _CMP_LT_OQ));
            }
            p = _mm256_add_pd(p, _mm256_set1_pd(4.0));
        }
        const __m256d product = _mm256_mul_pd(gain, input[g]);
        // fmax(product, -1) then fmin(.., 1): x86's max and min give their
        // second operand unless the first is larger (smaller), so a NaN
        // product becomes -1.
        const __m256d limited = _mm256_min_pd(_mm256_max_pd(product, minusOne), one);
        out[g] = _mm256_add_pd(_mm256_mul_pd(limited, mix.wet), _mm256_mul_pd(mix.dry, input[g]));
    }
    // The dither (kernel::ditherSample): y + scale * (centredState(after) *
    // kDitherScale), where it can change the float that y rounds to.
    if (std::is_same_v<Sample, float> && !ditherLeavesFloats(out)) {
        const ChunkStates around = states.get();
        for (int g = 0; g < 4; ++g) {
            // centredState: state - 2147483647, exactly.
            const __m256d centred =
                _mm256_sub_pd(statesAbove2To52(around.after(g)), _mm256_set1_pd(kTwo52 + 2147483647.0));
            const __m256d term = _mm256_mul_pd(centred, _mm256_set1_pd(kernel::kDitherScale));
            out[g] = _mm256_add_pd(out[g], _mm256_mul_pd(_mm256_castsi256_pd(ditherScale(out[g])), term));
        }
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

template <typename Sample, typename States>
BRIMTONE_AVX2_KERNEL void mixChannel(const Sample* in, std::int32_t first, States& states,
                                     const ChannelConstants& plan, const MixConstants& mix,
                                     __m256d (&out)[4]) noexcept {
    // The ramp only in chunks that start before the channel's loudest
    // sample; after it the gain is the target.
    if (first + kChunk < plan.peak) {
        mixChannel<Ramp::kWhole>(in, first, states, plan, mix, out);
    } else if (first + 1 < plan.peak) {
        mixChannel<Ramp::kPartial>(in, first, states, plan, mix, out);
    } else {
        mixChannel<Ramp::kNone>(in, first, states, plan, mix, out);
    }
}

// Renders one chunk: statesL holds the left generator's states before each
// sample of it and after the last, walk where the right generator's walk of
// it started (terms: the span's). Both channels' inputs are read before any
// output is written, since the outputs may be the inputs.
template <typename Sample>
BRIMTONE_AVX2_KERNEL void renderChunk(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                                      std::int32_t first, std::int32_t spanFirst, const std::uint32_t* statesL,
                                      const std::uint32_t* terms, const ChunkWalk& walk,
                                      const ChannelConstants& left, const ChannelConstants& right,
                                      const MixConstants& mix) noexcept {
    __m256d yL[4];
    __m256d yR[4];
    LeftStates statesOfLeft{statesL};
    RightStates statesOfRight(statesL - spanFirst, terms, spanFirst, walk);
    mixChannel(inL, first, statesOfLeft, left, mix, yL);
    mixChannel(inR, first, statesOfRight, right, mix, yR);
    storeSamples(outL, yL);
    storeSamples(outR, yR);
}

// The walk of one chunk, from sample first of the span; kFull: all 16
// samples are the span's, else the first count (the terms visited after
// them are computed but never used).
template <bool kFull>
BRIMTONE_AVX2_KERNEL ChunkWalk walkChunk(const std::uint32_t* statesL, const std::uint32_t* terms, std::int32_t first,
                                         std::int32_t count, int& skipped) noexcept {
    ChunkWalk walk;
    walk.skipped[0] = skipped;
    if (kFull || count >= 8) {
        lookahead::walk8Avx2<true>(statesL, terms, first, 8, skipped);
    } else {
        lookahead::walk8Avx2<false>(statesL, terms, first, count, skipped);
    }
    walk.skipped[1] = skipped;
    if (kFull) {
        lookahead::walk8Avx2<true>(statesL, terms, first + 8, 8, skipped);
    } else {
        lookahead::walk8Avx2<false>(statesL, terms, first + 8, count - 8, skipped);
    }
    return walk;
}

// Renders the last len (< 16) samples of a span through buffers of a whole
// chunk, so that nothing outside the block is read or written.
template <typename Sample>
BRIMTONE_AVX2_KERNEL void renderPartialChunk(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                                             std::int32_t first, std::int32_t spanFirst, std::int32_t len,
                                             const std::uint32_t* statesL, const std::uint32_t* terms,
                                             const ChunkWalk& walk, const ChannelConstants& left,
                                             const ChannelConstants& right, const MixConstants& mix) noexcept {
    Sample bufferL[kChunk] = {};
    Sample bufferR[kChunk] = {};
    std::memcpy(bufferL, inL, sizeof(Sample) * static_cast<std::size_t>(len));
    std::memcpy(bufferR, inR, sizeof(Sample) * static_cast<std::size_t>(len));
    renderChunk(bufferL, bufferR, bufferL, bufferR, first, spanFirst, statesL, terms, walk, left, right, mix);
    std::memcpy(outL, bufferL, sizeof(Sample) * static_cast<std::size_t>(len));
    std::memcpy(outR, bufferR, sizeof(Sample) * static_cast<std::size_t>(len));
}

// Renders a block with a number as "Dry/Wet"'s wet share (a NaN one takes
// the portable kernel).
template <typename Sample>
BRIMTONE_AVX2_KERNEL void renderBlock(ProcessingState& state, const Sample* inL, const Sample* inR, Sample* outL,
                                      Sample* outR, std::int32_t n, Shares shares, std::int32_t tailLen) noexcept {
    using lookahead::kSpanStates;
    using lookahead::kSpanTerms;
    alignas(32) std::uint32_t statesL[kSpanStates];
    alignas(32) std::uint32_t terms[kSpanTerms];
    std::uint32_t noiseL = state.noiseL;
    std::uint32_t noiseR = state.noiseR;
    // The first span's generator terms before the analysis pass: the walk
    // reads them across the vector stores that wrote them, which must have
    // reached the cache by then.
    const std::int32_t firstSpan = n < kSpan ? n : kSpan;
    if (n > 0) {
        lookahead::spanTermsAvx2(noiseL, noiseR, statesL, terms, firstSpan);
    }
    ChannelPlan planL;
    ChannelPlan planR;
    planPair(inL, inR, n, tailLen, state.gainL, state.gainR, shares.dry, planL, planR);
    const ChannelConstants left = channelConstants(planL);
    const ChannelConstants right = channelConstants(planR);
    const MixConstants mix{_mm256_set1_pd(shares.wet), _mm256_set1_pd(shares.dry)};
    for (std::int32_t span = 0; span < n; span += kSpan) {
        const std::int32_t len = n - span < kSpan ? n - span : kSpan;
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
        ChunkWalk current = len >= kChunk ? walkChunk<true>(statesL, terms, 0, kChunk, skipped)
                                          : walkChunk<false>(statesL, terms, 0, len, skipped);
        std::int32_t i = 0;
        for (; i + kChunk <= len; i += kChunk) {
            const std::int32_t next = i + kChunk;
            ChunkWalk following = current;
            if (next + kChunk <= len) {
                following = walkChunk<true>(statesL, terms, next, kChunk, skipped);
            } else if (next < len) {
                following = walkChunk<false>(statesL, terms, next, len - next, skipped);
            }
            renderChunk(spanInL + i, spanInR + i, spanOutL + i, spanOutR + i, span + i, i, statesL + i, terms,
                        current, left, right, mix);
            current = following;
        }
        if (i < len) {
            renderPartialChunk(spanInL + i, spanInR + i, spanOutL + i, spanOutR + i, span + i, i, len - i,
                               statesL + i, terms, current, left, right, mix);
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
