/*
 * Hosts a VST3 plug-in's editor: it lends the view a run loop, passes on parameter edits, and
 * drives one view from creation to release. Editor::open walks the view through its start-up
 * calls, and the Editor's destructor undoes as many of them as were made. In between, size changes
 * travel both ways: resize carries the host's wishes to the view, and resizeView carries the
 * view's to the parent window. RunLoopService turns the plug-in's handlers into RunLoop entries,
 * holding a reference to each handler while it is registered.
 */
#include "hostkit/vst3_editor_host.h"

#include <algorithm>

namespace brimtone::hostkit::vst3host {

namespace {

// The windows this host embeds editors in: X11 on Linux, HWND on Windows.
#if defined(_WIN32)
constexpr FIDString kPlatformType = kPlatformTypeHwnd;
constexpr const char* kPlatformWindows = "HWND";
#else
constexpr FIDString kPlatformType = kPlatformTypeX11EmbedWindowId;
constexpr const char* kPlatformWindows = "X11";
#endif

}  // namespace

// ---------------------------------------------------------------------------
// The run loop

tresult RunLoopService::queryInterface(TuidRef iid, void** object) {
    if (object == nullptr) {
        return kInvalidArgument;
    }
    *object = nullptr;
    if (sameUid(iid, kFUnknownIid) || sameUid(iid, linux_ui::kIRunLoopIid)) {
        *object = static_cast<linux_ui::IRunLoop*>(this);
        // The caller owes a release for this reference, but the count is bookkeeping only: release
        // never deletes the object.
        addRef();
        return kResultOk;
    }
    return kNoInterface;
}

tresult RunLoopService::registerEventHandler(linux_ui::IEventHandler* handler, linux_ui::FileDescriptor fd) {
    // The map is keyed by handler, so one handler object can watch one descriptor at a time; a
    // second registration is refused even for another descriptor.
    if (handler == nullptr || events.count(handler) != 0) {
        return kInvalidArgument;
    }
    const RunLoop::Handle handle = loop.watch(fd, [handler, fd] { handler->onFDIsSet(fd); });
    if (handle == 0) {
        return kInvalidArgument;  // a bad descriptor, or one watched already
    }
    // The reference is taken only once the loop has accepted the descriptor, so a refused handler
    // keeps its count unchanged.
    handler->addRef();
    events[handler] = handle;
    return kResultOk;
}

tresult RunLoopService::unregisterEventHandler(linux_ui::IEventHandler* handler) {
    const auto it = events.find(handler);
    if (it == events.end()) {
        return kInvalidArgument;
    }
    // The loop entry and the map entry go before the release, which may destroy the handler: the
    // loop's closure holds only a bare pointer to it.
    loop.cancel(it->second);
    events.erase(it);
    handler->release();
    return kResultOk;
}

tresult RunLoopService::registerTimer(linux_ui::ITimerHandler* handler, linux_ui::TimerInterval milliseconds) {
    if (handler == nullptr || milliseconds == 0 || timers.count(handler) != 0) {
        return kInvalidArgument;
    }
    // Periods are capped at a minute, so 90000 fires every 60000 ms. The cap is applied before the
    // narrowing cast, which keeps a large interval from wrapping to a short one.
    const auto period = static_cast<std::uint32_t>(std::min<linux_ui::TimerInterval>(milliseconds, 60000));
    const RunLoop::Handle handle = loop.every(period, [handler] { handler->onTimer(); });
    handler->addRef();
    timers[handler] = handle;
    return kResultOk;
}

tresult RunLoopService::unregisterTimer(linux_ui::ITimerHandler* handler) {
    const auto it = timers.find(handler);
    if (it == timers.end()) {
        return kInvalidArgument;
    }
    loop.cancel(it->second);
    timers.erase(it);
    handler->release();
    return kResultOk;
}

// ---------------------------------------------------------------------------
// The component handler

tresult ComponentHandler::queryInterface(TuidRef iid, void** object) {
    if (object == nullptr) {
        return kInvalidArgument;
    }
    *object = nullptr;
    if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIComponentHandlerIid)) {
        *object = static_cast<IComponentHandler*>(this);
        addRef();
        return kResultOk;
    }
    return kNoInterface;
}

tresult ComponentHandler::beginEdit(ParamId id) {
    // The callbacks are optional; with none set the edit is still answered with kResultOk.
    if (onBegin) onBegin(id);
    return kResultOk;
}

tresult ComponentHandler::performEdit(ParamId id, ParamValue valueNormalized) {
    if (onPerform) onPerform(id, valueNormalized);
    return kResultOk;
}

tresult ComponentHandler::endEdit(ParamId id) {
    if (onEnd) onEnd(id);
    return kResultOk;
}

// ---------------------------------------------------------------------------
// The editor

Editor::Editor(RunLoop& runLoop, std::function<void(int, int)> resize, const EditorOptions& o)
    : loop(runLoop), service(runLoop), resizeParent(std::move(resize)), options(o) {}

