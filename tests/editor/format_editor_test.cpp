// The VST3 and CLAP editors of the built modules in the host kit's fake
// hosts, on a private Xvfb: the run loop, timers and descriptors with
// spurious calls, re-entrant resizing, the call orders of different CLAP
// hosts, the pointer's gestures reaching the host, the parent destroyed
// first, open/close cycles, an instance closed with its editor open, two
// editors at once, automation from another thread and state restored while
// the editor is open, and every screenshot against the offline render.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/plugin_core.h"
#include "editor_test_env.h"
#include "hostkit/clap_editor_host.h"
#include "hostkit/clap_host.h"
#include "hostkit/planar_buffers.h"
#include "hostkit/run_loop.h"
#include "hostkit/vst3_editor_host.h"
#include "hostkit/vst3_host.h"
#include "ui/editor.h"
#include "ui/editor_render.h"

namespace brimtone::tests {
namespace {

namespace vst3host = hostkit::vst3host;
namespace claphost = hostkit::claphost;
namespace clap = brimtone::clap;
using hostkit::RunLoop;

constexpr const char* kSteadyClapId = "com.marrowlynx.brimtone-steady";

// ---------------------------------------------------------------------------
// Helpers

// The gain meter Brimtone shows on silence at `dryWet`, from a core of the
// test's own (on silence every block's gain is the same, whatever noise the
// generators make, as long as Dry/Wet is below 1).
float silenceMeter(const PluginIdentity& plugin, float dryWet) {
    PluginCore core(plugin);
    core.setDryWet(dryWet);
    std::vector<float> l(512, 0.0f), r(512, 0.0f), ol(512), orr(512);
    for (int i = 0; i < 8; ++i) core.process(l.data(), r.data(), ol.data(), orr.data(), 512);
    return core.gainMeterBoth();
}

std::size_t differingPixels(const Screenshot& shot, const ui::Frame& expected) {
    if (shot.width != expected.size.width || shot.height != expected.size.height) {
        return expected.pixels.size() + 1;
    }
    return tests::differingPixels(shot, expected.pixels);
}

// The editor's window in a parent of the test's.
xcb_window_t editorWindow(XClient& client, xcb_window_t parent) {
    const std::vector<xcb_window_t> kids = client.children(parent);
    return kids.size() == 1 ? kids[0] : 0;
}

// A drag on Dry/Wet's control, to the right, through XTest, with the loop
// running between the steps as a host's would.
void dragControl(XClient& client, RunLoop& loop, xcb_window_t editor, int pixels) {
    const auto [ox, oy] = client.origin(editor);
    const auto [w, h] = client.size(editor);
    const int x = ox + w / 2;
    const int y = oy + h - 6;
    client.moveTo(x, y);
    client.press(1);
    loop.runFor(30);
    for (int step = 1; step <= 4; ++step) {
        client.moveTo(x + step * pixels / 4, y);
        loop.runFor(20);
    }
    client.release(1);
    loop.runFor(30);
    // Away, so that nothing shows the pointer hovering.
    client.moveTo(1590, 1190);
    loop.runFor(30);
}

// A VST3 module and one instance, started for 32-bit blocks of 512.
struct Vst3Plugin {
    explicit Vst3Plugin(const char* path) : module(std::make_unique<vst3host::Module>(path)) {
        if (module->factory == nullptr) return;
        instance = std::make_unique<vst3host::Instance>(*module);
        if (instance->ready()) instance->start(vst3::kSample32, 512, 48000.0);
    }
    ~Vst3Plugin() {
        if (instance) {
            instance->component->setActive(0);
            instance->release();
        }
    }
    bool ready() const { return instance && instance->ready(); }
    // One block of silence, with Dry/Wet at `dryWet` when given.
    void process(float dryWet = -1.0f) {
        vst3host::ParamChanges changes;
        if (dryWet >= 0.0f) changes.set(0, dryWet);
        vst3host::ParamChanges out(4);
        hostkit::PlanarBuffers<float> in(2, 512), output(2, 512);
        vst3host::processBlock<float>(instance->processor, in.pointers(), output.pointers(), 512,
                                      dryWet >= 0.0f ? &changes : nullptr, nullptr, &out);
    }
    std::unique_ptr<vst3host::Module> module;
    std::unique_ptr<vst3host::Instance> instance;
};

// A CLAP instance with the editor services, activated and processing.
struct ClapPlugin {
    ClapPlugin(claphost::Module& module, const char* id, claphost::Offer offer = {})
        : services("editor tests", "1.0", offer), instance(module, services.host(), id) {
        if (instance.plugin == nullptr) return;
        instance.plugin->activate(instance.plugin, 48000.0, 1, 512);
        instance.plugin->startProcessing(instance.plugin);
    }
    ~ClapPlugin() {
        if (instance.plugin != nullptr) {
            instance.plugin->stopProcessing(instance.plugin);
            instance.plugin->deactivate(instance.plugin);
        }
    }
    // One block of silence; the editor's events land in `captured`.
    void process(double dryWet = -1.0) {
        claphost::EventList events;
        if (dryWet >= 0.0) events.addParamValue(0, dryWet);
        hostkit::PlanarBuffers<float> in(2, 512), out(2, 512);
        claphost::BlockRecords<float> block(2, 2);
        block.set(in.pointers(), out.pointers(), 512, events.get());
        block.process.outEvents = captured.get();
        instance.plugin->process(instance.plugin, &block.process);
    }
    claphost::EditorServices services;
    claphost::Instance instance;
    claphost::EditCapture captured;
};

class FormatEditors : public ::testing::Test {
protected:
    void SetUp() override {
        BRIMTONE_REQUIRE_XVFB();
        client = std::make_unique<XClient>();
        ASSERT_TRUE(client->connected());
    }
    std::unique_ptr<XClient> client;
    RunLoop loop;
};

// ---------------------------------------------------------------------------
// VST3

TEST_F(FormatEditors, Vst3RunLoopHandlersComeAndGo) {
    Vst3Plugin plugin(BRIMTONE_VST3_PATH);
    ASSERT_TRUE(plugin.ready());
    const xcb_window_t parent = client->makeWindow(0, 0, 800, 600);
    // Hosts that call the descriptor's handler with nothing to read, many
    // times a round: the editor takes it and goes on.
    loop.spuriousCalls = 20;
    std::string why;
    auto editor = vst3host::Editor::open(plugin.instance->controller, loop, parent, nullptr, {}, why);
    ASSERT_NE(editor, nullptr) << why;
    EXPECT_EQ(editor->runLoop().eventHandlers(), 1u);
    EXPECT_EQ(editor->runLoop().timerHandlers(), 1u);
    EXPECT_EQ(loop.watches(), 1u);
    EXPECT_EQ(loop.timers(), 1u);
    loop.runFor(200);
    EXPECT_GT(loop.descriptorCalls, 100u);
    EXPECT_GT(loop.timerCalls, 5u);
    EXPECT_EQ(client->windowClass(editorWindow(*client, parent)), "Brimtone");
    // Key calls are the host's.
    EXPECT_EQ(editor->view()->onKeyDown(u'a', 0, 0), vst3::kResultFalse);
    EXPECT_EQ(editor->view()->onKeyUp(u'a', 0, 0), vst3::kResultFalse);
    EXPECT_EQ(editor->view()->isPlatformTypeSupported("HWND"), vst3::kResultFalse);
    EXPECT_EQ(editor->view()->isPlatformTypeSupported("X11EmbedWindowID"), vst3::kResultTrue);
    editor->view()->removed();
    EXPECT_EQ(editor->runLoop().eventHandlers(), 0u);
    EXPECT_EQ(editor->runLoop().timerHandlers(), 0u);
    EXPECT_EQ(loop.watches() + loop.timers(), 0u);
    client->sync();
    EXPECT_EQ(editorWindow(*client, parent), 0u);
    // Attached again, as hosts reopen a view.
    EXPECT_EQ(editor->view()->attached(reinterpret_cast<void*>(std::uintptr_t{parent}), "X11EmbedWindowID"),
              vst3::kResultOk);
    EXPECT_EQ(loop.watches(), 1u);
    editor.reset();
    EXPECT_EQ(loop.watches() + loop.timers(), 0u);
    client->destroyWindow(parent);
}

// No run loop from the frame: the host context's is taken; with neither,
// attached() is refused, and nothing is left behind.
TEST_F(FormatEditors, Vst3RunLoopFromTheHostContextOrNone) {
    Vst3Plugin plugin(BRIMTONE_VST3_PATH);
    ASSERT_TRUE(plugin.ready());
    const xcb_window_t parent = client->makeWindow(0, 0, 800, 600);
    vst3host::EditorOptions options;
    options.runLoopOnFrame = false;
    std::string why;
    EXPECT_EQ(vst3host::Editor::open(plugin.instance->controller, loop, parent, nullptr, options, why), nullptr);
    EXPECT_NE(why.find("attach"), std::string::npos);
    client->sync();
    EXPECT_EQ(editorWindow(*client, parent), 0u);

    vst3host::RunLoopService context(loop);
    ASSERT_EQ(plugin.instance->controller->initialize(&context), vst3::kResultOk);
    auto editor = vst3host::Editor::open(plugin.instance->controller, loop, parent, nullptr, options, why);
    ASSERT_NE(editor, nullptr) << why;
    EXPECT_EQ(loop.watches(), 1u);
    EXPECT_EQ(loop.timers(), 1u);
    editor.reset();
    EXPECT_EQ(loop.watches() + loop.timers(), 0u);
    plugin.instance->controller->terminate();
    EXPECT_EQ(context.references, 1);
    client->destroyWindow(parent);
}

// Sizes: getSize before attached, checkSizeConstraint clamps, onSize is the
// only resize, a new scale asks the host with resizeView, whose onSize (from
// inside it, as Ardour calls it, or from the next round) is not re-entered.
TEST_F(FormatEditors, Vst3ResizingAndScaling) {
    for (const bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "onSize inside resizeView" : "onSize from the next round");
        Vst3Plugin plugin(BRIMTONE_VST3_PATH);
        ASSERT_TRUE(plugin.ready());
        const xcb_window_t parent = client->makeWindow(0, 0, 1600, 1000);
        int parentWidth = 0;
        int parentHeight = 0;
        vst3host::EditorOptions options;
        options.onSizeInsideResizeView = inside;
        std::string why;
        auto editor = vst3host::Editor::open(
            plugin.instance->controller, loop, parent,
            [&](int w, int h) {
                parentWidth = w;
                parentHeight = h;
            },
            options, why);
        ASSERT_NE(editor, nullptr) << why;
        EXPECT_EQ(editor->size().width(), ui::Editor::kDefaultSize.width);
        EXPECT_EQ(parentWidth, ui::Editor::kDefaultSize.width);
        EXPECT_EQ(editor->resizeRequests, 0);
        EXPECT_EQ(editor->view()->canResize(), vst3::kResultTrue);
        vst3::ViewRect tiny{0, 0, 10, 10};
        EXPECT_EQ(editor->view()->checkSizeConstraint(&tiny), vst3::kResultTrue);
        EXPECT_EQ(tiny.width(), ui::Editor::kMinimumSize.width);
        EXPECT_EQ(tiny.height(), ui::Editor::kMinimumSize.height);
        vst3::ViewRect huge{0, 0, 100000, 100000};
        editor->view()->checkSizeConstraint(&huge);
        EXPECT_EQ(huge.width(), ui::Editor::kMaximumSize.width);

        const vst3::ViewRect taken = editor->resize(500, 300);
        EXPECT_EQ(taken.width(), 500);
        EXPECT_EQ(taken.height(), 300);
        loop.runFor(50);
        EXPECT_EQ(client->size(editorWindow(*client, parent)), std::make_pair(500, 300));

        ASSERT_TRUE(editor->setScale(2.0f));
        loop.runFor(80);
        EXPECT_EQ(editor->resizeRequests, 1);
        EXPECT_EQ(editor->deepestResize, 1);
        EXPECT_EQ(editor->size().width(), 1000);
        EXPECT_EQ(editor->size().height(), 600);
        EXPECT_EQ(parentWidth, 1000);
        EXPECT_EQ(parentHeight, 600);
        EXPECT_EQ(client->size(editorWindow(*client, parent)), std::make_pair(1000, 600));
        // The same scale again changes nothing.
        editor->setScale(2.0f);
        loop.runFor(40);
        EXPECT_EQ(editor->resizeRequests, 1);
        // A size the editor does not take, given in onSize: the editor keeps
        // its own and tells the host from its timer, not from inside onSize.
        vst3::ViewRect wrong{0, 0, 50, 50};
        editor->view()->onSize(&wrong);
        EXPECT_EQ(editor->resizeRequests, 1);
        loop.runFor(80);
        EXPECT_EQ(editor->resizeRequests, 2);
        EXPECT_EQ(editor->deepestResize, 1);
        EXPECT_EQ(parentWidth, 2 * ui::Editor::kMinimumSize.width);
        editor.reset();
        client->destroyWindow(parent);
    }
}

// A content scale set before attached(): getSize answers the scaled size,
// the host's window is made that large, and no resizeView is needed.
TEST_F(FormatEditors, Vst3ScaleBeforeAttached) {
    Vst3Plugin plugin(BRIMTONE_VST3_PATH);
    ASSERT_TRUE(plugin.ready());
    const xcb_window_t parent = client->makeWindow(0, 0, 1600, 1000);
    vst3host::EditorOptions options;
    options.scaleBeforeAttach = 1.5f;
    std::pair<int, int> fitted{0, 0};
    std::string why;
    auto editor = vst3host::Editor::open(plugin.instance->controller, loop, parent,
                                         [&](int w, int h) { fitted = {w, h}; }, options, why);
    ASSERT_NE(editor, nullptr) << why;
    EXPECT_EQ(fitted, std::make_pair(540, 300));
    EXPECT_EQ(editor->resizeRequests, 0);
    loop.runFor(50);
    EXPECT_EQ(client->size(editorWindow(*client, parent)), std::make_pair(540, 300));
    editor.reset();
    client->destroyWindow(parent);
}

// A drag on the window: beginEdit, performEdit with rising values, endEdit
// on the host's component handler, and the processor has the value.
TEST_F(FormatEditors, Vst3DragReachesTheHost) {
    Vst3Plugin plugin(BRIMTONE_VST3_PATH);
    ASSERT_TRUE(plugin.ready());
    vst3host::ComponentHandler handler;
    std::vector<std::string> calls;
    std::vector<double> values;
    handler.onBegin = [&](vst3::ParamId id) { calls.push_back("begin " + std::to_string(id)); };
    handler.onPerform = [&](vst3::ParamId id, vst3::ParamValue v) {
        calls.push_back("perform " + std::to_string(id));
        values.push_back(v);
    };
    handler.onEnd = [&](vst3::ParamId id) { calls.push_back("end " + std::to_string(id)); };
    ASSERT_EQ(plugin.instance->controller->setComponentHandler(&handler), vst3::kResultOk);
    const xcb_window_t parent = client->makeWindow(30, 30, 800, 600);
    std::string why;
    auto editor = vst3host::Editor::open(plugin.instance->controller, loop, parent, nullptr, {}, why);
    ASSERT_NE(editor, nullptr) << why;
    loop.runFor(50);
    dragControl(*client, loop, editorWindow(*client, parent), 80);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "begin 0");
    EXPECT_EQ(calls.back(), "end 0");
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i], "perform 0");
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]);
    ASSERT_FALSE(values.empty());
    EXPECT_DOUBLE_EQ(plugin.instance->controller->getParamNormalized(0), values.back());
    editor.reset();
    plugin.instance->controller->setComponentHandler(nullptr);
    EXPECT_EQ(handler.references, 1);
    client->destroyWindow(parent);
}

