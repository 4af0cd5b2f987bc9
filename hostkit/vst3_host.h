// The host side of VST3, over our own interface layer (vst3/interface/): a
// module loaded and entered, instances with their component, processor and
// controller, and the objects a host hands a plug-in (a memory stream,
// parameter change queues, the records of a process call). Nothing here
// allocates while a block is processed.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/library.h"
#include "vst3/interface/vst3_audio.h"

namespace brimtone::hostkit::vst3host {

using namespace brimtone::vst3;

// ---------------------------------------------------------------------------
// Texts

// Latin-1 text as the UTF-16 a plug-in takes.
std::u16string utf16(const char* text);
// UTF-16 text up to its NUL or `capacity`, each unit as one byte.
std::string ascii(const char16_t* text, std::size_t capacity);
// The same, with every unit outside ASCII shown as '?'.
std::string printable(const char16_t* text, std::size_t capacity);
// An 8-bit text field up to its NUL or `capacity`.
std::string ascii(const char8* text, std::size_t capacity);
// A class ID as 32 hex digits, byte by byte.
std::string hex(const char8* id);

// ---------------------------------------------------------------------------
// What a host hands a plug-in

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

    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef iid, void** object) override;
    uint32 BRIMTONE_VST3_CALL addRef() override { return static_cast<uint32>(++references); }
    uint32 BRIMTONE_VST3_CALL release() override { return static_cast<uint32>(--references); }
    tresult BRIMTONE_VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult BRIMTONE_VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult BRIMTONE_VST3_CALL seek(int64 pos, int32 mode, int64* result) override;
    tresult BRIMTONE_VST3_CALL tell(int64* pos) override;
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

    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef, void** object) override;
    uint32 BRIMTONE_VST3_CALL addRef() override { return 1; }
    uint32 BRIMTONE_VST3_CALL release() override { return 1; }
    ParamId BRIMTONE_VST3_CALL getParameterId() override { return id; }
    int32 BRIMTONE_VST3_CALL getPointCount() override { return count; }
    tresult BRIMTONE_VST3_CALL getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    tresult BRIMTONE_VST3_CALL addPoint(int32 sampleOffset, ParamValue value, int32& index) override;
};

// The parameter changes of one block: up to `capacity` queues, all made
// when this is (four unless asked for more).
class ParamChanges final : public IParameterChanges {
public:
    explicit ParamChanges(std::size_t capacity = 4) : queues(capacity) {}
    virtual ~ParamChanges() = default;
    std::vector<ParamQueue> queues;
    int32 count = 0;

    void clear() { count = 0; }
    bool empty() const { return count == 0; }
    // Adds a point to the queue of `id`, making the queue if needed.
    void add(ParamId id, int32 offset, ParamValue value);
    // Makes `value` the only point of the queue of `id`, at the block's start.
    void set(ParamId id, ParamValue value);

    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef, void** object) override;
    uint32 BRIMTONE_VST3_CALL addRef() override { return 1; }
    uint32 BRIMTONE_VST3_CALL release() override { return 1; }
    int32 BRIMTONE_VST3_CALL getParameterCount() override { return count; }
    IParamValueQueue* BRIMTONE_VST3_CALL getParameterData(int32 index) override;
    IParamValueQueue* BRIMTONE_VST3_CALL addParameterData(const ParamId& id, int32& index) override;
};

// A parameter's last point in a block's changes, as hosts read a plug-in's
// output parameter changes: its sample offset and value. Empty when the
// changes hold no point for `id`.
struct ParamPoint {
    int32 offset = 0;
    ParamValue value = 0.0;
};
std::optional<ParamPoint> lastPoint(IParameterChanges& changes, ParamId id);

// The records of process calls on one input and one output bus, kept
// between blocks: a host fills them once and changes only what differs.
template <typename Sample>
struct BlockRecords {
    BlockRecords(int32 inputChannels, int32 outputChannels, int32 processMode = kRealtime) {
        inputBus.numChannels = inputChannels;
        outputBus.numChannels = outputChannels;
        data.processMode = processMode;
        data.symbolicSampleSize = sizeof(Sample) == sizeof(float) ? kSample32 : kSample64;
    }

