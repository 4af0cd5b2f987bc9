// The VST 2.4 backend: loads a plug-in library through the host kit
// (hostkit/vst2_host.h) and drives its instances through the AEffect record.
// Each instance is handed a host callback that answers from the instance's
// own context: the rate and block size it was prepared for, offline or not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosted_plugin.h"
#include "hostkit/vst2_host.h"

namespace brimtone::host {

// A loaded plug-in library and its entry point.
class Vst2Module : public PluginModule {
public:
    explicit Vst2Module(const std::string& path);

    const std::string& path() const noexcept override { return libraryPath; }
    std::string formatName() const override { return "VST 2.4"; }
    Capabilities capabilities() const override;
    using PluginModule::createInstance;
    std::unique_ptr<HostedPlugin> createInstance(const ProcessSetup& setup) const override;

    // Calls the entry point once, with the instance's host context. Throws
    // HostError when it hands back no instance or a record without the VST
    // magic.
    AEffect* createEffect(hostkit::vst2host::HostContext& context) const;

private:
    std::string libraryPath;
    std::unique_ptr<hostkit::vst2host::Library> library;
};

// One instance, closed with effClose when it goes out of scope.
class Vst2Plugin : public HostedPlugin {
public:
    // Made by the entry point and opened (effOpen) for `setup`.
    Vst2Plugin(const Vst2Module& module, const ProcessSetup& setup);
    ~Vst2Plugin() override;

    std::string name() const override { return text(effGetEffectName); }
    std::string vendor() const override { return text(effGetVendorString); }
    std::string formatName() const override { return "VST 2.4"; }
    std::string version() const override;
    std::int32_t numInputs() const override { return aeffect->numInputs; }
    std::int32_t numOutputs() const override { return aeffect->numOutputs; }
    std::int32_t numParameters() const override { return aeffect->numParams; }
    std::string parameterName(std::int32_t index) const override { return text(effGetParamName, index); }
    float parameterValue(std::int32_t index) const override { return aeffect->getParameter(aeffect, index); }
    std::string parameterDisplay(std::int32_t index) const override { return text(effGetParamDisplay, index); }
    void setParameter(std::int32_t index, float value) override { aeffect->setParameter(aeffect, index, value); }
    std::uint32_t latency() override { return aeffect->initialDelay > 0 ? static_cast<std::uint32_t>(aeffect->initialDelay) : 0; }
    // effGetTailSize: 0 means the plug-in does not say, 1 no tail.
    std::uint32_t tail() override {
        const VstIntPtr frames = dispatch(effGetTailSize);
        return frames > 1 ? static_cast<std::uint32_t>(frames) : 0;
    }
    bool supportsPrecision(int bits) const override;
    Capabilities capabilities() const override;
    // The sample rate (when it changed) and the block size. Parameters are
    // best set between prepare() and start().
    void prepare(const ProcessSetup& setup) override;
    // Switched on and told that processing starts; stop() undoes both.
    void start() override;
    void stop() override;
    void process(float** inputs, float** outputs, std::int32_t frames) override {
        aeffect->processReplacing(aeffect, inputs, outputs, frames);
    }
    void process(double** inputs, double** outputs, std::int32_t frames) override {
        aeffect->processDoubleReplacing(aeffect, inputs, outputs, frames);
    }
    // The bank chunk when the plug-in keeps chunks, otherwise every
    // parameter value as a 32-bit float in the machine's byte order.
    std::vector<std::uint8_t> saveState() override;
    bool loadState(const std::vector<std::uint8_t>& bytes) override;
    // The program chunk.
    std::vector<std::uint8_t> savePresetState() override { return chunk(true); }
    HostCallCounts takeAudioCallHostCalls() override;
    std::optional<InfoReport> formatReport(const std::string& location,
                                           const std::vector<std::string>& questions) override;
    void close() override;

private:
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) const;
    bool hasFlag(VstInt32 flag) const noexcept { return (aeffect->flags & flag) != 0; }
    std::string text(VstInt32 opcode, VstInt32 index = 0) const;
    VstIntPtr canDo(const std::string& capability) const;
    std::vector<std::uint8_t> chunk(bool preset) const;
    void setChunk(std::vector<std::uint8_t> bytes, bool preset) const;

    // Lives where the plug-in's callback finds it, for the instance's life.
    std::unique_ptr<hostkit::vst2host::HostContext> context;
    AEffect* aeffect = nullptr;
    Capabilities formatCaps;
    bool running = false;
    double preparedRate = 0.0;
};

}  // namespace brimtone::host
