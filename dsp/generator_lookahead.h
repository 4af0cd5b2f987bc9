// Generator states for a whole window of samples without stepping the pair
// one sample at a time, for the AVX-512 render path. Internal to the
// processing core; included by block_renderer.cpp on x86 only.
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
// and an add per sample.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "dsp/processing_state.h"

#define BRIMTONE_AVX2_TARGET "avx2,bmi,bmi2"
#define BRIMTONE_AVX2_KERNEL inline __attribute__((always_inline, target(BRIMTONE_AVX2_TARGET)))
#define BRIMTONE_AVX512_TARGET "avx512f,avx512dq,avx512vl,avx512bw,bmi,bmi2"
#define BRIMTONE_AVX512_KERNEL inline __attribute__((always_inline, target(BRIMTONE_AVX512_TARGET)))

namespace brimtone::lookahead {

constexpr int kLanes = 16;
constexpr int kSegment = kLanes * kLanes;  // terms made by one bulk step
// Samples per window: the right generator can move at most two terms per
// sample, so one segment always covers a window.
constexpr int kWindow = kSegment / 2;
constexpr int kChunk = 16;

// A jump table for lanes `stride` steps apart: entry[q][v][l] is the state
// that lane l must start from for the bits v in nibble q of the current
// state, i.e. X^(stride * l + 1) applied to v << 4q, where X is one xorshift
// step. XOR over the eight nibbles gives the lane's start for any state.
struct JumpTable {
    alignas(64) std::uint32_t entry[8][16][kLanes];
};

constexpr JumpTable makeJumpTable(int stride) {
    std::uint32_t column[kLanes][32] = {};
    for (int bit = 0; bit < 32; ++bit) {
        std::uint32_t x = xorshiftStep(std::uint32_t{1} << bit);
        for (int lane = 0; lane < kLanes; ++lane) {
            column[lane][bit] = x;
            for (int s = 0; s < stride; ++s) {
                x = xorshiftStep(x);
            }
        }
    }
    JumpTable table{};
    for (int q = 0; q < 8; ++q) {
        for (int v = 0; v < 16; ++v) {
            for (int lane = 0; lane < kLanes; ++lane) {
                std::uint32_t sum = 0;
                for (int i = 0; i < 4; ++i) {
                    if ((v >> i) & 1) {
                        sum ^= column[lane][4 * q + i];
                    }
                }
                table.entry[q][v][lane] = sum;
            }
        }
    }
    return table;
}

// Full segments: 16 lanes of 16 steps, 256 terms. Short ones: 16 lanes of 4
// steps, 64 terms; one or two of them, one after the other, serve when at
// most 128 terms are needed.
constexpr int kShortRows = 4;
constexpr int kShortSegment = kLanes * kShortRows;
inline constexpr JumpTable kJump = makeJumpTable(kLanes);
inline constexpr JumpTable kJumpShort = makeJumpTable(kShortRows);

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

// Generator states around each of the len (<= kWindow) samples of a window:
// statesL[i] and statesR[i] before sample i, statesL[i + 1] and
// statesR[i + 1] after it. Leaves left and right as after the last sample.
// terms must have room for kSegment + 1 values.
BRIMTONE_AVX512_KERNEL void advanceWindowAvx512(std::uint32_t& left, std::uint32_t& right, std::uint32_t* statesL,
                                                std::uint32_t* statesR, std::uint32_t* terms, int len) noexcept {
    // The window needs len left states and at most 2 len right terms.
    sequenceAvx512(left, statesL, len);  // the left generator never skips
    sequenceAvx512(right, terms, 2 * len);  // terms[j]: the right one's plain sequence
    statesR[0] = right;
    const __m512i span = _mm512_set1_epi32(static_cast<int>(kCloseSpan));
    int skipped = 0;  // terms skipped before the current chunk
    for (int first = 0; first < len; first += kChunk) {
        const int count = len - first < kChunk ? len - first : kChunk;
        // Bit e of tests[k]: sample first + k, stepped to term j + 1 with
        // j = first + k + skipped + e, finds the pair too close.
        std::uint32_t tests[kChunk];
        for (int k = 0; k < count; ++k) {
            const int i = first + k;
            const __m512i next = _mm512_loadu_si512(terms + i + 1 + skipped);
            const __m512i lead = _mm512_set1_epi32(static_cast<int>(statesL[i + 1] + kCloseBias));
            tests[k] = _mm512_cmplt_epu32_mask(_mm512_sub_epi32(lead, next), span);
        }
        // One bit at position e = the terms skipped so far in this chunk. A
        // passing test moves it up by one: two operations per sample.
        std::uint32_t at = 1;
        for (int k = 0; k < count; ++k) {
            at += at & tests[k];
            statesR[first + k + 1] = terms[first + k + 1 + skipped + __builtin_ctz(at)];
        }
        skipped += __builtin_ctz(at);
    }
    left = statesL[len];
    right = statesR[len];
}

// The same with AVX2: each row of 16 lanes is two 256-bit halves, and the
// transpose goes in four 8 x 8 blocks. The walk tests 8 offsets at a time.

BRIMTONE_AVX2_KERNEL __m256i xorshiftLanes(__m256i x) noexcept {
    x = _mm256_xor_si256(x, _mm256_slli_epi32(x, 13));
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 17));
    return _mm256_xor_si256(x, _mm256_slli_epi32(x, 5));
}

