#include "ui/x11/xcb_library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace brimtone::ui::x11 {
namespace {

struct Loaded {
    Loaded() noexcept {
        handle = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            why = "no editor: libxcb.so.1 cannot be loaded (Debian package libxcb1)";
            return;
        }
        bool complete = true;
#define BRIMTONE_XCB_LOOKUP(name)                                                                    \
    functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(handle, "xcb_" #name)); \
    complete = complete && functions.name != nullptr;
        BRIMTONE_XCB_FUNCTIONS(BRIMTONE_XCB_LOOKUP)
#undef BRIMTONE_XCB_LOOKUP
        if (!complete) {
            why = "no editor: libxcb.so.1 lacks functions the editor needs";
            dlclose(handle);
            handle = nullptr;
        }
    }
    ~Loaded() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    void* handle = nullptr;
    Xcb functions;
    const char* why = nullptr;
};

}  // namespace

const Xcb* loadXcb(const char** why) noexcept {
    static const Loaded loaded;
    if (loaded.handle == nullptr) {
        if (why != nullptr) {
            *why = loaded.why;
        }
        return nullptr;
    }
    return &loaded.functions;
}

const char* displayName() noexcept {
    const char* name = std::getenv("DISPLAY");
    return name != nullptr && name[0] != '\0' ? name : nullptr;
}

}  // namespace brimtone::ui::x11
