// Generator states for a whole window (AVX-512) or span (AVX2) of samples
// without stepping the pair one sample at a time, for the x86 vector render
// paths. Internal to the processing core; included by block_renderer.cpp on
// x86 only. (The constants and jump tables are in generator_jump.h.)
//
// The left generator is a plain xorshift sequence. So is the right one, but
// it skips one term whenever the separation rule fires: after k samples its
// state is term j of the plain sequence from its starting state, with j
// between k and 2k. Both sequences can be computed ahead in bulk, because
// xorshift is linear over GF(2): jumping m steps ahead is a fixed 32x32 bit
// matrix. Sixteen vector lanes start 1, 17, 33, ... steps ahead, walk
// sixteen steps each, and a transpose puts the 256 terms in order.
//
// What stays serial is only the walk of the index j: at each sample, one
// test of the left state against the next term decides whether j moves by
// one or by two. Within a chunk of 16 samples the index can only be one of
// 16 offsets from where the chunk started, so all 16 tests of a sample are
// done at once with one vector compare, and the walk itself is a bit test
// and an add per sample. On AVX-512 the walk records which terms the right
// generator landed on, and a few vector operations then pick the chunk's 16
// states.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "dsp/generator_jump.h"

// The AVX2 path needs FMA as well (for exact quotients, see render_avx2.h):
// every processor with AVX2 has it.
#define BRIMTONE_AVX2_TARGET "avx2,fma,bmi,bmi2"
#define BRIMTONE_AVX2_KERNEL inline __attribute__((always_inline, target(BRIMTONE_AVX2_TARGET)))
#define BRIMTONE_AVX512_TARGET "avx512f,avx512dq,avx512vl,avx512bw,bmi,bmi2"
#define BRIMTONE_AVX512_KERNEL inline __attribute__((always_inline, target(BRIMTONE_AVX512_TARGET)))

