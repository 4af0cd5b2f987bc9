// What the gain meter must read, worked out from the reference renderer
// (tests/reference/) and not from the plug-in core: after a block, each
// channel's gain is the block's target gain (the carried gain the reference
// leaves behind) times the wet share, plus the dry share, in dB, clamped to
// the meter's range; one value for both channels is the channel that changes
// the level more. Brimtone reads its own block; Brimtone Steady reads the
// 512-frame block whose output holds the host block's last frame, 0 dB while
// its latency's silence plays.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "reference_renderer.h"

namespace brimtone::test::meter {

inline constexpr double kFloorDb = -96.0;
inline constexpr double kCeilingDb = 96.0;
inline constexpr std::int32_t kFixedBlock = 512;

struct Reading {
    double left;
    double right;
    double both() const { return std::fabs(right) > std::fabs(left) ? right : left; }
};

inline double decibels(double gain) {
    const double magnitude = std::fabs(gain);
    if (!(magnitude > 0.0)) {
        return kFloorDb;
    }
    return std::clamp(20.0 * std::log10(magnitude), kFloorDb, kCeilingDb);
}

// A stereo test signal whose passages make the meter move through each of
// its cases: a sine, quiet and loud passages, digital silence, near-silence
// (below the substitution threshold), passages above full scale, and single
// infinite and NaN samples; the channels differ, so that either channel
// can be the one "both" reads.
struct Signal {
    std::vector<float> left;
    std::vector<float> right;
    std::int32_t frames() const { return static_cast<std::int32_t>(left.size()); }
};

inline Signal testSignal(std::int32_t frames = 8000) {
    Signal s;
    s.left.resize(static_cast<std::size_t>(frames));
    s.right.resize(static_cast<std::size_t>(frames));
    const float levels[] = {0.5f, 0.01f, 0.0f, 1e-25f, 3.0f, 0.9f, 0.2f, 0.0f, 1.5f, 0.05f, 0.7f};
    constexpr std::int32_t kPassage = 700;
    for (std::int32_t k = 0; k < frames; ++k) {
        const std::int32_t passage = k / kPassage;
        const float l = levels[passage % 11];
        const float r = levels[(passage + 3) % 11];
        const double phase = 0.031 * static_cast<double>(k);
        s.left[static_cast<std::size_t>(k)] = l * static_cast<float>(std::sin(phase));
        s.right[static_cast<std::size_t>(k)] = r * static_cast<float>(std::cos(0.7 * phase));
    }
    if (frames > 4321) {
        s.left[4321] = INFINITY;
        s.right[2900] = -INFINITY;
        s.left[1234] = NAN;
        s.right[5555] = NAN;
    }
    return s;
}

// The host's blocks: `block` frames each (the last one shorter), each with
// its own Dry/Wet value, so that the value changes from block to block.
struct Schedule {
    std::vector<std::int32_t> starts;
    std::vector<std::int32_t> lengths;
    std::vector<float> dryWet;
};

inline Schedule schedule(std::int32_t frames, std::int32_t block) {
    const float values[] = {0.5f, 0.0f, 1.0f, 0.8f, 0.25f, 0.95f, 0.6f};
    Schedule s;
    for (std::int32_t at = 0, i = 0; at < frames; at += block, ++i) {
        s.starts.push_back(at);
        s.lengths.push_back(std::min(block, frames - at));
        s.dryWet.push_back(values[static_cast<std::size_t>(i) % 7]);
    }
    return s;
}

// The reference renderer's gains after one block at `dryWet`.
inline Reading renderedReading(reference::State& state, float dryWet, const float* inL, const float* inR,
                               std::int32_t n) {
    std::vector<float> outL(static_cast<std::size_t>(n));
    std::vector<float> outR(static_cast<std::size_t>(n));
    state.dryWet = dryWet;
    reference::renderBlock(state, inL, inR, outL.data(), outR.data(), n);
    const double wet = 1.0 - reference::exactCube(1.0 - static_cast<double>(dryWet));
    const double dry = 1.0 - wet;
    return Reading{decibels(wet * state.gainL + dry), decibels(wet * state.gainR + dry)};
}

// The reading after each host block.
inline std::vector<Reading> expectedReadings(const Signal& in, const Schedule& blocks, bool fixedBlocks) {
    reference::State state = reference::firstInstanceState();
    std::vector<Reading> readings;
    if (!fixedBlocks) {
        for (std::size_t i = 0; i < blocks.starts.size(); ++i) {
            const auto at = static_cast<std::size_t>(blocks.starts[i]);
            readings.push_back(
                renderedReading(state, blocks.dryWet[i], &in.left[at], &in.right[at], blocks.lengths[i]));
        }
        return readings;
    }
    // The fixed blocks, each at the value of the host block that brings its
    // first frame.
    std::vector<Reading> fixed;
    for (std::int32_t at = 0; at + kFixedBlock <= in.frames(); at += kFixedBlock) {
        std::size_t host = 0;
        while (host + 1 < blocks.starts.size() && blocks.starts[host + 1] <= at) {
            ++host;
        }
        const auto k = static_cast<std::size_t>(at);
        fixed.push_back(renderedReading(state, blocks.dryWet[host], &in.left[k], &in.right[k], kFixedBlock));
    }
    for (std::size_t i = 0; i < blocks.starts.size(); ++i) {
        const std::int32_t last = blocks.starts[i] + blocks.lengths[i] - 1;
        const std::int32_t playing = last / kFixedBlock - 1;
        readings.push_back(playing < 0 ? Reading{0.0, 0.0} : fixed[static_cast<std::size_t>(playing)]);
    }
    return readings;
}

// Whether a host block of n frames from frame `at` (counted from the start
// of the sound) is one whose call sends the meter to a VST3 or CLAP host as
// the parameter's value, at `sampleRate`: the blocks that hold a multiple of
// a 60th of a second's frames.
inline bool reportsTheMeter(std::int64_t at, std::int64_t n, double sampleRate) {
    const auto interval = static_cast<std::int64_t>(sampleRate / 60.0);
    const std::int64_t next = (at + interval - 1) / interval * interval;
    return next < at + n;
}

// For each host block, the block whose reading a value that holds the last
// report shows (the LV2 port): the last block up to it that reports.
inline std::vector<std::size_t> lastReports(const Schedule& blocks, double sampleRate) {
    std::vector<std::size_t> shown;
    std::size_t reported = 0;
    for (std::size_t i = 0; i < blocks.starts.size(); ++i) {
        if (reportsTheMeter(blocks.starts[i], blocks.lengths[i], sampleRate)) {
            reported = i;
        }
        shown.push_back(reported);
    }
    return shown;
}

}  // namespace brimtone::test::meter
