/*
 * Carries host calls from the C record to a C++ object and supplies neutral default behaviour. The
 * constructor fills the AEffect with the free functions below and stores the object's own address
 * in it; each function reads that address back, calls the matching virtual method and stops
 * exceptions there. Opcodes take one more step through dispatcher, which turns the untyped
 * arguments into typed calls. The record lives inside the object, so both end together when
 * effClose deletes the instance.
 */
#include "vst2/audioeffect.h"

#include <cstdint>
#include <cstring>

namespace {

// A pointer-sized argument narrowed to the 32-bit operation it feeds, with
// out-of-range values held at the nearest end instead of wrapped: a 64-bit
// host's negative size must not turn into a positive one.
VstInt32 saturatedInt32(VstIntPtr value) {
    // On a 64-bit host a plain cast would turn -4294967295 into 1, since only the low 32 bits
    // survive; here it becomes INT32_MIN and stays negative. Where VstIntPtr is itself 32 bits
    // wide, neither test can be true.
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    return static_cast<VstInt32>(value);
}

// The cast must name the type that was stored: the constructor puts an AudioEffect pointer into
// the void field, so a cast straight to a derived class could give a wrong address. On null the
// callers do nothing or answer 0.
AudioEffect* instanceOf(AEffect* e) {
    return e != nullptr ? static_cast<AudioEffect*>(e->object) : nullptr;
}

// The record's entries: a host calls these C functions, which forward to the
// instance. No exception may cross into the host.
VstIntPtr VSTCALLBACK dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                          float opt) {
    AudioEffect* effect = instanceOf(e);
    if (effect == nullptr) {
        return 0;
    }
    try {
        return effect->dispatcher(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

void VSTCALLBACK processClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames) {
    if (AudioEffect* effect = instanceOf(e)) {
        try {
            effect->process(inputs, outputs, sampleFrames);
        } catch (...) {
        }
    }
}

void VSTCALLBACK processReplacingClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames) {
    if (AudioEffect* effect = instanceOf(e)) {
        try {
            effect->processReplacing(inputs, outputs, sampleFrames);
        } catch (...) {
        }
    }
}

void VSTCALLBACK processDoubleReplacingClass(AEffect* e, double** inputs, double** outputs, VstInt32 sampleFrames) {
    if (AudioEffect* effect = instanceOf(e)) {
        try {
            effect->processDoubleReplacing(inputs, outputs, sampleFrames);
        } catch (...) {
        }
    }
}

void VSTCALLBACK setParameterClass(AEffect* e, VstInt32 index, float value) {
    if (AudioEffect* effect = instanceOf(e)) {
        try {
            effect->setParameter(index, value);
        } catch (...) {
        }
    }
}

float VSTCALLBACK getParameterClass(AEffect* e, VstInt32 index) {
    AudioEffect* effect = instanceOf(e);
    if (effect == nullptr) {
        return 0.0f;
    }
    try {
        return effect->getParameter(index);
    } catch (...) {
        return 0.0f;
    }
}

}  // namespace