namespace brimtone::lookahead {

BRIMTONE_AVX512_KERNEL __m512i xorshiftLanes(__m512i x) noexcept {
    x = _mm512_xor_si512(x, _mm512_slli_epi32(x, 13));
    x = _mm512_xor_si512(x, _mm512_srli_epi32(x, 17));
    return _mm512_xor_si512(x, _mm512_slli_epi32(x, 5));
}

// Writes the 16 columns of the 16 x 16 matrix rows[t][l] to out + 16 l.
BRIMTONE_AVX512_KERNEL void storeTransposed(const __m512i (&rows)[kLanes], std::uint32_t* out) noexcept {
    __m512i a[kLanes];
    for (int k = 0; k < 8; ++k) {
        a[2 * k] = _mm512_unpacklo_epi32(rows[2 * k], rows[2 * k + 1]);
        a[2 * k + 1] = _mm512_unpackhi_epi32(rows[2 * k], rows[2 * k + 1]);
    }
    // b[4k + m], 128-bit lane q: rows 4k..4k+3 of column 4q + m.
    __m512i b[kLanes];
    for (int k = 0; k < 4; ++k) {
        b[4 * k + 0] = _mm512_unpacklo_epi64(a[4 * k], a[4 * k + 2]);
        b[4 * k + 1] = _mm512_unpackhi_epi64(a[4 * k], a[4 * k + 2]);
        b[4 * k + 2] = _mm512_unpacklo_epi64(a[4 * k + 1], a[4 * k + 3]);
        b[4 * k + 3] = _mm512_unpackhi_epi64(a[4 * k + 1], a[4 * k + 3]);
    }
    for (int m = 0; m < 4; ++m) {
        const __m512i e0 = _mm512_shuffle_i32x4(b[m], b[4 + m], 0x44);
        const __m512i e1 = _mm512_shuffle_i32x4(b[m], b[4 + m], 0xee);
        const __m512i f0 = _mm512_shuffle_i32x4(b[8 + m], b[12 + m], 0x44);
        const __m512i f1 = _mm512_shuffle_i32x4(b[8 + m], b[12 + m], 0xee);
        _mm512_storeu_si512(out + kLanes * (0 + m), _mm512_shuffle_i32x4(e0, f0, 0x88));
        _mm512_storeu_si512(out + kLanes * (4 + m), _mm512_shuffle_i32x4(e0, f0, 0xdd));
        _mm512_storeu_si512(out + kLanes * (8 + m), _mm512_shuffle_i32x4(e1, f1, 0x88));
        _mm512_storeu_si512(out + kLanes * (12 + m), _mm512_shuffle_i32x4(e1, f1, 0xdd));
    }
}

BRIMTONE_AVX512_KERNEL __m512i laneStarts(const JumpTable& table, std::uint32_t x) noexcept {
    __m512i start = _mm512_load_si512(table.entry[0][x & 15]);
    for (int q = 1; q < 8; ++q) {
        start = _mm512_xor_si512(start, _mm512_load_si512(table.entry[q][(x >> (4 * q)) & 15]));
    }
    return start;
}

// out[0] = x, out[1 + i] = the state i + 1 steps after x, for i < 64.
BRIMTONE_AVX512_KERNEL void shortSequenceAvx512(std::uint32_t x, std::uint32_t* out) noexcept {
    const __m512i r0 = laneStarts(kJumpShort, x);
    const __m512i r1 = xorshiftLanes(r0);
    const __m512i r2 = xorshiftLanes(r1);
    const __m512i r3 = xorshiftLanes(r2);
    // Interleave the four rows: lane l of row t goes to out[1 + 4 l + t].
    const __m512i a0 = _mm512_unpacklo_epi32(r0, r1);
    const __m512i a1 = _mm512_unpackhi_epi32(r0, r1);
    const __m512i a2 = _mm512_unpacklo_epi32(r2, r3);
    const __m512i a3 = _mm512_unpackhi_epi32(r2, r3);
    // b[m], 128-bit lane q: the four rows of lane 4q + m.
    const __m512i b0 = _mm512_unpacklo_epi64(a0, a2);
    const __m512i b1 = _mm512_unpackhi_epi64(a0, a2);
    const __m512i b2 = _mm512_unpacklo_epi64(a1, a3);
    const __m512i b3 = _mm512_unpackhi_epi64(a1, a3);
    const __m512i c0 = _mm512_shuffle_i32x4(b0, b1, 0x44);
    const __m512i c1 = _mm512_shuffle_i32x4(b0, b1, 0xee);
    const __m512i c2 = _mm512_shuffle_i32x4(b2, b3, 0x44);
    const __m512i c3 = _mm512_shuffle_i32x4(b2, b3, 0xee);
    out[0] = x;
    _mm512_storeu_si512(out + 1, _mm512_shuffle_i32x4(c0, c2, 0x88));
    _mm512_storeu_si512(out + 1 + kLanes, _mm512_shuffle_i32x4(c0, c2, 0xdd));
    _mm512_storeu_si512(out + 1 + 2 * kLanes, _mm512_shuffle_i32x4(c1, c3, 0x88));
    _mm512_storeu_si512(out + 1 + 3 * kLanes, _mm512_shuffle_i32x4(c1, c3, 0xdd));
}

// out[0] = x, out[1 + i] = the state i + 1 steps after x, for i < 256.
BRIMTONE_AVX512_KERNEL void plainSequenceAvx512(std::uint32_t x, std::uint32_t* out) noexcept {
    const __m512i start = laneStarts(kJump, x);
    __m512i rows[kLanes];
    rows[0] = start;
    for (int t = 1; t < kLanes; ++t) {
        rows[t] = xorshiftLanes(rows[t - 1]);
    }
    out[0] = x;
    storeTransposed(rows, out + 1);
}

// out[0] = x and at least the next count states after it, count <= 256.
BRIMTONE_AVX512_KERNEL void sequenceAvx512(std::uint32_t x, std::uint32_t* out, int count) noexcept {
    if (count > 2 * kShortSegment) {
        plainSequenceAvx512(x, out);
        return;
    }
    shortSequenceAvx512(x, out);
    if (count > kShortSegment) {
        shortSequenceAvx512(out[kShortSegment], out + kShortSegment);
    }
}

// A window of len (<= kWindow) samples needs len left states and at most
// 2 len terms of the right generator's plain sequence: statesL[i] is the left
// state before sample i, terms[j] the right one's plain sequence from its
// state before the window. Both arrays need room for kSegment + 1 values.
BRIMTONE_AVX512_KERNEL void windowTermsAvx512(std::uint32_t left, std::uint32_t right, std::uint32_t* statesL,
                                              std::uint32_t* terms, int len) noexcept {
    sequenceAvx512(left, statesL, len);     // the left generator never skips
    sequenceAvx512(right, terms, 2 * len);  // terms[j]: the right one's plain sequence
}

// The right generator's states after samples first .. first + count - 1
// (count <= 16) of a window: statesR[first + k + 1]. skipped is the number of
// terms the right generator skipped in the window before sample first; the
// return value is that number after the last of these samples.
BRIMTONE_AVX512_KERNEL int walkChunkAvx512(const std::uint32_t* statesL, const std::uint32_t* terms,
                                           std::uint32_t* statesR, int first, int count, int skipped) noexcept {
    const __m512i span = _mm512_set1_epi32(static_cast<int>(kCloseSpan));
    // window[e]: term j + 1 for j = first + skipped + e.
    const std::uint32_t* window = terms + first + 1 + skipped;
    alignas(64) std::uint32_t leads[kChunk];
    _mm512_store_si512(leads, _mm512_add_epi32(_mm512_loadu_si512(statesL + first + 1),
                                               _mm512_set1_epi32(static_cast<int>(kCloseBias))));
    // Always all 16 samples: past the window's end the tests read states that
    // were computed but are never used, and nothing of those samples is kept.
    // Sample k lands on window[k + e]: `visited` collects these positions as
    // bits, in registers (a vector load of values just stored one by one
    // would wait for the stores to drain).
    std::uint32_t at = 1;  // one bit, at e = the terms skipped so far in this chunk
    std::uint32_t visited = 0;
    std::uint32_t last = 1;  // at after sample count - 1
    for (int k = 0; k < kChunk; ++k) {
        // Bit e of the test: sample first + k, stepped to term j + 1 with
        // j = first + k + skipped + e, finds the pair too close. A passing
        // test moves the bit up by one: two operations per sample.
        const __m512i next = _mm512_loadu_si512(window + k);
        const __m512i lead = _mm512_set1_epi32(static_cast<int>(leads[k]));
        at += at & _mm512_cmplt_epu32_mask(_mm512_sub_epi32(lead, next), span);
        visited |= at << k;
        last = k < count ? at : last;
    }
    // The visited terms, in order, are the chunk's right states: compress
    // each half of the window to its visited terms and join the two.
    const auto lower = static_cast<__mmask16>(visited);
    const auto upper = static_cast<__mmask16>(visited >> kChunk);
    const __m512i fromLower = _mm512_maskz_compress_epi32(lower, _mm512_loadu_si512(window));
    const __m512i fromUpper = _mm512_maskz_compress_epi32(upper, _mm512_loadu_si512(window + kChunk));
    const auto lowerCount = static_cast<unsigned>(__builtin_popcount(lower));
    const __m512i chosen =
        _mm512_mask_expand_epi32(fromLower, static_cast<__mmask16>(0xffffu << lowerCount), fromUpper);
    _mm512_mask_storeu_epi32(statesR + first + 1, static_cast<__mmask16>((1u << count) - 1), chosen);
    return skipped + __builtin_ctz(last);
}

// The same with AVX2, on spans (see generator_jump.h) rather than windows:
// each row of 16 lanes is two 256-bit halves, and the transpose goes in four
// 8 x 8 blocks. The walk goes 8 samples at a time and tests 4 or 8 offsets
// per sample; it keeps only its chain, and the render picks the right
// generator's states only where it needs them (render_avx2.h).

BRIMTONE_AVX2_KERNEL __m256i xorshiftLanes(__m256i x) noexcept {
    x = _mm256_xor_si256(x, _mm256_slli_epi32(x, 13));
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 17));
    return _mm256_xor_si256(x, _mm256_slli_epi32(x, 5));
}

