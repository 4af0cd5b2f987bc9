// The NEON and WebAssembly SIMD128 render path written with intrinsics, two
// doubles to a vector: the same structure and arithmetic as the AVX2 path
// (render_avx2.h, whose comments give the reasons), on a thin layer of
// per-instruction-set helpers. Internal to the processing core; included by
// block_renderer.cpp where one of the two is the baseline.
//
// Where the two differ from x86 in what the arithmetic gives:
// - max and min: NEON's give a NaN where an operand is one, WebAssembly's
//   pseudo-max and pseudo-min are x86's with the operands swapped; the
//   limit is written with them so that a NaN product becomes -1.
// - NaN bits: a NaN the arithmetic makes (0 times infinity, infinity minus
//   infinity) has its sign clear on ARM; a chunk with a NaN mixed value
//   gives such NaNs x86's bits (kernel::madeNaNAsOnX86). WebAssembly leaves
//   every NaN result's bits to the engine: a chunk with a NaN output states
//   them all (kernel::nanAsOnX86).
// - The ramp divides: WebAssembly SIMD has no fused multiply-add, and the
//   aarch64 build checks that the renderer holds none.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dsp/lookahead128.h"
#include "dsp/render_kernel.h"

#if BRIMTONE_LOOKAHEAD128

// Forces inlining even for the larger functions such as mixChannel and renderBlock, so the
// one-instruction helpers cost no call and the loops with constant bounds can unroll around them.
// It is undefined again at the end of the header, so it does not leak into the including file.
#define BRIMTONE_RENDER128_KERNEL inline __attribute__((always_inline))

