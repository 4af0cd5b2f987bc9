// The X11 view (ui/x11) under a private Xvfb, driven as a format adapter
// drives it, with a connection of the test's own: the window it makes in the
// host's, its pixels against the offline render, the pointer through XTest,
// the desktop's scale, a parent destroyed first, a parent of another visual,
// open/close cycles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/plugin_core.h"
#include "core/plugin_identity.h"
#include "editor_test_env.h"
#include "ui/editor.h"
#include "ui/editor_render.h"
#include "ui/editor_view.h"

namespace brimtone::tests {

namespace {

using ui::EditorView;
using ui::NativeParent;
using ui::Size;

struct Recorder final : ui::EditorConnection {
    float value = 0.0f;
    float meter = 0.0f;
    bool meterNew = false;
    std::vector<std::string> calls;
    std::vector<float> values;

    void beginGesture() override { calls.push_back("begin"); }
    void changeValue(float v) override {
        calls.push_back("value");
        values.push_back(v);
        value = v;
    }
    void endGesture() override { calls.push_back("end"); }
    float dryWet() override { return value; }
    bool takeMeter(float& db) override {
        db = meter;
        const bool fresh = meterNew;
        meterNew = false;
        return fresh;
    }
};

const ui::EditorIdentity& identity() {
    static const ui::EditorIdentity id = ui::editorIdentity(kBrimtone);
    return id;
}

// The editor drawn offline for the same state, with no meter reading yet.
std::vector<std::uint32_t> offline(float dryWet, double scale, Size size) {
    struct Silent final : ui::EditorListener {
        void beginGesture() override {}
        void changeValue(float) override {}
        void endGesture() override {}
    } listener;
    ui::Editor editor(identity(), listener);
    editor.setScale(scale);
    editor.setSize(size);
    editor.setDryWet(dryWet);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height), 0u);
    editor.draw(ui::PixelBuffer{pixels.data(), size.width, size.height, size.width});
    return pixels;
}

// Ticks the view until the server has the frame (a few rounds).
void settle(EditorView& view, XClient& client) {
    for (int i = 0; i < 5; ++i) {
        view.tick();
        client.sync();
    }
}

class X11View : public ::testing::Test {
protected:
    void SetUp() override {
        BRIMTONE_REQUIRE_XVFB();
        client = std::make_unique<XClient>();
        ASSERT_TRUE(client->connected());
        client->setResources("");
    }
    std::unique_ptr<XClient> client;
};

TEST_F(X11View, MadeWithoutWindowUntilAttached) {
    Recorder values;
    const char* why = nullptr;
    auto view = EditorView::create(identity(), values, &why);
    ASSERT_NE(view, nullptr) << (why ? why : "");
    EXPECT_EQ(ui::windowSystem(), ui::WindowSystem::kX11);
    EXPECT_FALSE(view->attached());
    EXPECT_GE(view->eventDescriptor(), 0);
    const Size s = view->size();
    EXPECT_EQ(s.width, ui::Editor::kDefaultSize.width);
    EXPECT_EQ(s.height, ui::Editor::kDefaultSize.height);
    EXPECT_DOUBLE_EQ(view->scale(), 1.0);
    // Spurious calls before attaching do nothing and never block.
    for (int i = 0; i < 1000; ++i) {
        view->handleEvents();
        view->tick();
    }
    view->detach();
    EXPECT_FALSE(view->attached());
}

// A table of states: what the window shows equals the offline render.
TEST_F(X11View, WindowShowsTheOfflineRender) {
    struct Case {
        float dryWet;
        double scale;
        Size size;  // {0, 0}: the default at that scale
    };
    const Case cases[] = {
        {0.0f, 1.0, {0, 0}}, {0.625f, 1.0, {0, 0}}, {1.0f, 1.0, {500, 260}},
        {0.3f, 1.5, {0, 0}}, {0.8f, 2.0, {0, 0}},
    };
    const xcb_window_t parent = client->makeWindow(10, 10, 1500, 1000);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "Dry/Wet " << k.dryWet << " scale " << k.scale);
        Recorder values;
        values.value = k.dryWet;
        auto view = EditorView::create(identity(), values);
        ASSERT_NE(view, nullptr);
        view->setScale(k.scale);
        if (k.size.width != 0) {
            view->setSize(k.size);
        }
        const Size s = view->size();
        ASSERT_TRUE(view->attach(NativeParent{parent}));
        settle(*view, *client);
        const std::vector<xcb_window_t> kids = client->children(parent);
        ASSERT_EQ(kids.size(), 1u);
        EXPECT_EQ(client->windowClass(kids[0]), "Brimtone");
        const auto [w, h] = client->size(kids[0]);
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(h, s.height);
        const Screenshot shot = client->capture(kids[0]);
        EXPECT_EQ(differingPixels(shot, offline(k.dryWet, k.scale, s)), 0u);
        view.reset();
        client->sync();
        EXPECT_TRUE(client->children(parent).empty());
    }
    client->destroyWindow(parent);
}