// The low half of v to low, the high half to high.
BRIMTONE_AVX2_KERNEL void storeHalves(std::uint32_t* low, std::uint32_t* high, __m256i v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

// Writes column c of the 8 x 8 block r[t][c], plus shift, to out + stride * c.
BRIMTONE_AVX2_KERNEL void storeTransposed8(const __m256i (&r)[8], std::uint32_t* out, int stride,
                                           __m256i shift) noexcept {
    __m256i t[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
    }
    // u[4g + m], 128-bit lane q: rows 4g..4g+3 of column 4q + m.
    __m256i u[8];
    for (int g = 0; g < 2; ++g) {
        u[4 * g + 0] = _mm256_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
        u[4 * g + 1] = _mm256_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
        u[4 * g + 2] = _mm256_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
        u[4 * g + 3] = _mm256_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
    }
    // Column m is the low halves of u[m] and u[4 + m], column 4 + m their
    // high halves: stored half by half (a permute across the halves costs
    // more than the stores on processors that split 256-bit operations).
    for (int m = 0; m < 4; ++m) {
        storeHalves(out + stride * m, out + stride * (4 + m), _mm256_add_epi32(u[m], shift));
        storeHalves(out + stride * m + 4, out + stride * (4 + m) + 4, _mm256_add_epi32(u[4 + m], shift));
    }
}

// Lane starts for lanes 0..7 (lo) and 8..15 (hi).
BRIMTONE_AVX2_KERNEL void laneStarts(const JumpTable& table, std::uint32_t x, __m256i& lo, __m256i& hi) noexcept {
    lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.entry[0][x & 15]));
    hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.entry[0][x & 15] + 8));
    for (int q = 1; q < 8; ++q) {
        const std::uint32_t* entry = table.entry[q][(x >> (4 * q)) & 15];
        lo = _mm256_xor_si256(lo, _mm256_load_si256(reinterpret_cast<const __m256i*>(entry)));
        hi = _mm256_xor_si256(hi, _mm256_load_si256(reinterpret_cast<const __m256i*>(entry + 8)));
    }
}

