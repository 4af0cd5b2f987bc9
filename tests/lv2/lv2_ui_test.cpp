// The LV2 UI library (BrimtoneUI.so) in the host kit's LV2 UI host, on a
// private Xvfb: its descriptors, embedding through ui:parent with the
// host's ui:resize told its size, the scale from ui:scaleFactor and the
// options interface, the size hints suil reads, a host that resizes the
// widget itself, port_event for Dry/Wet and the meter at several rates (the
// buffer never kept), a drag through XTest giving write_function calls
// bracketed by ui:touch, ui:portMap, the show interface with a window of its
// own that the user closes, the parent destroyed first, two UIs at once,
// and 100 instantiate/cleanup cycles leaving no descriptor or window behind;
// each screenshot equal to the offline render.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/identity.h"
#include "editor_test_env.h"
#include "hostkit/lv2_ui_host.h"
#include "ui/editor.h"
#include "ui/editor_render.h"

namespace brimtone::tests {

namespace {

using hostkit::lv2host::UiHostSetup;
using hostkit::lv2host::UiInstance;
using hostkit::lv2host::UiLibrary;
using hostkit::lv2host::UridMap;
using ui::Size;

constexpr std::uint32_t kDryWetPort = 4;
constexpr std::uint32_t kBrimtoneGainPort = 5;
constexpr std::uint32_t kSteadyGainPort = 6;

std::string uiUri(const PluginIdentity& plugin) {
    return std::string(plugin.lv2Uri) + "#ui";
}

UiLibrary& library() {
    static UiLibrary loaded(BRIMTONE_LV2_UI_PATH);
    return loaded;
}

UridMap& urids() {
    static UridMap map;
    return map;
}

std::unique_ptr<UiInstance> instantiate(const PluginIdentity& plugin, UiHostSetup setup) {
    const LV2UI_Descriptor* descriptor = library().find(uiUri(plugin));
    EXPECT_NE(descriptor, nullptr) << library().error();
    if (descriptor == nullptr) {
        return nullptr;
    }
    return std::make_unique<UiInstance>(*descriptor, plugin.lv2Uri, BRIMTONE_LV2_BUNDLE_PATH, urids(), std::move(setup));
}

xcb_window_t widgetWindow(const UiInstance& ui) {
    return static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(ui.widget()));
}

void settle(UiInstance& ui, XClient& client) {
    for (int i = 0; i < 5; ++i) {
        ui.callIdle();
        client.sync();
    }
}

// The editor drawn offline with no meter reading.
std::vector<std::uint32_t> offline(const PluginIdentity& plugin, float dryWet, double scale, Size size) {
    struct Silent final : ui::EditorListener {
        void beginGesture() override {}
        void changeValue(float) override {}
        void endGesture() override {}
    } listener;
    ui::Editor editor(ui::editorIdentity(plugin), listener);
    editor.setScale(scale);
    editor.setSize(size);
    editor.setDryWet(dryWet);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height), 0u);
    editor.draw(ui::PixelBuffer{pixels.data(), size.width, size.height, size.width});
    return pixels;
}