namespace brimtone::render128 {

using kernel::ChannelPlan;
using kernel::ChannelScan;
using kernel::Shares;
using lookahead::kSpan;

// ------------------------------------------------ per-instruction-set layer

#if defined(__aarch64__)
using D2 = float64x2_t;   // two doubles
using M2 = uint64x2_t;    // two 64-bit lane masks
using F4 = float32x4_t;   // four floats
using U4 = uint32x4_t;    // four 32-bit integers, or lane masks

BRIMTONE_RENDER128_KERNEL D2 splatD(double x) noexcept { return vdupq_n_f64(x); }
BRIMTONE_RENDER128_KERNEL D2 setD(double a, double b) noexcept { return vcombine_f64(vdup_n_f64(a), vdup_n_f64(b)); }
BRIMTONE_RENDER128_KERNEL D2 loadD(const double* p) noexcept { return vld1q_f64(p); }
// Reads exactly two floats (8 bytes), so loading the last pair of a buffer does not touch memory
// behind it. The float overload of storeD writes 8 bytes in the same way.
BRIMTONE_RENDER128_KERNEL D2 loadD(const float* p) noexcept { return vcvt_f64_f32(vld1_f32(p)); }
BRIMTONE_RENDER128_KERNEL void storeD(double* p, D2 v) noexcept { vst1q_f64(p, v); }
BRIMTONE_RENDER128_KERNEL void storeD(float* p, D2 v) noexcept { vst1_f32(p, vcvt_f32_f64(v)); }
BRIMTONE_RENDER128_KERNEL D2 addD(D2 a, D2 b) noexcept { return vaddq_f64(a, b); }
BRIMTONE_RENDER128_KERNEL D2 subD(D2 a, D2 b) noexcept { return vsubq_f64(a, b); }
BRIMTONE_RENDER128_KERNEL D2 mulD(D2 a, D2 b) noexcept { return vmulq_f64(a, b); }
BRIMTONE_RENDER128_KERNEL M2 gtD(D2 a, D2 b) noexcept { return vcgtq_f64(a, b); }
BRIMTONE_RENDER128_KERNEL M2 ltD(D2 a, D2 b) noexcept { return vcltq_f64(a, b); }
BRIMTONE_RENDER128_KERNEL M2 eqD(D2 a, D2 b) noexcept { return vceqq_f64(a, b); }
// A bitwise select: a where the mask bit is set, b elsewhere. Lanes of m must be all ones or all
// zeros, or the result mixes bits of both operands.
BRIMTONE_RENDER128_KERNEL D2 selectD(M2 m, D2 a, D2 b) noexcept { return vbslq_f64(m, a, b); }
BRIMTONE_RENDER128_KERNEL M2 bitsD(D2 v) noexcept { return vreinterpretq_u64_f64(v); }
BRIMTONE_RENDER128_KERNEL D2 fromBits(M2 v) noexcept { return vreinterpretq_f64_u64(v); }
BRIMTONE_RENDER128_KERNEL M2 splatBits(std::uint64_t x) noexcept { return vdupq_n_u64(x); }
BRIMTONE_RENDER128_KERNEL M2 andBits(M2 a, M2 b) noexcept { return vandq_u64(a, b); }
BRIMTONE_RENDER128_KERNEL M2 orBits(M2 a, M2 b) noexcept { return vorrq_u64(a, b); }
BRIMTONE_RENDER128_KERNEL M2 addBits(M2 a, M2 b) noexcept { return vaddq_u64(a, b); }
BRIMTONE_RENDER128_KERNEL M2 eqBits(M2 a, M2 b) noexcept { return vceqq_u64(a, b); }
BRIMTONE_RENDER128_KERNEL M2 selectBits(M2 m, M2 a, M2 b) noexcept { return vbslq_u64(m, a, b); }
// x > -1 ? x : -1, then .. < 1 ? .. : 1, as x86's max and min give them.
BRIMTONE_RENDER128_KERNEL D2 limit(D2 x) noexcept {
    // Compare and select instead of NEON's own maximum, which would pass a NaN on. For a NaN, x >
    // -1 is false, so the bound -1 is taken, and -1 < 1 then keeps it.
    const D2 lower = vbslq_f64(vcgtq_f64(x, vdupq_n_f64(-1.0)), x, vdupq_n_f64(-1.0));
    return vbslq_f64(vcltq_f64(lower, vdupq_n_f64(1.0)), lower, vdupq_n_f64(1.0));
}
// p / peakPos. (AVX2 gets it without the division through fused
// multiply-adds; the aarch64 build checks that its renderer holds none.)
BRIMTONE_RENDER128_KERNEL D2 rampQuotient(D2 p, D2 peakPos) noexcept { return vdivq_f64(p, peakPos); }
// NEON has no maximum across 64-bit lanes, so the mask is viewed as four 32-bit words; the maximum
// is nonzero as soon as one bit of either lane is set.
BRIMTONE_RENDER128_KERNEL bool anyD(M2 m) noexcept { return vmaxvq_u32(vreinterpretq_u32_u64(m)) != 0; }
// Rounded to floats and widened back.
BRIMTONE_RENDER128_KERNEL D2 throughFloat(D2 v) noexcept { return vcvt_f64_f32(vcvt_f32_f64(v)); }

BRIMTONE_RENDER128_KERNEL U4 loadU(const std::uint32_t* p) noexcept { return vld1q_u32(p); }
BRIMTONE_RENDER128_KERNEL U4 loadU(const float* p) noexcept { return vreinterpretq_u32_f32(vld1q_f32(p)); }
BRIMTONE_RENDER128_KERNEL U4 splatU(std::uint32_t x) noexcept { return vdupq_n_u32(x); }
BRIMTONE_RENDER128_KERNEL U4 andU(U4 a, U4 b) noexcept { return vandq_u32(a, b); }
BRIMTONE_RENDER128_KERNEL U4 orU(U4 a, U4 b) noexcept { return vorrq_u32(a, b); }
BRIMTONE_RENDER128_KERNEL U4 subU(U4 a, U4 b) noexcept { return vsubq_u32(a, b); }
BRIMTONE_RENDER128_KERNEL U4 addU(U4 a, U4 b) noexcept { return vaddq_u32(a, b); }
// A signed comparison. The scan relies on it if the tail is longer than the block: tailStart is
// then negative, and positions must still compare greater than it. The bit-pattern tests below
// clear the sign bit first, so their operands stay non-negative.
BRIMTONE_RENDER128_KERNEL U4 gtS(U4 a, U4 b) noexcept {
    return vcgtq_s32(vreinterpretq_s32_u32(a), vreinterpretq_s32_u32(b));
}
BRIMTONE_RENDER128_KERNEL U4 selectU(U4 m, U4 a, U4 b) noexcept { return vbslq_u32(m, a, b); }
BRIMTONE_RENDER128_KERNEL bool anyU(U4 m) noexcept { return vmaxvq_u32(m) != 0; }
// Unsigned, so 0xffffffff is the largest value and can stand for "no position" in
// ScanLanes<float>::merged.
BRIMTONE_RENDER128_KERNEL std::uint32_t minU(U4 v) noexcept { return vminvq_u32(v); }
BRIMTONE_RENDER128_KERNEL U4 minU(U4 a, U4 b) noexcept { return vminq_u32(a, b); }
// The low and the high 32-bit words of the four doubles a and b.
BRIMTONE_RENDER128_KERNEL U4 lowWords(D2 a, D2 b) noexcept {
    // Keeps the order of the doubles: the result is a0, a1, b0, b1, so a lane of lowWords and the
    // same lane of highWords belong to the same double.
    return vuzp1q_u32(vreinterpretq_u32_f64(a), vreinterpretq_u32_f64(b));
}
BRIMTONE_RENDER128_KERNEL U4 highWords(D2 a, D2 b) noexcept {
    return vuzp2q_u32(vreinterpretq_u32_f64(a), vreinterpretq_u32_f64(b));
}
// Lanes 2 h, 2 h + 1 of a 32-bit mask or of four states, widened.
BRIMTONE_RENDER128_KERNEL M2 widenMask(U4 m, int h) noexcept {
    // Sign extension turns a lane of 32 ones into 64 ones. Zero extension would set just the lower
    // half, and a bitwise select would then splice two doubles together.
    const int32x4_t s = vreinterpretq_s32_u32(m);
    return vreinterpretq_u64_s64(h == 0 ? vmovl_s32(vget_low_s32(s)) : vmovl_high_s32(s));
}
BRIMTONE_RENDER128_KERNEL M2 widenStates(U4 s, int h) noexcept {
    // States are unsigned and so are zero-extended: 0x80000000 has to become 2^31, not a negative
    // number. The upper 32 bits stay clear, which statesAbove2To52 needs.
    return h == 0 ? vmovl_u32(vget_low_u32(s)) : vmovl_high_u32(s);
}

BRIMTONE_RENDER128_KERNEL F4 splatF(float x) noexcept { return vdupq_n_f32(x); }
BRIMTONE_RENDER128_KERNEL F4 loadF(const float* p) noexcept { return vld1q_f32(p); }
BRIMTONE_RENDER128_KERNEL F4 absF(F4 v) noexcept { return vabsq_f32(v); }
BRIMTONE_RENDER128_KERNEL U4 gtF(F4 a, F4 b) noexcept { return vcgtq_f32(a, b); }
BRIMTONE_RENDER128_KERNEL U4 eqF(F4 a, F4 b) noexcept { return vceqq_f32(a, b); }
BRIMTONE_RENDER128_KERNEL F4 selectF(U4 m, F4 a, F4 b) noexcept { return vbslq_f32(m, a, b); }
BRIMTONE_RENDER128_KERNEL float maxAcrossF(F4 v) noexcept { return vmaxvq_f32(v); }
BRIMTONE_RENDER128_KERNEL D2 absD(D2 v) noexcept { return vabsq_f64(v); }
BRIMTONE_RENDER128_KERNEL double maxAcrossD(D2 v) noexcept { return vmaxvq_f64(v); }
BRIMTONE_RENDER128_KERNEL double minAcrossD(D2 v) noexcept { return vminvq_f64(v); }
#else
using D2 = v128_t;
using M2 = v128_t;
using F4 = v128_t;
using U4 = v128_t;

BRIMTONE_RENDER128_KERNEL D2 splatD(double x) noexcept { return wasm_f64x2_splat(x); }
BRIMTONE_RENDER128_KERNEL D2 setD(double a, double b) noexcept { return wasm_f64x2_make(a, b); }
BRIMTONE_RENDER128_KERNEL D2 loadD(const double* p) noexcept { return wasm_v128_load(p); }
BRIMTONE_RENDER128_KERNEL D2 loadD(const float* p) noexcept {
    return wasm_f64x2_promote_low_f32x4(wasm_v128_load64_zero(p));
}
BRIMTONE_RENDER128_KERNEL void storeD(double* p, D2 v) noexcept { wasm_v128_store(p, v); }
BRIMTONE_RENDER128_KERNEL void storeD(float* p, D2 v) noexcept {
    wasm_v128_store64_lane(p, wasm_f32x4_demote_f64x2_zero(v), 0);
}
BRIMTONE_RENDER128_KERNEL D2 addD(D2 a, D2 b) noexcept { return wasm_f64x2_add(a, b); }
BRIMTONE_RENDER128_KERNEL D2 subD(D2 a, D2 b) noexcept { return wasm_f64x2_sub(a, b); }
BRIMTONE_RENDER128_KERNEL D2 mulD(D2 a, D2 b) noexcept { return wasm_f64x2_mul(a, b); }
BRIMTONE_RENDER128_KERNEL M2 gtD(D2 a, D2 b) noexcept { return wasm_f64x2_gt(a, b); }
BRIMTONE_RENDER128_KERNEL M2 ltD(D2 a, D2 b) noexcept { return wasm_f64x2_lt(a, b); }
BRIMTONE_RENDER128_KERNEL M2 eqD(D2 a, D2 b) noexcept { return wasm_f64x2_eq(a, b); }
// WebAssembly's bitselect takes the mask last, whereas selectD and NEON's vbslq take it first, so
// the arguments change places here.
BRIMTONE_RENDER128_KERNEL D2 selectD(M2 m, D2 a, D2 b) noexcept { return wasm_v128_bitselect(a, b, m); }
BRIMTONE_RENDER128_KERNEL M2 bitsD(D2 v) noexcept { return v; }
BRIMTONE_RENDER128_KERNEL D2 fromBits(M2 v) noexcept { return v; }
BRIMTONE_RENDER128_KERNEL M2 splatBits(std::uint64_t x) noexcept { return wasm_u64x2_splat(x); }
BRIMTONE_RENDER128_KERNEL M2 andBits(M2 a, M2 b) noexcept { return wasm_v128_and(a, b); }
BRIMTONE_RENDER128_KERNEL M2 orBits(M2 a, M2 b) noexcept { return wasm_v128_or(a, b); }
BRIMTONE_RENDER128_KERNEL M2 addBits(M2 a, M2 b) noexcept { return wasm_i64x2_add(a, b); }
BRIMTONE_RENDER128_KERNEL M2 eqBits(M2 a, M2 b) noexcept { return wasm_i64x2_eq(a, b); }
BRIMTONE_RENDER128_KERNEL M2 selectBits(M2 m, M2 a, M2 b) noexcept { return wasm_v128_bitselect(a, b, m); }
// pmax(a, b) is a < b ? b : a and pmin(a, b) is b < a ? b : a: with the
// bound first, x > -1 ? x : -1 and .. < 1 ? .. : 1, as x86's max and min.
BRIMTONE_RENDER128_KERNEL D2 limit(D2 x) noexcept {
    return wasm_f64x2_pmin(wasm_f64x2_splat(1.0), wasm_f64x2_pmax(wasm_f64x2_splat(-1.0), x));
}
BRIMTONE_RENDER128_KERNEL D2 rampQuotient(D2 p, D2 peakPos) noexcept { return wasm_f64x2_div(p, peakPos); }
BRIMTONE_RENDER128_KERNEL bool anyD(M2 m) noexcept { return wasm_v128_any_true(m); }
BRIMTONE_RENDER128_KERNEL D2 throughFloat(D2 v) noexcept {
    return wasm_f64x2_promote_low_f32x4(wasm_f32x4_demote_f64x2_zero(v));
}

BRIMTONE_RENDER128_KERNEL U4 loadU(const std::uint32_t* p) noexcept { return wasm_v128_load(p); }
BRIMTONE_RENDER128_KERNEL U4 loadU(const float* p) noexcept { return wasm_v128_load(p); }
BRIMTONE_RENDER128_KERNEL U4 splatU(std::uint32_t x) noexcept { return wasm_u32x4_splat(x); }
BRIMTONE_RENDER128_KERNEL U4 andU(U4 a, U4 b) noexcept { return wasm_v128_and(a, b); }
BRIMTONE_RENDER128_KERNEL U4 orU(U4 a, U4 b) noexcept { return wasm_v128_or(a, b); }
BRIMTONE_RENDER128_KERNEL U4 subU(U4 a, U4 b) noexcept { return wasm_i32x4_sub(a, b); }
BRIMTONE_RENDER128_KERNEL U4 addU(U4 a, U4 b) noexcept { return wasm_i32x4_add(a, b); }
BRIMTONE_RENDER128_KERNEL U4 gtS(U4 a, U4 b) noexcept { return wasm_i32x4_gt(a, b); }
BRIMTONE_RENDER128_KERNEL U4 selectU(U4 m, U4 a, U4 b) noexcept { return wasm_v128_bitselect(a, b, m); }
BRIMTONE_RENDER128_KERNEL bool anyU(U4 m) noexcept { return wasm_v128_any_true(m); }
BRIMTONE_RENDER128_KERNEL std::uint32_t minU(U4 v) noexcept {
    // Folds the upper half onto the lower, then the neighbours onto each other. For lanes 5, 2, 9,
    // 7 the first step gives 5, 2, 5, 2 and the second leaves 2 in lane 0.
    v = wasm_u32x4_min(v, wasm_i32x4_shuffle(v, v, 2, 3, 0, 1));
    v = wasm_u32x4_min(v, wasm_i32x4_shuffle(v, v, 1, 0, 3, 2));
    return wasm_u32x4_extract_lane(v, 0);
}
BRIMTONE_RENDER128_KERNEL U4 minU(U4 a, U4 b) noexcept { return wasm_u32x4_min(a, b); }
BRIMTONE_RENDER128_KERNEL U4 lowWords(D2 a, D2 b) noexcept { return wasm_i32x4_shuffle(a, b, 0, 2, 4, 6); }
BRIMTONE_RENDER128_KERNEL U4 highWords(D2 a, D2 b) noexcept { return wasm_i32x4_shuffle(a, b, 1, 3, 5, 7); }
BRIMTONE_RENDER128_KERNEL M2 widenMask(U4 m, int h) noexcept {
    return h == 0 ? wasm_i64x2_extend_low_i32x4(m) : wasm_i64x2_extend_high_i32x4(m);
}
BRIMTONE_RENDER128_KERNEL M2 widenStates(U4 s, int h) noexcept {
    return h == 0 ? wasm_u64x2_extend_low_u32x4(s) : wasm_u64x2_extend_high_u32x4(s);
}

BRIMTONE_RENDER128_KERNEL F4 splatF(float x) noexcept { return wasm_f32x4_splat(x); }
BRIMTONE_RENDER128_KERNEL F4 loadF(const float* p) noexcept { return wasm_v128_load(p); }
// Clears the sign bit and leaves the rest alone, so a NaN stays a NaN and later fails the "greater
// than" tests of the scan.
BRIMTONE_RENDER128_KERNEL F4 absF(F4 v) noexcept { return wasm_v128_and(v, wasm_i32x4_splat(0x7fffffff)); }
BRIMTONE_RENDER128_KERNEL U4 gtF(F4 a, F4 b) noexcept { return wasm_f32x4_gt(a, b); }
BRIMTONE_RENDER128_KERNEL U4 eqF(F4 a, F4 b) noexcept { return wasm_f32x4_eq(a, b); }
BRIMTONE_RENDER128_KERNEL F4 selectF(U4 m, F4 a, F4 b) noexcept { return wasm_v128_bitselect(a, b, m); }
// Lanes that are never NaN: pmax is max.
BRIMTONE_RENDER128_KERNEL float maxAcrossF(F4 v) noexcept {
    v = wasm_f32x4_pmax(v, wasm_i32x4_shuffle(v, v, 2, 3, 0, 1));
    v = wasm_f32x4_pmax(v, wasm_i32x4_shuffle(v, v, 1, 0, 3, 2));
    return wasm_f32x4_extract_lane(v, 0);
}
BRIMTONE_RENDER128_KERNEL D2 absD(D2 v) noexcept { return wasm_v128_and(v, wasm_i64x2_splat(0x7fffffffffffffff)); }
BRIMTONE_RENDER128_KERNEL double maxAcrossD(D2 v) noexcept {
    return wasm_f64x2_extract_lane(wasm_f64x2_pmax(v, wasm_i64x2_shuffle(v, v, 1, 0)), 0);
}
BRIMTONE_RENDER128_KERNEL double minAcrossD(D2 v) noexcept {
    return wasm_f64x2_extract_lane(wasm_f64x2_pmin(v, wasm_i64x2_shuffle(v, v, 1, 0)), 0);
}
#endif

// Lanes that are never NaN: the larger of each pair.
BRIMTONE_RENDER128_KERNEL F4 maxF(F4 a, F4 b) noexcept { return selectF(gtF(a, b), a, b); }
BRIMTONE_RENDER128_KERNEL D2 maxD(D2 a, D2 b) noexcept { return selectD(gtD(a, b), a, b); }
BRIMTONE_RENDER128_KERNEL D2 minD(D2 a, D2 b) noexcept { return selectD(ltD(a, b), a, b); }

// ---------------------------------------------------------------- analysis

// One channel's lanes in the analysis pass, as on AVX2 (ScanLanes there):
// two vectors of lanes, for two independent chains.
template <typename Sample>
struct ScanLanes;

// Eight lanes, lane j seeing samples j, j + 8, j + 16 and so on. A lane keeps its highest
// magnitude, the 1-based position where that first occurred and its highest magnitude within the
// tail; merged() reduces the lanes to one result. Call reset() first, because the members have no
// initial values.
template <>
struct ScanLanes<float> {
    static constexpr int kStep = 8;  // samples per step
    F4 peak[2];
    U4 pos[2];
    F4 tail[2];

