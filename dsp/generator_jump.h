// The constants and jump tables of the window-at-a-time generator method
// (generator_lookahead.h explains it), in plain C++ with no instruction-set
// code, so that benchmarks and tests can use them on any processor.
// Internal to the processing core.
#pragma once

#include <cstdint>

#include "dsp/processing_state.h"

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

// The AVX2, NEON and SIMD128 paths work on spans of up to kSpan samples
// rather than windows: the left states of the whole span and twice as many
// terms of the right generator's plain sequence are made first, segment
// after segment, and the walk then runs through the span without a restart.
// Only the first segment depends on the state the previous span ended on.
// The right terms are stored with the close test's bias folded in
// (kTermShift added), so that a sample's test is one subtraction and one
// signed compare.
constexpr int kSpan = 512;
// term + kTermShift: with it, (left + kCloseBias - term) <u kCloseSpan, the
// pair being too close, is (int32)(left - (term + kTermShift)) < -1.
constexpr std::uint32_t kTermShift = 0u - kCloseBias - 0x80000000u;
// What the sequences may write past the count asked for.
constexpr int kSequenceSlack = 2 * kShortSegment;
// A span of len samples reads statesL[0 .. len rounded up to 16] (the left
// states, statesL[i] before sample i) and terms[0 .. 2 (len rounded up to
// 16)] (the right generator's plain sequence from its state before the
// span, plus kTermShift).
constexpr int kSpanStates = kSpan + 1 + kSequenceSlack;
constexpr int kSpanTerms = 2 * kSpan + 1 + kSequenceSlack;

}  // namespace brimtone::lookahead
