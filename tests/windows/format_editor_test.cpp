// The Windows VST3 and CLAP modules' editors in the host kit's fake hosts,
// under Wine on the X display scripts/test-windows.sh gives it: the VST3
// view on an HWND (and no run loop taken), the CLAP gui on win32 windows
// (with or without the host's timer), the editor's window class under each
// module's own handle, drags as the hosts hear them, the content scale, the
// host's window destroyed first, 100 open/close cycles leaving no class,
// window or heap behind, and both modules' editors at once; screenshots
// against the offline render.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/identity.h"
#include "hostkit/clap_editor_host.h"
#include "hostkit/clap_host.h"
#include "hostkit/planar_buffers.h"
#include "hostkit/run_loop.h"
#include "hostkit/vst3_editor_host.h"
#include "hostkit/vst3_host.h"
#include "ui/editor.h"
#include "heap_in_use.h"
#include "win32_test_kit.h"

namespace {

using brimtone::tests::childWindows;
using brimtone::tests::classRegistered;
using brimtone::tests::editorClassName;
using brimtone::tests::heapBytesInUse;
using brimtone::tests::pump;
using brimtone::tests::screenshot;

namespace vst3host = brimtone::hostkit::vst3host;
namespace claphost = brimtone::hostkit::claphost;
namespace clap = brimtone::clap;
namespace vst3 = brimtone::vst3;
using brimtone::hostkit::RunLoop;
using brimtone::ui::Size;

// The module an address lies in.
HMODULE moduleOf(const void* address) {
    // Stays null when the address lies in no loaded module, since the call below then fails.
    HMODULE module = nullptr;
    // The first flag makes the name argument an address inside the module, hence the cast. The
    // second leaves the module's reference count alone, so no FreeLibrary is owed, and the handle
    // holds good just as long as something else keeps the module loaded.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
}

// A host's window for the editor: an inactive popup (Wine without a window
// manager takes seconds to destroy an activated one).
class HostWindow {
public:
    HostWindow() {
        // A static initialiser, so the class is registered once per process however many hosts the
        // tests make; registering the same name a second time would fail. It belongs to the test
        // executable and stays registered between tests.
        static const bool registered = [] {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"BrimtoneFormatTestHost";
            return RegisterClassExW(&windowClass) != 0;
        }();
        EXPECT_TRUE(registered);
        // The popup is larger than the biggest editor these tests open, 720 x 400 at scale 2.
        // WS_CLIPCHILDREN keeps the host's own painting off the editor's area.
        handle = CreateWindowExW(0, L"BrimtoneFormatTestHost", L"host", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 1500, 900,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ShowWindow(handle, SW_SHOWNA);
        pump(10);
    }
    ~HostWindow() { destroy(); }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    // Takes the editor's window down too, since Windows destroys a window's children with it.
    // Clearing the handle lets a test destroy the host early and the destructor run again without
    // harm; parent() gives 0 from then on.
    void destroy() {
        if (handle != nullptr) {
            DestroyWindow(handle);
            handle = nullptr;
        }
    }
    std::uintptr_t parent() const { return reinterpret_cast<std::uintptr_t>(handle); }
    // Looks among the host's direct children for the class name belonging to the given module, so
    // editors of two modules can be told apart. Null when that module has no editor here.
    HWND editor(HMODULE module) const {
        return FindWindowExW(handle, nullptr, editorClassName(module).c_str(), nullptr);
    }
    int children() const { return childWindows(handle); }
    HWND handle = nullptr;
};

// A client rectangle starts at (0, 0), so its right and bottom are the width and height. For a
// window that is gone the call fails and the zeroed rectangle gives 0 x 0.
Size clientSize(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return {r.right, r.bottom};
}

// Packs a client position as mouse messages carry it: x in the low 16 bits, y in the high 16, each
// signed. An x of -1 becomes 0xFFFF and does not spill into y.
LPARAM at(int x, int y) {
    return MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(static_cast<short>(y)));
}

// A drag on the Dry/Wet control (its track along the bottom) to the right.
void drag(HWND editor, int pixels) {
    const Size s = clientSize(editor);
    // Six physical pixels above the bottom edge whatever the scale: y = 194 in a window 200 high.
    const int y = s.height - 6;
    // SendMessageW returns after the window procedure has handled the message, so the whole drag
    // is done when this function returns and callers need no pump before checking its effects.
    SendMessageW(editor, WM_LBUTTONDOWN, MK_LBUTTON, at(s.width / 2, y));
    // Four equal steps: for 80 pixels the moves land 20, 40, 60 and 80 right of the centre.
    // Multiplying before dividing puts the last move exactly where the button is released. The
    // tests rely on each step going further right when they expect strictly rising values.
    for (int step = 1; step <= 4; ++step) {
        SendMessageW(editor, WM_MOUSEMOVE, MK_LBUTTON, at(s.width / 2 + step * pixels / 4, y));
    }
    SendMessageW(editor, WM_LBUTTONUP, 0, at(s.width / 2 + pixels, y));
    // The offline editor gets no mouse input at all, so the pointer is sent away before a
    // screenshot is compared with it.
    SendMessageW(editor, WM_MOUSELEAVE, 0, 0);
}

// The editor drawn offline: Dry/Wet, no meter reading yet.
std::vector<std::uint32_t> offline(const brimtone::PluginIdentity& plugin, float dryWet, double scale, Size size) {
    // The editor needs a listener to report to; nothing edits it here, so the calls are dropped.
    struct Silent final : brimtone::ui::EditorListener {
        void beginGesture() override {}
        void changeValue(float) override {}
        void endGesture() override {}
    } listener;
    brimtone::ui::Editor editor(brimtone::ui::editorIdentity(plugin), listener);
    // The size is in physical pixels and so means something only together with the scale: 720 x
    // 400 at scale 2 is the same layout as 360 x 200 at scale 1.
    editor.setScale(scale);
    editor.setSize(size);
    editor.setDryWet(dryWet);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
    // Rows follow each other without padding, so the width is passed again as the row length. The
    // pixels then lie in the same order as a screenshot's and can be compared index by index.
    editor.draw({pixels.data(), size.width, size.height, size.width});
    return pixels;
}

// Counts the pixels that differ; 0 means the images are identical. Images of unequal length give
// the sum of both, which cannot be 0, so an empty screenshot against 72000 pixels counts as 72000
// differences and not as a match.
std::size_t differences(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) {
        return a.size() + b.size();
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        count += a[i] != b[i] ? 1u : 0u;
    }
    return count;
}

