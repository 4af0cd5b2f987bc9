// Per-instance processing state and the two noise generators it carries.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace brimtone {

// What one instance's renderer keeps from block to block.
//
// `dryWet` is the one field another thread may write while audio runs: it is
// a lock-free 32-bit atomic, read once at the start of every block. Everything
// else is touched only by the processing calls, which arrive one at a time.
struct ProcessingState {
    std::atomic<float> dryWet{0.0f};
    double gainL = 1.0;        // carried gain, left: 0.0 or 1 / a positive level
    double gainR = 1.0;        // the same for the right channel
    std::uint32_t noiseL = 1;  // left generator state, never 0
    std::uint32_t noiseR = 1;  // right generator state, never 0

    // The mix shares of the last "Dry/Wet" value a block used (by its bits),
    // so that a block at an unchanged setting skips the exact cube.
    std::uint32_t sharesKey = 0;  // bits of 0.0f, the starting "Dry/Wet"
    double sharesWet = 0.0;       // wet = 1 - (1 - 0)^3
    double sharesDry = 1.0;

    // Starting values: "Dry/Wet" 0, unity gains, then the left generator is
    // seeded, then the right one, from this thread's draw source.
    ProcessingState() noexcept;

    ProcessingState(const ProcessingState&) = delete;
    ProcessingState& operator=(const ProcessingState&) = delete;
};

static_assert(std::atomic<float>::is_always_lock_free, "dryWet must be a lock-free atomic");

// The gain, left and right, that the last frame of the block just rendered
// received through the mix: after a block the carried gains are its targets
// (reached at its loudest sample and held to its end), and the shares are
// the ones it mixed with.
inline std::array<float, 2> blockMixGains(const ProcessingState& state) noexcept {
    return {static_cast<float>(state.sharesWet * state.gainL + state.sharesDry),
            static_cast<float>(state.sharesWet * state.gainR + state.sharesDry)};
}

// The library's private draw source: a linear congruential sequence with one
// state per thread, starting at 1. Returns a value from 0 to 32767.
std::uint32_t drawRandom() noexcept;

constexpr std::uint32_t kSeedFloor = 16386;

// Seeds one generator from a source of draws: the two's-complement negation
// of a draw, retried while the state is below 16386 (only a draw of 0 is).
template <typename Draw>
std::uint32_t seedFromDraws(Draw&& draw) noexcept {
    std::uint32_t state = 1;
    do {
        state = 0u - static_cast<std::uint32_t>(draw());
    } while (state < kSeedFloor);
    return state;
}

// Seeds one generator from this thread's draw source.
std::uint32_t seedGenerator() noexcept;

// One step of the 32-bit xorshift generator (shifts 13, 17, 5).
constexpr std::uint32_t xorshiftStep(std::uint32_t x) noexcept {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// The right generator is stepped once more whenever the pair lies within
// 2^30 of each other on the 32-bit circle, equality included.
constexpr bool generatorsTooClose(std::uint32_t left, std::uint32_t right) noexcept {
    return static_cast<std::uint32_t>(left - right) < 0x40000000u ||
           static_cast<std::uint32_t>(right - left) < 0x40000000u;
}

// The same test as one unsigned comparison: the pair is too close when
// left - right lies in [-(2^30 - 1), 2^30 - 1], that is when
// left - right + (2^30 - 1) lies in [0, 2^31 - 2].
constexpr std::uint32_t kCloseBias = 0x3fffffffu;
constexpr std::uint32_t kCloseSpan = 0x7fffffffu;

// All ones when the pair is too close, else 0.
constexpr std::uint32_t tooCloseMask(std::uint32_t left, std::uint32_t right) noexcept {
    return 0u - static_cast<std::uint32_t>(static_cast<std::uint32_t>(left + kCloseBias - right) < kCloseSpan);
}

// Advances both generators by one sample and keeps them apart. The rule fires
// about every other sample at random, so it is a masked select, never a branch.
constexpr void advancePair(std::uint32_t& left, std::uint32_t& right) noexcept {
    left = xorshiftStep(left);
    right = xorshiftStep(right);
    const std::uint32_t again = xorshiftStep(right);
    right ^= (again ^ right) & tooCloseMask(left, right);
}

// A near-silent input sample is replaced by the generator state times this.
constexpr double kNearSilenceScale = 1.18e-17;

}  // namespace brimtone
