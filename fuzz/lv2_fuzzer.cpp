// The LV2 module's whole surface, driven through its descriptors (Brimtone,
// Brimtone Steady): instantiate with hostile sample rates and feature lists,
// ports connected in any order (to null, to shared buffers, to ports it does
// not have), runs of any length, activate and deactivate in any order, and
// any control value.
//
// The host keeps to what LV2 asks of every host in one respect only: a run
// never reaches past the buffers its connected audio ports point at.
//
// Besides crashes and sanitizer reports, each run is checked against a model:
// a PluginCore of this program's own, created in step with every instance
// (both draw their seeds from their own copy of the per-thread draw source,
// which advance together), processing the same blocks with the same values,
// and checked in turn against the reference renderer (oracle.h).
// With four separate buffers or the outputs on their own inputs, the run must
// equal the model bit for bit; with an audio port null, the connected outputs
// must be silent and the state unchanged. After a run on any other sharing of
// buffers the model is no longer followed for that instance. Whatever the
// wiring, a run changes nothing outside the frames it was given of the
// buffers its output ports point at (and Brimtone Steady's latency output,
// which must read 512): a write past the block is caught even where the
// host's buffer goes on. Activating starts the model over.
//
// Input: an instantiation header, then a list of commands, each a command
// byte (see Command) followed by its arguments.
#include <lv2/core/lv2.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "core/plugin_core.h"
#include "fuzz_input.h"
#include "hostkit/lv2_host.h"
#include "oracle.h"

namespace brimtone::fuzz {
namespace {

enum class Command : std::uint8_t {
    kConnect,      // one port, any index, to a buffer, the control slot or null
    kRun,          // any length the connected buffers have room for
    kSetControl,   // any float bits in the control slot
    kFill,         // a buffer with a palette of samples
    kActivate,
    kDeactivate,
    kReinstantiate,
    kConnectAll,   // every port at once, in an order from the input
    kCount
};

// One descriptor per plug-in, in the order of kAllPlugins.
const LV2_Descriptor* descriptors[std::size(kAllPlugins)] = {};
// The module's one draw source: one maker of models.
ModelMaker* models = nullptr;

constexpr std::uint32_t kPorts = 7;
constexpr std::uint32_t kDryWetPort = 4;
constexpr std::uint32_t kLatencyPort = 5;  // Brimtone Steady's; Brimtone's gain meter
// The gain meter's output comes after every other port: 5 on Brimtone, 6 on
// Brimtone Steady (a stray index on Brimtone).
constexpr std::uint32_t meterPortOf(const PluginIdentity& plugin) { return plugin.fixedBlock != 0 ? 6 : 5; }
constexpr std::size_t kBufferFrames = 4096;
constexpr std::size_t kBuffers = 4;

// Feature URIs a host may pass: real ones with bogus data, nonsense, empty.
const char* const kFeatureUris[] = {
    "http://lv2plug.in/ns/ext/urid#map",
    "http://lv2plug.in/ns/ext/urid#unmap",
    "http://lv2plug.in/ns/ext/options#options",
    "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength",
    "http://lv2plug.in/ns/ext/log#log",
    "http://lv2plug.in/ns/ext/worker#schedule",
    "http://lv2plug.in/ns/lv2core#isLive",
    "http://lv2plug.in/ns/lv2core#hardRTCapable",
    "",
    "not a uri at all",
};

struct Connection {
    int buffer = -1;        // -1: null (or never connected); kBuffers: the control slot
    std::size_t offset = 0;
};

struct Instance {
    const LV2_Descriptor* descriptor = descriptors[0];
    const PluginIdentity* plugin = kAllPlugins[0];
    LV2_Handle handle = nullptr;
    std::unique_ptr<InstanceModel> model;
    bool following = true;  // the model is still in step
    Connection ports[kPorts];
};

struct Host {
    std::array<std::vector<float>, kBuffers> buffers;
    float control = 0.0f;
    Instance instance;

    Host() {
        for (auto& b : buffers) {
            b.assign(kBufferFrames, 0.0f);
        }
    }

    void* where(const Connection& c) {
        if (c.buffer < 0) {
            return nullptr;
        }
        if (c.buffer == static_cast<int>(kBuffers)) {
            return &control;
        }
        return buffers[static_cast<std::size_t>(c.buffer)].data() + c.offset;
    }

