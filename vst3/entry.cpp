// The module's exported entry points: the factory, and the load and unload
// calls a host makes around it (ModuleEntry/ModuleExit on Linux,
// InitDll/ExitDll on Windows). Nothing needs setting up or tearing down.
#include "core/module_export.h"
#include "vst3/brimtone_vst3.h"

using brimtone::vst3::IPluginFactory;

extern "C" {

BRIMTONE_MODULE_EXPORT IPluginFactory* BRIMTONE_VST3_CALL GetPluginFactory() {
    IPluginFactory* factory = brimtone::vst3::pluginFactory();
    factory->addRef();
    return factory;
}

#if defined(_WIN32)
BRIMTONE_MODULE_EXPORT bool InitDll() {
    return true;
}

BRIMTONE_MODULE_EXPORT bool ExitDll() {
    return true;
}
#else
BRIMTONE_MODULE_EXPORT bool ModuleEntry(void* /*sharedLibraryHandle*/) {
    return true;
}

BRIMTONE_MODULE_EXPORT bool ModuleExit() {
    return true;
}
#endif

}  // extern "C"
