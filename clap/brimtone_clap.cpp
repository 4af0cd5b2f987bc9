// Brimtone as a CLAP plug-in: the entry, the factory with its one plug-in, and
// the audio-ports, params, state, latency and tail extensions, each a thin
// translation onto brimtone::PluginCore, and the editor (gui, with the
// timer-support and posix-fd-support callbacks it needs; clap_editor.h).
//
// Threads: the host creates, activates and asks for text and state on its
// main thread and processes on its audio thread. The values both touch are
// the core's Dry/Wet, a lock-free atomic, and the editor's edits, which
// come through a lock-free queue. Processing allocates nothing and takes no
// lock.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "clap/clap_editor.h"
#include "clap/interface/clap_abi.h"
#include "core/fixed_text.h"
#include "core/module_export.h"
#include "core/plugin_core.h"

namespace {

namespace clap = brimtone::clap;
namespace clapui = brimtone::clapui;

// The parameter's id is its index in the core.
constexpr clap::Id kDryWetId = static_cast<clap::Id>(brimtone::kParamDryWet);
// The gain meter: a read-only parameter after Dry/Wet (index and id 1), its
// value in dB, sent to the host as a value event at each block's last frame.
constexpr clap::Id kGainId = 1;
constexpr std::uint32_t kParameterCount = 2;
static_assert(brimtone::kParamDryWet == 0 && brimtone::kNumParams == 1,
              "the meter follows the one automatable parameter");

constexpr clap::PluginDescriptor describe(const brimtone::PluginIdentity& plugin) noexcept {
    return clap::PluginDescriptor{
        clap::kAbiVersion,
        plugin.clapId,
        plugin.name.data(),
        brimtone::kVendorName.data(),
        "",
        "",
        "",
        brimtone::kVersionText.data(),
        plugin.description.data(),
        plugin.clapFeatures,
    };
}

// The module holds every plug-in; the factory lists them in this order.
constexpr const auto& kPlugins = brimtone::kAllPlugins;
constexpr std::uint32_t kPluginCount = static_cast<std::uint32_t>(std::size(kPlugins));

template <std::size_t... index>
constexpr std::array<clap::PluginDescriptor, sizeof...(index)> describeAll(std::index_sequence<index...>) noexcept {
    return {describe(*kPlugins[index])...};
}
constexpr std::array<clap::PluginDescriptor, kPluginCount> kDescriptors =
    describeAll(std::make_index_sequence<kPluginCount>{});

// Copies a text into a host buffer of `capacity` bytes, cut to fit and
// always terminated. False when nothing fits.
bool copyText(char* dst, std::uint32_t capacity, std::string_view text) noexcept {
    if (dst == nullptr || capacity == 0) {
        return false;
    }
    brimtone::copyFixedText(dst, text, capacity);
    return true;
}

// One plug-in instance: the record handed to the host, and the one core.
struct Instance {
    Instance(const brimtone::PluginIdentity& identity, const clap::Host* clapHost) noexcept
        : host(clapHost), core(identity) {}
    clap::Plugin plugin{};
    const clap::Host* host;
    brimtone::PluginCore core;
    // The editor's edits on their way to processing, and the editor while
    // it is open (main thread).
    clapui::EditorChannel editorChannel;
    std::unique_ptr<clapui::ClapEditor> editor;
    // The ports configuration the host selected (stereo until it selects
    // another); changed only while deactivated.
    std::atomic<brimtone::ChannelLayout> layout{brimtone::ChannelLayout::kStereo};
    std::atomic<bool> active{false};
    std::atomic<bool> processing{false};
};

Instance* instanceOf(const clap::Plugin* plugin) noexcept {
    return plugin != nullptr ? static_cast<Instance*>(plugin->pluginData) : nullptr;
}

// A host's value for Dry/Wet becomes a float, as a VST 2.4 host hands it
// over; values outside the declared range are mended into it.
void applyDryWet(brimtone::PluginCore& core, double value) noexcept {
    core.setDryWet(static_cast<float>(value));
}

// Applies the last Dry/Wet value among the events, if there is one. Events of
// other types, spaces or parameters, and malformed ones, are skipped.
void applyEvents(brimtone::PluginCore& core, const clap::InputEvents* events) noexcept {
    if (events == nullptr || events->size == nullptr || events->get == nullptr) {
        return;
    }
    const std::uint32_t count = events->size(events);
    bool found = false;
    double value = 0.0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap::EventHeader* header = events->get(events, i);
        if (header == nullptr || header->spaceId != clap::kCoreEventSpace ||
            header->type != clap::kEventParamValue || header->size < sizeof(clap::ParamValueEvent)) {
            continue;
        }
        const auto* event = reinterpret_cast<const clap::ParamValueEvent*>(header);
        if (event->paramId == kDryWetId) {
            value = event->value;
            found = true;
        }
    }
    if (found) {
        applyDryWet(core, value);
    }
}