    BRIMTONE_RENDER128_KERNEL void reset() noexcept {
        for (int v = 0; v < 2; ++v) {
            // Zero peak and zero position are what a channel without a sample above 0 ends with.
            // The tail starts at minus infinity so that a magnitude of 0 inside it still
            // registers, while a tail that no step has reached stays recognisable.
            peak[v] = splatF(0.0f);
            pos[v] = splatU(0);
            tail[v] = splatF(-std::numeric_limits<float>::infinity());
        }
    }

    // kTail is a compile-time switch: steps that lie wholly before the tail skip the tail work
    // instead of testing for it.
    template <bool kTail>
    BRIMTONE_RENDER128_KERNEL void step(const float* in, std::int32_t k, const U4 (&positions)[2],
                                        U4 tailFrom) noexcept {
        for (int v = 0; v < 2; ++v) {
            const F4 m = absF(loadF(in + k + 4 * v));
            // m > peak, false for a NaN.
            const U4 higher = gtF(m, peak[v]);
            // Peak and position change under the same mask and so stay a pair. The comparison is
            // strict, so among equal magnitudes a lane keeps the earliest position.
            peak[v] = selectF(higher, m, peak[v]);
            pos[v] = selectU(higher, positions[v], pos[v]);
            if (kTail) {
                // Positions are 1-based, so "position > tailStart" selects indices from tailStart
                // on. With tailStart 10, index 9 has position 10 and is left out, while index 10
                // has position 11 and counts. Samples left out become minus infinity, which cannot
                // beat the stored maximum.
                const F4 t = selectF(gtS(positions[v], tailFrom), m, splatF(-std::numeric_limits<float>::infinity()));
                tail[v] = selectF(gtF(t, tail[v]), t, tail[v]);
            }
        }
    }

