// The browser's C interface over the plug-in core (brimtone_web.h).
#include "web/wasm/brimtone_web.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "core/plugin_core.h"
#include "web/wasm/loudness.h"

#define BRIMTONE_WEB_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

using brimtone::PluginCore;

constexpr std::int32_t kMaxFrames = 65536;
constexpr std::int32_t kMaxInstances = 256;
constexpr int kBuffers = 4;

struct Instance {
    explicit Instance(const brimtone::PluginIdentity& identity) noexcept : core(identity) {}
    PluginCore core;
    std::int32_t maxFrames = 0;
    double* buffers[kBuffers] = {};
    // Where a mono output's right channel goes.
    double* dropped = nullptr;
    alignas(4) std::uint8_t state[brimtone::kStateSize] = {};
};

// A handle is a slot number (1 to kMaxInstances) plus the slot's generation
// times kSlotSpan: a made-up number, or a freed handle whose slot has since
// been taken again, finds no instance instead of touching memory.
constexpr std::int32_t kSlotSpan = 512;
constexpr std::int32_t kMaxGeneration = std::numeric_limits<std::int32_t>::max() / kSlotSpan - 1;
Instance* instances[kMaxInstances] = {};
std::int32_t generations[kMaxInstances] = {};

Instance* find(std::int32_t handle) noexcept {
    if (handle < 1) {
        return nullptr;
    }
    const std::int32_t slot = handle % kSlotSpan - 1;
    if (slot < 0 || slot >= kMaxInstances || handle / kSlotSpan != generations[slot]) {
        return nullptr;
    }
    return instances[slot];
}

void release(Instance* instance) noexcept {
    for (double*& buffer : instance->buffers) {
        std::free(buffer);
    }
    std::free(instance->dropped);
    instance->~Instance();
    std::free(instance);
}

template <typename Sample>
std::int32_t process(std::int32_t handle, std::int32_t channels, std::int32_t n) noexcept {
    Instance* instance = find(handle);
    if (instance == nullptr) {
        return kBrimtoneWebBadHandle;
    }
    if ((channels != 1 && channels != 2) || n < 0 || n > instance->maxFrames) {
        return kBrimtoneWebBadArgument;
    }
    auto* inL = reinterpret_cast<Sample*>(instance->buffers[0]);
    auto* inR = reinterpret_cast<Sample*>(instance->buffers[1]);
    auto* outL = reinterpret_cast<Sample*>(instance->buffers[2]);
    auto* outR = reinterpret_cast<Sample*>(instance->buffers[3]);
    if (channels == 1) {
        // The one input feeds both channels; the output is the left one.
        instance->core.process(inL, inL, outL, reinterpret_cast<Sample*>(instance->dropped), n);
    } else {
        instance->core.process(inL, inR, outL, outR, n);
    }
    return kBrimtoneWebOk;
}

}  // namespace

BRIMTONE_WEB_EXPORT std::int32_t brimtone_create(std::int32_t plugin, std::int32_t maxFrames) {
    if ((plugin != kBrimtoneWebBrimtone && plugin != kBrimtoneWebSteady) || maxFrames < 1 || maxFrames > kMaxFrames) {
        return kBrimtoneWebBadArgument;
    }
    std::int32_t slot = 0;
    while (slot < kMaxInstances && instances[slot] != nullptr) {
        ++slot;
    }
    if (slot == kMaxInstances) {
        return kBrimtoneWebTooMany;
    }
    void* memory = std::malloc(sizeof(Instance));
    if (memory == nullptr) {
        return kBrimtoneWebNoMemory;
    }
    const brimtone::PluginIdentity& identity =
        plugin == kBrimtoneWebSteady ? brimtone::kBrimtoneSteady : brimtone::kBrimtone;
    auto* instance = new (memory) Instance(identity);
    instance->maxFrames = maxFrames;
    const auto bytes = static_cast<std::size_t>(maxFrames) * sizeof(double);
    bool ok = true;
    for (double*& buffer : instance->buffers) {
        buffer = static_cast<double*>(std::calloc(1, bytes));
        ok = ok && buffer != nullptr;
    }
    instance->dropped = static_cast<double*>(std::calloc(1, bytes));
    if (!ok || instance->dropped == nullptr) {
        release(instance);
        return kBrimtoneWebNoMemory;
    }
    instances[slot] = instance;
    generations[slot] = generations[slot] == kMaxGeneration ? 0 : generations[slot] + 1;
    return generations[slot] * kSlotSpan + slot + 1;
}

