// How the validator drives an instance: the test signal through it in
// blocks, output buffers marked as never written, and the scanners that find
// bad samples and differences in what comes out.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "hosted_plugin.h"
#include "hostkit/audio_thread.h"
#include "hostkit/planar_buffers.h"
#include "hostkit/signals.h"

namespace brimtone::host::validation {

// More than three blocks of 8192, with a partial one.
constexpr std::size_t kSignalFrames = 30000;

template <typename T>
using Channels = std::vector<std::vector<T>>;

// A quiet NaN with a payload no arithmetic produces: marks output the plug-in
// never wrote.
template <typename T>
T unwrittenMark() {
    std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t> bits = 0x7fc5a5a5u;
    if constexpr (sizeof(T) == 8) bits = 0x7ff8a5a5a5a5a5a5u;
    T v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

template <typename T>
bool isUnwrittenMark(T v) {
    const T mark = unwrittenMark<T>();
    return std::memcmp(&v, &mark, sizeof v) == 0;
}

// The first sample that was never written, or is NaN, infinite or subnormal.
template <typename T>
std::optional<std::string> findBadSample(const Channels<T>& output) {
    for (std::size_t c = 0; c < output.size(); ++c) {
        for (std::size_t i = 0; i < output[c].size(); ++i) {
            const T v = output[c][i];
            const char* what = nullptr;
            if (isUnwrittenMark(v)) {
                what = "was never written";
            } else if (std::isnan(v)) {
                what = "is NaN";
            } else if (std::isinf(v)) {
                what = "is infinite";
            } else if (std::fpclassify(v) == FP_SUBNORMAL) {
                what = "is subnormal";
            }
            if (what) {
                std::ostringstream out;
                out << "output channel " << c << " frame " << i << ' ' << what;
                return out.str();
            }
        }
    }
    return std::nullopt;
}

// The first sample that was never written, is not finite, or lies beyond
// `limit`.
template <typename T>
std::optional<std::string> findOutOfRange(const Channels<T>& output, T limit) {
    for (std::size_t c = 0; c < output.size(); ++c) {
        for (std::size_t i = 0; i < output[c].size(); ++i) {
            const T v = output[c][i];
            const char* what = isUnwrittenMark(v)     ? "was never written"
                               : std::isnan(v)        ? "is NaN"
                               : std::isinf(v)        ? "is infinite"
                               : std::fabs(v) > limit ? "is beyond +24 dBFS"
                                                      : nullptr;
            if (what) {
                std::ostringstream out;
                out.precision(9);
                out << "output channel " << c << " frame " << i << ' ' << what << " (" << v << ')';
                return out.str();
            }
        }
    }
    return std::nullopt;
}

// The first sample whose bits differ.
template <typename T>
std::optional<std::string> findDifference(const Channels<T>& a, const Channels<T>& b) {
    for (std::size_t c = 0; c < std::min(a.size(), b.size()); ++c) {
        for (std::size_t i = 0; i < std::min(a[c].size(), b[c].size()); ++i) {
            if (std::memcmp(&a[c][i], &b[c][i], sizeof(T)) != 0) {
                std::ostringstream out;
                out.precision(9);
                out << "channel " << c << " frame " << i << ": " << a[c][i] << " against " << b[c][i];
                return out.str();
            }
        }
    }
    return std::nullopt;
}

// Runs the whole signal through the instance in blocks, the last one at its
// real length, each process call inside an AudioCallScope. Out of place, the
// output starts as the unwritten mark; in place, each block's input is
// copied to the output buffers and the same buffers are passed as inputs
// (for as many channels as both sides have).
template <typename T>
Channels<T> processSignal(HostedPlugin& instance, const Channels<T>& input, std::size_t block, bool inPlace = false,
                          const std::function<void(std::size_t)>& betweenBlocks = {}) {
    const auto numOut = static_cast<std::size_t>(std::max(instance.numOutputs(), 0));
    const std::size_t frames = input.empty() ? kSignalFrames : input[0].size();
    hostkit::PlanarBuffers<T> output(numOut, frames, unwrittenMark<T>());
    hostkit::PlanarBuffers<T> inCopy(input);  // plug-ins get writable input buffers
    std::size_t blockIndex = 0;
    for (std::size_t start = 0; start < frames; start += block, ++blockIndex) {
        const std::size_t n = std::min(block, frames - start);
        T** outPtr = output.pointers(start);
        T** inPtr = inCopy.pointers(start);
        for (std::size_t c = 0; c < input.size(); ++c) {
            if (inPlace && c < numOut) {
                std::copy_n(input[c].data() + start, n, output[c].data() + start);
                inPtr[c] = output[c].data() + start;
            }
        }
        if (betweenBlocks) betweenBlocks(blockIndex);
        hostkit::AudioCallScope scope;
        instance.process(inPtr, outPtr, static_cast<std::int32_t>(n));
    }
    return output.samples();
}

// The validator's test signal for as many channels as the instance reads.
template <typename T>
Channels<T> signalFor(const HostedPlugin& instance, double rate) {
    return hostkit::toneBurstSignal<T>(instance.numInputs(), kSignalFrames, rate);
}

// 32 and 64, as far as the instance offers them.
std::vector<int> precisionsOf(const HostedPlugin& instance);

// Instances that are each the first on their own thread start alike even in
// plug-ins that seed per-thread random sources at construction.
std::unique_ptr<HostedPlugin> createOnFreshThread(const PluginModule& library);

// "32-bit, 48000 Hz, block 512"
std::string describe(int bits, double rate, std::size_t block);

// The setup the checks prepare instances with: real time, not offline.
ProcessSetup realTime(double sampleRate, std::int32_t maxBlockSize);

}  // namespace brimtone::host::validation
