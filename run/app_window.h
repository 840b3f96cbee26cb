// AppWindow: the program's one window, the graphics system object and the
// device, made together and torn down together.
//
// Construct it first thing with the title, the back-buffer size, the
// back-buffer format for full screen and whether to go full screen; then
// publish `device` as g_device. Construction either completes with every
// handle set or raises Failure with one of "CreateWindowEx failed",
// "Direct3DCreate9() failed", "GetAdapterDisplayMode() failed" (windowed only)
// or "CreateDevice() failed", leaving nothing behind. The destructor gives
// everything back: device, graphics system object, window, window class.
//
// window_proc answers the window's messages: a close request posts the quit
// message (the window stays until teardown), the screen saver and monitor
// power-saving are refused, everything else gets the default answer.
//
// Full screen means the desktop's own mode, with the cursor hidden; the
// display mode is never changed.
#pragma once

#include "platform/win32.h"
#include "render/device.h"

class Direct3D;

constexpr const char* kNoDisplayText = "No display: run with --capture DIR to record frames instead";

// Raises Failure(kNoDisplayText) when the video driver SDL would pick is a
// headless one, so a live run says why instead of playing where nobody sees.
// Call it before making the window. When it returns true, SDL's video
// subsystem stays up, so that the window opens on the same display
// connection instead of a second one, until release_display_check().
bool require_display();
void release_display_check();

class AppWindow {
public:
    AppWindow(const char* title, int width, int height, D3DFORMAT full_screen_format, bool full_screen);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    static LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HINSTANCE instance = nullptr;
    Direct3D* direct3d = nullptr;
    Device* device = nullptr;
    HWND hwnd = nullptr;

private:
    void create(const char* title, int width, int height, D3DFORMAT full_screen_format, bool full_screen);
    void teardown();
    bool cursor_hidden_ = false;
};
