// The CLAP backend: loads a .clap module through clap_entry, creates the
// factory's first plug-in and drives it through the audio-ports, params and
// state extensions. Parameter changes are sent as events: with the next
// block while processing runs (the block renders with the last one, as a
// VST 2.4 setParameter before processReplacing), through params.flush
// otherwise. The gain-adjustment-metering extension, where the plug-in
// offers it, is asked after every process call: the gain meter. The host
// record lends an editor (Linux) the host kit's run loop through
// timer-support and posix-fd-support; the editor's gesture and value events
// come back as process calls' output events, passed to the UI thread
// through a lock-free ring.
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>

#include "backends/plugin_file.h"
#include "hosted_plugin.h"
#include "hostkit/clap_host.h"
#include "core/spsc_ring.h"
#include "hostkit/clap_editor_host.h"

namespace brimtone::host {

namespace {

namespace clap = brimtone::clap;
namespace claphost = hostkit::claphost;

// Parameter value events for one block: storage for this many is made at
// once, so that the list never grows on the audio thread.
constexpr std::size_t kPendingEvents = 64;

class ClapModule : public PluginModule {
public:
    ClapModule(const std::string& path, const std::string& pluginId) : modulePath(path) {
        requirePluginFile(path, "a CLAP module");
        module = std::make_unique<claphost::Module>(path);
        if (module->factory == nullptr) throw HostError(module->error());
        // The module stays loaded and initialised for the life of the process.
        module->keepLoaded();
        if (module->factory->pluginCount(module->factory) == 0) {
            throw HostError("plug-in '" + path + "' offers no CLAP plug-in factory or no plug-in in it");
        }
        const std::uint32_t count = module->factory->pluginCount(module->factory);
        std::string ids;
        // Stops at the first match: an empty pluginId takes index 0, a named one is compared in
        // factory order. ids collects what was passed on the way, so when nothing matches it lists
        // the whole factory for the error below.
        for (std::uint32_t i = 0; i < count && descriptor == nullptr; ++i) {
            const clap::PluginDescriptor* d = module->factory->descriptor(module->factory, i);
            if (!d || !d->id) throw HostError("plug-in '" + path + "' has no descriptor for its plug-in " + std::to_string(i));
            if (pluginId.empty() || pluginId == d->id) descriptor = d;
            ids += (ids.empty() ? "" : ", ") + std::string(d->id);
        }
        if (descriptor == nullptr) throw HostError("'" + path + "' holds no CLAP plug-in '" + pluginId + "'; it holds " + ids);
    }

    const std::string& path() const noexcept override { return modulePath; }
    std::string formatName() const override { return "CLAP"; }
    Capabilities capabilities() const override { return {}; }
    using PluginModule::createInstance;
    std::unique_ptr<HostedPlugin> createInstance(const ProcessSetup& setup) const override;

    std::unique_ptr<claphost::Module> module;
    const clap::PluginDescriptor* descriptor = nullptr;

private:
    std::string modulePath;
};

// A descriptor may hold null for an optional text, and building a std::string from null is
// undefined.
std::string textOrEmpty(const char* text) { return text ? text : ""; }

class ClapPlugin : public HostedPlugin {
public:
    explicit ClapPlugin(const ClapModule& module)
        : descriptor(module.descriptor), instance(*module.module, services.host(), descriptor->id) {
        if (instance.failed() == claphost::Instance::Failure::kNotCreated) {
            throw HostError("plug-in '" + module.path() + "' " + instance.error());
        }
        if (!instance.plugin) throw HostError("plug-in '" + module.path() + "': " + instance.error());
        plugin = instance.plugin;
        ports = instance.ports;
        params = instance.params;
        state = instance.state;
        if (params) {
            const std::uint32_t count = params->count(plugin);
            for (std::uint32_t i = 0; i < count; ++i) {
                clap::ParamInfo info{};
                if (params->getInfo(plugin, i, &info)) infos.push_back(info);
            }
        }
        inputChannels = channelsOf(true);
        outputChannels = channelsOf(false);
        metering = instance.extension<clap::PluginGainAdjustmentMetering>(clap::kExtGainAdjustmentMetering);
        if (metering != nullptr && metering->get == nullptr) metering = nullptr;
    }
    ~ClapPlugin() override { close(); }

    std::string name() const override { return textOrEmpty(descriptor->name); }
    std::string vendor() const override { return textOrEmpty(descriptor->vendor); }
    std::string formatName() const override { return "CLAP"; }
    std::string version() const override { return textOrEmpty(descriptor->version); }
    std::int32_t numInputs() const override { return inputChannels; }
    std::int32_t numOutputs() const override { return outputChannels; }
    std::int32_t numParameters() const override { return static_cast<std::int32_t>(infos.size()); }