    // The block's channels, frames and changes; a null side, or one without
    // channels, leaves its bus out of the call.
    void set(Sample** inputs, Sample** outputs, int32 frames, IParameterChanges* changes) {
        if constexpr (sizeof(Sample) == sizeof(float)) {
            inputBus.channelBuffers32 = inputs;
            outputBus.channelBuffers32 = outputs;
        } else {
            inputBus.channelBuffers64 = inputs;
            outputBus.channelBuffers64 = outputs;
        }
        const bool withInputs = inputs != nullptr && inputBus.numChannels > 0;
        const bool withOutputs = outputs != nullptr && outputBus.numChannels > 0;
        data.numSamples = frames;
        data.numInputs = withInputs ? 1 : 0;
        data.numOutputs = withOutputs ? 1 : 0;
        data.inputs = withInputs ? &inputBus : nullptr;
        data.outputs = withOutputs ? &outputBus : nullptr;
        data.inputParameterChanges = changes;
    }

    AudioBusBuffers inputBus{};
    AudioBusBuffers outputBus{};
    ProcessData data{};
};

// Calls process for one stereo block of either precision; `changes` may be
// null; a null `in` or `out` pair leaves that side's bus out. The output bus
// is handed over with every silence flag set, as a host may leave them from
// an earlier block; `silenceFlags`, when given, receives what the plug-in
// left there. `outputChanges`, when given, is where the plug-in reports its
// output parameters.
template <typename Sample>
tresult processBlock(IAudioProcessor* processor, Sample** in, Sample** out, int32 n, IParameterChanges* changes,
                     uint64* silenceFlags = nullptr, IParameterChanges* outputChanges = nullptr) {
    BlockRecords<Sample> records(2, 2);
    records.set(in, out, n, changes);
    records.data.outputParameterChanges = outputChanges;
    records.outputBus.silenceFlags = ~uint64{0};
    const tresult result = processor->process(records.data);
    if (silenceFlags != nullptr) {
        *silenceFlags = records.outputBus.silenceFlags;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Modules and instances

// The module file of a bundle for this platform: Contents/<arch>/<name>.so
// (or .vst3 on Windows); `path` itself when it names a file. Empty when
// there is none, with `lookedFor` saying where it was looked for.
std::string bundleModule(const std::string& path, std::string& lookedFor);

// A module, loaded and entered, and its factory; released, exited and
// unloaded again when this goes, unless kept loaded.
class Module {
public:
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Leaves the module entered and loaded for the life of the process.
    void keepLoaded();

    // What went wrong, one line, when there is no factory.
    const std::string& error() const { return failure; }

    ModuleLibrary library;
    bool entered = false;
    IPluginFactory* factory = nullptr;

    // The first class's ID, as the factory lists it.
    std::array<char8, 16> classId() const;
    // The first class in the audio module category, with what the second
    // factory version adds about it. False when there is none.
    struct AudioClass {
        std::array<char8, 16> id{};
        std::string name, vendor, version, subCategories, sdkVersion;
    };
    bool findAudioModuleClass(AudioClass& found) const;

private:
    std::string failure;
    bool kept = false;
};

// One instance of a class: its component, initialised, the processor view
// and the controller, the component itself or a class of its own that is
// made, initialised and handed the component's state. Released together.
class Instance {
public:
    explicit Instance(const Module& module);
    Instance(const Module& module, const std::array<char8, 16>& classId);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ready() const { return component != nullptr && processor != nullptr && controller != nullptr; }
    // What went wrong, one line, when there is no component or processor.
    const std::string& error() const { return failure; }
    bool controllerApart() const { return separateController; }

    // Stereo in, stereo out, the given precision, sample rate and longest
    // block, then active and processing.
    bool start(int32 sampleSize, int32 maxBlock, double sampleRate);

    // What the processor's IProcessContextRequirements answers (the
    // process-context fields it reads), or nothing when it does not answer
    // it: hosts of SDK 3.7 and later ask every processor of that era.
    std::optional<uint32> processContextRequirements() const;

    // Terminates and releases everything before this goes.
    void release();

    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;

private:
    // Where queryInterface writes the views (members, so no pointer to a
    // local is handed to the module).
    void* componentView = nullptr;
    void* processorView = nullptr;
    void* controllerView = nullptr;
    bool separateController = false;
    std::string failure;
};

}  // namespace brimtone::hostkit::vst3host