// Works on its own copy of the path, so the caller's string is unchanged: "C:/out/a.clap" becomes
// "C:\out\a.clap".
std::string windowsPath(std::string path) {
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

// A VST3 instance of the Windows module, started.
struct Vst3Plugin {
    // A module that did not load leaves the instance null, and ready() then answers false. Tests
    // assert ready() before they touch the controller.
    explicit Vst3Plugin(vst3host::Module& loaded) : module(loaded) {
        if (module.factory == nullptr) return;
        instance = std::make_unique<vst3host::Instance>(module);
        if (instance->ready()) instance->start(vst3::kSample32, 512, 48000.0);
    }
    // Deactivates before releasing, the order VST3 asks for. An editor must be closed by then, so
    // tests declare it after the plugin and it goes first.
    ~Vst3Plugin() {
        if (instance) {
            instance->component->setActive(0);
            instance->release();
        }
    }
    bool ready() const { return instance && instance->ready(); }
    // The handle the editor's window class is registered under, which is what classRegistered()
    // and HostWindow::editor() need.
    HMODULE handle() const { return static_cast<HMODULE>(module.library.nativeHandle()); }
    vst3host::Module& module;
    std::unique_ptr<vst3host::Instance> instance;
};

// A CLAP instance with the editor services, activated and processing.
struct ClapPlugin {
    // The services come first because the instance is created with their host. A failed creation
    // leaves the plugin pointer null, and both this constructor and the destructor then skip the
    // calls on it.
    ClapPlugin(claphost::Module& module, const char* id, claphost::Offer offer = {})
        : services("editor tests", "1.0", offer), instance(module, services.host(), id) {
        if (instance.plugin == nullptr) return;
        instance.plugin->activate(instance.plugin, 48000.0, 1, 512);
        instance.plugin->startProcessing(instance.plugin);
    }
    // Undoes the constructor in reverse: CLAP wants processing stopped before the plugin is
    // deactivated.
    ~ClapPlugin() {
        if (instance.plugin != nullptr) {
            instance.plugin->stopProcessing(instance.plugin);
            instance.plugin->deactivate(instance.plugin);
        }
    }
    // Runs one block of 512 frames, the largest activate() allowed, with no input events. What the
    // plugin sends out, edits made in the editor included, lands in `captured`; tests clear that
    // first so it holds this block's events alone.
    void process() {
        claphost::EventList events;
        brimtone::hostkit::PlanarBuffers<float> in(2, 512), out(2, 512);
        claphost::BlockRecords<float> block(2, 2);
        block.set(in.pointers(), out.pointers(), 512, events.get());
        block.process.outEvents = captured.get();
        instance.plugin->process(instance.plugin, &block.process);
    }
    // Declared before the instance, so it is built first and destroyed last: the plugin holds a
    // host that lives in here.
    claphost::EditorServices services;
    claphost::Instance instance;
    claphost::EditCapture captured;
};

// Loaded at the first call and kept until the process exits. The module handle therefore stays the
// same across tests, and a window class left behind by one test would show up in the next.
vst3host::Module& vst3Module() {
    static vst3host::Module module(windowsPath(BRIMTONE_VST3_PATH));
    return module;
}

claphost::Module& clapModule() {
    static claphost::Module module(windowsPath(BRIMTONE_CLAP_PATH));
    return module;
}

// Finds the module through its entry point, an address inside its own image.
HMODULE clapHandle() {
    return moduleOf(clapModule().entry);
}

// The view embeds in HWNDs only, takes no run loop (its timer is its own),
// and its window is a child of the host's, of its module's class.
TEST(WindowsFormatEditors, Vst3ViewOnAnHwnd) {
    Vst3Plugin plugin(vst3Module());
    ASSERT_TRUE(plugin.ready()) << vst3Module().error();
    HostWindow host;
    RunLoop loop;
    std::string why;
    // The editor is declared last, so even when an assertion leaves the test early it closes
    // before the host window, the run loop and the plugin go.
    auto editor = vst3host::Editor::open(plugin.instance->controller, loop, host.parent(), nullptr, {}, why);
    ASSERT_NE(editor, nullptr) << why;
    EXPECT_EQ(editor->view()->isPlatformTypeSupported("HWND"), vst3::kResultTrue);
    EXPECT_EQ(editor->view()->isPlatformTypeSupported("X11EmbedWindowID"), vst3::kResultFalse);
    // Both counts are unsigned, so a sum of 0 means each is 0.
    EXPECT_EQ(loop.watches() + loop.timers(), 0u) << "no run loop on Windows";
    EXPECT_EQ(editor->runLoop().eventHandlers() + editor->runLoop().timerHandlers(), 0u);
    EXPECT_TRUE(classRegistered(plugin.handle()));
    HWND window = host.editor(plugin.handle());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), host.handle);
    const Size size = clientSize(window);
    // The editor opens at its default size in physical pixels, which holds here because the
    // display's scale is 1.
    EXPECT_EQ(size.width, brimtone::ui::Editor::kDefaultSize.width);
    EXPECT_EQ(size.height, brimtone::ui::Editor::kDefaultSize.height);
    // Gives the editor's own timer and the paint that follows time to run; a screenshot taken
    // straight after opening could miss the first drawing.
    pump(100);
    EXPECT_EQ(differences(screenshot(window, size), offline(brimtone::kBrimtone, 0.0f, 1.0, size)), 0u);
    editor.reset();
    EXPECT_FALSE(IsWindow(window));
    // This was the module's one open editor, so its class must have gone as well as its window.
    EXPECT_FALSE(classRegistered(plugin.handle()));
}