// Writes column c of the 8 x 8 block r[t][c] to out + stride * c.
BRIMTONE_AVX2_KERNEL void storeTransposed8(const __m256i (&r)[8], std::uint32_t* out, int stride) noexcept {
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
    for (int m = 0; m < 4; ++m) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + stride * m), _mm256_permute2x128_si256(u[m], u[4 + m], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + stride * (4 + m)),
                            _mm256_permute2x128_si256(u[m], u[4 + m], 0x31));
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

// Interleaves four rows of 8 lanes: lane l of row t goes to out[4 l + t].
BRIMTONE_AVX2_KERNEL void storeInterleaved4(__m256i r0, __m256i r1, __m256i r2, __m256i r3,
                                            std::uint32_t* out) noexcept {
    const __m256i a0 = _mm256_unpacklo_epi32(r0, r1);
    const __m256i a1 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i a2 = _mm256_unpacklo_epi32(r2, r3);
    const __m256i a3 = _mm256_unpackhi_epi32(r2, r3);
    // b[m], 128-bit lane q: the four rows of lane 4q + m.
    const __m256i b0 = _mm256_unpacklo_epi64(a0, a2);
    const __m256i b1 = _mm256_unpackhi_epi64(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi64(a1, a3);
    const __m256i b3 = _mm256_unpackhi_epi64(a1, a3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(b0, b1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(b2, b3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_permute2x128_si256(b0, b1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 24), _mm256_permute2x128_si256(b2, b3, 0x31));
}

BRIMTONE_AVX2_KERNEL void shortSequenceAvx2(std::uint32_t x, std::uint32_t* out) noexcept {
    __m256i lo;
    __m256i hi;
    laneStarts(kJumpShort, x, lo, hi);
    const __m256i lo1 = xorshiftLanes(lo);
    const __m256i hi1 = xorshiftLanes(hi);
    const __m256i lo2 = xorshiftLanes(lo1);
    const __m256i hi2 = xorshiftLanes(hi1);
    out[0] = x;
    storeInterleaved4(lo, lo1, lo2, xorshiftLanes(lo2), out + 1);
    storeInterleaved4(hi, hi1, hi2, xorshiftLanes(hi2), out + 1 + 8 * kShortRows);
}

BRIMTONE_AVX2_KERNEL void plainSequenceAvx2(std::uint32_t x, std::uint32_t* out) noexcept {
    __m256i lo;
    __m256i hi;
    laneStarts(kJump, x, lo, hi);
    out[0] = x;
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
        storeTransposed8(rowsLo, out + 1 + 8 * half, kLanes);
        storeTransposed8(rowsHi, out + 1 + 8 * half + 8 * kLanes, kLanes);
    }
}

// out[0] = x and at least the next count states after it, count <= 256.
BRIMTONE_AVX2_KERNEL void sequenceAvx2(std::uint32_t x, std::uint32_t* out, int count) noexcept {
    if (count > 2 * kShortSegment) {
        plainSequenceAvx2(x, out);
        return;
    }
    shortSequenceAvx2(x, out);
    if (count > kShortSegment) {
        shortSequenceAvx2(out[kShortSegment], out + kShortSegment);
    }
}

BRIMTONE_AVX2_KERNEL void advanceWindowAvx2(std::uint32_t& left, std::uint32_t& right, std::uint32_t* statesL,
                                            std::uint32_t* statesR, std::uint32_t* terms, int len) noexcept {
    constexpr int kWalk = 8;
    // The window needs len left states and at most 2 len right terms.
    sequenceAvx2(left, statesL, len);  // the left generator never skips
    sequenceAvx2(right, terms, 2 * len);  // terms[j]: the right one's plain sequence
    statesR[0] = right;
    const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i span = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(kCloseSpan)), flip);
    int skipped = 0;
    for (int first = 0; first < len; first += kWalk) {
        const int count = len - first < kWalk ? len - first : kWalk;
        std::uint32_t tests[kWalk];
        for (int k = 0; k < count; ++k) {
            const int i = first + k;
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(terms + i + 1 + skipped));
            const __m256i lead = _mm256_set1_epi32(static_cast<int>(statesL[i + 1] + kCloseBias));
            // Unsigned lead - next < span, as a signed compare with the top bits flipped.
            const __m256i diff = _mm256_xor_si256(_mm256_sub_epi32(lead, next), flip);
            const __m256i close = _mm256_cmpgt_epi32(span, diff);
            tests[k] = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(close)));
        }
        // One bit at position e = the terms skipped so far in this chunk. A
        // passing test moves it up by one: two operations per sample.
        std::uint32_t at = 1;
        for (int k = 0; k < count; ++k) {
            at += at & tests[k];
            statesR[first + k + 1] = terms[first + k + 1 + skipped + __builtin_ctz(at)];
        }
        skipped += __builtin_ctz(at);
    }
    left = statesL[len];
    right = statesR[len];
}

}  // namespace brimtone::lookahead
