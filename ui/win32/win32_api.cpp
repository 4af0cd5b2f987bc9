/*
 * Loads user32 and gdi32 at run time and hands out one shared table of their calls, counted by its
 * users. The first acquire() fills the table through find(), later ones only raise the count, and
 * the release() that brings it to zero goes through unload(). A failed acquire() undoes its
 * partial load and leaves the count at zero, so it needs no release() and the next one tries
 * again.
 */
#include "ui/win32/win32_api.h"

namespace brimtone::ui::win32 {

namespace {

// Callers keep a pointer to this object, not a copy, so its entries turn null under them once the
// last release() has run.
Api api{};
int users = 0;
HMODULE user32 = nullptr;
HMODULE gdi32 = nullptr;

// FARPROC is a generic function pointer; going through void(*)() converts
// it to the call's own type without a function-type mismatch warning.
template <typename Function>
bool find(HMODULE library, const char* name, Function& function) noexcept {
    // A missing name stores null in the entry, which is how callers tell that an optional call is
    // absent.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
    return function != nullptr;
}

// Also runs after a half-finished load, hence the null checks. The table is cleared so that no
// entry points into a library already let go.
void unload() noexcept {
    if (user32 != nullptr) {
        FreeLibrary(user32);
    }
    if (gdi32 != nullptr) {
        FreeLibrary(gdi32);
    }
    user32 = nullptr;
    gdi32 = nullptr;
    api = Api{};
}

}  // namespace

const Api* acquire(const char** why) noexcept {
    if (users > 0) {
        ++users;
        return &api;
    }
    user32 = LoadLibraryW(L"user32.dll");
    gdi32 = LoadLibraryW(L"gdi32.dll");
    if (user32 == nullptr || gdi32 == nullptr) {
        unload();
        if (why != nullptr) {
            *why = "no editor: user32.dll or gdi32.dll could not be loaded";
        }
        return nullptr;
    }
    // The chain stops at the first missing call, leaving the entries after it null.
    const bool found =
        find(user32, "RegisterClassExW", api.registerClassEx) && find(user32, "UnregisterClassW", api.unregisterClass) &&
        find(user32, "CreateWindowExW", api.createWindowEx) &&
        find(user32, "DestroyWindow", api.destroyWindow) && find(user32, "DefWindowProcW", api.defWindowProc) &&
        find(user32, "IsWindow", api.isWindow) && find(user32, "SetWindowLongPtrW", api.setWindowLongPtr) &&
        find(user32, "GetWindowLongPtrW", api.getWindowLongPtr) && find(user32, "SetWindowPos", api.setWindowPos) &&
        find(user32, "ShowWindow", api.showWindow) &&
        find(user32, "InvalidateRect", api.invalidateRect) && find(user32, "BeginPaint", api.beginPaint) &&
        find(user32, "EndPaint", api.endPaint) && find(user32, "GetDC", api.getDC) &&
        find(user32, "ReleaseDC", api.releaseDC) && find(user32, "SetTimer", api.setTimer) &&
        find(user32, "KillTimer", api.killTimer) && find(user32, "SetCapture", api.setCapture) &&
        find(user32, "ReleaseCapture", api.releaseCapture) && find(user32, "GetCapture", api.getCapture) &&
        find(user32, "TrackMouseEvent", api.trackMouseEvent) && find(user32, "ScreenToClient", api.screenToClient) &&
        find(user32, "GetKeyState", api.getKeyState) && find(user32, "LoadCursorW", api.loadCursor) &&
        find(gdi32, "SetDIBitsToDevice", api.setDIBitsToDevice) && find(gdi32, "GetDeviceCaps", api.getDeviceCaps);
    if (!found) {
        unload();
        if (why != nullptr) {
            *why = "no editor: user32.dll or gdi32.dll lacks a call the editor needs";
        }
        return nullptr;
    }
    // Optional: Windows 10 1607 and later. Without it the desktop's DPI
    // comes from GetDeviceCaps.
    find(user32, "GetDpiForWindow", api.getDpiForWindow);
    users = 1;
    return &api;
}

void release() noexcept {
    // With two editors open the count goes 2, 1, 0 and only the last step unloads; a surplus call
    // does nothing.
    if (users > 0 && --users == 0) {
        unload();
    }
}

const Api* current() noexcept {
    return users > 0 ? &api : nullptr;
}

}  // namespace brimtone::ui::win32
