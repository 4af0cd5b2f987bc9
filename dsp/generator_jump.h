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

}  // namespace brimtone::lookahead
