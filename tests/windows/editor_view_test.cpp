// The Windows editor view (ui/win32/) in a host window of our own, under
// Wine on a private X display (scripts/test-windows.sh starts both): its
// window class, under the module's own handle and gone with the last
// editor; the child window in the host's; the 16 ms timer drawing what the
// connection says, pixel for pixel the offline render; drags with the mouse
// captured, the wheel, double-click; no keyboard focus; resizing and
// scaling; the host's window destroyed first; 100 open/close cycles leaving
// no window, class or memory behind; and two modules in one process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/identity.h"
#include "ui/editor.h"
#include "ui/editor_view.h"
#include "heap_in_use.h"
#include "win32_test_kit.h"

namespace {

using brimtone::tests::childWindows;
using brimtone::tests::classRegistered;
using brimtone::tests::editorClassName;
using brimtone::tests::heapBytesInUse;
using brimtone::tests::pump;
using brimtone::tests::screenshot;

using brimtone::ui::Editor;
using brimtone::ui::EditorView;
using brimtone::ui::NativeParent;
using brimtone::ui::Size;

// What the view did through its connection, and the values it reads.
struct Connection final : brimtone::ui::EditorConnection {
    float value = 0.5f;
    std::vector<float> meters;  // handed out oldest first
    std::string calls;          // "b" begin, "c" change, "e" end
    std::vector<float> changes;

    float dryWet() override { return value; }
    bool takeMeter(float& db) override {
        if (meters.empty()) {
            return false;
        }
        db = meters.front();
        meters.erase(meters.begin());
        return true;
    }
    void beginGesture() override { calls += 'b'; }
    void changeValue(float v) override {
        calls += 'c';
        changes.push_back(v);
        value = v;
    }
    void endGesture() override { calls += 'e'; }
};

HMODULE thisModule() {
    return GetModuleHandleW(nullptr);
}

// A host's top-level window, the parent the editor embeds into. An active
// one (a captioned window, activated and given the focus, as a host's
// plug-in window is when the user works in it) is what a focus test needs;
// Wine without a window manager takes two seconds to destroy one, so the
// other tests take an inactive popup.
class HostWindow {
public:
    explicit HostWindow(bool active = false) {
        static const bool registered = [] {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.hInstance = thisModule();
            windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
            windowClass.lpszClassName = L"BrimtoneTestHost";
            return RegisterClassExW(&windowClass) != 0;
        }();
        EXPECT_TRUE(registered);
        const DWORD style = (active ? WS_OVERLAPPEDWINDOW : WS_POPUP) | WS_CLIPCHILDREN;
        handle = CreateWindowExW(0, L"BrimtoneTestHost", L"Test host", style, 20, 20, 900, 600, nullptr, nullptr,
                                 thisModule(), nullptr);
        EXPECT_NE(handle, nullptr);
        if (active) {
            ShowWindow(handle, SW_SHOWNORMAL);
            SetForegroundWindow(handle);
            SetFocus(handle);
        } else {
            ShowWindow(handle, SW_SHOWNA);
        }
        pump(20);
    }
    ~HostWindow() { destroy(); }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    void destroy() {
        if (handle != nullptr) {
            DestroyWindow(handle);
            handle = nullptr;
        }
    }
    NativeParent parent() const { return NativeParent{reinterpret_cast<std::uintptr_t>(handle)}; }
    // The editor's window: the one child of ours of the editor's class.
    HWND editorWindow(HMODULE module = thisModule()) const {
        return FindWindowExW(handle, nullptr, editorClassName(module).c_str(), nullptr);
    }
    int children() const { return childWindows(handle); }

    HWND handle = nullptr;
};

std::unique_ptr<EditorView> makeView(Connection& connection, const brimtone::PluginIdentity& plugin = brimtone::kBrimtone) {
    const char* why = nullptr;
    auto view = EditorView::create(brimtone::ui::editorIdentity(plugin), connection, &why);
    EXPECT_NE(view, nullptr) << (why != nullptr ? why : "");
    return view;
}

// The editor drawn offline after the same calls the view makes.
std::vector<std::uint32_t> offline(float dryWet, double scale, Size size) {
    Connection listener;
    Editor editor(brimtone::ui::editorIdentity(brimtone::kBrimtone), listener);
    editor.setScale(scale);
    editor.setSize(size);
    editor.setDryWet(dryWet);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
    editor.draw({pixels.data(), size.width, size.height, size.width});
    return pixels;
}

std::size_t differences(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) {
        return a.size() > b.size() ? a.size() : b.size();
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        count += a[i] != b[i] ? 1u : 0u;
    }
    return count;
}

