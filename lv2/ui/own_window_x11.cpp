/*
 * Implements the editor's top-level window with libxcb functions called through a loaded table.
 * OwnWindow::open() connects, picks the screen and hands the connection to an X11OwnWindow, whose
 * make() creates, labels and maps the window. After that poll() drains the events and resize()
 * sends the editor's size out. Both keep the last known size in `current`, so a size set from one
 * side does not come back as news from the other.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "lv2/ui/own_window.h"
#include "ui/x11/xcb_library.h"

namespace brimtone::lv2ui {

namespace {

using ui::Size;
using ui::x11::Xcb;

class X11OwnWindow final : public OwnWindow {
public:
    // Takes over the connection, which the destructor closes, but only refers to the function
    // table, so the table must outlive the window.
    X11OwnWindow(const Xcb& functions, xcb_connection_t* connection) noexcept : x(functions), c(connection) {}
    ~X11OwnWindow() override {
        // Still 0 when make() was refused: then only the connection is closed.
        if (window != 0) {
            x.destroy_window(c, window);
            x.flush(c);
        }
        x.disconnect(c);
    }
    X11OwnWindow(const X11OwnWindow&) = delete;
    X11OwnWindow& operator=(const X11OwnWindow&) = delete;

    bool make(xcb_screen_t& screen, std::string_view title, Size size, Size smallest, Size largest) noexcept {
        const xcb_window_t id = x.generate_id(c);
        // xcb takes the values in ascending order of their mask bits, so the back pixel comes
        // before the event mask. Structure events bring the size changes that poll() reads.
        const std::uint32_t values[] = {screen.black_pixel,
                                        XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        const xcb_void_cookie_t made = x.create_window_checked(
            c, XCB_COPY_FROM_PARENT, id, screen.root, 0, 0, static_cast<std::uint16_t>(size.width),
            static_cast<std::uint16_t>(size.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
            XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        // Waits for the server's answer, so a refusal is known here instead of turning up later
        // among the events. The error is the caller's to free.
        if (xcb_generic_error_t* error = x.request_check(c, made)) {
            std::free(error);
            return false;
        }
        window = id;
        x.change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(title.size()), title.data());
        // The title again as UTF-8, for window managers that read the newer property; without the
        // atoms WM_NAME alone stands.
        const xcb_atom_t utf8 = ui::x11::internAtom(x, c, "UTF8_STRING");
        const xcb_atom_t netName = ui::x11::internAtom(x, c, "_NET_WM_NAME");
        if (utf8 != XCB_ATOM_NONE && netName != XCB_ATOM_NONE) {
            x.change_property(c, XCB_PROP_MODE_REPLACE, window, netName, utf8, 8,
                              static_cast<std::uint32_t>(title.size()), title.data());
        }
        // WM_CLASS is two null-terminated strings, instance and class. sizeof counts the last null
        // too: 8 + 1 + 8 + 1 = 18 bytes.
        static constexpr char kClass[] = "Brimtone\0Brimtone";
        x.change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass,
                          kClass);
        protocols = ui::x11::internAtom(x, c, "WM_PROTOCOLS");
        deleteWindow = ui::x11::internAtom(x, c, "WM_DELETE_WINDOW");
        if (protocols != XCB_ATOM_NONE && deleteWindow != XCB_ATOM_NONE) {
            x.change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
        }
        // Set before mapping, so the window manager finds the bounds when it first places the
        // window.
        setHints(size, smallest, largest);
        current = size;
        x.map_window(c, window);
        x.flush(c);
        return true;
    }

    std::uintptr_t handle() const noexcept override { return window; }

    Events poll() noexcept override {
        Events happened;
        while (xcb_generic_event_t* e = x.poll_for_event(c)) {
            // The top bit marks events sent by another client, as close requests are: 161 & 0x7f
            // gives 33, XCB_CLIENT_MESSAGE.
            switch (e->response_type & 0x7f) {
                case XCB_CLIENT_MESSAGE: {
                    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(e);
                    if (message->window == window && message->type == protocols && message->format == 32 &&
                        message->data.data32[0] == deleteWindow) {
                        happened.closeAsked = true;
                    }
                    break;
                }
                case XCB_CONFIGURE_NOTIFY: {
                    const auto* configured = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
                    // Moves send this event too, and so does our own resize(); comparing sizes
                    // drops both. Of several changes in one call the last one wins.
                    if (configured->window == window &&
                        (configured->width != current.width || configured->height != current.height)) {
                        current = {configured->width, configured->height};
                        happened.resized = true;
                        happened.size = current;
                    }
                    break;
                }
                default: break;  // errors of a window gone, and the rest
            }
            std::free(e);
        }
        // A broken connection yields no more events, so it is reported as a close, and the UI's
        // idle() then drops the window.
        if (x.connection_has_error(c) != 0) {
            happened.closeAsked = true;  // the display went away
        }
        return happened;
    }

    void resize(Size size, Size smallest, Size largest) noexcept override {
        setHints(size, smallest, largest);
        // When the editor accepts a size poll() just reported, it equals `current` and no request
        // goes out, which keeps the two from chasing each other.
        if (size.width != current.width || size.height != current.height) {
            current = size;
            const std::uint32_t dimensions[] = {static_cast<std::uint32_t>(size.width),
                                                static_cast<std::uint32_t>(size.height)};
            x.configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, dimensions);
        }
        x.flush(c);
    }

private:
    // The bounds and the base size, so a window manager lets the user
    // resize only within them.
    void setHints(Size size, Size smallest, Size largest) noexcept {
        ui::x11::setSizeHints(x, c, window,
                              {smallest.width, smallest.height, largest.width, largest.height, size.width, size.height});
    }

    const Xcb& x;
    xcb_connection_t* c;
    xcb_window_t window = 0;
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
    Size current{0, 0};
};

}  // namespace

std::unique_ptr<OwnWindow> OwnWindow::open(std::string_view title, Size size, Size smallest, Size largest,
                                           const char** why) noexcept {
    auto refuse = [why](const char* text) -> std::unique_ptr<OwnWindow> {
        if (why != nullptr) {
            *why = text;
        }
        return nullptr;
    };
    // Given `why` itself, so a failure here adds no text.
    const Xcb* x = ui::x11::loadXcb(why);
    if (x == nullptr) {
        return nullptr;
    }
    if (ui::x11::displayName() == nullptr) {
        return refuse("no window: no X display (DISPLAY is not set)");
    }
    int screenNumber = 0;
    xcb_connection_t* c = x->connect(nullptr, &screenNumber);
    // xcb_connect() returns a connection object even on failure, and that must be disconnected
    // too.
    if (x->connection_has_error(c) != 0) {
        x->disconnect(c);
        return refuse("no window: cannot connect to the X display");
    }
    xcb_screen_iterator_t screens = x->setup_roots_iterator(x->get_setup(c));
    // Steps to the display's default screen, stopping at the last one: with two screens and number
    // 1, `rem` goes from 2 to 1 and `data` is the second.
    for (int i = 0; i < screenNumber && screens.rem > 1; ++i) {
        x->screen_next(&screens);
    }
    if (screens.rem < 1) {
        x->disconnect(c);
        return refuse("no window: the X display has no screen");
    }
    auto window = std::unique_ptr<X11OwnWindow>(new (std::nothrow) X11OwnWindow(*x, c));
    // No object took the connection over, so it is closed here. Once one exists its destructor
    // does that, which is why the refusal below has no disconnect.
    if (window == nullptr) {
        x->disconnect(c);
        return refuse("no window: out of memory");
    }
    if (!window->make(*screens.data, title, size, smallest, largest)) {
        return refuse("no window: the X server refused it");
    }
    return window;
}

}  // namespace brimtone::lv2ui
