// The editor in a window: the Editor (ui/editor.h) inside a child window of
// the host's, on the platform this module is built for (ui/x11 on Linux,
// ui/win32 on Windows). Each format adapter (VST3's IPlugView, CLAP's
// clap.gui, the LV2 UI library) owns one EditorView per open editor and
// forwards its host's calls to it; the platform code stays behind this one
// interface.
//
// Every call is made on the host's UI thread, and the view calls its
// connection only from inside those calls: it starts no thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/editor.h"

namespace brimtone::ui {

// The host's window the editor embeds into: an X11 window id, or an HWND.
struct NativeParent {
    std::uintptr_t handle;
};

// What the view asks of the format adapter that opened it. Its edits (the
// EditorListener calls) go to the plug-in and the host as that format
// requires; the values it reads are the ones the editor shows.
class EditorConnection : public EditorListener {
public:
    // "Dry/Wet" as the host has it now.
    virtual float dryWet() = 0;
    // The gain meter's latest value in dB, and whether it is newer than the
    // one the view last read (a host that stops processing sends none).
    virtual bool takeMeter(float& db) = 0;

protected:
    ~EditorConnection() = default;
};

class EditorView {
public:
    // Opens the editor as a child of `parent` at `scale` (0: the desktop's,
    // from Xft.dpi or the window's DPI), at the editor's default size.
    // Returns null, having written one line of why into `why` (if given),
    // when there is no windowing system to open it on: no libxcb, no
    // display, a parent that does not exist. Never ends the process.
    static std::unique_ptr<EditorView> open(const EditorIdentity& identity, EditorConnection& connection,
                                            NativeParent parent, double scale, const char** why = nullptr) noexcept;
    // Destroys the window and closes what it opened, also when the host has
    // already destroyed the parent.
    virtual ~EditorView() = default;

    // The descriptor a host's run loop watches for the view's events (the X
    // connection's), or -1 where events arrive as window messages (Windows).
    virtual int eventDescriptor() const noexcept = 0;
    // Handles every pending event; never blocks, and does nothing when none
    // is pending (hosts call it spuriously).
    virtual void handleEvents() noexcept = 0;
    // The host's timer, about every 16 ms (Windows: the view's own timer, so
    // a host need not call it): reads the connection's values, redraws if
    // anything shown has changed.
    virtual void tick() noexcept = 0;

    virtual Size size() const noexcept = 0;
    // Resizes the window to the nearest size the editor accepts, which is
    // returned; a call made while a resize is being handled only records it.
    virtual Size setSize(Size physical) noexcept = 0;
    virtual Size constrain(Size physical) const noexcept = 0;
    virtual void setScale(double scale) noexcept = 0;
    virtual void setVisible(bool visible) noexcept = 0;
};

}  // namespace brimtone::ui
