// The editor in a Win32 child window of the host's (HWND), drawn with GDI.
//
// - The window class is registered under this module's own handle (the DLL
//   the code is in, found from an address inside it), with a name that holds
//   that handle, so two plug-in modules in one host (Brimtone.vst3 and
//   Brimtone.clap, or two copies of one DLL) never share or unregister each
//   other's class. It is registered when the module's first editor opens and
//   unregistered when its last one closes, so a module unloaded afterwards
//   leaves no class behind pointing into freed code.
// - A 16 ms timer of the window's own reads the connection's values and
//   draws when something shown has changed; WM_PAINT copies the frame (the
//   editor's 0x00RRGGBB words are a 32-bit top-down DIB) with
//   SetDIBitsToDevice.
// - The mouse is captured during a drag, so the drag goes on outside the
//   window; a capture taken away ends the gesture.
// - The window never asks for the keyboard focus: nothing here calls
//   SetFocus, so keys go where the host has them (its transport shortcuts
//   keep working). A click still activates the host's window as a click
//   anywhere in it does (WM_MOUSEACTIVATE is left to the parent), so a
//   plug-in window behind others comes to the front.
// - The scale is the host's or, when it gives none, the window's DPI
//   (GetDpiForWindow where Windows has it, else the screen's LOGPIXELSX);
//   the process's DPI awareness is the host's business and never changed.
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "ui/editor_view.h"
#include "ui/win32/win32_api.h"

namespace brimtone::ui {

namespace {

constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMilliseconds = 16;
constexpr double kWheelNotch = 120.0;  // WHEEL_DELTA

HMODULE ownModule() noexcept {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ownModule), &module);
    return module;
}

// "Brimtone.Editor." and the module's handle in hex: unique to the module
// within the process.
struct ClassName {
    wchar_t text[48];
};

ClassName className(HMODULE module) noexcept {
    ClassName name{};
    const wchar_t prefix[] = L"Brimtone.Editor.";
    std::size_t at = 0;
    for (; prefix[at] != L'\0'; ++at) {
        name.text[at] = prefix[at];
    }
    const auto value = reinterpret_cast<std::uintptr_t>(module);
    for (int shift = static_cast<int>(sizeof value * 8) - 4; shift >= 0; shift -= 4) {
        name.text[at++] = L"0123456789abcdef"[(value >> shift) & 0xfu];
    }
    name.text[at] = L'\0';
    return name;
}

// The editors open in this module; the class lives while there is one.
int openEditors = 0;