BRIMTONE_WEB_EXPORT std::int32_t brimtone_free(std::int32_t handle) {
    Instance* instance = find(handle);
    if (instance == nullptr) {
        return kBrimtoneWebBadHandle;
    }
    instances[handle % kSlotSpan - 1] = nullptr;
    release(instance);
    return kBrimtoneWebOk;
}

BRIMTONE_WEB_EXPORT std::int32_t brimtone_set_dry_wet(std::int32_t handle, float value) {
    Instance* instance = find(handle);
    if (instance == nullptr) {
        return kBrimtoneWebBadHandle;
    }
    instance->core.setDryWet(value);
    return kBrimtoneWebOk;
}

BRIMTONE_WEB_EXPORT float brimtone_get_dry_wet(std::int32_t handle) {
    Instance* instance = find(handle);
    return instance == nullptr ? 0.0f : instance->core.dryWet();
}

BRIMTONE_WEB_EXPORT std::int32_t brimtone_reset(std::int32_t handle) {
    Instance* instance = find(handle);
    if (instance == nullptr) {
        return kBrimtoneWebBadHandle;
    }
    instance->core.reset();
    return kBrimtoneWebOk;
}

BRIMTONE_WEB_EXPORT std::int32_t brimtone_latency(std::int32_t handle) {
    Instance* instance = find(handle);
    if (instance == nullptr) {
        return kBrimtoneWebBadHandle;
    }
    return static_cast<std::int32_t>(instance->core.latency());
}

BRIMTONE_WEB_EXPORT std::int32_t brimtone_max_frames(std::int32_t handle) {
    Instance* instance = find(handle);
    return instance == nullptr ? kBrimtoneWebBadHandle : instance->maxFrames;
}

BRIMTONE_WEB_EXPORT std::uint32_t brimtone_buffer(std::int32_t handle, std::int32_t index) {
    Instance* instance = find(handle);
    if (instance == nullptr || index < 0 || index >= kBuffers) {
        return 0;
    }
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(instance->buffers[index]));
}

BRIMTONE_WEB_EXPORT std::int32_t brimtone_process_f32(std::int32_t handle, std::int32_t channels, std::int32_t n) {
    return process<float>(handle, channels, n);
}

BRIMTONE_WEB_EXPORT std::int32_t brimtone_process_f64(std::int32_t handle, std::int32_t channels, std::int32_t n) {
    return process<double>(handle, channels, n);
}

BRIMTONE_WEB_EXPORT std::uint32_t brimtone_state_buffer(std::int32_t handle) {
    Instance* instance = find(handle);
    return instance == nullptr ? 0 : static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(instance->state));
}

BRIMTONE_WEB_EXPORT std::int32_t brimtone_save_state(std::int32_t handle) {
    Instance* instance = find(handle);
    if (instance == nullptr) {
        return kBrimtoneWebBadHandle;
    }
    const brimtone::StateBytes bytes = instance->core.saveState();
    std::memcpy(instance->state, bytes.data(), bytes.size());
    return static_cast<std::int32_t>(bytes.size());
}

BRIMTONE_WEB_EXPORT std::int32_t brimtone_load_state(std::int32_t handle, std::int32_t size) {
    Instance* instance = find(handle);
    if (instance == nullptr) {
        return kBrimtoneWebBadHandle;
    }
    if (size < 0 || size > static_cast<std::int32_t>(sizeof instance->state) ||
        !instance->core.loadState(instance->state, static_cast<std::size_t>(size))) {
        return kBrimtoneWebBadArgument;
    }
    return kBrimtoneWebOk;
}

BRIMTONE_WEB_EXPORT float brimtone_gain_db(std::int32_t handle, std::int32_t which) {
    Instance* instance = find(handle);
    if (instance == nullptr || which < kBrimtoneWebMeterLeft || which > kBrimtoneWebMeterBoth) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const brimtone::GainReading reading = instance->core.gainMeter();
    return which == kBrimtoneWebMeterLeft ? reading.left : (which == kBrimtoneWebMeterRight ? reading.right : reading.both());
}

