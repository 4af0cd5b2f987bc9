// Brimtone as an LV2 plug-in: one descriptor per plug-in (Brimtone, Brimtone
// Steady) over brimtone::PluginCore.
//
// Ports (their descriptions are in plugin.ttl.in, generated into the
// bundle): left and right audio in, left and right audio out, the "Dry/Wet"
// control input, for a plug-in in fixed blocks the latency output, and last
// the gain meter's output (the core's meter for both channels, in dB). LV2
// audio is 32-bit float, so the 32-bit renderer runs. The control port is
// read once at the start of each run and stored exactly as a VST 2.4 host's
// setParameter stores a value, so a run of n samples sounds bit for bit like
// a VST 2.4 processReplacing of n samples with the same value.
#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "core/plugin_core.h"

namespace {

enum PortIndex : std::uint32_t {
    kPortInLeft = 0,
    kPortInRight = 1,
    kPortOutLeft = 2,
    kPortOutRight = 3,
    kPortDryWet = 4,
    kPortLatency = 5,
};

// The meter's port comes after every other: after the latency port, where
// the plug-in has one.
std::uint32_t meterPort(const brimtone::PluginCore& core) noexcept {
    return core.latency() != 0 ? kPortLatency + 1 : kPortLatency;
}

// One plug-in instance: exactly one PluginCore, and where the host connected
// each port (null until it does).
struct Instance {
    explicit Instance(const brimtone::PluginIdentity& plugin) noexcept : core(plugin) {}
    brimtone::PluginCore core;
    const float* inLeft = nullptr;
    const float* inRight = nullptr;
    float* outLeft = nullptr;
    float* outRight = nullptr;
    const float* dryWet = nullptr;
    float* latency = nullptr;
    float* gain = nullptr;
    // The meter as last reported, in dB, which the meter's port holds
    // between reports.
    float gainShown = 0.0f;
};

// The bundle holds every plug-in; lv2_descriptor lists them in this order.
constexpr const auto& kPlugins = brimtone::kAllPlugins;
constexpr std::uint32_t kPluginCount = static_cast<std::uint32_t>(std::size(kPlugins));

// The plug-in needs no feature, so whatever the host offers, including no
// list at all or entries with null URIs, is never looked at; any sample rate
// is fine because the sound does not depend on it.
LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char* /*bundlePath*/,
                       const LV2_Feature* const* /*features*/) {
    if (descriptor == nullptr || descriptor->URI == nullptr) {
        return nullptr;
    }
    for (const brimtone::PluginIdentity* plugin : kPlugins) {
        if (std::string_view(descriptor->URI) == plugin->lv2Uri) {
            auto* self = new (std::nothrow) Instance(*plugin);
            if (self != nullptr) {
                self->core.setMeterReportRate(sampleRate);
            }
            return self;
        }
    }
    return nullptr;
}

// Only stores the pointer; an index the plug-in does not have is ignored.
void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
    auto* self = static_cast<Instance*>(handle);
    if (self == nullptr) {
        return;
    }
    if (port == meterPort(self->core)) {
        // A host that leaves the meter's port unconnected does not show it,
        // and the runs skip it.
        self->gain = static_cast<float*>(data);
        self->core.setGainMeterPublished(data != nullptr);
        return;
    }
    switch (port) {
        case kPortInLeft: self->inLeft = static_cast<const float*>(data); break;
        case kPortInRight: self->inRight = static_cast<const float*>(data); break;
        case kPortOutLeft: self->outLeft = static_cast<float*>(data); break;
        case kPortOutRight: self->outRight = static_cast<float*>(data); break;
        case kPortDryWet: self->dryWet = static_cast<const float*>(data); break;
        case kPortLatency:
            if (self->core.latency() != 0) {
                self->latency = static_cast<float*>(data);
            }
            break;
        default: break;
    }
}

