// The plug-in's whole host surface, driven the way a careless but correct
// host may drive it: arbitrary sequences of calls through the AEffect record
// of the built libraries (Brimtone.so, and BrimtoneSteady.so after a reopen
// that asks for it), loaded with dlopen.
//
// A correct host owns every buffer it passes, and this target keeps to that:
// - texts the plug-in reads (program names, canDo strings) are either
//   NUL-terminated or, for a program name without NUL, at least 24 bytes long,
//   because the plug-in reads at most 24 characters of a name. A name without
//   NUL in a shorter buffer is the host's fault and is not tried;
// - buffers the plug-in writes texts into are large enough for the opcode's
//   documented limit; they are filled with guard bytes, and the plug-in must
//   write exactly the limit + 1 bytes for the opcodes it answers and nothing
//   for the others;
// - a chunk is `byteSize` bytes in an allocation of exactly that size, or no
//   data at all; a claimed size never exceeds what is there;
// - pointer arguments of the generic opcodes point at a 512-byte buffer (or
//   are null), and opcodes that take a pointer in `value` get one there.
// Besides crashes and sanitizer reports, the target checks every answer it
// can predict against a model of the instance's state, that the instance
// never calls the host after the entry point's version query, and every
// sample it renders against a plug-in core of this program's own, and that
// core against the reference renderer (oracle.h), given the same Dry/Wet
// value and blocks: a block of no frames settles the
// core's carried gains (not in fixed blocks, where the host's calls are no
// blocks), and the deprecated accumulating entry renders
// nothing and leaves the outputs alone. Every channel is exactly as long as
// the block.
//
// Input: a list of commands, each a command byte (see Command: its low four
// bits name the command, the high ones are its flags) followed by its
// arguments.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "hostkit/vst2_host.h"
#include "oracle.h"

namespace brimtone::fuzz {
namespace {

enum class Command : std::uint8_t {
    kSetParameter,    // any index, any bits
    kGetParameter,    // any index (flag 0x80: index 0)
    kSetChunk,        // arbitrary bytes and sizes, or no data
    kGetChunk,
    kRereadChunk,     // the last block handed out is still readable and unchanged
    kSetProgramName,  // with or without a terminating NUL
    kGetProgramName,
    kParameterTexts,  // any index (flag 0x80: index 0)
    kCanDo,           // arbitrary text
    kIdentity,        // the identity texts and numbers
    kDispatch,        // any opcode through the dispatcher;
    kDispatchAgain,   // two codes, so that it is drawn twice as often
    kProcessFloat,
    kProcessDouble,
    kSwitch,          // on or off, sample rate and block size
    kReopen,          // close and create again
    kCount
};

// One module per plug-in: Brimtone.so and BrimtoneSteady.so, each with the
// maker of its instances' models.
struct Module {
    const PluginIdentity* plugin;
    const hostkit::vst2host::Library* library;
    ModelMaker* models;
};
Module modules[2];
bool creating = false;

VstIntPtr VSTCALLBACK host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    require(creating && opcode == audioMasterVersion, "the instance called the host after the version query");
    return kVstVersion;
}

constexpr char kGuard = '\x5a';
constexpr std::size_t kTextBuffer = 256;
constexpr std::size_t kPointerBuffer = 512;

// The instance under test and what its answers must be.
struct Model {
    AEffect* effect = nullptr;
    const PluginIdentity* plugin = nullptr;
    std::unique_ptr<InstanceModel> core;  // renders beside the instance
    std::uint32_t dryWet = 0;           // bits of "Dry/Wet"
    std::string programName = "Default";
    const void* chunk = nullptr;        // the last block handed out
    std::uint32_t chunkBits = 0;        // what it held when handed out