// ------------------------------------------------------------------ audio ports

using brimtone::ChannelLayout;

const char* portType(std::uint32_t channelCount) noexcept {
    return channelCount == 1 ? clap::kPortTypeMono : clap::kPortTypeStereo;
}

std::uint32_t audioPortCount(const clap::Plugin* plugin, bool /*isInput*/) noexcept {
    return instanceOf(plugin) != nullptr ? 1 : 0;
}

// One main port each way, of the selected configuration's channel count.
bool audioPortGet(const clap::Plugin* plugin, std::uint32_t index, bool isInput, clap::AudioPortInfo* info) noexcept {
    Instance* self = instanceOf(plugin);
    if (self == nullptr || info == nullptr || index != 0) {
        return false;
    }
    const ChannelLayout layout = self->layout.load(std::memory_order_relaxed);
    const std::uint32_t channels = isInput ? brimtone::inputChannels(layout) : brimtone::outputChannels(layout);
    // Input and output share the id 0, and each names the other as its
    // in-place partner when both have the same channels.
    info->id = 0;
    copyText(info->name, clap::kNameCapacity,
             isInput ? (channels == 1 ? "Mono In" : "Stereo In") : (channels == 1 ? "Mono Out" : "Stereo Out"));
    info->flags = clap::kAudioPortIsMain | clap::kAudioPortSupports64Bits | clap::kAudioPortRequiresCommonSampleSize;
    info->channelCount = channels;
    info->portType = portType(channels);
    info->inPlacePair = brimtone::inputChannels(layout) == brimtone::outputChannels(layout) ? 0 : clap::kInvalidId;
    return true;
}

const clap::PluginAudioPorts kAudioPorts{audioPortCount, audioPortGet};

// The configurations, by id: stereo (the default), mono in with stereo out,
// and mono in and out.
struct PortsConfiguration {
    ChannelLayout layout;
    const char* name;
};
constexpr PortsConfiguration kConfigurations[] = {
    {ChannelLayout::kStereo, "Stereo"},
    {ChannelLayout::kMonoToStereo, "Mono to stereo"},
    {ChannelLayout::kMonoToMono, "Mono"},
};
constexpr std::uint32_t kConfigurationCount = static_cast<std::uint32_t>(std::size(kConfigurations));

std::uint32_t portsConfigCount(const clap::Plugin* plugin) noexcept {
    return instanceOf(plugin) != nullptr ? kConfigurationCount : 0;
}

bool portsConfigGet(const clap::Plugin* plugin, std::uint32_t index, clap::AudioPortsConfig* config) noexcept {
    if (instanceOf(plugin) == nullptr || config == nullptr || index >= kConfigurationCount) {
        return false;
    }
    const PortsConfiguration& c = kConfigurations[index];
    std::memset(config, 0, sizeof *config);
    config->id = index;
    copyText(config->name, clap::kNameCapacity, c.name);
    config->inputPortCount = 1;
    config->outputPortCount = 1;
    config->hasMainInput = true;
    config->mainInputChannelCount = brimtone::inputChannels(c.layout);
    config->mainInputPortType = portType(config->mainInputChannelCount);
    config->hasMainOutput = true;
    config->mainOutputChannelCount = brimtone::outputChannels(c.layout);
    config->mainOutputPortType = portType(config->mainOutputChannelCount);
    return true;
}

bool portsConfigSelect(const clap::Plugin* plugin, clap::Id configId) noexcept {
    Instance* self = instanceOf(plugin);
    if (self == nullptr || configId >= kConfigurationCount || self->active.load(std::memory_order_acquire)) {
        return false;
    }
    self->layout.store(kConfigurations[configId].layout, std::memory_order_relaxed);
    return true;
}