AudioEffect::AudioEffect(audioMasterCallback master, VstInt32 programs, VstInt32 params)
    : audioMaster(master), numPrograms(programs), numParams(params) {
    // Zeroing first gives 0 to the fields not set below, among them initialDelay, user and the
    // reserved ones.
    std::memset(&cEffect, 0, sizeof cEffect);
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffectClass;
    cEffect.process = processClass;
    cEffect.setParameter = setParameterClass;
    cEffect.getParameter = getParameterClass;
    cEffect.numPrograms = programs;
    cEffect.numParams = params;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    // No capability is announced at first, so a derived class that overrides processReplacing also
    // calls canProcessReplacing(true) to announce it.
    cEffect.flags = 0;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    cEffect.uniqueID = vstFourCC('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingClass;
    cEffect.processDoubleReplacing = processDoubleReplacingClass;
}

AudioEffect::~AudioEffect() = default;

void AudioEffect::process(float**, float**, VstInt32) {}
void AudioEffect::processReplacing(float**, float**, VstInt32) {}
void AudioEffect::processDoubleReplacing(double**, double**, VstInt32) {}
void AudioEffect::setParameter(VstInt32, float) {}
float AudioEffect::getParameter(VstInt32) { return 0.0f; }
void AudioEffect::setProgramName(char*) {}

// The empty string keeps the host from reading whatever its buffer held before.
void AudioEffect::getProgramName(char* name) {
    if (name != nullptr) {
        *name = '\0';
    }
}

void AudioEffect::getParameterLabel(VstInt32, char* label) {
    if (label != nullptr) {
        *label = '\0';
    }
}

void AudioEffect::getParameterDisplay(VstInt32, char* text) {
    if (text != nullptr) {
        *text = '\0';
    }
}

void AudioEffect::getParameterName(VstInt32, char* text) {
    if (text != nullptr) {
        *text = '\0';
    }
}

VstInt32 AudioEffect::getChunk(void**, bool) { return 0; }
VstInt32 AudioEffect::setChunk(void*, VstInt32, bool) { return 0; }

void AudioEffect::setFlag(VstInt32 flag, bool state) {
    // The flag is a mask and other bits keep their state: from 16, setting 32 gives 48, and
    // clearing 16 then leaves 32.
    if (state) {
        cEffect.flags |= flag;
    } else {
        cEffect.flags &= ~flag;
    }
}

void AudioEffect::canProcessReplacing(bool state) { setFlag(effFlagsCanReplacing, state); }
void AudioEffect::canDoubleReplacing(bool state) { setFlag(effFlagsCanDoubleReplacing, state); }
void AudioEffect::programsAreChunks(bool state) { setFlag(effFlagsProgramChunks, state); }

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    auto* text = static_cast<char*>(ptr);
    switch (opcode) {
        case effOpen:
            open();
            return 0;
        case effClose:
            close();
            // close() has to run first, while the derived object is still whole. After the delete
            // neither the members nor cEffect exist, so only a constant can be returned. The
            // instance must have come from new.
            delete this;
            return 1;
        case effSetProgram:
            // Programs count from 0: with 4 programs, 3 is accepted and 4 is ignored. With none,
            // as in Brimtone, program 0 is ignored too and curProgram stays 0.
            if (value < numPrograms) {
                setProgram(saturatedInt32(value));
            }
            return 0;
        case effGetProgram:
            return getProgram();
        case effSetProgramName:
            if (text != nullptr) {
                setProgramName(text);
            }
            return 0;
        case effGetProgramName:
            if (text != nullptr) {
                getProgramName(text);
            }
            return 0;
        case effGetParamLabel:
            if (text != nullptr) {
                getParameterLabel(index, text);
            }
            return 0;
        case effGetParamDisplay:
            if (text != nullptr) {
                getParameterDisplay(index, text);
            }
            return 0;
        case effGetParamName:
            if (text != nullptr) {
                getParameterName(index, text);
            }
            return 0;
        case effSetSampleRate:
            setSampleRate(opt);
            return 0;
        case effSetBlockSize:
            setBlockSize(static_cast<VstInt32>(value));
            return 0;
        case effMainsChanged:
            if (value == 0) {
                suspend();
            } else {
                resume();
            }
            return 0;
        case effIdentify:
            return vstFourCC('N', 'v', 'E', 'f');
        case effGetChunk:
            // The block's address is to be written through ptr, so a missing one ends here and
            // overrides reached this way can write to *data unchecked.
            if (ptr == nullptr) {
                return 0;
            }
            return getChunk(static_cast<void**>(ptr), index != 0);
        case effSetChunk:
            // Here ptr is the block itself and value its size in bytes. Saturation keeps the sign,
            // so Brimtone's test for a size above 0 still turns a negative one away.
            return setChunk(ptr, saturatedInt32(value), index != 0);
        default:
            return 0;
    }
}