// WM_NORMAL_HINTS as 18 words (empty when the window has none).
std::vector<std::uint32_t> sizeHints(XClient& client, xcb_window_t window) {
    xcb_connection_t* c = client.connection();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr);
    std::vector<std::uint32_t> words;
    if (reply != nullptr) {
        if (reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            words.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    return words;
}

xcb_atom_t atom(XClient& client, const char* name) {
    xcb_connection_t* c = client.connection();
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
}

// The top-level windows of class Brimtone (a UI's window of its own).
std::vector<xcb_window_t> brimtoneTopLevels(XClient& client) {
    std::vector<xcb_window_t> found;
    for (const xcb_window_t w : client.children(client.root())) {
        if (client.windowClass(w) == "Brimtone") {
            found.push_back(w);
        }
    }
    return found;
}

// A drag on the Dry/Wet control through XTest, from the control's middle
// `dx` pixels sideways, with the host's idle loop running.
void drag(UiInstance& ui, XClient& client, xcb_window_t widget, int dx, double scale = 1.0) {
    const auto [x0, y0] = client.origin(widget);
    const auto [w, h] = client.size(widget);
    const int y = y0 + h - static_cast<int>(std::lround(16.0 * scale));
    const int x = x0 + w / 2;
    client.moveTo(x, y);
    settle(ui, client);
    client.press(1);
    settle(ui, client);
    for (int step = 1; step <= 4; ++step) {
        client.moveTo(x + dx * step / 4, y);
        settle(ui, client);
    }
    client.release(1);
    settle(ui, client);
    // Away, so that the control is drawn without the pointer over it.
    client.moveTo(x0 + w + 50, y0 + h + 50);
    settle(ui, client);
}

class Lv2Ui : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library().loaded()) << library().error();
        BRIMTONE_REQUIRE_XVFB();
        client = std::make_unique<XClient>();
        ASSERT_TRUE(client->connected());
        client->setResources("");
    }
    UiHostSetup embedded(xcb_window_t parent, float scale = 1.0f) {
        UiHostSetup setup;
        setup.parent = parent;
        setup.scaleFactor = scale;
        setup.updateRate = 60.0f;
        return setup;
    }
    std::unique_ptr<XClient> client;
};

// The library lists one UI per plug-in, with the interfaces its data
// promises; nothing needs a display for that.
TEST(Lv2UiLibrary, DescribesOneUiPerPlugin) {
    ASSERT_TRUE(library().loaded()) << library().error();
    const auto all = library().descriptors();
    ASSERT_EQ(all.size(), std::size(kAllPlugins));
    for (std::size_t k = 0; k < all.size(); ++k) {
        EXPECT_EQ(all[k]->URI, uiUri(*kAllPlugins[k]));
        EXPECT_NE(all[k]->instantiate, nullptr);
        EXPECT_NE(all[k]->cleanup, nullptr);
        EXPECT_NE(all[k]->port_event, nullptr);
        ASSERT_NE(all[k]->extension_data, nullptr);
        for (const char* uri : {LV2_UI__idleInterface, LV2_UI__showInterface, LV2_UI__resize, LV2_OPTIONS__interface}) {
            EXPECT_NE(all[k]->extension_data(uri), nullptr) << uri;
        }
        EXPECT_EQ(all[k]->extension_data(LV2_UI__portMap), nullptr);
        EXPECT_EQ(all[k]->extension_data(nullptr), nullptr);
    }
    EXPECT_EQ(library().entryPoint()(static_cast<std::uint32_t>(all.size())), nullptr);
    EXPECT_EQ(library().entryPoint()(std::numeric_limits<std::uint32_t>::max()), nullptr);
}

