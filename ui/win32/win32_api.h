// The windowing calls the Windows editor makes, from user32.dll and
// gdi32.dll, looked up with LoadLibrary and GetProcAddress when the first
// editor opens and let go when the last one closes. A plug-in module then
// imports nothing but kernel32 and the C runtime, as before it had an
// editor: it loads in processes that never touch the windowing system
// (scanners, command-line hosts, sandboxes that refuse win32k), and only
// opening an editor brings user32 in, as dlopen brings libxcb in on Linux.
//
// Called on the host's UI thread only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace brimtone::ui::win32 {

struct Api {
    // user32
    ATOM(WINAPI* registerClassEx)(const WNDCLASSEXW*);
    BOOL(WINAPI* unregisterClass)(LPCWSTR, HINSTANCE);
    HWND(WINAPI* createWindowEx)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    BOOL(WINAPI* destroyWindow)(HWND);
    LRESULT(WINAPI* defWindowProc)(HWND, UINT, WPARAM, LPARAM);
    BOOL(WINAPI* isWindow)(HWND);
    LONG_PTR(WINAPI* setWindowLongPtr)(HWND, int, LONG_PTR);
    LONG_PTR(WINAPI* getWindowLongPtr)(HWND, int);
    BOOL(WINAPI* setWindowPos)(HWND, HWND, int, int, int, int, UINT);
    BOOL(WINAPI* showWindow)(HWND, int);
    BOOL(WINAPI* invalidateRect)(HWND, const RECT*, BOOL);
    HDC(WINAPI* beginPaint)(HWND, LPPAINTSTRUCT);
    BOOL(WINAPI* endPaint)(HWND, const PAINTSTRUCT*);
    HDC(WINAPI* getDC)(HWND);
    int(WINAPI* releaseDC)(HWND, HDC);
    UINT_PTR(WINAPI* setTimer)(HWND, UINT_PTR, UINT, TIMERPROC);
    BOOL(WINAPI* killTimer)(HWND, UINT_PTR);
    HWND(WINAPI* setCapture)(HWND);
    BOOL(WINAPI* releaseCapture)();
    HWND(WINAPI* getCapture)();
    BOOL(WINAPI* trackMouseEvent)(LPTRACKMOUSEEVENT);
    BOOL(WINAPI* screenToClient)(HWND, LPPOINT);
    SHORT(WINAPI* getKeyState)(int);
    HCURSOR(WINAPI* loadCursor)(HINSTANCE, LPCWSTR);
    // Windows 10 1607 and later; null before.
    UINT(WINAPI* getDpiForWindow)(HWND);
    // gdi32
    int(WINAPI* setDIBitsToDevice)(HDC, int, int, DWORD, DWORD, int, int, UINT, UINT, const void*, const BITMAPINFO*,
                                   UINT);
    int(WINAPI* getDeviceCaps)(HDC, int);
};

// Loads the two libraries (again) and every call; null, with one line of
// why in `why`, when a library or a call is missing. Every acquire() that
// succeeded is matched by one release().
const Api* acquire(const char** why) noexcept;
void release() noexcept;
// The loaded calls while any acquire() holds them, else null.
const Api* current() noexcept;

}  // namespace brimtone::ui::win32
