// Loading a VST 2.4 plug-in library and driving its instances through the
// AEffect record: the host side of the interface in vst2/aeffect.h.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "vst2/aeffect.h"

namespace brimtone::host {

// A failure the user should read as one line: missing file, no entry point,
// bad argument and so on.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the host callback answers for the sample rate and block size. One
// host process drives one configuration at a time.
void setHostSampleRate(double rate) noexcept;
void setHostBlockSize(std::int32_t frames) noexcept;
// Whether the host renders offline (files) or plays in real time (the
// validator and the benchmark), as answered to audioMasterGetCurrentProcessLevel.
void setHostOffline(bool offline) noexcept;

// The host callback handed to every entry point call.
VstIntPtr VSTCALLBACK hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                   void* ptr, float opt);

// A loaded plug-in library and its entry point. The library stays loaded for
// the life of the process: several plug-ins keep global state that does not
// survive being unloaded and loaded again.
class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);

    const std::string& path() const noexcept { return libraryPath; }

    // Calls the entry point once. Throws HostError when it hands back no
    // instance or a record without the VST magic.
    AEffect* createEffect() const;

private:
    std::string libraryPath;
    VstPluginMainProc entryPoint = nullptr;
};

// One instance, closed with effClose when it goes out of scope.
class PluginInstance {
public:
    explicit PluginInstance(const PluginLibrary& library);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    AEffect* effect() const noexcept { return aeffect; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) const;

    // effOpen, then the sample rate and block size. Parameters are best set
    // between prepare() and resume().
    void prepare(double sampleRate, std::int32_t blockSize);
    // Switched on and told that processing starts; suspend() undoes both.
    void resume();
    void suspend();
    // Ends the instance early; the destructor does it otherwise.
    void close();

    std::int32_t numInputs() const noexcept { return aeffect->numInputs; }
    std::int32_t numOutputs() const noexcept { return aeffect->numOutputs; }
    std::int32_t numParams() const noexcept { return aeffect->numParams; }
    bool hasFlag(VstInt32 flag) const noexcept { return (aeffect->flags & flag) != 0; }
    bool offersPrecision(int bits) const noexcept;

    std::string effectName() const;
    std::string vendorString() const;
    std::string productString() const;
    std::string programName() const;
    std::string parameterName(std::int32_t index) const;
    std::string parameterLabel(std::int32_t index) const;
    std::string parameterDisplay(std::int32_t index) const;
    float parameter(std::int32_t index) const;
    void setParameter(std::int32_t index, float value) const;
    VstIntPtr canDo(const std::string& capability) const;

    std::vector<std::uint8_t> chunk(bool preset) const;
    void setChunk(std::vector<std::uint8_t> bytes, bool preset) const;

    void process(float** inputs, float** outputs, std::int32_t frames) const;
    void process(double** inputs, double** outputs, std::int32_t frames) const;

private:
    std::string text(VstInt32 opcode, VstInt32 index = 0) const;

    AEffect* aeffect = nullptr;
    bool opened = false;
    bool running = false;
};

// Resolves a parameter given by exact name or by index. Throws HostError
// naming the parameters that exist.
std::int32_t findParameter(const PluginInstance& instance, const std::string& nameOrIndex);

// The four characters of a unique ID, first character from the most
// significant byte; bytes outside printable ASCII shown as '?'.
std::string fourCharacters(VstInt32 id);

const char* categoryName(VstIntPtr category);
std::vector<std::string> flagNames(VstInt32 flags);

}  // namespace brimtone::host
