// Loads the built plug-in library the way a host does and creates instances
// through its entry point. Shared by the host-level lifecycle, concurrency and
// real-time tests.
#pragma once

#include <dlfcn.h>

#include "vst2/aeffect.h"

namespace brimtone::testing {

// A host callback that answers the version query and nothing else.
inline VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

class PluginLibrary {
public:
    explicit PluginLibrary(int flags = RTLD_NOW | RTLD_LOCAL) {
        handle = dlopen(BRIMTONE_PLUGIN_PATH, flags);
        if (handle != nullptr) {
            entry = reinterpret_cast<VstPluginMainProc>(dlsym(handle, "VSTPluginMain"));
        }
    }
    ~PluginLibrary() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool loaded() const { return handle != nullptr && entry != nullptr; }
    AEffect* create(audioMasterCallback host = quietHost) const { return entry != nullptr ? entry(host) : nullptr; }

private:
    void* handle = nullptr;
    VstPluginMainProc entry = nullptr;
};

inline VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                          float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

}  // namespace brimtone::testing