const clap::PluginAudioPortsConfig kAudioPortsConfig{portsConfigCount, portsConfigGet, portsConfigSelect};

// ------------------------------------------------------------------ params

std::uint32_t paramCount(const clap::Plugin* plugin) noexcept {
    return instanceOf(plugin) != nullptr ? kParameterCount : 0;
}

bool paramGetInfo(const clap::Plugin* plugin, std::uint32_t index, clap::ParamInfo* info) noexcept {
    if (instanceOf(plugin) != nullptr && info != nullptr && index == kGainId) {
        std::memset(info, 0, sizeof *info);
        info->id = kGainId;
        info->flags = clap::kParamIsReadonly;
        info->cookie = nullptr;
        copyText(info->name, clap::kNameCapacity, brimtone::kGainMeterName);
        copyText(info->module, clap::kPathCapacity, "");
        info->minValue = static_cast<double>(brimtone::kMeterFloorDb);
        info->maxValue = static_cast<double>(brimtone::kMeterCeilingDb);
        info->defaultValue = 0.0;
        return true;
    }
    if (instanceOf(plugin) == nullptr || info == nullptr || index != kDryWetId) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    info->id = kDryWetId;
    info->flags = clap::kParamIsAutomatable;
    info->cookie = nullptr;
    copyText(info->name, clap::kNameCapacity, brimtone::kDryWetName);
    copyText(info->module, clap::kPathCapacity, "");
    info->minValue = 0.0;
    info->maxValue = 1.0;
    info->defaultValue = static_cast<double>(brimtone::kDryWetDefault);
    return true;
}

bool paramGetValue(const clap::Plugin* plugin, clap::Id id, double* value) noexcept {
    Instance* self = instanceOf(plugin);
    if (self != nullptr && value != nullptr && id == kGainId) {
        *value = static_cast<double>(self->core.gainMeterBoth());
        return true;
    }
    if (self == nullptr || value == nullptr || id != kDryWetId) {
        return false;
    }
    *value = static_cast<double>(self->core.dryWet());
    return true;
}

bool paramValueToText(const clap::Plugin* plugin, clap::Id id, double value, char* text,
                      std::uint32_t capacity) noexcept {
    if (instanceOf(plugin) != nullptr && id == kGainId && text != nullptr && capacity != 0) {
        const brimtone::DisplayText display = brimtone::meterText(value);
        char withUnit[sizeof display + 3];
        std::size_t used = std::string_view(display.data()).size();
        std::memcpy(withUnit, display.data(), used);
        std::memcpy(withUnit + used, " dB", 3);
        used += 3;
        return copyText(text, capacity, std::string_view(withUnit, used));
    }
    if (instanceOf(plugin) == nullptr || id != kDryWetId || text == nullptr || capacity == 0) {
        return false;
    }
    const brimtone::DisplayText display = brimtone::dryWetText(static_cast<float>(value));
    return copyText(text, capacity, std::string_view(display.data()));
}

bool paramTextToValue(const clap::Plugin* plugin, clap::Id id, const char* text, double* value) noexcept {
    if (instanceOf(plugin) == nullptr || id != kDryWetId || text == nullptr || value == nullptr) {
        return false;
    }
    const std::optional<float> parsed = brimtone::parseDryWetText(text);
    if (!parsed) {
        return false;
    }
    *value = static_cast<double>(*parsed);
    return true;
}

// The host's events, then the editor's edits (which the host asked to
// flush when it was not processing).
void paramFlush(const clap::Plugin* plugin, const clap::InputEvents* in, const clap::OutputEvents* out) noexcept {
    if (Instance* self = instanceOf(plugin)) {
        applyEvents(self->core, in);
        clapui::drainEdits(self->editorChannel, self->core, out);
    }
}

const clap::PluginParams kParams{paramCount, paramGetInfo, paramGetValue, paramValueToText, paramTextToValue,
                                 paramFlush};

// ------------------------------------------------------------------ state