double secondsNow() noexcept {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

unsigned modifiersOf(const win32::Api& api, WPARAM keys) noexcept {
    unsigned modifiers = kModifierNone;
    if ((keys & MK_SHIFT) != 0) {
        modifiers |= kModifierShift;
    }
    if ((keys & MK_CONTROL) != 0) {
        modifiers |= kModifierControl;
    }
    if (api.getKeyState(VK_MENU) < 0) {
        modifiers |= kModifierAlt;
    }
    return modifiers;
}

// A mouse message's position, signed: during a capture it may lie left of
// or above the window.
double pointX(LPARAM position) noexcept {
    return static_cast<double>(static_cast<short>(LOWORD(position)));
}
double pointY(LPARAM position) noexcept {
    return static_cast<double>(static_cast<short>(HIWORD(position)));
}

class Win32View final : public EditorView {
public:
    Win32View(const win32::Api& functions, HMODULE owner, const EditorIdentity& identity,
              EditorConnection& values)
        : api(functions), module(owner), name(className(owner)), connection(values), editor(identity, values) {
        desktop = systemScale();
        editor.setScale(desktop);
        editor.setSize(editor.defaultSize());
    }
    ~Win32View() override;
    Win32View(const Win32View&) = delete;
    Win32View& operator=(const Win32View&) = delete;

    bool attach(NativeParent parent, const char** why) noexcept override;
    void detach() noexcept override;
    bool attached() const noexcept override { return window != nullptr; }

    int eventDescriptor() const noexcept override { return -1; }
    // Window messages reach the view through the host's message loop.
    void handleEvents() noexcept override {}
    void tick() noexcept override;
    Size size() const noexcept override { return editor.size(); }
    Size setSize(Size physical) noexcept override;
    Size constrain(Size physical) const noexcept override { return editor.constrain(physical); }
    void setScale(double scale) noexcept override;
    double scale() const noexcept override { return editor.scale(); }
    void setVisible(bool visible) noexcept override;
    bool broken() const noexcept override { return false; }
    std::uintptr_t nativeWindow() const noexcept override { return reinterpret_cast<std::uintptr_t>(window); }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    // The screen's DPI as the process sees it (96 for a host that is not
    // DPI-aware: Windows scales its windows itself), as a scale.
    double systemScale() const noexcept;
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void sized(Size client) noexcept;
    bool drawFrame() noexcept;
    void paint() noexcept;
    void endDrag(bool cancelled, LPARAM position, WPARAM keys) noexcept;

    const win32::Api& api;
    HMODULE module;
    ClassName name;
    EditorConnection& connection;
    Editor editor;
    double desktop = 1.0;
    bool hostScale = false;
    HWND window = nullptr;
    std::vector<std::uint32_t> frame;
    Size frameSize{0, 0};
    bool frameCurrent = false;
    bool dragging = false;
    bool trackingLeave = false;
    bool visible = false;
    bool resizing = false;
};

Win32View::~Win32View() {
    detach();
    if (--openEditors == 0) {
        api.unregisterClass(name.text, module);
    }
    win32::release();
}

double Win32View::systemScale() const noexcept {
    int dpi = 0;
    if (HDC screen = api.getDC(nullptr)) {
        dpi = api.getDeviceCaps(screen, LOGPIXELSX);
        api.releaseDC(nullptr, screen);
    }
    return dpi > 0 ? static_cast<double>(dpi) / 96.0 : 1.0;
}

bool Win32View::attach(NativeParent parent, const char** why) noexcept {
    auto refuse = [why](const char* text) {
        if (why != nullptr) {
            *why = text;
        }
        return false;
    };
    if (window != nullptr) {
        return refuse("the editor is attached already");
    }
    const auto parentWindow = reinterpret_cast<HWND>(parent.handle);
    if (parentWindow == nullptr || !api.isWindow(parentWindow)) {
        return refuse("the host's window does not exist");
    }
    // Where the host gives no scale, the DPI of the monitor the host's
    // window is on, for a host that is aware of it per monitor. The window
    // keeps the size the host was told (it has sized its own window to it):
    // the editor fits it at that scale.
    if (!hostScale && api.getDpiForWindow != nullptr) {
        const UINT dpi = api.getDpiForWindow(parentWindow);
        if (dpi > 0 && static_cast<double>(dpi) / 96.0 != desktop) {
            const Size told = editor.size();
            desktop = static_cast<double>(dpi) / 96.0;
            editor.setScale(desktop);
            editor.setSize(told);
        }
    }
    const Size initial = editor.size();
    HWND made = api.createWindowEx(0, name.text, L"Brimtone", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                   initial.width, initial.height, parentWindow, nullptr, module, this);
    if (made == nullptr) {
        window = nullptr;
        return refuse("the editor's window could not be made in the host's window");
    }
    window = made;
    visible = true;
    if (api.setTimer(window, kTimerId, kTimerMilliseconds, nullptr) == 0) {
        detach();
        return refuse("the editor's timer could not be started");
    }
    frameCurrent = false;
    tick();
    return true;
}

void Win32View::detach() noexcept {
    if (window == nullptr) {
        return;
    }
    editor.pointerCancel();
    dragging = false;
    const HWND gone = window;
    if (api.isWindow(gone)) {
        api.killTimer(gone, kTimerId);
        // WM_NCDESTROY forgets the window.
        api.destroyWindow(gone);
    }
    window = nullptr;
    visible = false;
    trackingLeave = false;
}

LRESULT CALLBACK Win32View::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // This runs only while the module's class is registered, so the table
    // of calls is loaded (the view that registered it holds it).
    const win32::Api* api = win32::current();
    if (api == nullptr) {
        return 0;
    }
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* view = static_cast<Win32View*>(creation->lpCreateParams);
        view->window = window;
        api->setWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
    }
    auto* view = reinterpret_cast<Win32View*>(api->getWindowLongPtr(window, GWLP_USERDATA));
    if (view == nullptr) {
        return api->defWindowProc(window, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
        // Also when the host destroys its window, and ours with it, before
        // closing the editor: the view goes on without a window.
        api->setWindowLongPtr(window, GWLP_USERDATA, 0);
        view->window = nullptr;
        view->visible = false;
        view->trackingLeave = false;
        if (view->dragging) {
            view->dragging = false;
            view->editor.pointerCancel();
        }
        return api->defWindowProc(window, message, wParam, lParam);
    }
    return view->handle(message, wParam, lParam);
}

