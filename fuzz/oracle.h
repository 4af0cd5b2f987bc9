// What more than one fuzz target checks the plug-in against: the rules its
// formats share, written here once, apart from the plug-in's own code, and
// the model that renders beside every instance: the plug-in core the module
// wraps, and the plain reference renderer that the core must agree with.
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
#include "reference_renderer.h"
#include "same_sample.h"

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

// The model of an instance's sound, made in step with the instance, on two
// levels. Its PluginCore is the code the module wraps: the instance must
// render its bits, so every fault of an adapter shows. Beside it runs the
// reference renderer, a plain reimplementation of the effect (and, for a
// plug-in in fixed blocks, of the 512-frame queue), started from the seeds
// of the same instance; the core must render its bits too, so a fault in
// the core or the renderer shows as well, on every block.
class InstanceModel {
public:
    // The next instance made on the thread whose draws `draws` follows; the
    // core draws its seeds from this thread's draw source.
    InstanceModel(const PluginIdentity& plugin, reference::DrawSource& draws)
        : core(plugin), start(reference::nextInstanceState(draws)), ref(start), fixed(plugin.fixedBlock != 0) {}

    float dryWet() const noexcept { return core.dryWet(); }
    void storeDryWetAsGiven(float value) noexcept { core.storeDryWetAsGiven(value); }

    // The sound starts over: unity gains, the generators' seeds, nothing
    // queued; Dry/Wet stays.
    void reset() {
        core.reset();
        ref.gainL = start.gainL;
        ref.gainR = start.gainR;
        ref.noiseL = start.noiseL;
        ref.noiseR = start.noiseR;
        blocks.clear();
    }

    // What a VST 2.4 block of no frames does: the carried gains settle at
    // the targets of a silent block at `dryWet`, the renderer's empty block.
    void settleCarriedGains(float dryWet) {
        core.storeDryWetAsGiven(dryWet);
        core.settleCarriedGains();
        ref.dryWet = dryWet;
        reference::renderBlock(ref, static_cast<const float*>(nullptr), nullptr, nullptr, nullptr, 0);
    }

    // Renders `input` (n > 0 frames) at `dryWet` through the core into
    // core[0..1], and through the reference into expected[0..1]; requires
    // the two to agree, on the left channel alone when `stereo` is false.
    template <typename Sample>
    void render(float dryWet, const std::vector<Sample>& inL, const std::vector<Sample>& inR,
                std::vector<Sample> (&fromCore)[2], bool stereo) {
        const std::size_t n = inL.size();
        const auto frames = static_cast<std::int32_t>(n);
        std::vector<Sample> expected[2] = {std::vector<Sample>(n), std::vector<Sample>(n)};
        fromCore[0].assign(n, Sample(0));
        fromCore[1].assign(n, Sample(0));
        core.storeDryWetAsGiven(dryWet);
        core.process(inL.data(), inR.data(), fromCore[0].data(), fromCore[1].data(), frames);
        if (fixed) {
            blocks.render(ref, dryWet, inL.data(), inR.data(), expected[0].data(), expected[1].data(), frames);
        } else {
            ref.dryWet = dryWet;
            reference::renderBlock(ref, inL.data(), inR.data(), expected[0].data(), expected[1].data(), frames);
        }
        for (int c = 0; c < (stereo ? 2 : 1); ++c) {
            for (std::size_t k = 0; k < n; ++k) {
                if (!sameSample(fromCore[c][k], expected[c][k])) {
                    std::fprintf(stderr, "\n%s channel, frame %zu of %zu: %.17g (bits %llx) where the reference "
                                 "renders %.17g (bits %llx)\n", c == 0 ? "left" : "right", k, n,
                                 static_cast<double>(fromCore[c][k]), bitsForPrint(fromCore[c][k]),
                                 static_cast<double>(expected[c][k]), bitsForPrint(expected[c][k]));
                    fail("the core's block differs from the reference renderer's");
                }
            }
        }
    }

private:
    PluginCore core;
    const reference::State start;  // the reference's state at creation
    reference::State ref;
    reference::FixedBlocks blocks;  // used when the plug-in renders in fixed blocks
    const bool fixed;
};

// Makes the models of one module's instances. Each module carries its own
// draw source, so a target keeps one maker per module and makes that
// module's models only here: on a thread of the maker's own, whose draw
// source advances only with these models, and with a reference draw source
// that follows it. The instance's and the model's seeds stay in step as long
// as every instance the target makes of the module on its thread gets a
// model (an instance made only to be destroyed again gets one too, or is
// made on another thread).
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
    std::unique_ptr<InstanceModel> make(const PluginIdentity& plugin) {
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
            made = std::make_unique<InstanceModel>(*wanted, draws);
            wanted = nullptr;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    const PluginIdentity* wanted = nullptr;
    std::unique_ptr<InstanceModel> made;
    reference::DrawSource draws;  // the reference's copy of the worker's draws
    bool stopping = false;
    std::thread worker;  // last: starts once the rest is made
};

// Renders `input` through the model at `dryWet` (stored as given) and
// requires the outputs to hold the same bits, and the model's core to agree
// with the reference renderer; a null `outR` is a mono output, the render's
// left channel.
template <typename Sample>
void requireCoreRender(InstanceModel& model, float dryWet, const ChannelCopy<Sample>& input, const Sample* outL,
                       const Sample* outR, const char* what) {
    const std::size_t n = input.l.size();
    std::vector<Sample> rendered[2];
    model.render(dryWet, input.l, input.r, rendered, outR != nullptr);
    ChannelCopy<Sample>(rendered[0].data(), outR != nullptr ? rendered[1].data() : nullptr, n)
        .requireHeldBy(outL, outR, what);
}

// What a VST 2.4 block of no frames does to the model: the carried gains
// settle at the targets of a silent block at `dryWet`.
inline void settleCarriedGains(InstanceModel& model, float dryWet) {
    model.settleCarriedGains(dryWet);
}

}  // namespace brimtone::fuzz