// A drag reaches the component handler as beginEdit, rising performEdits,
// endEdit; the content scale resizes through resizeView.
TEST(WindowsFormatEditors, Vst3DragAndScale) {
    Vst3Plugin plugin(vst3Module());
    ASSERT_TRUE(plugin.ready());
    vst3host::ComponentHandler handler;
    std::string calls;
    std::vector<double> values;
    // The three callbacks write one log, so the order of the calls can be checked as well as their
    // number: a drag reads "b", a run of "p", then "e".
    handler.onBegin = [&](vst3::ParamId) { calls += 'b'; };
    handler.onPerform = [&](vst3::ParamId, vst3::ParamValue v) {
        calls += 'p';
        values.push_back(v);
    };
    handler.onEnd = [&](vst3::ParamId) { calls += 'e'; };
    ASSERT_EQ(plugin.instance->controller->setComponentHandler(&handler), vst3::kResultOk);
    HostWindow host;
    RunLoop loop;
    // Starts at 0 x 0, so the size found later can only have come from the resize callback.
    Size parent{0, 0};
    std::string why;
    auto editor = vst3host::Editor::open(
        plugin.instance->controller, loop, host.parent(), [&](int w, int h) { parent = {w, h}; }, {}, why);
    ASSERT_NE(editor, nullptr) << why;
    HWND window = host.editor(plugin.handle());
    ASSERT_NE(window, nullptr);
    drag(window, 80);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), 'b');
    EXPECT_EQ(calls.back(), 'e');
    // Strictly rising, so a value sent twice in a row fails as well as one that falls.
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]);
    ASSERT_FALSE(values.empty());
    // The controller must hold the value it last reported, or the host's automation and the editor
    // would disagree.
    EXPECT_DOUBLE_EQ(plugin.instance->controller->getParamNormalized(0), values.back());

    ASSERT_TRUE(editor->setScale(2.0f));
    pump(60);
    // 360 x 200 at scale 2 is 720 x 400. The new size has to arrive in three places: the view's
    // answer, the host's callback and the child window itself.
    EXPECT_EQ(editor->size().width(), 720);
    EXPECT_EQ(parent.width, 720);
    EXPECT_EQ(parent.height, 400);
    EXPECT_EQ(clientSize(window).width, 720);
    EXPECT_EQ(clientSize(window).height, 400);
    pump(60);
    // The drag left Dry/Wet at its last reported value, so that value and not the default goes
    // into the offline render.
    EXPECT_EQ(differences(screenshot(window, {720, 400}),
                          offline(brimtone::kBrimtone, static_cast<float>(values.back()), 2.0, {720, 400})),
              0u);
    editor.reset();
    // The handler is a local declared after the plugin and so destroyed before it; the controller
    // has to let go of it first.
    plugin.instance->controller->setComponentHandler(nullptr);
}

