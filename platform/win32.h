// The window system: a window class and window procedure, a message queue,
// keyboard polling, the cursor, a message box and the clocks, over SDL2. The
// API keeps the Win32 names and numbers (WM_KEYDOWN with virtual-key codes,
// WM_CLOSE through the window procedure, WM_QUIT from PostQuitMessage) so that
// the application shell reads as its authors wrote it.
//
// What it never does: change the display mode or the system gamma ramp.
// "Full screen" is desktop full screen on the current display; the device
// scales the back buffer into it with black bars.
//
// Clocks: timeGetTime and GetTickCount count milliseconds since boot
// (CLOCK_BOOTTIME, wrapping 32-bit); the performance counter is CLOCK_MONOTONIC
// in nanoseconds. A capture run replaces all three with a clock of its own
// (platform_set_clock_override), so that every run gives the same frames.
//
// One thread only.
#pragma once

#include <cstdint>

struct PlatformWindow;  // platform/window.cpp
struct SDL_Window;

typedef PlatformWindow* HWND;
typedef void* HINSTANCE;
typedef void* HCURSOR;
typedef void* HICON;
typedef void* HBRUSH;
typedef void* HMENU;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uint32_t UINT;
typedef uint32_t DWORD;
typedef int BOOL;
typedef uint16_t ATOM;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT MB_OK = 0x0000;

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCOMMAND = 0x0112;

constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_SCREENSAVE = 0xF140;
constexpr WPARAM SC_MONITORPOWER = 0xF170;

constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_F4 = 0x73;

// IDC_ARROW for LoadCursorA(NULL, IDC_ARROW).
extern const char* const IDC_ARROW;

HINSTANCE GetModuleHandleA(const char* name);
HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
ATOM RegisterClassA(const WNDCLASSA* window_class);
BOOL UnregisterClassA(const char* class_name, HINSTANCE instance);
HWND CreateWindowExA(DWORD ex_style, const char* class_name, const char* title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Calls the window's procedure directly and returns its result; nothing is queued.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL PeekMessageA(MSG* msg, HWND window, UINT min, UINT max, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
// Bit 15 set while the key is down, bit 0 when it was pressed since the last call.
int16_t GetAsyncKeyState(int virtual_key);
int ShowCursor(BOOL show);
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

DWORD timeGetTime();
DWORD GetTickCount();
BOOL QueryPerformanceFrequency(int64_t* frequency);
BOOL QueryPerformanceCounter(int64_t* count);

// ---- Our own additions, outside the Win32 names -------------------------------

// The SDL window behind a window handle (for the device), or null.
SDL_Window* platform_sdl_window(HWND window);

// While set, timeGetTime and GetTickCount return `ms` and the performance
// counter reads `ms` * 1e6 at frequency 1e9.
void platform_set_clock_override(bool enabled, uint32_t ms);

// While held, GetAsyncKeyState reports the key as down, as if it were pressed
// on the keyboard (a capture's scripted Escape).
void platform_set_key_held(int virtual_key, bool held);