    // An instance of Brimtone, or of Brimtone Steady from its own module.
    void open(bool legacy, bool steady = false) {
        const Module& module = modules[steady ? 1 : 0];
        creating = true;
        effect = (legacy ? module.library->legacyMain() : module.library->pluginMain())(host);
        creating = false;
        require(effect != nullptr, "the entry point gave no instance");
        plugin = module.plugin;
        core = module.models->make(*plugin);
        require(effect->magic == kEffectMagic && effect->numParams == 1 && effect->numPrograms == 0 &&
                    effect->numInputs == 2 && effect->numOutputs == 2 && effect->flags == 0x1030 &&
                    effect->initialDelay == static_cast<VstInt32>(plugin->fixedBlock),
                "the record of a new instance");
        dryWet = 0;
        programName = "Default";
        chunk = nullptr;
    }

    void close() {
        require(dispatch(effClose) == 1, "effClose answers 1");
        effect = nullptr;
        chunk = nullptr;
    }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    // What setChunk makes of a chunk's first four bytes.
    void restore(const unsigned char* bytes) {
        float x;
        std::memcpy(&x, bytes, sizeof x);
        dryWet = bitsOf(mendedDryWet(x));
    }

    void rename(const char* name) {
        programName.assign(name, strnlen(name, kVstMaxProgNameLen));
    }
};

// A text buffer full of guard bytes; checks that exactly `limit` + 1 bytes
// were written and that they hold `expected` padded with NULs.
struct GuardedText {
    char bytes[kTextBuffer];
    GuardedText() { std::memset(bytes, kGuard, sizeof bytes); }

    bool untouched(std::size_t from = 0) const {
        for (std::size_t i = from; i < sizeof bytes; ++i) {
            if (bytes[i] != kGuard) {
                return false;
            }
        }
        return true;
    }

    void expectCopy(const std::string& expected, std::size_t limit, const char* what) const {
        require(untouched(limit + 1), what);
        for (std::size_t i = 0; i <= limit; ++i) {
            require(bytes[i] == (i < expected.size() ? expected[i] : '\0'), what);
        }
    }
};

void expectDisplay(const GuardedText& text) {
    require(text.untouched(kVstMaxParamStrLen + 1), "the display wrote past 9 bytes");
    const std::string shown(text.bytes, strnlen(text.bytes, kVstMaxParamStrLen + 1));
    if (shown == "Huge!") {
        text.expectCopy("Huge!", kVstMaxParamStrLen, "the display of a huge value");
        return;
    }
    require(shown.size() == kVstMaxParamStrLen && text.bytes[kVstMaxParamStrLen] == '\0',
            "a shown number has exactly 8 characters");
    int points = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const char c = shown[i];
        points += c == '.';
        require((c >= '0' && c <= '9') || c == '.' || (c == '-' && i == 0), "a shown number's characters");
    }
    require(points == 1, "a shown number has one point");
}

void expectRecordIntact(const Model& m) {
    const AEffect* e = m.effect;
    require(e->magic == kEffectMagic && e->numParams == 1 && e->numInputs == 2 && e->numOutputs == 2 &&
                e->flags == 0x1030 && static_cast<std::uint32_t>(e->uniqueID) == m.plugin->vst2Id &&
                e->initialDelay == static_cast<VstInt32>(m.plugin->fixedBlock),
            "the record changed");
}

