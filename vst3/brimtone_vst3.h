// Brimtone as a VST3 plug-in: one object that is the component, the audio
// processor and the edit controller, over one PluginCore.
#pragma once

#include <atomic>

#include "core/plugin_core.h"
#include "vst3/interface/vst3_audio.h"

namespace brimtone::vst3 {

// A plug-in's processor class ID (core/identity.cmake tells how it is
// derived from the VST 2.4 ID, so that hosts open VST 2.4 projects with it).
constexpr Uid processorClassId(const PluginIdentity& plugin) noexcept {
    return makeUid(plugin.vst3ClassId[0], plugin.vst3ClassId[1], plugin.vst3ClassId[2], plugin.vst3ClassId[3]);
}

// IComponent and IEditController both declare setState and getState with
// the same signature, for different states: these two layers give each its
// own name, so that one object can answer both.
class ComponentStateNames : public IComponent {
public:
    tresult BRIMTONE_VST3_CALL setState(IBStream* state) final { return setProcessorState(state); }
    tresult BRIMTONE_VST3_CALL getState(IBStream* state) final { return getProcessorState(state); }
    virtual tresult setProcessorState(IBStream* state) = 0;
    virtual tresult getProcessorState(IBStream* state) = 0;

protected:
    ~ComponentStateNames() = default;
};

class ControllerStateNames : public IEditController {
public:
    tresult BRIMTONE_VST3_CALL setState(IBStream* state) final { return setControllerState(state); }
    tresult BRIMTONE_VST3_CALL getState(IBStream* state) final { return getControllerState(state); }
    virtual tresult setControllerState(IBStream* state) = 0;
    virtual tresult getControllerState(IBStream* state) = 0;

protected:
    ~ControllerStateNames() = default;
};

class BrimtoneVst3 final : public ComponentStateNames,
                           public IAudioProcessor,
                           public IProcessContextRequirements,
                           public ControllerStateNames {
public:
    explicit BrimtoneVst3(const PluginIdentity& plugin) noexcept : core(plugin) {}
    // What the host handed over is let go in terminate(), as hosts expect;
    // one that never terminates may be gone by the time this goes.
    virtual ~BrimtoneVst3() = default;
    BrimtoneVst3(const BrimtoneVst3&) = delete;
    BrimtoneVst3& operator=(const BrimtoneVst3&) = delete;

    // FUnknown
    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef iid, void** object) override;
    uint32 BRIMTONE_VST3_CALL addRef() override;
    uint32 BRIMTONE_VST3_CALL release() override;

    // IPluginBase (shared by the component and the controller)
    tresult BRIMTONE_VST3_CALL initialize(FUnknown* context) override;
    tresult BRIMTONE_VST3_CALL terminate() override;

    // IComponent
    tresult BRIMTONE_VST3_CALL getControllerClassId(char8* classId) override;
    tresult BRIMTONE_VST3_CALL setIoMode(IoMode mode) override;
    int32 BRIMTONE_VST3_CALL getBusCount(MediaType type, BusDirection dir) override;
    tresult BRIMTONE_VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
    tresult BRIMTONE_VST3_CALL getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult BRIMTONE_VST3_CALL activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult BRIMTONE_VST3_CALL setActive(TBool state) override;
    // The component's state: the four bytes.
    tresult setProcessorState(IBStream* state) override;
    tresult getProcessorState(IBStream* state) override;

    // IAudioProcessor
    tresult BRIMTONE_VST3_CALL setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                  SpeakerArrangement* outputs, int32 numOuts) override;
    tresult BRIMTONE_VST3_CALL getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    tresult BRIMTONE_VST3_CALL canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 BRIMTONE_VST3_CALL getLatencySamples() override;
    tresult BRIMTONE_VST3_CALL setupProcessing(ProcessSetup& setup) override;
    tresult BRIMTONE_VST3_CALL setProcessing(TBool state) override;
    tresult BRIMTONE_VST3_CALL process(ProcessData& data) override;
    uint32 BRIMTONE_VST3_CALL getTailSamples() override;

    // IProcessContextRequirements: the renderer reads nothing of the
    // transport, tempo or clock, so it asks for none of it.
    uint32 BRIMTONE_VST3_CALL getProcessContextRequirements() override { return 0; }

    // IEditController
    tresult BRIMTONE_VST3_CALL setComponentState(IBStream* state) override;
    // The controller keeps nothing of its own: its state is empty.
    tresult setControllerState(IBStream* state) override;
    tresult getControllerState(IBStream* state) override;
    int32 BRIMTONE_VST3_CALL getParameterCount() override;
    tresult BRIMTONE_VST3_CALL getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult BRIMTONE_VST3_CALL getParamStringByValue(ParamId id, ParamValue valueNormalized, char16* string) override;
    tresult BRIMTONE_VST3_CALL getParamValueByString(ParamId id, char16* string, ParamValue& valueNormalized) override;
    ParamValue BRIMTONE_VST3_CALL normalizedParamToPlain(ParamId id, ParamValue valueNormalized) override;
    ParamValue BRIMTONE_VST3_CALL plainParamToNormalized(ParamId id, ParamValue plainValue) override;
    ParamValue BRIMTONE_VST3_CALL getParamNormalized(ParamId id) override;
    tresult BRIMTONE_VST3_CALL setParamNormalized(ParamId id, ParamValue value) override;
    tresult BRIMTONE_VST3_CALL setComponentHandler(IComponentHandler* handler) override;
    IPlugView* BRIMTONE_VST3_CALL createView(FIDString name) override;

    // What the editor (vst3_editor.h) reads and reports through, on the UI
    // thread: the core, the host's component handler and context (null
    // until the host gives them), and how many times the processor has
    // handed the meter to the host, which tells the editor a reading is new.
    PluginCore& pluginCore() noexcept { return core; }
    IComponentHandler* componentHandler() const noexcept { return handler; }
    FUnknown* hostContext() const noexcept { return context; }
    uint32 meterReports() const noexcept { return meterReportCount.load(std::memory_order_acquire); }

private:
    struct DryWetPoints {
        bool hasStart = false;
        bool hasEnd = false;
        float atStart = 0.0f;
        float atEnd = 0.0f;
    };
    static DryWetPoints dryWetPoints(IParameterChanges* changes) noexcept;

    std::atomic<uint32> references{1};
    // The precision and largest block setupProcessing agreed (32-bit until a
    // host sets one up), the bus arrangement, and whether switched on.
    std::atomic<int32> sampleSize{kSample32};
    std::atomic<int32> maxBlock{0};
    std::atomic<ChannelLayout> layout{ChannelLayout::kStereo};
    std::atomic<bool> active{false};
    // Counted by the processing calls that report the meter (their only
    // writer), read by the editor.
    std::atomic<uint32> meterReportCount{0};
    IComponentHandler* handler = nullptr;
    FUnknown* context = nullptr;
    PluginCore core;
};

// The module's one factory, with the one class of the plug-in it holds.
IPluginFactory3* pluginFactory() noexcept;

}  // namespace brimtone::vst3
