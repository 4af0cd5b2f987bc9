// A small CLAP host for the tests, written against our own interface layer:
// it loads a module as a host does, finds clap_entry, creates plug-ins from
// the factory, and supplies the event lists and streams a host hands over.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clap/interface/clap_abi.h"
#include "plugin_loader.h"

namespace brimtone::test {

namespace clap = brimtone::clap;

inline constexpr char kClapPluginId[] = "com.marrowlynx.brimtone";

// The host record: it offers no extensions and ignores requests.
inline const clap::Host* testHost() {
    static const clap::Host host{
        clap::kAbiVersion,
        nullptr,
        "brimtone-tests",
        "marrowlynx",
        "",
        "1.0",
        [](const clap::Host*, const char*) -> const void* { return nullptr; },
        [](const clap::Host*) {},
        [](const clap::Host*) {},
        [](const clap::Host*) {},
    };
    return &host;
}

// A CLAP module, loaded and initialised for as long as this lives.
class ClapModule {
public:
    explicit ClapModule(const char* path) : library(path) {
        entry = library.symbol<const clap::PluginEntry*>(clap::kEntrySymbol);
        if (entry != nullptr && entry->init != nullptr && entry->init(path)) {
            initialised = true;
            factory = static_cast<const clap::PluginFactory*>(entry->getFactory(clap::kPluginFactoryId));
        }
    }
    ~ClapModule() {
        if (initialised) {
            entry->deinit();
        }
    }
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    const std::string& error() const { return library.error(); }

    const clap::PluginEntry* entry = nullptr;
    const clap::PluginFactory* factory = nullptr;

private:
    PluginLibrary library;
    bool initialised = false;
};

// One plug-in instance with its extensions, destroyed with this object.
class ClapInstance {
public:
    explicit ClapInstance(const ClapModule& module) {
        if (module.factory != nullptr) {
            plugin = module.factory->createPlugin(module.factory, testHost(), kClapPluginId);
        }
        if (plugin != nullptr && !plugin->init(plugin)) {
            plugin->destroy(plugin);
            plugin = nullptr;
        }
        if (plugin != nullptr) {
            ports = extension<clap::PluginAudioPorts>(clap::kExtAudioPorts);
            params = extension<clap::PluginParams>(clap::kExtParams);
            state = extension<clap::PluginState>(clap::kExtState);
        }
    }
    ~ClapInstance() {
        if (plugin != nullptr) {
            plugin->destroy(plugin);
        }
    }
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    template <typename Extension>
    const Extension* extension(const char* id) const {
        return static_cast<const Extension*>(plugin->getExtension(plugin, id));
    }

    double dryWet() const {
        double value = -1.0;
        params->getValue(plugin, 0, &value);
        return value;
    }

    const clap::Plugin* plugin = nullptr;
    const clap::PluginAudioPorts* ports = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;
};

// An input event list over any events, each stored in its own record.
class EventList {
public:
    EventList() {
        list.context = this;
        list.size = [](const clap::InputEvents* l) -> std::uint32_t {
            return static_cast<std::uint32_t>(static_cast<const EventList*>(l->context)->events.size());
        };
        list.get = [](const clap::InputEvents* l, std::uint32_t i) -> const clap::EventHeader* {
            const auto& all = static_cast<const EventList*>(l->context)->events;
            return i < all.size() ? reinterpret_cast<const clap::EventHeader*>(all[i].data()) : nullptr;
        };
    }
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    template <typename Event>
    void add(const Event& event) {
        std::vector<std::uint64_t> storage((sizeof event + 7) / 8);
        std::memcpy(storage.data(), &event, sizeof event);
        events.push_back(std::move(storage));
    }

    void addParamValue(clap::Id id, double value, std::uint32_t time = 0, std::uint16_t space = clap::kCoreEventSpace) {
        clap::ParamValueEvent e{};
        e.header = {sizeof e, time, space, clap::kEventParamValue, 0};
        e.paramId = id;
        e.noteId = -1;
        e.portIndex = -1;
        e.channel = -1;
        e.key = -1;
        e.value = value;
        add(e);
    }

