/*
 * Opens libxcb at run time and provides the few X11 helpers built on it. The first loadXcb call
 * fills one process-lifetime function table, or records why it could not. The other helpers that
 * talk to X take that table by reference, so a caller needs a non-null result from loadXcb and a
 * connection before using them.
 */
#include "ui/x11/xcb_library.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
        // Each entry expands to one dlsym lookup; a single missing symbol leaves complete false,
        // whatever the later ones find.
        BRIMTONE_XCB_FUNCTIONS(BRIMTONE_XCB_LOOKUP)
#undef BRIMTONE_XCB_LOOKUP
        if (!complete) {
            why = "no editor: libxcb.so.1 lacks functions the editor needs";
            dlclose(handle);
            // A null handle is the failure mark loadXcb tests, and it keeps the destructor from
            // closing the library twice.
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
    // Built once, under the language's thread-safe static initialisation, so a failure is
    // remembered too and never retried.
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

xcb_atom_t internAtom(const Xcb& x, xcb_connection_t* c, const char* name) noexcept {
    // The 0 is only_if_exists, so the server creates a missing atom. Waiting for the reply blocks.
    xcb_intern_atom_reply_t* reply =
        x.intern_atom_reply(c, x.intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    // XCB replies are malloc'd and owned by the caller; free accepts null.
    std::free(reply);
    return atom;
}

void setSizeHints(const Xcb& x, xcb_connection_t* c, xcb_window_t window, const SizeHints& hints) noexcept {
    // 18 words: flags, four obsolete ones (x, y, width, height), the minimum
    // and maximum size, increments, aspects, the base size, gravity.
    constexpr std::uint32_t kMinSize = 1u << 4;
    constexpr std::uint32_t kMaxSize = 1u << 5;
    constexpr std::uint32_t kBaseSize = 1u << 8;
    const bool base = hints.baseWidth > 0 && hints.baseHeight > 0;
    std::uint32_t words[18] = {};
    // Without a base size the flags are 0x30, with one 0x130; a base needs both dimensions
    // positive.
    words[0] = kMinSize | kMaxSize | (base ? kBaseSize : 0u);
    words[5] = static_cast<std::uint32_t>(hints.minWidth);
    words[6] = static_cast<std::uint32_t>(hints.minHeight);
    words[7] = static_cast<std::uint32_t>(hints.maxWidth);
    words[8] = static_cast<std::uint32_t>(hints.maxHeight);
    if (base) {
        words[15] = static_cast<std::uint32_t>(hints.baseWidth);
        words[16] = static_cast<std::uint32_t>(hints.baseHeight);
    }
    // Format 32 with 18 items; the request is only queued, and flushing is left to the caller.
    x.change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      words);
}

}  // namespace brimtone::ui::x11
