// The span-at-a-time generator states (see generator_lookahead.h for the
// method, generator_jump.h for the spans) on 128-bit vector units: ARM's
// NEON and WebAssembly's SIMD128. Internal to the processing core; included
// by block_renderer.cpp where one of them is part of the baseline (aarch64,
// or WebAssembly built with -msimd128), so no run-time check chooses it.
//
// The sixteen lanes of the bulk step are four vectors of four. The walk runs
// in walks of 8 samples, as on AVX2: the first four samples of a walk can
// have skipped at most three terms, so their tests take one compare of four
// offsets, the others two of eight; the serial part is two integer
// operations per sample.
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
BRIMTONE_LOOKAHEAD128_KERNEL std::uint32_t lastLane(Vec4 v) noexcept { return vgetq_lane_u32(v, 3); }

BRIMTONE_LOOKAHEAD128_KERNEL Vec4 xorshift4(Vec4 x) noexcept {
    x = veorq_u32(x, vshlq_n_u32(x, 13));
    x = veorq_u32(x, vshrq_n_u32(x, 17));
    return veorq_u32(x, vshlq_n_u32(x, 5));
}

// Lane i of r0..r3, plus shift, goes to out[4 i + 0..3].
BRIMTONE_LOOKAHEAD128_KERNEL void storeInterleaved4(std::uint32_t* out, Vec4 r0, Vec4 r1, Vec4 r2, Vec4 r3,
                                                    Vec4 shift) noexcept {
    vst4q_u32(out, (uint32x4x4_t{{vaddq_u32(r0, shift), vaddq_u32(r1, shift), vaddq_u32(r2, shift),
                                  vaddq_u32(r3, shift)}}));
}

// Bit e: lane e of (lead - next[e]) is below -1, signed: the pair too close.
BRIMTONE_LOOKAHEAD128_KERNEL Vec4 closeLanes(Vec4 lead, const std::uint32_t* next) noexcept {
    const int32x4_t diff = vreinterpretq_s32_u32(vsubq_u32(lead, vld1q_u32(next)));
    return vcltq_s32(diff, vdupq_n_s32(-1));
}

BRIMTONE_LOOKAHEAD128_KERNEL std::uint32_t closeMask4(Vec4 lead, const std::uint32_t* next) noexcept {
    static constexpr std::uint32_t kWeights[4] = {1u, 2u, 4u, 8u};
    return vaddvq_u32(vandq_u32(closeLanes(lead, next), vld1q_u32(kWeights)));
}

BRIMTONE_LOOKAHEAD128_KERNEL std::uint32_t closeMask8(Vec4 lead, const std::uint32_t* next) noexcept {
    static constexpr std::uint32_t kWeights[8] = {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u};
    return vaddvq_u32(vorrq_u32(vandq_u32(closeLanes(lead, next), vld1q_u32(kWeights)),
                                vandq_u32(closeLanes(lead, next + 4), vld1q_u32(kWeights + 4))));
}
#else
using Vec4 = v128_t;

BRIMTONE_LOOKAHEAD128_KERNEL Vec4 load4(const std::uint32_t* p) noexcept { return wasm_v128_load(p); }
BRIMTONE_LOOKAHEAD128_KERNEL void store4(std::uint32_t* p, Vec4 v) noexcept { wasm_v128_store(p, v); }
BRIMTONE_LOOKAHEAD128_KERNEL Vec4 splat4(std::uint32_t x) noexcept { return wasm_u32x4_splat(x); }
BRIMTONE_LOOKAHEAD128_KERNEL Vec4 xor4(Vec4 a, Vec4 b) noexcept { return wasm_v128_xor(a, b); }
BRIMTONE_LOOKAHEAD128_KERNEL std::uint32_t lastLane(Vec4 v) noexcept { return wasm_u32x4_extract_lane(v, 3); }

BRIMTONE_LOOKAHEAD128_KERNEL Vec4 xorshift4(Vec4 x) noexcept {
    x = wasm_v128_xor(x, wasm_i32x4_shl(x, 13));
    x = wasm_v128_xor(x, wasm_u32x4_shr(x, 17));
    return wasm_v128_xor(x, wasm_i32x4_shl(x, 5));
}

BRIMTONE_LOOKAHEAD128_KERNEL void storeInterleaved4(std::uint32_t* out, Vec4 r0, Vec4 r1, Vec4 r2, Vec4 r3,
                                                    Vec4 shift) noexcept {
    const Vec4 a0 = wasm_i32x4_shuffle(r0, r1, 0, 4, 1, 5);
    const Vec4 a1 = wasm_i32x4_shuffle(r0, r1, 2, 6, 3, 7);
    const Vec4 a2 = wasm_i32x4_shuffle(r2, r3, 0, 4, 1, 5);
    const Vec4 a3 = wasm_i32x4_shuffle(r2, r3, 2, 6, 3, 7);
    wasm_v128_store(out, wasm_i32x4_add(wasm_i64x2_shuffle(a0, a2, 0, 2), shift));
    wasm_v128_store(out + 4, wasm_i32x4_add(wasm_i64x2_shuffle(a0, a2, 1, 3), shift));
    wasm_v128_store(out + 8, wasm_i32x4_add(wasm_i64x2_shuffle(a1, a3, 0, 2), shift));
    wasm_v128_store(out + 12, wasm_i32x4_add(wasm_i64x2_shuffle(a1, a3, 1, 3), shift));
}

BRIMTONE_LOOKAHEAD128_KERNEL Vec4 closeLanes(Vec4 lead, const std::uint32_t* next) noexcept {
    return wasm_i32x4_lt(wasm_i32x4_sub(lead, wasm_v128_load(next)), wasm_i32x4_splat(-1));
}