// Writes all of the bytes, however few the stream takes per call.
bool writeAll(const clap::OutputStream* stream, const std::uint8_t* bytes, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t n = stream->write(stream, bytes + done, size - done);
        if (n <= 0 || static_cast<std::uint64_t>(n) > size - done) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes, however few the stream gives per call. False
// when the stream ends or fails first.
bool readAll(const clap::InputStream* stream, std::uint8_t* bytes, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t n = stream->read(stream, bytes + done, size - done);
        if (n <= 0 || static_cast<std::uint64_t>(n) > size - done) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool stateSave(const clap::Plugin* plugin, const clap::OutputStream* stream) noexcept {
    Instance* self = instanceOf(plugin);
    if (self == nullptr || stream == nullptr || stream->write == nullptr) {
        return false;
    }
    const brimtone::StateBytes bytes = self->core.saveState();
    return writeAll(stream, bytes.data(), bytes.size());
}

bool stateLoad(const clap::Plugin* plugin, const clap::InputStream* stream) noexcept {
    Instance* self = instanceOf(plugin);
    if (self == nullptr || stream == nullptr || stream->read == nullptr) {
        return false;
    }
    brimtone::StateBytes bytes{};
    if (!readAll(stream, bytes.data(), bytes.size())) {
        return false;
    }
    return self->core.loadState(bytes.data(), bytes.size());
}

const clap::PluginState kState{stateSave, stateLoad};

// ------------------------------------------------------------------ gain adjustment metering

double meterGet(const clap::Plugin* plugin) noexcept {
    const Instance* self = instanceOf(plugin);
    return self != nullptr ? static_cast<double>(self->core.gainMeterBoth()) : 0.0;
}

const clap::PluginGainAdjustmentMetering kGainMetering{meterGet};

// The meter as a value event of the read-only parameter, at the block's
// last frame, at the core's report pace; a host whose list is full simply
// gets none.
void sendMeter(const brimtone::PluginCore& core, const clap::OutputEvents* out, std::uint32_t frames) noexcept {
    if (out == nullptr || out->tryPush == nullptr) {
        return;
    }
    clap::ParamValueEvent event{};
    event.header.size = sizeof event;
    event.header.time = frames - 1;
    event.header.spaceId = clap::kCoreEventSpace;
    event.header.type = clap::kEventParamValue;
    event.header.flags = 0;
    event.paramId = kGainId;
    event.cookie = nullptr;
    event.noteId = -1;
    event.portIndex = -1;
    event.channel = -1;
    event.key = -1;
    event.value = static_cast<double>(core.gainMeterBoth());
    out->tryPush(out, &event.header);
}

// ------------------------------------------------------------------ gui

// Embedded windows only (x11 on Linux, win32 on Windows), and on Linux only
// for hosts that lend their timer: the extension and the API are offered
// wherever there is a window system (a host's scanner may lend nothing, and
// decides from them whether the plug-in has an editor), and create refuses
// a host without the timer. The calls may come in any order hosts
// make them: Qtractor sets the parent before it asks the size, others ask
// the scale and whether the window resizes first; everything but the
// parent answers from the editor made in create.
bool guiApiSupported(const clap::Plugin* plugin, const char* api, bool isFloating) noexcept {
    const Instance* self = instanceOf(plugin);
    const char* ours = clapui::platformApi();
    return self != nullptr && api != nullptr && !isFloating && ours != nullptr && std::string_view(api) == ours &&
           clapui::guiAvailable(true);
}

bool guiPreferredApi(const clap::Plugin* plugin, const char** api, bool* isFloating) noexcept {
    const char* ours = clapui::platformApi();
    if (api == nullptr || isFloating == nullptr || ours == nullptr || !guiApiSupported(plugin, ours, false)) {
        return false;
    }
    *api = ours;
    *isFloating = false;
    return true;
}

bool guiCreate(const clap::Plugin* plugin, const char* api, bool isFloating) noexcept {
    Instance* self = instanceOf(plugin);
    if (self == nullptr || self->editor != nullptr || !guiApiSupported(plugin, api, isFloating) ||
        !clapui::guiPossible(self->host, true)) {
        return false;
    }
    self->editor = clapui::ClapEditor::create(self->host, self->core, self->editorChannel, self->processing);
    return self->editor != nullptr;
}

void guiDestroy(const clap::Plugin* plugin) noexcept {
    if (Instance* self = instanceOf(plugin)) {
        self->editor.reset();
    }
}

clapui::ClapEditor* editorOf(const clap::Plugin* plugin) noexcept {
    Instance* self = instanceOf(plugin);
    return self != nullptr ? self->editor.get() : nullptr;
}

bool guiSetScale(const clap::Plugin* plugin, double scale) noexcept {
    clapui::ClapEditor* editor = editorOf(plugin);
    return editor != nullptr && editor->setScale(scale);
}

bool guiGetSize(const clap::Plugin* plugin, std::uint32_t* width, std::uint32_t* height) noexcept {
    clapui::ClapEditor* editor = editorOf(plugin);
    if (editor == nullptr || width == nullptr || height == nullptr) {
        return false;
    }
    const brimtone::ui::Size s = editor->size();
    *width = static_cast<std::uint32_t>(s.width);
    *height = static_cast<std::uint32_t>(s.height);
    return true;
}

bool guiCanResize(const clap::Plugin* plugin) noexcept {
    return editorOf(plugin) != nullptr;
}

bool guiResizeHints(const clap::Plugin* plugin, clap::GuiResizeHints* hints) noexcept {
    if (editorOf(plugin) == nullptr || hints == nullptr) {
        return false;
    }
    *hints = clap::GuiResizeHints{true, true, false, 0, 0};
    return true;
}

// Sizes beyond int's range are taken as the largest: the editor clamps them.
int sizeArgument(std::uint32_t value) noexcept {
    return value > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                : static_cast<int>(value);
}

bool guiAdjustSize(const clap::Plugin* plugin, std::uint32_t* width, std::uint32_t* height) noexcept {
    clapui::ClapEditor* editor = editorOf(plugin);
    if (editor == nullptr || width == nullptr || height == nullptr) {
        return false;
    }
    const brimtone::ui::Size s = editor->constrain(brimtone::ui::Size{sizeArgument(*width), sizeArgument(*height)});
    *width = static_cast<std::uint32_t>(s.width);
    *height = static_cast<std::uint32_t>(s.height);
    return true;
}

bool guiSetSize(const clap::Plugin* plugin, std::uint32_t width, std::uint32_t height) noexcept {
    clapui::ClapEditor* editor = editorOf(plugin);
    return editor != nullptr && editor->setSize(brimtone::ui::Size{sizeArgument(width), sizeArgument(height)});
}

bool guiSetParent(const clap::Plugin* plugin, const clap::Window* window) noexcept {
    clapui::ClapEditor* editor = editorOf(plugin);
    return editor != nullptr && window != nullptr && editor->setParent(*window);
}

// Never floating: there is no window of its own to keep above the host's.
bool guiSetTransient(const clap::Plugin* /*plugin*/, const clap::Window* /*window*/) noexcept {
    return false;
}

void guiSuggestTitle(const clap::Plugin* /*plugin*/, const char* /*title*/) noexcept {}

bool guiShow(const clap::Plugin* plugin) noexcept {
    clapui::ClapEditor* editor = editorOf(plugin);
    return editor != nullptr && editor->show();
}

bool guiHide(const clap::Plugin* plugin) noexcept {
    clapui::ClapEditor* editor = editorOf(plugin);
    return editor != nullptr && editor->hide();
}

const clap::PluginGui kGui{guiApiSupported, guiPreferredApi, guiCreate,      guiDestroy,    guiSetScale,
                           guiGetSize,      guiCanResize,    guiResizeHints, guiAdjustSize, guiSetSize,
                           guiSetParent,    guiSetTransient, guiSuggestTitle, guiShow,      guiHide};

void timerFired(const clap::Plugin* plugin, clap::Id timerId) noexcept {
    if (clapui::ClapEditor* editor = editorOf(plugin)) {
        editor->onTimer(timerId);
    }
}

void fdReady(const clap::Plugin* plugin, int fd, std::uint32_t /*flags*/) noexcept {
    if (clapui::ClapEditor* editor = editorOf(plugin)) {
        editor->onFd(fd);
    }
}

const clap::PluginTimerSupport kTimerSupport{timerFired};
const clap::PluginPosixFdSupport kPosixFdSupport{fdReady};

// ------------------------------------------------------------------ latency and tail

// Brimtone has neither; Brimtone Steady plays its fixed blocks out late.
std::uint32_t latencyFrames(const clap::Plugin* plugin) noexcept {
    const Instance* self = instanceOf(plugin);
    return self != nullptr ? self->core.latency() : 0;
}

std::uint32_t tailFrames(const clap::Plugin* plugin) noexcept {
    const Instance* self = instanceOf(plugin);
    return self != nullptr ? self->core.tail() : 0;
}

const clap::PluginLatency kLatency{latencyFrames};
const clap::PluginTail kTail{tailFrames};

// ------------------------------------------------------------------ the plug-in

bool pluginInit(const clap::Plugin* plugin) noexcept {
    return instanceOf(plugin) != nullptr;
}

void pluginDestroy(const clap::Plugin* plugin) noexcept {
    delete instanceOf(plugin);
}

bool pluginActivate(const clap::Plugin* plugin, double sampleRate, std::uint32_t /*minFrames*/,
                    std::uint32_t maxFrames) noexcept {
    Instance* self = instanceOf(plugin);
    if (self == nullptr || !std::isfinite(sampleRate) || sampleRate <= 0.0) {
        return false;
    }
    // A mono output needs room for the right channel it drops, for blocks
    // up to the host's maximum.
    if (brimtone::outputChannels(self->layout.load(std::memory_order_relaxed)) == 1 &&
        !self->core.reserveMonoOutput(maxFrames)) {
        return false;
    }
    // Activating starts the sound over, as a fresh instance.
    self->core.setMeterReportRate(sampleRate);
    self->core.reset();
    self->active.store(true, std::memory_order_release);
    return true;
}

void pluginDeactivate(const clap::Plugin* plugin) noexcept {
    if (Instance* self = instanceOf(plugin)) {
        self->processing.store(false, std::memory_order_relaxed);
        self->active.store(false, std::memory_order_release);
    }
}

bool pluginStartProcessing(const clap::Plugin* plugin) noexcept {
    Instance* self = instanceOf(plugin);
    if (self == nullptr || !self->active.load(std::memory_order_acquire)) {
        return false;
    }
    self->processing.store(true, std::memory_order_relaxed);
    return true;
}

void pluginStopProcessing(const clap::Plugin* plugin) noexcept {
    if (Instance* self = instanceOf(plugin)) {
        self->processing.store(false, std::memory_order_relaxed);
    }
}

// A reset starts the sound over, as a fresh instance; Dry/Wet stays.
void pluginReset(const clap::Plugin* plugin) noexcept {
    if (Instance* self = instanceOf(plugin)) {
        self->core.reset();
    }
}

std::int32_t pluginProcess(const clap::Plugin* plugin, const clap::Process* block) noexcept {
    Instance* self = instanceOf(plugin);
    if (self == nullptr || block == nullptr) {
        return clap::kProcessError;
    }
    // The block's last Dry/Wet value is what the whole block renders with,
    // exactly as a VST 2.4 setParameter before the process call.
    applyEvents(self->core, block->inEvents);
    if (!self->active.load(std::memory_order_acquire)) {
        return clap::kProcessError;
    }
    // The editor's edits come after the host's events: a value the user
    // sets wins over the block's automation.
    clapui::drainEdits(self->editorChannel, self->core, block->outEvents);
    if (block->framesCount == 0) {
        return clap::kProcessContinue;  // events only
    }
    // A stereo block longer than activate's maximum is rendered like any
    // other: the renderer has no length limit. A mono output's is refused.
    if (block->framesCount > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return clap::kProcessError;
    }
    if (block->audioInputsCount < 1 || block->audioOutputsCount < 1 || block->audioInputs == nullptr ||
        block->audioOutputs == nullptr) {
        return clap::kProcessError;
    }
    const clap::AudioBuffer& in = block->audioInputs[0];
    clap::AudioBuffer& out = block->audioOutputs[0];
    const ChannelLayout layout = self->layout.load(std::memory_order_relaxed);
    const auto n = static_cast<std::int32_t>(block->framesCount);
    bool rendered = false;
    if (in.samples64 != nullptr && out.samples64 != nullptr) {
        rendered = self->core.process(layout, in.samples64, in.channelCount, out.samples64, out.channelCount, n);
    } else if (in.samples32 != nullptr && out.samples32 != nullptr) {
        rendered = self->core.process(layout, in.samples32, in.channelCount, out.samples32, out.channelCount, n);
    }
    if (!rendered) {
        return clap::kProcessError;
    }
    // No channel is ever constant: near-silence comes out as noise.
    out.constantMask = 0;
    if (self->core.meterReportDue()) {
        sendMeter(self->core, block->outEvents, block->framesCount);
        // This thread is the count's only writer.
        std::atomic<std::uint32_t>& reports = self->editorChannel.meterReports;
        reports.store(reports.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    return clap::kProcessContinue;
}

const void* pluginGetExtension(const clap::Plugin* plugin, const char* id) noexcept {
    if (instanceOf(plugin) == nullptr || id == nullptr) {
        return nullptr;
    }
    const std::string_view name(id);
    if (name == clap::kExtAudioPorts) {
        return &kAudioPorts;
    }
    if (name == clap::kExtAudioPortsConfig) {
        return &kAudioPortsConfig;
    }
    if (name == clap::kExtParams) {
        return &kParams;
    }
    if (name == clap::kExtState) {
        return &kState;
    }
    if (name == clap::kExtLatency) {
        return &kLatency;
    }
    if (name == clap::kExtTail) {
        return &kTail;
    }
    if (name == clap::kExtGainAdjustmentMetering) {
        return &kGainMetering;
    }
    if (name == clap::kExtGui) {
        return clapui::guiAvailable(false) ? &kGui : nullptr;
    }
    if (name == clap::kExtTimerSupport) {
        return &kTimerSupport;
    }
    if (name == clap::kExtPosixFdSupport) {
        return &kPosixFdSupport;
    }
    return nullptr;
}

void pluginOnMainThread(const clap::Plugin* /*plugin*/) noexcept {}

// ------------------------------------------------------------------ factory

std::uint32_t factoryPluginCount(const clap::PluginFactory* factory) noexcept {
    return factory != nullptr ? kPluginCount : 0;
}

const clap::PluginDescriptor* factoryDescriptor(const clap::PluginFactory* factory, std::uint32_t index) noexcept {
    return factory != nullptr && index < kPluginCount ? &kDescriptors[index] : nullptr;
}

const clap::Plugin* factoryCreatePlugin(const clap::PluginFactory* factory, const clap::Host* host,
                                        const char* pluginId) noexcept {
    if (factory == nullptr || host == nullptr || pluginId == nullptr || !clap::versionCompatible(host->clapVersion)) {
        return nullptr;
    }
    std::uint32_t index = 0;
    while (index < kPluginCount && std::string_view(pluginId) != kPlugins[index]->clapId) {
        ++index;
    }
    if (index == kPluginCount) {
        return nullptr;
    }
    // The core is made here, once per instance: its noise generators are
    // seeded from this thread's draw source in creation order.
    auto* self = new (std::nothrow) Instance(*kPlugins[index], host);
    if (self == nullptr) {
        return nullptr;
    }
    self->plugin = clap::Plugin{&kDescriptors[index],
                                self,
                                pluginInit,
                                pluginDestroy,
                                pluginActivate,
                                pluginDeactivate,
                                pluginStartProcessing,
                                pluginStopProcessing,
                                pluginReset,
                                pluginProcess,
                                pluginGetExtension,
                                pluginOnMainThread};
    return &self->plugin;
}

const clap::PluginFactory kFactory{factoryPluginCount, factoryDescriptor, factoryCreatePlugin};

// ------------------------------------------------------------------ entry

bool entryInit(const char* /*modulePath*/) noexcept {
    return true;
}

void entryDeinit() noexcept {}

const void* entryGetFactory(const char* factoryId) noexcept {
    if (factoryId == nullptr || std::string_view(factoryId) != clap::kPluginFactoryId) {
        return nullptr;
    }
    return &kFactory;
}

}  // namespace

// The module's one exported symbol.
extern "C" {
BRIMTONE_MODULE_EXPORT extern const clap::PluginEntry clap_entry;
const clap::PluginEntry clap_entry{clap::kAbiVersion, entryInit, entryDeinit, entryGetFactory};
}
