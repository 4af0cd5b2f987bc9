// A VST3 host's side of a plug-in's editor on Linux: the frame around the
// view (IPlugFrame), the run loop it lends the view (Linux::IRunLoop, over
// hostkit/run_loop.h), the component handler that hears the edits, and one
// open editor driven through the calls hosts make, in the orders they make
// them. Options give the ways of particular hosts (Ardour calls onSize from
// inside resizeView; some hosts give the run loop only through the host
// context).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "hostkit/run_loop.h"
#include "vst3/interface/vst3_audio.h"
#include "vst3/interface/vst3_gui.h"

namespace brimtone::hostkit::vst3host {

using namespace brimtone::vst3;

// Linux::IRunLoop over a RunLoop: one handler per descriptor, timers of a
// period > 0 (0 is refused, as Ardour and JUCE refuse it). Also a host
// context: it answers IRunLoop through queryInterface.
class RunLoopService final : public linux_ui::IRunLoop {
public:
    explicit RunLoopService(RunLoop& runLoop) : loop(runLoop) {}
    virtual ~RunLoopService() = default;

    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef iid, void** object) override;
    uint32 BRIMTONE_VST3_CALL addRef() override { return static_cast<uint32>(++references); }
    uint32 BRIMTONE_VST3_CALL release() override { return static_cast<uint32>(--references); }
    tresult BRIMTONE_VST3_CALL registerEventHandler(linux_ui::IEventHandler* handler,
                                                    linux_ui::FileDescriptor fd) override;
    tresult BRIMTONE_VST3_CALL unregisterEventHandler(linux_ui::IEventHandler* handler) override;
    tresult BRIMTONE_VST3_CALL registerTimer(linux_ui::ITimerHandler* handler,
                                             linux_ui::TimerInterval milliseconds) override;
    tresult BRIMTONE_VST3_CALL unregisterTimer(linux_ui::ITimerHandler* handler) override;

    std::size_t eventHandlers() const { return events.size(); }
    std::size_t timerHandlers() const { return timers.size(); }
    // References the plug-in holds (1: none).
    int references = 1;

private:
    RunLoop& loop;
    std::map<linux_ui::IEventHandler*, RunLoop::Handle> events;
    std::map<linux_ui::ITimerHandler*, RunLoop::Handle> timers;
};

// Hears a controller's edits (on the UI thread).
class ComponentHandler final : public IComponentHandler {
public:
    virtual ~ComponentHandler() = default;
    std::function<void(ParamId)> onBegin;
    std::function<void(ParamId, ParamValue)> onPerform;
    std::function<void(ParamId)> onEnd;

    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef iid, void** object) override;
    uint32 BRIMTONE_VST3_CALL addRef() override { return static_cast<uint32>(++references); }
    uint32 BRIMTONE_VST3_CALL release() override { return static_cast<uint32>(--references); }
    tresult BRIMTONE_VST3_CALL beginEdit(ParamId id) override;
    tresult BRIMTONE_VST3_CALL performEdit(ParamId id, ParamValue valueNormalized) override;
    tresult BRIMTONE_VST3_CALL endEdit(ParamId id) override;
    tresult BRIMTONE_VST3_CALL restartComponent(int32) override { return kResultOk; }
    int references = 1;
};

struct EditorOptions {
    // The frame answers IRunLoop (false: only a host context can).
    bool runLoopOnFrame = true;
    // Ardour's way: resizeView calls onSize before it returns. Otherwise
    // onSize comes from the next round of the run loop.
    bool onSizeInsideResizeView = true;
    // A content scale set before attached() (0: none is set).
    float scaleBeforeAttach = 0.0f;
};

// One open editor of a controller, in a window of the host's.
class Editor final : private IPlugFrame {
public:
    // createView("editor") (then with no name, as Ardour retries),
    // isPlatformTypeSupported, setFrame, the scale, getSize, the parent
    // resized to it, attached. Null, with one line of why, when the plug-in
    // has no editor or refuses a step.
    static std::unique_ptr<Editor> open(IEditController* controller, RunLoop& loop, std::uintptr_t parent,
                                        std::function<void(int, int)> resizeParent, const EditorOptions& options,
                                        std::string& why);
    // removed(), setFrame(nullptr), the view released.
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    IPlugView* view() const { return plugView; }
    RunLoopService& runLoop() { return service; }
    // The view's size, as getSize answers.
    ViewRect size() const;
    // The host resizes the window: checkSizeConstraint, then onSize with
    // what it answered; the size taken.
    ViewRect resize(int width, int height);
    // setContentScaleFactor; false when the view has no content scaling.
    bool setScale(float scale);
    // The resizeView calls the view made, and the one under way (nested
    // calls would be re-entry).
    int resizeRequests = 0;
    int deepestResize = 0;

private:
    Editor(RunLoop& loop, std::function<void(int, int)> resizeParent, const EditorOptions& options);
    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef iid, void** object) override;
    uint32 BRIMTONE_VST3_CALL addRef() override { return 1; }
    uint32 BRIMTONE_VST3_CALL release() override { return 1; }
    tresult BRIMTONE_VST3_CALL resizeView(IPlugView* view, ViewRect* newSize) override;

    RunLoop& loop;
    RunLoopService service;
    std::function<void(int, int)> resizeParent;
    EditorOptions options;
    IPlugView* plugView = nullptr;
    bool attachedToParent = false;
    int resizeDepth = 0;
    RunLoop::Handle deferredResize = 0;
    ViewRect deferredSize{0, 0, 0, 0};
};

}  // namespace brimtone::hostkit::vst3host
