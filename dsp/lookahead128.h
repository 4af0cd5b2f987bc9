// The window-at-a-time generator states (see generator_lookahead.h for the
// method) on 128-bit vector units: ARM's NEON and WebAssembly's SIMD128.
// Internal to the processing core; included by block_renderer.cpp where one
// of them is part of the baseline (aarch64, or WebAssembly built with
// -msimd128), so no run-time check chooses it.
//
// The sixteen lanes of the bulk step are four vectors of four. The walk tests
// the sixteen offsets of a sample with four compares whose results are
// gathered into a 16-bit mask; the serial part is, as on x86, two integer
// operations per sample. Without a compress instruction, each sample's right
// state is picked with a scalar load beside the walk, off its chain.
#pragma once

#include <cstdint>

#include "dsp/generator_jump.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#define BRIMTONE_LOOKAHEAD128 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define BRIMTONE_LOOKAHEAD128 1
#else
#define BRIMTONE_LOOKAHEAD128 0
#endif

#if BRIMTONE_LOOKAHEAD128

#define BRIMTONE_LOOKAHEAD128_KERNEL inline __attribute__((always_inline))

namespace brimtone::lookahead {

#if defined(__aarch64__)
using Vec4 = uint32x4_t;

BRIMTONE_LOOKAHEAD128_KERNEL Vec4 load4(const std::uint32_t* p) noexcept { return vld1q_u32(p); }
BRIMTONE_LOOKAHEAD128_KERNEL void store4(std::uint32_t* p, Vec4 v) noexcept { vst1q_u32(p, v); }
BRIMTONE_LOOKAHEAD128_KERNEL Vec4 splat4(std::uint32_t x) noexcept { return vdupq_n_u32(x); }
BRIMTONE_LOOKAHEAD128_KERNEL Vec4 xor4(Vec4 a, Vec4 b) noexcept { return veorq_u32(a, b); }

BRIMTONE_LOOKAHEAD128_KERNEL Vec4 xorshift4(Vec4 x) noexcept {
    x = veorq_u32(x, vshlq_n_u32(x, 13));
    x = veorq_u32(x, vshrq_n_u32(x, 17));
    return veorq_u32(x, vshlq_n_u32(x, 5));
}

// Lane i of r0..r3 goes to out[4 i + 0..3].
BRIMTONE_LOOKAHEAD128_KERNEL void storeInterleaved4(std::uint32_t* out, Vec4 r0, Vec4 r1, Vec4 r2, Vec4 r3) noexcept {
    vst4q_u32(out, (uint32x4x4_t{{r0, r1, r2, r3}}));
}

// Bit 4 q + i: lane i of (lead - next[4 q ..]) is below span, unsigned.
BRIMTONE_LOOKAHEAD128_KERNEL std::uint32_t closeMask(Vec4 lead, const std::uint32_t* next, Vec4 span) noexcept {
    static constexpr std::uint32_t kWeights[16] = {1u << 0,  1u << 1,  1u << 2,  1u << 3,  1u << 4,  1u << 5,
                                                   1u << 6,  1u << 7,  1u << 8,  1u << 9,  1u << 10, 1u << 11,
                                                   1u << 12, 1u << 13, 1u << 14, 1u << 15};
    Vec4 bits = vdupq_n_u32(0);
    for (int q = 0; q < 4; ++q) {
        const uint32x4_t close = vcltq_u32(vsubq_u32(lead, vld1q_u32(next + 4 * q)), span);
        bits = vorrq_u32(bits, vandq_u32(close, vld1q_u32(kWeights + 4 * q)));
    }
    return vaddvq_u32(bits);
}
#else
using Vec4 = v128_t;

BRIMTONE_LOOKAHEAD128_KERNEL Vec4 load4(const std::uint32_t* p) noexcept { return wasm_v128_load(p); }
BRIMTONE_LOOKAHEAD128_KERNEL void store4(std::uint32_t* p, Vec4 v) noexcept { wasm_v128_store(p, v); }
BRIMTONE_LOOKAHEAD128_KERNEL Vec4 splat4(std::uint32_t x) noexcept { return wasm_u32x4_splat(x); }
BRIMTONE_LOOKAHEAD128_KERNEL Vec4 xor4(Vec4 a, Vec4 b) noexcept { return wasm_v128_xor(a, b); }

BRIMTONE_LOOKAHEAD128_KERNEL Vec4 xorshift4(Vec4 x) noexcept {
    x = wasm_v128_xor(x, wasm_i32x4_shl(x, 13));
    x = wasm_v128_xor(x, wasm_u32x4_shr(x, 17));
    return wasm_v128_xor(x, wasm_i32x4_shl(x, 5));
}

BRIMTONE_LOOKAHEAD128_KERNEL void storeInterleaved4(std::uint32_t* out, Vec4 r0, Vec4 r1, Vec4 r2, Vec4 r3) noexcept {
    const Vec4 a0 = wasm_i32x4_shuffle(r0, r1, 0, 4, 1, 5);
    const Vec4 a1 = wasm_i32x4_shuffle(r0, r1, 2, 6, 3, 7);
    const Vec4 a2 = wasm_i32x4_shuffle(r2, r3, 0, 4, 1, 5);
    const Vec4 a3 = wasm_i32x4_shuffle(r2, r3, 2, 6, 3, 7);
    wasm_v128_store(out, wasm_i64x2_shuffle(a0, a2, 0, 2));
    wasm_v128_store(out + 4, wasm_i64x2_shuffle(a0, a2, 1, 3));
    wasm_v128_store(out + 8, wasm_i64x2_shuffle(a1, a3, 0, 2));
    wasm_v128_store(out + 12, wasm_i64x2_shuffle(a1, a3, 1, 3));
}

BRIMTONE_LOOKAHEAD128_KERNEL std::uint32_t closeMask(Vec4 lead, const std::uint32_t* next, Vec4 span) noexcept {
    Vec4 close[4];
    for (int q = 0; q < 4; ++q) {
        close[q] = wasm_u32x4_lt(wasm_i32x4_sub(lead, wasm_v128_load(next + 4 * q)), span);
    }
    // All-ones or zero lanes narrow to all-ones or zero bytes, in order.
    const Vec4 half0 = wasm_i16x8_narrow_i32x4(close[0], close[1]);
    const Vec4 half1 = wasm_i16x8_narrow_i32x4(close[2], close[3]);
    return static_cast<std::uint32_t>(wasm_i8x16_bitmask(wasm_i8x16_narrow_i16x8(half0, half1)));
}
#endif

// Lane starts for lanes 4 g .. 4 g + 3.
BRIMTONE_LOOKAHEAD128_KERNEL void laneStarts128(const JumpTable& table, std::uint32_t x, Vec4 (&start)[4]) noexcept {
    for (int g = 0; g < 4; ++g) {
        start[g] = load4(table.entry[0][x & 15] + 4 * g);
    }
    for (int q = 1; q < 8; ++q) {
        const std::uint32_t* entry = table.entry[q][(x >> (4 * q)) & 15];
        for (int g = 0; g < 4; ++g) {
            start[g] = xor4(start[g], load4(entry + 4 * g));
        }
    }
}

// out[0] = x, out[1 + i] = the state i + 1 steps after x, for i < 64.
BRIMTONE_LOOKAHEAD128_KERNEL void shortSequence128(std::uint32_t x, std::uint32_t* out) noexcept {
    Vec4 r0[4];
    laneStarts128(kJumpShort, x, r0);
    out[0] = x;
    for (int g = 0; g < 4; ++g) {
        const Vec4 r1 = xorshift4(r0[g]);
        const Vec4 r2 = xorshift4(r1);
        // Lane l = 4 g + i, row t goes to out[1 + 4 l + t].
        storeInterleaved4(out + 1 + 4 * kShortRows * g, r0[g], r1, r2, xorshift4(r2));
    }
}

// out[0] = x, out[1 + i] = the state i + 1 steps after x, for i < 256. The
// rows are made four at a time and each 4 x 4 block is stored transposed:
// lane l, row t goes to out[1 + 16 l + t].
BRIMTONE_LOOKAHEAD128_KERNEL void plainSequence128(std::uint32_t x, std::uint32_t* out) noexcept {
    Vec4 row[4];
    laneStarts128(kJump, x, row);
    out[0] = x;
    for (int h = 0; h < kLanes / 4; ++h) {
        for (int g = 0; g < 4; ++g) {
            Vec4 r[4];
            r[0] = h == 0 ? row[g] : xorshift4(row[g]);
            for (int t = 1; t < 4; ++t) {
                r[t] = xorshift4(r[t - 1]);
            }
            row[g] = r[3];
            // Lane 4 g + i of rows 4 h .. 4 h + 3: out[1 + 16 (4 g + i) + 4 h ..].
            alignas(16) std::uint32_t block[16];
            storeInterleaved4(block, r[0], r[1], r[2], r[3]);
            for (int i = 0; i < 4; ++i) {
                store4(out + 1 + kLanes * (4 * g + i) + 4 * h, load4(block + 4 * i));
            }
        }
    }
}

// out[0] = x and at least the next count states after it, count <= 256.
BRIMTONE_LOOKAHEAD128_KERNEL void sequence128(std::uint32_t x, std::uint32_t* out, int count) noexcept {
    if (count > 2 * kShortSegment) {
        plainSequence128(x, out);
        return;
    }
    shortSequence128(x, out);
    if (count > kShortSegment) {
        shortSequence128(out[kShortSegment], out + kShortSegment);
    }
}

// As windowTermsAvx512.
BRIMTONE_LOOKAHEAD128_KERNEL void windowTerms128(std::uint32_t left, std::uint32_t right, std::uint32_t* statesL,
                                                 std::uint32_t* terms, int len) noexcept {
    sequence128(left, statesL, len);
    sequence128(right, terms, 2 * len);
}

// As walkChunkAvx512: the right generator's states after samples
// first .. first + count - 1 of a window, given the terms it skipped before
// sample first; returns that number after the last of these samples.
BRIMTONE_LOOKAHEAD128_KERNEL int walkChunk128(const std::uint32_t* statesL, const std::uint32_t* terms,
                                              std::uint32_t* statesR, int first, int count, int skipped) noexcept {
    const Vec4 span = splat4(kCloseSpan);
    const std::uint32_t* window = terms + first + 1 + skipped;
    std::uint32_t at = 1;  // one bit, at e = the terms skipped so far in this chunk
    for (int k = 0; k < count; ++k) {
        const Vec4 lead = splat4(statesL[first + k + 1] + kCloseBias);
        at += at & closeMask(lead, window + k, span);
        statesR[first + k + 1] = window[k + __builtin_ctz(at)];
    }
    return skipped + __builtin_ctz(at);
}

}  // namespace brimtone::lookahead

#undef BRIMTONE_LOOKAHEAD128_KERNEL

#endif