Size clientSize(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

LPARAM at(int x, int y) {
    return MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(static_cast<short>(y)));
}

// A wheel turn of `notches` over the window's point (x, y): WM_MOUSEWHEEL
// carries the position on the screen.
void wheel(HWND window, int x, int y, int notches) {
    POINT screen{x, y};
    ClientToScreen(window, &screen);
    SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(notches * WHEEL_DELTA))),
                 at(screen.x, screen.y));
}

// The Dry/Wet control's track at the default layout: along the bottom, 16
// logical units above the edge.
int trackY(Size size, double scale) {
    return size.height - static_cast<int>(std::lround(16.0 * scale));
}

TEST(Win32EditorView, SaysItIsWin32AndAvailable) {
    EXPECT_EQ(brimtone::ui::windowSystem(), brimtone::ui::WindowSystem::kWin32);
    const char* why = nullptr;
    EXPECT_TRUE(EditorView::available(&why)) << (why != nullptr ? why : "");
}

TEST(Win32EditorView, ClassUnderTheModulesHandleLivesWhileAnEditorDoes) {
    ASSERT_FALSE(classRegistered(thisModule()));
    HostWindow host;
    Connection first, second;
    auto one = makeView(first);
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(classRegistered(thisModule()));
    auto two = makeView(second);
    ASSERT_NE(two, nullptr);
    one.reset();
    EXPECT_TRUE(classRegistered(thisModule())) << "the class went while an editor was open";
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetClassInfoExW(thisModule(), editorClassName(thisModule()).c_str(), &info));
    EXPECT_EQ(info.hInstance, thisModule());
    EXPECT_EQ(info.style & CS_DBLCLKS, 0u) << "double-clicks are the editor's to tell apart";
    two.reset();
    EXPECT_FALSE(classRegistered(thisModule()));
}

TEST(Win32EditorView, AttachesAChildWindowOfTheHostsAtItsSize) {
    HostWindow host;
    Connection connection;
    auto view = makeView(connection);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->attached());
    EXPECT_EQ(host.editorWindow(), nullptr) << "a view made but not attached has no window";
    EXPECT_EQ(view->eventDescriptor(), -1);
    const char* why = nullptr;
    ASSERT_TRUE(view->attach(host.parent(), &why)) << (why != nullptr ? why : "");
    EXPECT_TRUE(view->attached());
    EXPECT_FALSE(view->attach(host.parent(), &why)) << "attached twice";
    HWND child = host.editorWindow();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), host.handle);
    EXPECT_NE(GetWindowLongPtrW(child, GWL_STYLE) & WS_CHILD, 0);
    EXPECT_TRUE(IsWindowVisible(child));
    const Size size = view->size();
    EXPECT_EQ(size.width, static_cast<int>(std::lround(Editor::kDefaultSize.width * view->scale())));
    EXPECT_EQ(clientSize(child).width, size.width);
    EXPECT_EQ(clientSize(child).height, size.height);

    view->setVisible(false);
    EXPECT_FALSE(IsWindowVisible(child));
    view->setVisible(true);
    EXPECT_TRUE(IsWindowVisible(child));

    view->detach();
    EXPECT_FALSE(view->attached());
    EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(host.children(), 0);
    ASSERT_TRUE(view->attach(host.parent(), &why)) << "a detached view attaches again";
    EXPECT_NE(host.editorWindow(), nullptr);
}

TEST(Win32EditorView, RefusesAParentThatIsNoWindow) {
    Connection connection;
    auto view = makeView(connection);
    ASSERT_NE(view, nullptr);
    const char* why = nullptr;
    EXPECT_FALSE(view->attach(NativeParent{0}, &why));
    ASSERT_NE(why, nullptr);
    EXPECT_FALSE(view->attach(NativeParent{0x7ffff0}, &why));
    EXPECT_FALSE(view->attached());
}

TEST(Win32EditorView, TimerDrawsTheConnectionsValuesAsTheOfflineRender) {
    HostWindow host;
    Connection connection;
    connection.value = 0.25f;
    auto view = makeView(connection);
    ASSERT_NE(view, nullptr);
    view->setScale(1.0);
    ASSERT_TRUE(view->attach(host.parent()));
    HWND child = host.editorWindow();
    pump(100);
    const Size size = view->size();
    EXPECT_EQ(differences(screenshot(child, size), offline(0.25f, 1.0, size)), 0u);

    // The host changes the value: the next timer tick draws it, with no call
    // of the host's into the view.
    connection.value = 0.8f;
    pump(100);
    EXPECT_EQ(differences(screenshot(child, size), offline(0.8f, 1.0, size)), 0u);
    EXPECT_NE(differences(offline(0.25f, 1.0, size), offline(0.8f, 1.0, size)), 0u);

    // Meter values are taken by the timer too.
    connection.meters = {3.0f, 6.0f};
    pump(100);
    EXPECT_TRUE(connection.meters.empty());
}

