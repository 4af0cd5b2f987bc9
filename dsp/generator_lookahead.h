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

#define BRIMTONE_AVX512_TARGET "avx512f,avx512dq,avx512vl,avx512bw,bmi,bmi2"
#define BRIMTONE_AVX512_KERNEL inline __attribute__((always_inline, target(BRIMTONE_AVX512_TARGET)))

namespace brimtone::lookahead {

constexpr int kLanes = 16;
constexpr int kSegment = kLanes * kLanes;  // terms made by one bulk step
// Samples per window: the right generator can move at most two terms per
// sample, so one segment always covers a window.
constexpr int kWindow = kSegment / 2;
constexpr int kChunk = 16;

// kJump.entry[q][v][l] is the state that lane l must start from for the bits
// v in nibble q of the current state, i.e. X^(16 l + 1) applied to v << 4q,
// where X is one xorshift step. XOR over the eight nibbles gives the lane's
// start for any state.
struct JumpTable {
    alignas(64) std::uint32_t entry[8][16][kLanes];
};

constexpr JumpTable makeJumpTable() {
    std::uint32_t column[kLanes][32] = {};
    for (int bit = 0; bit < 32; ++bit) {
        std::uint32_t x = xorshiftStep(std::uint32_t{1} << bit);
        for (int lane = 0; lane < kLanes; ++lane) {
            column[lane][bit] = x;
            for (int s = 0; s < kLanes; ++s) {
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

inline constexpr JumpTable kJump = makeJumpTable();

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

// out[0] = x, out[1 + i] = the state i + 1 steps after x, for i < 256.
BRIMTONE_AVX512_KERNEL void plainSequence(std::uint32_t x, std::uint32_t* out) noexcept {
    __m512i start = _mm512_load_si512(kJump.entry[0][x & 15]);
    for (int q = 1; q < 8; ++q) {
        start = _mm512_xor_si512(start, _mm512_load_si512(kJump.entry[q][(x >> (4 * q)) & 15]));
    }
    __m512i rows[kLanes];
    rows[0] = start;
    for (int t = 1; t < kLanes; ++t) {
        rows[t] = xorshiftLanes(rows[t - 1]);
    }
    out[0] = x;
    storeTransposed(rows, out + 1);
}

// Generator states around each of the len (<= kWindow) samples of a window:
// statesL[i] and statesR[i] before sample i, statesL[i + 1] and
// statesR[i + 1] after it. Leaves left and right as after the last sample.
// terms must have room for kSegment + 1 values.
BRIMTONE_AVX512_KERNEL void advanceWindow(std::uint32_t& left, std::uint32_t& right, std::uint32_t* statesL,
                                          std::uint32_t* statesR, std::uint32_t* terms, int len) noexcept {
    plainSequence(left, statesL);  // the left generator never skips
    plainSequence(right, terms);   // terms[j]: the right one's plain sequence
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
        unsigned extra = 0;
        for (int k = 0; k < count; ++k) {
            extra += (tests[k] >> extra) & 1u;
            statesR[first + k + 1] = terms[first + k + 1 + skipped + static_cast<int>(extra)];
        }
        skipped += static_cast<int>(extra);
    }
    left = statesL[len];
    right = statesR[len];
}

}  // namespace brimtone::lookahead
