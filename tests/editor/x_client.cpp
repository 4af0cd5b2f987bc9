/*
 * Gives the editor tests a connection to the X server of their own, so that windows, properties
 * and pixels are read back as the server holds them. The constructor connects and picks the
 * screen; when that fails c stays null, and the window, input and query methods use it unchecked,
 * so a test must confirm the connection first. Requests that change something end with a round
 * trip through sync(), while queries wait for their own reply. The two free functions at the end
 * count open descriptors and compare a capture with expected pixels.
 */
#include "x_client.h"

#include <dirent.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>

namespace brimtone::tests {

XClient::XClient() {
    int screenNumber = 0;
    c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect never returns null: a failed connection is still an object, which has to be
    // released with xcb_disconnect.
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        c = nullptr;
        return;
    }
    // The screen number comes from DISPLAY, and xcb offers screens only through an iterator:
    // ":0.1" gives 1, so one step forward.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    screen = it.data;
}

XClient::~XClient() {
    if (c != nullptr) {
        xcb_disconnect(c);
    }
}

namespace {

// The first TrueColor visual of depth 32, or 0, which is no valid visual, when the screen has
// none.
xcb_visualid_t argbVisual(xcb_screen_t* screen) {
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
        if (d.data->depth != 32) {
            continue;
        }
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                return v.data->visual_id;
            }
        }
    }
    return 0;
}

}  // namespace

xcb_window_t XClient::makeWindow(int x, int y, int width, int height, bool argb) {
    const xcb_window_t window = xcb_generate_id(c);
    if (argb) {
        const xcb_visualid_t visual = argbVisual(screen);
        if (visual == 0) {
            return 0;
        }
        const xcb_colormap_t colormap = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
        // Values must stand in the order of their mask bits, lowest first, whatever order the mask
        // is written in. The border pixel and colormap are needed because the depth differs from
        // the root's: the defaults, copied from the parent, would make the server refuse the
        // window with a match error.
        const std::uint32_t values[] = {0, 0, XCB_EVENT_MASK_STRUCTURE_NOTIFY, colormap};
        xcb_create_window(c, 32, window, screen->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    } else {
        const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    }
    xcb_map_window(c, window);
    // Another connection may name this window as a parent only once the server has made it.
    sync();
    return window;
}

void XClient::destroyWindow(xcb_window_t window) {
    xcb_destroy_window(c, window);
    sync();
}

// A window that no longer exists gives an empty list, just like one without children.
std::vector<xcb_window_t> XClient::children(xcb_window_t window) {
    std::vector<xcb_window_t> found;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (tree != nullptr) {
        const xcb_window_t* list = xcb_query_tree_children(tree);
        found.assign(list, list + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    return found;
}

// WM_CLASS holds two null-terminated strings, instance then class, and the second is returned. For
// "a\0B\0" the split is at 1, the rest is "B\0", and the cut leaves "B". A missing property gives
// an empty string.
std::string XClient::windowClass(xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    std::string name;
    if (reply != nullptr) {
        const char* text = static_cast<const char*>(xcb_get_property_value(reply));
        const int length = xcb_get_property_value_length(reply);
        const std::string both(text, static_cast<std::size_t>(length));
        const std::size_t split = both.find('\0');
        if (split != std::string::npos) {
            name = both.substr(split + 1);
            const std::size_t end = name.find('\0');
            if (end != std::string::npos) {
                name.resize(end);
            }
        }
        std::free(reply);
    }
    return name;
}

// An X window is never 0 wide, so {0, 0} can only mean failure; capture() relies on this.
std::pair<int, int> XClient::size(xcb_window_t window) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (g == nullptr) {
        return {0, 0};
    }
    const std::pair<int, int> s{g->width, g->height};
    std::free(g);
    return s;
}

bool XClient::exists(xcb_window_t window) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    std::free(g);
    return g != nullptr;
}

Screenshot XClient::capture(xcb_window_t window) {
    Screenshot shot;
    const auto [width, height] = size(window);
    if (width == 0) {
        return shot;
    }
    // The server refuses this for a window that is unmapped or reaches off the screen; the reply
    // is then null and the shot stays empty.
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0xffffffffu),
        nullptr);
    if (image == nullptr) {
        return shot;
    }
    const std::size_t words = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Expects 4 bytes a pixel, so a shorter reply leaves the shot empty rather than being read
    // past its end.
    if (static_cast<std::size_t>(xcb_get_image_data_length(image)) >= words * 4) {
        shot.width = width;
        shot.height = height;
        shot.pixels.resize(words);
        std::memcpy(shot.pixels.data(), xcb_get_image_data(image), words * 4);
        for (std::uint32_t& p : shot.pixels) {
            // The top byte is padding at depth 24 and alpha at depth 32, so it is cleared before
            // any comparison.
            p &= 0x00ffffffu;
        }
    }
    std::free(image);
    return shot;
}

void XClient::setResources(const std::string& text) {
    if (text.empty()) {
        // Empty text removes the property altogether instead of leaving one of length zero.
        xcb_delete_property(c, screen->root, XCB_ATOM_RESOURCE_MANAGER);
    } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(text.size()), text.data());
    }
    sync();
}

void XClient::moveTo(int x, int y) {
    // Detail 0 makes the position absolute, in root coordinates; origin() gives the offset for a
    // point inside a window.
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    sync();
}

// The wheel is buttons too: 4 is a notch up, 5 a notch down.
void XClient::press(int button) {
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void XClient::release(int button) {
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    sync();
}

// The server handles one connection's requests in order, so the reply to this cheap query proves
// that all earlier ones were processed. It says nothing of requests sent on other connections.
void XClient::sync() {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::pair<int, int> XClient::origin(xcb_window_t window) {
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr);
    if (t == nullptr) {
        return {0, 0};
    }
    const std::pair<int, int> at{t->dst_x, t->dst_y};
    std::free(t);
    return at;
}

// With descriptors 0, 1 and 2 open, the listing also shows the one opendir holds: 4 entries, 3
// returned. Returns 0 if /proc cannot be read.
int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        closedir(dir);
        --count;  // the directory's own
    }
    return count;
}

std::size_t differingPixels(const Screenshot& shot, const std::vector<std::uint32_t>& expected) {
    if (shot.pixels.size() != expected.size()) {
        // One more than any real count, so a failed capture stands out: an empty shot against 4
        // pixels gives 5.
        return expected.size() + 1;
    }
    std::size_t differ = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        differ += shot.pixels[i] != (expected[i] & 0x00ffffffu) ? 1u : 0u;
    }
    return differ;
}

}  // namespace brimtone::tests
