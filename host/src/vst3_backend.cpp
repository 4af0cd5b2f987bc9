// The VST3 backend: loads a .vst3 bundle's module through our own VST3
// interface layer (vst3/interface/), creates the first audio-module class,
// and drives its component, processor and edit controller. A parameter set
// here reaches the controller at once and the processor in the next block's
// parameter queue, as the block's only point.
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hosted_plugin.h"
#include "vst3/interface/vst3_audio.h"

namespace brimtone::host {
namespace {

namespace fs = std::filesystem;
using namespace brimtone::vst3;

std::string utf8(const char16* text, std::size_t capacity) {
    std::string out;
    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) {
        const char16 c = text[i];
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

std::string ascii(const char8* text, std::size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

std::string hex(const char8* id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        const auto b = static_cast<unsigned char>(id[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A stream over a byte vector, for state.
class ByteStream final : public IBStream {
public:
    ByteStream() = default;
    explicit ByteStream(std::vector<std::uint8_t> content) : bytes(std::move(content)) {}
    virtual ~ByteStream() = default;
    std::vector<std::uint8_t> bytes;
    std::size_t cursor = 0;

    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef iid, void** object) override {
        if (object == nullptr) return kInvalidArgument;
        *object = sameUid(iid, kFUnknownIid) || sameUid(iid, kIBStreamIid) ? this : nullptr;
        return *object != nullptr ? kResultOk : kNoInterface;
    }
    uint32 BRIMTONE_VST3_CALL addRef() override { return 1; }
    uint32 BRIMTONE_VST3_CALL release() override { return 1; }
    tresult BRIMTONE_VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        if (buffer == nullptr || numBytes < 0) return kInvalidArgument;
        const std::size_t n = std::min(static_cast<std::size_t>(numBytes), bytes.size() - cursor);
        if (n > 0) std::memcpy(buffer, bytes.data() + cursor, n);
        cursor += n;
        if (numBytesRead != nullptr) *numBytesRead = static_cast<int32>(n);
        return kResultOk;
    }
    tresult BRIMTONE_VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
        if (buffer == nullptr || numBytes < 0) return kInvalidArgument;
        const auto* first = static_cast<const std::uint8_t*>(buffer);
        bytes.resize(std::max(bytes.size(), cursor + static_cast<std::size_t>(numBytes)));
        if (numBytes > 0) std::memcpy(bytes.data() + cursor, first, static_cast<std::size_t>(numBytes));
        cursor += static_cast<std::size_t>(numBytes);
        if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult BRIMTONE_VST3_CALL seek(int64 pos, int32 mode, int64* result) override {
        const int64 base = mode == kSeekSet ? 0 : mode == kSeekCur ? static_cast<int64>(cursor) : static_cast<int64>(bytes.size());
        if (mode < kSeekSet || mode > kSeekEnd || base + pos < 0) return kInvalidArgument;
        cursor = std::min(static_cast<std::size_t>(base + pos), bytes.size());
        if (result != nullptr) *result = static_cast<int64>(cursor);
        return kResultOk;
    }
    tresult BRIMTONE_VST3_CALL tell(int64* pos) override {
        if (pos == nullptr) return kInvalidArgument;
        *pos = static_cast<int64>(cursor);
        return kResultOk;
    }
};

// One parameter's single point for a block.
class OnePointQueue final : public IParamValueQueue {
public:
    virtual ~OnePointQueue() = default;
    ParamId id = 0;
    ParamValue value = 0.0;
    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef, void** object) override {
        if (object != nullptr) *object = nullptr;
        return kNoInterface;
    }
    uint32 BRIMTONE_VST3_CALL addRef() override { return 1; }
    uint32 BRIMTONE_VST3_CALL release() override { return 1; }
    ParamId BRIMTONE_VST3_CALL getParameterId() override { return id; }
    int32 BRIMTONE_VST3_CALL getPointCount() override { return 1; }
    tresult BRIMTONE_VST3_CALL getPoint(int32 index, int32& sampleOffset, ParamValue& out) override {
        if (index != 0) return kInvalidArgument;
        sampleOffset = 0;
        out = value;
        return kResultOk;
    }
    tresult BRIMTONE_VST3_CALL addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
};

// The changes waiting for the next block: one queue per parameter set.
class PendingChanges final : public IParameterChanges {
public:
    virtual ~PendingChanges() = default;
    std::vector<OnePointQueue> queues;

    void set(ParamId id, ParamValue value) {
        for (OnePointQueue& q : queues) {
            if (q.id == id) {
                q.value = value;
                return;
            }
        }
        queues.emplace_back();
        queues.back().id = id;
        queues.back().value = value;
    }
    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef, void** object) override {
        if (object != nullptr) *object = nullptr;
        return kNoInterface;
    }
    uint32 BRIMTONE_VST3_CALL addRef() override { return 1; }
    uint32 BRIMTONE_VST3_CALL release() override { return 1; }
    int32 BRIMTONE_VST3_CALL getParameterCount() override { return static_cast<int32>(queues.size()); }
    IParamValueQueue* BRIMTONE_VST3_CALL getParameterData(int32 index) override {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<std::size_t>(index)] : nullptr;
    }
    IParamValueQueue* BRIMTONE_VST3_CALL addParameterData(const ParamId&, int32&) override { return nullptr; }
};

// The module file inside a bundle: Contents/<arch>-linux/<bundle name>.so.
std::string moduleFile(const std::string& bundlePath) {
    fs::path bundle(bundlePath);
    while (!bundle.empty() && bundle.filename().empty()) bundle = bundle.parent_path();
    if (fs::is_regular_file(bundle)) return bundle.string();
#if defined(__aarch64__)
    const char* arch = "aarch64-linux";
#else
    const char* arch = "x86_64-linux";
#endif
    const fs::path file = bundle / "Contents" / arch / (bundle.stem().string() + ".so");
    if (!fs::exists(file)) throw HostError("no VST3 module for this machine in '" + bundlePath + "' (looked for " + file.string() + ")");
    return file.string();
}

class Vst3Module final : public PluginModule {
public:
    explicit Vst3Module(const std::string& bundlePath) : bundle(bundlePath) {
        const std::string file = moduleFile(bundlePath);
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw HostError("cannot load '" + file + "': " + dlerror());
        const auto enter = reinterpret_cast<ModuleEntryProc>(dlsym(handle, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<GetPluginFactoryProc>(dlsym(handle, "GetPluginFactory"));
        if (enter == nullptr || getFactory == nullptr) throw HostError("'" + file + "' is not a VST3 module (no ModuleEntry or GetPluginFactory)");
        if (!enter(handle)) throw HostError("'" + file + "' refused ModuleEntry");
        factory = getFactory();
        if (factory == nullptr) throw HostError("'" + file + "' gave no plug-in factory");
        const int32 count = factory->countClasses();
        for (int32 i = 0; i < count; ++i) {
            ClassInfo info{};
            if (factory->getClassInfo(i, &info) == kResultOk && ascii(info.category, sizeof info.category) == kAudioModuleClass) {
                std::memcpy(classId.data(), info.cid, 16);
                className = ascii(info.name, sizeof info.name);
                found = true;
                break;
            }
        }
        if (!found) throw HostError("'" + bundlePath + "' lists no audio module class");
        void* object = nullptr;
        if (factory->queryInterface(kIPluginFactory2Iid.data(), &object) == kResultOk && object != nullptr) {
            auto* factory2 = static_cast<IPluginFactory2*>(object);
            for (int32 i = 0; i < count; ++i) {
                ClassInfo2 info{};
                if (factory2->getClassInfo2(i, &info) == kResultOk && std::memcmp(info.cid, classId.data(), 16) == 0) {
                    vendor = ascii(info.vendor, sizeof info.vendor);
                    version = ascii(info.version, sizeof info.version);
                    subCategories = ascii(info.subCategories, sizeof info.subCategories);
                    sdkVersion = ascii(info.sdkVersion, sizeof info.sdkVersion);
                }
            }
            factory2->release();
        }
        if (vendor.empty()) {
            FactoryInfo info{};
            if (factory->getFactoryInfo(&info) == kResultOk) vendor = ascii(info.vendor, sizeof info.vendor);
        }
    }
    // The module stays loaded for the life of the process.

    const std::string& path() const noexcept override { return bundle; }
    std::string formatName() const override { return "VST3"; }
    std::unique_ptr<HostedPlugin> createInstance() const override;

    std::string bundle;
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
    std::array<char8, 16> classId{};
    bool found = false;
    std::string className, vendor, version, subCategories, sdkVersion;
};

class Vst3Plugin final : public HostedPlugin {
public:
    explicit Vst3Plugin(const Vst3Module& owner) : module(owner) {
        void* object = nullptr;
        if (module.factory->createInstance(module.classId.data(), kIComponentIid.data(), &object) != kResultOk || object == nullptr)
            throw HostError("the plug-in created no component");
        component = static_cast<IComponent*>(object);
        if (component->initialize(nullptr) != kResultOk) throw HostError("the component refused initialize");
        object = nullptr;
        if (component->queryInterface(kIAudioProcessorIid.data(), &object) != kResultOk || object == nullptr)
            throw HostError("the component is no audio processor");
        processor = static_cast<IAudioProcessor*>(object);
        object = nullptr;
        if (component->queryInterface(kIEditControllerIid.data(), &object) == kResultOk && object != nullptr) {
            controller = static_cast<IEditController*>(object);
        } else {
            char8 controllerId[16] = {};
            if (component->getControllerClassId(controllerId) == kResultOk &&
                module.factory->createInstance(controllerId, kIEditControllerIid.data(), &object) == kResultOk && object != nullptr) {
                controller = static_cast<IEditController*>(object);
                separateController = true;
                controller->initialize(nullptr);
                ByteStream state;
                if (component->getState(&state) == kResultOk) {
                    state.cursor = 0;
                    controller->setComponentState(&state);
                }
            }
        }
        inputChannels = mainBusChannels(kInput);
        outputChannels = mainBusChannels(kOutput);
        if (controller != nullptr) {
            const int32 count = controller->getParameterCount();
            for (int32 i = 0; i < count; ++i) {
                ParameterInfo info{};
                if (controller->getParameterInfo(i, info) == kResultOk) parameters.push_back(info);
            }
        }
    }
    ~Vst3Plugin() override { close(); }

    std::string name() const override { return module.className; }
    std::string vendor() const override { return module.vendor; }
    std::string formatName() const override { return "VST3"; }
    std::string version() const override { return module.version; }
    std::int32_t numInputs() const override { return inputChannels; }
    std::int32_t numOutputs() const override { return outputChannels; }
    std::int32_t numParameters() const override { return static_cast<std::int32_t>(parameters.size()); }
    std::string parameterName(std::int32_t index) const override { return utf8(parameter(index).title, 128); }
    float parameterValue(std::int32_t index) const override {
        return static_cast<float>(controller->getParamNormalized(parameter(index).id));
    }
    std::string parameterDisplay(std::int32_t index) const override {
        String128 text{};
        const ParameterInfo& p = parameter(index);
        if (controller->getParamStringByValue(p.id, controller->getParamNormalized(p.id), text) != kResultOk) return "";
        return utf8(text, 128);
    }
    void setParameter(std::int32_t index, float value) override {
        const ParameterInfo& p = parameter(index);
        controller->setParamNormalized(p.id, static_cast<ParamValue>(value));
        pending.set(p.id, static_cast<ParamValue>(value));
    }
    bool supportsPrecision(int bits) const override {
        return processor->canProcessSampleSize(bits == 64 ? kSample64 : kSample32) == kResultTrue;
    }
    void prepare(double rate, std::int32_t maxBlockSize) override {
        sampleRate = rate;
        maxBlock = maxBlockSize;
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
        ByteStream state;
        if (component->getState(&state) != kResultOk) throw HostError("the plug-in gave no state");
        return state.bytes;
    }
    bool loadState(const std::vector<std::uint8_t>& bytes) override {
        ByteStream state(bytes);
        if (component->setState(&state) != kResultOk) return false;
        if (controller != nullptr) {
            ByteStream again(bytes);
            controller->setComponentState(&again);
        }
        return true;
    }
    std::vector<std::pair<std::string, std::string>> details() const override {
        return {{"Class ID", hex(module.classId.data())},
                {"Subcategories", module.subCategories},
                {"SDK version", module.sdkVersion},
                {"Controller", separateController ? "a separate class" : "the component itself"}};
    }
    void close() override {
        if (component == nullptr) return;
        stop();
        if (controller != nullptr) {
            if (separateController) controller->terminate();
            controller->release();
            controller = nullptr;
        }
        processor->release();
        processor = nullptr;
        component->terminate();
        component->release();
        component = nullptr;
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
        ProcessSetup setup{offlineRendering() ? kOffline : kRealtime, sampleSize, maxBlock, sampleRate};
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
        AudioBusBuffers in{}, out{};
        in.numChannels = inputChannels;
        out.numChannels = outputChannels;
        if constexpr (sizeof(Sample) == sizeof(float)) {
            in.channelBuffers32 = inputs;
            out.channelBuffers32 = outputs;
        } else {
            in.channelBuffers64 = inputs;
            out.channelBuffers64 = outputs;
        }
        ProcessData data{};
        data.processMode = offlineRendering() ? kOffline : kRealtime;
        data.symbolicSampleSize = sampleSize;
        data.numSamples = frames;
        data.numInputs = inputChannels > 0 ? 1 : 0;
        data.numOutputs = outputChannels > 0 ? 1 : 0;
        data.inputs = inputChannels > 0 ? &in : nullptr;
        data.outputs = outputChannels > 0 ? &out : nullptr;
        data.inputParameterChanges = pending.queues.empty() ? nullptr : &pending;
        processor->process(data);
        pending.queues.clear();
    }

    const Vst3Module& module;
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    bool separateController = false;
    int32 inputChannels = 0;
    int32 outputChannels = 0;
    std::vector<ParameterInfo> parameters;
    PendingChanges pending;
    double sampleRate = 48000.0;
    int32 maxBlock = 512;
    int32 setUpSize = -1;
    bool started = false;
    bool processing = false;
};

std::unique_ptr<HostedPlugin> Vst3Module::createInstance() const { return std::make_unique<Vst3Plugin>(*this); }

std::unique_ptr<PluginModule> openVst3(const std::string& pathOrUri) { return std::make_unique<Vst3Module>(pathOrUri); }

}  // namespace

extern const Backend kVst3Backend = {"VST3", &openVst3};

}  // namespace brimtone::host