std::unique_ptr<Editor> Editor::open(IEditController* controller, RunLoop& loop, std::uintptr_t parent,
                                     std::function<void(int, int)> resizeParent, const EditorOptions& options,
                                     std::string& why) {
    if (controller == nullptr) {
        why = "the plug-in has no edit controller, so no editor";
        return nullptr;
    }
    std::unique_ptr<Editor> editor(new Editor(loop, std::move(resizeParent), options));
    IPlugView* view = controller->createView("editor");
    if (view == nullptr) {
        view = controller->createView(nullptr);
    }
    if (view == nullptr) {
        why = "the plug-in has no editor here (its controller makes no view)";
        return nullptr;
    }
    // From here on the Editor owns the view, so each early return below releases it through the
    // destructor.
    editor->plugView = view;
    if (view->isPlatformTypeSupported(kPlatformType) != kResultTrue) {
        why = std::string("the plug-in's editor does not embed in ") + kPlatformWindows + " windows";
        return nullptr;
    }
    // The frame is set before attached(), so the view can already ask it for the run loop or a
    // resize while attaching. resizeView compares against plugView, which therefore has to be set
    // first.
    view->setFrame(editor.get());
    if (options.scaleBeforeAttach > 0.0f) {
        editor->setScale(options.scaleBeforeAttach);
    }
    // Read after the scale is set, since scaling may change the size the view reports.
    const ViewRect s = editor->size();
    if (editor->resizeParent) {
        editor->resizeParent(s.width(), s.height());
    }
    if (view->attached(reinterpret_cast<void*>(parent), kPlatformType) != kResultOk) {
        why = "the plug-in's editor refused to attach to the window";
        return nullptr;
    }
    // Set only on success, so that the destructor calls removed() only on a view that was
    // attached.
    editor->attachedToParent = true;
    return editor;
}

Editor::~Editor() {
    // The pending timer's closure captures this Editor, so it must not outlive it.
    if (deferredResize != 0) {
        loop.cancel(deferredResize);
    }
    if (plugView == nullptr) {
        return;
    }
    if (attachedToParent) {
        plugView->removed();
    }
    plugView->setFrame(nullptr);
    plugView->release();
}

ViewRect Editor::size() const {
    ViewRect rect{0, 0, 0, 0};
    plugView->getSize(&rect);
    return rect;
}

ViewRect Editor::resize(int width, int height) {
    ViewRect rect{0, 0, width, height};
    if (plugView->canResize() == kResultTrue) {
        // The view may rewrite the rectangle in place: if 500x300 is asked and it answers 600x400,
        // the parent and onSize both get 600x400.
        plugView->checkSizeConstraint(&rect);
    } else {
        // A view of fixed size ignores the request, and the parent is set back to the view's
        // current size.
        rect = size();
    }
    if (resizeParent) {
        resizeParent(rect.width(), rect.height());
    }
    plugView->onSize(&rect);
    return size();
}

bool Editor::setScale(float scale) {
    void* found = nullptr;
    if (plugView->queryInterface(kIPlugViewContentScaleSupportIid.data(), &found) != kResultOk || found == nullptr) {
        return false;
    }
    auto* scaling = static_cast<IPlugViewContentScaleSupport*>(found);
    const bool taken = scaling->setContentScaleFactor(scale) == kResultOk;
    scaling->release();
    return taken;
}

tresult Editor::queryInterface(TuidRef iid, void** object) {
    if (object == nullptr) {
        return kInvalidArgument;
    }
    *object = nullptr;
    if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIPlugFrameIid)) {
        *object = static_cast<IPlugFrame*>(this);
        // No reference is counted: the Editor's lifetime belongs to its unique_ptr, and addRef and
        // release are constants.
        return kResultOk;
    }
    if (options.runLoopOnFrame && sameUid(iid, linux_ui::kIRunLoopIid)) {
        return service.queryInterface(iid, object);
    }
    return kNoInterface;
}

tresult Editor::resizeView(IPlugView* view, ViewRect* newSize) {
    if (view != plugView || newSize == nullptr) {
        return kInvalidArgument;
    }
    ++resizeRequests;
    ++resizeDepth;
    // A resizeView made from inside onSize or resizeParent runs at depth 2, and the deepest level
    // seen is kept.
    deepestResize = std::max(deepestResize, resizeDepth);
    ViewRect rect = *newSize;
    if (resizeParent) {
        resizeParent(rect.width(), rect.height());
    }
    if (options.onSizeInsideResizeView) {
        plugView->onSize(&rect);
    } else {
        // The answer comes from the next round, as a host's resize event
        // would bring it.
        deferredSize = rect;
        // Requests made before the timer fires share it, and the last size wins: 400x300 then
        // 500x350 gives one onSize with 500x350, though the parent was resized twice.
        if (deferredResize == 0) {
            deferredResize = loop.every(1, [this] {
                // Cancelling first makes the periodic timer fire once. The handle is cleared and
                // the size copied before onSize, because the view may call resizeView from there,
                // which must be able to start a new timer and overwrite deferredSize.
                loop.cancel(deferredResize);
                deferredResize = 0;
                ViewRect r = deferredSize;
                plugView->onSize(&r);
            });
        }
    }
    --resizeDepth;
    return kResultOk;
}

}  // namespace brimtone::hostkit::vst3host
