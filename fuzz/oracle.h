// What more than one fuzz target checks the plug-in against: the rules its
// formats share, written here once, apart from the plug-in's own code, and
// the plug-in core that renders beside every instance.
#pragma once

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/plugin_core.h"
#include "fuzz_input.h"

namespace brimtone::fuzz {

inline std::uint32_t bitsOf(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline float floatOf(std::uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// A Dry/Wet value that comes from a file or from an event, as the plug-in
// keeps it: NaN and values below 0 become 0, values above 1 become 1,
// everything else stays as it is (-0 and subnormals included).
inline float mendedDryWet(float v) {
    if (std::isnan(v) || v < 0.0f) {
        return 0.0f;
    }
    return v > 1.0f ? 1.0f : v;
}

// Whether a host's list of channels, `available` of them as it says, gives
// the first `count` with a buffer each: what a layout of `count` channels
// reads or writes.
template <typename Sample>
bool channelsPresent(Sample* const* list, std::int64_t available, std::uint32_t count) {
    if (list == nullptr || available < count) {
        return false;
    }
    for (std::uint32_t c = 0; c < count; ++c) {
        if (list[c] == nullptr) {
            return false;
        }
    }
    return true;
}

// Copies of two channels of a block, taken before the plug-in sees them:
// the inputs the model renders, or outputs that a refused block must leave
// as they were.
template <typename Sample>
struct ChannelCopy {
    ChannelCopy(const Sample* left, const Sample* right, std::size_t frames)
        : l(left, left + (left != nullptr ? frames : 0)), r(right, right + (right != nullptr ? frames : 0)) {}

    // Requires the channels to hold exactly the copied bits; names the first
    // frame that differs.
    void requireHeldBy(const Sample* left, const Sample* right, const char* what) const {
        requireChannel(l, left, "left", what);
        requireChannel(r, right, "right", what);
    }

    std::vector<Sample> l, r;

private:
    static void requireChannel(const std::vector<Sample>& expected, const Sample* held, const char* side,
                               const char* what) {
        for (std::size_t k = 0; k < expected.size(); ++k) {
            if (std::memcmp(&expected[k], &held[k], sizeof(Sample)) != 0) {
                std::fprintf(stderr, "\n%s channel, frame %zu of %zu: %.17g where %.17g was expected\n", side, k,
                             expected.size(), static_cast<double>(held[k]), static_cast<double>(expected[k]));
                fail(what);
            }
        }
    }
};

// The model of an instance: a PluginCore of this program's own, made in step
// with the instance. Both draw their generator seeds from their own copy of
// the per-thread draw source, and the two copies advance together as long as
// every instance the target makes of a module on its thread gets a model
// from that module's maker (an instance made only to be destroyed again gets
// one too, or is made on another thread). Given the same Dry/Wet value and
// the same blocks, the instance must render the model's bits.
//
// Each module carries its own draw source, so a target that loads several
// modules keeps one maker per module: it makes the models on a thread of its
// own, whose draw source advances only with that module's instances.
class ModelMaker {
public:
    ModelMaker() : worker([this] { serve(); }) {}
    ~ModelMaker() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        worker.join();
    }
    ModelMaker(const ModelMaker&) = delete;
    ModelMaker& operator=(const ModelMaker&) = delete;

    // A model of the next instance the module makes of `plugin`.
    std::unique_ptr<PluginCore> make(const PluginIdentity& plugin) {
        std::unique_lock<std::mutex> lock(mutex);
        wanted = &plugin;
        wake.notify_all();
        wake.wait(lock, [this] { return wanted == nullptr; });
        return std::move(made);
    }

private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || wanted != nullptr; });
            if (stopping) {
                return;
            }
            made = std::make_unique<PluginCore>(*wanted);
            wanted = nullptr;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    const PluginIdentity* wanted = nullptr;
    std::unique_ptr<PluginCore> made;
    bool stopping = false;
    std::thread worker;  // last: starts once the rest is made
};

//
// Renders `input` through the model at `dryWet` (stored as given) and
// requires the outputs to hold the same bits; a null `outR` is a mono
// output, the render's left channel.
template <typename Sample>
void requireCoreRender(PluginCore& model, float dryWet, const ChannelCopy<Sample>& input, const Sample* outL,
                       const Sample* outR, const char* what) {
    const std::size_t n = input.l.size();
    std::vector<Sample> l(n), r(n);
    model.storeDryWetAsGiven(dryWet);
    model.process(input.l.data(), input.r.data(), l.data(), r.data(), static_cast<std::int32_t>(n));
    ChannelCopy<Sample>(l.data(), outR != nullptr ? r.data() : nullptr, n).requireHeldBy(outL, outR, what);
}

// What a VST 2.4 block of no frames does to the model: the carried gains
// settle at the targets of a silent block at `dryWet`.
inline void settleCarriedGains(PluginCore& model, float dryWet) {
    model.storeDryWetAsGiven(dryWet);
    model.settleCarriedGains();
}

}  // namespace brimtone::fuzz
