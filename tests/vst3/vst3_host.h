// A small VST3 host for the tests, written against our own interface layer:
// loads the built module as a host does, creates instances, and provides
// the host-side objects a plug-in is handed (a memory stream, parameter
// change queues). Nothing here allocates while a block is processed.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/plugin_loader.h"
#include "vst3/interface/vst3_audio.h"

namespace brimtone::test::vst3host {

using namespace brimtone::vst3;

// A stream over a byte vector. Reads can be cut into pieces of at most
// `readPiece` bytes, and reads or writes can be made to fail.
class MemoryStream final : public IBStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> content) : bytes(std::move(content)) {}
    virtual ~MemoryStream() = default;

    std::vector<std::uint8_t> bytes;
    std::size_t cursor = 0;
    int32 readPiece = std::numeric_limits<int32>::max();
    bool failReads = false;
    bool failWrites = false;
    int references = 1;

    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef iid, void** object) override {
        if (object == nullptr) {
            return kInvalidArgument;
        }
        if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIBStreamIid)) {
            *object = this;
            ++references;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 BRIMTONE_VST3_CALL addRef() override { return static_cast<uint32>(++references); }
    uint32 BRIMTONE_VST3_CALL release() override { return static_cast<uint32>(--references); }

    tresult BRIMTONE_VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        if (failReads || buffer == nullptr || numBytes < 0) {
            return kResultFalse;
        }
        const std::size_t left = bytes.size() - cursor;
        const std::size_t n = std::min({static_cast<std::size_t>(numBytes), static_cast<std::size_t>(readPiece), left});
        if (n > 0) {
            std::memcpy(buffer, bytes.data() + cursor, n);
        }
        cursor += n;
        if (numBytesRead != nullptr) {
            *numBytesRead = static_cast<int32>(n);
        }
        return kResultOk;
    }
    tresult BRIMTONE_VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
        if (failWrites || buffer == nullptr || numBytes < 0) {
            return kResultFalse;
        }
        const auto* first = static_cast<const std::uint8_t*>(buffer);
        bytes.resize(std::max(bytes.size(), cursor + static_cast<std::size_t>(numBytes)));
        if (numBytes > 0) {
            std::memcpy(bytes.data() + cursor, first, static_cast<std::size_t>(numBytes));
        }
        cursor += static_cast<std::size_t>(numBytes);
        if (numBytesWritten != nullptr) {
            *numBytesWritten = numBytes;
        }
        return kResultOk;
    }
    tresult BRIMTONE_VST3_CALL seek(int64 pos, int32 mode, int64* result) override {
        int64 base = mode == kSeekSet ? 0 : mode == kSeekCur ? static_cast<int64>(cursor) : static_cast<int64>(bytes.size());
        if (mode < kSeekSet || mode > kSeekEnd || base + pos < 0) {
            return kInvalidArgument;
        }
        cursor = std::min(static_cast<std::size_t>(base + pos), bytes.size());
        if (result != nullptr) {
            *result = static_cast<int64>(cursor);
        }
        return kResultOk;
    }
    tresult BRIMTONE_VST3_CALL tell(int64* pos) override {
        if (pos == nullptr) {
            return kInvalidArgument;
        }
        *pos = static_cast<int64>(cursor);
        return kResultOk;
    }
};

// One parameter's points for a block, in a fixed array.
class ParamQueue final : public IParamValueQueue {
public:
    virtual ~ParamQueue() = default;
    static constexpr int32 kCapacity = 16;
    ParamId id = 0;
    int32 count = 0;
    std::array<int32, kCapacity> offsets{};
    std::array<ParamValue, kCapacity> values{};

    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef, void** object) override {
        if (object != nullptr) {
            *object = nullptr;
        }
        return kNoInterface;
    }
    uint32 BRIMTONE_VST3_CALL addRef() override { return 1; }
    uint32 BRIMTONE_VST3_CALL release() override { return 1; }
    ParamId BRIMTONE_VST3_CALL getParameterId() override { return id; }
    int32 BRIMTONE_VST3_CALL getPointCount() override { return count; }
    tresult BRIMTONE_VST3_CALL getPoint(int32 index, int32& sampleOffset, ParamValue& value) override {
        if (index < 0 || index >= count) {
            return kInvalidArgument;
        }
        sampleOffset = offsets[static_cast<std::size_t>(index)];
        value = values[static_cast<std::size_t>(index)];
        return kResultOk;
    }
    tresult BRIMTONE_VST3_CALL addPoint(int32 sampleOffset, ParamValue value, int32& index) override {
        if (count >= kCapacity) {
            return kResultFalse;
        }
        offsets[static_cast<std::size_t>(count)] = sampleOffset;
        values[static_cast<std::size_t>(count)] = value;
        index = count++;
        return kResultOk;
    }
};

// The parameter changes of one block: up to four queues.
class ParamChanges final : public IParameterChanges {
public:
    virtual ~ParamChanges() = default;
    std::array<ParamQueue, 4> queues{};
    int32 count = 0;

