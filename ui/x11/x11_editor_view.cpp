// The editor's view on X11, through XCB (loaded with dlopen, ui/x11/xcb_library.h).
//
// One X connection per view, opened when the view is made and closed when it
// goes: hosts' run loops watch one descriptor per editor (Ardour's refuses the
// same one twice), and errors caused by one view come back on its own
// connection as events, which are read and dropped (no process-wide error
// handler, no XInitThreads). The window is a child of the host's, made with
// the parent's depth and visual (CopyFromParent: a host's window need not
// have the root's visual, and a child of another visual without a colormap
// and border pixel of its own is refused with BadMatch). It takes no
// keyboard focus: key events are never selected, and WM_TAKE_FOCUS is not
// offered.
//
// The frame is drawn into one buffer of 0x00RRGGBB words, which is the
// ZPixmap layout of a 24- or 32-bit TrueColor visual with 32 bits per pixel,
// and sent with PutImage in strips no larger than the connection's maximum
// request (XCB does not split requests; a request beyond it closes the
// connection).
#include "ui/editor_view.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "ui/x11/xcb_library.h"

namespace brimtone::ui {
namespace {

using x11::Xcb;

constexpr std::uint32_t kEventMask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                     XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                     XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

// X errors that say a window or drawable no longer exists.
constexpr std::uint8_t kBadWindow = 3;
constexpr std::uint8_t kBadDrawable = 9;

// PutImage's request header, before the pixels.
constexpr std::uint32_t kPutImageHeaderBytes = 24;

double monotonicSeconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The dpi in an X resource database text ("Xft.dpi:\t144\n"), or 0. Read
// without the C library's locale-dependent number parsing.
double xftDpi(std::string_view resources) noexcept {
    constexpr std::string_view kKey = "Xft.dpi:";
    std::size_t at = 0;
    while (at < resources.size()) {
        std::size_t end = resources.find('\n', at);
        if (end == std::string_view::npos) {
            end = resources.size();
        }
        std::string_view line = resources.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, kKey.size()) != kKey) {
            continue;
        }
        line.remove_prefix(kKey.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        double value = 0.0;
        double place = 0.0;  // the weight of the next fractional digit, 0 before the point
        bool digits = false;
        for (char ch : line) {
            if (ch >= '0' && ch <= '9') {
                digits = true;
                const double digit = static_cast<double>(ch - '0');
                if (place > 0.0) {
                    value += digit * place;
                    place /= 10.0;
                } else {
                    value = value * 10.0 + digit;
                }
            } else if (ch == '.' && place == 0.0) {
                place = 0.1;
            } else {
                break;
            }
        }
        return digits ? value : 0.0;
    }
    return 0.0;
}

// The desktop's content scale: Xft.dpi on the first screen's root window
// (the RESOURCE_MANAGER property, where desktops publish it) over 96; 1 when
// none is set.
double desktopScale(const Xcb& x, xcb_connection_t* c, xcb_window_t root) noexcept {
    xcb_get_property_cookie_t cookie =
        x.get_property(c, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1u << 16);
    xcb_get_property_reply_t* reply = x.get_property_reply(c, cookie, nullptr);
    double dpi = 0.0;
    if (reply != nullptr) {
        const int length = x.get_property_value_length(reply);
        if (reply->format == 8 && length > 0) {
            dpi = xftDpi(std::string_view(static_cast<const char*>(x.get_property_value(reply)),
                                          static_cast<std::size_t>(length)));
        }
        std::free(reply);
    }
    if (!(dpi > 0.0)) {
        return 1.0;
    }
    return std::clamp(dpi / 96.0, Editor::kMinimumScale, Editor::kMaximumScale);
}

// A visual the frame's words can be sent to as they are: TrueColor (or
// DirectColor) with red, green and blue in the low three bytes, at a depth
// whose ZPixmap has 32 bits per pixel.
bool usableVisual(const Xcb& x, const xcb_setup_t* setup, xcb_visualid_t visual, std::uint8_t depth) noexcept {
    bool formatFits = false;
    const xcb_format_t* formats = x.setup_pixmap_formats(setup);
    const int formatCount = x.setup_pixmap_formats_length(setup);
    for (int i = 0; i < formatCount; ++i) {
        if (formats[i].depth == depth) {
            formatFits = formats[i].bits_per_pixel == 32;
        }
    }
    if (!formatFits) {
        return false;
    }
    for (xcb_screen_iterator_t s = x.setup_roots_iterator(setup); s.rem > 0; x.screen_next(&s)) {
        for (xcb_depth_iterator_t d = x.screen_allowed_depths_iterator(s.data); d.rem > 0; x.depth_next(&d)) {
            if (d.data->depth != depth) {
                continue;
            }
            for (xcb_visualtype_iterator_t v = x.depth_visuals_iterator(d.data); v.rem > 0; x.visualtype_next(&v)) {
                const xcb_visualtype_t& t = *v.data;
                if (t.visual_id == visual) {
                    return (t._class == XCB_VISUAL_CLASS_TRUE_COLOR || t._class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
                           t.red_mask == 0xff0000u && t.green_mask == 0x00ff00u && t.blue_mask == 0x0000ffu;
                }
            }
        }
    }
    return false;
}

unsigned modifiersOf(std::uint16_t state) noexcept {
    unsigned modifiers = kModifierNone;
    if ((state & XCB_MOD_MASK_SHIFT) != 0) {
        modifiers |= kModifierShift;
    }
    if ((state & XCB_MOD_MASK_CONTROL) != 0) {
        modifiers |= kModifierControl;
    }
    if ((state & XCB_MOD_MASK_1) != 0) {
        modifiers |= kModifierAlt;
    }
    return modifiers;
}

class X11EditorView final : public EditorView {
public:
    X11EditorView(const Xcb& functions, xcb_connection_t* connection, xcb_screen_t* firstScreen,
                  const EditorIdentity& identity, EditorConnection& connectionToPlugin)
        : x(functions), c(connection), values(connectionToPlugin), editor(identity, connectionToPlugin) {
        // The largest request, in bytes (the server counts 4-byte units).
        maxRequestBytes = static_cast<std::uint64_t>(x.get_maximum_request_length(c)) * 4u;
        desktop = desktopScale(x, c, firstScreen->root);
        editor.setScale(desktop);
        editor.setSize(editor.defaultSize());
        editor.setDryWet(values.dryWet());
        lastSeconds = monotonicSeconds();
    }

    ~X11EditorView() override {
        detach();
        x.disconnect(c);
    }

    X11EditorView(const X11EditorView&) = delete;
    X11EditorView& operator=(const X11EditorView&) = delete;

    bool attach(NativeParent parent, const char** why) noexcept override;
    void detach() noexcept override;
    bool attached() const noexcept override { return window != 0; }

    int eventDescriptor() const noexcept override { return x.get_file_descriptor(c); }
    void handleEvents() noexcept override;
    void tick() noexcept override;

    Size size() const noexcept override { return editor.size(); }
    Size setSize(Size physical) noexcept override;
    Size constrain(Size physical) const noexcept override { return editor.constrain(physical); }
    void setScale(double scale) noexcept override;
    double scale() const noexcept override { return editor.scale(); }
    void setVisible(bool visible) noexcept override;
    bool broken() const noexcept override { return x.connection_has_error(c) != 0; }
    std::uintptr_t nativeWindow() const noexcept override { return window; }

private:
    void event(const xcb_generic_event_t& e) noexcept;
    // The editor's clock for an X timestamp: the server's milliseconds,
    // unwrapped, on the monotonic clock's seconds (tied to it at the first
    // event), so that double-clicks are told apart by when they happened,
    // not by when their events were read.
    double secondsOf(xcb_timestamp_t time) noexcept;
    // Draws into the frame if anything shown changed, and sends it if it
    // was drawn or `resend`.
    void present(bool resend) noexcept;
    void resizeFrame() noexcept;
    void sendFrame() noexcept;
    // WM_NORMAL_HINTS on the window: the smallest and largest size the
    // editor takes at its scale, and its size now as the base (suil reads
    // them to size the socket an LV2 UI lives in; Qtractor too).
    void setSizeHints() noexcept;
    void windowGone() noexcept;

    const Xcb& x;
    xcb_connection_t* c;
    EditorConnection& values;
    Editor editor;
    double desktop = 1.0;
    bool hostScale = false;
    std::uint64_t maxRequestBytes = 0;

    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    std::uint8_t depth = 24;
    Size windowSize{0, 0};
    bool visible = false;
    std::vector<std::uint32_t> frame;
    Size frameSize{0, 0};
    bool drawn = false;

    bool clockTied = false;
    double clockOffset = 0.0;
    std::uint32_t lastTime = 0;
    std::uint64_t timeWraps = 0;
    double lastSeconds = 0.0;
};

bool X11EditorView::attach(NativeParent parent, const char** why) noexcept {
    auto refuse = [why](const char* text) {
        if (why != nullptr) {
            *why = text;
        }
        return false;
    };
    if (window != 0) {
        return refuse("the editor is attached already");
    }
    if (broken()) {
        return refuse("the connection to the X display is broken");
    }
    const auto parentWindow = static_cast<xcb_window_t>(parent.handle);
    if (parentWindow == 0 || parent.handle > 0xffffffffu) {
        return refuse("the host's window is not an X window");
    }
    xcb_get_geometry_reply_t* geometry = x.get_geometry_reply(c, x.get_geometry(c, parentWindow), nullptr);
    if (geometry == nullptr) {
        return refuse("the host's window does not exist");
    }
    depth = geometry->depth;
    std::free(geometry);
    xcb_get_window_attributes_reply_t* attributes =
        x.get_window_attributes_reply(c, x.get_window_attributes(c, parentWindow), nullptr);
    if (attributes == nullptr) {
        return refuse("the host's window does not exist");
    }
    const xcb_visualid_t visual = attributes->visual;
    std::free(attributes);
    if (!usableVisual(x, x.get_setup(c), visual, depth)) {
        return refuse("the host's window has a visual the editor cannot draw to (it needs 24-bit TrueColor)");
    }

    resizeFrame();
    const Size s = editor.size();
    const xcb_window_t id = x.generate_id(c);
    const std::uint32_t attributesList[] = {XCB_BACK_PIXMAP_NONE, kEventMask};
    const xcb_void_cookie_t made = x.create_window_checked(
        c, XCB_COPY_FROM_PARENT, id, parentWindow, 0, 0, static_cast<std::uint16_t>(s.width),
        static_cast<std::uint16_t>(s.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, attributesList);
    if (xcb_generic_error_t* error = x.request_check(c, made)) {
        std::free(error);
        return refuse("the X server refused the editor's window");
    }
    window = id;
    windowSize = s;
    static constexpr char kClass[] = "Brimtone\0Brimtone";
    x.change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass,
                      kClass);
    static constexpr std::string_view kName = "Brimtone";
    x.change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(kName.size()), kName.data());
    setSizeHints();
    gc = x.generate_id(c);
    const std::uint32_t noExposures[] = {0};
    x.create_gc(c, gc, window, XCB_GC_GRAPHICS_EXPOSURES, noExposures);
    editor.setDryWet(values.dryWet());
    drawn = false;
    x.map_window(c, window);
    visible = true;
    present(true);
    return true;
}

void X11EditorView::detach() noexcept {
    if (window == 0) {
        return;
    }
    editor.pointerCancel();
    // A window the host has destroyed with its own (or that is gone for any
    // reason) answers BadWindow, which arrives as an event and is dropped.
    x.free_gc(c, gc);
    x.destroy_window(c, window);
    // A round trip (asking the gone window's geometry, which fails): when
    // detach returns, the server has destroyed the window, so a host that
    // looks at its own window next (or destroys it) finds no editor there.
    std::free(x.get_geometry_reply(c, x.get_geometry(c, window), nullptr));
    window = 0;
    gc = 0;
    visible = false;
    // Errors and events of the window now gone are read and dropped.
    while (xcb_generic_event_t* e = x.poll_for_event(c)) {
        std::free(e);
    }
}

void X11EditorView::windowGone() noexcept {
    editor.pointerCancel();
    if (gc != 0) {
        x.free_gc(c, gc);
    }
    window = 0;
    gc = 0;
    visible = false;
}

double X11EditorView::secondsOf(xcb_timestamp_t time) noexcept {
    if (clockTied && time < lastTime && lastTime - time > 0x80000000u) {
        ++timeWraps;
    }
    lastTime = time;
    const double serverSeconds = static_cast<double>((timeWraps << 32) | time) / 1000.0;
    if (!clockTied) {
        clockOffset = monotonicSeconds() - serverSeconds;
        clockTied = true;
    }
    return serverSeconds + clockOffset;
}

void X11EditorView::event(const xcb_generic_event_t& e) noexcept {
    switch (e.response_type & 0x7f) {
        case 0: {
            const auto& error = reinterpret_cast<const xcb_generic_error_t&>(e);
            if (window != 0 && error.resource_id == window &&
                (error.error_code == kBadWindow || error.error_code == kBadDrawable)) {
                windowGone();
            }
            break;
        }
        case XCB_EXPOSE: {
            const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(e);
            if (expose.window == window && expose.count == 0) {
                present(true);
            }
            break;
        }
        case XCB_BUTTON_PRESS: {
            const auto& press = reinterpret_cast<const xcb_button_press_event_t&>(e);
            if (press.event != window) {
                break;
            }
            const unsigned modifiers = modifiersOf(press.state);
            if (press.detail == XCB_BUTTON_INDEX_1) {
                editor.pointerPress(press.event_x, press.event_y, modifiers, secondsOf(press.time));
            } else if (press.detail == XCB_BUTTON_INDEX_4) {
                editor.wheel(press.event_x, press.event_y, 1.0, modifiers);
            } else if (press.detail == XCB_BUTTON_INDEX_5) {
                editor.wheel(press.event_x, press.event_y, -1.0, modifiers);
            }
            break;
        }
        case XCB_BUTTON_RELEASE: {
            const auto& release = reinterpret_cast<const xcb_button_release_event_t&>(e);
            if (release.event == window && release.detail == XCB_BUTTON_INDEX_1) {
                editor.pointerRelease(release.event_x, release.event_y, modifiersOf(release.state));
            }
            break;
        }
        case XCB_MOTION_NOTIFY: {
            const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(e);
            if (motion.event == window) {
                editor.pointerMove(motion.event_x, motion.event_y, modifiersOf(motion.state));
            }
            break;
        }
        case XCB_LEAVE_NOTIFY: {
            const auto& leave = reinterpret_cast<const xcb_leave_notify_event_t&>(e);
            if (leave.event != window) {
                break;
            }
            // While the button is held the press's implicit grab keeps the
            // pointer: a drag goes on outside the window. Another client's
            // grab, or leaving without a drag, ends what is under way.
            const bool dragging = (leave.state & XCB_BUTTON_MASK_1) != 0;
            if (leave.mode != XCB_NOTIFY_MODE_NORMAL || !dragging) {
                editor.pointerCancel();
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            // The host resized the window itself (suil does, for an LV2
            // UI): the editor takes the size, within its bounds.
            const auto& configured = reinterpret_cast<const xcb_configure_notify_event_t&>(e);
            if (configured.window == window &&
                (configured.width != windowSize.width || configured.height != windowSize.height)) {
                windowSize = {configured.width, configured.height};
                editor.setSize(windowSize);
                setSizeHints();
                resizeFrame();
                present(true);
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto& destroyed = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
            if (destroyed.window == window) {
                windowGone();
            }
            break;
        }
        default:
            break;
    }
}

void X11EditorView::handleEvents() noexcept {
    bool any = false;
    while (xcb_generic_event_t* e = x.poll_for_event(c)) {
        event(*e);
        std::free(e);
        any = true;
    }
    if (any) {
        present(false);
    }
}

void X11EditorView::tick() noexcept {
    handleEvents();
    editor.setDryWet(values.dryWet());
    float db = 0.0f;
    if (values.takeMeter(db)) {
        // The editor's history wants times that never go back.
        lastSeconds = std::max(lastSeconds, monotonicSeconds());
        editor.setMeter(db, lastSeconds);
    }
    present(false);
}

void X11EditorView::present(bool resend) noexcept {
    if (window == 0 || !visible || broken()) {
        return;
    }
    const bool redraw = editor.needsRedraw() || !drawn;
    if (redraw) {
        const Size s = editor.size();
        if (frameSize.width != s.width || frameSize.height != s.height) {
            resizeFrame();
        }
        if (frame.empty()) {
            return;
        }
        editor.draw(PixelBuffer{frame.data(), frameSize.width, frameSize.height, frameSize.width});
        if (depth == 32) {
            // An ARGB visual: the frame is opaque.
            for (std::uint32_t& pixel : frame) {
                pixel |= 0xff000000u;
            }
        }
        drawn = true;
    }
    if (redraw || resend) {
        sendFrame();
    }
}

void X11EditorView::resizeFrame() noexcept {
    const Size s = editor.size();
    const std::size_t words = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
    try {
        frame.assign(words, 0u);
        frameSize = s;
    } catch (const std::bad_alloc&) {
        frame.clear();
        frame.shrink_to_fit();
        frameSize = Size{0, 0};
    }
    drawn = false;
}

void X11EditorView::sendFrame() noexcept {
    if (frame.empty()) {
        return;
    }
    const auto rowBytes = static_cast<std::uint64_t>(frameSize.width) * 4u;
    const std::uint64_t room = maxRequestBytes > kPutImageHeaderBytes ? maxRequestBytes - kPutImageHeaderBytes : 0;
    const auto rowsPerStrip = static_cast<int>(std::clamp<std::uint64_t>(room / rowBytes, 1, 0x7fff));
    for (int y = 0; y < frameSize.height; y += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, frameSize.height - y);
        const std::uint8_t* bytes =
            reinterpret_cast<const std::uint8_t*>(frame.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frameSize.width));
        x.put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(frameSize.width),
                    static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, depth,
                    static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows) * rowBytes), bytes);
    }
    x.flush(c);
}

