// Brimtone.clap's whole CLAP surface, loaded with dlopen and driven by
// arbitrary sequences of calls: the entry and the factory with any ids, the
// plug-in's lifecycle in any order, blocks of any length and precision with
// any events, and the extensions, including state streams that deliver
// hostile bytes a few at a time, end early or fail.
//
// Every buffer this host passes is its own and as large as it says. Besides
// crashes and sanitizer reports, each answer is checked against a model of
// the instance: the Dry/Wet value, what activate and start_processing allow,
// which ids the entry, factory and extensions accept, and the saved bytes.
//
// Input: a list of commands, each a command byte followed by its arguments.
#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "clap/interface/clap_abi.h"
#include "fuzz_input.h"

namespace brimtone::fuzz {
namespace {

namespace clap = brimtone::clap;

const clap::PluginEntry* entry = nullptr;
const clap::PluginFactory* factory = nullptr;

constexpr char kPluginId[] = "com.marrowlynx.brimtone";
constexpr char kGuard = '\x5a';

const clap::Host kHost{clap::kAbiVersion,
                       nullptr,
                       "fuzz",
                       "marrowlynx",
                       "",
                       "1",
                       [](const clap::Host*, const char*) -> const void* { return nullptr; },
                       [](const clap::Host*) {},
                       [](const clap::Host*) {},
                       [](const clap::Host*) {}};

std::uint32_t bitsOf(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float floatOf(std::uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

float mended(float v) {
    if (std::isnan(v) || v < 0.0f) {
        return 0.0f;
    }
    return v > 1.0f ? 1.0f : v;
}

// A string from the input: one of the names the plug-in knows (maybe cut
// short or lengthened), or up to 40 arbitrary bytes. It ends at its first
// NUL, as the plug-in reads it.
std::string takeName(FuzzInput& in) {
    static const char* const known[] = {kPluginId,          clap::kPluginFactoryId, clap::kExtAudioPorts,
                                        clap::kExtParams,   clap::kExtState,        clap::kExtLatency,
                                        clap::kExtTail,     "clap.gui",             "clap.note-ports"};
    const std::uint8_t how = in.take<std::uint8_t>();
    if ((how & 1) == 0) {
        std::string name = known[(how >> 1) % std::size(known)];
        if ((how & 0x80) != 0 && !name.empty()) {
            name.pop_back();
        } else if ((how & 0x40) != 0) {
            name.push_back(static_cast<char>(in.take<std::uint8_t>()));
        }
        return name.c_str();
    }
    char bytes[40];
    const std::size_t n = in.takeBytes(bytes, in.take<std::uint8_t>() % sizeof bytes);
    return std::string(bytes, n).c_str();
}

bool isKnownExtension(std::string_view id) {
    return id == clap::kExtAudioPorts || id == clap::kExtParams || id == clap::kExtState ||
           id == clap::kExtLatency || id == clap::kExtTail;
}

// Events of any kind; the model learns the last valid Dry/Wet among them.
class Events {
public:
    Events() {
        list.context = this;
        list.size = [](const clap::InputEvents* l) {
            return static_cast<std::uint32_t>(static_cast<const Events*>(l->context)->records.size());
        };
        list.get = [](const clap::InputEvents* l, std::uint32_t i) -> const clap::EventHeader* {
            const auto& all = static_cast<const Events*>(l->context)->records;
            return i < all.size() ? reinterpret_cast<const clap::EventHeader*>(all[i].data()) : nullptr;
        };
    }

    // Reads up to 7 events; answers the value a correct plug-in keeps.
    bool read(FuzzInput& in, float& dryWet) {
        records.clear();
        bool changed = false;
        const int count = in.take<std::uint8_t>() % 8;
        for (int k = 0; k < count; ++k) {
            const std::uint8_t kind = in.take<std::uint8_t>();
            clap::ParamValueEvent e{};
            e.header.time = in.take<std::uint8_t>();
            e.header.spaceId = (kind & 1) != 0 ? in.take<std::uint16_t>() : clap::kCoreEventSpace;
            e.header.type = (kind & 2) != 0 ? in.take<std::uint16_t>() : clap::kEventParamValue;
            e.header.size = (kind & 4) != 0 ? in.take<std::uint8_t>() : sizeof e;
            e.paramId = (kind & 8) != 0 ? in.take<std::uint32_t>() : 0;
            e.noteId = -1;
            e.portIndex = -1;
            e.channel = -1;
            e.key = -1;
            e.value = (kind & 16) != 0 ? in.take<double>() : static_cast<double>(in.take<std::uint16_t>()) / 65535.0;
            // The record is always as long as the largest event read here,
            // whatever its header claims.
            std::vector<std::uint64_t> storage(sizeof e / 8 + 1, 0);
            std::memcpy(storage.data(), &e, sizeof e);
            records.push_back(std::move(storage));
            if (e.header.spaceId == clap::kCoreEventSpace && e.header.type == clap::kEventParamValue &&
                e.header.size >= sizeof e && e.paramId == 0) {
                dryWet = mended(static_cast<float>(e.value));
                changed = true;
            }
        }
        return changed;
    }

    const clap::InputEvents* get() const { return &list; }

private:
    clap::InputEvents list{};
    std::vector<std::vector<std::uint64_t>> records;
};

// A stream script: bytes per call, and the count after which it fails or ends.
struct Script {
    std::size_t chunk;
    std::size_t failAt;
    std::size_t endAt;
    std::size_t moved = 0;
    std::vector<std::uint8_t> bytes;

    static Script take(FuzzInput& in) {
        const std::uint8_t how = in.take<std::uint8_t>();
        Script s{1u + (how & 3u), SIZE_MAX, SIZE_MAX, 0, {}};
        if ((how & 4) != 0) {
            s.failAt = in.take<std::uint8_t>() % 6;
        }
        if ((how & 8) != 0) {
            s.endAt = in.take<std::uint8_t>() % 6;
        }
        if ((how & 16) != 0) {
            s.chunk = 4096;  // all at once
        }
        return s;
    }

    std::int64_t move(std::uint64_t size, void* into, const void* from) {
        if (moved >= failAt) {
            return -1;
        }
        std::size_t n = size < chunk ? static_cast<std::size_t>(size) : chunk;
        n = n < failAt - moved ? n : failAt - moved;  // the bytes before the failure still move
        if (from == nullptr) {  // reading: limited by what is there
            const std::size_t end = bytes.size() < endAt ? bytes.size() : endAt;
            const std::size_t left = moved < end ? end - moved : 0;
            n = n < left ? n : left;
            if (n > 0) {
                std::memcpy(into, bytes.data() + moved, n);
            }
        } else {
            const auto* p = static_cast<const std::uint8_t*>(from);
            bytes.insert(bytes.end(), p, p + n);
        }
        moved += n;
        return static_cast<std::int64_t>(n);
    }
};

struct Instance {
    const clap::Plugin* plugin = nullptr;
    const clap::PluginAudioPorts* ports = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;
    const clap::PluginLatency* latency = nullptr;
    const clap::PluginTail* tail = nullptr;
    float dryWet = 0.0f;
    bool active = false;
    bool processing = false;

    void open() {
        plugin = factory->createPlugin(factory, &kHost, kPluginId);
        require(plugin != nullptr && plugin->init(plugin), "the factory made no instance");
        ports = static_cast<const clap::PluginAudioPorts*>(plugin->getExtension(plugin, clap::kExtAudioPorts));
        params = static_cast<const clap::PluginParams*>(plugin->getExtension(plugin, clap::kExtParams));
        state = static_cast<const clap::PluginState*>(plugin->getExtension(plugin, clap::kExtState));
        latency = static_cast<const clap::PluginLatency*>(plugin->getExtension(plugin, clap::kExtLatency));
        tail = static_cast<const clap::PluginTail*>(plugin->getExtension(plugin, clap::kExtTail));
        require(ports && params && state && latency && tail, "an extension is missing");
    }

    void checkValue() const {
        double value = -1.0;
        require(params->getValue(plugin, 0, &value), "get_value refused Dry/Wet");
        require(bitsOf(static_cast<float>(value)) == bitsOf(dryWet), "Dry/Wet differs from the model");
    }
};

template <typename Sample>
void processBlock(Instance& m, FuzzInput& in) {
    const std::uint8_t how = in.take<std::uint8_t>();
    const std::uint32_t frames = (how & 1) != 0 ? in.take<std::uint16_t>() % 2048u : in.take<std::uint8_t>() % 70u;
    std::vector<Sample> bufL(frames + 1), bufR(frames + 1), outL(frames + 1), outR(frames + 1);
    for (std::uint32_t i = 0; i < frames && !in.empty(); ++i) {
        bufL[i] = static_cast<Sample>(in.take<float>());
        bufR[i] = static_cast<Sample>((how & 2) != 0 ? in.take<float>() : static_cast<float>(bufL[i]));
    }
    Sample* ins[2] = {bufL.data(), bufR.data()};
    Sample* outs[2] = {outL.data(), outR.data()};
    const bool inPlace = (how & 4) != 0;
    clap::AudioBuffer inBuf{nullptr, nullptr, 2, 0, 0};
    clap::AudioBuffer outBuf{nullptr, nullptr, 2, 0, 0};
    if constexpr (sizeof(Sample) == sizeof(double)) {
        inBuf.samples64 = ins;
        outBuf.samples64 = inPlace ? ins : outs;
    } else {
        inBuf.samples32 = ins;
        outBuf.samples32 = inPlace ? ins : outs;
    }
    // A spoiled block: the plug-in must refuse it and render nothing.
    const bool spoiled = (how & 8) != 0;
    if (spoiled) {
        switch (in.take<std::uint8_t>() % 4) {
            case 0: inBuf.channelCount = 1; break;
            case 1: outBuf.channelCount = 0; break;
            case 2: inBuf.samples32 = nullptr; inBuf.samples64 = nullptr; break;
            default: ins[1] = nullptr; break;
        }
    }
    Events events;
    const bool withEvents = (how & 16) != 0;
    if (withEvents) {
        events.read(in, m.dryWet);
    }
    clap::Process block{-1, frames, nullptr, &inBuf, &outBuf, 1, 1, withEvents ? events.get() : nullptr, nullptr};
    const std::int32_t status = m.plugin->process(m.plugin, &block);
    bool expectOk = m.active && (frames == 0 || !spoiled);
    require(status == (expectOk ? clap::kProcessContinue : clap::kProcessError), "unexpected process status");
    m.checkValue();
}

void step(Instance& m, FuzzInput& in) {
    switch (in.take<std::uint8_t>() % 18) {
        case 0: {
            const std::string id = takeName(in);
            const void* f = entry->getFactory(id.c_str());
            require((f != nullptr) == (id == clap::kPluginFactoryId), "get_factory answered a wrong id");
            break;
        }
        case 1: {
            const std::uint32_t index = in.take<std::uint8_t>() % 3;
            require((factory->descriptor(factory, index) != nullptr) == (index == 0), "descriptor index");
            require(factory->pluginCount(factory) == 1, "plug-in count");
            break;
        }
        case 2: {
            const std::string id = takeName(in);
            const bool withHost = (in.take<std::uint8_t>() & 1) != 0;
            const clap::Plugin* p = factory->createPlugin(factory, withHost ? &kHost : nullptr, id.c_str());
            require((p != nullptr) == (withHost && id == kPluginId), "create_plugin answered a wrong id");
            if (p != nullptr) {
                p->destroy(p);
            }
            break;
        }
        case 3: {
            const std::string id = takeName(in);
            const void* ext = m.plugin->getExtension(m.plugin, id.c_str());
            require((ext != nullptr) == isKnownExtension(id), "get_extension answered a wrong id");
            break;
        }
        case 4: {
            const double rate = (in.take<std::uint8_t>() & 1) != 0 ? in.take<double>() : 48000.0;
            const std::uint32_t minFrames = in.take<std::uint16_t>();
            const std::uint32_t maxFrames = in.take<std::uint16_t>();
            const bool ok = m.plugin->activate(m.plugin, rate, minFrames, maxFrames);
            require(ok == (std::isfinite(rate) && rate > 0.0), "activate");
            m.active = m.active || ok;
            break;
        }
        case 5:
            m.plugin->deactivate(m.plugin);
            m.active = false;
            m.processing = false;
            break;
        case 6:
            require(m.plugin->startProcessing(m.plugin) == m.active, "start_processing");
            m.processing = m.active;
            break;
        case 7:
            m.plugin->stopProcessing(m.plugin);
            m.processing = false;
            break;
        case 8:
            m.plugin->reset(m.plugin);
            m.checkValue();
            break;
        case 9:
            processBlock<float>(m, in);
            break;
        case 10:
            processBlock<double>(m, in);
            break;
        case 11: {
            Events events;
            events.read(in, m.dryWet);
            m.params->flush(m.plugin, events.get(), nullptr);
            m.checkValue();
            break;
        }
        case 12: {
            const double value = (in.take<std::uint8_t>() & 1) != 0 ? in.take<double>() : in.take<float>();
            const std::uint32_t capacity = in.take<std::uint8_t>() % 40;
            char text[48];
            std::memset(text, kGuard, sizeof text);
            const bool ok = m.params->valueToText(m.plugin, 0, value, text, capacity);
            require(ok == (capacity > 0), "value_to_text");
            for (std::size_t i = capacity; i < sizeof text; ++i) {
                require(text[i] == kGuard, "value_to_text wrote past the buffer");
            }
            if (ok) {
                require(std::memchr(text, '\0', capacity) != nullptr, "value_to_text left no NUL");
            }
            break;
        }
        case 13: {
            const std::string text = takeName(in);
            double value = -1.0;
            if (m.params->textToValue(m.plugin, 0, text.c_str(), &value)) {
                require(value >= 0.0 && value <= 1.0, "text_to_value left the range");
                // The text of any value reads back to a value with the same text.
                char shown[32];
                char again[32];
                double back = -1.0;
                require(m.params->valueToText(m.plugin, 0, value, shown, sizeof shown) &&
                            m.params->textToValue(m.plugin, 0, shown, &back) &&
                            m.params->valueToText(m.plugin, 0, back, again, sizeof again) &&
                            std::strcmp(shown, again) == 0,
                        "a value's text does not read back to it");
            }
            break;
        }
        case 14: {
            Script s = Script::take(in);
            clap::OutputStream out{&s, [](const clap::OutputStream* os, const void* p, std::uint64_t n) {
                                       return static_cast<Script*>(os->context)->move(n, nullptr, p);
                                   }};
            const bool ok = m.state->save(m.plugin, &out);
            require(ok == (s.failAt >= 4), "state save answered wrongly");
            if (ok) {
                std::uint32_t bits;
                require(s.bytes.size() == 4, "state is not four bytes");
                std::memcpy(&bits, s.bytes.data(), 4);
                require(bits == bitsOf(m.dryWet), "saved bytes differ from Dry/Wet");
            }
            break;
        }
        case 15: {
            Script s = Script::take(in);
            s.bytes.resize(in.take<std::uint8_t>() % 9);
            in.takeBytes(s.bytes.data(), s.bytes.size());
            clap::InputStream source{&s, [](const clap::InputStream* is, void* p, std::uint64_t n) {
                                         return static_cast<Script*>(is->context)->move(n, p, nullptr);
                                     }};
            const std::size_t available = s.bytes.size() < s.endAt ? s.bytes.size() : s.endAt;
            const bool expectOk = available >= 4 && s.failAt >= 4;
            const bool ok = m.state->load(m.plugin, &source);
            require(ok == expectOk, "state load answered wrongly");
            if (ok) {
                std::uint32_t bits;
                std::memcpy(&bits, s.bytes.data(), 4);
                m.dryWet = mended(floatOf(bits));
            }
            m.checkValue();
            break;
        }
        case 16: {
            const std::uint32_t index = in.take<std::uint8_t>() % 3;
            const bool isInput = (index & 1) != 0;
            clap::AudioPortInfo info{};
            require(m.ports->get(m.plugin, index >> 1, isInput, &info) == (index >> 1 == 0), "audio port index");
            require(m.ports->count(m.plugin, isInput) == 1, "audio port count");
            require(m.latency->get(m.plugin) == 0 && m.tail->get(m.plugin) == 0, "latency or tail");
            break;
        }
        default: {
            const std::uint32_t index = in.take<std::uint8_t>() % 3;
            clap::ParamInfo info{};
            require(m.params->getInfo(m.plugin, index, &info) == (index == 0), "param info index");
            require(m.params->count(m.plugin) == 1, "param count");
            break;
        }
    }
}

}  // namespace
}  // namespace brimtone::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Loaded before fuzzing starts, so that its coverage counters are seen.
    void* library = dlopen(BRIMTONE_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", BRIMTONE_CLAP_PATH, dlerror());
        std::abort();
    }
    using namespace brimtone::fuzz;
    entry = static_cast<const brimtone::clap::PluginEntry*>(dlsym(library, brimtone::clap::kEntrySymbol));
    if (entry == nullptr || !entry->init(BRIMTONE_CLAP_PATH)) {
        std::fprintf(stderr, "no usable clap_entry\n");
        std::abort();
    }
    factory = static_cast<const brimtone::clap::PluginFactory*>(entry->getFactory(brimtone::clap::kPluginFactoryId));
    if (factory == nullptr) {
        std::fprintf(stderr, "no plug-in factory\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brimtone::fuzz::FuzzInput in(data, size);
    brimtone::fuzz::Instance model;
    model.open();
    int steps = 0;
    while (!in.empty() && steps < 256) {
        brimtone::fuzz::step(model, in);
        ++steps;
    }
    model.plugin->destroy(model.plugin);
    return 0;
}