// ---------------------------------------------------------------------------
// CLAP

TEST_F(FormatEditors, ClapCallOrdersOfDifferentHosts) {
    claphost::Module module(BRIMTONE_CLAP_PATH);
    ASSERT_NE(module.factory, nullptr) << module.error();
    const claphost::GuiOrder orders[] = {claphost::GuiOrder::kDescribed, claphost::GuiOrder::kParentFirst,
                                         claphost::GuiOrder::kAskFirst};
    for (const claphost::GuiOrder order : orders) {
        SCOPED_TRACE(static_cast<int>(order));
        ClapPlugin plugin(module, "com.marrowlynx.brimtone");
        ASSERT_NE(plugin.instance.plugin, nullptr);
        plugin.services.attach(plugin.instance.plugin, &loop);
        plugin.services.strayTimerCalls = 3;
        plugin.services.attach(plugin.instance.plugin, &loop);
        const xcb_window_t parent = client->makeWindow(0, 0, 800, 600);
        std::pair<int, int> fitted{0, 0};
        std::string why;
        auto editor = claphost::Editor::open(plugin.instance.plugin, parent, order, 0.0,
                                             [&](int w, int h) { fitted = {w, h}; }, why);
        ASSERT_NE(editor, nullptr) << why;
        EXPECT_EQ(fitted, std::make_pair(ui::Editor::kDefaultSize.width, ui::Editor::kDefaultSize.height));
        // One timer (whose id is 0 in this host), one descriptor.
        EXPECT_EQ(plugin.services.timers(), 1u);
        EXPECT_EQ(plugin.services.descriptors(), 1u);
        loop.spuriousCalls = 5;
        loop.runFor(100);
        loop.spuriousCalls = 0;
        const xcb_window_t window = editorWindow(*client, parent);
        ASSERT_NE(window, 0u);
        EXPECT_EQ(client->windowClass(window), "Brimtone");
        // Every gui call answered, in any order.
        const clap::PluginGui* gui = editor->gui();
        EXPECT_FALSE(gui->isApiSupported(plugin.instance.plugin, clap::kWindowApiX11, true));
        EXPECT_FALSE(gui->isApiSupported(plugin.instance.plugin, clap::kWindowApiWin32, false));
        const char* api = nullptr;
        bool floating = true;
        EXPECT_TRUE(gui->getPreferredApi(plugin.instance.plugin, &api, &floating));
        EXPECT_STREQ(api, clap::kWindowApiX11);
        EXPECT_FALSE(floating);
        EXPECT_FALSE(gui->setTransient(plugin.instance.plugin, nullptr));
        gui->suggestTitle(plugin.instance.plugin, "title");
        clap::GuiResizeHints hints{};
        EXPECT_TRUE(gui->getResizeHints(plugin.instance.plugin, &hints));
        EXPECT_TRUE(hints.canResizeHorizontally && hints.canResizeVertically);
        // adjust_size is stable: its answer adjusted again is itself.
        std::uint32_t w = 1234, h = 17;
        EXPECT_TRUE(gui->adjustSize(plugin.instance.plugin, &w, &h));
        std::uint32_t w2 = w, h2 = h;
        gui->adjustSize(plugin.instance.plugin, &w2, &h2);
        EXPECT_EQ(std::make_pair(w2, h2), std::make_pair(w, h));
        EXPECT_EQ(editor->resize(700, 350), std::make_pair(700u, 350u));
        loop.runFor(40);
        EXPECT_EQ(client->size(window), std::make_pair(700, 350));
        // The scale: request_resize asks the host for the new size; a host
        // that refuses keeps the old one, which the editor fits, and one
        // that accepts gets the window at the new size.
        EXPECT_TRUE(editor->setScale(2.0));
        EXPECT_EQ(plugin.services.resizeRequests, 1);
        EXPECT_EQ(editor->size(), std::make_pair(700u, 350u));
        loop.runFor(30);
        EXPECT_EQ(client->size(window), std::make_pair(700, 350));
        plugin.services.onRequestResize = [](std::uint32_t, std::uint32_t) { return true; };
        EXPECT_TRUE(editor->setScale(1.0));  // the logical size kept at the refusal: 350 x 175
        EXPECT_EQ(editor->size(), std::make_pair(350u, 175u));
        EXPECT_TRUE(editor->setScale(2.0));
        EXPECT_EQ(plugin.services.resizeRequests, 3);
        EXPECT_EQ(editor->size(), std::make_pair(700u, 350u));
        EXPECT_TRUE(editor->setScale(3.0));
        EXPECT_EQ(editor->size(), std::make_pair(1050u, 525u));
        loop.runFor(30);
        EXPECT_EQ(client->size(window), std::make_pair(1050, 525));
        // hide stops the timer, show starts it again.
        EXPECT_TRUE(editor->hide());
        EXPECT_EQ(plugin.services.timers(), 0u);
        EXPECT_TRUE(editor->show());
        EXPECT_EQ(plugin.services.timers(), 1u);
        editor.reset();
        EXPECT_EQ(plugin.services.timers(), 0u);
        EXPECT_EQ(plugin.services.descriptors(), 0u);
        client->sync();
        EXPECT_EQ(editorWindow(*client, parent), 0u);
        plugin.services.attach(nullptr, nullptr);
        client->destroyWindow(parent);
    }
}

