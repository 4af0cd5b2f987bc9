// The audio-effect interfaces of our VST3 layer: the component, the audio
// processor and the records it is handed, the parameter change queues, and
// the edit controller. Layouts, method order and identifier values follow
// the published interface; the declarations are our own.
#pragma once

#include "vst3/interface/vst3_base.h"

namespace brimtone::vst3 {

using ParamId = uint32;
using ParamValue = double;
using SampleRate = double;
using SpeakerArrangement = uint64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitId = int32;

inline constexpr Uid kIComponentIid = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Uid kIAudioProcessorIid = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Uid kIEditControllerIid = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Uid kIComponentHandlerIid = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Uid kIParameterChangesIid = makeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr Uid kIParamValueQueueIid = makeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr Uid kIConnectionPointIid = makeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr Uid kIProcessContextRequirementsIid = makeUid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);

enum MediaTypes : MediaType { kAudio = 0, kEvent = 1 };
enum BusDirections : BusDirection { kInput = 0, kOutput = 1 };
enum BusTypes : BusType { kMain = 0, kAux = 1 };
enum IoModes : IoMode { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };

// Speaker positions, one bit each; an arrangement is the set of its speakers.
inline constexpr SpeakerArrangement kSpeakerL = 1u << 0;
inline constexpr SpeakerArrangement kSpeakerR = 1u << 1;
inline constexpr SpeakerArrangement kArrangementEmpty = 0;
inline constexpr SpeakerArrangement kArrangementMono = 1u << 19;  // the centre speaker
inline constexpr SpeakerArrangement kArrangementStereo = kSpeakerL | kSpeakerR;

struct BusInfo {
    enum Flags : uint32 { kDefaultActive = 1u << 0, kIsControlVoltage = 1u << 1 };
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

class IComponent : public IPluginBase {
public:
    virtual tresult BRIMTONE_VST3_CALL getControllerClassId(char8* classId) = 0;
    virtual tresult BRIMTONE_VST3_CALL setIoMode(IoMode mode) = 0;
    virtual int32 BRIMTONE_VST3_CALL getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult BRIMTONE_VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult BRIMTONE_VST3_CALL getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult BRIMTONE_VST3_CALL activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult BRIMTONE_VST3_CALL setActive(TBool state) = 0;
    virtual tresult BRIMTONE_VST3_CALL setState(IBStream* state) = 0;
    virtual tresult BRIMTONE_VST3_CALL getState(IBStream* state) = 0;

protected:
    ~IComponent() = default;
};

// One parameter's changes within a block: points of (sample offset, value).
class IParamValueQueue : public FUnknown {
public:
    virtual ParamId BRIMTONE_VST3_CALL getParameterId() = 0;
    virtual int32 BRIMTONE_VST3_CALL getPointCount() = 0;
    virtual tresult BRIMTONE_VST3_CALL getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult BRIMTONE_VST3_CALL addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;

protected:
    ~IParamValueQueue() = default;
};

// All parameters' change queues for one block.
class IParameterChanges : public FUnknown {
public:
    virtual int32 BRIMTONE_VST3_CALL getParameterCount() = 0;
    virtual IParamValueQueue* BRIMTONE_VST3_CALL getParameterData(int32 index) = 0;
    virtual IParamValueQueue* BRIMTONE_VST3_CALL addParameterData(const ParamId& id, int32& index) = 0;

protected:
    ~IParameterChanges() = default;
};

class IEventList;
struct ProcessContext;

enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };

// What getTailSamples answers for no tail and for one that never ends.
inline constexpr uint32 kNoTail = 0;
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    uint64 silenceFlags;
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown {
public:
    virtual tresult BRIMTONE_VST3_CALL setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                          SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult BRIMTONE_VST3_CALL getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult BRIMTONE_VST3_CALL canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 BRIMTONE_VST3_CALL getLatencySamples() = 0;
    virtual tresult BRIMTONE_VST3_CALL setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult BRIMTONE_VST3_CALL setProcessing(TBool state) = 0;
    virtual tresult BRIMTONE_VST3_CALL process(ProcessData& data) = 0;
    virtual uint32 BRIMTONE_VST3_CALL getTailSamples() = 0;

protected:
    ~IAudioProcessor() = default;
};

// Which fields of the process context the processor reads, asked once by
// hosts of SDK 3.7 and later before processing starts.
class IProcessContextRequirements : public FUnknown {
public:
    enum Flags : uint32 {
        kNeedSystemTime = 1 << 0,
        kNeedContinousTimeSamples = 1 << 1,
        kNeedProjectTimeMusic = 1 << 2,
        kNeedBarPositionMusic = 1 << 3,
        kNeedCycleMusic = 1 << 4,
        kNeedSamplesToNextClock = 1 << 5,
        kNeedTempo = 1 << 6,
        kNeedTimeSignature = 1 << 7,
        kNeedChord = 1 << 8,
        kNeedFrameRate = 1 << 9,
        kNeedTransportState = 1 << 10,
    };
    virtual uint32 BRIMTONE_VST3_CALL getProcessContextRequirements() = 0;

protected:
    ~IProcessContextRequirements() = default;
};

struct ParameterInfo {
    enum Flags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16
    };
    ParamId id;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitId unitId;
    int32 flags;
};

inline constexpr UnitId kRootUnitId = 0;

// The host's side of an edit controller: how the controller reports edits.
class IComponentHandler : public FUnknown {
public:
    virtual tresult BRIMTONE_VST3_CALL beginEdit(ParamId id) = 0;
    virtual tresult BRIMTONE_VST3_CALL performEdit(ParamId id, ParamValue valueNormalized) = 0;
    virtual tresult BRIMTONE_VST3_CALL endEdit(ParamId id) = 0;
    virtual tresult BRIMTONE_VST3_CALL restartComponent(int32 flags) = 0;

protected:
    ~IComponentHandler() = default;
};

class IPlugView;

class IEditController : public IPluginBase {
public:
    virtual tresult BRIMTONE_VST3_CALL setComponentState(IBStream* state) = 0;
    virtual tresult BRIMTONE_VST3_CALL setState(IBStream* state) = 0;
    virtual tresult BRIMTONE_VST3_CALL getState(IBStream* state) = 0;
    virtual int32 BRIMTONE_VST3_CALL getParameterCount() = 0;
    virtual tresult BRIMTONE_VST3_CALL getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    virtual tresult BRIMTONE_VST3_CALL getParamStringByValue(ParamId id, ParamValue valueNormalized,
                                                             char16* string) = 0;
    virtual tresult BRIMTONE_VST3_CALL getParamValueByString(ParamId id, char16* string,
                                                             ParamValue& valueNormalized) = 0;
    virtual ParamValue BRIMTONE_VST3_CALL normalizedParamToPlain(ParamId id, ParamValue valueNormalized) = 0;
    virtual ParamValue BRIMTONE_VST3_CALL plainParamToNormalized(ParamId id, ParamValue plainValue) = 0;
    virtual ParamValue BRIMTONE_VST3_CALL getParamNormalized(ParamId id) = 0;
    virtual tresult BRIMTONE_VST3_CALL setParamNormalized(ParamId id, ParamValue value) = 0;
    virtual tresult BRIMTONE_VST3_CALL setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* BRIMTONE_VST3_CALL createView(FIDString name) = 0;

protected:
    ~IEditController() = default;
};

}  // namespace brimtone::vst3
