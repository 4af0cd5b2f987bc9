// Brimtone as a VST 2.4 plug-in: the AudioEffectX answers over the plug-in core.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/plugin_core.h"
#include "vst2/audioeffectx.h"

// One instance of the plug-in `plugin` names: Brimtone, or Brimtone Steady
// in its own module.
class Brimtone : public AudioEffectX {
public:
    Brimtone(audioMasterCallback master, const brimtone::PluginIdentity& plugin);
    ~Brimtone() override;

    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) override;

    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;

    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override;
    VstInt32 canDo(char* text) override;
    VstInt32 getPlugCategory() override;
    VstInt32 getGetTailSize() override;

private:
    char programName[kVstMaxProgNameLen + 1];
    std::set<std::string, std::less<>> canDoSet;
    brimtone::PluginCore core;
    // The last state block handed to the host; freed on the next getChunk
    // and when the instance is destroyed.
    void* chunk = nullptr;
};

// Allocates and constructs one instance of the module's plug-in; null when
// that fails.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster);
