/*
 * Answers the extended opcodes and passes the rest down to AudioEffect::dispatcher, whose default
 * case ends the chain with 0. The answers come mainly from virtual methods, so a derived class
 * overrides just those it supports. effMainsChanged is handled at both levels: the base resumes or
 * suspends the effect, then this class may ask the host for MIDI.
 */
#include "vst2/audioeffectx.h"

#include "vst2/vststring.h"

AudioEffectX::AudioEffectX(audioMasterCallback master, VstInt32 programs, VstInt32 params)
    : AudioEffect(master, programs, params) {}

bool AudioEffectX::canParameterBeAutomated(VstInt32) { return true; }
bool AudioEffectX::string2parameter(VstInt32, char*) { return false; }
bool AudioEffectX::getProgramNameIndexed(VstInt32, VstInt32, char*) { return false; }
VstInt32 AudioEffectX::getPlugCategory() { return kPlugCategUnknown; }
bool AudioEffectX::getEffectName(char*) { return false; }
bool AudioEffectX::getVendorString(char*) { return false; }
bool AudioEffectX::getProductString(char*) { return false; }
VstInt32 AudioEffectX::getVendorVersion() { return 0; }
VstInt32 AudioEffectX::canDo(char*) { return 0; }
VstInt32 AudioEffectX::getGetTailSize() { return 0; }
VstInt32 AudioEffectX::getVstVersion() { return kVstVersion; }
VstInt32 AudioEffectX::getCurrentMidiProgram() { return -1; }
VstInt32 AudioEffectX::setTotalSampleToProcess(VstInt32 value) { return value; }

void AudioEffectX::wantEvents(VstInt32 filter) {
    if (audioMaster != nullptr) {
        audioMaster(&cEffect, audioMasterWantMidi, 0, filter, nullptr, 0.0f);
    }
}

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    auto* text = static_cast<char*>(ptr);
    switch (opcode) {
        case effMainsChanged: {
            // The base goes first so that resume() has returned before the host is asked for
            // events.
            const VstIntPtr result = AudioEffect::dispatcher(opcode, index, value, ptr, opt);
            if (value != 0) {
                // canDo takes a writable char*, which a string literal does not convert to, hence
                // the local array.
                char midiQuery[] = "receiveVstMidiEvent";
                // Only exactly 1 counts as yes; after 0 or -1 nothing is requested unless the
                // synth flag is set.
                if ((cEffect.flags & effFlagsIsSynth) != 0 || canDo(midiQuery) == 1) {
                    wantEvents();
                }
            }
            return result;
        }
        case effCanBeAutomated:
            return canParameterBeAutomated(index) ? 1 : 0;
        case effString2Parameter:
            // The text may be null here, so an override has to check it itself.
            return string2parameter(index, text) ? 1 : 0;
        case effGetProgramNameIndexed:
            // The category comes in value and the program number in index, so the two swap places
            // in this call.
            return getProgramNameIndexed(static_cast<VstInt32>(value), index, text) ? 1 : 0;
        case effGetPlugCategory:
            return getPlugCategory();
        case effGetEffectName:
            // && binds tighter than ?:, so a missing buffer gives 0 without the method being
            // called.
            return text != nullptr && getEffectName(text) ? 1 : 0;
        case effGetVendorString:
            return text != nullptr && getVendorString(text) ? 1 : 0;
        case effGetProductString:
            return text != nullptr && getProductString(text) ? 1 : 0;
        case effGetVendorVersion:
            return getVendorVersion();
        case effCanDo:
            // A null text is passed on; Brimtone's override answers it with -1.
            return canDo(text);
        case effGetTailSize:
            return getGetTailSize();
        case effGetVstVersion:
            return getVstVersion();
        case effGetCurrentMidiProgram:
            return getCurrentMidiProgram();
        // There are two result slots: one address comes as an integer in value, the other in ptr,
        // and either may be missing.
        case effGetSpeakerArrangement:
            // No arrangement of our own: hand back none for input and output.
            if (value != 0) {
                *reinterpret_cast<void**>(value) = nullptr;
            }
            if (ptr != nullptr) {
                *static_cast<void**>(ptr) = nullptr;
            }
            return 0;
        case effSetTotalSampleToProcess:
            return setTotalSampleToProcess(static_cast<VstInt32>(value));
        default:
            // effClose comes this way and deletes the object, so no code that uses a member may
            // follow this call.
            return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}
