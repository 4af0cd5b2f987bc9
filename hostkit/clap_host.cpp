/*
 * Plays the host's part towards a CLAP plug-in: it loads a module and gets its factory, creates
 * and initialises instances from that, and supplies the event lists and memory streams they are
 * given. Failures of loading and creation are recorded for the caller to check, not thrown. The
 * lists and streams that hold data are C tables whose context points back at the C++ object, so
 * that object must stay in place while a plug-in uses its table. A module has to outlive its
 * instances, whose code and function tables lie in it.
 */
#include "hostkit/clap_host.h"

#include <algorithm>
#include <cstring>

namespace brimtone::hostkit::claphost {

clap::Host hostRecord(const char* name, const char* version) {
    return clap::Host{clap::kAbiVersion,
                      nullptr,
                      name,
                      "marrowlynx",
                      "",
                      version,
                      [](const clap::Host*, const char*) -> const void* { return nullptr; },
                      [](const clap::Host*) {},
                      [](const clap::Host*) {},
                      [](const clap::Host*) {}};
}

// ---------------------------------------------------------------------------
// Modules and instances

Module::Module(const std::string& path, Binding binding) : library(path, binding) {
    // The checks build on each other, and the first to fail leaves factory null, which is what
    // Instance tests.
    if (!library.loaded()) {
        failure = "cannot load plug-in '" + path + "': " + library.error();
        return;
    }
    entry = library.symbol<const clap::PluginEntry*>(clap::kEntrySymbol);
    if (entry == nullptr) {
        failure = "plug-in '" + path + "' has no CLAP entry (clap_entry)";
        return;
    }
    // Compared before any function of the entry is called, since those can be relied on only in a
    // compatible version.
    if (!clap::versionCompatible(entry->clapVersion)) {
        failure = "plug-in '" + path + "' has an incompatible CLAP version " +
                  std::to_string(entry->clapVersion.major) + "." + std::to_string(entry->clapVersion.minor);
        return;
    }
    if (entry->init == nullptr || entry->getFactory == nullptr || !entry->init(path.c_str())) {
        failure = "plug-in '" + path + "': clap_entry.init failed";
        return;
    }
    // Set before the factory is asked for, so that a module without one still gets its deinit.
    initialised = true;
    factory = static_cast<const clap::PluginFactory*>(entry->getFactory(clap::kPluginFactoryId));
    if (factory == nullptr) {
        failure = "plug-in '" + path + "' offers no CLAP plug-in factory or no plug-in in it";
    }
}

Module::~Module() {
    // Pairs deinit with an init that succeeded. The destructor's body runs before the library
    // member is destroyed, so the code is still there to call.
    if (initialised && !kept && entry->deinit != nullptr) {
        entry->deinit();
    }
}

void Module::keepLoaded() {
    kept = true;
    library.keepLoaded();
}

// A null id is kept as empty text for error(), because a std::string cannot be built from null;
// createPlugin still receives the null.
Instance::Instance(const Module& module, const clap::Host* host, const char* pluginId)
    : requestedId(pluginId != nullptr ? pluginId : "") {
    if (module.factory == nullptr) {
        failure = Failure::kNoFactory;
        // Copied, so that error() still works once the module is gone.
        moduleError = module.error();
        return;
    }
    plugin = module.factory->createPlugin(module.factory, host, pluginId);
    if (plugin == nullptr) {
        failure = Failure::kNotCreated;
        return;
    }
    if (!plugin->init(plugin)) {
        // A plug-in that refuses init must still be destroyed. Clearing the pointer keeps the
        // destructor from doing it again.
        plugin->destroy(plugin);
        plugin = nullptr;
        failure = Failure::kInitRefused;
        return;
    }
    // CLAP forbids asking for extensions before init. One the plug-in does not offer is null, so
    // callers must check.
    ports = extension<clap::PluginAudioPorts>(clap::kExtAudioPorts);
    params = extension<clap::PluginParams>(clap::kExtParams);
    state = extension<clap::PluginState>(clap::kExtState);
}

std::string Instance::error() const {
    switch (failure) {
        case Failure::kNone: break;
        case Failure::kNoFactory: return moduleError;
        case Failure::kNotCreated: return "created no instance of " + requestedId;
        case Failure::kInitRefused: return "init failed";
    }
    return {};
}

Instance::~Instance() { destroy(); }

// May be called repeatedly. The extension pointers are not cleared and must not be used
// afterwards.
void Instance::destroy() {
    if (plugin != nullptr) {
        plugin->destroy(plugin);
        plugin = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Events

EventList::EventList(std::size_t most) : limit(most) {
    list.context = this;
    list.size = [](const clap::InputEvents* l) -> std::uint32_t {
        return static_cast<std::uint32_t>(static_cast<const EventList*>(l->context)->starts.size());
    };
    list.get = [](const clap::InputEvents* l, std::uint32_t i) -> const clap::EventHeader* {
        const auto* self = static_cast<const EventList*>(l->context);
        // Records are found by word index because `words` may move as it grows. A header pointer
        // obtained earlier is therefore not to be used after another add.
        return i < self->starts.size() ? reinterpret_cast<const clap::EventHeader*>(&self->words[self->starts[i]])
                                       : nullptr;
    };
    if (limit != SIZE_MAX) {
        // Rounds up to whole 8-byte words: an event of 52 bytes would take 7. Spare bytes are not
        // included in this room.
        words.reserve(limit * ((sizeof(clap::ParamValueEvent) + 7) / 8));
        starts.reserve(limit);
    }
}

bool EventList::addRecord(const void* event, std::size_t bytes, std::size_t spareBytes) {
    if (starts.size() >= limit) {
        return false;
    }
    const std::size_t start = words.size();
    starts.push_back(start);
    // A 20-byte event with 8 spare bytes takes (20 + 8 + 7) / 8 = 4 words. The zero fill makes the
    // spare bytes and padding read as 0.
    words.resize(start + (bytes + spareBytes + 7) / 8, 0);
    std::memcpy(&words[start], event, bytes);
    return true;
}

bool EventList::addParamValue(clap::Id id, double value, std::uint32_t time, std::uint16_t space, void* cookie) {
    clap::ParamValueEvent e{};
    e.header = {sizeof e, time, space, clap::kEventParamValue, 0};
    e.paramId = id;
    e.cookie = cookie;
    // In CLAP -1 is a wildcard: the value is for the parameter as a whole, not for one note, port,
    // channel or key.
    e.noteId = -1;
    e.portIndex = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return add(e);
}

// One shared record is enough, as it keeps no state.
const clap::OutputEvents* droppingOutput() {
    static const clap::OutputEvents out{nullptr,
                                        [](const clap::OutputEvents*, const clap::EventHeader*) { return true; }};
    return &out;
}

ParamValueOutput::ParamValueOutput() {
    list.context = this;
    list.tryPush = [](const clap::OutputEvents* out, const clap::EventHeader* header) {
        auto* self = static_cast<ParamValueOutput*>(out->context);
        // Null is tested first, before the header is read, and is the only case here that answers
        // false.
        if (header == nullptr || header->spaceId != clap::kCoreEventSpace || header->type != clap::kEventParamValue) {
            return header != nullptr;
        }
        // A header claiming less than a full event is refused, as the copy would read past its
        // end. After 16 values the array is full until clear().
        if (header->size < sizeof(clap::ParamValueEvent) || self->count >= kCapacity) {
            return false;
        }
        std::memcpy(&self->events[self->count++], header, sizeof(clap::ParamValueEvent));
        return true;
    };
}

const clap::ParamValueEvent* ParamValueOutput::last(clap::Id id) const {
    // Searches backwards so that the newest value wins. The index is i - 1 because an unsigned
    // counter cannot drop below 0 to end the loop.
    for (std::size_t i = count; i > 0; --i) {
        if (events[i - 1].paramId == id) {
            return &events[i - 1];
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Streams

MemoryOutputStream::MemoryOutputStream(StreamScript s) : script(s) {
    stream.context = this;
    stream.write = [](const clap::OutputStream* os, const void* buffer, std::uint64_t size) -> std::int64_t {
        auto* self = static_cast<MemoryOutputStream*>(os->context);
        ++self->calls;
        // What is stored is also the count of bytes moved. With chunk 4 and failAt 10, writes of 8
        // bytes move 4, 4 and 2, and the next answers -1.
        const std::size_t moved = self->bytes.size();
        if (moved >= self->script.failAt) {
            return -1;
        }
        // The bytes before the failure still move.
        const std::size_t n = std::min({static_cast<std::size_t>(std::min<std::uint64_t>(size, SIZE_MAX)),
                                        self->script.chunk, self->script.failAt - moved});
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        self->bytes.insert(self->bytes.end(), p, p + n);
        return static_cast<std::int64_t>(n);
    };
}

MemoryInputStream::MemoryInputStream(std::vector<std::uint8_t> data, StreamScript s)
    : bytes(std::move(data)), script(s) {
    stream.context = this;
    stream.read = [](const clap::InputStream* is, void* buffer, std::uint64_t size) -> std::int64_t {
        auto* self = static_cast<MemoryInputStream*>(is->context);
        ++self->calls;
        // Tested before the end of the data, so if both fall at the same position the read answers
        // -1, not 0.
        if (self->position >= self->script.failAt) {
            return -1;
        }
        // endAt can shorten the data but not lengthen it: 10 bytes with endAt 6 and chunk 4 give
        // reads of 4, 2 and then 0.
        const std::size_t end = std::min(self->bytes.size(), self->script.endAt);
        const std::size_t left = self->position < end ? end - self->position : 0;
        // The 64-bit size is capped before the cast, so a narrower size_t cannot cut off its upper
        // bits.
        const std::size_t n = std::min({static_cast<std::size_t>(std::min<std::uint64_t>(size, SIZE_MAX)),
                                        self->script.chunk, self->script.failAt - self->position, left});
        // An empty vector's data() may be null, which memcpy does not allow even for 0 bytes.
        if (n > 0) {
            std::memcpy(buffer, self->bytes.data() + self->position, n);
        }
        self->position += n;
        return static_cast<std::int64_t>(n);
    };
}

}  // namespace brimtone::hostkit::claphost
