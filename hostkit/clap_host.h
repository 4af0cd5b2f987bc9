// The host side of CLAP, over our own interface layer (clap/interface/): a
// module loaded and initialised, plug-in instances with their extensions, the
// host record, event lists, streams and the records of a process call.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clap/interface/clap_abi.h"
#include "hostkit/library.h"

namespace brimtone::hostkit::claphost {

namespace clap = brimtone::clap;

// A host record under the given name and version (both must outlive it)
// that offers no extensions and ignores every request.
clap::Host hostRecord(const char* name, const char* version);

// A module, loaded and initialised for as long as this lives, unless kept
// loaded.
class Module {
public:
    explicit Module(const std::string& path, Binding binding = Binding::kNow);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Leaves the module initialised and loaded for the life of the process.
    void keepLoaded();

    // What went wrong, one line, when there is no factory.
    const std::string& error() const { return failure; }

    const clap::PluginEntry* entry = nullptr;
    const clap::PluginFactory* factory = nullptr;

private:
    ModuleLibrary library;
    std::string failure;
    bool initialised = false;
    bool kept = false;
};

// One plug-in instance, initialised, with its extensions; destroyed with
// this object.
class Instance {
public:
    Instance(const Module& module, const clap::Host* host, const char* pluginId);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // What went wrong when there is no plug-in.
    enum class Failure { kNone, kNoFactory, kNotCreated, kInitRefused };
    Failure failed() const { return failure; }
    // The same as one line.
    std::string error() const;

    // Destroys the plug-in before this goes.
    void destroy();

    template <typename Extension>
    const Extension* extension(const char* id) const {
        return static_cast<const Extension*>(plugin->getExtension(plugin, id));
    }

    const clap::Plugin* plugin = nullptr;
    const clap::PluginAudioPorts* ports = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;

private:
    Failure failure = Failure::kNone;
    std::string moduleError;
    std::string requestedId;
};

// An input event list. Each event is kept in a record of its own, 8-byte
// aligned, as long as the event (and `spareBytes` more). A list with a
// limit takes at most that many parameter-value events and makes room for
// them at once, so that within its limit it never allocates.
class EventList {
public:
    explicit EventList(std::size_t limit = SIZE_MAX);
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    // False when the list already holds its limit.
    template <typename Event>
    bool add(const Event& event, std::size_t spareBytes = 0) {
        return addRecord(&event, sizeof event, spareBytes);
    }
    bool addParamValue(clap::Id id, double value, std::uint32_t time = 0,
                       std::uint16_t space = clap::kCoreEventSpace, void* cookie = nullptr);

    void clear() {
        words.clear();
        starts.clear();
    }
    bool empty() const { return starts.empty(); }
    std::size_t size() const { return starts.size(); }
    const clap::InputEvents* get() const { return &list; }

private:
    bool addRecord(const void* event, std::size_t bytes, std::size_t spareBytes);

    clap::InputEvents list{};
    std::vector<std::uint64_t> words;
    std::vector<std::size_t> starts;
    std::size_t limit;
};

// An output event list that accepts and drops everything.
const clap::OutputEvents* droppingOutput();

// An output event list that keeps the parameter-value events a plug-in
// sends within one block, in room made beforehand (pushing never
// allocates), as hosts read them for parameters the plug-in reports; other
// events are taken and dropped, and a value beyond the room is refused.
class ParamValueOutput {
public:
    static constexpr std::size_t kCapacity = 16;
    ParamValueOutput();
    ParamValueOutput(const ParamValueOutput&) = delete;
    ParamValueOutput& operator=(const ParamValueOutput&) = delete;

    const clap::OutputEvents* get() const { return &list; }
    void clear() { count = 0; }
    std::size_t size() const { return count; }
    const clap::ParamValueEvent& operator[](std::size_t index) const { return events[index]; }
    // The last value sent for `id`, or null when none was.
    const clap::ParamValueEvent* last(clap::Id id) const;

private:
    clap::OutputEvents list{};
    std::array<clap::ParamValueEvent, kCapacity> events{};
    std::size_t count = 0;
};

// How a stream moves bytes: at most `chunk` per call; once `failAt` bytes
// have moved, every call fails (answers -1); an input ends (answers 0) after
// `endAt` bytes.
struct StreamScript {
    std::size_t chunk = SIZE_MAX;
    std::size_t failAt = SIZE_MAX;
    std::size_t endAt = SIZE_MAX;
};

// An output stream into a byte vector.
class MemoryOutputStream {
public:
    explicit MemoryOutputStream(StreamScript s = {});
    MemoryOutputStream(const MemoryOutputStream&) = delete;
    MemoryOutputStream& operator=(const MemoryOutputStream&) = delete;
    const clap::OutputStream* get() const { return &stream; }

    std::vector<std::uint8_t> bytes;
    int calls = 0;

private:
    StreamScript script;
    clap::OutputStream stream{};
};

// An input stream over a byte vector.
class MemoryInputStream {
public:
    explicit MemoryInputStream(std::vector<std::uint8_t> data, StreamScript s = {});
    MemoryInputStream(const MemoryInputStream&) = delete;
    MemoryInputStream& operator=(const MemoryInputStream&) = delete;
    const clap::InputStream* get() const { return &stream; }

    int calls = 0;

private:
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    StreamScript script;
    clap::InputStream stream{};
};

// The records of process calls on one input and one output port, kept
// between blocks: a host fills them once and changes only what differs.
template <typename Sample>
struct BlockRecords {
    BlockRecords(std::uint32_t inputChannels, std::uint32_t outputChannels) {
        input.channelCount = inputChannels;
        output.channelCount = outputChannels;
        process.audioInputs = &input;
        process.audioOutputs = &output;
        process.audioInputsCount = inputChannels > 0 ? 1 : 0;
        process.audioOutputsCount = outputChannels > 0 ? 1 : 0;
        process.outEvents = droppingOutput();
    }

    void set(Sample** inputs, Sample** outputs, std::uint32_t frames, const clap::InputEvents* events,
             std::int64_t steadyTime = -1) {
        if constexpr (sizeof(Sample) == sizeof(double)) {
            input.samples64 = inputs;
            output.samples64 = outputs;
        } else {
            input.samples32 = inputs;
            output.samples32 = outputs;
        }
        process.steadyTime = steadyTime;
        process.framesCount = frames;
        process.inEvents = events;
    }

    clap::AudioBuffer input{};
    clap::AudioBuffer output{};
    clap::Process process{};
};

// Processes one stereo block, 32- or 64-bit, in place or not. The output
// port is handed over with every constant bit set, as a host may leave them
// from an earlier block; `constantMask`, when given, receives what the
// plug-in left there.
template <typename Sample>
std::int32_t processBlock(const clap::Plugin* plugin, Sample* inL, Sample* inR, Sample* outL, Sample* outR,
                          std::uint32_t frames, const clap::InputEvents* events,
                          std::uint64_t* constantMask = nullptr) {
    Sample* inChannels[2] = {inL, inR};
    Sample* outChannels[2] = {outL, outR};
    BlockRecords<Sample> records(2, 2);
    records.set(inChannels, outChannels, frames, events);
    records.output.constantMask = ~std::uint64_t{0};
    const std::int32_t status = plugin->process(plugin, &records.process);
    if (constantMask != nullptr) {
        *constantMask = records.output.constantMask;
    }
    return status;
}

}  // namespace brimtone::hostkit::claphost
