#include "vst3/brimtone_vst3.h"

#include "core/fixed_text.h"
#include "core/saved_state.h"
#include "vst3/vst3_editor.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

namespace brimtone::vst3 {
namespace {

constexpr ParamId kDryWetId = static_cast<ParamId>(kParamDryWet);
// The gain meter: a read-only output parameter after Dry/Wet (index 1, id
// 1), its normalised value the meter's dB on the core's 0..1 scale.
constexpr int32 kGainIndex = 1;
constexpr ParamId kGainId = 1;
constexpr int32 kParameterCount = 2;
static_assert(kParamDryWet == 0 && kNumParams == 1, "the meter follows the one automatable parameter");

// ---- State streams ---------------------------------------------------------

// The most a state stream is read for: the VST 2.4 bank form is the longest
// one we take (a 160-byte header before the chunk).
constexpr std::size_t kStreamLimit = 1024;

struct StreamBytes {
    std::array<std::uint8_t, kStreamLimit> bytes;
    std::size_t size = 0;
};

// Reads the stream from where it stands, up to kStreamLimit bytes, however
// the host splits the reads. Empty when the stream fails before it gives
// anything.
std::optional<StreamBytes> readStream(IBStream* stream) noexcept {
    StreamBytes in{};
    while (in.size < kStreamLimit) {
        const int32 wanted = static_cast<int32>(kStreamLimit - in.size);
        int32 got = 0;
        if (stream->read(in.bytes.data() + in.size, wanted, &got) != kResultOk) {
            if (in.size == 0) {
                return std::nullopt;
            }
            break;
        }
        if (got <= 0 || got > wanted) {
            break;
        }
        in.size += static_cast<std::size_t>(got);
    }
    return in;
}

// Reads a state from a host's stream. A null stream is an invalid argument,
// one that fails at once an internal error, and one that holds too little
// or something that is not our state is answered false.
tresult readState(IBStream* stream, std::uint32_t vst2Id, StateBytes& state) noexcept {
    if (stream == nullptr) {
        return kInvalidArgument;
    }
    const std::optional<StreamBytes> in = readStream(stream);
    if (!in) {
        return kInternalError;
    }
    const std::optional<StateBytes> found = parseSavedState(in->bytes.data(), in->size, vst2Id);
    if (!found) {
        return kResultFalse;
    }
    state = *found;
    return kResultOk;
}

// ---- Audio -----------------------------------------------------------------

template <typename Sample>
Sample** channels(AudioBusBuffers& bus) noexcept {
    if constexpr (sizeof(Sample) == sizeof(float)) {
        return bus.channelBuffers32;
    } else {
        return bus.channelBuffers64;
    }
}

// How many channels a bus says it holds (none, for a negative count).
std::uint32_t channelCount(const AudioBusBuffers& bus) noexcept {
    return bus.numChannels > 0 ? static_cast<std::uint32_t>(bus.numChannels) : 0u;
}

template <typename Sample>
tresult render(PluginCore& core, ChannelLayout layout, ProcessData& data) noexcept {
    if (data.numInputs < 1 || data.inputs == nullptr || data.numOutputs < 1 || data.outputs == nullptr) {
        return kInvalidArgument;
    }
    AudioBusBuffers& in = data.inputs[0];
    AudioBusBuffers& out = data.outputs[0];
    // Refused: too few channels, or a mono output's block longer than
    // setupProcessing's maximum.
    if (!core.process(layout, channels<Sample>(in), channelCount(in), channels<Sample>(out), channelCount(out),
                      data.numSamples)) {
        return kInvalidArgument;
    }
    // Never silent: near-silence comes out as noise.
    out.silenceFlags = 0;
    // The meter, as hosts read output parameters: one point at the block's
    // last frame, at the core's report pace. The host's queues are made
    // before processing; a host with no room for it simply gets no point.
    if (data.outputParameterChanges != nullptr && core.meterReportDue()) {
        int32 index = 0;
        if (IParamValueQueue* queue = data.outputParameterChanges->addParameterData(kGainId, index)) {
            queue->addPoint(data.numSamples - 1, meterToNormalized(core.gainMeterBoth()), index);
        }
    }
    return kResultOk;
}

// The arrangements a host may ask for, as channel layouts.
std::optional<ChannelLayout> layoutOf(SpeakerArrangement in, SpeakerArrangement out) noexcept {
    if (in == kArrangementStereo && out == kArrangementStereo) {
        return ChannelLayout::kStereo;
    }
    if (in == kArrangementMono && out == kArrangementStereo) {
        return ChannelLayout::kMonoToStereo;
    }
    if (in == kArrangementMono && out == kArrangementMono) {
        return ChannelLayout::kMonoToMono;
    }
    return std::nullopt;
}

SpeakerArrangement arrangementOf(std::uint32_t channelCount) noexcept {
    return channelCount == 1 ? kArrangementMono : kArrangementStereo;
}

bool isMainAudioBus(MediaType type, int32 index) noexcept {
    return type == kAudio && index == 0;
}

bool isDirection(BusDirection dir) noexcept {
    return dir == kInput || dir == kOutput;
}

}  // namespace

// ---- FUnknown ----------------------------------------------------------------

tresult BrimtoneVst3::queryInterface(TuidRef iid, void** object) {
    if (object == nullptr) {
        return kInvalidArgument;
    }
    *object = nullptr;
    if (iid == nullptr) {
        return kInvalidArgument;
    }
    if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIPluginBaseIid) || sameUid(iid, kIComponentIid)) {
        *object = static_cast<IComponent*>(static_cast<ComponentStateNames*>(this));
    } else if (sameUid(iid, kIAudioProcessorIid)) {
        *object = static_cast<IAudioProcessor*>(this);
    } else if (sameUid(iid, kIProcessContextRequirementsIid)) {
        *object = static_cast<IProcessContextRequirements*>(this);
    } else if (sameUid(iid, kIEditControllerIid)) {
        *object = static_cast<IEditController*>(static_cast<ControllerStateNames*>(this));
    } else {
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

uint32 BrimtoneVst3::addRef() {
    return references.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 BrimtoneVst3::release() {
    const uint32 left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

// ---- IPluginBase ---------------------------------------------------------------

// The component and the controller are one object: a host may initialise
// and terminate it through either, once or twice. The host context is kept
// for the editor, which looks for the host's run loop there when the frame
// has none.
tresult BrimtoneVst3::initialize(FUnknown* hostContext) {
    if (hostContext != nullptr && hostContext != context) {
        hostContext->addRef();
        if (context != nullptr) {
            context->release();
        }
        context = hostContext;
    }
    return kResultOk;
}

tresult BrimtoneVst3::terminate() {
    if (handler != nullptr) {
        handler->release();
        handler = nullptr;
    }
    if (context != nullptr) {
        context->release();
        context = nullptr;
    }
    return kResultOk;
}

// ---- IComponent ------------------------------------------------------------------

tresult BrimtoneVst3::getControllerClassId(char8* classId) {
    if (classId == nullptr) {
        return kInvalidArgument;
    }
    // No separate controller class: the host asks this object for its
    // IEditController.
    std::memset(classId, 0, 16);
    return kResultFalse;
}

tresult BrimtoneVst3::setIoMode(IoMode /*mode*/) {
    return kNotImplemented;
}

int32 BrimtoneVst3::getBusCount(MediaType type, BusDirection dir) {
    return type == kAudio && isDirection(dir) ? 1 : 0;
}

tresult BrimtoneVst3::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
    if (!isMainAudioBus(type, index) || !isDirection(dir)) {
        return kInvalidArgument;
    }
    std::memset(&bus, 0, sizeof bus);
    bus.mediaType = kAudio;
    bus.direction = dir;
    const ChannelLayout current = layout.load(std::memory_order_relaxed);
    const std::uint32_t channelCount = dir == kInput ? inputChannels(current) : outputChannels(current);
    bus.channelCount = static_cast<int32>(channelCount);
    const bool mono = channelCount == 1;
    copyFixedText(bus.name, dir == kInput ? (mono ? "Mono In" : "Stereo In") : (mono ? "Mono Out" : "Stereo Out"), 128);
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    return kResultOk;
}

tresult BrimtoneVst3::getRoutingInfo(RoutingInfo& /*inInfo*/, RoutingInfo& /*outInfo*/) {
    return kNotImplemented;
}

tresult BrimtoneVst3::activateBus(MediaType type, BusDirection dir, int32 index, TBool /*state*/) {
    return isMainAudioBus(type, index) && isDirection(dir) ? kResultOk : kInvalidArgument;
}

// Switching on starts the sound over, as a fresh instance (the host calls
// this with no processing running), and makes room for a mono output's
// dropped channel at the block size set up.
tresult BrimtoneVst3::setActive(TBool state) {
    if (state == 0) {
        active.store(false, std::memory_order_relaxed);
        return kResultOk;
    }
    if (outputChannels(layout.load(std::memory_order_relaxed)) == 1 &&
        !core.reserveMonoOutput(static_cast<std::uint32_t>(maxBlock.load(std::memory_order_relaxed)))) {
        return kOutOfMemory;
    }
    core.reset();
    active.store(true, std::memory_order_relaxed);
    return kResultOk;
}

tresult BrimtoneVst3::setProcessorState(IBStream* state) {
    StateBytes bytes{};
    const tresult result = readState(state, core.identity().vst2Id, bytes);
    if (result == kResultOk) {
        core.loadState(bytes.data(), bytes.size());
    }
    return result;
}

tresult BrimtoneVst3::getProcessorState(IBStream* state) {
    if (state == nullptr) {
        return kInvalidArgument;
    }
    StateBytes bytes = core.saveState();
    std::size_t done = 0;
    while (done < bytes.size()) {
        int32 written = 0;
        const int32 wanted = static_cast<int32>(bytes.size() - done);
        if (state->write(bytes.data() + done, wanted, &written) != kResultOk || written <= 0 || written > wanted) {
            return kResultFalse;
        }
        done += static_cast<std::size_t>(written);
    }
    return kResultOk;
}

// ---- IAudioProcessor -------------------------------------------------------------

// Stereo (the default), mono in and stereo out, or mono in and out; only
// while switched off, since the buses' shape changes.
tresult BrimtoneVst3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                         int32 numOuts) {
    if (numIns != 1 || numOuts != 1 || inputs == nullptr || outputs == nullptr ||
        active.load(std::memory_order_relaxed)) {
        return kResultFalse;
    }
    const std::optional<ChannelLayout> wanted = layoutOf(inputs[0], outputs[0]);
    if (!wanted) {
        return kResultFalse;
    }
    layout.store(*wanted, std::memory_order_relaxed);
    return kResultOk;
}

tresult BrimtoneVst3::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    if (!isDirection(dir) || index != 0) {
        return kInvalidArgument;
    }
    const ChannelLayout current = layout.load(std::memory_order_relaxed);
    arr = arrangementOf(dir == kInput ? inputChannels(current) : outputChannels(current));
    return kResultOk;
}