// Bad calls and no display: no UI, answered with null, never a crash.
TEST(Lv2UiLibrary, RefusesCleanly) {
    ASSERT_TRUE(library().loaded()) << library().error();
    const LV2UI_Descriptor* brimtone = library().find(uiUri(kBrimtone));
    ASSERT_NE(brimtone, nullptr);
    LV2UI_Widget widget = reinterpret_cast<LV2UI_Widget>(1);
    // Another plug-in's URI.
    EXPECT_EQ(brimtone->instantiate(brimtone, kBrimtoneSteady.lv2Uri, BRIMTONE_LV2_BUNDLE_PATH, nullptr, nullptr,
                                    &widget, nullptr),
              nullptr);
    EXPECT_EQ(widget, nullptr);
    LV2UI_Descriptor unknown = *brimtone;
    unknown.URI = "urn:nobody";
    EXPECT_EQ(brimtone->instantiate(&unknown, kBrimtone.lv2Uri, BRIMTONE_LV2_BUNDLE_PATH, nullptr, nullptr, &widget,
                                    nullptr),
              nullptr);
    EXPECT_EQ(brimtone->instantiate(nullptr, kBrimtone.lv2Uri, "", nullptr, nullptr, &widget, nullptr), nullptr);
    // Null handles.
    brimtone->cleanup(nullptr);
    brimtone->port_event(nullptr, kDryWetPort, 4, 0, nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*>(brimtone->extension_data(LV2_UI__idleInterface));
    EXPECT_NE(idle->idle(nullptr), 0);

    // No X display: no UI.
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display != nullptr ? display : "";
    unsetenv("DISPLAY");
    {
        UiInstance ui(*brimtone, kBrimtone.lv2Uri, BRIMTONE_LV2_BUNDLE_PATH, urids(), UiHostSetup{});
        EXPECT_FALSE(ui.instantiated());
        EXPECT_EQ(ui.widget(), nullptr);
    }
    if (display != nullptr) {
        setenv("DISPLAY", kept.c_str(), 1);
    }
}

// Embedded: the widget is the editor's window, a child of ui:parent; the
// host hears its size through ui:resize; the size hints hold the editor's
// bounds; the window shows the offline render of what port_event said.
TEST_F(Lv2Ui, EmbedsInTheParentAndShowsWhatThePortsSay) {
    struct Case {
        const PluginIdentity* plugin;
        float scale;
        float dryWet;
    };
    const Case cases[] = {{&kBrimtone, 1.0f, 0.0f}, {&kBrimtone, 1.0f, 0.625f}, {&kBrimtoneSteady, 1.0f, 0.3f},
                          {&kBrimtone, 1.5f, 1.0f}, {&kBrimtoneSteady, 2.0f, 0.8f}};
    const xcb_window_t parent = client->makeWindow(10, 10, 1500, 1000);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.plugin->name << " scale " << k.scale << " Dry/Wet " << k.dryWet);
        auto ui = instantiate(*k.plugin, embedded(parent, k.scale));
        ASSERT_TRUE(ui && ui->instantiated());
        const xcb_window_t widget = widgetWindow(*ui);
        const std::vector<xcb_window_t> kids = client->children(parent);
        ASSERT_EQ(kids.size(), 1u);
        EXPECT_EQ(kids[0], widget) << "the widget is the window in the parent";
        EXPECT_EQ(client->windowClass(widget), "Brimtone");
        const Size size{static_cast<int>(std::lround(360 * k.scale)), static_cast<int>(std::lround(200 * k.scale))};
        EXPECT_EQ(client->size(widget), std::make_pair(size.width, size.height));
        ASSERT_FALSE(ui->sizes.empty()) << "the host's ui:resize was not told the size";
        EXPECT_EQ(ui->sizes.back(), std::make_pair(size.width, size.height));

        const std::vector<std::uint32_t> hints = sizeHints(*client, widget);
        ASSERT_EQ(hints.size(), 18u);
        EXPECT_EQ(hints[0] & (1u << 4 | 1u << 5 | 1u << 8), 1u << 4 | 1u << 5 | 1u << 8);
        EXPECT_EQ(hints[5], static_cast<std::uint32_t>(std::lround(300 * k.scale)));
        EXPECT_EQ(hints[6], static_cast<std::uint32_t>(std::lround(170 * k.scale)));
        EXPECT_EQ(hints[7], static_cast<std::uint32_t>(std::lround(1440 * k.scale)));
        EXPECT_EQ(hints[8], static_cast<std::uint32_t>(std::lround(800 * k.scale)));
        EXPECT_EQ(hints[15], static_cast<std::uint32_t>(size.width));

        ui->portEvent(kDryWetPort, k.dryWet);
        settle(*ui, *client);
        EXPECT_EQ(differingPixels(client->capture(widget), offline(*k.plugin, k.dryWet, k.scale, size)), 0u);
        ui.reset();
        client->sync();
        EXPECT_TRUE(client->children(parent).empty());
    }
    client->destroyWindow(parent);
}

