// The tests' own X client (libxcb linked as usual: the tests are no plug-in
// modules): windows to embed editors in, the tree of windows, screenshots
// of a window with GetImage, and the pointer driven through XTest, as a
// user drives it.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brimtone::tests {

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
};

class XClient {
public:
    XClient();
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool connected() const { return c != nullptr; }
    xcb_connection_t* connection() const { return c; }
    xcb_window_t root() const { return screen->root; }

    // A mapped top-level window at (x, y), of the root's visual, or (with
    // argb) of a 32-bit TrueColor visual with its own colormap, as some
    // hosts give their plug-ins (0 when the server has none).
    xcb_window_t makeWindow(int x, int y, int width, int height, bool argb = false);
    void destroyWindow(xcb_window_t window);
    // The window's children, in stacking order.
    std::vector<xcb_window_t> children(xcb_window_t window);
    // A window's WM_CLASS class name ("" when it has none).
    std::string windowClass(xcb_window_t window);
    // Width and height, or {0, 0} for a window that does not exist.
    std::pair<int, int> size(xcb_window_t window);
    bool exists(xcb_window_t window);
    // The window's pixels, as the server holds them.
    Screenshot capture(xcb_window_t window);

    // Sets or removes the root window's RESOURCE_MANAGER text (Xft.dpi).
    void setResources(const std::string& text);

    // The pointer through XTest, at root coordinates.
    void moveTo(int x, int y);
    void press(int button);
    void release(int button);
    // Waits until the server has handled everything sent so far.
    void sync();
    // Where a window's top-left corner is on the root.
    std::pair<int, int> origin(xcb_window_t window);

private:
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
};

// How many descriptors this process has open (/proc/self/fd).
int openDescriptors();

// The pixels of a screenshot that differ from `expected` (0x00RRGGBB words
// of the offline render, the high byte not compared); more than all of them
// when the counts differ.
std::size_t differingPixels(const Screenshot& shot, const std::vector<std::uint32_t>& expected);

}  // namespace brimtone::tests