// On Linux the editor needs the host's timer: a host without timer-support
// sees the gui (a scanner that lends nothing records the editor) but cannot
// create it. Without posix-fd-support the timer reads the events.
TEST_F(FormatEditors, ClapWhatTheHostLendsDecidesTheGui) {
    claphost::Module module(BRIMTONE_CLAP_PATH);
    ASSERT_NE(module.factory, nullptr);
    {
        claphost::Offer noTimers;
        noTimers.timers = false;
        ClapPlugin plugin(module, "com.marrowlynx.brimtone", noTimers);
        const auto* gui = static_cast<const clap::PluginGui*>(
            plugin.instance.plugin->getExtension(plugin.instance.plugin, clap::kExtGui));
        ASSERT_NE(gui, nullptr);
        EXPECT_TRUE(gui->isApiSupported(plugin.instance.plugin, clap::kWindowApiX11, false));
        EXPECT_FALSE(gui->create(plugin.instance.plugin, clap::kWindowApiX11, false));
    }
    claphost::Offer noDescriptors;
    noDescriptors.descriptors = false;
    ClapPlugin plugin(module, "com.marrowlynx.brimtone", noDescriptors);
    plugin.services.attach(plugin.instance.plugin, &loop);
    const xcb_window_t parent = client->makeWindow(20, 20, 800, 600);
    std::string why;
    auto editor = claphost::Editor::open(plugin.instance.plugin, parent, claphost::GuiOrder::kDescribed, 0.0, nullptr,
                                         why);
    ASSERT_NE(editor, nullptr) << why;
    EXPECT_EQ(plugin.services.descriptors(), 0u);
    EXPECT_EQ(plugin.services.timers(), 1u);
    loop.runFor(50);
    dragControl(*client, loop, editorWindow(*client, parent), 60);
    // The timer read the drag's events: a flush drains the edits.
    plugin.captured.clear();
    plugin.instance.params->flush(plugin.instance.plugin, nullptr, plugin.captured.get());
    ASSERT_GE(plugin.captured.size(), 3u);
    EXPECT_EQ(plugin.captured[0].type, clap::kEventParamGestureBegin);
    EXPECT_EQ(plugin.captured[plugin.captured.size() - 1].type, clap::kEventParamGestureEnd);
    editor.reset();
    plugin.services.attach(nullptr, nullptr);
    client->destroyWindow(parent);
}

