// The VST 2.x extension of the base class: the identity, capability and
// extended queries a host sends, with their default answers.
#pragma once

#include "vst2/audioeffect.h"

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    virtual bool canParameterBeAutomated(VstInt32 index);
    virtual bool string2parameter(VstInt32 index, char* text);
    virtual bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text);
    virtual VstInt32 getPlugCategory();
    virtual bool getEffectName(char* name);
    virtual bool getVendorString(char* text);
    virtual bool getProductString(char* text);
    virtual VstInt32 getVendorVersion();
    virtual VstInt32 canDo(char* text);
    virtual VstInt32 getGetTailSize();
    virtual VstInt32 getVstVersion();
    virtual VstInt32 getCurrentMidiProgram();
    virtual VstInt32 setTotalSampleToProcess(VstInt32 value);

protected:
    // Asks the host for MIDI events; deprecated in the host interface.
    void wantEvents(VstInt32 filter = 1);
};