TEST(Win32EditorView, DragsWithTheMouseCapturedAndNeverTakesTheFocus) {
    HostWindow host(true);
    Connection connection;
    connection.value = 0.2f;
    auto view = makeView(connection);
    ASSERT_NE(view, nullptr);
    view->setScale(1.0);
    ASSERT_TRUE(view->attach(host.parent()));
    HWND child = host.editorWindow();
    const Size size = view->size();
    const int y = trackY(size, 1.0);
    HWND focusBefore = GetFocus();
    ASSERT_EQ(focusBefore, host.handle);

    SendMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, at(size.width / 2, y));
    EXPECT_EQ(GetCapture(), child) << "the mouse is captured during a drag";
    SendMessageW(child, WM_MOUSEMOVE, MK_LBUTTON, at(size.width / 2 + 40, y));
    // Outside the window, left of it: the drag goes on.
    SendMessageW(child, WM_MOUSEMOVE, MK_LBUTTON, at(size.width + 60, y - 300));
    SendMessageW(child, WM_LBUTTONUP, 0, at(size.width + 60, y - 300));
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_GE(connection.calls.size(), 3u);
    EXPECT_EQ(connection.calls.front(), 'b');
    EXPECT_EQ(connection.calls.back(), 'e');
    EXPECT_EQ(connection.calls.find('e'), connection.calls.size() - 1);
    ASSERT_FALSE(connection.changes.empty());
    for (std::size_t i = 1; i < connection.changes.size(); ++i) {
        EXPECT_GT(connection.changes[i], connection.changes[i - 1]) << "a drag to the right raises the value";
    }
    EXPECT_EQ(connection.changes.back(), 1.0f) << "dragged far past the end";
    EXPECT_NE(GetFocus(), child);
    EXPECT_EQ(GetFocus(), focusBefore);

    // The same with real input through the message queue.
    connection.calls.clear();
    PostMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, at(size.width / 4, y));
    PostMessageW(child, WM_MOUSEMOVE, MK_LBUTTON, at(size.width / 8, y));
    PostMessageW(child, WM_LBUTTONUP, 0, at(size.width / 8, y));
    pump(50);
    EXPECT_EQ(connection.calls.front(), 'b');
    EXPECT_EQ(connection.calls.back(), 'e');
    EXPECT_LT(connection.value, 1.0f);
    EXPECT_NE(GetFocus(), child);
}

TEST(Win32EditorView, ACaptureTakenAwayEndsTheGesture) {
    HostWindow host;
    Connection connection;
    auto view = makeView(connection);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->attach(host.parent()));
    HWND child = host.editorWindow();
    const Size size = view->size();
    const int y = trackY(size, view->scale());
    SendMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, at(size.width / 2, y));
    SendMessageW(child, WM_MOUSEMOVE, MK_LBUTTON, at(size.width / 2 + 30, y));
    ASSERT_EQ(connection.calls.front(), 'b');
    SetCapture(host.handle);  // a host's dialog takes the mouse
    EXPECT_EQ(connection.calls.back(), 'e');
    const std::size_t ended = connection.calls.size();
    SendMessageW(child, WM_MOUSEMOVE, MK_LBUTTON, at(size.width / 2 + 60, y));
    SendMessageW(child, WM_LBUTTONUP, 0, at(size.width / 2 + 60, y));
    EXPECT_EQ(connection.calls.size(), ended) << "no gesture after the capture went";
    ReleaseCapture();
}

TEST(Win32EditorView, WheelAndDoubleClickAreGesturesOfTheirOwn) {
    HostWindow host;
    Connection connection;
    connection.value = 0.5f;
    auto view = makeView(connection);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->attach(host.parent()));
    HWND child = host.editorWindow();
    const Size size = view->size();
    const int y = trackY(size, view->scale());
    wheel(child, size.width / 2, y, 1);
    EXPECT_EQ(connection.calls, "bce");
    EXPECT_GT(connection.value, 0.5f);

    connection.calls.clear();
    SendMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, at(size.width / 2, y));
    SendMessageW(child, WM_LBUTTONUP, 0, at(size.width / 2, y));
    SendMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, at(size.width / 2, y));
    SendMessageW(child, WM_LBUTTONUP, 0, at(size.width / 2, y));
    ASSERT_FALSE(connection.changes.empty());
    EXPECT_EQ(connection.changes.back(), 0.0f) << "a double-click goes to the default";
    EXPECT_EQ(connection.calls.back(), 'e');
}