// A drag: gesture-begin, rising values, gesture-end as the process call's
// output events, each value applied to the core; and when the host is not
// processing, request_flush, then the flush drains.
TEST_F(FormatEditors, ClapDragBecomesOutputEvents) {
    claphost::Module module(BRIMTONE_CLAP_PATH);
    ASSERT_NE(module.factory, nullptr);
    ClapPlugin plugin(module, "com.marrowlynx.brimtone");
    plugin.services.attach(plugin.instance.plugin, &loop);
    const xcb_window_t parent = client->makeWindow(20, 20, 800, 600);
    std::string why;
    auto editor = claphost::Editor::open(plugin.instance.plugin, parent, claphost::GuiOrder::kParentFirst, 0.0,
                                         nullptr, why);
    ASSERT_NE(editor, nullptr) << why;
    loop.runFor(50);
    dragControl(*client, loop, editorWindow(*client, parent), 80);
    EXPECT_FALSE(plugin.services.takeFlushRequest());  // processing: no flush asked
    plugin.captured.clear();
    plugin.process();
    std::vector<double> values;
    std::vector<std::uint16_t> types;
    for (std::size_t i = 0; i < plugin.captured.size(); ++i) {
        if (plugin.captured[i].paramId != 0) continue;  // the meter's value
        types.push_back(plugin.captured[i].type);
        if (plugin.captured[i].type == clap::kEventParamValue) values.push_back(plugin.captured[i].value);
    }
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), clap::kEventParamGestureBegin);
    EXPECT_EQ(types.back(), clap::kEventParamGestureEnd);
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]);
    double now = -1.0;
    ASSERT_TRUE(plugin.instance.params->getValue(plugin.instance.plugin, 0, &now));
    EXPECT_DOUBLE_EQ(now, values.back());

    // Stopped: the edit asks for a flush.
    plugin.instance.plugin->stopProcessing(plugin.instance.plugin);
    dragControl(*client, loop, editorWindow(*client, parent), 40);
    EXPECT_TRUE(plugin.services.takeFlushRequest());
    plugin.captured.clear();
    plugin.instance.params->flush(plugin.instance.plugin, nullptr, plugin.captured.get());
    ASSERT_GE(plugin.captured.size(), 3u);
    EXPECT_EQ(plugin.captured[0].type, clap::kEventParamGestureBegin);
    plugin.instance.plugin->startProcessing(plugin.instance.plugin);
    editor.reset();
    plugin.services.attach(nullptr, nullptr);
    client->destroyWindow(parent);
}

