// The editor interfaces of our VST3 layer: the plug-in's view and the host's
// frame around it, content scaling, and the run loop a Linux host lends its
// plug-ins' views (an event handler per descriptor, timers). Layouts, method
// order and identifier values follow the published interface; the
// declarations are our own.
#pragma once

#include "vst3/interface/vst3_base.h"

namespace brimtone::vst3 {

inline constexpr Uid kIPlugViewIid = makeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
inline constexpr Uid kIPlugFrameIid = makeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
inline constexpr Uid kIPlugViewContentScaleSupportIid = makeUid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);

// The window types a host hands attached(): an HWND on Windows, an X11
// window id (an integer in the pointer) on Linux.
inline constexpr const char8* kPlatformTypeHwnd = "HWND";
inline constexpr const char8* kPlatformTypeX11EmbedWindowId = "X11EmbedWindowID";

// A rectangle in the parent's coordinates: physical pixels on Windows and
// Linux.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;

    int32 width() const noexcept { return right - left; }
    int32 height() const noexcept { return bottom - top; }
};

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    virtual tresult BRIMTONE_VST3_CALL isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult BRIMTONE_VST3_CALL attached(void* parent, FIDString type) = 0;
    virtual tresult BRIMTONE_VST3_CALL removed() = 0;
    virtual tresult BRIMTONE_VST3_CALL onWheel(float distance) = 0;
    virtual tresult BRIMTONE_VST3_CALL onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult BRIMTONE_VST3_CALL onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult BRIMTONE_VST3_CALL getSize(ViewRect* size) = 0;
    virtual tresult BRIMTONE_VST3_CALL onSize(ViewRect* newSize) = 0;
    virtual tresult BRIMTONE_VST3_CALL onFocus(TBool state) = 0;
    virtual tresult BRIMTONE_VST3_CALL setFrame(IPlugFrame* frame) = 0;
    virtual tresult BRIMTONE_VST3_CALL canResize() = 0;
    virtual tresult BRIMTONE_VST3_CALL checkSizeConstraint(ViewRect* rect) = 0;

protected:
    ~IPlugView() = default;
};

// The host's side of a view: a view asks it to resize the window, and the
// host answers with the view's onSize (on some hosts from inside this call).
class IPlugFrame : public FUnknown {
public:
    virtual tresult BRIMTONE_VST3_CALL resizeView(IPlugView* view, ViewRect* newSize) = 0;

protected:
    ~IPlugFrame() = default;
};

// The content scale (1 at 96 dpi on Windows and Linux); a host may set it
// before or after attached(), at any time the view lives.
class IPlugViewContentScaleSupport : public FUnknown {
public:
    using ScaleFactor = float;
    virtual tresult BRIMTONE_VST3_CALL setContentScaleFactor(ScaleFactor factor) = 0;

protected:
    ~IPlugViewContentScaleSupport() = default;
};

namespace linux_ui {

using TimerInterval = uint64;
using FileDescriptor = int;

inline constexpr Uid kIEventHandlerIid = makeUid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr Uid kITimerHandlerIid = makeUid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
inline constexpr Uid kIRunLoopIid = makeUid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

// Called by the host's run loop on its UI thread when a registered
// descriptor is readable (some hosts also when it is not).
class IEventHandler : public FUnknown {
public:
    virtual void BRIMTONE_VST3_CALL onFDIsSet(FileDescriptor fd) = 0;

protected:
    ~IEventHandler() = default;
};

class ITimerHandler : public FUnknown {
public:
    virtual void BRIMTONE_VST3_CALL onTimer() = 0;

protected:
    ~ITimerHandler() = default;
};

// The host's run loop, which a Linux host hands out through its IPlugFrame
// (or its host context).
class IRunLoop : public FUnknown {
public:
    virtual tresult BRIMTONE_VST3_CALL registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult BRIMTONE_VST3_CALL unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult BRIMTONE_VST3_CALL registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult BRIMTONE_VST3_CALL unregisterTimer(ITimerHandler* handler) = 0;

protected:
    ~IRunLoop() = default;
};

}  // namespace linux_ui

}  // namespace brimtone::vst3
