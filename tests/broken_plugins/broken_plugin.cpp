// A small stereo gain plug-in that the validator's tests build once per
// fault. Built without a fault macro it is well behaved; each BROKEN_* macro
// switches on exactly one mistake that real plug-ins make, so that each check
// of `plughost validate` can be shown to catch its fault.
//
// It talks to the host through vst2/aeffect.h only.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "vst2/aeffect.h"

namespace {

struct GainPlugin {
    AEffect effect{};
    audioMasterCallback master = nullptr;
    float gain = 0.3f;
    float sampleRate = 44100.0f;
    float saved = 0.0f;  // the chunk handed to the host
    float smoothL = 0.0f;
    float smoothR = 0.0f;
#if defined(BROKEN_PARAMETER_RACE)
    // A delay line whose length follows the parameter.
    float* line = new float[1]();
    std::size_t lineLength = 1;
    std::size_t linePosition = 0;
#endif
#if defined(BROKEN_AUDIO_ALLOCATION)
    std::vector<float> peaks;
#endif
    float* scratch = new float[16384]();  // working memory held for the instance's life

    GainPlugin() = default;
    GainPlugin(const GainPlugin&) = delete;
    GainPlugin& operator=(const GainPlugin&) = delete;
    ~GainPlugin() {
        delete[] scratch;
#if defined(BROKEN_PARAMETER_RACE)
        delete[] line;
#endif
    }
};

GainPlugin* self(AEffect* effect) { return static_cast<GainPlugin*>(effect->object); }

#if defined(BROKEN_INSTANCE_POOL)
// A fixed pool of instance slots that close never gives back.
int gSlotsUsed = 0;
constexpr int kSlots = 16;
#endif

void copyText(void* destination, const char* text, std::size_t limit) {
    auto* out = static_cast<char*>(destination);
    std::strncpy(out, text, limit);
    out[limit] = '\0';
}

// Scales the level from the gain parameter: 0 gives -6 dB, 1 gives +6 dB.
float amount(const GainPlugin& p) { return 0.5f + p.gain; }

#if defined(BROKEN_HIGH_RATE_NAN)
// Normalisation looked up per supported sample rate; other rates get 0.
float rateNormalisation(float rate) {
    if (rate == 44100.0f || rate == 48000.0f || rate == 88200.0f || rate == 96000.0f) return 1.0f;
    return 0.0f;
}
#endif

template <typename T>
void processBlock(AEffect* effect, T** inputs, T** outputs, VstInt32 frames) {
    GainPlugin& p = *self(effect);
#if defined(BROKEN_PARTIAL_BLOCK)
    // An internal buffer of 4096 frames, and longer blocks are cut short.
    if (frames > 4096) frames = 4096;
#endif
#if defined(BROKEN_AUDIO_HOST_CALL)
    p.master(effect, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
#endif
    const T g = static_cast<T>(amount(p));
#if defined(BROKEN_HIGH_RATE_NAN)
    const T norm = static_cast<T>(1.0f / rateNormalisation(p.sampleRate));
#endif
#if defined(BROKEN_PARAMETER_RACE)
    float* line = p.line;
    const std::size_t length = p.lineLength;
#endif
    for (VstInt32 i = 0; i < frames; ++i) {
        T left = inputs[0][i] * g;
        T right = inputs[1][i] * g;
#if defined(BROKEN_HIGH_RATE_NAN)
        left = left * norm * static_cast<T>(0.5) + left * static_cast<T>(0.5);
        right = right * norm * static_cast<T>(0.5) + right * static_cast<T>(0.5);
#endif
#if defined(BROKEN_NAN_ON_SILENCE)
        // Soft saturation written as direction times shaped magnitude.
        const T magnitude = std::fabs(left);
        left = left / magnitude * std::tanh(magnitude);
#endif
#if defined(BROKEN_SUBNORMAL_TAIL)
        // A smoother that decays without ever flushing tiny values to zero.
        p.smoothL = p.smoothL * 0.5f + static_cast<float>(left) * 0.5f;
        p.smoothR = p.smoothR * 0.5f + static_cast<float>(right) * 0.5f;
        left = static_cast<T>(p.smoothL);
        right = static_cast<T>(p.smoothR);
#endif
#if defined(BROKEN_PARAMETER_RACE)
        const std::size_t at = p.linePosition++ % length;
        const float delayed = line[at];
        line[at] = static_cast<float>(left);
        left = (left + static_cast<T>(delayed)) * static_cast<T>(0.5);
#endif
        outputs[0][i] = left;
        outputs[1][i] = right;
    }
#if defined(BROKEN_AUDIO_ALLOCATION)
    // A meter history that grows on the audio thread.
    p.peaks.push_back(frames > 0 ? static_cast<float>(std::fabs(outputs[0][0])) : 0.0f);
#endif
#if defined(BROKEN_IN_PLACE)
    // A second pass that widens the right channel with the left input,
    // reading the left input after the first pass may have overwritten it.
    for (VstInt32 i = 0; i < frames; ++i) outputs[1][i] = inputs[1][i] * g - inputs[0][i] * static_cast<T>(0.25);
#endif
}

void VSTCALLBACK processReplacing(AEffect* effect, float** inputs, float** outputs, VstInt32 frames) {
    processBlock(effect, inputs, outputs, frames);
}

void VSTCALLBACK processDoubleReplacing(AEffect* effect, double** inputs, double** outputs, VstInt32 frames) {
    processBlock(effect, inputs, outputs, frames);
}

void VSTCALLBACK processAccumulating(AEffect*, float**, float**, VstInt32) {}

void VSTCALLBACK setParameter(AEffect* effect, VstInt32 index, float value) {
    if (index != 0) return;
    GainPlugin& p = *self(effect);
    p.gain = value;
#if defined(BROKEN_PARAMETER_RACE)
    // Resizes the delay line without any hand-over to the audio thread.
    delete[] p.line;
    p.lineLength = 1 + static_cast<std::size_t>(value * p.sampleRate * 4.0f);
    p.line = new float[p.lineLength]();
#endif
}

float VSTCALLBACK getParameter(AEffect* effect, VstInt32 index) { return index == 0 ? self(effect)->gain : 0.0f; }

VstIntPtr VSTCALLBACK dispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt) {
    GainPlugin& p = *self(effect);
    switch (opcode) {
        case effClose:
#if defined(BROKEN_CLOSE_LEAK)
            // The scratch buffer is forgotten here.
            p.scratch = nullptr;
#endif
            delete &p;
            return 1;
        case effSetSampleRate:
            p.sampleRate = opt;
            return 0;
        case effGetParamName:
            if (index == 0) copyText(ptr, "Gain", kVstMaxParamStrLen);
            return 0;
        case effGetParamLabel:
            if (index == 0) copyText(ptr, "", kVstMaxParamStrLen);
            return 0;
        case effGetParamDisplay:
            if (index == 0) copyText(ptr, "gain", kVstMaxParamStrLen);
            return 0;
        case effGetChunk:
            p.saved = p.gain;
            *static_cast<void**>(ptr) = &p.saved;
            return sizeof p.saved;
        case effSetChunk:
#if defined(BROKEN_STATE_IGNORED)
            (void)value;
#else
            if (value >= static_cast<VstIntPtr>(sizeof(float)) && ptr) {
                float restored = 0.0f;
                std::memcpy(&restored, ptr, sizeof restored);
                setParameter(effect, 0, restored);
            }
#endif
            return 0;
        case effGetEffectName:
            copyText(ptr, "BrokenGain", kVstMaxEffectNameLen);
            return 1;
        case effGetVendorString:
            copyText(ptr, "plughost tests", kVstMaxVendorStrLen);
            return 1;
        case effGetPlugCategory:
            return kPlugCategEffect;
        case effGetVstVersion:
            return kVstVersion;
        default:
            return 0;
    }
}

}  // namespace