// A drag while the host processes, and processing stops before a process
// call takes the edits: the editor's next timer tick asks for a flush, which
// brings the gesture and its last value to the host and the core.
TEST_F(FormatEditors, ClapEditsLeftWhenProcessingStopsAreFlushed) {
    claphost::Module module(BRIMTONE_CLAP_PATH);
    ASSERT_NE(module.factory, nullptr);
    ClapPlugin plugin(module, "com.marrowlynx.brimtone");
    plugin.services.attach(plugin.instance.plugin, &loop);
    const xcb_window_t parent = client->makeWindow(20, 20, 800, 600);
    std::string why;
    auto editor = claphost::Editor::open(plugin.instance.plugin, parent, claphost::GuiOrder::kParentFirst, 0.0,
                                         nullptr, why);
    ASSERT_NE(editor, nullptr) << why;
    loop.runFor(50);
    double before = -1.0;
    ASSERT_TRUE(plugin.instance.params->getValue(plugin.instance.plugin, 0, &before));
    dragControl(*client, loop, editorWindow(*client, parent), 80);
    EXPECT_FALSE(plugin.services.takeFlushRequest());  // processing: no flush asked
    plugin.instance.plugin->stopProcessing(plugin.instance.plugin);
    loop.runFor(60);
    ASSERT_TRUE(plugin.services.takeFlushRequest()) << "the edits would wait for a process call that never comes";
    plugin.captured.clear();
    plugin.instance.params->flush(plugin.instance.plugin, nullptr, plugin.captured.get());
    ASSERT_GE(plugin.captured.size(), 3u);
    EXPECT_EQ(plugin.captured[0].type, clap::kEventParamGestureBegin);
    EXPECT_EQ(plugin.captured[plugin.captured.size() - 1].type, clap::kEventParamGestureEnd);
    double after = -1.0;
    ASSERT_TRUE(plugin.instance.params->getValue(plugin.instance.plugin, 0, &after));
    EXPECT_GT(after, before);
    EXPECT_DOUBLE_EQ(after, plugin.captured[plugin.captured.size() - 2].value);
    // Drained: the ticks ask for nothing more.
    loop.runFor(60);
    EXPECT_FALSE(plugin.services.takeFlushRequest());
    plugin.instance.plugin->startProcessing(plugin.instance.plugin);
    editor.reset();
    plugin.services.attach(nullptr, nullptr);
    client->destroyWindow(parent);
}

