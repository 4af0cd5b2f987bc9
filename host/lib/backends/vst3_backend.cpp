// The VST3 backend: loads a .vst3 bundle's module through our own VST3
// interface layer (vst3/interface/), creates the first audio-module class,
// and drives its component, processor and edit controller. A parameter set
// here reaches the controller at once and the processor in the next block's
// parameter queue, as the block's only point. The process call's output
// parameter changes go to the controller, as hosts hand them over, and a
// read-only parameter in dB is read from the controller after each call as
// the plug-in's gain meter. Its editor (Linux) is the host kit's VST3 editor
// host: edits reach the host through a component handler and the processor
// through a lock-free ring drained into the next block's queues.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backends/plugin_file.h"
#include "hosted_plugin.h"
#include "core/spsc_ring.h"
#include "hostkit/vst3_host.h"
#include "hostkit/vst3_editor_host.h"

namespace brimtone::host {
namespace {

using namespace hostkit::vst3host;

class Vst3Module final : public PluginModule {
public:
    explicit Vst3Module(const std::string& bundlePath) : bundle(bundlePath) {
        std::string lookedFor;
        const std::string file = bundleModule(bundlePath, lookedFor);
        if (file.empty()) {
            throw HostError("no VST3 module for this machine in '" + bundlePath + "' (looked for " + lookedFor + ")");
        }
        module = std::make_unique<Module>(file);
        if (module->factory == nullptr) throw HostError(module->error());
        // The module stays loaded for the life of the process.
        module->keepLoaded();
        if (!module->findAudioModuleClass(audioClass)) throw HostError("'" + bundlePath + "' lists no audio module class");
    }

    const std::string& path() const noexcept override { return bundle; }
    std::string formatName() const override { return "VST3"; }
    Capabilities capabilities() const override {
        Capabilities caps;
        caps.asksContextRequirements = true;
        return caps;
    }
    using PluginModule::createInstance;
    std::unique_ptr<HostedPlugin> createInstance(const ProcessSetup& setup) const override;

    std::string bundle;
    std::unique_ptr<Module> module;
    Module::AudioClass audioClass;
};

class Vst3Plugin final : public HostedPlugin {
public:
    explicit Vst3Plugin(const Vst3Module& owner) : module(owner), instance(*owner.module, owner.audioClass.id) {
        if (instance.component == nullptr || instance.processor == nullptr) throw HostError(instance.error());
        component = instance.component;
        processor = instance.processor;
        controller = instance.controller;
        inputChannels = mainBusChannels(kInput);
        outputChannels = mainBusChannels(kOutput);
        if (controller != nullptr) {
            const int32 count = controller->getParameterCount();
            for (int32 i = 0; i < count; ++i) {
                ParameterInfo info{};
                if (controller->getParameterInfo(i, info) == kResultOk) parameters.push_back(info);
            }
        }
        for (const ParameterInfo& info : parameters) {
            if ((info.flags & ParameterInfo::kIsReadOnly) != 0 && printable(info.units, 128) == "dB") {
                meterId = info.id;
                break;
            }
        }
        // One queue for every parameter, made now: a block never waits for one.
        pending = std::make_unique<ParamChanges>(std::max<std::size_t>(parameters.size(), 1));
        reported = std::make_unique<ParamChanges>(std::max<std::size_t>(parameters.size(), 1));
    }
    ~Vst3Plugin() override { close(); }

