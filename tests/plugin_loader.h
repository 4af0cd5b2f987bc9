// Loads a plug-in library and looks up its entry points the way a host on
// this platform does: dlopen/dlsym on Linux, LoadLibrary/GetProcAddress on
// Windows.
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
#else
#include <dlfcn.h>
#endif

namespace brimtone::test {

class PluginLibrary {
public:
#if defined(_WIN32)
    explicit PluginLibrary(const char* path) {
#else
    // flags: how dlopen binds the library (a test may want lazy binding).
    explicit PluginLibrary(const char* path, int flags = RTLD_NOW | RTLD_LOCAL) {
#endif
#if defined(_WIN32)
        // Hosts hand LoadLibrary a native path; turn a forward-slash path
        // (as the build system writes it) into one.
        std::string native = path;
        for (char& c : native) {
            if (c == '/') {
                c = '\\';
            }
        }
        handle = LoadLibraryA(native.c_str());
        if (handle == nullptr) {
            loadError = "LoadLibrary failed for " + native + ", error " + std::to_string(GetLastError());
        }
#else
        handle = dlopen(path, flags);
        if (handle == nullptr) {
            const char* message = dlerror();
            loadError = message != nullptr ? message : "dlopen failed";
        }
#endif
    }

    ~PluginLibrary() {
        if (handle != nullptr) {
#if defined(_WIN32)
            FreeLibrary(handle);
#else
            dlclose(handle);
#endif
        }
    }

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool loaded() const { return handle != nullptr; }

    // Why loading failed, for test messages; empty when it did not.
    const std::string& error() const { return loadError; }

    // The exported function of that name, or null.
    template <typename Function>
    Function symbol(const char* name) const {
        if (handle == nullptr) {
            return nullptr;
        }
#if defined(_WIN32)
        // FARPROC is a generic function pointer; going through void(*)()
        // converts it without a function-type mismatch warning.
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
#else
        return reinterpret_cast<Function>(dlsym(handle, name));
#endif
    }

private:
#if defined(_WIN32)
    HMODULE handle = nullptr;
#else
    void* handle = nullptr;
#endif
    std::string loadError;
};

}  // namespace brimtone::test