    void clear() { count = 0; }
    // Adds a point to the queue of `id`, making the queue if needed.
    void add(ParamId id, int32 offset, ParamValue value) {
        int32 index = 0;
        IParamValueQueue* queue = addParameterData(id, index);
        if (queue != nullptr) {
            queue->addPoint(offset, value, index);
        }
    }

    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef, void** object) override {
        if (object != nullptr) {
            *object = nullptr;
        }
        return kNoInterface;
    }
    uint32 BRIMTONE_VST3_CALL addRef() override { return 1; }
    uint32 BRIMTONE_VST3_CALL release() override { return 1; }
    int32 BRIMTONE_VST3_CALL getParameterCount() override { return count; }
    IParamValueQueue* BRIMTONE_VST3_CALL getParameterData(int32 index) override {
        return index >= 0 && index < count ? &queues[static_cast<std::size_t>(index)] : nullptr;
    }
    IParamValueQueue* BRIMTONE_VST3_CALL addParameterData(const ParamId& id, int32& index) override {
        for (int32 i = 0; i < count; ++i) {
            if (queues[static_cast<std::size_t>(i)].id == id) {
                index = i;
                return &queues[static_cast<std::size_t>(i)];
            }
        }
        if (count >= static_cast<int32>(queues.size())) {
            return nullptr;
        }
        ParamQueue& queue = queues[static_cast<std::size_t>(count)];
        queue.id = id;
        queue.count = 0;
        index = count++;
        return &queue;
    }
};

// The built module, loaded, entered, and its factory taken; released,
// exited and unloaded again at the end.
class Module {
public:
    explicit Module(const char* path) : library(path) {
        const auto getFactory = library.symbol<GetPluginFactoryProc>("GetPluginFactory");
#if defined(_WIN32)
        const auto enter = library.symbol<InitDllProc>("InitDll");
        entered = enter != nullptr && enter();
#else
        const auto enter = library.symbol<ModuleEntryProc>("ModuleEntry");
        entered = enter != nullptr && enter(nullptr);
#endif
        if (entered && getFactory != nullptr) {
            factory = getFactory();
        }
    }
    ~Module() {
        if (factory != nullptr) {
            factory->release();
        }
#if defined(_WIN32)
        const auto leave = library.symbol<ExitDllProc>("ExitDll");
#else
        const auto leave = library.symbol<ModuleExitProc>("ModuleExit");
#endif
        if (entered && leave != nullptr) {
            leave();
        }
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    PluginLibrary library;
    bool entered = false;
    IPluginFactory* factory = nullptr;

    // The first class's ID, as the factory lists it.
    std::array<char8, 16> classId() const {
        std::array<char8, 16> id{};
        ClassInfo info{};
        if (factory != nullptr && factory->getClassInfo(0, &info) == kResultOk) {
            std::memcpy(id.data(), info.cid, 16);
        }
        return id;
    }
};

// One instance and its three views, released together.
class Instance {
public:
    explicit Instance(const Module& module) {
        if (module.factory == nullptr) {
            return;
        }
        const std::array<char8, 16> cid = module.classId();
        if (module.factory->createInstance(cid.data(), kIComponentIid.data(), &componentView) != kResultOk) {
            return;
        }
        component = static_cast<IComponent*>(componentView);
        if (component->queryInterface(kIAudioProcessorIid.data(), &processorView) == kResultOk) {
            processor = static_cast<IAudioProcessor*>(processorView);
        }
        if (component->queryInterface(kIEditControllerIid.data(), &controllerView) == kResultOk) {
            controller = static_cast<IEditController*>(controllerView);
        }
        component->initialize(nullptr);
    }
    ~Instance() {
        if (component != nullptr) {
            component->terminate();
        }
        for (FUnknown* view : {static_cast<FUnknown*>(controller), static_cast<FUnknown*>(processor),
                               static_cast<FUnknown*>(component)}) {
            if (view != nullptr) {
                view->release();
            }
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ready() const { return component != nullptr && processor != nullptr && controller != nullptr; }

    // Stereo in, stereo out, the given precision, then active and processing.
    bool start(int32 sampleSize, int32 maxBlock) {
        SpeakerArrangement in = kArrangementStereo;
        SpeakerArrangement out = kArrangementStereo;
        ProcessSetup setup{kRealtime, sampleSize, maxBlock, 48000.0};
        return processor->setBusArrangements(&in, 1, &out, 1) == kResultOk &&
               processor->setupProcessing(setup) == kResultOk && component->setActive(1) == kResultOk &&
               processor->setProcessing(1) == kResultOk;
    }

    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;

private:
    // Where queryInterface writes the views (members, so no pointer to a
    // local is handed to the module).
    void* componentView = nullptr;
    void* processorView = nullptr;
    void* controllerView = nullptr;
};

// Calls process for one stereo block of either precision; `changes` may be
// null; a null `in` or `out` pair leaves that side's buses out.
template <typename Sample>
tresult processBlock(IAudioProcessor* processor, Sample** in, Sample** out, int32 n, IParameterChanges* changes) {
    AudioBusBuffers inputs{};
    AudioBusBuffers outputs{};
    inputs.numChannels = 2;
    outputs.numChannels = 2;
    if constexpr (sizeof(Sample) == sizeof(float)) {
        inputs.channelBuffers32 = in;
        outputs.channelBuffers32 = out;
    } else {
        inputs.channelBuffers64 = in;
        outputs.channelBuffers64 = out;
    }
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = sizeof(Sample) == sizeof(float) ? kSample32 : kSample64;
    data.numSamples = n;
    data.numInputs = in != nullptr ? 1 : 0;
    data.numOutputs = out != nullptr ? 1 : 0;
    data.inputs = in != nullptr ? &inputs : nullptr;
    data.outputs = out != nullptr ? &outputs : nullptr;
    data.inputParameterChanges = changes;
    return processor->process(data);
}

inline std::u16string utf16(const char* text) {
    std::u16string out;
    for (; *text != '\0'; ++text) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    }
    return out;
}

inline std::string ascii(const char16_t* text, std::size_t capacity) {
    std::string out;
    for (std::size_t i = 0; i < capacity && text[i] != u'\0'; ++i) {
        out.push_back(static_cast<char>(text[i]));
    }
    return out;
}

}  // namespace brimtone::test::vst3host