    std::string parameterName(std::int32_t index) const override {
        return valid(index) ? std::string(infos[static_cast<std::size_t>(index)].name) : std::string();
    }
    float parameterValue(std::int32_t index) const override {
        if (!valid(index)) return 0.0f;
        const clap::ParamInfo& info = infos[static_cast<std::size_t>(index)];
        double plain = info.minValue;
        params->getValue(plugin, info.id, &plain);
        return static_cast<float>(normalised(info, plain));
    }
    std::string parameterDisplay(std::int32_t index) const override {
        if (!valid(index)) return {};
        const clap::ParamInfo& info = infos[static_cast<std::size_t>(index)];
        double plain = info.minValue;
        params->getValue(plugin, info.id, &plain);
        std::array<char, 256> text{};
        if (!params->valueToText(plugin, info.id, plain, text.data(), static_cast<std::uint32_t>(text.size()))) {
            return {};
        }
        text.back() = '\0';
        return text.data();
    }
    bool parameterIsOutput(std::int32_t index) const override {
        return valid(index) && (infos[static_cast<std::size_t>(index)].flags & clap::kParamIsReadonly) != 0;
    }
    void setParameter(std::int32_t index, float value) override {
        if (!valid(index)) return;
        const clap::ParamInfo& info = infos[static_cast<std::size_t>(index)];
        const double plain = info.minValue + static_cast<double>(value) * (info.maxValue - info.minValue);
        if (!pending.addParamValue(info.id, plain, 0, clap::kCoreEventSpace, info.cookie) || !processing) {
            flushPending();
        }
    }

    // 64 bits needs the flag on each input and output port, not just the main ones; a port whose
    // info cannot be read counts as a no.
    bool supportsPrecision(int bits) const override {
        if (bits == 32) return true;
        if (bits != 64 || !ports) return false;
        for (bool isInput : {true, false}) {
            const std::uint32_t count = ports->count(plugin, isInput);
            for (std::uint32_t i = 0; i < count; ++i) {
                clap::AudioPortInfo info{};
                if (!ports->get(plugin, i, isInput, &info) || (info.flags & clap::kAudioPortSupports64Bits) == 0) {
                    return false;
                }
            }
        }
        return true;
    }

    Capabilities capabilities() const override { return {}; }

    // A configuration of audio-ports-config whose main ports have these
    // channel counts, selected while deactivated.
    bool setChannels(std::int32_t inputs, std::int32_t outputs) override {
        const auto* configs = instance.extension<clap::PluginAudioPortsConfig>(clap::kExtAudioPortsConfig);
        // An active plug-in is refused rather than deactivated, so the caller has to do that
        // first. Counts below 1 cannot match, since only configurations with both a main input and
        // a main output are considered.
        if (configs == nullptr || active || inputs < 1 || outputs < 1) return false;
        const std::uint32_t count = configs->count(plugin);
        for (std::uint32_t i = 0; i < count; ++i) {
            clap::AudioPortsConfig config{};
            if (!configs->get(plugin, i, &config) || !config.hasMainInput || !config.hasMainOutput ||
                config.mainInputChannelCount != static_cast<std::uint32_t>(inputs) ||
                config.mainOutputChannelCount != static_cast<std::uint32_t>(outputs)) {
                continue;
            }
            if (!configs->select(plugin, config.id)) return false;
            // Read again from the ports because run sizes its blocks by these members. The result
            // is true only if port 0 now has the requested widths in both directions.
            inputChannels = channelsOf(true);
            outputChannels = channelsOf(false);
            return inputChannels == inputs && outputChannels == outputs;
        }
        return false;
    }
    // Asked of an activated plug-in, as the extensions say.
    std::uint32_t latency() override {
        const auto* ext = instance.extension<clap::PluginLatency>(clap::kExtLatency);
        return ext != nullptr && active ? ext->get(plugin) : 0;
    }
    std::uint32_t tail() override {
        const auto* ext = instance.extension<clap::PluginTail>(clap::kExtTail);
        if (ext == nullptr || !active) return 0;
        const std::uint32_t frames = ext->get(plugin);
        return frames == 0xFFFFFFFFu ? 0 : frames;  // an endless tail has no length to report
    }

    void prepare(const ProcessSetup& setup) override {
        stop();
        if (active) plugin->deactivate(plugin);
        active = false;
        processed = false;
        const auto frames = static_cast<std::uint32_t>(setup.maxBlockSize > 0 ? setup.maxBlockSize : 1);
        if (!plugin->activate(plugin, setup.sampleRate, 1, frames)) {
            throw HostError("the CLAP plug-in refused to activate at " + std::to_string(setup.sampleRate) + " Hz");
        }
        active = true;
    }
    void start() override {
        if (processing || !active) return;
        processing = plugin->startProcessing(plugin);
    }
    void stop() override {
        if (!processing) return;
        plugin->stopProcessing(plugin);
        processing = false;
        flushPending();
    }