#if defined(BROKEN_NO_ENTRY_POINT)
// Exported under a name no host looks for.
#define VSTPluginMain PluginEntry
#endif

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback master) {
    const VstIntPtr hostVersion = master ? master(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) : 0;
    if (hostVersion == 0) return nullptr;
#if defined(BROKEN_NULL_INSTANCE)
    // Asks for a host newer than any VST 2.4 host, so it never starts.
    if (hostVersion < 2500) return nullptr;
#endif
#if defined(BROKEN_INSTANCE_POOL)
    if (gSlotsUsed >= kSlots) return nullptr;
    ++gSlotsUsed;
#endif
    auto* p = new (std::nothrow) GainPlugin;
    if (!p) return nullptr;
    p->master = master;
    AEffect& e = p->effect;
    e.magic = kEffectMagic;
    e.dispatcher = &dispatcher;
    e.process = &processAccumulating;
    e.setParameter = &setParameter;
    e.getParameter = &getParameter;
    e.numPrograms = 0;
    e.numParams = 1;
    e.numInputs = 2;
#if defined(BROKEN_NO_OUTPUTS)
    e.numOutputs = 0;  // an analyser's shape: audio in, nothing out
#else
    e.numOutputs = 2;
#endif
    e.flags = effFlagsCanReplacing | effFlagsCanDoubleReplacing | effFlagsProgramChunks;
    e.ioRatio = 1.0f;
    e.object = p;
    e.uniqueID = vstFourCC('b', 'r', 'k', 'n');
    e.version = 1;
    e.processReplacing = &processReplacing;
    e.processDoubleReplacing = &processDoubleReplacing;
    return &e;
}
