// Brimtone.clap's whole CLAP surface, loaded with dlopen and driven by
// arbitrary sequences of calls: the entry and the factory with any ids, the
// plug-in's lifecycle in any order, either of its plug-ins (Brimtone,
// Brimtone Steady), blocks of any length and precision with any events, its
// ports configurations (stereo, mono in with stereo or mono out), and the
// extensions, including state streams that deliver hostile bytes a few at a
// time, end early or fail.
//
// Every buffer this host passes is its own and exactly as long as the block
// says. Besides crashes and sanitizer reports, each answer is checked
// against a model of the instance: the Dry/Wet value, what activate and
// start_processing allow, which ids the entry, factory and extensions
// accept, the saved bytes, and every rendered sample against a plug-in core
// of this program's own, and that core against the reference renderer
// (oracle.h), given the same value and blocks
// (activate and reset start the core over). A refused block must leave the buffers
// as they were, and a rendered one must clear the constant bits the host
// hands over set.
//
// Input: a list of commands, each a command byte (see Command) followed by
// its arguments.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clap/interface/clap_abi.h"
#include "fuzz_input.h"
#include "hostkit/clap_host.h"
#include "oracle.h"

namespace brimtone::fuzz {
namespace {

namespace clap = brimtone::clap;
namespace claphost = brimtone::hostkit::claphost;

enum class Command : std::uint8_t {
    kGetFactory,       // any id
    kDescriptor,       // index 0 to 2
    kCreatePlugin,     // any id, with or without a host
    kGetExtension,     // any id
    kActivate,         // any rate and frame counts
    kDeactivate,
    kStartProcessing,
    kStopProcessing,
    kReset,
    kProcessFloat,
    kProcessDouble,
    kFlush,            // events of any kind
    kValueToText,      // any value, buffers of 0 to 39 bytes
    kTextToValue,      // any text
    kSaveState,        // a stream that comes in pieces, fails or ends
    kLoadState,        // the same, with hostile bytes
    kAudioPorts,       // port index 0 to 2, latency and tail
    kParamInfo,        // index 0 to 2
    kSelectPorts,      // a ports configuration, id 0 to 3
    kRecreate,         // the instance under test anew, of either plug-in
    kCount
};

const claphost::Module* module = nullptr;
ModelMaker* models = nullptr;  // the module's one draw source: one maker

const clap::PluginFactory* factory() { return module->factory; }

// The module's plug-ins, in the factory's order.
constexpr const PluginIdentity* kPlugins[] = {&kBrimtone, &kBrimtoneSteady};
constexpr char kPluginId[] = "com.marrowlynx.brimtone";
constexpr char kSteadyId[] = "com.marrowlynx.brimtone-steady";
constexpr char kGuard = '\x5a';

// Its ports configurations, by id.
constexpr ChannelLayout kConfigurations[] = {ChannelLayout::kStereo, ChannelLayout::kMonoToStereo,
                                             ChannelLayout::kMonoToMono};

const clap::Host kHost = claphost::hostRecord("fuzz", "1");

// A string from the input: one of the names the plug-in knows (maybe cut
// short or lengthened), or up to 40 arbitrary bytes. It ends at its first
// NUL, as the plug-in reads it.
std::string takeName(FuzzInput& in) {
    static const char* const known[] = {kPluginId,          clap::kPluginFactoryId, clap::kExtAudioPorts,
                                        clap::kExtParams,   clap::kExtState,        clap::kExtLatency,
                                        clap::kExtTail,     "clap.gui",             "clap.note-ports",
                                        kSteadyId,          clap::kExtAudioPortsConfig,
                                        clap::kExtGainAdjustmentMetering,
                                        clap::kExtTimerSupport, clap::kExtPosixFdSupport};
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

// Every extension the plug-in offers. clap.gui is offered only where there is
// a display, and the fuzzer runs with none (LLVMFuzzerInitialize), so it must
// be refused here.
bool isKnownExtension(std::string_view id) {
    return id == clap::kExtAudioPorts || id == clap::kExtAudioPortsConfig || id == clap::kExtParams ||
           id == clap::kExtState || id == clap::kExtLatency || id == clap::kExtTail ||
           id == clap::kExtGainAdjustmentMetering || id == clap::kExtTimerSupport ||
           id == clap::kExtPosixFdSupport;
}

// Up to 7 events of any kind; answers whether one of them is a valid Dry/Wet
// change, and which value a correct plug-in keeps.
bool readEvents(FuzzInput& in, claphost::EventList& events, float& dryWet) {
    events.clear();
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
        // The record is always longer than the largest event read here,
        // whatever its header claims.
        events.add(e, 8);
        if (e.header.spaceId == clap::kCoreEventSpace && e.header.type == clap::kEventParamValue &&
            e.header.size >= sizeof e && e.paramId == 0) {
            dryWet = mendedDryWet(static_cast<float>(e.value));
            changed = true;
        }
    }
    return changed;
}

// A stream script from the input: bytes per call, and the count after which
// the stream fails or ends.
claphost::StreamScript takeScript(FuzzInput& in) {
    const std::uint8_t how = in.take<std::uint8_t>();
    claphost::StreamScript s{1u + (how & 3u), SIZE_MAX, SIZE_MAX};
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

struct Instance {
    std::unique_ptr<claphost::Instance> hosted;
    std::unique_ptr<InstanceModel> core;  // renders beside the instance
    const clap::Plugin* plugin = nullptr;
    const clap::PluginAudioPorts* ports = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;
    const clap::PluginLatency* latency = nullptr;
    const clap::PluginTail* tail = nullptr;
    const PluginIdentity* identity = nullptr;
    float dryWet = 0.0f;
    bool active = false;
    bool processing = false;
    ChannelLayout layout = ChannelLayout::kStereo;
    std::uint32_t monoRoom = 0;  // frames a mono output has room for

    // A new instance of Brimtone or Brimtone Steady, with its model.
    void open(bool steady = false) {
        close();
        identity = kPlugins[steady ? 1 : 0];
        hosted = std::make_unique<claphost::Instance>(*module, &kHost, identity->clapId);
        require(hosted->plugin != nullptr, "the factory made no instance");
        core = models->make(*identity);
        dryWet = 0.0f;
        active = false;
        processing = false;
        layout = ChannelLayout::kStereo;
        monoRoom = 0;
        plugin = hosted->plugin;
        ports = hosted->ports;
        params = hosted->params;
        state = hosted->state;
        latency = hosted->extension<clap::PluginLatency>(clap::kExtLatency);
        tail = hosted->extension<clap::PluginTail>(clap::kExtTail);
        require(ports && params && state && latency && tail, "an extension is missing");
    }

    void close() {
        hosted.reset();
        plugin = nullptr;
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
    // Exactly as long as the block: a write past its end is a sanitizer report.
    std::vector<Sample> bufL(frames), bufR(frames), outL(frames, Sample(7)), outR(frames, Sample(-7));
    for (std::uint32_t i = 0; i < frames && !in.empty(); ++i) {
        bufL[i] = static_cast<Sample>(in.take<float>());
        bufR[i] = static_cast<Sample>((how & 2) != 0 ? in.take<float>() : static_cast<float>(bufL[i]));
    }
    Sample* ins[2] = {bufL.data(), bufR.data()};
    Sample* outs[2] = {outL.data(), outR.data()};
    const bool inPlace = (how & 4) != 0;
    Sample* const written[2] = {inPlace ? ins[0] : outs[0], inPlace ? ins[1] : outs[1]};
    // A mono input feeds both channels of the core; a mono output is its
    // left channel, for blocks up to the room made at activation.
    const std::uint32_t inCount = inputChannels(m.layout);
    const std::uint32_t outCount = outputChannels(m.layout);
    const ChannelCopy<Sample> input(bufL.data(), inCount == 2 ? bufR.data() : bufL.data(), frames);
    const ChannelCopy<Sample> before(written[0], written[1], frames);
    const ChannelCopy<Sample> inputsBefore(bufL.data(), bufR.data(), frames);
    claphost::EventList events;
    claphost::BlockRecords<Sample> block(2, 2);
    block.set(ins, inPlace ? ins : outs, frames, nullptr);
    block.process.outEvents = nullptr;
    block.output.constantMask = ~std::uint64_t{0};
    // A spoiled block, which the plug-in must refuse where its layout needs
    // what is missing.
    if ((how & 8) != 0) {
        switch (in.take<std::uint8_t>() % 4) {
            case 0: block.input.channelCount = 1; break;
            case 1: block.output.channelCount = 0; break;
            case 2: block.input.samples32 = nullptr; block.input.samples64 = nullptr; break;
            default: ins[1] = nullptr; break;
        }
    }
    if ((how & 16) != 0) {
        readEvents(in, events, m.dryWet);
        block.process.inEvents = events.get();
    }
    const auto channelList = [](const clap::AudioBuffer& port) {
        if constexpr (sizeof(Sample) == sizeof(double)) {
            return port.samples64;
        } else {
            return port.samples32;
        }
    };
    const bool renders = m.active && frames > 0 &&
                         channelsPresent(channelList(block.input), block.input.channelCount, inCount) &&
                         channelsPresent(channelList(block.output), block.output.channelCount, outCount) &&
                         (outCount == 2 || frames <= m.monoRoom);
    const std::int32_t status = m.plugin->process(m.plugin, &block.process);
    const bool expectOk = m.active && (frames == 0 || renders);
    require(status == (expectOk ? clap::kProcessContinue : clap::kProcessError), "unexpected process status");
    m.checkValue();
    if (renders) {
        requireCoreRender(*m.core, m.dryWet, input, written[0], outCount == 2 ? written[1] : nullptr,
                          "the block differs from the core's");
        require(block.output.constantMask == 0, "a rendered block claims a constant channel");
        if (outCount == 1) {
            ChannelCopy<Sample>(nullptr, before.r.data(), frames)
                .requireHeldBy(nullptr, written[1], "a mono output wrote a second channel");
        }
    } else {
        before.requireHeldBy(written[0], written[1], "a block that renders nothing changed the outputs");
        inputsBefore.requireHeldBy(bufL.data(), bufR.data(), "a block that renders nothing changed the inputs");
    }
}

void step(Instance& m, FuzzInput& in) {
    switch (static_cast<Command>(in.take<std::uint8_t>() % static_cast<std::uint8_t>(Command::kCount))) {
        case Command::kGetFactory: {
            const std::string id = takeName(in);
            const void* f = module->entry->getFactory(id.c_str());
            require((f != nullptr) == (id == clap::kPluginFactoryId), "get_factory answered a wrong id");
            break;
        }
        case Command::kDescriptor: {
            const std::uint32_t index = in.take<std::uint8_t>() % 3;
            const clap::PluginDescriptor* d = factory()->descriptor(factory(), index);
            require((d != nullptr) == (index < std::size(kPlugins)), "descriptor index");
            require(d == nullptr || std::string_view(d->id) == kPlugins[index]->clapId, "descriptor id");
            require(factory()->pluginCount(factory()) == std::size(kPlugins), "plug-in count");
            break;
        }
        case Command::kCreatePlugin: {
            const std::string id = takeName(in);
            const bool withHost = (in.take<std::uint8_t>() & 1) != 0;
            const clap::Plugin* p = factory()->createPlugin(factory(), withHost ? &kHost : nullptr, id.c_str());
            require((p != nullptr) == (withHost && (id == kPluginId || id == kSteadyId)),
                    "create_plugin answered a wrong id");
            if (p != nullptr) {
                p->destroy(p);
                models->make(kBrimtone);  // the instance drew its seeds: so does a model
            }
            break;
        }
        case Command::kGetExtension: {
            const std::string id = takeName(in);
            const void* ext = m.plugin->getExtension(m.plugin, id.c_str());
            require((ext != nullptr) == isKnownExtension(id), "get_extension answered a wrong id");
            break;
        }
        case Command::kActivate: {
            const double rate = (in.take<std::uint8_t>() & 1) != 0 ? in.take<double>() : 48000.0;
            const std::uint32_t minFrames = in.take<std::uint16_t>();
            const std::uint32_t maxFrames = in.take<std::uint16_t>();
            const bool ok = m.plugin->activate(m.plugin, rate, minFrames, maxFrames);
            require(ok == (std::isfinite(rate) && rate > 0.0), "activate");
            // Activating starts the sound over, and makes a mono output's
            // room for the largest block.
            if (ok) {
                m.core->reset();
                m.active = true;
                if (outputChannels(m.layout) == 1) {
                    m.monoRoom = std::min(maxFrames, brimtone::PluginCore::kMonoOutputFrameLimit);
                }
            }
            break;
        }
        case Command::kDeactivate:
            m.plugin->deactivate(m.plugin);
            m.active = false;
            m.processing = false;
            break;
        case Command::kStartProcessing:
            require(m.plugin->startProcessing(m.plugin) == m.active, "start_processing");
            m.processing = m.active;
            break;
        case Command::kStopProcessing:
            m.plugin->stopProcessing(m.plugin);
            m.processing = false;
            break;
        case Command::kReset:
            m.plugin->reset(m.plugin);
            m.core->reset();  // the sound starts over; Dry/Wet stays
            m.checkValue();
            break;
        case Command::kProcessFloat:
            processBlock<float>(m, in);
            break;
        case Command::kProcessDouble:
            processBlock<double>(m, in);
            break;
        case Command::kFlush: {
            claphost::EventList events;
            readEvents(in, events, m.dryWet);
            m.params->flush(m.plugin, events.get(), nullptr);
            m.checkValue();
            break;
        }
        case Command::kValueToText: {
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
        case Command::kTextToValue: {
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
        case Command::kSaveState: {
            const claphost::StreamScript script = takeScript(in);
            claphost::MemoryOutputStream out(script);
            const bool ok = m.state->save(m.plugin, out.get());
            require(ok == (script.failAt >= 4), "state save answered wrongly");
            if (ok) {
                std::uint32_t bits;
                require(out.bytes.size() == 4, "state is not four bytes");
                std::memcpy(&bits, out.bytes.data(), 4);
                require(bits == bitsOf(m.dryWet), "saved bytes differ from Dry/Wet");
            }
            break;
        }
        case Command::kLoadState: {
            const claphost::StreamScript script = takeScript(in);
            std::vector<std::uint8_t> bytes(in.take<std::uint8_t>() % 9);
            in.takeBytes(bytes.data(), bytes.size());
            claphost::MemoryInputStream source(bytes, script);
            const std::size_t available = bytes.size() < script.endAt ? bytes.size() : script.endAt;
            const bool expectOk = available >= 4 && script.failAt >= 4;
            const bool ok = m.state->load(m.plugin, source.get());
            require(ok == expectOk, "state load answered wrongly");
            if (ok) {
                std::uint32_t bits;
                std::memcpy(&bits, bytes.data(), 4);
                m.dryWet = mendedDryWet(floatOf(bits));
            }
            m.checkValue();
            break;
        }
        case Command::kAudioPorts: {
            const std::uint32_t index = in.take<std::uint8_t>() % 3;
            const bool isInput = (index & 1) != 0;
            clap::AudioPortInfo info{};
            require(m.ports->get(m.plugin, index >> 1, isInput, &info) == (index >> 1 == 0), "audio port index");
            require(index >> 1 != 0 ||
                        info.channelCount == (isInput ? inputChannels(m.layout) : outputChannels(m.layout)),
                    "the port's channels are the configuration's");
            require(m.ports->count(m.plugin, isInput) == 1, "audio port count");
            require(m.latency->get(m.plugin) == m.identity->fixedBlock && m.tail->get(m.plugin) == m.identity->fixedBlock,
                    "latency or tail");
            break;
        }
        case Command::kParamInfo: {
            const std::uint32_t index = in.take<std::uint8_t>() % 3;
            clap::ParamInfo info{};
            // Dry/Wet, and the gain meter's read-only parameter.
            require(m.params->getInfo(m.plugin, index, &info) == (index < 2), "param info index");
            require(m.params->count(m.plugin) == 2, "param count");
            break;
        }
        case Command::kSelectPorts: {
            const auto* configs = m.hosted->extension<clap::PluginAudioPortsConfig>(clap::kExtAudioPortsConfig);
            require(configs != nullptr && configs->count(m.plugin) == std::size(kConfigurations), "ports configurations");
            const clap::Id id = in.take<std::uint8_t>() % 4;
            const bool known = id < std::size(kConfigurations);
            clap::AudioPortsConfig config{};
            require(configs->get(m.plugin, id, &config) == known, "ports configuration index");
            const bool selected = configs->select(m.plugin, id);
            require(selected == (known && !m.active), "a ports configuration is taken only while deactivated");
            if (selected) {
                m.layout = kConfigurations[id];
            }
            break;
        }
        case Command::kRecreate:
            m.open((in.take<std::uint8_t>() & 1) != 0);
            break;
        case Command::kCount:
            break;
    }
}

}  // namespace
}  // namespace brimtone::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No editor is opened here: without a display the plug-in offers no
    // clap.gui, whatever the shell that started the fuzzer has.
    unsetenv("DISPLAY");
    // Loaded before fuzzing starts, so that its coverage counters are seen.
    static brimtone::hostkit::claphost::Module loaded(BRIMTONE_CLAP_PATH);
    if (loaded.factory == nullptr) {
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
        std::abort();
    }
    loaded.keepLoaded();
    brimtone::fuzz::module = &loaded;
    brimtone::fuzz::models = new brimtone::fuzz::ModelMaker;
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
    model.hosted.reset();
    return 0;
}
