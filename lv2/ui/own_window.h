// The LV2 UI's window of its own, for hosts that cannot embed it and show it
// through the show interface instead (console jalv's -s, for one): a
// top-level X window on a connection of its own (libxcb through the editor's
// dlopen layer, ui/x11/xcb_library.h), with the plug-in's name as its title,
// WM_CLASS Brimtone, the editor's size bounds as its size hints, and the
// window manager's close button (WM_DELETE_WINDOW) reported rather than
// obeyed. The editor's view attaches to it as to any host's window.
//
// Called on the host's UI thread only, from the UI's calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "ui/editor.h"

namespace brimtone::lv2ui {

class OwnWindow {
public:
    // Null, with one line of why in `why`, when there is no X display.
    static std::unique_ptr<OwnWindow> open(std::string_view title, ui::Size size, ui::Size smallest,
                                           ui::Size largest, const char** why) noexcept;
    virtual ~OwnWindow() = default;

    // The X window id, for the view to attach to.
    virtual std::uintptr_t handle() const noexcept = 0;
    // Reads what happened to the window since the last call, without
    // waiting: whether the user asked to close it, and its size when the
    // user (or the window manager) changed it.
    struct Events {
        bool closeAsked = false;
        bool resized = false;
        ui::Size size{0, 0};
    };
    virtual Events poll() noexcept = 0;
    // Follows the editor: the window's size and its size hints.
    virtual void resize(ui::Size size, ui::Size smallest, ui::Size largest) noexcept = 0;
};

}  // namespace brimtone::lv2ui