// Process calls of any length with host-owned channels of exactly that length.
template <typename S>
void process(Model& m, FuzzInput& in, std::uint8_t mode) {
    std::int32_t n;
    if ((mode & 0x80) != 0) {
        n = in.take<std::int32_t>();
        n = n <= 0 ? n : n % 8192;
    } else {
        n = static_cast<std::int32_t>(in.take<std::uint16_t>() % 2048);
    }
    const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::unique_ptr<S[]> channels[4];
    for (auto& c : channels) {
        if (len > 0) {
            c = std::make_unique<S[]>(len);
        }
    }
    // A palette of sample bits from the input, repeated over the block.
    const std::size_t count = 1 + in.take<std::uint8_t>() % 8;
    S palette[8] = {};
    for (std::size_t i = 0; i < count; ++i) {
        in.takeBytes(&palette[i], sizeof(S));
    }
    for (std::size_t k = 0; k < len; ++k) {
        channels[0][k] = palette[k % count];
        channels[1][k] = palette[(k * 3 + 1) % count];
        channels[2][k] = S(7);
        channels[3][k] = S(7);
    }
    S* inputs[2] = {channels[0].get(), channels[1].get()};
    S* outputs[2] = {channels[2].get(), channels[3].get()};
    S** out = (mode & 0x40) != 0 ? inputs : outputs;  // in place or not
    const ChannelCopy<S> input(inputs[0], inputs[1], len);
    if constexpr (sizeof(S) == sizeof(float)) {
        if ((mode & 0x20) != 0) {
            // The deprecated accumulating entry leaves the outputs alone.
            m.effect->process(m.effect, inputs, outputs, n);
            for (std::size_t k = 0; k < len; ++k) {
                require(channels[2][k] == S(7) && channels[3][k] == S(7), "process changed the outputs");
            }
            input.requireHeldBy(inputs[0], inputs[1], "process changed the inputs");
            return;
        }
        m.effect->processReplacing(m.effect, inputs, out, n);
    } else {
        m.effect->processDoubleReplacing(m.effect, inputs, out, n);
    }
    if (n <= 0) {
        // It ends a block; in fixed blocks the host's calls are no blocks.
        if (m.plugin->fixedBlock == 0) {
            settleCarriedGains(*m.core, floatOf(m.dryWet));
        }
        return;
    }
    requireCoreRender(*m.core, floatOf(m.dryWet), input, out[0], out[1], "the block differs from the core's");
}

void genericOpcode(Model& m, FuzzInput& in) {
    const auto opcode = in.take<std::int32_t>();
    const auto index = in.take<std::int32_t>();
    auto value = in.take<std::int64_t>();
    const float opt = floatOf(in.take<std::uint32_t>());
    const auto how = in.take<std::uint8_t>();

    alignas(16) unsigned char buffer[kPointerBuffer];
    alignas(16) unsigned char valueBuffer[kPointerBuffer];
    std::memset(buffer, 0, sizeof buffer);
    std::memset(valueBuffer, 0, sizeof valueBuffer);
    in.takeBytes(buffer, 64);
    buffer[sizeof buffer - 1] = '\0';  // texts the plug-in reads end in the buffer
    void* ptr = (how & 1) != 0 ? nullptr : buffer;

    switch (opcode) {
        case effClose:
            m.close();
            m.open((how & 2) != 0, (how & 8) != 0);
            return;
        case effSetSpeakerArrangement:
        case effGetSpeakerArrangement:
            // These take a pointer in `value` too.
            value = (how & 4) != 0 ? 0 : static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(valueBuffer));
            break;
        case effSetChunk:
            // A chunk never claims more bytes than the host has.
            if (value > static_cast<std::int64_t>(sizeof buffer)) {
                value = static_cast<std::int64_t>(sizeof buffer);
            }
            if (ptr != nullptr && value >= 4) {
                m.restore(buffer);
            }
            break;
        case effSetProgramName:
            if (ptr != nullptr) {
                m.rename(static_cast<char*>(ptr));
            }
            break;
        default:
            break;
    }
    const VstIntPtr answer = m.dispatch(opcode, index, static_cast<VstIntPtr>(value), ptr, opt);
    if (opcode == effGetChunk && ptr != nullptr) {
        require(answer == 4, "effGetChunk answers 4");
        void* block;
        std::memcpy(&block, buffer, sizeof block);
        m.chunk = block;
        m.chunkBits = m.dryWet;
    }
    if (opcode == effSetChunk) {
        require(answer == 0, "effSetChunk answers 0");
    }
    if (opcode == effCanDo) {
        require(answer == 1 || answer == -1, "canDo answers 1 or -1");
    }
    // There are no programs: only a negative number can ever be stored.
    require(m.dispatch(effGetProgram) <= 0, "effGetProgram answers a program that does not exist");
}