    void instantiate(FuzzInput& in) {
        double rate = 48000.0;
        const std::uint8_t rateKind = in.take<std::uint8_t>();
        const std::size_t which = (rateKind & 0x80) != 0 ? 1 : 0;  // Brimtone Steady
        if (rateKind % 4 == 0) {
            rate = in.take<double>();  // any bits: NaN, inf, negative, 0, denormal
        } else if (rateKind % 4 == 1) {
            rate = static_cast<double>(in.take<std::uint32_t>());
        }
        // The feature list: none at all, or up to 12 entries of any kind.
        const std::uint8_t listKind = in.take<std::uint8_t>();
        std::vector<LV2_Feature> features;
        std::vector<const LV2_Feature*> list;
        static std::uint8_t junk[64];
        const std::size_t count = listKind % 13;
        features.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t kind = in.take<std::uint8_t>();
            const char* uri = (kind & 0x0f) < std::size(kFeatureUris) ? kFeatureUris[kind & 0x0f] : nullptr;
            void* data = (kind & 0x10) != 0 ? static_cast<void*>(junk) : nullptr;
            features.push_back({uri, data});
        }
        for (auto& f : features) {
            list.push_back(&f);
        }
        list.push_back(nullptr);
        const bool noList = (listKind & 0x80) != 0;
        const char* bundle = (listKind & 0x40) != 0 ? nullptr : "/nonexistent/Brimtone.lv2/";

        instance = Instance{};
        instance.descriptor = descriptors[which];
        instance.plugin = kAllPlugins[which];
        instance.handle =
            instance.descriptor->instantiate(instance.descriptor, rate, bundle, noList ? nullptr : list.data());
        require(instance.handle != nullptr, "instantiate refused");
        instance.model = models->make(*instance.plugin);
    }

    void cleanup() {
        if (instance.handle != nullptr) {
            instance.descriptor->cleanup(instance.handle);
        }
        instance = Instance{};
    }

    void connect(FuzzInput& in) {
        const std::uint8_t which = in.take<std::uint8_t>();
        const std::uint8_t target = in.take<std::uint8_t>();
        std::uint32_t port = which % 8;
        if (which >= 0xf0) {
            port = in.take<std::uint32_t>();  // any index at all
        }
        Connection c;
        if (target % 8 < kBuffers) {
            c.buffer = target % 8;
            c.offset = (target & 0x80) != 0 ? in.take<std::uint16_t>() % kBufferFrames : 0;
        } else if (target % 8 == kBuffers) {
            c.buffer = static_cast<int>(kBuffers);
        }  // else null
        // A control port pointed at an audio buffer reads a sample as its
        // value; an audio port pointed at the control slot has room for one
        // frame. Both are the host's choice.
        if (port < kPorts) {
            instance.ports[port] = c;
        }
        instance.descriptor->connect_port(instance.handle, port, where(c));
    }

    // Frames the connected port has room for from where it points.
    std::size_t room(const Connection& c) const {
        if (c.buffer < 0) {
            return kBufferFrames;
        }
        return c.buffer == static_cast<int>(kBuffers) ? 1 : kBufferFrames - c.offset;
    }

    void fill(FuzzInput& in) {
        const std::size_t count = 1 + in.take<std::uint8_t>() % 8;
        float palette[8] = {};
        for (std::size_t i = 0; i < count; ++i) {
            in.takeBytes(&palette[i], sizeof(float));
        }
        const std::uint8_t which = in.take<std::uint8_t>() % kBuffers;
        for (std::size_t k = 0; k < kBufferFrames; ++k) {
            buffers[which][k] = palette[(k * 7 + which) % count];
        }
    }

    void run(FuzzInput& in) {
        const std::uint8_t kind = in.take<std::uint8_t>();
        std::size_t n = kind % 4 == 0 ? in.take<std::uint16_t>() : kind % 4 == 1 ? 1 : kind % 4 == 2 ? kind >> 2 : 0;
        for (std::uint32_t p = 0; p < 4; ++p) {
            const std::size_t r = room(instance.ports[p]);
            n = n < r ? n : r;
        }
        runChecked(static_cast<std::uint32_t>(n));
    }

    // Whether frame k of buffer b (kBuffers: the control slot) lies in the
    // first n frames an audio output points at.
    bool insideAnOutput(int b, std::size_t k, std::uint32_t n) const {
        for (std::uint32_t p = 2; p < 4; ++p) {
            const Connection& c = instance.ports[p];
            if (c.buffer == b && k >= c.offset && k < c.offset + n) {
                return true;
            }
        }
        return false;
    }

