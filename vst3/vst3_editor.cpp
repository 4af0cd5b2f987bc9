// Brimtone's VST3 editor, as Linux and Windows hosts open views:
//  - createView makes the view, connected to the window system and sized,
//    so getSize, setContentScaleFactor and checkSizeConstraint answer before
//    attached();
//  - attached() embeds it in the host's window: on Linux only with the
//    host's run loop (IRunLoop, from the frame or else the host context),
//    where the view registers one event handler on its X connection's
//    descriptor and one 16 ms timer, both unregistered in removed(). Both
//    handlers never block and take spurious calls (some hosts call the
//    descriptor's handler many times an idle round with nothing pending);
//  - the view's window changes its size in onSize only. A new content scale
//    asks the host for the new size with the frame's resizeView, and some
//    hosts (Ardour) answer with onSize from inside that call (a host that
//    refuses keeps the old size, which the editor then fits); a size onSize
//    gives that the editor does not take is corrected with a resizeView
//    from the next timer tick, never from inside onSize;
//  - edits go to the host as beginEdit / performEdit / endEdit on the
//    component handler, and to the processor at once (controller and
//    processor are one object: the value is the core's);
//  - the meter is read from the core, where the processor left it at its
//    report pace. Hosts hand the processor's output parameter to the
//    controller (setParamNormalized of the meter), but not all of them, and
//    not at once: the core has the value in every host.
#include "vst3/vst3_editor.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "ui/editor_view.h"
#include "vst3/brimtone_vst3.h"