tresult BrimtoneVst3::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

uint32 BrimtoneVst3::getLatencySamples() {
    return core.latency();
}

tresult BrimtoneVst3::setupProcessing(ProcessSetup& setup) {
    // Any block size is rendered; nothing is prepared or reset here. The
    // precision is what every following block must declare.
    const tresult result = canProcessSampleSize(setup.symbolicSampleSize);
    if (result == kResultTrue) {
        sampleSize.store(setup.symbolicSampleSize, std::memory_order_relaxed);
        maxBlock.store(setup.maxSamplesPerBlock > 0 ? setup.maxSamplesPerBlock : 0, std::memory_order_relaxed);
        core.setMeterReportRate(setup.sampleRate);
    }
    return result;
}

// The interface asks a plug-in to clear its audio buffers when processing
// starts: the sound starts over here too. Light work, no allocation.
tresult BrimtoneVst3::setProcessing(TBool state) {
    if (state != 0) {
        core.reset();
    }
    return kResultOk;
}

// "Dry/Wet" as a block's queue describes it: the value at the block's start
// (its last point at offset 0 or before), and the value it ends on (its last
// point), which the next block starts from. Hosts send both: Ardour, for one,
// a point at 0 with the block's value and one at the block's length with the
// next block's.
BrimtoneVst3::DryWetPoints BrimtoneVst3::dryWetPoints(IParameterChanges* changes) noexcept {
    DryWetPoints found;
    const int32 count = changes->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (queue == nullptr || queue->getParameterId() != kDryWetId) {
            continue;
        }
        const int32 points = queue->getPointCount();
        for (int32 k = 0; k < points; ++k) {
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue->getPoint(k, offset, value) != kResultOk) {
                continue;
            }
            if (offset <= 0) {
                found.atStart = static_cast<float>(value);
                found.hasStart = true;
            }
            found.atEnd = static_cast<float>(value);
            found.hasEnd = true;
        }
    }
    return found;
}

