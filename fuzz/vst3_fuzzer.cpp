// Fuzzes the VST3 surface of the built modules (Brimtone's and Brimtone
// Steady's bundles), loaded as a host loads them: the factories, instances
// of either and their interfaces, bus layouts (stereo, mono in with stereo
// or mono out), switching on and processing (each starts the sound over),
// the processor with hostile parameter queues and buffers, the
// controller's text and values, and state streams of hostile bytes read in
// pieces or failing. Whatever the input, nothing crashes or leaks (the
// sanitizers watch), and the plug-in's answers keep their promises: the
// value is always a valid "Dry/Wet", the one a model of the instance
// expects, a saved state loads back to the same value, display text reads
// back, every call answers what the model calls for, a block that renders
// nothing leaves the buffers as they were, a rendered one clears the
// silence flags the host hands over set, and every rendered sample has the
// bits of a plug-in core of this program's own, which renders the reference
// renderer's bits (oracle.h), given the same value and blocks. Every channel is exactly as long as the block.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/oracle.h"
#include "hostkit/vst3_host.h"

namespace {

using namespace brimtone::hostkit::vst3host;
using brimtone::PluginCore;
using brimtone::fuzz::ChannelCopy;
using brimtone::fuzz::FuzzInput;
using brimtone::fuzz::mendedDryWet;
using brimtone::fuzz::require;
using brimtone::fuzz::requireCoreRender;

// A step of the input: a command byte (see Command), a byte choosing the
// instance, then the command's arguments.
enum class Command : std::uint8_t {
    kAddInstance,     // up to four, of Brimtone or Brimtone Steady
    kRemoveInstance,  // down to one
    kQueryInterface,  // any interface ID from any view
    kProcess,         // hostile parameter queues and buffers;
    kProcessAgain,    // two codes, so that it is drawn twice as often
    kState,           // hostile bytes, read in pieces or failing
    kController,      // texts and values
    kBuses,           // bus queries, arrangements, setup, activation
    kFactory,         // class infos and instances of any class ID
    kCount
};

// One bundle per plug-in, each module with the maker of its instances'
// models; loaded once, on first use.
struct Bundle {
    explicit Bundle(const char* path, const brimtone::PluginIdentity& identity) : module(path), plugin(&identity) {}
    Module module;
    const brimtone::PluginIdentity* plugin;
    brimtone::fuzz::ModelMaker models;
};

Bundle& bundle(bool steady) {
    static Bundle brimtone(BRIMTONE_VST3_PATH, brimtone::kBrimtone);
    static Bundle brimtoneSteady(BRIMTONE_STEADY_VST3_PATH, brimtone::kBrimtoneSteady);
    return steady ? brimtoneSteady : brimtone;
}

const Uid* const kKnownIids[] = {&kFUnknownIid,        &kIPluginBaseIid,      &kIComponentIid,
                                 &kIAudioProcessorIid, &kIEditControllerIid,  &kIConnectionPointIid,
                                 &kIBStreamIid,        &kIPluginFactory3Iid, &kIParameterChangesIid};

// An interface ID: a known one, or 16 bytes from the input.
std::array<char8, 16> takeIid(FuzzInput& in) {
    std::array<char8, 16> iid{};
    const auto pick = in.take<std::uint8_t>();
    if (pick < 200) {
        const Uid& known = *kKnownIids[pick % std::size(kKnownIids)];
        std::memcpy(iid.data(), known.data(), 16);
    } else {
        in.takeBytes(iid.data(), iid.size());
    }
    return iid;
}

// A speaker arrangement: mostly one of those a host asks for, or any bits.
SpeakerArrangement takeArrangement(FuzzInput& in) {
    constexpr SpeakerArrangement kCommon[] = {kArrangementStereo, kArrangementMono, kArrangementEmpty,
                                              kArrangementStereo | kArrangementMono};
    const auto pick = in.take<std::uint8_t>();
    return pick < 200 ? kCommon[pick % std::size(kCommon)] : in.take<SpeakerArrangement>();
}

float currentValue(Instance& instance) {
    MemoryStream out;
    require(instance.component->getState(&out) == kResultOk, "getState failed on a working stream");
    require(out.bytes.size() == 4, "the state is not four bytes");
    float value;
    std::memcpy(&value, out.bytes.data(), 4);
    require(value >= 0.0f && value <= 1.0f, "the Dry/Wet value left 0..1 (or is NaN)");
    return value;
}

// An instance with its model: the plug-in core that renders beside it, the
// "Dry/Wet" value it must hold, the precision and largest block it was set
// up for, its bus layout, whether it is switched on, and how long a block a
// mono output has room for.
struct Tracked {
    explicit Tracked(bool steady)
        : hosted(bundle(steady).module), core(bundle(steady).models.make(*bundle(steady).plugin)) {}
    Instance hosted;
    std::unique_ptr<brimtone::fuzz::InstanceModel> core;
    float dryWet = 0.0f;
    int32 sampleSize = kSample32;
    int32 maxBlock = 0;
    brimtone::ChannelLayout layout = brimtone::ChannelLayout::kStereo;
    bool active = false;
    std::int64_t monoRoom = 0;
};

void requireValue(Tracked& t) {
    const float value = currentValue(t.hosted);
    require(std::memcmp(&value, &t.dryWet, sizeof value) == 0, "Dry/Wet differs from the model");
}

// What the host's channels hold between blocks; each block hands over
// copies exactly as long as itself.
struct Buffers {
    static constexpr std::size_t kLength = 2048;
    std::array<std::vector<float>, 4> f;
    std::array<std::vector<double>, 4> d;
    Buffers() {
        for (auto& v : f) {
            v.assign(kLength, 0.0f);
        }
        for (auto& v : d) {
            v.assign(kLength, 0.0);
        }
    }
};

template <typename Sample>
void fill(std::vector<Sample>& v, FuzzInput& in) {
    const auto count = static_cast<std::size_t>(in.take<std::uint8_t>());
    for (std::size_t i = 0; i < count; ++i) {
        v[(i * 37) % v.size()] = in.take<Sample>();
    }
}

// A bus the layout can use: at least `count` channels, each with a buffer.
template <typename Sample>
bool usable(int32 buses, const AudioBusBuffers* bus, Sample* const* channels, std::uint32_t count) {
    return buses >= 1 && bus != nullptr && brimtone::fuzz::channelsPresent(channels, bus->numChannels, count);
}

// One block in the precision its buffers have, checked against the model.
template <typename Sample>
void processChecked(Tracked& t, std::uint16_t flags, std::int32_t n, int32 declared, ParamChanges& changes,
                    std::array<std::vector<Sample>, 4>& content, FuzzInput& in) {
    const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
    // The block's own channels, exactly `len` samples: the inputs from the
    // host's content, the outputs (and any channel beyond two) a pattern.
    std::vector<Sample> inL(content[0].begin(), content[0].begin() + static_cast<std::ptrdiff_t>(len));
    std::vector<Sample> inR(content[1].begin(), content[1].begin() + static_cast<std::ptrdiff_t>(len));
    std::vector<Sample> outL(len, Sample(7)), outR(len, Sample(-7)), spare(len, Sample(3));
    // In place on one side: the left channel in 32 bits, the right in 64.
    const bool inPlace = (flags & 2) != 0;
    const bool single = sizeof(Sample) == sizeof(float);
    Sample* ins[2] = {inL.data(), inR.data()};
    Sample* outChannels[2] = {inPlace && single ? inL.data() : outL.data(), inPlace && !single ? inR.data() : outR.data()};

    BlockRecords<Sample> records((flags & 4) != 0 ? 1 : 2, (flags & 8) != 0 ? in.take<std::int8_t>() : 2);
    AudioBusBuffers& outputs = records.outputBus;
    // As many channel pointers as the bus says; those past two point at
    // the spare channel.
    std::vector<Sample*> outPointers(static_cast<std::size_t>(std::max<int32>(outputs.numChannels, 2)), spare.data());
    outPointers[0] = outChannels[0];
    outPointers[1] = outChannels[1];
    Sample** outList = outPointers.data();
    if ((flags & 16) != 0) {
        if (single) {
            outPointers[1] = nullptr;  // a channel without a buffer
        } else {
            outList = nullptr;  // no channel list at all
        }
    }
    records.set(ins, outList, n, &changes);
    outputs.silenceFlags = ~uint64{0};
    ProcessData& data = records.data;
    data.symbolicSampleSize = declared;
    data.numInputs = (flags & 64) != 0 ? 0 : 1;
    data.numOutputs = (flags & 128) != 0 ? 0 : 1;
    data.inputs = (flags & 256) != 0 ? nullptr : &records.inputBus;
    data.outputs = (flags & 512) != 0 ? nullptr : &outputs;
    data.inputParameterChanges = (flags & 1024) != 0 ? nullptr : &changes;

    // What the records call for: a block in another precision than the one
    // set up is refused before anything is read; otherwise the changes
    // count, a block without samples or outputs renders nothing, and one
    // without stereo buffers on both sides is refused.
    // A rendered block takes Dry/Wet from its start (the last point at
    // offset 0 or before), and the value it ends on (the last point) holds
    // from the next block on.
    const bool precisionSetUp = declared == t.sampleSize;
    float blockDryWet = t.dryWet;
    float endDryWet = t.dryWet;
    if (precisionSetUp && data.inputParameterChanges != nullptr) {
        for (int32 q = 0; q < changes.count; ++q) {
            const ParamQueue& queue = changes.queues[static_cast<std::size_t>(q)];
            if (queue.id != 0) {
                continue;
            }
            for (int32 p = 0; p < queue.count; ++p) {
                const float value = mendedDryWet(static_cast<float>(queue.values[static_cast<std::size_t>(p)]));
                if (queue.offsets[static_cast<std::size_t>(p)] <= 0) {
                    blockDryWet = value;
                }
                endDryWet = value;
            }
        }
    }
    // The buses must hold the channels of the layout set up (a mono input
    // feeds both channels of the core; a mono output is its left channel,
    // for blocks up to the room made when switched on).
    const std::uint32_t inCount = brimtone::inputChannels(t.layout);
    const std::uint32_t outCount = brimtone::outputChannels(t.layout);
    const bool flush = n <= 0 || data.numOutputs <= 0 || data.outputs == nullptr;
    const bool buffers = usable(data.numInputs, data.inputs, ins, inCount) &&
                         usable(data.numOutputs, data.outputs, outList, outCount) &&
                         (outCount == 2 || n <= t.monoRoom);
    const tresult expected = !precisionSetUp ? kInvalidArgument : flush ? kResultOk : buffers ? kResultOk : kInvalidArgument;
    const bool renders = precisionSetUp && !flush && buffers;

    const ChannelCopy<Sample> input(inL.data(), inCount == 2 ? inR.data() : inL.data(), len);
    const ChannelCopy<Sample> before(outChannels[0], outChannels[1], len);
    const ChannelCopy<Sample> spareBefore(spare.data(), spare.data(), len);
    const tresult result = t.hosted.processor->process(data);
    require(result == expected, "process answered otherwise than the block calls for");
    t.dryWet = endDryWet;
    spareBefore.requireHeldBy(spare.data(), spare.data(), "a channel past the layout's was written");
    if (renders) {
        requireCoreRender(*t.core, blockDryWet, input, outChannels[0], outCount == 2 ? outChannels[1] : nullptr,
                          "the block differs from the core's");
        require(outputs.silenceFlags == 0, "a rendered block claims a silent output");
        if (outCount == 1) {
            ChannelCopy<Sample>(nullptr, before.r.data(), len)
                .requireHeldBy(nullptr, outChannels[1], "a mono output wrote a second channel");
        }
    } else {
        before.requireHeldBy(outChannels[0], outChannels[1], "a block that renders nothing changed the outputs");
        input.requireHeldBy(inL.data(), inCount == 2 ? inR.data() : inL.data(),
                            "a block that renders nothing changed the inputs");
    }
}

void fuzzProcess(Tracked& t, Buffers& buffers, FuzzInput& in) {
    const auto flags = in.take<std::uint16_t>();
    const std::int32_t n = static_cast<std::int32_t>(in.take<std::uint16_t>() % (Buffers::kLength + 1)) -
                           ((flags & 0x8000) != 0 ? 3 : 0);
    ParamChanges changes;
    const auto queues = in.take<std::uint8_t>() % 5;
    for (int q = 0; q < queues; ++q) {
        const ParamId id = (in.take<std::uint8_t>() & 1) != 0 ? in.take<ParamId>() : 0;
        int32 index = 0;
        changes.addParameterData(id, index);
        const auto points = in.take<std::uint8_t>() % (ParamQueue::kCapacity + 1);
        for (int p = 0; p < points; ++p) {
            const auto offset = in.take<std::int32_t>();
            const auto value = in.take<double>();
            changes.add(id, offset, value);
        }
    }
    // The sample size the block declares. A host may declare a size the
    // plug-in must refuse, but never buffers of another size than it
    // declares: those would be memory the host does not have.
    const int32 declared = (flags & 32) != 0 ? in.take<std::int32_t>() : ((flags & 1) != 0 ? kSample64 : kSample32);
    const bool doubles = declared == kSample64 || (declared != kSample32 && (flags & 1) != 0);
    fill(buffers.f[0], in);
    fill(buffers.d[1], in);
    if (doubles) {
        processChecked<double>(t, flags, n, declared, changes, buffers.d, in);
    } else {
        processChecked<float>(t, flags, n, declared, changes, buffers.f, in);
    }
    requireValue(t);
}

void fuzzState(Tracked& t, FuzzInput& in) {
    Instance& instance = t.hosted;
    const auto flags = in.take<std::uint8_t>();
    std::vector<std::uint8_t> bytes(in.take<std::uint8_t>() + ((flags & 0x80) != 0 ? 1024u : 0u));
    // Often a VST 2.4 header, so that the fuzzer reaches past it.
    if ((flags & 0x40) != 0 && bytes.size() >= 20) {
        std::memcpy(bytes.data(), "CcnK", 4);
        std::memcpy(bytes.data() + 8, (flags & 0x20) != 0 ? "FBCh" : "FPCh", 4);
        std::memcpy(bytes.data() + 16, "brmt", 4);
        in.takeBytes(bytes.data() + 20, bytes.size() - 20);
    } else {
        in.takeBytes(bytes.data(), bytes.size());
    }
    MemoryStream stream(bytes);
    stream.readPiece = 1 + in.take<std::uint8_t>() % 64;
    stream.failReads = (flags & 1) != 0;
    const float before = currentValue(instance);
    if ((flags & 4) != 0) {
        // The controller's own state is empty: nothing a host hands it
        // changes the value.
        instance.controller->setState(&stream);
        const float kept = currentValue(instance);
        require(std::memcmp(&before, &kept, sizeof before) == 0, "the controller's setState changed the value");
        stream.cursor = 0;
    }
    const tresult result = (flags & 2) != 0 ? instance.controller->setComponentState(&stream)
                                            : instance.component->setState(&stream);
    const float after = currentValue(instance);
    if (result != kResultOk) {
        require(std::memcmp(&before, &after, sizeof before) == 0, "a refused state changed the value");
    }
    // What is saved loads back to the same value.
    MemoryStream saved;
    require(instance.component->getState(&saved) == kResultOk, "getState failed");
    saved.cursor = 0;
    saved.readPiece = stream.readPiece;
    require(instance.component->setState(&saved) == kResultOk, "a saved state was refused");
    const float reloaded = currentValue(instance);
    require(std::memcmp(&reloaded, &after, sizeof after) == 0, "a saved state loaded back differently");
    // The state streams' forms are the state tests' to check: the model
    // takes the value the instance now holds.
    t.dryWet = after;
}

void fuzzController(Tracked& t, FuzzInput& in) {
    IEditController* ec = t.hosted.controller;
    const auto id = (in.take<std::uint8_t>() & 1) != 0 ? in.take<ParamId>() : 0;
    const auto value = in.take<double>();
    String128 text{};
    const tresult shown = ec->getParamStringByValue(id, value, text);
    if (id == 0) {
        require(shown == kResultOk, "no text for Dry/Wet");
        const std::string shownText = ascii(text, 128);
        require(!shownText.empty() && shownText.size() <= 8, "the display text is empty or too long");
        ParamValue back = -1.0;
        require(ec->getParamValueByString(0, text, back) == kResultOk || shownText == "Huge!",
                "the display text does not read back");
    }
    char16 typed[129] = {};
    const auto length = in.take<std::uint8_t>() % 129;
    for (int i = 0; i < length; ++i) {
        typed[i] = in.take<char16>();
    }
    ParamValue parsed = 0.0;
    if (ec->getParamValueByString(id, typed, parsed) == kResultOk) {
        require(parsed >= 0.0 && parsed <= 1.0, "a parsed value lies outside 0..1");
    }
    const double set = in.take<double>();
    // Dry/Wet (id 0) takes the value; the gain meter (id 1, read-only) takes
    // what a host hands back from the processor's outputs and changes
    // nothing; any other id is refused.
    require((ec->setParamNormalized(id, set) == kResultOk) == (id == 0 || id == 1),
            "setParamNormalized answered a wrong id");
    if (id == 0) {
        t.dryWet = mendedDryWet(static_cast<float>(set));
    }
    const ParamValue now = ec->getParamNormalized(0);
    require(now >= 0.0 && now <= 1.0, "the controller shows a value outside 0..1");
    requireValue(t);
    ParameterInfo info{};
    ec->getParameterInfo(in.take<std::int32_t>() % 4, info);
    ec->normalizedParamToPlain(id, value);
    ec->plainParamToNormalized(id, value);
}

void fuzzBuses(Tracked& t, FuzzInput& in) {
    Instance& instance = t.hosted;
    const auto type = in.take<std::int32_t>() % 3;
    const auto dir = in.take<std::int32_t>() % 3;
    const auto index = in.take<std::int32_t>() % 3;
    // One audio bus each way, with index 0; everything else is refused.
    const bool direction = dir == kInput || dir == kOutput;
    const bool audioBus = type == kAudio && direction && index == 0;
    BusInfo bus{};
    require(instance.component->getBusCount(type, dir) == (type == kAudio && direction ? 1 : 0), "getBusCount");
    require((instance.component->getBusInfo(type, dir, index, bus) == kResultOk) == audioBus, "getBusInfo");
    require((instance.component->activateBus(type, dir, index, in.take<std::uint8_t>()) == kResultOk) == audioBus,
            "activateBus");
    SpeakerArrangement arrangement = 0;
    require((instance.processor->getBusArrangement(dir, index, arrangement) == kResultOk) == (direction && index == 0),
            "getBusArrangement");
    if (direction && index == 0) {
        const std::uint32_t channels =
            dir == kInput ? brimtone::inputChannels(t.layout) : brimtone::outputChannels(t.layout);
        require(arrangement == (channels == 1 ? kArrangementMono : kArrangementStereo), "getBusArrangement's answer");
    }
    // Stereo, mono in and stereo out, or mono in and out, while switched off.
    std::array<SpeakerArrangement, 3> ins{takeArrangement(in), takeArrangement(in), 0};
    std::array<SpeakerArrangement, 3> outs{takeArrangement(in), takeArrangement(in), 0};
    const auto counts = in.take<std::uint8_t>();
    const bool inputsGiven = (counts & 0x80) == 0;
    const tresult result = instance.processor->setBusArrangements(inputsGiven ? ins.data() : nullptr, counts % 4,
                                                                  outs.data(), (counts >> 2) % 4);
    std::optional<brimtone::ChannelLayout> wanted;
    if (ins[0] == kArrangementStereo && outs[0] == kArrangementStereo) {
        wanted = brimtone::ChannelLayout::kStereo;
    } else if (ins[0] == kArrangementMono && outs[0] == kArrangementStereo) {
        wanted = brimtone::ChannelLayout::kMonoToStereo;
    } else if (ins[0] == kArrangementMono && outs[0] == kArrangementMono) {
        wanted = brimtone::ChannelLayout::kMonoToMono;
    }
    const bool taken = inputsGiven && counts % 4 == 1 && (counts >> 2) % 4 == 1 && !t.active && wanted.has_value();
    require((result == kResultOk) == taken, "setBusArrangements answered wrongly");
    if (taken) {
        t.layout = *wanted;
    }
    ProcessSetup setup{in.take<std::int32_t>(), in.take<std::int32_t>(), in.take<std::int32_t>(), 44100.0};
    const bool known = setup.symbolicSampleSize == kSample32 || setup.symbolicSampleSize == kSample64;
    require((instance.processor->setupProcessing(setup) == kResultTrue) == known, "setupProcessing answered wrongly");
    if (known) {
        t.sampleSize = setup.symbolicSampleSize;
        t.maxBlock = setup.maxSamplesPerBlock > 0 ? setup.maxSamplesPerBlock : 0;
    }
    // Switching on starts the sound over and makes a mono output's room for
    // the largest block set up; starting to process starts it over too.
    const auto on = in.take<std::uint8_t>();
    const tresult switched = instance.component->setActive(on);
    if (on == 0) {
        require(switched == kResultOk, "setActive(false) refused");
        t.active = false;
    } else {
        const bool monoOutput = brimtone::outputChannels(t.layout) == 1;
        require(switched == kResultOk || (monoOutput && switched == kOutOfMemory), "setActive refused");
        if (switched == kResultOk) {
            t.core->reset();
            t.active = true;
            if (monoOutput) {
                t.monoRoom = std::min<std::int64_t>(t.maxBlock, brimtone::PluginCore::kMonoOutputFrameLimit);
            }
        }
    }
    const auto processing = in.take<std::uint8_t>();
    require(instance.processor->setProcessing(processing) == kResultOk, "setProcessing refused");
    if (processing != 0) {
        t.core->reset();
    }
}

void fuzzFactory(FuzzInput& in) {
    // The class index, and in the bit above it the bundle.
    const auto choice = in.take<std::int32_t>();
    const Module& chosen = bundle((choice / 3) % 2 != 0).module;
    IPluginFactory* factory = chosen.factory;
    const auto index = choice % 3;
    ClassInfo info{};
    factory->getClassInfo(index, &info);
    const std::array<char8, 16> iid = takeIid(in);
    void* object = nullptr;
    if (factory->queryInterface(iid.data(), &object) == kResultOk) {
        auto* factory3 = static_cast<IPluginFactory3*>(object);
        ClassInfoW infoW{};
        factory3->getClassInfoUnicode(index, &infoW);
        factory3->release();
    }
    std::array<char8, 16> cid = chosen.classId();
    if ((in.take<std::uint8_t>() & 1) != 0) {
        cid[in.take<std::uint8_t>() % 16] ^= static_cast<char8>(1 + in.take<std::uint8_t>() % 255);
    }
    const std::array<char8, 16> wanted = takeIid(in);
    // On a thread of its own: an instance made and released here draws its
    // seeds from that thread's draw source, which leaves the models' in step.
    std::thread([&] {
        if (factory->createInstance(cid.data(), wanted.data(), &object) == kResultOk) {
            static_cast<FUnknown*>(object)->release();
        } else {
            require(object == nullptr, "a refused createInstance left an object");
        }
    }).join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    require(bundle(false).module.factory != nullptr && bundle(true).module.factory != nullptr,
            "a module did not load");
    std::vector<std::unique_ptr<Tracked>> instances;
    instances.push_back(std::make_unique<Tracked>(false));
    Buffers buffers;
    int steps = 0;
    while (!in.empty() && steps < 256) {
        ++steps;
        const auto op = in.take<std::uint8_t>();
        Tracked& tracked = *instances[static_cast<std::size_t>(in.take<std::uint8_t>()) % instances.size()];
        Instance& instance = tracked.hosted;
        require(instance.ready(), "an instance lacks a view");
        switch (static_cast<Command>(op % static_cast<std::uint8_t>(Command::kCount))) {
            case Command::kAddInstance:
                // The command byte's next bit above the command picks the plug-in.
                if (instances.size() < 4) {
                    instances.push_back(std::make_unique<Tracked>((op / static_cast<std::uint8_t>(Command::kCount)) % 2 != 0));
                }
                break;
            case Command::kRemoveInstance:
                if (instances.size() > 1) {
                    instances.pop_back();
                }
                break;
            case Command::kQueryInterface: {
                const std::array<char8, 16> iid = takeIid(in);
                FUnknown* views[] = {instance.component, instance.processor, instance.controller};
                void* object = nullptr;
                if (views[in.take<std::uint8_t>() % 3]->queryInterface(iid.data(), &object) == kResultOk) {
                    static_cast<FUnknown*>(object)->release();
                } else {
                    require(object == nullptr, "a refused queryInterface left an object");
                }
                break;
            }
            case Command::kProcess:
            case Command::kProcessAgain:
                fuzzProcess(tracked, buffers, in);
                break;
            case Command::kState:
                fuzzState(tracked, in);
                break;
            case Command::kController:
                fuzzController(tracked, in);
                break;
            case Command::kBuses:
                fuzzBuses(tracked, in);
                break;
            case Command::kFactory:
                fuzzFactory(in);
                break;
            case Command::kCount:
                break;
        }
    }
    return 0;
}