    void process(float** inputs, float** outputs, std::int32_t frames) override {
        run(inputs, outputs, frames);
    }
    void process(double** inputs, double** outputs, std::int32_t frames) override {
        run(inputs, outputs, frames);
    }

    std::vector<std::uint8_t> saveState() override {
        if (!state) return {};
        // Flushed first so that the saved state includes changes still in the queue. An empty
        // result means either no state extension or a failed save.
        flushPending();
        claphost::MemoryOutputStream out;
        if (!state->save(plugin, out.get())) return {};
        return out.bytes;
    }
    bool loadState(const std::vector<std::uint8_t>& bytes) override {
        if (!state) return false;
        // Older changes go in before the load; left in the queue they would arrive afterwards and
        // overwrite loaded values.
        flushPending();
        claphost::MemoryInputStream in(bytes);
        return state->load(plugin, in.get());
    }

    std::unique_ptr<HostedEditor> openEditor(const EditorPlace& place) override;
    void takeEditorEdits(std::vector<EditorEdit>& into) override {
        // Asked for a flush while nothing processes: the edits are drained
        // here, on the main thread.
        if (services.takeFlushRequest() && !processing && params != nullptr) {
            capture.clear();
            params->flush(plugin, pending.get(), capture.get());
            pending.clear();
            forwardEdits();
        }
        EditorEdit edit;
        while (edits.pop(edit)) into.push_back(edit);
    }

    bool hasGainMeter() const override { return metering != nullptr; }
    // The extension is for the audio thread, and so is this call: it is
    // asked when the meter is read, not after every process call, and only
    // of an active plug-in that has processed since it was activated (not of
    // one deactivated or destroyed).
    std::optional<GainMeterReading> gainMeter() const override {
        if (metering == nullptr || !processed) return std::nullopt;
        return GainMeterReading::oneValue(static_cast<float>(metering->get(plugin)));
    }

    std::vector<std::pair<std::string, std::string>> details() const override {
        std::vector<std::pair<std::string, std::string>> facts;
        facts.emplace_back("CLAP id", textOrEmpty(descriptor->id));
        std::string features;
        // features is an array of strings ended by a null pointer.
        for (const char* const* f = descriptor->features; f && *f; ++f) features += (features.empty() ? "" : ", ") + std::string(*f);
        facts.emplace_back("Features", features);
        facts.emplace_back("Description", textOrEmpty(descriptor->description));
        std::string extensions;
        for (const char* id : {clap::kExtAudioPorts, clap::kExtAudioPortsConfig, clap::kExtParams, clap::kExtState,
                               clap::kExtLatency, clap::kExtTail, clap::kExtGainAdjustmentMetering}) {
            // CLAP has no call that lists extensions, so the ids this host uses are tried one by
            // one.
            if (plugin->getExtension(plugin, id)) extensions += (extensions.empty() ? "" : ", ") + std::string(id);
        }
        facts.emplace_back("Extensions", extensions);
        return facts;
    }

    void close() override {
        if (!plugin) return;
        stop();
        if (active) plugin->deactivate(plugin);
        active = false;
        processed = false;
        instance.destroy();
        plugin = nullptr;
    }

private:
    // False when there is no params extension, so callers that pass this test can use params
    // without a check of their own.
    bool valid(std::int32_t index) const {
        return params && index >= 0 && static_cast<std::size_t>(index) < infos.size();
    }
    // The inverse of the scaling in setParameter: in a range of -60 to 0, -15 gives 45 / 60 =
    // 0.75. An empty range gives 0 instead of a division by zero.
    static double normalised(const clap::ParamInfo& info, double plain) {
        const double span = info.maxValue - info.minValue;
        return span > 0.0 ? (plain - info.minValue) / span : 0.0;
    }

    // Looks at port 0 alone, where CLAP puts the main port; channels of further ports are not
    // counted. No extension, no port or a failed get gives 0.
    std::int32_t channelsOf(bool isInput) const {
        if (!ports || ports->count(plugin, isInput) == 0) return 0;
        clap::AudioPortInfo info{};
        return ports->get(plugin, 0, isInput, &info) ? static_cast<std::int32_t>(info.channelCount) : 0;
    }

    // Hands queued parameter changes over outside processing.
    void flushPending() {
        if (pending.empty() || !params) return;
        capture.clear();
        params->flush(plugin, pending.get(), capture.get());
        pending.clear();
        forwardEdits();
    }