tresult BrimtoneVst3::process(ProcessData& data) {
    // A block in another precision than the one set up would have its
    // buffers read as the wrong type: it is refused before anything is read.
    if (data.symbolicSampleSize != sampleSize.load(std::memory_order_relaxed)) {
        return kInvalidArgument;
    }
    const DryWetPoints points =
        data.inputParameterChanges != nullptr ? dryWetPoints(data.inputParameterChanges) : DryWetPoints{};
    // A flush (no samples or no output buffers) only delivers parameter
    // changes: it is no audio block, so it renders nothing and leaves the
    // carried gains and generators as they are. This is what a VST 2.4 host
    // does when it sets a parameter between blocks; only a VST 2.4 process
    // call of 0 frames resets the gains, and VST3 has no such call.
    if (data.numSamples <= 0 || data.numOutputs <= 0 || data.outputs == nullptr) {
        if (points.hasEnd) {
            core.setDryWet(points.atEnd);
        }
        return kResultOk;
    }
    // The block renders with one value, the one at its start, as a VST 2.4
    // host's setParameter before the block; a change later in the block
    // takes effect from the next one.
    if (points.hasStart) {
        core.setDryWet(points.atStart);
    }
    const ChannelLayout current = layout.load(std::memory_order_relaxed);
    const tresult result = data.symbolicSampleSize == kSample32 ? render<float>(core, current, data)
                                                                : render<double>(core, current, data);
    if (result == kResultOk && core.meterReportDue()) {
        // This thread is the count's only writer.
        meterReportCount.store(meterReportCount.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    if (points.hasEnd) {
        core.setDryWet(points.atEnd);
    }
    return result;
}

uint32 BrimtoneVst3::getTailSamples() {
    return core.tail();
}

// ---- IEditController -------------------------------------------------------------

// The controller shows the component's own value, so taking the
// component's state is loading it, exactly as the component does.
tresult BrimtoneVst3::setComponentState(IBStream* state) {
    return setProcessorState(state);
}

tresult BrimtoneVst3::setControllerState(IBStream* state) {
    return state != nullptr ? kResultOk : kInvalidArgument;
}

tresult BrimtoneVst3::getControllerState(IBStream* state) {
    return state != nullptr ? kResultOk : kInvalidArgument;
}

int32 BrimtoneVst3::getParameterCount() {
    return kParameterCount;
}

tresult BrimtoneVst3::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    if (paramIndex == kGainIndex) {
        std::memset(&info, 0, sizeof info);
        info.id = kGainId;
        copyFixedText(info.title, kGainMeterName, 128);
        copyFixedText(info.shortTitle, kGainMeterName, 128);
        copyFixedText(info.units, "dB", 128);
        info.stepCount = 0;
        info.defaultNormalizedValue = meterToNormalized(0.0);
        info.unitId = kRootUnitId;
        info.flags = ParameterInfo::kIsReadOnly;
        return kResultOk;
    }
    if (paramIndex != kParamDryWet) {
        return kInvalidArgument;
    }
    std::memset(&info, 0, sizeof info);
    info.id = kDryWetId;
    copyFixedText(info.title, kDryWetName, 128);
    copyFixedText(info.shortTitle, kDryWetName, 128);
    copyFixedText(info.units, "", 128);
    info.stepCount = 0;
    info.defaultNormalizedValue = static_cast<ParamValue>(kDryWetDefault);
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kCanAutomate;
    return kResultOk;
}

tresult BrimtoneVst3::getParamStringByValue(ParamId id, ParamValue valueNormalized, char16* string) {
    if (id == kGainId && string != nullptr) {
        const DisplayText text = meterText(meterFromNormalized(valueNormalized));
        copyFixedText(string, std::string_view(text.data()), 128);
        return kResultOk;
    }
    if (id != kDryWetId || string == nullptr) {
        return kInvalidArgument;
    }
    const DisplayText text = dryWetText(static_cast<float>(valueNormalized));
    copyFixedText(string, std::string_view(text.data()), 128);
    return kResultOk;
}

tresult BrimtoneVst3::getParamValueByString(ParamId id, char16* string, ParamValue& valueNormalized) {
    if (id != kDryWetId || string == nullptr) {
        return kInvalidArgument;
    }
    // Only ASCII can be a number; the text ends at its NUL or at 128 units.
    char ascii[128];
    std::size_t length = 0;
    for (; length < sizeof ascii && string[length] != u'\0'; ++length) {
        if (string[length] > 0x7F) {
            return kResultFalse;
        }
        ascii[length] = static_cast<char>(string[length]);
    }
    const std::optional<float> value = parseDryWetText(std::string_view(ascii, length));
    if (!value) {
        return kResultFalse;
    }
    valueNormalized = static_cast<ParamValue>(*value);
    return kResultOk;
}

// "Dry/Wet" is its own plain value: 0 is dry, 1 wet. The meter's plain
// value is dB.
ParamValue BrimtoneVst3::normalizedParamToPlain(ParamId id, ParamValue valueNormalized) {
    if (id == kGainId) {
        return meterFromNormalized(valueNormalized);
    }
    return id == kDryWetId ? valueNormalized : 0.0;
}

ParamValue BrimtoneVst3::plainParamToNormalized(ParamId id, ParamValue plainValue) {
    if (id == kGainId) {
        return meterToNormalized(plainValue);
    }
    return id == kDryWetId ? plainValue : 0.0;
}

// The controller and the processor are one object with one value: a value
// the host sets here is the one the next block renders with, as a VST 2.4
// setParameter; a value in a block's queue replaces it before that block.
ParamValue BrimtoneVst3::getParamNormalized(ParamId id) {
    if (id == kGainId) {
        return meterToNormalized(core.gainMeterBoth());
    }
    return id == kDryWetId ? static_cast<ParamValue>(core.dryWet()) : 0.0;
}

tresult BrimtoneVst3::setParamNormalized(ParamId id, ParamValue value) {
    // Hosts hand a processor's output parameter changes to its controller:
    // here they are one object, and the meter is read from the core, so the
    // value is taken and nothing changes.
    if (id == kGainId) {
        return kResultOk;
    }
    if (id != kDryWetId) {
        return kInvalidArgument;
    }
    core.setDryWet(static_cast<float>(value));
    return kResultOk;
}

// Where the editor reports its edits (on the UI thread, as the handler is
// set).
tresult BrimtoneVst3::setComponentHandler(IComponentHandler* newHandler) {
    if (newHandler == handler) {
        return kResultOk;
    }
    if (newHandler != nullptr) {
        newHandler->addRef();
    }
    if (handler != nullptr) {
        handler->release();
    }
    handler = newHandler;
    return kResultOk;
}

// The editor, by its name ("editor"; hosts that ask with no name get it
// too), where this platform has a window system to show it on.
IPlugView* BrimtoneVst3::createView(FIDString name) {
    if (name != nullptr && std::string_view(name) != "editor") {
        return nullptr;
    }
    return createEditorView(*this);
}

// ---- The factory -----------------------------------------------------------------

namespace {

// The plug-in this module holds, as its build names it.
constexpr const PluginIdentity& kPlugin = BRIMTONE_MODULE_PLUGIN;
constexpr Uid kProcessorClassId = processorClassId(kPlugin);

constexpr std::string_view kSdkVersion = "VST 3.7.14";

class Factory final : public IPluginFactory3 {
public:
    virtual ~Factory() = default;

    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef iid, void** object) override {
        if (object == nullptr) {
            return kInvalidArgument;
        }
        *object = nullptr;
        if (iid == nullptr) {
            return kInvalidArgument;
        }
        if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIPluginFactoryIid) || sameUid(iid, kIPluginFactory2Iid) ||
            sameUid(iid, kIPluginFactory3Iid)) {
            *object = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        return kNoInterface;
    }
    // The factory lives as long as the module: counting is not needed.
    uint32 BRIMTONE_VST3_CALL addRef() override { return 1; }
    uint32 BRIMTONE_VST3_CALL release() override { return 1; }

    tresult BRIMTONE_VST3_CALL getFactoryInfo(FactoryInfo* info) override {
        if (info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        copyFixedText(info->vendor, kVendorName, sizeof info->vendor);
        info->flags = FactoryInfo::kUnicode;
        return kResultOk;
    }

    int32 BRIMTONE_VST3_CALL countClasses() override { return 1; }

    // The fields all three class-info records share; false for a bad call.
    template <typename Info>
    static bool startClassInfo(int32 index, Info* info) noexcept {
        if (info == nullptr || index != 0) {
            return false;
        }
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, kProcessorClassId.data(), 16);
        info->cardinality = kManyInstances;
        copyFixedText(info->category, kAudioModuleClass, sizeof info->category);
        return true;
    }

    tresult BRIMTONE_VST3_CALL getClassInfo(int32 index, ClassInfo* info) override {
        if (!startClassInfo(index, info)) {
            return kInvalidArgument;
        }
        copyFixedText(info->name, kPlugin.name, sizeof info->name);
        return kResultOk;
    }

    tresult BRIMTONE_VST3_CALL getClassInfo2(int32 index, ClassInfo2* info) override {
        if (!startClassInfo(index, info)) {
            return kInvalidArgument;
        }
        copyFixedText(info->name, kPlugin.name, sizeof info->name);
        copyFixedText(info->subCategories, kPlugin.vst3SubCategories, sizeof info->subCategories);
        copyFixedText(info->vendor, kVendorName, sizeof info->vendor);
        copyFixedText(info->version, kVersionText, sizeof info->version);
        copyFixedText(info->sdkVersion, kSdkVersion, sizeof info->sdkVersion);
        return kResultOk;
    }

    tresult BRIMTONE_VST3_CALL getClassInfoUnicode(int32 index, ClassInfoW* info) override {
        if (!startClassInfo(index, info)) {
            return kInvalidArgument;
        }
        copyFixedText(info->name, kPlugin.name, 64);
        copyFixedText(info->subCategories, kPlugin.vst3SubCategories, sizeof info->subCategories);
        copyFixedText(info->vendor, kVendorName, 64);
        copyFixedText(info->version, kVersionText, 64);
        copyFixedText(info->sdkVersion, kSdkVersion, 64);
        return kResultOk;
    }

    tresult BRIMTONE_VST3_CALL setHostContext(FUnknown* /*context*/) override { return kResultOk; }

    tresult BRIMTONE_VST3_CALL createInstance(FIDString cid, FIDString iid, void** object) override {
        if (object == nullptr) {
            return kInvalidArgument;
        }
        *object = nullptr;
        if (cid == nullptr || iid == nullptr) {
            return kInvalidArgument;
        }
        if (!sameUid(cid, kProcessorClassId)) {
            return kNoInterface;
        }
        auto* instance = new (std::nothrow) BrimtoneVst3(kPlugin);
        if (instance == nullptr) {
            return kOutOfMemory;
        }
        const tresult result = instance->queryInterface(iid, object);
        instance->release();
        return result;
    }
};

Factory factory;

}  // namespace

IPluginFactory3* pluginFactory() noexcept {
    return &factory;
}

}  // namespace brimtone::vst3
