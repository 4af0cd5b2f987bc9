// Loads the built plug-in library with dlopen, as a Linux host does, and
// creates instances through its entry point. Shared by the lifecycle,
// concurrency, hostile-input and real-time tests, which choose how the
// library is bound (the real-time test binds lazily).
#pragma once

#include <dlfcn.h>

#include "plugin_loader.h"
#include "vst2/aeffect.h"

namespace brimtone::testing {

// A host callback that answers the version query and nothing else.
inline VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

class LoadedPlugin {
public:
    explicit LoadedPlugin(int flags = RTLD_NOW | RTLD_LOCAL)
        : library(BRIMTONE_PLUGIN_PATH, flags), entry(library.symbol<VstPluginMainProc>("VSTPluginMain")) {}

    bool loaded() const { return library.loaded() && entry != nullptr; }
    AEffect* create(audioMasterCallback host = quietHost) const { return entry != nullptr ? entry(host) : nullptr; }

private:
    test::PluginLibrary library;
    VstPluginMainProc entry = nullptr;
};

inline VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                          float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

}  // namespace brimtone::testing