    BRIMTONE_RENDER128_KERNEL ChannelScan<float> merged() const noexcept {
        // The lanes hold no NaN: a value enters peak or tail just where a "greater than" test
        // succeeded, and a NaN fails it. That is the condition maxF and maxAcrossF ask for.
        const float best = maxAcrossF(maxF(peak[0], peak[1]));
        const U4 none = splatU(0xffffffffu);
        U4 first = none;
        for (int v = 0; v < 2; ++v) {
            // Several lanes can share the top magnitude, so the smallest position among them is
            // taken and the others contribute 0xffffffff. With 0.5 at position 3 in one lane and
            // at position 10 in another, the result is 3. At least one lane equals best, so a real
            // position comes out; for silence it is 0.
            first = minU(first, selectU(eqF(peak[v], splatF(best)), pos[v], none));
        }
        return ChannelScan<float>{best, static_cast<std::int32_t>(minU(first)),
                                  maxAcrossF(maxF(tail[0], tail[1]))};
    }
};

// The same scan with four double lanes. Positions are kept as doubles, so one 64-bit mask selects
// both magnitude and position; a double holds 32-bit integers exactly, so nothing is lost.
template <>
struct ScanLanes<double> {
    static constexpr int kStep = 4;
    D2 peak[2];
    D2 pos[2];
    D2 tail[2];

    BRIMTONE_RENDER128_KERNEL void reset() noexcept {
        for (int v = 0; v < 2; ++v) {
            peak[v] = splatD(0.0);
            pos[v] = splatD(0.0);
            tail[v] = splatD(-std::numeric_limits<double>::infinity());
        }
    }

    template <bool kTail>
    BRIMTONE_RENDER128_KERNEL void step(const double* in, std::int32_t k, const D2 (&positions)[2],
                                        D2 tailFrom) noexcept {
        for (int v = 0; v < 2; ++v) {
            const D2 m = absD(loadD(in + k + 2 * v));
            const M2 higher = gtD(m, peak[v]);
            peak[v] = selectD(higher, m, peak[v]);
            pos[v] = selectD(higher, positions[v], pos[v]);
            if (kTail) {
                const D2 t = selectD(gtD(positions[v], tailFrom), m, splatD(-std::numeric_limits<double>::infinity()));
                tail[v] = selectD(gtD(t, tail[v]), t, tail[v]);
            }
        }
    }

