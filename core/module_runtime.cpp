// Linked into every plug-in module, whatever its format.
//
// A module carries its own copy of the C++ runtime, whose exception emergency
// pool (about 70 KiB) is allocated when the module is loaded and never given
// back. A host that loads and unloads the module (plug-in scans do this for
// every file) would lose that block each time. Release it when the module is
// unloaded; it is this module's private copy, so nothing outside can still be
// using it. The same holds for the Windows DLLs, which link MinGW's
// libstdc++ statically: without this, every LoadLibrary/FreeLibrary cycle
// keeps about 73 KiB of the host's heap.
#include <cstddef>  // defines __GLIBCXX__ when the runtime is libstdc++

#if defined(BRIMTONE_OWNS_CXX_RUNTIME) && defined(__GLIBCXX__)
namespace __gnu_cxx {
void __freeres();
}

__attribute__((destructor)) static void releaseRuntimePool() {
    __gnu_cxx::__freeres();
}
#endif