// Calls a host gets wrong change nothing: other ports, other sizes and
// protocols, a null buffer.
TEST_F(Lv2Ui, IgnoresPortEventsItDoesNotRead) {
    const xcb_window_t parent = client->makeWindow(10, 10, 800, 600);
    auto ui = instantiate(kBrimtone, embedded(parent));
    ASSERT_TRUE(ui && ui->instantiated());
    ui->portEvent(kDryWetPort, 0.4f);
    const double wrongSize = 0.9;
    const float other = 0.9f;
    ui->rawPortEvent(kDryWetPort, sizeof wrongSize, 0, &wrongSize);
    ui->rawPortEvent(kDryWetPort, sizeof other, 12345, &other);
    ui->rawPortEvent(kDryWetPort, sizeof other, 0, nullptr);
    ui->portEvent(0, 0.9f);
    ui->portEvent(99, 0.9f);
    settle(*ui, *client);
    EXPECT_EQ(differingPixels(client->capture(widgetWindow(*ui)), offline(kBrimtone, 0.4f, 1.0, {360, 200})), 0u);
    EXPECT_TRUE(ui->writes.empty());
    EXPECT_TRUE(ui->touches.empty());
    ui.reset();
    client->destroyWindow(parent);
}

// The meter's port, sent at different rates (every idle, a burst of 500
// between two idles, then ten a second, or once and never again, as a host
// that sends it only when it changes): the UI keeps only the value, never
// the buffer (which is overwritten after each call), and its history, time-
// stamped on its own clock, is the held line of the offline render once a
// value has been held for the graph's whole span.
TEST_F(Lv2Ui, MeterFromPortEventsAtAnyRate) {
    struct Case {
        const PluginIdentity* plugin;
        std::uint32_t gainPort;
        int idlesPerSend;  // 0: sent once only
    };
    const Case cases[] = {{&kBrimtoneSteady, kSteadyGainPort, 6}, {&kBrimtone, kBrimtoneGainPort, 0}};
    const xcb_window_t parent = client->makeWindow(10, 10, 800, 600);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.plugin->name << ", sent every " << k.idlesPerSend << " idles");
        auto ui = instantiate(*k.plugin, embedded(parent));
        ASSERT_TRUE(ui && ui->instantiated());
        ui->portEvent(kDryWetPort, 0.35f);
        auto send = [&](float db) {
            float buffer = db;
            ui->rawPortEvent(k.gainPort, sizeof buffer, 0, &buffer);
            buffer = std::numeric_limits<float>::quiet_NaN();  // a host reuses its buffer
        };
        for (int i = 0; i < 60; ++i) {
            send(static_cast<float>(i % 12));
            ui->callIdle();
        }
        for (int i = 0; i < 500; ++i) {
            send(-96.0f + static_cast<float>(i) * 0.3f);
        }
        constexpr float kHeld = -6.5f;
        send(kHeld);
        // Held for longer than the history.
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>((ui::Editor::kHistorySeconds + 0.7) * 1000.0));
        int sinceSent = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (k.idlesPerSend > 0 && ++sinceSent == k.idlesPerSend) {
                send(kHeld);
                sinceSent = 0;
            }
            ui->callIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        settle(*ui, *client);
        const ui::Frame expected = ui::renderHeldMeter(*k.plugin, 0.35f, kHeld, 1.0, {0, 0});
        EXPECT_EQ(differingPixels(client->capture(widgetWindow(*ui)), expected.pixels), 0u);
        ui.reset();
    }
    client->destroyWindow(parent);
}

