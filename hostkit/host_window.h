// A top-level window of the host's own to embed an editor in (X11, through
// XCB opened with dlopen, so that nothing linking the host kit depends on X
// at load time): its own X connection, a title, the close button
// (WM_DELETE_WINDOW), resizing to the editor's size. On Windows
// (host_window_win32.cpp) an overlapped window whose client area is that
// size; its messages come through the thread's message loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace brimtone::hostkit {

class HostWindow {
public:
    // A window of `width` x `height` pixels, not yet mapped. Null, with one
    // line of why, when there is no X display or no libxcb.
    static std::unique_ptr<HostWindow> open(const std::string& title, int width, int height, std::string& why);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // The X window id, for the editor's parent.
    std::uintptr_t handle() const;
    // The connection's descriptor, for the run loop.
    int eventDescriptor() const;
    // Reads every pending event; never blocks.
    void handleEvents();
    void resize(int width, int height);
    // Also limits the size the window manager lets the user give it.
    void setSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight);
    void show();
    // Destroys the window (the editor's with it) while the editor may still
    // be open, as a host may.
    void destroyWindow();
    // The user asked to close it (the window manager's close button), it
    // was destroyed, or the X connection broke.
    bool closed() const;
    // The size the window last had.
    int width() const;
    int height() const;

private:
    struct State;
    explicit HostWindow(std::unique_ptr<State> s);
    std::unique_ptr<State> state;
};

}  // namespace brimtone::hostkit