// Interleaves four rows of 8 lanes, plus shift: lane l of row t goes to
// out[4 l + t].
BRIMTONE_AVX2_KERNEL void storeInterleaved4(__m256i r0, __m256i r1, __m256i r2, __m256i r3, std::uint32_t* out,
                                            __m256i shift) noexcept {
    const __m256i a0 = _mm256_unpacklo_epi32(r0, r1);
    const __m256i a1 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i a2 = _mm256_unpacklo_epi32(r2, r3);
    const __m256i a3 = _mm256_unpackhi_epi32(r2, r3);
    // b[m], 128-bit lane q: the four rows of lane 4q + m.
    const __m256i b0 = _mm256_unpacklo_epi64(a0, a2);
    const __m256i b1 = _mm256_unpackhi_epi64(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi64(a1, a3);
    const __m256i b3 = _mm256_unpackhi_epi64(a1, a3);
    storeHalves(out, out + 16, _mm256_add_epi32(b0, shift));
    storeHalves(out + 4, out + 20, _mm256_add_epi32(b1, shift));
    storeHalves(out + 8, out + 24, _mm256_add_epi32(b2, shift));
    storeHalves(out + 12, out + 28, _mm256_add_epi32(b3, shift));
}

// out[1 + i] = the state i + 1 steps after x, plus shift, for i < 64.
BRIMTONE_AVX2_KERNEL void shortSequenceAvx2(std::uint32_t x, std::uint32_t* out, __m256i shift) noexcept {
    __m256i lo;
    __m256i hi;
    laneStarts(kJumpShort, x, lo, hi);
    const __m256i lo1 = xorshiftLanes(lo);
    const __m256i hi1 = xorshiftLanes(hi);
    const __m256i lo2 = xorshiftLanes(lo1);
    const __m256i hi2 = xorshiftLanes(hi1);
    storeInterleaved4(lo, lo1, lo2, xorshiftLanes(lo2), out + 1, shift);
    storeInterleaved4(hi, hi1, hi2, xorshiftLanes(hi2), out + 1 + 8 * kShortRows, shift);
}

// The same for i < 32: lanes 0..7 alone.
BRIMTONE_AVX2_KERNEL void halfShortSequenceAvx2(std::uint32_t x, std::uint32_t* out, __m256i shift) noexcept {
    __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(kJumpShort.entry[0][x & 15]));
    for (int q = 1; q < 8; ++q) {
        lo = _mm256_xor_si256(
            lo, _mm256_load_si256(reinterpret_cast<const __m256i*>(kJumpShort.entry[q][(x >> (4 * q)) & 15])));
    }
    const __m256i lo1 = xorshiftLanes(lo);
    const __m256i lo2 = xorshiftLanes(lo1);
    storeInterleaved4(lo, lo1, lo2, xorshiftLanes(lo2), out + 1, shift);
}

// out[1 + i] = the state i + 1 steps after x, plus shift, for i < 256.
// Returns the last of them, without the shift.
BRIMTONE_AVX2_KERNEL std::uint32_t plainSequenceAvx2(std::uint32_t x, std::uint32_t* out, __m256i shift) noexcept {
    __m256i lo;
    __m256i hi;
    laneStarts(kJump, x, lo, hi);
    // Rows 0..7 and 8..15, lanes 0..7 and 8..15: column l of the whole
    // matrix goes to out + 1 + 16 l, rows 8..15 of it 8 further on.
    for (int half = 0; half < 2; ++half) {
        __m256i rowsLo[8];
        __m256i rowsHi[8];
        for (int t = 0; t < 8; ++t) {
            if (t > 0 || half > 0) {
                lo = xorshiftLanes(lo);
                hi = xorshiftLanes(hi);
            }
            rowsLo[t] = lo;
            rowsHi[t] = hi;
        }
        storeTransposed8(rowsLo, out + 1 + 8 * half, kLanes, shift);
        storeTransposed8(rowsHi, out + 1 + 8 * half + 8 * kLanes, kLanes, shift);
    }
    // Lane 15 of row 15, from the register rather than back from memory.
    return static_cast<std::uint32_t>(_mm256_extract_epi32(hi, 7));
}

