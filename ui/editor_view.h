// The editor in a window: the Editor (ui/editor.h) inside a child window of
// the host's, on the platform this module is built for (ui/x11 on Linux,
// ui/win32 on Windows). Each format adapter (VST3's IPlugView, CLAP's
// clap.gui, the LV2 UI library) owns one EditorView per open editor and
// forwards its host's calls to it; the platform code stays behind this one
// interface.
//
// A view lives in two stages, as the formats open editors: made (VST3's
// createView, CLAP's create), it has a size and a scale and is connected to
// the windowing system, but shows nothing; attached to the host's window
// (VST3's attached, CLAP's set_parent, LV2's instantiate), it has a child
// window there until it is detached or destroyed. Hosts ask the size and set
// the scale in either stage, in any order.
//
// Every call is made on the host's UI thread, and the view calls its
// connection only from inside those calls: it starts no thread, and touches
// the windowing system nowhere else.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/editor.h"

namespace brimtone::ui {

// The host's window the editor embeds into: an X11 window id, or an HWND.
struct NativeParent {
    std::uintptr_t handle;
};

// What the view asks of the format adapter that made it. Its edits (the
// EditorListener calls) go to the plug-in and the host as that format
// requires; the values it reads are the ones the editor shows.
class EditorConnection : public EditorListener {
public:
    // "Dry/Wet" as the host has it now (or as the editor last set it, while
    // that edit is still on its way to the plug-in).
    virtual float dryWet() = 0;
    // The gain meter's latest value in dB, and whether there is one to show:
    // none until the plug-in has reported since the editor opened, then the
    // latest on every call, so that a steady reading scrolls on in the
    // history as a flat line (hosts send a value when it changes, after
    // every block, or not at all while they do not process).
    virtual bool takeMeter(float& db) = 0;

protected:
    ~EditorConnection() = default;
};

// The windowing system this build's views open on.
enum class WindowSystem { kNone, kX11, kWin32 };
WindowSystem windowSystem() noexcept;

class EditorView {
public:
    // Whether a view could be made here, without making one: the windowing
    // library loads (Linux: libxcb, opened with dlopen on first use) and a
    // display is named. False, with one line of why in `why` (if given),
    // otherwise. Cheap: formats ask it when a host asks whether there is
    // an editor.
    static bool available(const char** why = nullptr) noexcept;

    // A view connected to the windowing system (Linux: an X connection of
    // its own), not yet attached, at the editor's default size at the
    // desktop's scale (Xft.dpi, or the window's DPI). Null, with one line of
    // why in `why` (if given), when there is no windowing system to open it
    // on: no libxcb, no display. Never ends the process.
    static std::unique_ptr<EditorView> create(const EditorIdentity& identity, EditorConnection& connection,
                                              const char** why = nullptr) noexcept;
    // Detaches, and closes what the view opened, also when the host has
    // already destroyed the parent.
    virtual ~EditorView() = default;

    // Makes the view's window as a child of `parent`, shown, at the view's
    // size. False, with one line of why, when the parent does not exist or
    // the view is attached already; the view stays usable.
    virtual bool attach(NativeParent parent, const char** why = nullptr) noexcept = 0;
    // Destroys the window (a gesture under way ends); the view stays made
    // and can be attached again. Nothing happens when it is not attached.
    virtual void detach() noexcept = 0;
    virtual bool attached() const noexcept = 0;

    // The descriptor a host's run loop watches for the view's events (the X
    // connection's; the same from create() to the view's end), or -1 where
    // events arrive as window messages (Windows).
    virtual int eventDescriptor() const noexcept = 0;
    // Handles every pending event and redraws if anything shown changed;
    // never blocks, and does nothing when nothing is pending (hosts call it
    // spuriously).
    virtual void handleEvents() noexcept = 0;
    // The host's timer, about every 16 ms (Windows: the view's own timer, so
    // a host need not call it): handles pending events as handleEvents()
    // does (for hosts that watch no descriptor), reads the connection's
    // values, and redraws if anything shown has changed.
    virtual void tick() noexcept = 0;

    // The size in physical pixels.
    virtual Size size() const noexcept = 0;
    // Resizes (the window too, when attached) to the nearest size the editor
    // accepts, which is returned.
    virtual Size setSize(Size physical) noexcept = 0;
    // The nearest size the editor accepts at the current scale.
    virtual Size constrain(Size physical) const noexcept = 0;
    // The content scale (1 at 96 dpi), as the host gives it; 0 goes back to
    // the desktop's. The logical size stays, so size() changes with it; an
    // attached window keeps its size until setSize, so that the format
    // adapter asks its host for the new size first (VST3's resizeView,
    // CLAP's request_resize) and gives it with setSize once the host agrees
    // (or gives the old size back, which the editor then fits into).
    virtual void setScale(double scale) noexcept = 0;
    virtual double scale() const noexcept = 0;
    // Shows or hides the attached window (a gesture under way ends when it
    // is hidden). Attaching shows it.
    virtual void setVisible(bool visible) noexcept = 0;

    // The connection to the windowing system broke (the X server went
    // away): the view shows nothing more, and a host should stop watching
    // its descriptor.
    virtual bool broken() const noexcept = 0;

    // The attached window itself (an X11 window id, an HWND), 0 when not
    // attached: LV2's UI hands it to its host as its widget.
    virtual std::uintptr_t nativeWindow() const noexcept = 0;
};

}  // namespace brimtone::ui