// ---------------------------------------------------------------------------
// Both formats

// The host destroys its window before it closes the editor; later calls and
// closing cost nothing.
TEST_F(FormatEditors, ParentDestroyedFirst) {
    {
        Vst3Plugin plugin(BRIMTONE_VST3_PATH);
        ASSERT_TRUE(plugin.ready());
        const xcb_window_t parent = client->makeWindow(0, 0, 800, 600);
        std::string why;
        auto editor = vst3host::Editor::open(plugin.instance->controller, loop, parent, nullptr, {}, why);
        ASSERT_NE(editor, nullptr) << why;
        loop.runFor(50);
        client->destroyWindow(parent);
        plugin.process(0.7f);
        loop.runFor(100);
        editor->resize(400, 250);
        editor->setScale(1.5f);
        loop.runFor(50);
    }
    {
        claphost::Module module(BRIMTONE_CLAP_PATH);
        ClapPlugin plugin(module, "com.marrowlynx.brimtone");
        plugin.services.attach(plugin.instance.plugin, &loop);
        const xcb_window_t parent = client->makeWindow(0, 0, 800, 600);
        std::string why;
        auto editor = claphost::Editor::open(plugin.instance.plugin, parent, claphost::GuiOrder::kDescribed, 0.0,
                                             nullptr, why);
        ASSERT_NE(editor, nullptr) << why;
        loop.runFor(50);
        client->destroyWindow(parent);
        plugin.process(0.3);
        loop.runFor(100);
        editor->resize(400, 250);
        editor->hide();
        editor->show();
        editor.reset();
        plugin.services.attach(nullptr, nullptr);
    }
    EXPECT_EQ(loop.watches() + loop.timers(), 0u);
}

// The X server goes away while the editors are open: nothing crashes, and
// the hosts stop watching the editors' descriptors (which would stay
// readable for ever) at the next timer tick.
TEST_F(FormatEditors, TheXServerGoesAway) {
    Vst3Plugin vst3(BRIMTONE_VST3_PATH);
    ASSERT_TRUE(vst3.ready());
    claphost::Module module(BRIMTONE_CLAP_PATH);
    ClapPlugin clapPlugin(module, "com.marrowlynx.brimtone");
    clapPlugin.services.attach(clapPlugin.instance.plugin, &loop);
    std::unique_ptr<vst3host::Editor> v;
    std::unique_ptr<claphost::Editor> c;
    {
        auto doomed = std::make_unique<XvfbServer>(800, 600);
        ASSERT_TRUE(doomed->running()) << doomed->error();
        auto doomedClient = std::make_unique<XClient>();
        ASSERT_TRUE(doomedClient->connected());
        const xcb_window_t a = doomedClient->makeWindow(0, 0, 400, 300);
        const xcb_window_t b = doomedClient->makeWindow(0, 0, 400, 300);
        std::string why;
        v = vst3host::Editor::open(vst3.instance->controller, loop, a, nullptr, {}, why);
        ASSERT_NE(v, nullptr) << why;
        c = claphost::Editor::open(clapPlugin.instance.plugin, b, claphost::GuiOrder::kDescribed, 0.0, nullptr, why);
        ASSERT_NE(c, nullptr) << why;
        loop.runFor(50);
        ASSERT_EQ(loop.watches(), 2u);
        doomedClient.reset();
        doomed.reset();  // the server is stopped (and DISPLAY is the tests' own again)
    }
    loop.runFor(200);
    EXPECT_EQ(loop.watches(), 0u);
    EXPECT_EQ(loop.timers(), 2u);
    vst3.process(0.4f);
    clapPlugin.process(0.6);
    loop.runFor(50);
    c.reset();
    v.reset();
    EXPECT_EQ(loop.watches() + loop.timers(), 0u);
    clapPlugin.services.attach(nullptr, nullptr);
}