void step(Model& m, FuzzInput& in) {
    const auto op = in.take<std::uint8_t>();
    switch (static_cast<Command>(op % static_cast<std::uint8_t>(Command::kCount))) {
        case Command::kSetParameter: {
            const auto index = in.take<std::int32_t>();
            const auto bits = in.take<std::uint32_t>();
            m.effect->setParameter(m.effect, index, floatOf(bits));
            if (index == 0) {
                m.dryWet = bits;
            }
            break;
        }
        case Command::kGetParameter: {
            const auto index = (op & 0x80) != 0 ? 0 : in.take<std::int32_t>();
            const float got = m.effect->getParameter(m.effect, index);
            require(bitsOf(got) == (index == 0 ? m.dryWet : 0u), "getParameter");
            break;
        }
        case Command::kSetChunk: {
            const std::size_t size = in.take<std::uint8_t>() % 12;
            std::unique_ptr<unsigned char[]> bytes(new unsigned char[size == 0 ? 1 : size]);
            in.takeBytes(bytes.get(), size);
            VstIntPtr claimed = static_cast<VstIntPtr>(size);
            if ((op & 0x40) != 0) {
                // A smaller or negative size than the bytes there.
                claimed = static_cast<VstIntPtr>(size) - 1 - static_cast<VstIntPtr>(in.take<std::uint32_t>());
            }
            const bool noData = (op & 0x80) != 0;
            const VstIntPtr answer =
                m.dispatch(effSetChunk, (op >> 5) & 1, claimed, noData ? nullptr : bytes.get());
            require(answer == 0, "effSetChunk answers 0");
            if (!noData && claimed >= 4) {
                m.restore(bytes.get());
            }
            break;
        }
        case Command::kGetChunk: {
            void* block = nullptr;
            const VstIntPtr answer = m.dispatch(effGetChunk, (op >> 7) & 1, 0, &block);
            require(answer == 4 && block != nullptr, "effGetChunk answers 4 with a block");
            std::uint32_t bits;
            std::memcpy(&bits, block, sizeof bits);
            require(bits == m.dryWet, "the chunk holds Dry/Wet");
            m.chunk = block;
            m.chunkBits = bits;
            break;
        }
        case Command::kRereadChunk: {
            if (m.chunk != nullptr) {
                std::uint32_t bits;
                std::memcpy(&bits, m.chunk, sizeof bits);
                require(bits == m.chunkBits, "a handed-out chunk changed");
            }
            break;
        }
        case Command::kSetProgramName: {
            const std::size_t length = in.take<std::uint8_t>() % 40;
            const bool terminated = (op & 0x80) != 0;
            const std::size_t size = terminated ? length + 1 : (length < 24 ? 24 : length);
            std::unique_ptr<char[]> name(new char[size]);
            std::memset(name.get(), 'x', size);
            in.takeBytes(name.get(), length);
            if (terminated) {
                name[length] = '\0';
            }
            m.rename(name.get());
            require(m.dispatch(effSetProgramName, 0, 0, name.get()) == 0, "effSetProgramName answers 0");
            break;
        }
        case Command::kGetProgramName: {
            GuardedText text;
            require(m.dispatch(effGetProgramName, 0, 0, text.bytes) == 0, "effGetProgramName answers 0");
            text.expectCopy(m.programName, kVstMaxProgNameLen, "the program name");
            break;
        }
        case Command::kParameterTexts: {
            const auto index = (op & 0x80) != 0 ? 0 : in.take<std::int32_t>();
            GuardedText name, label, display;
            require(m.dispatch(effGetParamName, index, 0, name.bytes) == 0, "effGetParamName answers 0");
            require(m.dispatch(effGetParamLabel, index, 0, label.bytes) == 0, "effGetParamLabel answers 0");
            require(m.dispatch(effGetParamDisplay, index, 0, display.bytes) == 0, "effGetParamDisplay answers 0");
            if (index == 0) {
                name.expectCopy("Dry/Wet", kVstMaxParamStrLen, "the parameter name");
                label.expectCopy("", kVstMaxParamStrLen, "the parameter label");
                expectDisplay(display);
            } else {
                require(name.untouched() && label.untouched() && display.untouched(),
                        "texts for another parameter index");
            }
            break;
        }
        case Command::kCanDo: {
            const std::size_t length = in.take<std::uint8_t>() % 32;
            std::unique_ptr<char[]> text(new char[length + 1]);
            const std::size_t got = in.takeBytes(text.get(), length);
            text[got] = '\0';
            const std::string asked(text.get());
            const bool known = asked == "plugAsChannelInsert" || asked == "plugAsSend" || asked == "x2in2out";
            const VstIntPtr answer = m.dispatch(effCanDo, 0, 0, (op & 0x80) != 0 ? nullptr : text.get());
            require(answer == ((op & 0x80) == 0 && known ? 1 : -1), "canDo");
            break;
        }
        case Command::kIdentity: {
            GuardedText name, vendor, product;
            require(m.dispatch(effGetEffectName, 0, 0, name.bytes) == 1, "effGetEffectName answers 1");
            require(m.dispatch(effGetVendorString, 0, 0, vendor.bytes) == 1, "effGetVendorString answers 1");
            require(m.dispatch(effGetProductString, 0, 0, product.bytes) == 1, "effGetProductString answers 1");
            name.expectCopy(std::string(m.plugin->name), kVstMaxEffectNameLen, "the effect name");
            vendor.expectCopy("marrowlynx", kVstMaxVendorStrLen, "the vendor string");
            product.expectCopy(std::string(m.plugin->product), kVstMaxProductStrLen, "the product string");
            require(m.dispatch(effGetVendorVersion) == 1000 && m.dispatch(effGetPlugCategory) == 1,
                    "vendor version and category");
            require(m.dispatch(effGetTailSize) == static_cast<VstIntPtr>(m.plugin->fixedBlock), "the tail size");
            break;
        }
        case Command::kDispatch:
        case Command::kDispatchAgain:
            genericOpcode(m, in);
            break;
        case Command::kProcessFloat:
            process<float>(m, in, op);
            break;
        case Command::kProcessDouble:
            process<double>(m, in, op);
            break;
        case Command::kSwitch: {  // no host call, no state change
            m.dispatch(effMainsChanged, 0, (op & 0x80) != 0 ? 1 : 0);
            m.dispatch(effSetSampleRate, 0, 0, nullptr, floatOf(in.take<std::uint32_t>()));
            m.dispatch(effSetBlockSize, 0, in.take<std::int32_t>());
            break;
        }
        case Command::kReopen:
            m.close();
            m.open((op & 0x80) != 0, (op & 0x40) != 0);
            break;
        case Command::kCount:
            break;
    }
    expectRecordIntact(m);
}

}  // namespace
}  // namespace brimtone::fuzz

namespace {

// Loads a module before fuzzing starts, so that its coverage counters are
// seen, and keeps it loaded.
const brimtone::hostkit::vst2host::Library* load(const char* path) {
    auto* loaded = new brimtone::hostkit::vst2host::Library(path);
    if (!loaded->loaded()) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, loaded->error().c_str());
        std::abort();
    }
    loaded->module().keepLoaded();
    if (loaded->pluginMain() == nullptr || loaded->legacyMain() == nullptr) {
        std::fprintf(stderr, "missing entry points in %s\n", path);
        std::abort();
    }
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using brimtone::fuzz::ModelMaker;
    brimtone::fuzz::modules[0] = {&brimtone::kBrimtone, load(BRIMTONE_PLUGIN_PATH), new ModelMaker};
    brimtone::fuzz::modules[1] = {&brimtone::kBrimtoneSteady, load(BRIMTONE_STEADY_PLUGIN_PATH), new ModelMaker};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brimtone::fuzz::FuzzInput in(data, size);
    brimtone::fuzz::Model model;
    model.open(false);
    int steps = 0;
    while (!in.empty() && steps < 256) {
        brimtone::fuzz::step(model, in);
        ++steps;
    }
    model.close();
    return 0;
}
