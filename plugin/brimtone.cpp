/*
 * Adapts a block renderer to the VST 2 interface as a two-in, two-out effect with one parameter.
 * The float and double audio callbacks pass the host's buffers and the instance's processingState
 * to brimtone::renderBlock. The dry/wet value in that state is an atomic shared by the parameter
 * callbacks, the display text and the saved chunk; its loads and stores are relaxed, so they carry
 * the value alone and order no other memory. getChunk writes it as the raw bytes of one float, and
 * setChunk reads the same layout back.
 */
#include "plugin/brimtone.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dsp/block_renderer.h"
#include "vst2/vststring.h"

namespace {

constexpr std::size_t kChunkSize = sizeof(float);
constexpr VstInt32 kVendorVersion = 1000;

}  // namespace

Brimtone::Brimtone(audioMasterCallback master) : AudioEffectX(master, 0, kNumParams) {
    canDoSet.insert("plugAsChannelInsert");
    canDoSet.insert("plugAsSend");
    canDoSet.insert("x2in2out");
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(vstFourCC('b', 'r', 'm', 't'));
    canProcessReplacing(true);
    canDoubleReplacing(true);
    programsAreChunks(true);
    vst_strncpy(programName, "Default", kVstMaxProgNameLen);
}

Brimtone::~Brimtone() {
    // The last chunk given to the host belongs to the instance, so it lives until the next
    // getChunk or until here. With no save made, this relies on free accepting null.
    std::free(chunk);
}

void Brimtone::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    brimtone::renderBlock(processingState, inputs[0], inputs[1], outputs[0], outputs[1], sampleFrames);
}

void Brimtone::processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) {
    brimtone::renderBlock(processingState, inputs[0], inputs[1], outputs[0], outputs[1], sampleFrames);
}

void Brimtone::setParameter(VstInt32 index, float value) {
    if (index == kParamDryWet) {
        processingState.dryWet.store(value, std::memory_order_relaxed);
    }
}

float Brimtone::getParameter(VstInt32 index) {
    // An index other than dry/wet reads as 0, matching setParameter, which ignores it.
    return index == kParamDryWet ? processingState.dryWet.load(std::memory_order_relaxed) : 0.0f;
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
        float2string(processingState.dryWet.load(std::memory_order_relaxed), text, kVstMaxParamStrLen);
    }
}

void Brimtone::getParameterName(VstInt32 index, char* text) {
    if (index == kParamDryWet) {
        vst_strncpy(text, "Dry/Wet", kVstMaxParamStrLen);
    }
}

VstInt32 Brimtone::getChunk(void** data, bool /*isPreset*/) {
    // One block per instance: the previous one is released here, so memory
    // stays bounded however often the host saves.
    std::free(chunk);
    chunk = std::calloc(1, kChunkSize);
    if (chunk == nullptr) {
        *data = nullptr;
        // A size of zero goes with the null pointer, and chunk is null too, so a later free has
        // nothing to release twice.
        return 0;
    }
    const float value = processingState.dryWet.load(std::memory_order_relaxed);
    std::memcpy(chunk, &value, kChunkSize);
    *data = chunk;
    return static_cast<VstInt32>(kChunkSize);
}

VstInt32 Brimtone::setChunk(void* data, VstInt32 byteSize, bool /*isPreset*/) {
    // The size is cast to the signed type so that a negative byteSize is refused as well. A
    // refused chunk leaves the current value as it was.
    if (data == nullptr || byteSize < static_cast<VstInt32>(kChunkSize)) {
        return 0;
    }
    float x;
    // Copied byte by byte because the host's pointer need not be aligned for a float. Bytes after
    // the first four are ignored.
    std::memcpy(&x, data, kChunkSize);
    // A chunk comes from a project file: out-of-range values are repaired,
    // and a NaN, which would silence the instance for good, becomes dry.
    float stored = x;
    if (x < 0.0f || std::isnan(x)) {
        stored = 0.0f;
    } else if (x > 1.0f) {
        stored = 1.0f;
    }
    processingState.dryWet.store(stored, std::memory_order_relaxed);
    return 0;
}

bool Brimtone::getEffectName(char* name) {
    vst_strncpy(name, "Brimtone", kVstMaxEffectNameLen);
    return true;
}

bool Brimtone::getVendorString(char* text) {
    vst_strncpy(text, "marrowlynx", kVstMaxVendorStrLen);
    return true;
}

bool Brimtone::getProductString(char* text) {
    vst_strncpy(text, "marrowlynx Brimtone", kVstMaxProductStrLen);
    return true;
}

VstInt32 Brimtone::getVendorVersion() {
    return kVendorVersion;
}

VstInt32 Brimtone::canDo(char* text) {
    if (text == nullptr) {
        // Answered before the lookup, since a string_view cannot be built from a null pointer.
        return -1;
    }
    return canDoSet.find(std::string_view(text)) != canDoSet.end() ? 1 : -1;
}

VstInt32 Brimtone::getPlugCategory() {
    return kPlugCategEffect;
}

AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
    try {
        return new Brimtone(audioMaster);
    } catch (...) {
        // A failed construction becomes null, which VSTPluginMain passes on to the host instead of
        // an exception.
        return nullptr;
    }
}
