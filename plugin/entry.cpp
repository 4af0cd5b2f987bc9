// The library's exported entry point.
#include "plugin/brimtone.h"

#if defined(_WIN32)
#define BRIMTONE_EXPORT __declspec(dllexport)
#else
#define BRIMTONE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" BRIMTONE_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback audioMaster);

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
extern "C" BRIMTONE_EXPORT AEffect* vstMainAlias(audioMasterCallback audioMaster) __asm__("main");

extern "C" AEffect* vstMainAlias(audioMasterCallback audioMaster) {
    return VSTPluginMain(audioMaster);
}
#endif

#if defined(BRIMTONE_OWNS_CXX_RUNTIME) && defined(__GLIBCXX__)
// The library carries its own copy of the C++ runtime, whose exception
// emergency pool (about 70 KiB) is allocated when the library is loaded and
// never given back. A host that loads and unloads the library (plug-in scans
// do this for every file) would lose that block each time. Release it when
// the library is unloaded; it is this library's private copy, so nothing
// outside can still be using it.
namespace __gnu_cxx {
void __freeres();
}

__attribute__((destructor)) static void releaseRuntimePool() {
    __gnu_cxx::__freeres();
}
#endif