// Every order of the gui calls hosts make, with or without the host's timer
// (on Windows the editor has its own): win32 only, never floating; a drag
// becomes gesture and value output events of the next process call.
TEST(WindowsFormatEditors, ClapGuiOnWin32Windows) {
    ASSERT_NE(clapModule().factory, nullptr) << clapModule().error();
    struct Case {
        claphost::GuiOrder order;
        bool timers;
    };
    const Case cases[] = {{claphost::GuiOrder::kDescribed, true},
                          {claphost::GuiOrder::kParentFirst, false},
                          {claphost::GuiOrder::kAskFirst, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "order " << static_cast<int>(k.order) << " timers " << k.timers);
        claphost::Offer offer;
        offer.timers = k.timers;
        // A fresh instance for each case puts Dry/Wet back at 0, which the screenshot below counts
        // on after the drag of the case before.
        ClapPlugin plugin(clapModule(), brimtone::kBrimtoneSteady.clapId, offer);
        ASSERT_NE(plugin.instance.plugin, nullptr);
        RunLoop loop;
        plugin.services.attach(plugin.instance.plugin, &loop);
        HostWindow host;
        std::string why;
        auto editor = claphost::Editor::open(plugin.instance.plugin, host.parent(), k.order, 0.0, nullptr, why);
        ASSERT_NE(editor, nullptr) << why;
        const clap::PluginGui* gui = editor->gui();
        EXPECT_FALSE(gui->isApiSupported(plugin.instance.plugin, clap::kWindowApiX11, false));
        EXPECT_FALSE(gui->isApiSupported(plugin.instance.plugin, clap::kWindowApiWin32, true));
        const char* api = nullptr;
        // Starts as true, so the false expected below shows that the plugin wrote its answer.
        bool floating = true;
        EXPECT_TRUE(gui->getPreferredApi(plugin.instance.plugin, &api, &floating));
        EXPECT_STREQ(api, clap::kWindowApiWin32);
        EXPECT_FALSE(floating);
        EXPECT_EQ(plugin.services.descriptors(), 0u);
        HWND window = host.editor(clapHandle());
        ASSERT_NE(window, nullptr);
        pump(60);
        const Size size = clientSize(window);
        EXPECT_EQ(differences(screenshot(window, size), offline(brimtone::kBrimtoneSteady, 0.0f, 1.0, size)), 0u);

        drag(window, 80);
        // The drag's edits wait in the plugin until the next process call hands them over as
        // output events.
        plugin.captured.clear();
        plugin.process();
        std::vector<std::uint16_t> types;
        std::vector<double> values;
        for (std::size_t i = 0; i < plugin.captured.size(); ++i) {
            // Parameter 0 is Dry/Wet. Other parameters' events are left out because one of them at
            // either end of the block would spoil the checks on the first and last event.
            if (plugin.captured[i].paramId != 0) continue;  // the meter's
            types.push_back(plugin.captured[i].type);
            if (plugin.captured[i].type == clap::kEventParamValue) values.push_back(plugin.captured[i].value);
        }
        // The least a drag can give: gesture begin, one value, gesture end.
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types.front(), clap::kEventParamGestureBegin);
        EXPECT_EQ(types.back(), clap::kEventParamGestureEnd);
        for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]);

        // The scale: request_resize asks the host; one that refuses keeps
        // the window's size (the editor fits it, here its smallest at 1.5),
        // one that accepts gets the window at the new size.
        EXPECT_TRUE(editor->setScale(1.5));
        // The smallest layout, 300 x 170, times 1.5 is 450 x 255. The window was 360 x 200, less
        // than that, so it is raised to the minimum; scaling the old size would have given 540 x
        // 300.
        EXPECT_EQ(editor->size(), std::make_pair(450u, 255u));
        EXPECT_EQ(clientSize(window).width, 450);
        plugin.services.onRequestResize = [](std::uint32_t, std::uint32_t) { return true; };
        EXPECT_TRUE(editor->setScale(2.0));
        // Counts the refused request as well as the accepted one.
        EXPECT_EQ(plugin.services.resizeRequests, 2);
        // The logical size carries over from the step before: 450 x 255 at 1.5 is 300 x 170, which
        // at 2 makes 600 x 340 and not the default's 720 x 400.
        EXPECT_EQ(editor->size(), std::make_pair(600u, 340u));
        EXPECT_EQ(clientSize(window).width, 600);
        EXPECT_EQ(clientSize(window).height, 340);
        EXPECT_TRUE(editor->hide());
        EXPECT_FALSE(IsWindowVisible(window));
        EXPECT_TRUE(editor->show());
        EXPECT_TRUE(IsWindowVisible(window));
        editor.reset();
        EXPECT_FALSE(IsWindow(window));
        EXPECT_FALSE(classRegistered(clapHandle()));
        // The run loop is a local that goes before the plugin and its services, so the services
        // must drop it here, after the editor has closed.
        plugin.services.attach(nullptr, nullptr);
    }
}

