// The VST 2.4 backend: loads a plug-in library and drives its instances
// through the AEffect record, the host side of the interface in
// vst2/aeffect.h. Besides the format-neutral HostedPlugin calls it offers
// the VST 2.4 ones that `info` and `validate` use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosted_plugin.h"
#include "vst2/aeffect.h"

namespace brimtone::host {

// The host callback handed to every entry point call. It answers the sample
// rate and block size of the instance prepared last: one host process drives
// one configuration at a time.
VstIntPtr VSTCALLBACK hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                   void* ptr, float opt);

// A loaded plug-in library and its entry point.
class Vst2Module : public PluginModule {
public:
    explicit Vst2Module(const std::string& path);

    const std::string& path() const noexcept override { return libraryPath; }
    std::string formatName() const override { return "VST 2.4"; }
    std::unique_ptr<HostedPlugin> createInstance() const override;

    // Calls the entry point once. Throws HostError when it hands back no
    // instance or a record without the VST magic.
    AEffect* createEffect() const;

private:
    std::string libraryPath;
    VstPluginMainProc entryPoint = nullptr;
};

// One instance, closed with effClose when it goes out of scope.
class Vst2Plugin : public HostedPlugin {
public:
    explicit Vst2Plugin(const Vst2Module& module);
    ~Vst2Plugin() override;

    AEffect* effect() const noexcept { return aeffect; }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) const;

    // HostedPlugin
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
    bool supportsPrecision(int bits) const override;
    // effOpen the first time, then the sample rate (when it changed) and the
    // block size. Parameters are best set between prepare() and start().
    void prepare(double sampleRate, std::int32_t maxBlockSize) override;
    // Switched on and told that processing starts; stop() undoes both.
    void start() override;
    void stop() override;
    void process(float** inputs, float** outputs, std::int32_t frames) override {
        aeffect->processReplacing(aeffect, inputs, outputs, frames);
    }
    void process(double** inputs, double** outputs, std::int32_t frames) override {
        aeffect->processDoubleReplacing(aeffect, inputs, outputs, frames);
    }
    // The chunk when the plug-in keeps one, otherwise every parameter value
    // as a 32-bit float in the machine's byte order.
    std::vector<std::uint8_t> saveState() override;
    bool loadState(const std::vector<std::uint8_t>& bytes) override;
    void close() override;

    // VST 2.4 only
    bool hasFlag(VstInt32 flag) const noexcept { return (aeffect->flags & flag) != 0; }
    std::string productString() const { return text(effGetProductString); }
    std::string programName() const { return text(effGetProgramName); }
    std::string parameterLabel(std::int32_t index) const { return text(effGetParamLabel, index); }
    VstIntPtr canDo(const std::string& capability) const;
    std::vector<std::uint8_t> chunk(bool preset) const;
    void setChunk(std::vector<std::uint8_t> bytes, bool preset) const;

private:
    std::string text(VstInt32 opcode, VstInt32 index = 0) const;

    AEffect* aeffect = nullptr;
    bool opened = false;
    bool running = false;
    double preparedRate = 0.0;
};

// The four characters of a unique ID, first character from the most
// significant byte; bytes outside printable ASCII shown as '?'.
std::string fourCharacters(VstInt32 id);

const char* categoryName(VstIntPtr category);
std::vector<std::string> flagNames(VstInt32 flags);

}  // namespace brimtone::host
