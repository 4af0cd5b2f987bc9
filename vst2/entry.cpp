// The library's exported entry point.
#include "core/module_export.h"
#include "vst2/brimtone_vst2.h"

extern "C" BRIMTONE_MODULE_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback audioMaster);

extern "C" AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback audioMaster) {
    if (audioMaster == nullptr) {
        return nullptr;
    }
    try {
        if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
            return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
    AudioEffect* effect = createEffectInstance(audioMaster);
    return effect != nullptr ? effect->getAeffect() : nullptr;
}

#if !defined(_WIN32)
// Older hosts look for "main". A C++ function cannot be called main, so the
// alias gets the symbol name from the assembler.
extern "C" BRIMTONE_MODULE_EXPORT AEffect* vstMainAlias(audioMasterCallback audioMaster) __asm__("main");

extern "C" AEffect* vstMainAlias(audioMasterCallback audioMaster) {
    return VSTPluginMain(audioMaster);
}
#endif