// 100 editors opened and closed in each format leave no descriptor, no
// window and (under the sanitizers' leak check) no memory behind.
TEST_F(FormatEditors, OpenCloseCyclesLeaveNothing) {
    Vst3Plugin vst3(BRIMTONE_VST3_PATH);
    ASSERT_TRUE(vst3.ready());
    claphost::Module module(BRIMTONE_CLAP_PATH);
    ClapPlugin clapPlugin(module, "com.marrowlynx.brimtone");
    clapPlugin.services.attach(clapPlugin.instance.plugin, &loop);
    const xcb_window_t parent = client->makeWindow(0, 0, 800, 600);
    // One cycle of each first: what stays for the life of the process (the
    // XCB library, loaded once) is counted before.
    for (int warm = 0; warm < 2; ++warm) {
        std::string why;
        vst3host::Editor::open(vst3.instance->controller, loop, parent, nullptr, {}, why).reset();
        claphost::Editor::open(clapPlugin.instance.plugin, parent, claphost::GuiOrder::kDescribed, 0.0, nullptr, why)
            .reset();
    }
    const int descriptors = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        std::string why;
        auto v = vst3host::Editor::open(vst3.instance->controller, loop, parent, nullptr, {}, why);
        ASSERT_NE(v, nullptr) << why;
        auto c = claphost::Editor::open(clapPlugin.instance.plugin, parent,
                                        i % 2 == 0 ? claphost::GuiOrder::kDescribed : claphost::GuiOrder::kParentFirst,
                                        0.0, nullptr, why);
        ASSERT_NE(c, nullptr) << why;
        loop.runOnce(0);
    }
    client->sync();
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_TRUE(client->children(parent).empty());
    EXPECT_EQ(loop.watches() + loop.timers(), 0u);
    clapPlugin.services.attach(nullptr, nullptr);
    client->destroyWindow(parent);
}

// An instance closed while its editor is open: the VST3 view keeps its
// instance alive until it goes; CLAP's destroy closes the editor with it.
TEST_F(FormatEditors, InstanceClosedWithItsEditorOpen) {
    const xcb_window_t parent = client->makeWindow(0, 0, 800, 600);
    {
        Vst3Plugin plugin(BRIMTONE_VST3_PATH);
        ASSERT_TRUE(plugin.ready());
        std::string why;
        auto editor = vst3host::Editor::open(plugin.instance->controller, loop, parent, nullptr, {}, why);
        ASSERT_NE(editor, nullptr) << why;
        plugin.instance->component->setActive(0);
        plugin.instance->release();
        plugin.instance.reset();
        loop.runFor(100);
        editor.reset();
    }
    {
        claphost::Module module(BRIMTONE_CLAP_PATH);
        auto plugin = std::make_unique<ClapPlugin>(module, "com.marrowlynx.brimtone");
        plugin->services.attach(plugin->instance.plugin, &loop);
        const clap::Plugin* p = plugin->instance.plugin;
        const auto* gui = static_cast<const clap::PluginGui*>(p->getExtension(p, clap::kExtGui));
        ASSERT_NE(gui, nullptr);
        ASSERT_TRUE(gui->create(p, clap::kWindowApiX11, false));
        clap::Window window{};
        window.api = clap::kWindowApiX11;
        window.x11 = parent;
        ASSERT_TRUE(gui->setParent(p, &window));
        loop.runFor(50);
        plugin.reset();  // stop, deactivate, destroy: the editor goes with it
        EXPECT_EQ(loop.watches() + loop.timers(), 0u);
    }
    client->sync();
    EXPECT_TRUE(client->children(parent).empty());
    client->destroyWindow(parent);
}