// The desktop's DPI, from Xft.dpi in the root window's resources, where the
// host gives no scale; a host's scale wins, and 0 goes back to the desktop's.
TEST_F(X11View, DesktopScaleFromXftDpi) {
    struct Case {
        const char* resources;
        double scale;
    };
    const Case cases[] = {
        {"", 1.0},
        {"Xft.antialias:\t1\nXft.dpi:\t192\n", 2.0},
        {"Xft.dpi: 144.0\n", 1.5},
        {"Xft.dpi:\t48\n", 1.0},   // below 1 is clamped
        {"Xft.dpi:\t960\n", 4.0},  // above the editor's largest scale is clamped
        {"Xft.dpix: 192\n", 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.resources);
        client->setResources(k.resources);
        Recorder values;
        auto view = EditorView::create(identity(), values);
        ASSERT_NE(view, nullptr);
        EXPECT_DOUBLE_EQ(view->scale(), k.scale);
        view->setScale(1.25);
        EXPECT_DOUBLE_EQ(view->scale(), 1.25);
        view->setScale(0.0);
        EXPECT_DOUBLE_EQ(view->scale(), k.scale);
    }
    client->setResources("");
}

// The pointer, as a user moves it (XTest): a drag on the control is one
// gesture of rising values, the wheel one gesture each notch, a double
// click one gesture to the default. The editor never asks for key events.
TEST_F(X11View, PointerGivesGestures) {
    const xcb_window_t parent = client->makeWindow(40, 30, 600, 400);
    Recorder values;
    values.value = 0.25f;
    auto view = EditorView::create(identity(), values);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->attach(NativeParent{parent}));
    settle(*view, *client);
    const xcb_window_t child = client->children(parent).at(0);
    const auto [ox, oy] = client->origin(child);
    const Size s = view->size();
    const int x = ox + s.width / 2;
    const int y = oy + s.height - 6;

    client->moveTo(x, y);
    client->press(1);
    for (int step = 1; step <= 10; ++step) {
        client->moveTo(x + step * 5, y);
        view->handleEvents();
    }
    // On outside the window, the drag goes on.
    client->moveTo(ox + s.width + 40, y);
    view->handleEvents();
    client->release(1);
    settle(*view, *client);
    ASSERT_GE(values.calls.size(), 3u);
    EXPECT_EQ(values.calls.front(), "begin");
    EXPECT_EQ(values.calls.back(), "end");
    for (std::size_t i = 1; i + 1 < values.calls.size(); ++i) {
        EXPECT_EQ(values.calls[i], "value");
    }
    for (std::size_t i = 1; i < values.values.size(); ++i) {
        EXPECT_GT(values.values[i], values.values[i - 1]);
    }
    EXPECT_GT(values.value, 0.25f);

    // One notch up, one down: two gestures.
    values.calls.clear();
    values.values.clear();
    const float before = values.value;
    client->moveTo(x, y);
    client->press(4);
    client->release(4);
    settle(*view, *client);
    ASSERT_EQ(values.calls.size(), 3u);
    EXPECT_GT(values.value, before);
    client->press(5);
    client->release(5);
    settle(*view, *client);
    ASSERT_EQ(values.calls.size(), 6u);
    EXPECT_FLOAT_EQ(values.value, before);

    // A double click: to the default.
    values.calls.clear();
    client->press(1);
    client->release(1);
    client->press(1);
    client->release(1);
    settle(*view, *client);
    ASSERT_FALSE(values.calls.empty());
    EXPECT_EQ(values.calls.back(), "end");
    EXPECT_FLOAT_EQ(values.value, kDryWetDefault);

    // No key events: the window asks for none.
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        client->connection(), xcb_get_window_attributes(client->connection(), child), nullptr);
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->all_event_masks & (XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                             XCB_EVENT_MASK_FOCUS_CHANGE),
              0u);
    std::free(attributes);
    view.reset();
    client->destroyWindow(parent);
}

// Leaving the window without a drag ends nothing that has begun; hiding it
// during a drag ends the gesture.
TEST_F(X11View, HidingEndsADrag) {
    const xcb_window_t parent = client->makeWindow(40, 30, 600, 400);
    Recorder values;
    auto view = EditorView::create(identity(), values);
    ASSERT_TRUE(view->attach(NativeParent{parent}));
    settle(*view, *client);
    const auto [ox, oy] = client->origin(client->children(parent).at(0));
    const Size s = view->size();
    client->moveTo(ox + s.width / 2, oy + s.height - 6);
    client->press(1);
    client->moveTo(ox + s.width / 2 + 30, oy + s.height - 6);
    view->handleEvents();
    ASSERT_FALSE(values.calls.empty());
    EXPECT_EQ(values.calls.back(), "value");
    view->setVisible(false);
    EXPECT_EQ(values.calls.back(), "end");
    client->release(1);
    view->setVisible(true);
    settle(*view, *client);
    EXPECT_EQ(values.calls.back(), "end");
    view.reset();
    client->destroyWindow(parent);
}