// out[0] = x and at least the next count states after it, each plus shift,
// in segments of 256, 64 and 32; writes fewer than kSequenceSlack values
// past out[count].
BRIMTONE_AVX2_KERNEL void sequenceAvx2(std::uint32_t x, std::uint32_t* out, int count, std::uint32_t shift) noexcept {
    const __m256i shifts = _mm256_set1_epi32(static_cast<int>(shift));
    out[0] = x + shift;
    int done = 0;
    for (; count - done > 2 * kShortSegment; done += kSegment) {
        x = plainSequenceAvx2(x, out + done, shifts);
    }
    for (; count - done > kShortSegment / 2; done += kShortSegment) {
        shortSequenceAvx2(x, out + done, shifts);
        x = out[done + kShortSegment] - shift;
    }
    if (count > done) {
        halfShortSequenceAvx2(x, out + done, shifts);
    }
}

// The terms a span of len (<= kSpan) samples reads (see kSpanStates).
BRIMTONE_AVX2_KERNEL void spanTermsAvx2(std::uint32_t left, std::uint32_t right, std::uint32_t* statesL,
                                        std::uint32_t* terms, int len) noexcept {
    const int chunks = (len + kChunk - 1) / kChunk;
    sequenceAvx2(left, statesL, kChunk * chunks, 0);
    sequenceAvx2(right, terms, 2 * kChunk * chunks, kTermShift);
}

// Bit e of the result: sample k (0-based in the walk) of the walk, with the
// left state `lead` after it, finds term window[k + e] too close. Samples
// 0 .. 3 of a walk can have skipped at most 3 terms before them, so their
// tests need only four offsets.
template <int kOffsets>
BRIMTONE_AVX2_KERNEL std::uint32_t closeTests(const std::uint32_t* lead, const std::uint32_t* next) noexcept {
    const __m256i leads = _mm256_set1_epi32(static_cast<int>(*lead));
    if (kOffsets == 4) {
        const __m128i diff = _mm_sub_epi32(_mm256_castsi256_si128(leads),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(next)));
        return static_cast<std::uint32_t>(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(-1), diff))));
    }
    const __m256i diff = _mm256_sub_epi32(leads, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next)));
    return static_cast<std::uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(-1), diff))));
}

// The walk of 8 samples, begin .. begin + 7, of a span: adds the terms
// skipped in them to `skipped` (the terms skipped in the span before begin).
// kFull: all 8 samples are the span's; else only the first `count`, and the
// tests of the others read terms that were computed but are never used.
// kVisited: also returns which terms the samples landed on: bit k + e for
// sample k, which lands on window[k + e] (window = terms + begin + 1 +
// skipped before the walk). The bits rise with k, so the k-th one set is
// sample k's. The render needs them only for the few chunks that need the
// right generator's states, and walks those again with kVisited.
template <bool kFull, bool kVisited = false>
BRIMTONE_AVX2_KERNEL std::uint32_t walk8Avx2(const std::uint32_t* statesL, const std::uint32_t* terms, int begin,
                                             int count, int& skipped) noexcept {
    const std::uint32_t* window = terms + begin + 1 + skipped;
    const std::uint32_t* lead = statesL + begin + 1;
    std::uint32_t at = 1;  // one bit, at e = the terms skipped so far in this walk
    std::uint32_t last = 1;
    std::uint32_t visited = 0;
    for (int k = 0; k < 8; ++k) {
        const std::uint32_t close = k < 4 ? closeTests<4>(lead + k, window + k) : closeTests<8>(lead + k, window + k);
        at += at & close;
        if (kVisited) {
            visited |= at << k;
        }
        if (!kFull) {
            last = k < count ? at : last;
        }
    }
    skipped += __builtin_ctz(kFull ? at : last);
    return visited;
}

// The right generator's state after the first len samples of a span, given
// the terms skipped in them.
BRIMTONE_AVX2_KERNEL std::uint32_t spanEndStateAvx2(const std::uint32_t* terms, int len, int skipped) noexcept {
    return terms[len + skipped] - kTermShift;
}

}  // namespace brimtone::lookahead