BRIMTONE_LOOKAHEAD128_KERNEL std::uint32_t closeMask4(Vec4 lead, const std::uint32_t* next) noexcept {
    return wasm_i32x4_bitmask(closeLanes(lead, next));
}

// All-ones or zero lanes narrow to all-ones or zero halves, in order.
BRIMTONE_LOOKAHEAD128_KERNEL std::uint32_t closeMask8(Vec4 lead, const std::uint32_t* next) noexcept {
    return wasm_i16x8_bitmask(wasm_i16x8_narrow_i32x4(closeLanes(lead, next), closeLanes(lead, next + 4)));
}
#endif

// Lane starts for lanes 4 g .. 4 g + 3, g < kGroups.
template <int kGroups = 4>
BRIMTONE_LOOKAHEAD128_KERNEL void laneStarts128(const JumpTable& table, std::uint32_t x,
                                                Vec4 (&start)[4]) noexcept {
    for (int g = 0; g < kGroups; ++g) {
        start[g] = load4(table.entry[0][x & 15] + 4 * g);
    }
    for (int q = 1; q < 8; ++q) {
        const std::uint32_t* entry = table.entry[q][(x >> (4 * q)) & 15];
        for (int g = 0; g < kGroups; ++g) {
            start[g] = xor4(start[g], load4(entry + 4 * g));
        }
    }
}

// out[1 + i] = the state i + 1 steps after x, plus shift, for i < 64, or
// for i < 32 with kGroups = 2.
template <int kGroups = 4>
BRIMTONE_LOOKAHEAD128_KERNEL void shortSequence128(std::uint32_t x, std::uint32_t* out, Vec4 shift) noexcept {
    Vec4 r0[4];
    laneStarts128<kGroups>(kJumpShort, x, r0);
    for (int g = 0; g < kGroups; ++g) {
        const Vec4 r1 = xorshift4(r0[g]);
        const Vec4 r2 = xorshift4(r1);
        // Lane l = 4 g + i, row t goes to out[1 + 4 l + t].
        storeInterleaved4(out + 1 + 4 * kShortRows * g, r0[g], r1, r2, xorshift4(r2), shift);
    }
}

// out[1 + i] = the state i + 1 steps after x, plus shift, for i < 256. The
// rows are made four at a time and each 4 x 4 block is stored transposed:
// lane l, row t goes to out[1 + 16 l + t]. Returns out[256] without the
// shift.
BRIMTONE_LOOKAHEAD128_KERNEL std::uint32_t plainSequence128(std::uint32_t x, std::uint32_t* out, Vec4 shift) noexcept {
    Vec4 row[4];
    laneStarts128(kJump, x, row);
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
            storeInterleaved4(block, r[0], r[1], r[2], r[3], shift);
            for (int i = 0; i < 4; ++i) {
                store4(out + 1 + kLanes * (4 * g + i) + 4 * h, load4(block + 4 * i));
            }
        }
    }
    return lastLane(row[3]);
}

// out[0] = x and at least the next count states after it, each plus shift,
// in segments of 256, 64 and 32; writes fewer than kSequenceSlack values
// past out[count].
BRIMTONE_LOOKAHEAD128_KERNEL void sequence128(std::uint32_t x, std::uint32_t* out, int count,
                                              std::uint32_t shift) noexcept {
    const Vec4 shifts = splat4(shift);
    out[0] = x + shift;
    int done = 0;
    for (; count - done > 2 * kShortSegment; done += kSegment) {
        x = plainSequence128(x, out + done, shifts);
    }
    for (; count - done > kShortSegment / 2; done += kShortSegment) {
        shortSequence128(x, out + done, shifts);
        x = out[done + kShortSegment] - shift;
    }
    if (count > done) {
        shortSequence128<2>(x, out + done, shifts);
    }
}

// The left states and the right generator's shifted terms of a span of len
// (<= kSpan) samples (see kSpanStates).
BRIMTONE_LOOKAHEAD128_KERNEL void spanTerms128(std::uint32_t left, std::uint32_t right, std::uint32_t* statesL,
                                               std::uint32_t* terms, int len) noexcept {
    const int chunks = (len + kChunk - 1) / kChunk;
    sequence128(left, statesL, kChunk * chunks, 0);
    sequence128(right, terms, 2 * kChunk * chunks, kTermShift);
}

// The walk of 8 samples, begin .. begin + 7, of a span, as walk8Avx2:
// adds the terms skipped in them to `skipped`; kFull: all 8 are the span's,
// else the first `count`; kVisited: also returns the terms they landed on,
// bit k + e for sample k on window[k + e] (window = terms + begin + 1 +
// skipped before the walk).
template <bool kFull, bool kVisited = false>
BRIMTONE_LOOKAHEAD128_KERNEL std::uint32_t walk8_128(const std::uint32_t* statesL, const std::uint32_t* terms,
                                                     int begin, int count, int& skipped) noexcept {
    const std::uint32_t* window = terms + begin + 1 + skipped;
    const std::uint32_t* lead = statesL + begin + 1;
    std::uint32_t at = 1;  // one bit, at e = the terms skipped so far in this walk
    std::uint32_t last = 1;
    std::uint32_t visited = 0;
    for (int k = 0; k < 8; ++k) {
        const Vec4 leads = splat4(lead[k]);
        const std::uint32_t close = k < 4 ? closeMask4(leads, window + k) : closeMask8(leads, window + k);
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
BRIMTONE_LOOKAHEAD128_KERNEL std::uint32_t spanEndState128(const std::uint32_t* terms, int len, int skipped) noexcept {
    return terms[len + skipped] - kTermShift;
}

}  // namespace brimtone::lookahead

#undef BRIMTONE_LOOKAHEAD128_KERNEL

#endif