    void clear() { events.clear(); }
    const clap::InputEvents* get() const { return &list; }

private:
    clap::InputEvents list{};
    std::vector<std::vector<std::uint64_t>> events;
};

// An output event list that accepts and drops everything.
inline const clap::OutputEvents* droppingOutput() {
    static const clap::OutputEvents out{nullptr,
                                        [](const clap::OutputEvents*, const clap::EventHeader*) { return true; }};
    return &out;
}

// A stream over a byte vector that moves at most `chunk` bytes per call and
// fails (answers -1) once `failAt` bytes have moved; `endAt` ends an input
// early (answers 0).
struct StreamScript {
    std::size_t chunk = 1u << 20;
    std::size_t failAt = SIZE_MAX;
    std::size_t endAt = SIZE_MAX;
};

class MemoryOutputStream {
public:
    explicit MemoryOutputStream(StreamScript s = {}) : script(s) {
        stream.context = this;
        stream.write = [](const clap::OutputStream* os, const void* buffer, std::uint64_t size) -> std::int64_t {
            auto* self = static_cast<MemoryOutputStream*>(os->context);
            ++self->calls;
            if (self->bytes.size() >= self->script.failAt) {
                return -1;
            }
            std::size_t n = static_cast<std::size_t>(size) < self->script.chunk ? static_cast<std::size_t>(size)
                                                                                 : self->script.chunk;
            const auto* p = static_cast<const std::uint8_t*>(buffer);
            self->bytes.insert(self->bytes.end(), p, p + n);
            return static_cast<std::int64_t>(n);
        };
    }
    const clap::OutputStream* get() const { return &stream; }

    std::vector<std::uint8_t> bytes;
    int calls = 0;

private:
    StreamScript script;
    clap::OutputStream stream{};
};

class MemoryInputStream {
public:
    MemoryInputStream(std::vector<std::uint8_t> data, StreamScript s = {}) : bytes(std::move(data)), script(s) {
        stream.context = this;
        stream.read = [](const clap::InputStream* is, void* buffer, std::uint64_t size) -> std::int64_t {
            auto* self = static_cast<MemoryInputStream*>(is->context);
            ++self->calls;
            if (self->position >= self->script.failAt) {
                return -1;
            }
            std::size_t left = self->bytes.size() - self->position;
            if (self->script.endAt < self->bytes.size()) {
                left = self->position < self->script.endAt ? self->script.endAt - self->position : 0;
            }
            std::size_t n = static_cast<std::size_t>(size) < left ? static_cast<std::size_t>(size) : left;
            n = n < self->script.chunk ? n : self->script.chunk;
            if (n > 0) {
                std::memcpy(buffer, self->bytes.data() + self->position, n);
            }
            self->position += n;
            return static_cast<std::int64_t>(n);
        };
    }
    const clap::InputStream* get() const { return &stream; }

    int calls = 0;

private:
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    StreamScript script;
    clap::InputStream stream{};
};

// Processes one stereo block, 32- or 64-bit, in place or not.
template <typename Sample>
std::int32_t processBlock(const clap::Plugin* plugin, Sample* inL, Sample* inR, Sample* outL, Sample* outR,
                          std::uint32_t frames, const clap::InputEvents* events) {
    Sample* inChannels[2] = {inL, inR};
    Sample* outChannels[2] = {outL, outR};
    clap::AudioBuffer in{};
    clap::AudioBuffer out{};
    in.channelCount = 2;
    out.channelCount = 2;
    if constexpr (sizeof(Sample) == sizeof(double)) {
        in.samples64 = inChannels;
        out.samples64 = outChannels;
    } else {
        in.samples32 = inChannels;
        out.samples32 = outChannels;
    }
    clap::Process block{};
    block.steadyTime = -1;
    block.framesCount = frames;
    block.audioInputs = &in;
    block.audioOutputs = &out;
    block.audioInputsCount = 1;
    block.audioOutputsCount = 1;
    block.inEvents = events;
    block.outEvents = droppingOutput();
    return plugin->process(plugin, &block);
}

}  // namespace brimtone::test
