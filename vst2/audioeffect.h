// Base class of a VST 2.4 effect: owns the AEffect record that the host sees,
// routes the host's calls to virtual operations and gives the default answers.
#pragma once

#include "vst2/aeffect.h"

// A derived class sets up the record through the setters in its constructor and overrides the
// operations it supports; the host then works through the record that getAeffect() gives.
class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();

    // cEffect.object holds this object's address, so a copied record would still lead the host to
    // the original.
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // Handles one dispatcher opcode. effClose destroys the instance.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}

    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(VstInt32 size) { blockSize = size; }

    // Deprecated accumulating process: does nothing and leaves the outputs.
    virtual void process(float** inputs, float** outputs, VstInt32 sampleFrames);
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames);
    virtual void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames);

    virtual void setParameter(VstInt32 index, float value);
    virtual float getParameter(VstInt32 index);

    // Through effSetProgram this is reached only with numbers below numPrograms; a direct call is
    // not checked.
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgramName(char* name);
    virtual void getProgramName(char* name);

    virtual void getParameterLabel(VstInt32 index, char* label);
    virtual void getParameterDisplay(VstInt32 index, char* text);
    virtual void getParameterName(VstInt32 index, char* text);

    // The result is the byte count, with the block's address left in *data. Brimtone keeps
    // ownership of its block and frees it at the next getChunk or on destruction.
    virtual VstInt32 getChunk(void** data, bool isPreset);
    virtual VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset);

    // Points into this object, so it is valid only until effClose deletes the instance.
    AEffect* getAeffect() { return &cEffect; }

    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    void canProcessReplacing(bool state);
    void canDoubleReplacing(bool state);
    void programsAreChunks(bool state);
    void setInitialDelay(VstInt32 delay) { cEffect.initialDelay = delay; }

protected:
    void setFlag(VstInt32 flag, bool state);

    // May be null, so test it before a call, as wantEvents does.
    audioMasterCallback audioMaster;
    AEffect cEffect;
    float sampleRate = 44100.0f;
    VstInt32 blockSize = 1024;
    // The limit for effSetProgram. cEffect carries the same count for the host, so a change must
    // reach both.
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram = 0;
};