    // Whether frame k of buffer b is where the gain meter's output points.
    bool atTheMeter(int b, std::size_t k) const {
        const Connection& c = instance.ports[meterPortOf(*instance.plugin)];
        return c.buffer == b && k == c.offset;
    }

    // Whether frame k of buffer b is where a latency output points.
    bool atTheLatency(int b, std::size_t k) const {
        const Connection& c = instance.ports[kLatencyPort];
        return instance.plugin->fixedBlock != 0 && c.buffer == b && k == c.offset;
    }

    void requireWritesInsideTheBlock(const std::array<std::vector<float>, kBuffers>& before, float controlBefore,
                                     std::uint32_t n) {
        for (std::size_t b = 0; b < kBuffers; ++b) {
            for (std::size_t k = 0; k < kBufferFrames; ++k) {
                if (bitsOf(buffers[b][k]) != bitsOf(before[b][k])) {
                    require(insideAnOutput(static_cast<int>(b), k, n) || atTheLatency(static_cast<int>(b), k) ||
                                atTheMeter(static_cast<int>(b), k),
                            "a run wrote outside its block's outputs");
                }
            }
        }
        if (bitsOf(control) != bitsOf(controlBefore)) {
            require(insideAnOutput(static_cast<int>(kBuffers), 0, n) || atTheLatency(static_cast<int>(kBuffers), 0) ||
                        atTheMeter(static_cast<int>(kBuffers), 0),
                    "a run wrote the control slot");
        }
        // The latency output reads the fixed block, where no audio covers it.
        const Connection& latency = instance.ports[kLatencyPort];
        if (instance.plugin->fixedBlock != 0 && latency.buffer >= 0 &&
            !insideAnOutput(latency.buffer, latency.offset, n) && !atTheMeter(latency.buffer, latency.offset)) {
            const float* reported = static_cast<const float*>(where(latency));
            require(*reported == static_cast<float>(instance.plugin->fixedBlock), "the latency output");
        }
        // The meter is written after the block, in dB from -96 to +96.
        const Connection& meter = instance.ports[meterPortOf(*instance.plugin)];
        if (meter.buffer >= 0 && !insideAnOutput(meter.buffer, meter.offset, n)) {
            const float reading = *static_cast<const float*>(where(meter));
            require(reading >= -96.0f && reading <= 96.0f, "the gain meter's output lies outside -96..96 dB");
        }
    }

    void runChecked(std::uint32_t n) {
        Instance& s = instance;
        const Connection* p = s.ports;
        bool audioNull = false;
        for (std::uint32_t i = 0; i < 4; ++i) {
            audioNull = audioNull || p[i].buffer < 0;
        }
        const bool audioOnControl = [&] {
            for (std::uint32_t i = 0; i < 4; ++i) {
                if (p[i].buffer == static_cast<int>(kBuffers)) {
                    return true;
                }
            }
            return false;
        }();
        // The wirings the model can follow.
        const bool distinct = !audioNull && !audioOnControl && p[0].buffer != p[1].buffer &&
                              [&] {
                                  for (std::uint32_t i = 0; i < 4; ++i) {
                                      for (std::uint32_t j = i + 1; j < 4; ++j) {
                                          if (p[i].buffer == p[j].buffer) {
                                              return false;
                                          }
                                      }
                                  }
                                  return true;
                              }();
        const bool inPlace = !audioNull && !audioOnControl && p[0].buffer != p[1].buffer &&
                             p[2].buffer == p[0].buffer && p[2].offset == p[0].offset &&
                             p[3].buffer == p[1].buffer && p[3].offset == p[1].offset;
        const bool controlConnected = p[kDryWetPort].buffer >= 0;
        const float value = controlConnected ? *static_cast<const float*>(where(p[kDryWetPort])) : 0.0f;

        const bool modelled = s.following && n > 0 && (distinct || inPlace);
        ChannelCopy<float> input(modelled ? static_cast<const float*>(where(p[0])) : nullptr,
                                 modelled ? static_cast<const float*>(where(p[1])) : nullptr, n);
        // A latency output is written before the audio is read: where it
        // points into an input's block, the block reads the latency.
        const Connection& latency = p[kLatencyPort];
        if (modelled && s.plugin->fixedBlock != 0 && latency.buffer >= 0) {
            for (int side = 0; side < 2; ++side) {
                if (p[side].buffer == latency.buffer && latency.offset >= p[side].offset &&
                    latency.offset < p[side].offset + n) {
                    (side == 0 ? input.l : input.r)[latency.offset - p[side].offset] =
                        static_cast<float>(s.plugin->fixedBlock);
                }
            }
        }

        const std::array<std::vector<float>, kBuffers> buffersBefore = buffers;
        const float controlBefore = control;
        s.descriptor->run(s.handle, n);
        requireWritesInsideTheBlock(buffersBefore, controlBefore, n);

        // Where the meter's output points into an output's block, that frame
        // holds the meter, not audio: the model cannot follow the outputs.
        const Connection& meter = p[meterPortOf(*s.plugin)];
        if (meter.buffer >= 0 && n > 0 && insideAnOutput(meter.buffer, meter.offset, n)) {
            s.following = false;
        }
        if (!s.following) {
            return;
        }
        if (controlConnected) {
            s.model->storeDryWetAsGiven(value);
        }
        if (n == 0) {
            return;
        }
        if (audioNull) {
            for (std::uint32_t i = 2; i < 4; ++i) {
                if (p[i].buffer >= 0) {
                    const float* out = static_cast<const float*>(where(p[i]));
                    for (std::uint32_t k = 0; k < n; ++k) {
                        require(out[k] == 0.0f && !std::signbit(out[k]), "a skipped block's output is not silent");
                    }
                }
            }
            return;  // the state must be unchanged: checked by the following runs
        }
        if (!(distinct || inPlace)) {
            s.following = false;
            return;
        }
        requireCoreRender(*s.model, s.model->dryWet(), input, static_cast<const float*>(where(p[2])),
                          static_cast<const float*>(where(p[3])), "the block differs from the core's");
    }

