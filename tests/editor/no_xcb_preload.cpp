// Preloaded into a program, makes libxcb impossible to open with dlopen, as
// on a machine without it; every other library opens as usual. The editor
// tests run plughost and the modules so, to see "no editor" answered in one
// line and never a crash.
#include <dlfcn.h>

#include <cstring>

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    if (file != nullptr && std::strstr(file, "libxcb") != nullptr) {
        return nullptr;
    }
    using Open = void* (*)(const char*, int);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    return real(file, mode);
}
