// The host's own top-level window on Windows (hostkit/host_window.h): an
// overlapped window of a class of the program's own, its client area the
// editor's size, the close button heard rather than obeyed. Its messages
// arrive through the thread's message loop (RunLoop on Windows), so
// eventDescriptor() is -1 and handleEvents() only hands on what is queued.
#include "hostkit/host_window.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace brimtone::hostkit {

namespace {

constexpr wchar_t kClassName[] = L"BrimtonePlughostWindow";
// Window creation and each frame calculation share this style, so a computed outer size fits the
// real frame. WS_CLIPCHILDREN keeps the black background from being painted over the embedded
// editor.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// Converts UTF-8 to UTF-16 in two calls, the first only measuring. The measured length counts the
// terminating zero: "Main" gives 5, so the string is sized to 4. An empty text (1) and a failed
// conversion (0) both give an empty string.
std::wstring wide(const std::string& text) {
    std::wstring out;
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (length > 1) {
        out.resize(static_cast<std::size_t>(length - 1));
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), length);
    }
    return out;
}

}  // namespace

// Shared by HostWindow and the window procedure, which finds it through the window's user data. It
// has to stay at one address for as long as the window points to it.
struct HostWindow::State {
    HWND window = nullptr;
    bool closed = false;
    int width = 0;
    int height = 0;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;

    ~State() {
        if (window != nullptr) {
            // Cleared first, because DestroyWindow sends its messages before it returns; the
            // procedure then finds no State and leaves them to the default handling.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            DestroyWindow(window);
        }
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // The State passed to CreateWindowExW arrives here, while that call is still running.
        // Messages sent before this one find null user data and get the default handling.
        if (message == WM_NCCREATE) {
            const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        }
        auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr) {
            switch (message) {
                // Answered without DefWindowProcW, which would destroy the window at once, and the
                // editor inside it.
                case WM_CLOSE:
                    self->closed = true;  // plughost ends, and closes the editor first
                    return 0;
                case WM_SIZE:
                    // A minimized window reports a client area of 0 x 0, so the last real size is
                    // kept. Otherwise the low word is the width and the high word the height:
                    // 0x02580320 is 800 x 600.
                    if (wParam != SIZE_MINIMIZED) {
                        self->width = LOWORD(lParam);
                        self->height = HIWORD(lParam);
                    }
                    break;
                case WM_GETMINMAXINFO:
                    // A maxWidth of 0 means that no limits are set. The limits are client sizes
                    // but Windows wants outer ones, so the frame is added: with 8 pixels of border
                    // on each side, a 400 wide client runs from -8 to 408, which is 416.
                    if (self->maxWidth > 0) {
                        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
                        RECT smallest{0, 0, self->minWidth, self->minHeight};
                        RECT largest{0, 0, self->maxWidth, self->maxHeight};
                        AdjustWindowRectEx(&smallest, kStyle, FALSE, 0);
                        AdjustWindowRectEx(&largest, kStyle, FALSE, 0);
                        limits->ptMinTrackSize = {smallest.right - smallest.left, smallest.bottom - smallest.top};
                        limits->ptMaxTrackSize = {largest.right - largest.left, largest.bottom - largest.top};
                        return 0;
                    }
                    break;
                // The last message a window gets, whoever destroyed it. Forgetting the handle here
                // keeps resize(), show() and ~State from using a dead window.
                case WM_NCDESTROY:
                    self->window = nullptr;
                    self->closed = true;
                    break;
                default:
                    break;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

HostWindow::HostWindow(std::unique_ptr<State> s) : state(std::move(s)) {}
// Defaulted here because unique_ptr needs the complete State to delete it.
HostWindow::~HostWindow() = default;

// Creates the window hidden, as the style lacks WS_VISIBLE; show() maps it. On failure `why` is
// set and the State is freed with no window to destroy.
std::unique_ptr<HostWindow> HostWindow::open(const std::string& title, int width, int height, std::string& why) {
    const HINSTANCE program = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    // Only the first window registers the class; later ones find it by name. The record is reset
    // before it is filled in for registration.
    if (GetClassInfoExW(program, kClassName, &windowClass) == 0) {
        windowClass = WNDCLASSEXW{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &State::procedure;
        windowClass.hInstance = program;
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        windowClass.lpszClassName = kClassName;
        if (RegisterClassExW(&windowClass) == 0) {
            why = "cannot open a window: its class could not be registered (error " + std::to_string(GetLastError()) + ")";
            return nullptr;
        }
    }
    auto s = std::make_unique<State>();
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    const std::wstring name = wide(title);
    // The procedure already runs during this call, so the State must exist before it. Moving the
    // unique_ptr afterwards does not move the State itself.
    s->window = CreateWindowExW(0, kClassName, name.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, program, s.get());
    if (s->window == nullptr) {
        why = "cannot open a window (error " + std::to_string(GetLastError()) + "): is there a display?";
        return nullptr;
    }
    s->width = width;
    s->height = height;
    return std::unique_ptr<HostWindow>(new HostWindow(std::move(s)));
}

std::uintptr_t HostWindow::handle() const { return reinterpret_cast<std::uintptr_t>(state->window); }

int HostWindow::eventDescriptor() const { return -1; }

void HostWindow::handleEvents() {
    MSG message;
    // The null window takes the messages of every window on this thread, the editor's included,
    // and PeekMessageW returns at once when none is left.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void HostWindow::resize(int width, int height) {
    if (state->window == nullptr) {
        return;
    }
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    SetWindowPos(state->window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    state->width = width;
    state->height = height;
}

// Changes nothing at once: the procedure reads the values at the next WM_GETMINMAXINFO. A maxWidth
// of 0 lifts all four limits.
void HostWindow::setSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
    state->minWidth = minWidth;
    state->minHeight = minHeight;
    state->maxWidth = maxWidth;
    state->maxHeight = maxHeight;
}

void HostWindow::show() {
    if (state->window != nullptr) {
        ShowWindow(state->window, SW_SHOWNORMAL);
        UpdateWindow(state->window);
    }
}

// Unlike ~State, this leaves the user data in place, so WM_NCDESTROY still reaches the State and
// closed() turns true.
void HostWindow::destroyWindow() {
    if (state->window != nullptr) {
        DestroyWindow(state->window);  // WM_NCDESTROY forgets it
        state->window = nullptr;
    }
}

bool HostWindow::closed() const { return state->closed; }
int HostWindow::width() const { return state->width; }
int HostWindow::height() const { return state->height; }

}  // namespace brimtone::hostkit