// The host destroys its window (and so the editor's) before it closes the
// editor: every later call is harmless and closing costs nothing.
TEST_F(X11View, ParentDestroyedFirst) {
    Recorder values;
    const xcb_window_t parent = client->makeWindow(0, 0, 500, 300);
    auto view = EditorView::create(identity(), values);
    ASSERT_TRUE(view->attach(NativeParent{parent}));
    settle(*view, *client);
    client->destroyWindow(parent);
    values.value = 0.9f;
    values.meter = 3.0f;
    values.meterNew = true;
    for (int i = 0; i < 20; ++i) {
        view->tick();
        view->handleEvents();
        view->setSize(Size{400 + i, 250});
        view->setScale(1.0 + i * 0.05);
    }
    EXPECT_FALSE(view->broken());
    view->detach();
    // Attaching to a window that is gone is refused, with a reason.
    const char* why = nullptr;
    EXPECT_FALSE(view->attach(NativeParent{parent}, &why));
    ASSERT_NE(why, nullptr);
    // The connection still serves a new parent.
    const xcb_window_t second = client->makeWindow(0, 0, 500, 300);
    EXPECT_TRUE(view->attach(NativeParent{second}));
    settle(*view, *client);
    EXPECT_EQ(client->children(second).size(), 1u);
    view.reset();
    client->destroyWindow(second);
}

// A host's window of a 32-bit visual (not the root's 24-bit one): the
// editor's window takes the parent's visual and depth, and shows the render.
TEST_F(X11View, ParentOfAnotherVisual) {
    const xcb_window_t parent = client->makeWindow(0, 0, 500, 300, true);
    if (parent == 0) {
        GTEST_SKIP() << "this X server offers no 32-bit TrueColor visual";
    }
    Recorder values;
    values.value = 0.5f;
    auto view = EditorView::create(identity(), values);
    const char* why = nullptr;
    ASSERT_TRUE(view->attach(NativeParent{parent}, &why)) << (why ? why : "");
    settle(*view, *client);
    const xcb_window_t child = client->children(parent).at(0);
    const Screenshot shot = client->capture(child);
    EXPECT_EQ(differingPixels(shot, offline(0.5f, 1.0, view->size())), 0u);
    view.reset();
    client->destroyWindow(parent);
}

// 100 views made, attached, drawn and closed: the descriptors and the
// host's window's children are as before.
TEST_F(X11View, OpenCloseCyclesLeaveNothing) {
    const xcb_window_t parent = client->makeWindow(0, 0, 500, 300);
    const int descriptors = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        Recorder values;
        values.value = static_cast<float>(i) / 100.0f;
        auto view = EditorView::create(identity(), values);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->attach(NativeParent{parent}));
        view->tick();
        if (i % 2 == 0) {
            view->detach();
        }
    }
    client->sync();
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_TRUE(client->children(parent).empty());
    client->destroyWindow(parent);
}

// A server that takes smaller requests (-maxbigreqsize 1: 4 MB): a frame at
// scale 4 (1440 x 800, 4.6 MB) goes in strips, and arrives whole (one
// request beyond the maximum would close the connection).
TEST(X11ViewSmallRequests, FramesGoInStripsWithinTheMaximumRequest) {
    BRIMTONE_REQUIRE_XVFB();
    XvfbServer small(1600, 1000, {"-maxbigreqsize", "1"});
    ASSERT_TRUE(small.running()) << small.error();
    XClient client;
    ASSERT_TRUE(client.connected());
    const std::uint64_t maxBytes = std::uint64_t{xcb_get_maximum_request_length(client.connection())} * 4u;
    const xcb_window_t parent = client.makeWindow(0, 0, 1500, 900);
    Recorder values;
    values.value = 0.7f;
    auto view = EditorView::create(identity(), values);
    ASSERT_NE(view, nullptr);
    view->setScale(4.0);
    const Size s = view->size();
    ASSERT_GT(std::uint64_t(s.width) * std::uint64_t(s.height) * 4u, maxBytes);
    ASSERT_TRUE(view->attach(NativeParent{parent}));
    settle(*view, client);
    EXPECT_FALSE(view->broken());
    const Screenshot shot = client.capture(client.children(parent).at(0));
    EXPECT_EQ(differingPixels(shot, offline(0.7f, 4.0, s)), 0u);
    view.reset();
}

TEST(X11ViewWithoutDisplay, NoDisplayIsAnsweredCleanly) {
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display != nullptr ? display : "";
    unsetenv("DISPLAY");
    const char* why = nullptr;
    EXPECT_FALSE(EditorView::available(&why));
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("DISPLAY"), std::string::npos);
    Recorder values;
    EXPECT_EQ(EditorView::create(identity(), values, &why), nullptr);
    // A display that does not exist.
    setenv("DISPLAY", ":4093", 1);
    why = nullptr;
    EXPECT_EQ(EditorView::create(identity(), values, &why), nullptr);
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("cannot connect"), std::string::npos);
    if (display != nullptr) {
        setenv("DISPLAY", kept.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace
}  // namespace brimtone::tests