// The host destroys its window before it closes the editor: later calls and
// closing cost nothing, and the class goes with the editor.
TEST(WindowsFormatEditors, HostWindowDestroyedFirst) {
    {
        Vst3Plugin plugin(vst3Module());
        ASSERT_TRUE(plugin.ready());
        HostWindow host;
        RunLoop loop;
        std::string why;
        auto editor = vst3host::Editor::open(plugin.instance->controller, loop, host.parent(), nullptr, {}, why);
        ASSERT_NE(editor, nullptr) << why;
        pump(30);
        // The editor's child window dies with the host's while the editor object lives on; the
        // pump then delivers whatever messages are still queued.
        host.destroy();
        pump(30);
        // The results are not checked: with no window left, what counts is that the calls return
        // and that closing still unregisters the class.
        editor->resize(400, 250);
        editor->setScale(1.5f);
        editor.reset();
        EXPECT_FALSE(classRegistered(plugin.handle()));
    }
    {
        ClapPlugin plugin(clapModule(), brimtone::kBrimtone.clapId);
        RunLoop loop;
        plugin.services.attach(plugin.instance.plugin, &loop);
        HostWindow host;
        std::string why;
        auto editor = claphost::Editor::open(plugin.instance.plugin, host.parent(), claphost::GuiOrder::kDescribed,
                                             0.0, nullptr, why);
        ASSERT_NE(editor, nullptr) << why;
        pump(30);
        host.destroy();
        // Audio goes on while the editor has lost its window, as it would in a host.
        plugin.process();
        pump(30);
        editor->resize(400, 250);
        editor->hide();
        editor->show();
        editor.reset();
        EXPECT_FALSE(classRegistered(clapHandle()));
        plugin.services.attach(nullptr, nullptr);
    }
}