void X11EditorView::setSizeHints() noexcept {
    if (window == 0) {
        return;
    }
    const Size smallest = editor.constrain({1, 1});
    const Size largest = editor.constrain({1 << 15, 1 << 15});
    const Size now = editor.size();
    x11::setSizeHints(x, c, window,
                      {smallest.width, smallest.height, largest.width, largest.height, now.width, now.height});
}

Size X11EditorView::setSize(Size physical) noexcept {
    editor.setSize(physical);
    const Size s = editor.size();
    if (window != 0 && (s.width != windowSize.width || s.height != windowSize.height)) {
        setSizeHints();
        const std::uint32_t dimensions[] = {static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height)};
        x.configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, dimensions);
        windowSize = s;
    }
    present(true);
    return s;
}

// The window keeps its size: the adapter asks its host for the new one and
// gives it with setSize (meanwhile the frame is drawn at the new scale, the
// window showing what fits).
void X11EditorView::setScale(double scale) noexcept {
    hostScale = scale > 0.0;
    editor.setScale(hostScale ? scale : desktop);
    // The bounds and the base size follow the new scale.
    setSizeHints();
    present(true);
}

void X11EditorView::setVisible(bool show) noexcept {
    if (window == 0 || show == visible) {
        return;
    }
    visible = show;
    if (show) {
        x.map_window(c, window);
        present(true);
    } else {
        editor.pointerCancel();
        x.unmap_window(c, window);
        x.flush(c);
    }
}

}  // namespace

