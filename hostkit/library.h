// A plug-in module loaded the way a host on this platform loads it: dlopen
// and dlsym on Linux, LoadLibrary and GetProcAddress on Windows. What went
// wrong is kept as one line, ready to print.
#pragma once

#include <string>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace brimtone::hostkit {

// How the dynamic linker binds the module's own calls: all of them at load,
// or each at its first call (Linux; Windows always binds at load). A test
// that counts a plug-in's calls into the C library binds lazily, so that
// no binding happens ahead of the calls it counts.
enum class Binding { kNow, kLazy };

class ModuleLibrary {
public:
    ModuleLibrary() = default;
    // A path without a directory names a file in the current directory, not
    // one to look for on the library search path.
    explicit ModuleLibrary(const std::string& path, Binding binding = Binding::kNow);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    bool loaded() const { return handle != nullptr; }
    // Why loading failed, one line; empty when it did not.
    const std::string& error() const { return loadError; }

    // The exported symbol of that name (a function or a record), or null.
    template <typename Symbol>
    Symbol symbol(const char* name) const {
        if (handle == nullptr) {
            return nullptr;
        }
#if defined(_WIN32)
        // FARPROC is a generic function pointer; going through void(*)()
        // converts it without a function-type mismatch warning.
        return reinterpret_cast<Symbol>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
#else
        return reinterpret_cast<Symbol>(address(name));
#endif
    }

    // What the platform's loader calls the module: a VST3 module is handed
    // it in ModuleEntry.
    void* nativeHandle() const { return reinterpret_cast<void*>(handle); }

    // Leaves the module loaded when this goes: many plug-ins keep global
    // state that does not survive being unloaded and loaded again.
    void keepLoaded() { kept = true; }

private:
#if defined(_WIN32)
    HMODULE handle = nullptr;
#else
    void* address(const char* name) const;
    void* handle = nullptr;
#endif
    std::string loadError;
    bool kept = false;
};

}  // namespace brimtone::hostkit