// Both modules' editors at once: a class each, under each module's handle;
// closing one leaves the other's working.
TEST(WindowsFormatEditors, TwoModulesEditorsAtOnce) {
    Vst3Plugin vst3Plugin(vst3Module());
    ASSERT_TRUE(vst3Plugin.ready());
    ClapPlugin clapPlugin(clapModule(), brimtone::kBrimtone.clapId);
    RunLoop loop;
    clapPlugin.services.attach(clapPlugin.instance.plugin, &loop);
    // With equal handles the class checks below could not tell one module's class from the
    // other's.
    ASSERT_NE(vst3Plugin.handle(), clapHandle());
    HostWindow vst3Host, clapHost;
    std::string why;
    auto vst3Editor = vst3host::Editor::open(vst3Plugin.instance->controller, loop, vst3Host.parent(), nullptr, {}, why);
    ASSERT_NE(vst3Editor, nullptr) << why;
    auto clapEditor = claphost::Editor::open(clapPlugin.instance.plugin, clapHost.parent(),
                                             claphost::GuiOrder::kDescribed, 0.0, nullptr, why);
    ASSERT_NE(clapEditor, nullptr) << why;
    EXPECT_TRUE(classRegistered(vst3Plugin.handle()));
    EXPECT_TRUE(classRegistered(clapHandle()));
    // The VST3 editor closes first, while the CLAP one is still open and has yet to be used.
    vst3Editor.reset();
    EXPECT_FALSE(classRegistered(vst3Plugin.handle()));
    EXPECT_TRUE(classRegistered(clapHandle()));
    HWND window = clapHost.editor(clapHandle());
    ASSERT_NE(window, nullptr);
    drag(window, 60);
    clapPlugin.captured.clear();
    clapPlugin.process();
    // One gesture begin anywhere in the block is enough to show that mouse input still reaches the
    // second module.
    bool began = false;
    for (std::size_t i = 0; i < clapPlugin.captured.size(); ++i) {
        began = began || clapPlugin.captured[i].type == clap::kEventParamGestureBegin;
    }
    EXPECT_TRUE(began) << "the CLAP editor works after the VST3 one closed";
    clapEditor.reset();
    clapPlugin.services.attach(nullptr, nullptr);
}

// 100 editors of each format opened, drawn and closed: no class, no child
// window, and no heap left behind.
TEST(WindowsFormatEditors, AHundredOpenCloseCyclesLeaveNothing) {
    // Both plugins stay open through all the cycles, so their own memory is in both heap readings
    // and the difference comes from the editors.
    Vst3Plugin vst3Plugin(vst3Module());
    ASSERT_TRUE(vst3Plugin.ready());
    ClapPlugin clapPlugin(clapModule(), brimtone::kBrimtone.clapId);
    RunLoop loop;
    clapPlugin.services.attach(clapPlugin.instance.plugin, &loop);
    HostWindow host;
    // Even numbers open a VST3 editor, odd ones a CLAP editor. The editor closes at the end of its
    // branch. A failed assertion in here returns from the lambda alone, and the loop calling it
    // goes on.
    auto cycle = [&](int i) {
        std::string why;
        if (i % 2 == 0) {
            auto editor = vst3host::Editor::open(vst3Plugin.instance->controller, loop, host.parent(), nullptr, {}, why);
            ASSERT_NE(editor, nullptr) << why;
            pump(5);
        } else {
            auto editor = claphost::Editor::open(clapPlugin.instance.plugin, host.parent(),
                                                 claphost::GuiOrder::kDescribed, 0.0, nullptr, why);
            ASSERT_NE(editor, nullptr) << why;
            pump(5);
        }
    };
    // Three editors of each format before the first reading, so that memory allocated once and
    // then kept is not counted as a leak.
    for (int i = 0; i < 6; ++i) {
        cycle(i);
    }
    pump(20);
    const long long before = heapBytesInUse();
    // 200 turns make 100 editors of each format. The checks run after every turn, so a failure
    // names the cycle that left something behind.
    for (int i = 0; i < 200; ++i) {
        cycle(i);
        ASSERT_EQ(host.children(), 0) << "cycle " << i;
        ASSERT_FALSE(classRegistered(vst3Plugin.handle())) << "cycle " << i;
        ASSERT_FALSE(classRegistered(clapHandle())) << "cycle " << i;
    }
    pump(20);
    const long long after = heapBytesInUse();
    std::printf("heap in use %lld -> %lld bytes over 100 editors of each format\n", before, after);
    // Some slack for the heap's own noise, yet tight per editor: 21 bytes kept by each of the 200
    // would make 4200 and fail. A heap that shrank passes.
    EXPECT_LE(after - before, 4096);
    clapPlugin.services.attach(nullptr, nullptr);
}

}  // namespace
