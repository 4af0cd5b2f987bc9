#include "hostkit/library.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace brimtone::hostkit {

#if defined(_WIN32)

ModuleLibrary::ModuleLibrary(const std::string& path, Binding) {
    // Hosts hand LoadLibrary a native path; turn a forward-slash path (as
    // the build system writes it) into one.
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
}

ModuleLibrary::~ModuleLibrary() {
    if (handle != nullptr && !kept) {
        FreeLibrary(handle);
    }
}

#else

namespace {

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

ModuleLibrary::ModuleLibrary(const std::string& path, Binding binding) {
    // A bare file name would make dlopen search the library path instead.
    const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
    handle = dlopen(loadPath.c_str(), (binding == Binding::kLazy ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        loadError = oneLine(why != nullptr ? why : "unknown reason");
    }
}

ModuleLibrary::~ModuleLibrary() {
    if (handle != nullptr && !kept) {
        dlclose(handle);
    }
}

void* ModuleLibrary::address(const char* name) const { return dlsym(handle, name); }

#endif

}  // namespace brimtone::hostkit