namespace {

constexpr std::int32_t kMaxMeasures = 16;

struct Measure {
    Measure(std::int32_t sampleRate, std::int32_t channelCount) : loudness(sampleRate, channelCount) {}
    brimtone::web::LoudnessMeasure loudness;
    std::int32_t channels = 0;
    std::int32_t maxFrames = 0;
    float* buffers[2] = {};
};

// A measure's handle is its slot number plus the slot's generation times
// kSlotSpan, as an instance's is.
Measure* measures[kMaxMeasures] = {};
std::int32_t measureGenerations[kMaxMeasures] = {};

Measure* findMeasure(std::int32_t handle) noexcept {
    if (handle < 1) {
        return nullptr;
    }
    const std::int32_t slot = handle % kSlotSpan - 1;
    if (slot < 0 || slot >= kMaxMeasures || handle / kSlotSpan != measureGenerations[slot]) {
        return nullptr;
    }
    return measures[slot];
}

void releaseMeasure(Measure* measure) noexcept {
    for (float*& buffer : measure->buffers) {
        std::free(buffer);
    }
    delete measure;
}

}  // namespace

BRIMTONE_WEB_EXPORT std::int32_t brimtone_loudness_create(std::int32_t sampleRate, std::int32_t channels,
                                                          std::int32_t maxFrames) {
    if (sampleRate < 8000 || sampleRate > 384000 || (channels != 1 && channels != 2) || maxFrames < 1 ||
        maxFrames > kMaxFrames) {
        return kBrimtoneWebBadArgument;
    }
    std::int32_t slot = 0;
    while (slot < kMaxMeasures && measures[slot] != nullptr) {
        ++slot;
    }
    if (slot == kMaxMeasures) {
        return kBrimtoneWebTooMany;
    }
    auto* measure = new (std::nothrow) Measure(sampleRate, channels);
    if (measure == nullptr) {
        return kBrimtoneWebNoMemory;
    }
    measure->channels = channels;
    measure->maxFrames = maxFrames;
    bool ok = true;
    for (std::int32_t c = 0; c < channels; ++c) {
        measure->buffers[c] = static_cast<float*>(std::calloc(static_cast<std::size_t>(maxFrames), sizeof(float)));
        ok = ok && measure->buffers[c] != nullptr;
    }
    if (!ok) {
        releaseMeasure(measure);
        return kBrimtoneWebNoMemory;
    }
    measures[slot] = measure;
    measureGenerations[slot] = measureGenerations[slot] == kMaxGeneration ? 0 : measureGenerations[slot] + 1;
    return measureGenerations[slot] * kSlotSpan + slot + 1;
}

BRIMTONE_WEB_EXPORT std::int32_t brimtone_loudness_free(std::int32_t handle) {
    Measure* measure = findMeasure(handle);
    if (measure == nullptr) {
        return kBrimtoneWebBadHandle;
    }
    measures[handle % kSlotSpan - 1] = nullptr;
    releaseMeasure(measure);
    return kBrimtoneWebOk;
}

BRIMTONE_WEB_EXPORT std::uint32_t brimtone_loudness_buffer(std::int32_t handle, std::int32_t channel) {
    Measure* measure = findMeasure(handle);
    if (measure == nullptr || channel < 0 || channel >= measure->channels) {
        return 0;
    }
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(measure->buffers[channel]));
}

BRIMTONE_WEB_EXPORT std::int32_t brimtone_loudness_add(std::int32_t handle, std::int32_t n) {
    Measure* measure = findMeasure(handle);
    if (measure == nullptr) {
        return kBrimtoneWebBadHandle;
    }
    if (n < 0 || n > measure->maxFrames) {
        return kBrimtoneWebBadArgument;
    }
    const float* planar[2] = {measure->buffers[0], measure->buffers[1]};
    measure->loudness.add(planar, n);
    return kBrimtoneWebOk;
}

BRIMTONE_WEB_EXPORT double brimtone_loudness_figure(std::int32_t handle, std::int32_t which) {
    Measure* measure = findMeasure(handle);
    if (measure == nullptr || which < kBrimtoneWebLoudnessIntegrated || which > kBrimtoneWebLoudnessNonFinite) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const brimtone::web::LoudnessFigures f = measure->loudness.figures();
    return which == kBrimtoneWebLoudnessIntegrated ? f.integrated
           : which == kBrimtoneWebLoudnessRange    ? f.range
           : which == kBrimtoneWebLoudnessTruePeak ? f.truePeak
                                                   : f.nonFinite;
}