// Two editors of two instances at once (VST3's Brimtone, CLAP's Brimtone
// Steady at scale 2): a drag in one changes only its own instance. Both
// editors play on while another thread automates Dry/Wet in a stream of
// process calls and the main thread saves and restores the state; then, the
// meter held on silence for the whole history, each screenshot equals the
// offline render of its instance's value and meter.
TEST_F(FormatEditors, TwoEditorsAutomationStateAndScreenshots) {
    Vst3Plugin vst3(BRIMTONE_VST3_PATH);
    ASSERT_TRUE(vst3.ready());
    claphost::Module module(BRIMTONE_CLAP_PATH);
    ClapPlugin steady(module, kSteadyClapId);
    ASSERT_NE(steady.instance.plugin, nullptr);
    steady.services.attach(steady.instance.plugin, &loop);
    const xcb_window_t parentA = client->makeWindow(0, 0, 400, 240);
    const xcb_window_t parentB = client->makeWindow(420, 0, 800, 480);
    std::string why;
    auto a = vst3host::Editor::open(vst3.instance->controller, loop, parentA, nullptr, {}, why);
    ASSERT_NE(a, nullptr) << why;
    auto b = claphost::Editor::open(steady.instance.plugin, parentB, claphost::GuiOrder::kDescribed, 2.0, nullptr, why);
    ASSERT_NE(b, nullptr) << why;
    loop.runFor(50);

    dragControl(*client, loop, editorWindow(*client, parentA), 60);
    const double afterDrag = vst3.instance->controller->getParamNormalized(0);
    EXPECT_GT(afterDrag, 0.0);
    double steadyValue = -1.0;
    steady.instance.params->getValue(steady.instance.plugin, 0, &steadyValue);
    EXPECT_EQ(steadyValue, 0.0);

    // Another thread processes both with automation; this one restores
    // states and runs the editors.
    std::atomic<bool> automating{true};
    std::thread audio([&] {
        int i = 0;
        while (automating.load()) {
            const float v = static_cast<float>((i * 37) % 100) / 100.0f;
            vst3.process(v);
            steady.process(1.0 - static_cast<double>(v));
            ++i;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    vst3host::MemoryStream saved;
    for (int round = 0; round < 10; ++round) {
        loop.runFor(40);
        saved.bytes.clear();
        saved.cursor = 0;
        ASSERT_EQ(vst3.instance->component->getState(&saved), vst3::kResultOk);
        saved.cursor = 0;
        vst3.instance->component->setState(&saved);
    }
    automating.store(false);
    audio.join();

    // The values the editors must end on: a state restored, and a last
    // automation point.
    const float valueA = 0.375f;
    const float valueB = 0.8125f;
    {
        PluginCore core(kBrimtone);
        core.setDryWet(valueA);
        const StateBytes bytes = core.saveState();
        vst3host::MemoryStream state(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        ASSERT_EQ(vst3.instance->component->setState(&state), vst3::kResultOk);
    }
    steady.process(valueB);
    // Silence for longer than the history, both processing all along.
    std::atomic<bool> playing{true};
    std::thread silence([&] {
        while (playing.load()) {
            vst3.process();
            steady.process();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    loop.runFor(static_cast<int>((ui::Editor::kHistorySeconds + 1.0) * 1000.0));
    loop.runFor(100);
    client->sync();
    loop.runFor(50);
    const Screenshot shotA = client->capture(editorWindow(*client, parentA));
    const Screenshot shotB = client->capture(editorWindow(*client, parentB));
    playing.store(false);
    silence.join();

    const ui::Frame expectA =
        ui::renderHeldMeter(kBrimtone, valueA, silenceMeter(kBrimtone, valueA), 1.0, ui::Size{0, 0});
    const ui::Frame expectB =
        ui::renderHeldMeter(kBrimtoneSteady, valueB, silenceMeter(kBrimtoneSteady, valueB), 2.0, ui::Size{0, 0});
    EXPECT_EQ(differingPixels(shotA, expectA), 0u);
    EXPECT_EQ(differingPixels(shotB, expectB), 0u);
    a.reset();
    b.reset();
    steady.services.attach(nullptr, nullptr);
    client->destroyWindow(parentA);
    client->destroyWindow(parentB);
}

}  // namespace
}  // namespace brimtone::tests

namespace brimtone::tests {
namespace {

// Run by its own CTest entry with libxcb made impossible to open
// (no_xcb_preload): a display may be there, but no editor is offered, and
// every format answers so without a crash.
TEST(WithoutLibxcb, DISABLED_NoEditorIsOffered) {
    vst3host::Module vst3(BRIMTONE_VST3_PATH);
    ASSERT_NE(vst3.factory, nullptr) << vst3.error();
    vst3host::Instance instance(vst3);
    ASSERT_TRUE(instance.ready());
    EXPECT_EQ(instance.controller->createView("editor"), nullptr);
    EXPECT_EQ(instance.controller->createView(nullptr), nullptr);
    instance.release();

    claphost::Module module(BRIMTONE_CLAP_PATH);
    ASSERT_NE(module.factory, nullptr) << module.error();
    claphost::EditorServices services("no libxcb", "1.0");
    claphost::Instance plugin(module, services.host(), "com.marrowlynx.brimtone");
    ASSERT_NE(plugin.plugin, nullptr);
    // The extension may be there (asking for it opens no library), but no
    // window API is supported and no editor is made.
    if (const auto* gui = static_cast<const clap::PluginGui*>(
            plugin.plugin->getExtension(plugin.plugin, clap::kExtGui))) {
        EXPECT_FALSE(gui->isApiSupported(plugin.plugin, clap::kWindowApiX11, false));
        EXPECT_FALSE(gui->create(plugin.plugin, clap::kWindowApiX11, false));
        const char* api = nullptr;
        bool floating = false;
        EXPECT_FALSE(gui->getPreferredApi(plugin.plugin, &api, &floating));
    }
    std::string why;
    EXPECT_EQ(claphost::Editor::open(plugin.plugin, 1, claphost::GuiOrder::kDescribed, 0.0, nullptr, why), nullptr);
    EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace brimtone::tests