TEST(Win32EditorView, ResizesWithinTheEditorsBoundsAndFollowsTheHost) {
    HostWindow host;
    Connection connection;
    auto view = makeView(connection);
    ASSERT_NE(view, nullptr);
    view->setScale(1.0);
    ASSERT_TRUE(view->attach(host.parent()));
    HWND child = host.editorWindow();
    struct Case {
        Size asked;
        Size expected;
    };
    const Case cases[] = {
        {{500, 260}, {500, 260}},
        {{100, 50}, Editor::kMinimumSize},
        {{5000, 5000}, Editor::kMaximumSize},
        {{360, 200}, {360, 200}},
    };
    for (const Case& c : cases) {
        const Size got = view->setSize(c.asked);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
        EXPECT_EQ(clientSize(child).width, c.expected.width);
        EXPECT_EQ(clientSize(child).height, c.expected.height);
        EXPECT_EQ(view->constrain(c.asked).width, c.expected.width);
    }
    // The host resizes the child itself.
    SetWindowPos(child, nullptr, 0, 0, 420, 230, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(view->size().width, 420);
    EXPECT_EQ(view->size().height, 230);
    pump(60);
    EXPECT_EQ(differences(screenshot(child, {420, 230}), offline(connection.value, 1.0, {420, 230})), 0u);

    // Scale 2 doubles the physical size; the window keeps its own until
    // setSize (the format adapter asks its host first); scale 0 goes back to
    // the desktop's (96 dpi here, scale 1).
    view->setSize({360, 200});
    view->setScale(2.0);
    EXPECT_EQ(view->scale(), 2.0);
    EXPECT_EQ(view->size().width, 720);
    EXPECT_EQ(clientSize(child).height, 200);
    view->setSize(view->size());
    EXPECT_EQ(clientSize(child).width, 720);
    EXPECT_EQ(clientSize(child).height, 400);
    pump(60);
    EXPECT_EQ(differences(screenshot(child, {720, 400}), offline(connection.value, 2.0, {720, 400})), 0u);
    view->setScale(0.0);
    EXPECT_EQ(view->scale(), 1.0);
    EXPECT_EQ(view->size().width, 360);
}

TEST(Win32EditorView, AHostThatDestroysItsWindowFirstLosesNothing) {
    Connection connection;
    auto view = makeView(connection);
    ASSERT_NE(view, nullptr);
    {
        HostWindow host;
        ASSERT_TRUE(view->attach(host.parent()));
        HWND child = host.editorWindow();
        const Size size = view->size();
        // In the middle of a drag, even.
        const int y = trackY(size, view->scale());
        SendMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, at(size.width / 2, y));
        SendMessageW(child, WM_MOUSEMOVE, MK_LBUTTON, at(size.width / 2 + 30, y));
        ASSERT_EQ(connection.calls.front(), 'b');
        host.destroy();
        EXPECT_FALSE(IsWindow(child));
    }
    EXPECT_FALSE(view->attached());
    ASSERT_FALSE(connection.calls.empty());
    EXPECT_EQ(connection.calls.back(), 'e') << "the gesture ended with the window";
    // Every call goes on working without a window.
    view->tick();
    view->handleEvents();
    view->setSize({400, 220});
    view->setScale(1.5);
    view->setVisible(true);
    view->detach();
    pump(50);
    view.reset();
    EXPECT_FALSE(classRegistered(thisModule()));
}

TEST(Win32EditorView, TwoEditorsAtOnceAreIndependent) {
    HostWindow hostA, hostB;
    Connection a, b;
    a.value = 0.1f;
    b.value = 0.9f;
    auto viewA = makeView(a);
    auto viewB = makeView(b, brimtone::kBrimtoneSteady);
    ASSERT_TRUE(viewA->attach(hostA.parent()));
    ASSERT_TRUE(viewB->attach(hostB.parent()));
    HWND childA = hostA.editorWindow();
    const Size size = viewA->size();
    SendMessageW(childA, WM_LBUTTONDOWN, MK_LBUTTON, at(size.width / 2, trackY(size, viewA->scale())));
    SendMessageW(childA, WM_MOUSEMOVE, MK_LBUTTON, at(size.width / 2 + 50, trackY(size, viewA->scale())));
    SendMessageW(childA, WM_LBUTTONUP, 0, at(size.width / 2 + 50, trackY(size, viewA->scale())));
    EXPECT_EQ(a.calls.front(), 'b');
    EXPECT_TRUE(b.calls.empty());
    EXPECT_EQ(b.value, 0.9f);
    viewA.reset();
    EXPECT_FALSE(IsWindow(childA));
    pump(50);
    HWND childB = hostB.editorWindow();
    ASSERT_NE(childB, nullptr);
    const Size sizeB = viewB->size();
    wheel(childB, sizeB.width / 2, trackY(sizeB, viewB->scale()), -1);
    EXPECT_EQ(b.calls, "bce") << "the second editor works after the first closed";
}