LRESULT Win32View::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == kTimerId) {
                tick();
                return 0;
            }
            break;
        case WM_PAINT: paint(); return 0;
        case WM_ERASEBKGND: return 1;  // every pixel is painted
        case WM_SIZE:
            sized({static_cast<int>(LOWORD(lParam)), static_cast<int>(HIWORD(lParam))});
            return 0;
        case WM_LBUTTONDOWN:
            if (!dragging) {
                dragging = true;
                api.setCapture(window);
                editor.pointerPress(pointX(lParam), pointY(lParam), modifiersOf(api, wParam), secondsNow());
                tick();
            }
            return 0;
        case WM_MOUSEMOVE:
            if (!trackingLeave) {
                TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window, 0};
                trackingLeave = api.trackMouseEvent(&track) != 0;
            }
            editor.pointerMove(pointX(lParam), pointY(lParam), modifiersOf(api, wParam));
            tick();
            return 0;
        case WM_LBUTTONUP:
            if (dragging) {
                endDrag(false, lParam, wParam);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Another window took the mouse (a host's dialog, Alt+Tab).
            if (dragging && reinterpret_cast<HWND>(lParam) != window) {
                endDrag(true, lParam, wParam);
            }
            return 0;
        case WM_MOUSELEAVE:
            trackingLeave = false;
            if (!dragging) {
                editor.pointerCancel();
                tick();
            }
            return 0;
        case WM_MOUSEWHEEL: {
            POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};  // screen
            api.screenToClient(window, &at);
            const double notches = static_cast<double>(static_cast<short>(HIWORD(wParam))) / kWheelNotch;
            editor.wheel(at.x, at.y, notches, modifiersOf(api, LOWORD(wParam)));
            tick();
            return 0;
        }
        default: break;
    }
    return api.defWindowProc(window, message, wParam, lParam);
}

void Win32View::endDrag(bool cancelled, LPARAM position, WPARAM keys) noexcept {
    // Cleared first: ReleaseCapture sends WM_CAPTURECHANGED back here.
    dragging = false;
    if (cancelled) {
        editor.pointerCancel();
    } else {
        editor.pointerRelease(pointX(position), pointY(position), modifiersOf(api, keys));
        if (api.getCapture() == window) {
            api.releaseCapture();
        }
    }
    tick();
}

void Win32View::tick() noexcept {
    editor.setDryWet(connection.dryWet());
    float db = 0.0f;
    if (connection.takeMeter(db)) {
        editor.setMeter(db, secondsNow());
    }
    if (window != nullptr && visible && (editor.needsRedraw() || !frameCurrent) && drawFrame()) {
        api.invalidateRect(window, nullptr, FALSE);
    }
}

bool Win32View::drawFrame() noexcept {
    const Size physical = editor.size();
    const auto words = static_cast<std::size_t>(physical.width) * static_cast<std::size_t>(physical.height);
    if (frame.size() != words) {
        try {
            frame.assign(words, 0u);
        } catch (const std::bad_alloc&) {
            frame.clear();
            frameSize = {0, 0};
            return false;
        }
    }
    frameSize = physical;
    editor.draw({frame.data(), physical.width, physical.height, physical.width});
    frameCurrent = true;
    return true;
}