    BRIMTONE_RENDER128_KERNEL ChannelScan<double> merged() const noexcept {
        const double best = maxAcrossD(maxD(peak[0], peak[1]));
        // Infinity plays the part that 0xffffffff plays for floats. It does not reach the
        // conversion to int32 in the result, because at least one lane equals best and supplies a
        // finite position.
        const D2 none = splatD(std::numeric_limits<double>::infinity());
        D2 first = none;
        for (int v = 0; v < 2; ++v) {
            first = minD(first, selectD(eqD(peak[v], splatD(best)), pos[v], none));
        }
        return ChannelScan<double>{best, static_cast<std::int32_t>(minAcrossD(first)),
                                   maxAcrossD(maxD(tail[0], tail[1]))};
    }
};

// The 1-based positions of the samples in the current step, shared by both channels. Call
// advance() once per step, after both channels have used them; advancing between the two would
// give the right channel positions one step too high.
template <typename Sample>
struct ScanPositions;

template <>
struct ScanPositions<float> {
    U4 at[2];
    U4 tailFrom;
    BRIMTONE_RENDER128_KERNEL explicit ScanPositions(std::int32_t tailStart) noexcept
        : tailFrom(splatU(static_cast<std::uint32_t>(tailStart))) {
        // Counting starts at 1, which leaves 0 free for "no sample above zero" and makes a
        // position directly usable as the ramp numerator p in mixChannel.
        alignas(16) static constexpr std::uint32_t kFirst[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        at[0] = loadU(kFirst);
        at[1] = loadU(kFirst + 4);
    }
    BRIMTONE_RENDER128_KERNEL void advance() noexcept {
        for (auto& v : at) {
            v = addU(v, splatU(ScanLanes<float>::kStep));
        }
    }
};

template <>
struct ScanPositions<double> {
    D2 at[2];
    D2 tailFrom;
    BRIMTONE_RENDER128_KERNEL explicit ScanPositions(std::int32_t tailStart) noexcept
        : at{setD(1.0, 2.0), setD(3.0, 4.0)}, tailFrom(splatD(static_cast<double>(tailStart))) {}
    BRIMTONE_RENDER128_KERNEL void advance() noexcept {
        for (auto& v : at) {
            v = addD(v, splatD(ScanLanes<double>::kStep));
        }
    }
};

// The analysis pass over both channels in one sweep, and the plans.
template <typename Sample>
BRIMTONE_RENDER128_KERNEL void planPair(const Sample* inL, const Sample* inR, std::int32_t n, std::int32_t tailLen,
                                        double gainL, double gainR, double dry, ChannelPlan& left,
                                        ChannelPlan& right) noexcept {
    // An empty block has no scan. The plans are made from the carried gains and a null scan, and
    // neither input pointer is read.
    if (n <= 0) {
        left = kernel::planFromScan<Sample>(nullptr, gainL, dry);
        right = kernel::planFromScan<Sample>(nullptr, gainR, dry);
        return;
    }
    constexpr std::int32_t kStep = ScanLanes<Sample>::kStep;
    // Index of the first tail sample. It is negative if tailLen exceeds n; the first loop below
    // then does not run and the signed or double comparison in step<true> counts every sample as
    // tail.
    const std::int32_t tailStart = n - tailLen;
    ScanLanes<Sample> laneL;
    ScanLanes<Sample> laneR;
    laneL.reset();
    laneR.reset();
    ScanPositions<Sample> positions(tailStart);
    std::int32_t k = 0;
    // Steps ending at or before tailStart skip the tail test. For floats with n = 100 and tailLen
    // = 20, tailStart is 80: steps at 0 to 72 run here, those at 80 and 88 run in the next loop,
    // and scanRest takes samples 96 to 99. If tailStart falls inside a step, that step goes to the
    // next loop, where the mask sorts its samples.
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

constexpr std::int32_t kChunk = 16;  // samples of a chunk: eight vectors of two per channel
constexpr int kGroups = kChunk / 2;
// One state more than there are samples: the state before the first sample, then the state after
// each of the sixteen.
constexpr int kChunkStates = kChunk + 1;
static_assert(kChunk == lookahead::kChunk, "the walk and the mix share the chunk");

// The mix shares, spread over lanes once per block. wetValue repeats the wet share as a scalar for
// the NaN handling, which works on one sample at a time.
struct MixConstants {
    D2 wet;
    D2 dry;
    double wetValue;
};

// A channel's gain line, spread over lanes: gain(p) = p / peakPos * span + start up to the peak,
// then target. peakPos serves the lane arithmetic, and the integer peak serves the choice of ramp
// per chunk.
struct ChannelConstants {
    D2 target;
    D2 start;
    D2 span;
    D2 peakPos;
    std::int32_t peak;
};

// peakPos may be 0 here. No division by it follows, because mixChannel picks Ramp::kNone when the
// peak position is 0 or 1.
BRIMTONE_RENDER128_KERNEL ChannelConstants channelConstants(const ChannelPlan& plan) noexcept {
    const auto peakPos = static_cast<double>(plan.peakPos);
    return ChannelConstants{splatD(plan.target), splatD(plan.start), splatD(plan.target - plan.start),
                            splatD(peakPos), plan.peakPos};
}

// 2^52. From here to 2^53 neighbouring doubles differ by exactly 1, so a 32-bit integer put into
// the low mantissa bits adds its own value.
constexpr double kTwo52 = 4503599627370496.0;

// States 2 h, 2 h + 1 of four as doubles plus 2^52, exactly.
BRIMTONE_RENDER128_KERNEL D2 statesAbove2To52(U4 states, int h) noexcept {
    // The widened state fills just the low 32 bits and those of 2^52 are zero there, so OR acts as
    // an exact addition: state 5 gives 2^52 + 5. Callers subtract 2^52 again, which is exact too,
    // and so convert without an unsigned-to-double instruction.
    return fromBits(orBits(widenStates(states, h), splatBits(bitsOf(kTwo52))));
}

// A channel's generator states around the samples of a chunk: states[k]
// before sample k, states[k + 1] after it. before(g) and after(g): the four
// states around samples 4 q .. 4 q + 3 for q = g / 2, taken by halves.
struct ChunkStates {
    // For g = 5, q is 2 and the upper half is taken: before(5) loads states 8 to 11 and yields 10
    // and 11, after(5) loads 9 to 12 and yields 11 and 12. after(7) reads up to states[16], so the
    // pointer must have kChunkStates entries behind it.
    const std::uint32_t* states;
    BRIMTONE_RENDER128_KERNEL D2 before(int g) const noexcept {
        return statesAbove2To52(loadU(states + 4 * (g / 2)), g % 2);
    }
    BRIMTONE_RENDER128_KERNEL D2 after(int g) const noexcept {
        return statesAbove2To52(loadU(states + 4 * (g / 2) + 1), g % 2);
    }
};

// The left generator steps exactly once per sample, so its states already lie in order and get()
// just wraps the pointer. It has the same interface as RightStates, which lets one mixChannel
// serve both channels.
struct LeftStates {
    const std::uint32_t* states;
    BRIMTONE_RENDER128_KERNEL ChunkStates get() noexcept { return ChunkStates{states}; }
};

// For each half of a chunk, how many extra steps the right generator has taken within the span
// before that half begins. The right state before sample s of the span is then found at terms[s +
// skipped].
struct ChunkWalk {
    int skipped[2];
};

// The right generator's states of a chunk, picked only when the mix needs
// them, as on AVX2 (RightStates there).
class RightStates {
public:
    BRIMTONE_RENDER128_KERNEL RightStates(const std::uint32_t* spanStatesL, const std::uint32_t* spanTerms,
                                          std::int32_t chunkFirst, const ChunkWalk& chunkWalk) noexcept
        : statesL(spanStatesL), terms(spanTerms), first(chunkFirst), walk(chunkWalk) {}

    // Picks at first use and keeps the result, so near-silence and dither in the same chunk share
    // one pick, and a chunk that needs neither does no picking at all.
    BRIMTONE_RENDER128_KERNEL ChunkStates get() noexcept {
        if (!ready) {
            picked[0] = terms[first + walk.skipped[0]] - lookahead::kTermShift;
            for (int w = 0; w < 2; ++w) {
                // Indices count from the start of the span, as statesL and terms do, not from the
                // chunk. The local copy of skipped keeps the recorded walk unchanged while the
                // half is walked again.
                const int begin = first + 8 * w;
                int skipped = walk.skipped[w];
                std::uint32_t visited = lookahead::walk8_128<true, true>(statesL, terms, begin, 8, skipped);
                const std::uint32_t* window = terms + begin + 1 + walk.skipped[w];
                for (int k = 0; k < 8; ++k) {
                    // A set bit in visited marks a term at which a sample ended. Low bits 1011
                    // give offsets 0, 1 and 3 for the first three samples: the third took the
                    // extra step, passing over offset 2. The eight rounds rely on eight set bits,
                    // because __builtin_ctz is undefined for 0; the next line clears the one just
                    // used.
                    picked[1 + 8 * w + k] = window[__builtin_ctz(visited)] - lookahead::kTermShift;
                    visited &= visited - 1;
                }
            }
            ready = true;
        }
        return ChunkStates{picked};
    }

private:
    const std::uint32_t* statesL;
    const std::uint32_t* terms;
    std::int32_t first;
    ChunkWalk walk;
    bool ready = false;
    std::uint32_t picked[kChunkStates];
};

// Which samples of a chunk are near silent, as on AVX2 (NearSilence there).
constexpr float silenceThresholdAsFloat() noexcept {
    // The smallest float not below the double threshold, so that for a float x, "x < this" and "x
    // < threshold" agree. If rounding went down, the rounded value itself still counts as near
    // silent, so the next float up is needed; for a positive float that is its bit pattern plus 1.
    const auto rounded = static_cast<float>(kernel::kSilenceThreshold);
    return static_cast<double>(rounded) < kernel::kSilenceThreshold
               ? __builtin_bit_cast(float, __builtin_bit_cast(std::uint32_t, rounded) + 1u)
               : rounded;
}

template <typename Sample>
struct NearSilence;

template <>
struct NearSilence<float> {
    U4 mask[4];  // samples 4 q .. 4 q + 3

    BRIMTONE_RENDER128_KERNEL explicit NearSilence(const float* in) noexcept {
        // With the sign cleared, float bit patterns order as the magnitudes do, so an integer
        // comparison does the job. Infinities and NaNs have larger patterns than a finite
        // threshold and are therefore not treated as near silent.
        const U4 threshold = splatU(__builtin_bit_cast(std::uint32_t, silenceThresholdAsFloat()));
        for (int q = 0; q < 4; ++q) {
            mask[q] = gtS(threshold, andU(loadU(in + 4 * q), splatU(0x7fffffffu)));
        }
    }
    BRIMTONE_RENDER128_KERNEL bool any() const noexcept {
        return anyU(orU(orU(mask[0], mask[1]), orU(mask[2], mask[3])));
    }
    BRIMTONE_RENDER128_KERNEL M2 lanes(int g) const noexcept { return widenMask(mask[g / 2], g % 2); }
};

template <>
struct NearSilence<double> {
    M2 mask[kGroups];

    BRIMTONE_RENDER128_KERNEL explicit NearSilence(const double* in) noexcept {
        for (int g = 0; g < kGroups; ++g) {
            // The comparison is false for a NaN, so a NaN input is kept and not replaced by noise,
            // the same outcome as in the float version.
            mask[g] = ltD(absD(loadD(in + 2 * g)), splatD(kernel::kSilenceThreshold));
        }
    }
    BRIMTONE_RENDER128_KERNEL bool any() const noexcept {
        M2 all = mask[0];
        for (int g = 1; g < kGroups; ++g) {
            all = orBits(all, mask[g]);
        }
        return anyD(all);
    }
    BRIMTONE_RENDER128_KERNEL M2 lanes(int g) const noexcept { return mask[g]; }
};

// The dither's power of two, as kernel::ditherSample builds it.
BRIMTONE_RENDER128_KERNEL M2 ditherScale(D2 y) noexcept {
    // Takes the exponent after rounding to float, so a value that rounds up to 1.0 uses the
    // exponent of 1.0. The result is 2 to the power E + kDitherExponentOffset, where E is the
    // exponent as frexp counts it. For 1.0 that is 1, hence the + 1 on the stored field; for 0 it
    // is 0, which the zero case builds directly because its exponent field is empty.
    const M2 field = andBits(bitsD(throughFloat(y)), splatBits(0x7ff0000000000000));
    const M2 zero = eqBits(field, splatBits(0));
    return selectBits(zero, splatBits(std::uint64_t{1023 + kernel::kDitherExponentOffset} << 52),
                      addBits(field, splatBits(std::uint64_t{kernel::kDitherExponentOffset + 1} << 52)));
}

// Whether the dither leaves every one of the 16 values, rounded to a float,
// as it is (see ditherLeavesFloats in render_avx2.h for why).
BRIMTONE_RENDER128_KERNEL bool ditherLeavesFloats(const D2 (&y)[kGroups]) noexcept {
    // Half-width, in units of the double's last bit, of the zone around a rounding midpoint in
    // which the answer is "doubtful". A false result just sends the chunk through the exact
    // dither, so the test may err on that side but not on the other.
    constexpr std::uint32_t kMargin = 16;
    U4 doubtful = splatU(0);
    for (int pair = 0; pair < kGroups / 2; ++pair) {
        const U4 low = lowWords(y[2 * pair], y[2 * pair + 1]);
        const U4 high = highWords(y[2 * pair], y[2 * pair + 1]);
        // Narrowing a normal value to float drops 29 mantissa bits, with the midpoint at 2^28. The
        // subtraction moves the zone to 0 .. 32 modulo 2^29: low bits of exactly 2^28 give 16 and
        // are doubtful, 2^28 + 17 gives 33 and is not.
        const U4 offset = andU(subU(low, splatU((1u << 28) - kMargin)), splatU((1u << 29) - 1));
        const U4 nearMidpoint = gtS(splatU(2 * kMargin + 1), offset);
        // 0x38100000 is the high word of 2^-126, the smallest normal float. Below it a float has
        // fewer mantissa bits, so the 29-bit midpoint test does not apply and the value counts as
        // doubtful.
        const U4 tiny = gtS(splatU(0x38100000u), andU(high, splatU(0x7fffffffu)));
        doubtful = orU(doubtful, orU(nearMidpoint, tiny));
    }
    return !anyU(doubtful);
}

// Where a chunk lies against the peak: kWhole ends before it and needs no selection, kPartial
// reaches or crosses it, and kNone starts at or after it and needs no division.
enum class Ramp { kNone, kPartial, kWhole };

// The mixed values of 16 samples of one channel (as mixChannel in
// render_avx2.h); inputs[g] keeps the samples after the near-silence
// substitution, which the NaN statement on ARM needs.
template <Ramp kRamp, typename Sample, typename States>
BRIMTONE_RENDER128_KERNEL void mixChannel(const Sample* in, std::int32_t first, States& states,
                                          const ChannelConstants& plan, const MixConstants& mix,
                                          D2 (&out)[kGroups]) noexcept {
    D2 input[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        input[g] = loadD(in + 2 * g);
    }
    const NearSilence<Sample> silent(in);
    // The right channel's states are costly to pick, so they are requested just when a sample
    // needs replacing. The substitute uses the state before the sample, whereas the dither below
    // uses the state after it.
    if (silent.any()) {
        const ChunkStates around = states.get();
        for (int g = 0; g < kGroups; ++g) {
            const D2 substitute = mulD(subD(around.before(g), splatD(kTwo52)), splatD(kNearSilenceScale));
            input[g] = selectD(silent.lanes(g), substitute, input[g]);
        }
    }
    // 1-based positions within the block, counted like peakPos: a chunk with first = 16 starts at
    // 17 and 18.
    D2 p = addD(splatD(static_cast<double>(first)), setD(1.0, 2.0));
    for (int g = 0; g < kGroups; ++g) {
        D2 gain = plan.target;
        if (kRamp != Ramp::kNone) {
            // With start 1.0, target 0.5 and peakPos 4, span is -0.5: p = 1 gives 0.875, p = 2
            // gives 0.75 and p = 3 gives 0.625. The multiplication and addition stay separate
            // operations, each with its own rounding.
            gain = addD(mulD(rampQuotient(p, plan.peakPos), plan.span), plan.start);
            if (kRamp == Ramp::kPartial) {
                // From the peak on, the target itself is taken. At p = peakPos the formula gives
                // (target - start) + start, which can round to a neighbour of target.
                gain = selectD(ltD(p, plan.peakPos), gain, plan.target);
            }
            p = addD(p, splatD(2.0));
        }
        // The limit applies to the amplified signal alone. The dry part is added from the input
        // without gain or limit, so the sum can still leave -1 .. 1.
        const D2 limited = limit(mulD(gain, input[g]));
        out[g] = addD(mulD(limited, mix.wet), mulD(mix.dry, input[g]));
    }
#if defined(__aarch64__)
    // A NaN the mix made gets x86's bits (any NaN is rare: one test).
    M2 numbers = eqD(out[0], out[0]);
    for (int g = 1; g < kGroups; ++g) {
        numbers = andBits(numbers, eqD(out[g], out[g]));
    }
    // A lane equals itself unless it is a NaN, so the smallest 32-bit word of the combined mask is
    // 0 exactly when at least one of the sixteen values is a NaN. Just then are the values passed
    // one by one through the scalar function.
    if (vminvq_u32(vreinterpretq_u32_u64(numbers)) == 0) {
        for (int g = 0; g < kGroups; ++g) {
            alignas(16) double mixed[2];
            alignas(16) double inputs[2];
            storeD(mixed, out[g]);
            storeD(inputs, input[g]);
            for (int l = 0; l < 2; ++l) {
                mixed[l] = kernel::madeNaNAsOnX86(mixed[l], inputs[l], mix.wetValue);
            }
            out[g] = loadD(mixed);
        }
    }
#endif
    // Double output gets no dither. For floats the test comes first because the usual gain is
    // twofold: no dither arithmetic and no picking of the right channel's states. It must see the
    // values after the NaN step, as these are what would be written.
    if (std::is_same_v<Sample, float> && !ditherLeavesFloats(out)) {
        const ChunkStates around = states.get();
        for (int g = 0; g < kGroups; ++g) {
            // Removes the 2^52 offset and centres the state in one exact subtraction. State 1
            // gives -2147483646 and state 0xffffffff gives 2147483648.
            const D2 centred = subD(around.after(g), splatD(kTwo52 + 2147483647.0));
            const D2 term = mulD(centred, splatD(kernel::kDitherScale));
            out[g] = addD(out[g], mulD(fromBits(ditherScale(out[g])), term));
        }
    }
}

template <typename Sample, typename States>
BRIMTONE_RENDER128_KERNEL void mixChannel(const Sample* in, std::int32_t first, States& states,
                                          const ChannelConstants& plan, const MixConstants& mix,
                                          D2 (&out)[kGroups]) noexcept {
    // The chunk covers positions first + 1 to first + 16. With the peak at 40, first = 16 ends at
    // 32 and is kWhole, first = 32 covers 33 to 48 and is kPartial, and first = 48 is kNone. With
    // the peak at 32, first = 16 is kPartial, so that position 32 takes the target exactly.
    if (first + kChunk < plan.peak) {
        mixChannel<Ramp::kWhole>(in, first, states, plan, mix, out);
    } else if (first + 1 < plan.peak) {
        mixChannel<Ramp::kPartial>(in, first, states, plan, mix, out);
    } else {
        mixChannel<Ramp::kNone>(in, first, states, plan, mix, out);
    }
}

template <typename Sample>
BRIMTONE_RENDER128_KERNEL void storeSamples(Sample* out, const D2 (&y)[kGroups]) noexcept {
    for (int g = 0; g < kGroups; ++g) {
        storeD(out + 2 * g, y[g]);
    }
}

#if defined(__wasm__)
// WebAssembly leaves the bits of every NaN result to the engine: a chunk with
// a NaN output states them all (kernel::nanAsOnX86) before it is written.
template <typename Sample>
BRIMTONE_RENDER128_KERNEL bool anyNaN(const D2 (&y)[kGroups]) noexcept {
    // A value differs from itself just when it is a NaN, so one OR over the comparisons answers
    // for the whole chunk.
    M2 nan = wasm_f64x2_ne(y[0], y[0]);
    for (int g = 1; g < kGroups; ++g) {
        nan = orBits(nan, wasm_f64x2_ne(y[g], y[g]));
    }
    return anyD(nan);
}

template <typename Sample>
BRIMTONE_RENDER128_KERNEL void storeStated(const Sample* in, Sample* out, const D2 (&y)[kGroups],
                                           double wet) noexcept {
    for (int g = 0; g < kGroups; ++g) {
        alignas(16) double mixed[2];
        storeD(mixed, y[g]);
        for (int l = 0; l < 2; ++l) {
            // Takes the original input sample, because nanAsOnX86 needs it along with the mixed
            // value and the wet share. The caller must pass inputs that do not overlap the
            // outputs.
            out[2 * g + l] = kernel::outputSample<Sample>(kernel::nanAsOnX86(mixed[l], in[2 * g + l], wet));
        }
    }
}
#endif

// Renders one chunk (as renderChunk in render_avx2.h). Both channels'
// inputs are read before any output is written.
template <typename Sample>
BRIMTONE_RENDER128_KERNEL void renderChunk(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                                           std::int32_t first, std::int32_t spanFirst, const std::uint32_t* statesL,
                                           const std::uint32_t* terms, const ChunkWalk& walk,
                                           const ChannelConstants& left, const ChannelConstants& right,
                                           const MixConstants& mix) noexcept {
    D2 yL[kGroups];
    D2 yR[kGroups];
    LeftStates statesOfLeft{statesL};
    // Two indices are in play: first counts from the start of the block and drives the ramp,
    // spanFirst counts from the start of the span and drives the generator states. statesL points
    // at this chunk, so spanFirst is taken off again to give RightStates the span's base.
    RightStates statesOfRight(statesL - spanFirst, terms, spanFirst, walk);
    mixChannel(inL, first, statesOfLeft, left, mix, yL);
    mixChannel(inR, first, statesOfRight, right, mix, yR);
#if defined(__wasm__)
    if (anyNaN<Sample>(yL) || anyNaN<Sample>(yR)) {
        // The inputs are read again for their NaN bits, before any output.
        Sample copyL[kChunk];
        Sample copyR[kChunk];
        // Both inputs are copied before the first store: writing the left output could otherwise
        // overwrite input that is still to be read when the buffers are shared.
        std::memcpy(copyL, inL, sizeof copyL);
        std::memcpy(copyR, inR, sizeof copyR);
        storeStated(copyL, outL, yL, mix.wetValue);
        storeStated(copyR, outR, yR, mix.wetValue);
        return;
    }
#endif
    storeSamples(outL, yL);
    storeSamples(outR, yR);
}

template <bool kFull>
BRIMTONE_RENDER128_KERNEL ChunkWalk walkChunk(const std::uint32_t* statesL, const std::uint32_t* terms,
                                              std::int32_t first, std::int32_t count, int& skipped) noexcept {
    ChunkWalk walk;
    // The counts are recorded before each half is walked, since RightStates starts from them.
    // skipped itself runs on through the caller's variable, so chunks must be walked in order and
    // once each.
    walk.skipped[0] = skipped;
    if (kFull || count >= 8) {
        lookahead::walk8_128<true>(statesL, terms, first, 8, skipped);
    } else {
        lookahead::walk8_128<false>(statesL, terms, first, count, skipped);
    }
    walk.skipped[1] = skipped;
    if (kFull) {
        lookahead::walk8_128<true>(statesL, terms, first + 8, 8, skipped);
    } else {
        // In a short chunk the second half is asked for count - 8 samples: 4 for a count of 12,
        // but zero or a negative number for a count of 8 or less.
        lookahead::walk8_128<false>(statesL, terms, first + 8, count - 8, skipped);
    }
    return walk;
}

template <typename Sample>
BRIMTONE_RENDER128_KERNEL void renderPartialChunk(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                                                  std::int32_t first, std::int32_t spanFirst, std::int32_t len,
                                                  const std::uint32_t* statesL, const std::uint32_t* terms,
                                                  const ChunkWalk& walk, const ChannelConstants& left,
                                                  const ChannelConstants& right, const MixConstants& mix) noexcept {
    // The rest of a span is rendered as a full chunk on zero-padded copies, so no vector load or
    // store goes past the caller's buffers. Rendering in place works because renderChunk reads
    // both inputs before it writes, and just the first len samples are copied back.
    Sample bufferL[kChunk] = {};
    Sample bufferR[kChunk] = {};
    std::memcpy(bufferL, inL, sizeof(Sample) * static_cast<std::size_t>(len));
    std::memcpy(bufferR, inR, sizeof(Sample) * static_cast<std::size_t>(len));
    renderChunk(bufferL, bufferR, bufferL, bufferR, first, spanFirst, statesL, terms, walk, left, right, mix);
    std::memcpy(outL, bufferL, sizeof(Sample) * static_cast<std::size_t>(len));
    std::memcpy(outR, bufferR, sizeof(Sample) * static_cast<std::size_t>(len));
}

// Renders a block with a number as the wet share (a NaN one takes the
// portable kernel), as avx2::renderBlock.
template <typename Sample>
BRIMTONE_RENDER128_KERNEL void renderBlock(ProcessingState& state, const Sample* inL, const Sample* inR, Sample* outL,
                                           Sample* outR, std::int32_t n, Shares shares,
                                           std::int32_t tailLen) noexcept {
    using lookahead::kSpanStates;
    using lookahead::kSpanTerms;
    // Working space for one span, refilled for each, so stack use does not grow with the block
    // length.
    alignas(16) std::uint32_t statesL[kSpanStates];
    alignas(16) std::uint32_t terms[kSpanTerms];
    std::uint32_t noiseL = state.noiseL;
    std::uint32_t noiseR = state.noiseR;
    // Must equal len for the first pass of the span loop, which reuses these terms and does not
    // compute them again. An empty block computes none and leaves both generator states as they
    // were.
    const std::int32_t firstSpan = n < kSpan ? n : kSpan;
    if (n > 0) {
        lookahead::spanTerms128(noiseL, noiseR, statesL, terms, firstSpan);
    }
    ChannelPlan planL;
    ChannelPlan planR;
    // The whole block is analysed before the first sample is written: the ramp needs the position
    // of the loudest sample in advance, and with in-place buffers the input is gone once rendered.
    planPair(inL, inR, n, tailLen, state.gainL, state.gainR, shares.dry, planL, planR);
    const ChannelConstants left = channelConstants(planL);
    const ChannelConstants right = channelConstants(planR);
    const MixConstants mix{splatD(shares.wet), splatD(shares.dry), shares.wet};
    for (std::int32_t span = 0; span < n; span += kSpan) {
        const std::int32_t len = n - span < kSpan ? n - span : kSpan;
        if (span > 0) {
            lookahead::spanTerms128(noiseL, noiseR, statesL, terms, len);
        }
        const Sample* spanInL = inL + span;
        const Sample* spanInR = inR + span;
        Sample* spanOutL = outL + span;
        Sample* spanOutR = outR + span;
        // Starts at 0 for each span because the terms begin anew from the right generator's state
        // at that point.
        int skipped = 0;
        // The walk runs one chunk ahead of the rendering. For len = 40 it covers samples 0 to 15
        // here, 16 to 31 before the first chunk is rendered and 32 to 39 before the second; the
        // partial chunk then uses the last walk. When the loop ends, skipped covers the whole
        // span.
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
        // Both end states come from this span's buffers, so they must be read before the next pass
        // refills them. statesL[len] is the left state after the last sample; the right one also
        // depends on the extra steps counted in skipped.
        noiseL = statesL[len];
        noiseR = lookahead::spanEndState128(terms, len, skipped);
    }
    state.noiseL = noiseL;
    state.noiseR = noiseR;
    // The ramp has reached its target at the peak and held it since, so the target is the gain the
    // next block starts from.
    state.gainL = planL.target;
    state.gainR = planR.target;
}

}  // namespace brimtone::render128

#undef BRIMTONE_RENDER128_KERNEL

#endif