TEST(Win32EditorView, AHundredOpenCloseCyclesLeaveNothingBehind) {
    HostWindow host;
    Connection connection;
    auto cycle = [&] {
        auto view = makeView(connection);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->attach(host.parent()));
        pump(20);  // a few timer ticks and paints
        view.reset();
    };
    for (int i = 0; i < 5; ++i) {
        cycle();
    }
    pump(20);
    const long long heapBefore = heapBytesInUse();
    const DWORD gdiBefore = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    const DWORD userBefore = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    for (int i = 0; i < 100; ++i) {
        cycle();
        ASSERT_FALSE(classRegistered(thisModule())) << "cycle " << i;
        ASSERT_EQ(host.children(), 0) << "cycle " << i;
    }
    pump(20);
    const long long heapAfter = heapBytesInUse();
    std::printf("heap in use %lld -> %lld bytes over 100 cycles\n", heapBefore, heapAfter);
    EXPECT_LE(heapAfter - heapBefore, 4096) << "the cycles keep memory";
    // Windows counts a process's GDI and USER objects, which must come back
    // to their count; Wine does not (GetGuiResources fails there with
    // ERROR_CALL_NOT_IMPLEMENTED), and the classes and windows above are
    // what it can check.
    SetLastError(0);
    const DWORD gdiAfter = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    const DWORD userAfter = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    if (gdiAfter == 0 && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        std::printf("GDI and USER objects: not counted by this system (Wine)\n");
    } else {
        std::printf("GDI objects %lu -> %lu, USER objects %lu -> %lu\n", gdiBefore, gdiAfter, userBefore, userAfter);
        EXPECT_EQ(gdiAfter, gdiBefore);
        EXPECT_EQ(userAfter, userBefore);
    }
}

// Two DLLs holding the view (the same code under two file names, as two
// plug-in modules in one host): a class each, under each one's handle.
TEST(Win32EditorView, TwoModulesKeepTheirOwnClasses) {
    std::wstring first = BRIMTONE_VIEW_MODULE_A;
    std::wstring second = BRIMTONE_VIEW_MODULE_B;
    for (std::wstring* path : {&first, &second}) {
        for (wchar_t& c : *path) {
            c = c == L'/' ? L'\\' : c;
        }
    }
    HMODULE a = LoadLibraryW(first.c_str());
    HMODULE b = LoadLibraryW(second.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    using Open = void* (*)(HWND);
    using Close = void (*)(void*);
    using Gestures = int (*)(void*);
    auto find = [](HMODULE m, const char* name) { return reinterpret_cast<void (*)()>(GetProcAddress(m, name)); };
    const auto openA = reinterpret_cast<Open>(find(a, "editorOpen"));
    const auto openB = reinterpret_cast<Open>(find(b, "editorOpen"));
    const auto closeA = reinterpret_cast<Close>(find(a, "editorClose"));
    const auto closeB = reinterpret_cast<Close>(find(b, "editorClose"));
    const auto gesturesB = reinterpret_cast<Gestures>(find(b, "editorGestures"));
    ASSERT_TRUE(openA && openB && closeA && closeB && gesturesB);
    {
        HostWindow host;
        void* editorA = openA(host.handle);
        void* editorB = openB(host.handle);
        ASSERT_NE(editorA, nullptr);
        ASSERT_NE(editorB, nullptr);
        EXPECT_TRUE(classRegistered(a));
        EXPECT_TRUE(classRegistered(b));
        EXPECT_NE(host.editorWindow(a), nullptr);
        EXPECT_NE(host.editorWindow(b), nullptr);
        closeA(editorA);
        EXPECT_FALSE(classRegistered(a));
        EXPECT_TRUE(classRegistered(b)) << "closing one module's editor unregistered the other's class";
        HWND childB = host.editorWindow(b);
        ASSERT_NE(childB, nullptr);
        RECT r{};
        GetClientRect(childB, &r);
        wheel(childB, r.right / 2, r.bottom - 16, 1);
        EXPECT_EQ(gesturesB(editorB), 1);
        pump(50);
        closeB(editorB);
        EXPECT_FALSE(classRegistered(b));
    }
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_TRUE(FreeLibrary(b));
}

}  // namespace