    std::string name() const override { return module.audioClass.name; }
    std::string vendor() const override { return module.audioClass.vendor; }
    std::string formatName() const override { return "VST3"; }
    std::string version() const override { return module.audioClass.version; }
    std::int32_t numInputs() const override { return inputChannels; }
    std::int32_t numOutputs() const override { return outputChannels; }
    std::int32_t numParameters() const override { return static_cast<std::int32_t>(parameters.size()); }
    std::string parameterName(std::int32_t index) const override { return printable(parameter(index).title, 128); }
    float parameterValue(std::int32_t index) const override {
        return static_cast<float>(controller->getParamNormalized(parameter(index).id));
    }
    std::string parameterDisplay(std::int32_t index) const override {
        String128 text{};
        const ParameterInfo& p = parameter(index);
        if (controller->getParamStringByValue(p.id, controller->getParamNormalized(p.id), text) != kResultOk) return "";
        return printable(text, 128);
    }
    bool parameterIsOutput(std::int32_t index) const override {
        return (parameter(index).flags & ParameterInfo::kIsReadOnly) != 0;
    }
    void setParameter(std::int32_t index, float value) override {
        const ParameterInfo& p = parameter(index);
        controller->setParamNormalized(p.id, static_cast<ParamValue>(value));
        pending->set(p.id, static_cast<ParamValue>(value));
    }
    bool setChannels(std::int32_t inputs, std::int32_t outputs) override {
        const auto arrangement = [](std::int32_t channels) -> SpeakerArrangement {
            return channels == 1 ? kArrangementMono : channels == 2 ? kArrangementStereo : 0;
        };
        SpeakerArrangement in = arrangement(inputs);
        SpeakerArrangement out = arrangement(outputs);
        if (in == 0 || out == 0 || processing || processor->setBusArrangements(&in, 1, &out, 1) != kResultOk) {
            return false;
        }
        inputChannels = mainBusChannels(kInput);
        outputChannels = mainBusChannels(kOutput);
        return inputChannels == inputs && outputChannels == outputs;
    }
    std::uint32_t latency() override { return processor->getLatencySamples(); }
    std::uint32_t tail() override {
        const uint32 frames = processor->getTailSamples();
        return frames == kInfiniteTail ? 0 : frames;
    }
    bool supportsPrecision(int bits) const override {
        return processor->canProcessSampleSize(bits == 64 ? kSample64 : kSample32) == kResultTrue;
    }
    Capabilities capabilities() const override { return module.capabilities(); }
    ContextRequirements contextRequirements() const override {
        ContextRequirements answer;
        answer.sdkVersion = module.audioClass.sdkVersion;
        if (const auto flags = instance.processContextRequirements()) {
            answer.answered = true;
            answer.flags = *flags;
        }
        return answer;
    }
    void prepare(const ProcessSetup& setup) override {
        sampleRate = setup.sampleRate;
        maxBlock = setup.maxBlockSize;
        processMode = setup.offline ? kOffline : kRealtime;
        setupFor(-1);
    }
    void start() override { started = true; }
    void stop() override {
        if (processing) {
            processor->setProcessing(0);
            component->setActive(0);
            processing = false;
        }
        started = false;
    }
    void process(float** inputs, float** outputs, std::int32_t frames) override { run(kSample32, inputs, outputs, frames); }
    void process(double** inputs, double** outputs, std::int32_t frames) override { run(kSample64, inputs, outputs, frames); }
    std::vector<std::uint8_t> saveState() override {
        MemoryStream state;
        if (component->getState(&state) != kResultOk) throw HostError("the plug-in gave no state");
        return state.bytes;
    }
    bool loadState(const std::vector<std::uint8_t>& bytes) override {
        MemoryStream state(bytes);
        if (component->setState(&state) != kResultOk) return false;
        if (controller != nullptr) {
            MemoryStream again(bytes);
            controller->setComponentState(&again);
        }
        return true;
    }
    std::unique_ptr<HostedEditor> openEditor(const EditorPlace& place) override;
    void takeEditorEdits(std::vector<EditorEdit>& into) override {
        into.insert(into.end(), heardEdits.begin(), heardEdits.end());
        heardEdits.clear();
    }
    bool hasGainMeter() const override { return meterId.has_value(); }
    // The meter as the controller shows it, in dB, once the processor has
    // reported it.
    std::optional<GainMeterReading> gainMeter() const override {
        if (!meterId || !meterReported || controller == nullptr) return std::nullopt;
        const ParamValue value = controller->getParamNormalized(*meterId);
        return GainMeterReading::oneValue(static_cast<float>(controller->normalizedParamToPlain(*meterId, value)));
    }
    std::vector<std::pair<std::string, std::string>> details() const override {
        return {{"Class ID", hex(module.audioClass.id.data())},
                {"Subcategories", module.audioClass.subCategories},
                {"SDK version", module.audioClass.sdkVersion},
                {"Controller", instance.controllerApart() ? "a separate class" : "the component itself"}};
    }
    void close() override {
        if (component == nullptr) return;
        stop();
        instance.release();
        component = nullptr;
        processor = nullptr;
        controller = nullptr;
    }

private:
    const ParameterInfo& parameter(std::int32_t index) const {
        if (index < 0 || index >= numParameters()) throw HostError("no parameter " + std::to_string(index));
        return parameters[static_cast<std::size_t>(index)];
    }

    int32 mainBusChannels(BusDirection dir) const {
        if (component->getBusCount(kAudio, dir) < 1) return 0;
        BusInfo bus{};
        if (component->getBusInfo(kAudio, dir, 0, bus) != kResultOk) return 0;
        component->activateBus(kAudio, dir, 0, 1);
        return bus.channelCount;
    }

    // Sets the processor up for a precision (-1: the one set up last, or 32).
    void setupFor(int32 sampleSize) {
        if (sampleSize < 0) sampleSize = setUpSize < 0 ? kSample32 : setUpSize;
        if (processing) {
            processor->setProcessing(0);
            component->setActive(0);
            processing = false;
        }
        SpeakerArrangement in = 0, out = 0;
        processor->getBusArrangement(kInput, 0, in);
        processor->getBusArrangement(kOutput, 0, out);
        processor->setBusArrangements(&in, inputChannels > 0 ? 1 : 0, &out, outputChannels > 0 ? 1 : 0);
        vst3::ProcessSetup setup{processMode, sampleSize, maxBlock, sampleRate};
        if (processor->setupProcessing(setup) != kResultOk) throw HostError("the plug-in refused its processing setup");
        setUpSize = sampleSize;
    }