    // The editor's events among a call's output events, to the UI thread
    // (the meter's values, of a read-only parameter, are no edits). No
    // allocation: this runs on the audio thread.
    void forwardEdits() {
        for (std::size_t i = 0; i < capture.size(); ++i) {
            const claphost::EditCapture::Event& e = capture[i];
            std::int32_t index = -1;
            for (std::size_t k = 0; k < infos.size(); ++k) {
                if (infos[k].id == e.paramId && (infos[k].flags & clap::kParamIsReadonly) == 0) {
                    index = static_cast<std::int32_t>(k);
                    break;
                }
            }
            if (index < 0) continue;
            EditorEdit edit;
            edit.parameter = index;
            if (e.type == clap::kEventParamValue) {
                edit.kind = EditorEdit::kValue;
                edit.value = static_cast<float>(normalised(infos[static_cast<std::size_t>(index)], e.value));
            } else {
                edit.kind = e.type == clap::kEventParamGestureBegin ? EditorEdit::kBegin : EditorEdit::kEnd;
            }
            edits.push(edit);
        }
        capture.clear();
    }

    // One block on the main ports; the queued parameter events go with it.
    template <typename Sample>
    void run(Sample** inputs, Sample** outputs, std::int32_t frames) {
        claphost::BlockRecords<Sample> block(static_cast<std::uint32_t>(inputChannels),
                                             static_cast<std::uint32_t>(outputChannels));
        block.set(inputs, outputs, static_cast<std::uint32_t>(frames > 0 ? frames : 0), pending.get(), steadyTime);
        capture.clear();
        block.process.outEvents = capture.get();
        plugin->process(plugin, &block.process);
        pending.clear();
        forwardEdits();
        steadyTime += block.process.framesCount;
        processed = true;
    }

    const clap::PluginDescriptor* descriptor;
    // The host record (made before the instance, which keeps it).
    claphost::EditorServices services{"plughost", "1.0"};
    claphost::Instance instance;
    const clap::Plugin* plugin = nullptr;
    const clap::PluginAudioPorts* ports = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;
    const clap::PluginGainAdjustmentMetering* metering = nullptr;
    bool processed = false;  // a process call since activation: the meter has a reading (false once closed)
    std::vector<clap::ParamInfo> infos;
    std::int32_t inputChannels = 0;
    std::int32_t outputChannels = 0;
    claphost::EventList pending{kPendingEvents};
    std::int64_t steadyTime = 0;
    bool active = false;
    bool processing = false;
    // Output events of a process call or flush, and the editor's edits
    // among them on their way to the UI thread.
    claphost::EditCapture capture;
    SpscRing<EditorEdit, 1024> edits;
};

class ClapEditor final : public HostedEditor {
public:
    ClapEditor(std::unique_ptr<claphost::Editor> e, claphost::EditorServices& s) : editor(std::move(e)), services(s) {}
    ~ClapEditor() override {
        editor.reset();
        services.attach(nullptr, nullptr);
    }
    std::pair<int, int> size() const override {
        const auto [w, h] = editor->size();
        return {static_cast<int>(w), static_cast<int>(h)};
    }
    std::pair<int, int> resize(int width, int height) override {
        const auto [w, h] = editor->resize(static_cast<std::uint32_t>(std::max(width, 0)),
                                           static_cast<std::uint32_t>(std::max(height, 0)));
        return {static_cast<int>(w), static_cast<int>(h)};
    }
    void setScale(double scale) override { editor->setScale(scale); }

private:
    std::unique_ptr<claphost::Editor> editor;
    claphost::EditorServices& services;
};

std::unique_ptr<HostedEditor> ClapPlugin::openEditor(const EditorPlace& place) {
    if (place.loop == nullptr) throw HostError("no run loop for the editor");
    services.attach(plugin, place.loop);
    services.onRequestResize = [resize = place.resizeParent](std::uint32_t w, std::uint32_t h) {
        if (resize) resize(static_cast<int>(w), static_cast<int>(h));
        return true;
    };
    std::string why;
    std::unique_ptr<claphost::Editor> editor =
        claphost::Editor::open(plugin, place.parent, claphost::GuiOrder::kDescribed, place.scale, place.resizeParent, why);
    if (editor == nullptr) {
        services.attach(nullptr, nullptr);
        throw HostError(why);
    }
    return std::make_unique<ClapEditor>(std::move(editor), services);
}

std::unique_ptr<HostedPlugin> ClapModule::createInstance(const ProcessSetup&) const { return std::make_unique<ClapPlugin>(*this); }

std::unique_ptr<PluginModule> openClap(const std::string& path, const std::string& pluginId) {
    return std::make_unique<ClapModule>(path, pluginId);
}

}  // namespace

// A const at namespace scope is local to its file by default; declaring it extern first lets other
// files refer to it.
extern const Backend kClapBackend;
const Backend kClapBackend = {"CLAP", &openClap};

}  // namespace brimtone::host
