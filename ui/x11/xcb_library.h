// libxcb, opened with dlopen when the first editor (or a host's window)
// needs it, so that nothing that links this gains a load-time dependency on
// X: the plug-in modules, plughost, Python and Dask workers still load on
// machines without it. Declarations come from Debian's libxcb1-dev headers
// (types and prototypes only); every function is looked up with dlsym.
//
// Only the functions the editor's window and the host kit's top-level window
// use are here. Nothing installs an error handler or initialises threads:
// XCB hands errors back as events on the connection that caused them.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xproto.h>

namespace brimtone::ui::x11 {

// The functions, by their names without the xcb_ prefix.
#define BRIMTONE_XCB_FUNCTIONS(X)                                                                               \
    X(connect) X(disconnect) X(connection_has_error) X(get_file_descriptor) X(get_setup) X(flush)              \
    X(generate_id) X(poll_for_event) X(request_check) X(get_maximum_request_length)                            \
    X(setup_roots_iterator) X(screen_next) X(screen_allowed_depths_iterator) X(depth_next)                     \
    X(depth_visuals_iterator) X(visualtype_next) X(setup_pixmap_formats) X(setup_pixmap_formats_length)        \
    X(create_window_checked) X(destroy_window) X(map_window) X(unmap_window) X(configure_window)               \
    X(change_property) X(intern_atom) X(intern_atom_reply) X(get_property) X(get_property_reply)               \
    X(get_property_value) X(get_property_value_length) X(get_geometry) X(get_geometry_reply)                   \
    X(get_window_attributes) X(get_window_attributes_reply) X(create_gc) X(free_gc) X(put_image)

struct Xcb {
#define BRIMTONE_XCB_MEMBER(name) decltype(&::xcb_##name) name = nullptr;
    BRIMTONE_XCB_FUNCTIONS(BRIMTONE_XCB_MEMBER)
#undef BRIMTONE_XCB_MEMBER
};

// The library's functions, loaded on the first call (on the UI thread) and
// kept until the module that loaded them is unloaded. Null, with one line of
// why in `why` (if given), when libxcb.so.1 cannot be loaded or lacks one of
// them.
const Xcb* loadXcb(const char** why = nullptr) noexcept;

// What a connection to the display is known by, for messages: $DISPLAY, or
// null when it is not set (or empty).
const char* displayName() noexcept;

// An atom by its name (interned, one round trip), or XCB_ATOM_NONE.
xcb_atom_t internAtom(const Xcb& x, xcb_connection_t* c, const char* name) noexcept;

// WM_NORMAL_HINTS (the ICCCM's WM_SIZE_HINTS) of a window: the smallest and
// largest size a window manager (or suil, sizing the socket an LV2 UI lives
// in) lets it have, and its base size where one is given (not 0).
struct SizeHints {
    int minWidth;
    int minHeight;
    int maxWidth;
    int maxHeight;
    int baseWidth = 0;
    int baseHeight = 0;
};
void setSizeHints(const Xcb& x, xcb_connection_t* c, xcb_window_t window, const SizeHints& hints) noexcept;

}  // namespace brimtone::ui::x11