// Activating starts the sound over, as a fresh instance: LV2 asks a
// plug-in to reset its state here. "Dry/Wet" stays.
void activate(LV2_Handle handle) {
    if (auto* self = static_cast<Instance*>(handle)) {
        self->core.reset();
        self->gainShown = 0.0f;
    }
}

void deactivate(LV2_Handle /*handle*/) {}

void fillSilence(float* out, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) {
        out[k] = 0.0f;
    }
}

// The meter's port, when connected, is written by every run: with the
// meter after the last block rendered (0 dB before the first) in the runs
// that report it (about 60 a second, the core's report pace) and in runs of
// no frames, and between reports with the last report. Hosts show it at
// their display's rate; turning it into dB in every run of a few dozen
// frames would cost the run several per cent.
void publishMeter(Instance& self, bool fresh) {
    if (self.gain != nullptr) {
        if (fresh || self.core.meterReportDue()) {
            self.gainShown = self.core.gainMeterBoth();
        }
        *self.gain = self.gainShown;
    }
}

// What run does with what it is given:
// - the "Dry/Wet" port, when connected, is read once, first, and its value
//   stored as given (a NaN or out-of-range value is taken as a VST 2.4 host's
//   setParameter would hand it over); when not connected the value stored
//   last (0 at first) stays;
// - a run of 0 samples is no audio block in LV2 (hosts use it to update
//   control outputs): it renders nothing and leaves the carried gains and
//   generators as they are, where a VST 2.4 process call of 0 frames resets
//   the gains;
// - when any audio port is null or not connected yet, the block cannot be
//   rendered: the outputs that are connected get silence and the processing
//   state is left as it is, as though the block never came;
// - otherwise the block is rendered in place or not; ports may share buffers.
//   A block longer than the renderer's largest (2^31 - 1 samples) is rendered
//   as two.
// Nothing here allocates, locks or calls the host.
void run(LV2_Handle handle, std::uint32_t sampleCount) {
    auto* self = static_cast<Instance*>(handle);
    if (self == nullptr) {
        return;
    }
    if (self->dryWet != nullptr) {
        self->core.storeDryWetAsGiven(*self->dryWet);
    }
    if (self->latency != nullptr) {
        *self->latency = static_cast<float>(self->core.latency());
    }
    if (sampleCount == 0) {
        publishMeter(*self, true);
        return;
    }
    if (self->inLeft == nullptr || self->inRight == nullptr || self->outLeft == nullptr ||
        self->outRight == nullptr) {
        if (self->outLeft != nullptr) {
            fillSilence(self->outLeft, sampleCount);
        }
        if (self->outRight != nullptr) {
            fillSilence(self->outRight, sampleCount);
        }
        publishMeter(*self, false);
        return;
    }
    constexpr auto kLargestBlock = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    std::uint32_t done = 0;
    while (done < sampleCount) {
        const std::uint32_t n = sampleCount - done < kLargestBlock ? sampleCount - done : kLargestBlock;
        self->core.process(self->inLeft + done, self->inRight + done, self->outLeft + done, self->outRight + done,
                           static_cast<std::int32_t>(n));
        done += n;
    }
    publishMeter(*self, false);
}

void cleanup(LV2_Handle handle) {
    delete static_cast<Instance*>(handle);
}

// No extension: hosts save and restore the control port themselves.
const void* extensionData(const char* /*uri*/) {
    return nullptr;
}

template <std::size_t... index>
constexpr std::array<LV2_Descriptor, sizeof...(index)> describeAll(std::index_sequence<index...>) noexcept {
    return {LV2_Descriptor{kPlugins[index]->lv2Uri, instantiate, connectPort, activate, run, deactivate, cleanup,
                           extensionData}...};
}

constexpr std::array<LV2_Descriptor, kPluginCount> kDescriptors = describeAll(std::make_index_sequence<kPluginCount>{});

}  // namespace

// The one entry point; LV2_SYMBOL_EXPORT gives it C linkage and default
// visibility, and the version script (exports.map) exports nothing else.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return index < kPluginCount ? &kDescriptors[index] : nullptr;
}