    template <typename Sample>
    void run(int32 sampleSize, Sample** inputs, Sample** outputs, std::int32_t frames) {
        if (sampleSize != setUpSize) setupFor(sampleSize);
        if (!processing) {
            component->setActive(1);
            processor->setProcessing(1);
            processing = true;
        }
        // The editor's values, as the next block's points.
        EditedValue edited;
        while (toProcessor.pop(edited)) pending->set(edited.id, edited.value);
        BlockRecords<Sample> block(inputChannels, outputChannels, processMode);
        block.set(inputs, outputs, frames, pending->empty() ? nullptr : pending.get());
        reported->clear();
        block.data.outputParameterChanges = reported.get();
        processor->process(block.data);
        pending->clear();
        // Each output parameter's last point goes to the controller.
        if (controller != nullptr) {
            for (int32 i = 0; i < reported->getParameterCount(); ++i) {
                IParamValueQueue* queue = reported->getParameterData(i);
                if (queue == nullptr) continue;
                const ParamId id = queue->getParameterId();
                if (const std::optional<ParamPoint> point = lastPoint(*reported, id)) {
                    controller->setParamNormalized(id, point->value);
                    meterReported = meterReported || (meterId && id == *meterId);
                }
            }
        }
    }

    const Vst3Module& module;
    Instance instance;
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    int32 inputChannels = 0;
    int32 outputChannels = 0;
    std::vector<ParameterInfo> parameters;
    std::unique_ptr<ParamChanges> pending;
    // What the plug-in reports in each process call, and the meter in it.
    std::unique_ptr<ParamChanges> reported;
    std::optional<ParamId> meterId;
    bool meterReported = false;
    int32 processMode = kRealtime;
    double sampleRate = 48000.0;
    int32 maxBlock = 512;
    int32 setUpSize = -1;
    bool started = false;
    bool processing = false;
    // What the editor changed: heard on the UI thread, passed to the
    // processing thread.
    struct EditedValue {
        ParamId id = 0;
        ParamValue value = 0.0;
    };
    SpscRing<EditedValue, 1024> toProcessor;
    std::vector<EditorEdit> heardEdits;
    ComponentHandler handler;
    bool handlerSet = false;

    std::int32_t indexOf(ParamId id) const {
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (parameters[i].id == id) return static_cast<std::int32_t>(i);
        }
        return -1;
    }
};

class Vst3Editor final : public HostedEditor {
public:
    explicit Vst3Editor(std::unique_ptr<Editor> e) : editor(std::move(e)) {}
    std::pair<int, int> size() const override {
        const ViewRect r = editor->size();
        return {r.width(), r.height()};
    }
    std::pair<int, int> resize(int width, int height) override {
        const ViewRect r = editor->resize(width, height);
        return {r.width(), r.height()};
    }
    void setScale(double scale) override { editor->setScale(static_cast<float>(scale)); }

private:
    std::unique_ptr<Editor> editor;
};

std::unique_ptr<HostedEditor> Vst3Plugin::openEditor(const EditorPlace& place) {
    if (controller == nullptr) throw HostError("the plug-in has no edit controller, so no editor");
    if (place.loop == nullptr) throw HostError("no run loop for the editor");
    if (!handlerSet) {
        handler.onBegin = [this](ParamId id) {
            if (const std::int32_t i = indexOf(id); i >= 0) heardEdits.push_back({EditorEdit::kBegin, i, 0.0f});
        };
        handler.onPerform = [this](ParamId id, ParamValue value) {
            if (const std::int32_t i = indexOf(id); i >= 0) {
                heardEdits.push_back({EditorEdit::kValue, i, static_cast<float>(value)});
            }
            // The host hands the edit to the processor, as the next block's
            // point (a full ring drops it: the controller has the value).
            toProcessor.push(EditedValue{id, value});
        };
        handler.onEnd = [this](ParamId id) {
            if (const std::int32_t i = indexOf(id); i >= 0) heardEdits.push_back({EditorEdit::kEnd, i, 0.0f});
        };
        controller->setComponentHandler(&handler);
        handlerSet = true;
    }
    EditorOptions options;
    options.scaleBeforeAttach = static_cast<float>(place.scale);
    std::string why;
    std::unique_ptr<Editor> editor = Editor::open(controller, *place.loop, place.parent, place.resizeParent, options, why);
    if (editor == nullptr) throw HostError(why);
    return std::make_unique<Vst3Editor>(std::move(editor));
}

std::unique_ptr<HostedPlugin> Vst3Module::createInstance(const ProcessSetup&) const { return std::make_unique<Vst3Plugin>(*this); }

std::unique_ptr<PluginModule> openVst3(const std::string& pathOrUri, const std::string& pluginId) {
    requireNoPluginId(pathOrUri, pluginId);
    return std::make_unique<Vst3Module>(pathOrUri);
}

}  // namespace

extern const Backend kVst3Backend = {"VST3", &openVst3};

}  // namespace brimtone::host