    void step(FuzzInput& in) {
        const std::uint8_t command = in.take<std::uint8_t>();
        switch (static_cast<Command>(command % static_cast<std::uint8_t>(Command::kCount))) {
            case Command::kConnect: connect(in); break;
            case Command::kRun: run(in); break;
            case Command::kSetControl: {
                std::uint32_t bits = in.take<std::uint32_t>();  // any float: NaN, inf, negative, huge
                std::memcpy(&control, &bits, sizeof control);
                break;
            }
            case Command::kFill: fill(in); break;
            case Command::kActivate:
                // Activating starts the sound over, as a fresh instance.
                instance.descriptor->activate(instance.handle);
                instance.model->reset();
                break;
            case Command::kDeactivate: instance.descriptor->deactivate(instance.handle); break;
            case Command::kReinstantiate:
                cleanup();
                instantiate(in);
                break;
            case Command::kConnectAll: {
                const std::uint8_t order = in.take<std::uint8_t>();
                // The audio ports on their own buffers, the control port on
                // the control slot.
                for (std::uint32_t i = 0; i <= kDryWetPort; ++i) {
                    const std::uint32_t port = (i + order) % (kDryWetPort + 1);
                    Connection c;
                    c.buffer = port == kDryWetPort ? static_cast<int>(kBuffers) : static_cast<int>(port);
                    instance.ports[port] = c;
                    instance.descriptor->connect_port(instance.handle, port, where(c));
                }
                break;
            }
            case Command::kCount:
                break;
        }
    }
};

}  // namespace
}  // namespace brimtone::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Loaded before fuzzing starts, so that its coverage counters are seen.
    static brimtone::hostkit::lv2host::DescriptorLibrary loaded(BRIMTONE_LV2_PLUGIN_PATH);
    if (!loaded.loaded()) {
        std::fprintf(stderr, "cannot load %s: %s\n", BRIMTONE_LV2_PLUGIN_PATH, loaded.error().c_str());
        std::abort();
    }
    loaded.keepLoaded();
    brimtone::fuzz::models = new brimtone::fuzz::ModelMaker;
    // One descriptor per plug-in, by URI, and no more.
    const auto& plugins = brimtone::kAllPlugins;
    for (std::uint32_t i = 0; i <= std::size(plugins); ++i) {
        const LV2_Descriptor* d = loaded.entryPoint()(i);
        if (i == std::size(plugins) ? d != nullptr : d == nullptr || std::string_view(d->URI) != plugins[i]->lv2Uri) {
            std::fprintf(stderr, "lv2_descriptor(%u) is not what core/identity.cmake lists\n", i);
            std::abort();
        }
        if (i < std::size(plugins)) {
            brimtone::fuzz::descriptors[i] = d;
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brimtone::fuzz::FuzzInput in(data, size);
    brimtone::fuzz::Host host;
    host.instantiate(in);
    int steps = 0;
    while (!in.empty() && steps < 256) {
        host.step(in);
        ++steps;
    }
    host.cleanup();
    return 0;
}
