// The host side of VST 2.4: a plug-in library's entry points, the host
// callbacks it is handed, and the calls a host makes through the AEffect
// record (vst2/aeffect.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "hostkit/library.h"
#include "vst2/aeffect.h"

namespace brimtone::hostkit::vst2host {

// A host that answers the version query and nothing else: every other
// request gets 0, "don't know" or "no".
VstIntPtr VSTCALLBACK quietHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt);

// What a host tells one instance when it asks: the sample rate and block size
// it was prepared for, whether it renders offline, the host's name. The
// instance's calls into the host from inside an audio call (AudioCallScope)
// are counted here as well.
struct HostContext {
    std::string hostName;
    double sampleRate = 48000.0;
    std::int32_t blockSize = 512;
    bool offline = false;

    std::atomic<std::uint64_t> audioHostCalls{0};    // time queries aside
    std::atomic<std::uint64_t> audioTimeQueries{0};  // audioMasterGetTime, meant for the audio thread
    std::atomic<std::int32_t> firstAudioHostOpcode{-1};
};

// The callback that answers from the calling instance's HostContext, found
// through the record's resvd2 (reserved for the host). While the entry point
// runs, before the host has a record to mark, it answers from the context
// the instance is being created with.
VstIntPtr VSTCALLBACK contextHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt);

// A plug-in library and its entry points.
class Library {
public:
    explicit Library(const std::string& path, Binding binding = Binding::kNow);

    ModuleLibrary& module() { return library; }
    const ModuleLibrary& module() const { return library; }
    bool loaded() const { return library.loaded(); }
    const std::string& error() const { return library.error(); }

    // VSTPluginMain, and main, its older name.
    VstPluginMainProc pluginMain() const { return modernMain; }
    VstPluginMainProc legacyMain() const { return olderMain; }
    // VSTPluginMain, or main where the library has only that.
    VstPluginMainProc entryPoint() const { return modernMain != nullptr ? modernMain : olderMain; }

    // An instance from the entry point, or null.
    AEffect* create(audioMasterCallback host = quietHost) const;
    // An instance whose calls into the host are answered from `context`,
    // which must outlive it.
    AEffect* create(HostContext& context) const;

private:
    ModuleLibrary library;
    VstPluginMainProc modernMain = nullptr;
    VstPluginMainProc olderMain = nullptr;
};

inline VstIntPtr dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

// effClose: the instance is gone afterwards.
inline VstIntPtr close(AEffect* effect) { return dispatch(effect, effClose); }

// processReplacing or processDoubleReplacing, by the sample type.
template <typename Sample>
void process(AEffect* effect, Sample** inputs, Sample** outputs, VstInt32 frames) {
    if constexpr (sizeof(Sample) == sizeof(float)) {
        effect->processReplacing(effect, inputs, outputs, frames);
    } else {
        effect->processDoubleReplacing(effect, inputs, outputs, frames);
    }
}

// An instance closed when this goes.
class Instance {
public:
    explicit Instance(AEffect* created) : effect(created) {}
    ~Instance() {
        if (effect != nullptr) {
            close(effect);
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AEffect* get() const { return effect; }
    AEffect* operator->() const { return effect; }
    explicit operator bool() const { return effect != nullptr; }

private:
    AEffect* effect;
};

}  // namespace brimtone::hostkit::vst2host