// A drag through XTest: write_function on the Dry/Wet port with rising
// values, bracketed by ui:touch; without ui:touch the writes still come;
// with ui:portMap the UI writes to the port the map names.
TEST_F(Lv2Ui, DragWritesDryWetBracketedByTouch) {
    struct Case {
        bool touch;
        bool portMap;
        std::uint32_t port;  // where Dry/Wet is written
    };
    const Case cases[] = {{true, false, kDryWetPort}, {false, false, kDryWetPort}, {true, true, 7}};
    const xcb_window_t parent = client->makeWindow(40, 30, 800, 600);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "touch " << k.touch << " portMap " << k.portMap);
        UiHostSetup setup = embedded(parent);
        setup.touch = k.touch;
        if (k.portMap) {
            // A host whose map puts the ports elsewhere (a UI must follow it).
            setup.portSymbols = {"a", "b", "c", "d", "e", "f", "gain", "dry_wet"};
        }
        auto ui = instantiate(kBrimtone, setup);
        ASSERT_TRUE(ui && ui->instantiated());
        ui->portEvent(k.port, 0.2f);
        settle(*ui, *client);
        drag(*ui, *client, widgetWindow(*ui), 120);
        ASSERT_FALSE(ui->writes.empty());
        float last = 0.2f;
        for (const auto& write : ui->writes) {
            EXPECT_EQ(write.port, k.port);
            EXPECT_EQ(write.size, sizeof(float));
            EXPECT_EQ(write.protocol, 0u);
            EXPECT_GT(write.value, last);
            last = write.value;
        }
        EXPECT_GT(last, 0.3f);
        if (k.touch) {
            ASSERT_EQ(ui->touches.size(), 2u);
            EXPECT_EQ(ui->touches[0].port, k.port);
            EXPECT_TRUE(ui->touches[0].grabbed);
            EXPECT_EQ(ui->touches[1].port, k.port);
            EXPECT_FALSE(ui->touches[1].grabbed);
        } else {
            EXPECT_TRUE(ui->touches.empty());
        }
        // What the UI wrote is what it shows, with no echo from the host.
        EXPECT_EQ(differingPixels(client->capture(widgetWindow(*ui)), offline(kBrimtone, last, 1.0, {360, 200})), 0u);
        ui.reset();
    }
    client->destroyWindow(parent);
}