namespace brimtone::vst3 {
namespace {

using linux_ui::IEventHandler;
using linux_ui::IRunLoop;
using linux_ui::ITimerHandler;

constexpr linux_ui::TimerInterval kTimerMilliseconds = 16;
constexpr ParamId kDryWetParam = static_cast<ParamId>(kParamDryWet);

bool platformTypeSupported(FIDString type) noexcept {
    if (type == nullptr) {
        return false;
    }
    const std::string_view name(type);
    switch (ui::windowSystem()) {
        case ui::WindowSystem::kX11:
            return name == kPlatformTypeX11EmbedWindowId;
        case ui::WindowSystem::kWin32:
            return name == kPlatformTypeHwnd;
        case ui::WindowSystem::kNone:
            break;
    }
    return false;
}

class EditorPlugView final : public IPlugView,
                             public IPlugViewContentScaleSupport,
                             public IEventHandler,
                             public ITimerHandler,
                             public ui::EditorConnection {
public:
    explicit EditorPlugView(BrimtoneVst3& plugin) noexcept : owner(plugin) { owner.addRef(); }
    virtual ~EditorPlugView() {
        stopRunLoop();
        view.reset();
        owner.release();
    }
    EditorPlugView(const EditorPlugView&) = delete;
    EditorPlugView& operator=(const EditorPlugView&) = delete;

    bool open() noexcept {
        view = ui::EditorView::create(ui::editorIdentity(owner.pluginCore().identity()), *this);
        reportsAtOpen = owner.meterReports();
        return view != nullptr;
    }

    // FUnknown: one object, five interfaces.
    tresult BRIMTONE_VST3_CALL queryInterface(TuidRef iid, void** object) override {
        if (object == nullptr) {
            return kInvalidArgument;
        }
        *object = nullptr;
        if (iid == nullptr) {
            return kInvalidArgument;
        }
        if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIPlugViewIid)) {
            *object = static_cast<IPlugView*>(this);
        } else if (sameUid(iid, kIPlugViewContentScaleSupportIid)) {
            *object = static_cast<IPlugViewContentScaleSupport*>(this);
        } else if (sameUid(iid, linux_ui::kIEventHandlerIid)) {
            *object = static_cast<IEventHandler*>(this);
        } else if (sameUid(iid, linux_ui::kITimerHandlerIid)) {
            *object = static_cast<ITimerHandler*>(this);
        } else {
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 BRIMTONE_VST3_CALL addRef() override { return references.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32 BRIMTONE_VST3_CALL release() override {
        const uint32 left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // IPlugView
    tresult BRIMTONE_VST3_CALL isPlatformTypeSupported(FIDString type) override {
        return platformTypeSupported(type) ? kResultTrue : kResultFalse;
    }

    tresult BRIMTONE_VST3_CALL attached(void* parent, FIDString type) override {
        if (parent == nullptr || !platformTypeSupported(type) || view->attached()) {
            return kResultFalse;
        }
        if (ui::windowSystem() == ui::WindowSystem::kX11) {
            runLoop = findRunLoop();
            if (runLoop == nullptr) {
                return kResultFalse;  // an X11 view without the host's run loop cannot be served
            }
        }
        if (!view->attach(ui::NativeParent{reinterpret_cast<std::uintptr_t>(parent)})) {
            stopRunLoop();
            return kResultFalse;
        }
        if (runLoop != nullptr) {
            const int fd = view->eventDescriptor();
            handlerRegistered = fd >= 0 && runLoop->registerEventHandler(this, fd) == kResultOk;
            timerRegistered = runLoop->registerTimer(this, kTimerMilliseconds) == kResultOk;
        }
        return kResultOk;
    }

    tresult BRIMTONE_VST3_CALL removed() override {
        stopRunLoop();
        view->detach();
        return kResultOk;
    }

    // The window gets its pointer and wheel events itself; keys are the
    // host's (the editor takes no focus).
    tresult BRIMTONE_VST3_CALL onWheel(float /*distance*/) override { return kResultFalse; }
    tresult BRIMTONE_VST3_CALL onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult BRIMTONE_VST3_CALL onKeyUp(char16, int16, int16) override { return kResultFalse; }

    tresult BRIMTONE_VST3_CALL getSize(ViewRect* size) override {
        if (size == nullptr) {
            return kInvalidArgument;
        }
        const ui::Size s = view->size();
        *size = ViewRect{0, 0, s.width, s.height};
        return kResultOk;
    }

    tresult BRIMTONE_VST3_CALL onSize(ViewRect* newSize) override {
        if (newSize == nullptr) {
            return kInvalidArgument;
        }
        const ui::Size asked{newSize->width(), newSize->height()};
        const ui::Size taken = view->setSize(asked);
        // A size the editor does not take: the host hears of the one it
        // took from the next tick (a resizeView from in here would come back
        // into onSize on some hosts).
        correctionDue = taken.width != asked.width || taken.height != asked.height;
        return kResultOk;
    }

    tresult BRIMTONE_VST3_CALL onFocus(TBool /*state*/) override { return kResultOk; }

    tresult BRIMTONE_VST3_CALL setFrame(IPlugFrame* newFrame) override {
        frame = newFrame;
        return kResultOk;
    }

    tresult BRIMTONE_VST3_CALL canResize() override { return kResultTrue; }

    tresult BRIMTONE_VST3_CALL checkSizeConstraint(ViewRect* rect) override {
        if (rect == nullptr) {
            return kInvalidArgument;
        }
        const ui::Size s = view->constrain(ui::Size{rect->width(), rect->height()});
        rect->right = rect->left + s.width;
        rect->bottom = rect->top + s.height;
        return kResultTrue;
    }

    // IPlugViewContentScaleSupport: at any time the view lives.
    tresult BRIMTONE_VST3_CALL setContentScaleFactor(ScaleFactor factor) override {
        if (!(factor > 0.0f)) {
            return kResultFalse;
        }
        const ui::Size before = view->size();
        view->setScale(static_cast<double>(factor));
        const ui::Size after = view->size();
        // The window changes size in onSize, once the host has the new size;
        // a host that refuses it keeps the old one, which the editor fits.
        if ((after.width != before.width || after.height != before.height) && view->attached() &&
            !askHostToResize()) {
            view->setSize(before);
        }
        return kResultOk;
    }

    // Linux::IEventHandler and ITimerHandler.
    void BRIMTONE_VST3_CALL onFDIsSet(linux_ui::FileDescriptor /*fd*/) override { view->handleEvents(); }
    void BRIMTONE_VST3_CALL onTimer() override {
        if (view->broken() && handlerRegistered) {
            // The X server went away: its descriptor would stay readable
            // for ever, so the host stops watching it.
            runLoop->unregisterEventHandler(this);
            handlerRegistered = false;
        }
        if (correctionDue && !inResizeView) {
            correctionDue = false;
            askHostToResize();
        }
        view->tick();
    }

    // ui::EditorConnection
    float dryWet() override { return owner.pluginCore().dryWet(); }
    // From the processor's first report after the editor opened on, the
    // latest reading on every tick, so that a steady one scrolls on as a
    // flat line, as in the LV2 UI (ui/editor.h).
    bool takeMeter(float& db) override {
        if (!reported) {
            if (owner.meterReports() == reportsAtOpen) {
                return false;
            }
            reported = true;
        }
        db = owner.pluginCore().gainMeterBoth();
        return true;
    }
    void beginGesture() override {
        if (IComponentHandler* handler = owner.componentHandler()) {
            handler->beginEdit(kDryWetParam);
        }
    }
    void changeValue(float value) override {
        owner.pluginCore().setDryWet(value);
        if (IComponentHandler* handler = owner.componentHandler()) {
            handler->performEdit(kDryWetParam, static_cast<ParamValue>(owner.pluginCore().dryWet()));
        }
    }
    void endGesture() override {
        if (IComponentHandler* handler = owner.componentHandler()) {
            handler->endEdit(kDryWetParam);
        }
    }

private:
    IRunLoop* findRunLoop() noexcept {
        void* found = nullptr;
        if (frame != nullptr && frame->queryInterface(linux_ui::kIRunLoopIid.data(), &found) == kResultOk &&
            found != nullptr) {
            return static_cast<IRunLoop*>(found);
        }
        found = nullptr;
        if (FUnknown* context = owner.hostContext();
            context != nullptr && context->queryInterface(linux_ui::kIRunLoopIid.data(), &found) == kResultOk &&
            found != nullptr) {
            return static_cast<IRunLoop*>(found);
        }
        return nullptr;
    }

    void stopRunLoop() noexcept {
        if (runLoop == nullptr) {
            return;
        }
        if (timerRegistered) {
            runLoop->unregisterTimer(this);
        }
        if (handlerRegistered) {
            runLoop->unregisterEventHandler(this);
        }
        timerRegistered = false;
        handlerRegistered = false;
        runLoop->release();
        runLoop = nullptr;
    }

    // Asks the host for the view's size; its answer, onSize, may come from
    // inside the call. False when there is no frame or the host refuses.
    bool askHostToResize() noexcept {
        if (frame == nullptr || inResizeView || !view->attached()) {
            return false;
        }
        const ui::Size s = view->size();
        ViewRect rect{0, 0, s.width, s.height};
        inResizeView = true;
        const tresult answer = frame->resizeView(this, &rect);
        inResizeView = false;
        return answer == kResultOk;
    }

    std::atomic<uint32> references{1};
    BrimtoneVst3& owner;
    std::unique_ptr<ui::EditorView> view;
    IPlugFrame* frame = nullptr;
    IRunLoop* runLoop = nullptr;
    bool handlerRegistered = false;
    bool timerRegistered = false;
    bool inResizeView = false;
    bool correctionDue = false;
    uint32 reportsAtOpen = 0;
    bool reported = false;
};

}  // namespace

IPlugView* createEditorView(BrimtoneVst3& owner) noexcept {
    if (!ui::EditorView::available()) {
        return nullptr;
    }
    auto* view = new (std::nothrow) EditorPlugView(owner);
    if (view == nullptr) {
        return nullptr;
    }
    if (!view->open()) {
        view->release();
        return nullptr;
    }
    return view;
}

}  // namespace brimtone::vst3
