/*
 * Opens a top-level X11 window on a connection of its own, through an xcb library loaded at run
 * time, and follows what happens to it. Requests go out from open, resize, show and the like,
 * while handleEvents reads what comes back and updates the closed flag and the size. The owner has
 * to call handleEvents when eventDescriptor becomes readable, or closed() and the size go stale. A
 * window id of 0 means there is no window, and the methods that act on it then do nothing, though
 * the connection stays until the object goes.
 */
#include "hostkit/host_window.h"

#include <cstdlib>
#include <cstring>

#include "ui/x11/xcb_library.h"

namespace brimtone::hostkit {

using ui::x11::Xcb;

struct HostWindow::State {
    const Xcb* x = nullptr;
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t protocols = 0;
    xcb_atom_t deleteWindow = 0;
    bool closed = false;
    int width = 0;
    int height = 0;

    // Also cleans up when open gives up halfway. The flush sends the destroy request out of xcb's
    // buffer before the connection closes.
    ~State() {
        if (c != nullptr) {
            if (window != 0) {
                x->destroy_window(c, window);
                x->flush(c);
            }
            x->disconnect(c);
        }
    }
};

HostWindow::HostWindow(std::unique_ptr<State> s) : state(std::move(s)) {}
// Defaulted here because unique_ptr needs the complete State to delete it.
HostWindow::~HostWindow() = default;

std::unique_ptr<HostWindow> HostWindow::open(const std::string& title, int width, int height, std::string& why) {
    const char* failure = nullptr;
    const Xcb* x = ui::x11::loadXcb(&failure);
    if (x == nullptr) {
        why = "cannot open a window: libxcb.so.1 cannot be loaded (Debian package libxcb1)";
        return nullptr;
    }
    if (ui::x11::displayName() == nullptr) {
        why = "cannot open a window: no X display (DISPLAY is not set)";
        return nullptr;
    }
    auto s = std::make_unique<State>();
    s->x = x;
    int screenNumber = 0;
    s->c = x->connect(nullptr, &screenNumber);
    // xcb answers a connection object even on failure, so the error state is tested instead of
    // null. State's destructor releases that object too.
    if (x->connection_has_error(s->c) != 0) {
        why = std::string("cannot open a window: cannot connect to the X display ") + ui::x11::displayName();
        return nullptr;
    }
    xcb_screen_iterator_t screens = x->setup_roots_iterator(x->get_setup(s->c));
    if (screens.rem < 1) {
        why = std::string("cannot open a window: the X display ") + ui::x11::displayName() + " has no screen";
        return nullptr;
    }
    // Walks to the display's default screen but stops at the last one. With two screens, number 1
    // takes one step, and so would number 5.
    for (int i = 0; i < screenNumber && screens.rem > 1; ++i) {
        x->screen_next(&screens);
    }
    xcb_screen_t* screen = screens.data;
    s->window = x->generate_id(s->c);
    // The values must follow the order of the mask bits, back pixel before event mask. Structure
    // events bring the configure and destroy notices that handleEvents reads.
    const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    const xcb_void_cookie_t made = x->create_window_checked(
        s->c, XCB_COPY_FROM_PARENT, s->window, screen->root, 0, 0, static_cast<std::uint16_t>(width),
        static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
        XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    // Waits for the server's verdict, so a refusal is known before the window is used.
    if (xcb_generic_error_t* error = x->request_check(s->c, made)) {
        std::free(error);
        // No window was made under this id, so the destructor must not try to destroy it.
        s->window = 0;
        why = "cannot open a window: the X server refused it";
        return nullptr;
    }
    s->width = width;
    s->height = height;
    x->change_property(s->c, XCB_PROP_MODE_REPLACE, s->window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                       static_cast<std::uint32_t>(title.size()), title.data());
    static constexpr char kClass[] = "plughost\0Plughost";
    // WM_CLASS holds two strings, each ended by a null. sizeof counts both nulls, giving 18 bytes.
    x->change_property(s->c, XCB_PROP_MODE_REPLACE, s->window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass,
                       kClass);
    s->protocols = ui::x11::internAtom(*x, s->c, "WM_PROTOCOLS");
    s->deleteWindow = ui::x11::internAtom(*x, s->c, "WM_DELETE_WINDOW");
    // Asks the window manager to send a message when the user closes the window, instead of
    // cutting the connection.
    if (s->protocols != 0 && s->deleteWindow != 0) {
        x->change_property(s->c, XCB_PROP_MODE_REPLACE, s->window, s->protocols, XCB_ATOM_ATOM, 32, 1,
                           &s->deleteWindow);
    }
    x->flush(s->c);
    return std::unique_ptr<HostWindow>(new HostWindow(std::move(s)));
}

std::uintptr_t HostWindow::handle() const { return state->window; }

int HostWindow::eventDescriptor() const { return state->x->get_file_descriptor(state->c); }

void HostWindow::handleEvents() {
    const Xcb& x = *state->x;
    // Empties the queue, since events xcb has already read no longer make the descriptor readable.
    while (xcb_generic_event_t* e = x.poll_for_event(state->c)) {
        // The top bit marks events sent by another client, as close requests are. Masking turns
        // 161 into 33, the client message type.
        switch (e->response_type & 0x7f) {
            case XCB_CLIENT_MESSAGE: {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(e);
                if (message->type == state->protocols && message->data.data32[0] == state->deleteWindow) {
                    state->closed = true;
                }
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(e);
                // After destroyWindow the id is already 0, so the notice of the host's own
                // destruction does not match and leaves closed unset.
                if (destroyed->window == state->window) {
                    state->window = 0;
                    state->closed = true;
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                const auto* configured = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
                if (configured->window == state->window) {
                    state->width = configured->width;
                    state->height = configured->height;
                }
                break;
            }
            default:
                break;
        }
        std::free(e);
    }
    // A lost connection brings no further events, so it is reported as closed.
    if (x.connection_has_error(state->c) != 0) {
        state->closed = true;
    }
}

void HostWindow::resize(int width, int height) {
    if (state->window == 0) {
        return;
    }
    const std::uint32_t size[] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    state->x->configure_window(state->c, state->window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    state->x->flush(state->c);
    // Recorded at once so that width() and height() answer the request right away. A later
    // configure notice replaces them with the size actually given.
    state->width = width;
    state->height = height;
}

void HostWindow::setSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
    if (state->window == 0) {
        return;
    }
    ui::x11::setSizeHints(*state->x, state->c, state->window, {minWidth, minHeight, maxWidth, maxHeight});
    state->x->flush(state->c);
}

void HostWindow::show() {
    if (state->window != 0) {
        state->x->map_window(state->c, state->window);
        state->x->flush(state->c);
    }
}

// Takes the window away while the connection stays open, so handleEvents can still be called.
// handle() answers 0 from then on.
void HostWindow::destroyWindow() {
    if (state->window != 0) {
        state->x->destroy_window(state->c, state->window);
        state->x->flush(state->c);
        state->window = 0;
    }
}

bool HostWindow::closed() const { return state->closed; }
int HostWindow::width() const { return state->width; }
int HostWindow::height() const { return state->height; }

}  // namespace brimtone::hostkit