WindowSystem windowSystem() noexcept {
    return WindowSystem::kX11;
}

bool EditorView::available(const char** why) noexcept {
    if (x11::loadXcb(why) == nullptr) {
        return false;
    }
    if (x11::displayName() == nullptr) {
        if (why != nullptr) {
            *why = "no editor: no X display (DISPLAY is not set)";
        }
        return false;
    }
    return true;
}

std::unique_ptr<EditorView> EditorView::create(const EditorIdentity& identity, EditorConnection& connection,
                                               const char** why) noexcept {
    if (!available(why)) {
        return nullptr;
    }
    const Xcb& x = *x11::loadXcb();
    int screenNumber = 0;
    xcb_connection_t* c = x.connect(nullptr, &screenNumber);
    if (x.connection_has_error(c) != 0) {
        x.disconnect(c);
        if (why != nullptr) {
            *why = "no editor: cannot connect to the X display";
        }
        return nullptr;
    }
    xcb_screen_iterator_t screens = x.setup_roots_iterator(x.get_setup(c));
    if (screens.rem < 1) {
        x.disconnect(c);
        if (why != nullptr) {
            *why = "no editor: the X display has no screen";
        }
        return nullptr;
    }
    std::unique_ptr<EditorView> view;
    try {
        view.reset(new X11EditorView(x, c, screens.data, identity, connection));
    } catch (const std::bad_alloc&) {
    }
    if (view == nullptr) {
        x.disconnect(c);
        if (why != nullptr) {
            *why = "no editor: out of memory";
        }
    }
    return view;
}

}  // namespace brimtone::ui
