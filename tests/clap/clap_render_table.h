// The run both the bit-identity tests and the render fixture play through
// the CLAP module: a fixed signal and a table of blocks with the Dry/Wet
// values the host sends in each.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "hostkit/signals.h"

namespace brimtone::test {

// The input signal: integers only, so it is the same bits everywhere, with
// overs, subnormals and non-finite samples sprinkled in.
template <typename Sample>
inline std::vector<Sample> testSignal(std::size_t length, std::uint64_t seed) {
    std::vector<Sample> s = hostkit::scaledNoise<Sample>(length, seed, {1.5, 0.25, 1e-3}, 300, 52);
    hostkit::scatter(s,
                     {std::numeric_limits<Sample>::infinity(), std::numeric_limits<Sample>::quiet_NaN(),
                      std::numeric_limits<Sample>::denorm_min(), -std::numeric_limits<Sample>::max()},
                     977, static_cast<std::size_t>(seed % 89));
    return s;
}

// One block of a run: its length, the Dry/Wet values the host sends in it
// (the VST 2.4 host sends only the last, before processing), and whether the
// CLAP host cycles stop/deactivate/activate/start first. Either way the sound
// starts over, as in a fresh instance.
struct Block {
    std::uint32_t frames;
    std::vector<float> dryWets;
    bool cycle = false;
    // The CLAP host calls reset first.
    bool reset = false;
};

inline const std::vector<Block>& blockTable() {
    static const std::vector<Block> blocks = {
        {1, {0.5f}},           {2, {}},           {7, {0.0f, 1.0f}},         {64, {0.3f}, true},
        {100, {}},             {511, {0.99f}},    {3, {0.25f, 0.75f, 0.1f}}, {1031, {}, true},
        {4096, {1.0f}},        {17, {0.0f}},      {256, {0.7f}},             {1, {}},
        {1, {0.2f}, true},     {333, {1e-7f}},    {8191, {0.625f}},          {5, {0.99999994f}},       {300, {0.5f}, false, true},
        {2000, {}},            {9, {0.4f}, true, true},
    };
    return blocks;
}

inline std::size_t tableLength() {
    std::size_t total = 0;
    for (const Block& b : blockTable()) {
        total += b.frames;
    }
    return total;
}

}  // namespace brimtone::test
