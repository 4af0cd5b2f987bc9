#include "vst2/brimtone_vst2.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/fixed_text.h"
#include "vst2/vststring.h"

namespace {

using brimtone::kNumParams;
using brimtone::kParamDryWet;

// Copies one of the core's names into a host buffer of maxLen + 1 bytes, as
// vst_strncpy does: cut at maxLen characters and padded with NUL.
void copyName(char* dst, std::string_view name, std::size_t maxLen) {
    brimtone::copyFixedText(dst, name, maxLen + 1);
}

}  // namespace

Brimtone::Brimtone(audioMasterCallback master, const brimtone::PluginIdentity& plugin)
    : AudioEffectX(master, 0, kNumParams), core(plugin) {
    // VST 2.4 has no output parameters, so no host can show the gain meter:
    // the processing calls skip it.
    core.setGainMeterPublished(false);
    canDoSet.insert("plugAsChannelInsert");
    canDoSet.insert("plugAsSend");
    canDoSet.insert("x2in2out");
    setNumInputs(brimtone::kNumChannels);
    setNumOutputs(brimtone::kNumChannels);
    setUniqueID(static_cast<VstInt32>(plugin.vst2Id));
    setInitialDelay(static_cast<VstInt32>(core.latency()));
    canProcessReplacing(true);
    canDoubleReplacing(true);
    programsAreChunks(true);
    vst_strncpy(programName, "Default", kVstMaxProgNameLen);
}

Brimtone::~Brimtone() {
    std::free(chunk);
}

// A call of no frames renders nothing, but ends a block all the same: the
// carried gains settle at the targets of a silent block. In fixed blocks
// (Brimtone Steady) the host's calls are not blocks, so it changes nothing.
void Brimtone::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    if (sampleFrames <= 0) {
        if (core.latency() == 0) {
            core.settleCarriedGains();
        }
        return;
    }
    core.process(inputs[0], inputs[1], outputs[0], outputs[1], sampleFrames);
}

void Brimtone::processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) {
    if (sampleFrames <= 0) {
        if (core.latency() == 0) {
            core.settleCarriedGains();
        }
        return;
    }
    core.process(inputs[0], inputs[1], outputs[0], outputs[1], sampleFrames);
}

// The value is stored as given; the renderer takes values outside 0..1 as
// they come.
void Brimtone::setParameter(VstInt32 index, float value) {
    if (index == kParamDryWet) {
        core.storeDryWetAsGiven(value);
    }
}

float Brimtone::getParameter(VstInt32 index) {
    return index == kParamDryWet ? core.dryWet() : 0.0f;
}

void Brimtone::setProgramName(char* name) {
    vst_strncpy(programName, name, kVstMaxProgNameLen);
}

void Brimtone::getProgramName(char* name) {
    vst_strncpy(name, programName, kVstMaxProgNameLen);
}

void Brimtone::getParameterLabel(VstInt32 index, char* label) {
    if (index == kParamDryWet) {
        vst_strncpy(label, "", kVstMaxParamStrLen);
    }
}

void Brimtone::getParameterDisplay(VstInt32 index, char* text) {
    if (index == kParamDryWet) {
        float2string(core.dryWet(), text, kVstMaxParamStrLen);
    }
}

void Brimtone::getParameterName(VstInt32 index, char* text) {
    if (index == kParamDryWet) {
        copyName(text, brimtone::kDryWetName, kVstMaxParamStrLen);
    }
}

VstInt32 Brimtone::getChunk(void** data, bool /*isPreset*/) {
    // One block per instance: the previous one is released here, so memory
    // stays bounded however often the host saves.
    std::free(chunk);
    chunk = std::calloc(1, brimtone::kStateSize);
    if (chunk == nullptr) {
        *data = nullptr;
        return 0;
    }
    const brimtone::StateBytes state = core.saveState();
    std::memcpy(chunk, state.data(), state.size());
    *data = chunk;
    return static_cast<VstInt32>(state.size());
}

VstInt32 Brimtone::setChunk(void* data, VstInt32 byteSize, bool /*isPreset*/) {
    if (byteSize > 0) {
        core.loadState(data, static_cast<std::size_t>(byteSize));
    }
    return 0;
}

bool Brimtone::getEffectName(char* name) {
    copyName(name, core.identity().name, kVstMaxEffectNameLen);
    return true;
}

bool Brimtone::getVendorString(char* text) {
    copyName(text, brimtone::kVendorName, kVstMaxVendorStrLen);
    return true;
}

bool Brimtone::getProductString(char* text) {
    copyName(text, core.identity().product, kVstMaxProductStrLen);
    return true;
}

VstInt32 Brimtone::getVendorVersion() {
    return brimtone::kVendorVersion;
}

VstInt32 Brimtone::canDo(char* text) {
    if (text == nullptr) {
        return -1;
    }
    return canDoSet.find(std::string_view(text)) != canDoSet.end() ? 1 : -1;
}

VstInt32 Brimtone::getPlugCategory() {
    return kPlugCategEffect;
}

// Brimtone answers 0 (no tail given); Brimtone Steady plays its last fixed
// block out after the input ends.
VstInt32 Brimtone::getGetTailSize() {
    return static_cast<VstInt32>(core.tail());
}

// The module's build names its plug-in (core/identity.cmake's key).
AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
    try {
        return new Brimtone(audioMaster, brimtone::BRIMTONE_MODULE_PLUGIN);
    } catch (...) {
        return nullptr;
    }
}