// The size both ways: the UI's own ui:resize, a host that resizes the widget
// itself (suil does), and the scale through the options interface, each
// told to the host's ui:resize and shown as the offline render.
TEST_F(Lv2Ui, ResizesBothWaysAndRescales) {
    const xcb_window_t parent = client->makeWindow(10, 10, 1500, 1000);
    auto ui = instantiate(kBrimtone, embedded(parent));
    ASSERT_TRUE(ui && ui->instantiated());
    const xcb_window_t widget = widgetWindow(*ui);
    ui->portEvent(kDryWetPort, 0.5f);

    EXPECT_EQ(ui->callResize(500, 260), 0);
    settle(*ui, *client);
    EXPECT_EQ(client->size(widget), std::make_pair(500, 260));
    EXPECT_EQ(differingPixels(client->capture(widget), offline(kBrimtone, 0.5f, 1.0, {500, 260})), 0u);
    // Below the smallest: the UI takes its smallest and tells the host.
    EXPECT_EQ(ui->callResize(100, 100), 0);
    settle(*ui, *client);
    EXPECT_EQ(client->size(widget), std::make_pair(300, 170));
    EXPECT_EQ(ui->sizes.back(), std::make_pair(300, 170));

    // The host resizes the window itself.
    const std::uint32_t dimensions[] = {420, 240};
    xcb_configure_window(client->connection(), widget, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, dimensions);
    client->sync();
    settle(*ui, *client);
    EXPECT_EQ(differingPixels(client->capture(widget), offline(kBrimtone, 0.5f, 1.0, {420, 240})), 0u);
    EXPECT_EQ(sizeHints(*client, widget)[15], 420u) << "the base size follows";

    // The options interface: scale 1.5 keeps the logical size.
    ASSERT_NE(ui->optionsInterface(), nullptr);
    float scale = 1.5f;
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, urids().map(LV2_UI__scaleFactor), sizeof scale, urids().map(LV2_ATOM__Float), &scale},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    EXPECT_EQ(ui->optionsInterface()->set(ui->uiHandle(), options), 0u);
    settle(*ui, *client);
    EXPECT_EQ(client->size(widget), std::make_pair(630, 360));
    EXPECT_EQ(ui->sizes.back(), std::make_pair(630, 360));
    EXPECT_EQ(differingPixels(client->capture(widget), offline(kBrimtone, 0.5f, 1.5, {630, 360})), 0u) << "scale 1.5";
    LV2_Options_Option asked[] = {{LV2_OPTIONS_INSTANCE, 0, urids().map(LV2_UI__scaleFactor), 0, 0, nullptr},
                                  {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    EXPECT_EQ(ui->optionsInterface()->get(ui->uiHandle(), asked), 0u);
    ASSERT_NE(asked[0].value, nullptr);
    EXPECT_EQ(*static_cast<const float*>(asked[0].value), 1.5f);
    // An option the UI does not know, and a bad value, are said so.
    float bad = -1.0f;
    const LV2_Options_Option wrong[] = {
        {LV2_OPTIONS_INSTANCE, 0, urids().map("urn:nobody"), sizeof bad, urids().map(LV2_ATOM__Float), &bad},
        {LV2_OPTIONS_INSTANCE, 0, urids().map(LV2_UI__scaleFactor), sizeof bad, urids().map(LV2_ATOM__Float), &bad},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    EXPECT_EQ(ui->optionsInterface()->set(ui->uiHandle(), wrong),
              static_cast<std::uint32_t>(LV2_OPTIONS_ERR_BAD_KEY | LV2_OPTIONS_ERR_BAD_VALUE));
    EXPECT_EQ(client->size(widget), std::make_pair(630, 360));
    ui.reset();
    client->destroyWindow(parent);
}

// No parent: the show interface opens a window of its own (WM_CLASS
// Brimtone, the plug-in's name or the host's ui:windowTitle as its title),
// hide() closes it, and a user closing it (WM_DELETE_WINDOW) is answered by
// the next idle(); show() opens it again.
TEST_F(Lv2Ui, ShowInterfaceOpensAWindowOfItsOwn) {
    ASSERT_TRUE(brimtoneTopLevels(*client).empty());
    auto ui = instantiate(kBrimtone, UiHostSetup{});
    ASSERT_TRUE(ui && ui->instantiated());
    EXPECT_TRUE(brimtoneTopLevels(*client).empty()) << "nothing shows before show()";
    ASSERT_EQ(ui->callShow(), 0);
    client->sync();
    std::vector<xcb_window_t> windows = brimtoneTopLevels(*client);
    ASSERT_EQ(windows.size(), 1u);
    const xcb_window_t own = windows[0];
    const std::vector<xcb_window_t> kids = client->children(own);
    ASSERT_EQ(kids.size(), 1u) << "the editor's window inside";
    EXPECT_EQ(ui->callIdle(), 0);
    ui->portEvent(kDryWetPort, 0.7f);
    settle(*ui, *client);
    EXPECT_EQ(differingPixels(client->capture(kids[0]), offline(kBrimtone, 0.7f, 1.0, {360, 200})), 0u);
    const std::vector<std::uint32_t> hints = sizeHints(*client, own);
    ASSERT_EQ(hints.size(), 18u);
    EXPECT_EQ(hints[5], 300u);
    EXPECT_EQ(hints[7], 1440u);

    ASSERT_EQ(ui->callHide(), 0);
    client->sync();
    EXPECT_TRUE(brimtoneTopLevels(*client).empty());
    ASSERT_EQ(ui->callShow(), 0);
    client->sync();
    windows = brimtoneTopLevels(*client);
    ASSERT_EQ(windows.size(), 1u);

    // The window manager's close button.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = windows[0];
    message.type = atom(*client, "WM_PROTOCOLS");
    message.data.data32[0] = atom(*client, "WM_DELETE_WINDOW");
    xcb_send_event(client->connection(), 0, windows[0], XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    client->sync();
    int answer = 0;
    for (int i = 0; i < 50 && answer == 0; ++i) {
        answer = ui->callIdle();
        client->sync();
    }
    EXPECT_NE(answer, 0) << "idle() must say the UI was closed";
    EXPECT_TRUE(brimtoneTopLevels(*client).empty());
    EXPECT_EQ(ui->callHide(), 0) << "the host calls hide() after that";
    ASSERT_EQ(ui->callShow(), 0);
    client->sync();
    EXPECT_EQ(brimtoneTopLevels(*client).size(), 1u);
    ui.reset();
    client->sync();
    EXPECT_TRUE(brimtoneTopLevels(*client).empty());
}

// With a parent, show() and hide() show and hide the embedded window.
TEST_F(Lv2Ui, ShowAndHideEmbedded) {
    const xcb_window_t parent = client->makeWindow(10, 10, 800, 600);
    auto ui = instantiate(kBrimtone, embedded(parent));
    ASSERT_TRUE(ui && ui->instantiated());
    EXPECT_EQ(ui->callHide(), 0);
    EXPECT_EQ(ui->callShow(), 0);
    client->sync();
    EXPECT_TRUE(brimtoneTopLevels(*client).empty()) << "no window of its own beside the embedded one";
    EXPECT_EQ(client->children(parent).size(), 1u);
    ui.reset();
    client->destroyWindow(parent);
}

// The host destroys its window before cleaning up the UI (and in the middle
// of a drag): no crash, and the UI cleans up.
TEST_F(Lv2Ui, ParentDestroyedFirst) {
    const xcb_window_t parent = client->makeWindow(40, 30, 800, 600);
    auto ui = instantiate(kBrimtone, embedded(parent));
    ASSERT_TRUE(ui && ui->instantiated());
    const xcb_window_t widget = widgetWindow(*ui);
    const auto [x0, y0] = client->origin(widget);
    client->moveTo(x0 + 180, y0 + 184);
    client->press(1);
    settle(*ui, *client);
    client->destroyWindow(parent);
    client->release(1);
    client->sync();
    for (int i = 0; i < 20; ++i) {
        ui->callIdle();
        ui->portEvent(kDryWetPort, 0.5f);
        ui->portEvent(kBrimtoneGainPort, 3.0f);
    }
    ui->callResize(400, 300);
    ui->callShow();
    ui->callHide();
    EXPECT_FALSE(client->exists(widget));
    ui.reset();
}

// Two UIs at once, of the two plug-ins: a drag in one writes through its own
// controller only.
TEST_F(Lv2Ui, TwoUisAtOnceAreIndependent) {
    const xcb_window_t parentA = client->makeWindow(10, 10, 500, 300);
    const xcb_window_t parentB = client->makeWindow(10, 400, 500, 300);
    auto a = instantiate(kBrimtone, embedded(parentA));
    auto b = instantiate(kBrimtoneSteady, embedded(parentB));
    ASSERT_TRUE(a && a->instantiated() && b && b->instantiated());
    a->portEvent(kDryWetPort, 0.1f);
    b->portEvent(kDryWetPort, 0.9f);
    settle(*b, *client);
    drag(*a, *client, widgetWindow(*a), 80);
    b->callIdle();
    EXPECT_FALSE(a->writes.empty());
    EXPECT_TRUE(b->writes.empty());
    EXPECT_TRUE(b->touches.empty());
    settle(*b, *client);
    EXPECT_EQ(differingPixels(client->capture(widgetWindow(*b)), offline(kBrimtoneSteady, 0.9f, 1.0, {360, 200})), 0u);
    a.reset();
    drag(*b, *client, widgetWindow(*b), -80);
    EXPECT_FALSE(b->writes.empty()) << "the second UI works after the first is gone";
    b.reset();
    client->destroyWindow(parentA);
    client->destroyWindow(parentB);
}

// 100 instantiate/idle/cleanup cycles, embedded and through the show
// interface: the descriptors in /proc/self/fd and the windows are back to
// what they were.
TEST_F(Lv2Ui, AHundredCyclesLeaveNothingBehind) {
    const xcb_window_t parent = client->makeWindow(0, 0, 500, 300);
    // The first UI loads libxcb for good; count from after it.
    instantiate(kBrimtone, embedded(parent)).reset();
    client->sync();
    const int descriptors = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        const bool own = i % 4 == 3;
        auto ui = instantiate(i % 2 == 0 ? kBrimtone : kBrimtoneSteady, own ? UiHostSetup{} : embedded(parent));
        ASSERT_TRUE(ui && ui->instantiated());
        if (own) {
            ASSERT_EQ(ui->callShow(), 0);
        }
        ui->portEvent(kDryWetPort, static_cast<float>(i) / 100.0f);
        ui->portEvent(kBrimtoneGainPort, static_cast<float>(i % 7));
        ui->callIdle();
        ui->callIdle();
    }
    client->sync();
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_TRUE(client->children(parent).empty());
    EXPECT_TRUE(brimtoneTopLevels(*client).empty());
    client->destroyWindow(parent);
}

}  // namespace
}  // namespace brimtone::tests
