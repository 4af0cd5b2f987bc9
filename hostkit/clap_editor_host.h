// A CLAP host's side of a plug-in's editor on Linux: a host record whose
// extensions lend the editor what it needs (timer-support and
// posix-fd-support over hostkit/run_loop.h, gui with request_resize, params
// with request_flush), an output list that keeps the editor's gesture and
// value events, and one open editor driven through clap.gui in the orders
// different hosts call it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "clap/interface/clap_abi.h"
#include "hostkit/run_loop.h"

namespace brimtone::hostkit::claphost {

namespace clap = brimtone::clap;

// What the host record offers; tests leave parts out.
struct Offer {
    bool timers = true;
    bool descriptors = true;
    bool gui = true;
    bool params = true;
};

class EditorServices {
public:
    EditorServices(const char* name, const char* version, Offer offer = {});
    EditorServices(const EditorServices&) = delete;
    EditorServices& operator=(const EditorServices&) = delete;
    ~EditorServices();

    const clap::Host* host() const { return &record; }
    // The plug-in the timers and descriptors call back, and the loop they
    // run on (null: registering fails). Main thread.
    void attach(const clap::Plugin* plugin, RunLoop* loop);

    // Timer ids count from 0, as Qtractor's do.
    std::size_t timers() const { return timerHandles.size(); }
    std::size_t descriptors() const { return fdHandles.size(); }
    // Whether the plug-in asked for a flush since the last call (any thread).
    bool takeFlushRequest() { return flushRequested.exchange(false); }
    // Called with the size of each request_resize; answers whether the host
    // took it.
    std::function<bool(std::uint32_t, std::uint32_t)> onRequestResize;
    int resizeRequests = 0;
    // Calls on_timer with an id the host never gave, each round, this
    // many times (a plug-in must ignore them).
    int strayTimerCalls = 0;

private:
    static const void* BRIMTONE_CLAP_CALL extension(const clap::Host* host, const char* id);
    static EditorServices& of(const clap::Host* host);
    bool registerTimer(std::uint32_t periodMs, clap::Id* id);
    bool unregisterTimer(clap::Id id);
    bool registerFd(int fd);
    bool unregisterFd(int fd);

    clap::Host record{};
    Offer offer;
    const clap::Plugin* plugin = nullptr;
    RunLoop* loop = nullptr;
    RunLoop::Handle strayHandle = 0;
    std::map<clap::Id, RunLoop::Handle> timerHandles;
    std::map<int, RunLoop::Handle> fdHandles;
    clap::Id nextTimer = 0;
    std::atomic<bool> flushRequested{false};
    clap::HostTimerSupport timerSupport{};
    clap::HostPosixFdSupport fdSupport{};
    clap::HostGui gui{};
    clap::HostParams params{};
};

// An output list that keeps the parameter value and gesture events of one
// call, in room made beforehand (pushing never allocates); others are
// taken and dropped.
class EditCapture {
public:
    struct Event {
        std::uint16_t type;  // kEventParamValue, kEventParamGestureBegin or End
        clap::Id paramId;
        double value;
    };
    static constexpr std::size_t kCapacity = 64;
    EditCapture();
    EditCapture(const EditCapture&) = delete;
    EditCapture& operator=(const EditCapture&) = delete;
    const clap::OutputEvents* get() const { return &list; }
    void clear() { count = 0; }
    std::size_t size() const { return count; }
    const Event& operator[](std::size_t i) const { return events[i]; }

private:
    clap::OutputEvents list{};
    std::array<Event, kCapacity> events{};
    std::size_t count = 0;
};

// The order a host calls clap.gui in when it opens the editor.
enum class GuiOrder {
    // As the extension describes it: create, set_scale, can_resize,
    // get_size, set_parent, show.
    kDescribed,
    // Qtractor's: create, set_parent, then get_size, then show; no scale.
    kParentFirst,
    // Scale and resizability asked before create, then as described.
    kAskFirst,
};

class Editor {
public:
    // Null, with one line of why, when the plug-in has no gui for embedded
    // X11 windows or refuses a step.
    static std::unique_ptr<Editor> open(const clap::Plugin* plugin, std::uintptr_t parent, GuiOrder order,
                                        double scale, std::function<void(int, int)> resizeParent, std::string& why);
    // hide, destroy.
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    const clap::PluginGui* gui() const { return extension; }
    std::pair<std::uint32_t, std::uint32_t> size() const;
    // adjust_size, then set_size with its answer; the size taken.
    std::pair<std::uint32_t, std::uint32_t> resize(std::uint32_t width, std::uint32_t height);
    bool setScale(double scale);
    bool show();
    bool hide();

private:
    Editor(const clap::Plugin* owner, const clap::PluginGui* gui) : plugin(owner), extension(gui) {}
    const clap::Plugin* plugin;
    const clap::PluginGui* extension;
    std::function<void(int, int)> resizeParent;
};

}  // namespace brimtone::hostkit::claphost