void Win32View::paint() noexcept {
    PAINTSTRUCT painting{};
    HDC device = api.beginPaint(window, &painting);
    if (device == nullptr) {
        return;
    }
    if (!frameCurrent || frameSize.width != editor.size().width || frameSize.height != editor.size().height) {
        drawFrame();
    }
    if (!frame.empty()) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = frameSize.width;
        info.bmiHeader.biHeight = -frameSize.height;  // rows from the top
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        api.setDIBitsToDevice(device, 0, 0, static_cast<DWORD>(frameSize.width), static_cast<DWORD>(frameSize.height),
                              0, 0, 0, static_cast<UINT>(frameSize.height), frame.data(), &info, DIB_RGB_COLORS);
    }
    api.endPaint(window, &painting);
}

// The window's client area changed, by our SetWindowPos or by the host.
void Win32View::sized(Size client) noexcept {
    if (client.width <= 0 || client.height <= 0) {
        return;  // minimised
    }
    editor.setSize(client);
    frameCurrent = false;
    if (window != nullptr) {
        api.invalidateRect(window, nullptr, FALSE);
    }
}

Size Win32View::setSize(Size physical) noexcept {
    editor.setSize(physical);
    const Size accepted = editor.size();
    // SetWindowPos sends WM_SIZE back here, which finds the size set.
    if (window != nullptr && !resizing) {
        resizing = true;
        api.setWindowPos(window, nullptr, 0, 0, accepted.width, accepted.height,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        resizing = false;
    }
    frameCurrent = false;
    tick();
    return accepted;
}

void Win32View::setScale(double scale) noexcept {
    hostScale = scale > 0.0;
    if (!hostScale) {
        desktop = systemScale();
        if (window != nullptr && api.getDpiForWindow != nullptr) {
            const UINT dpi = api.getDpiForWindow(window);
            if (dpi > 0) {
                desktop = static_cast<double>(dpi) / 96.0;
            }
        }
    }
    // The window keeps its size until setSize: the format adapter asks its
    // host for the new one first. Meanwhile the frame is drawn at the new
    // scale, the window showing what fits.
    editor.setScale(hostScale ? scale : desktop);
    frameCurrent = false;
    tick();
}

void Win32View::setVisible(bool show) noexcept {
    if (window == nullptr) {
        return;
    }
    if (!show) {
        editor.pointerCancel();
        if (dragging) {
            dragging = false;
            if (api.getCapture() == window) {
                api.releaseCapture();
            }
        }
    }
    visible = show;
    api.showWindow(window, show ? SW_SHOWNA : SW_HIDE);
    if (show) {
        api.setTimer(window, kTimerId, kTimerMilliseconds, nullptr);
        frameCurrent = false;
        tick();
        api.invalidateRect(window, nullptr, FALSE);
    } else {
        api.killTimer(window, kTimerId);
    }
}

}  // namespace

WindowSystem windowSystem() noexcept {
    return WindowSystem::kWin32;
}

bool EditorView::available(const char** why) noexcept {
    if (win32::acquire(why) == nullptr) {
        return false;
    }
    win32::release();
    return true;
}

std::unique_ptr<EditorView> EditorView::create(const EditorIdentity& identity, EditorConnection& connection,
                                               const char** why) noexcept {
    const win32::Api* api = win32::acquire(why);
    if (api == nullptr) {
        return nullptr;
    }
    const HMODULE module = ownModule();
    if (openEditors == 0) {
        const ClassName name = className(module);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &Win32View::windowProc;
        windowClass.hInstance = module;
        windowClass.hCursor = api->loadCursor(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        windowClass.lpszClassName = name.text;
        if (api->registerClassEx(&windowClass) == 0) {
            if (why != nullptr) {
                *why = "no editor: its window class could not be registered";
            }
            win32::release();
            return nullptr;
        }
    }
    // From here the view holds one acquire() and one count of the class,
    // which its destructor gives back.
    ++openEditors;
    std::unique_ptr<EditorView> view;
    try {
        view.reset(new Win32View(*api, module, identity, connection));
    } catch (const std::bad_alloc&) {
    }
    if (view == nullptr) {
        if (--openEditors == 0) {
            api->unregisterClass(className(module).text, module);
        }
        win32::release();
        if (why != nullptr) {
            *why = "no editor: out of memory";
        }
    }
    return view;
}

}  // namespace brimtone::ui
