// Internals of the window system, shared by its files and reachable
// by tests; the program itself uses platform/win32.h only.
#pragma once

#include <SDL.h>

#include <string>

#include "platform/win32.h"

struct PlatformWindow {
    SDL_Window* sdl = nullptr;
    WNDPROC proc = nullptr;
    std::string class_name;
};

// The window an SDL event belongs to: by SDL window id, or the newest window
// when the id names none of ours (events pushed without one). Null when no
// window is open.
HWND platform_window_for_sdl_id(uint32_t window_id);

// Virtual-key code of a physical key, 0 for keys the program has no name for.
int platform_virtual_key(SDL_Scancode scancode);
// The physical key behind a virtual-key code, SDL_SCANCODE_UNKNOWN if none.
SDL_Scancode platform_scancode(int virtual_key);

// Starts noting key presses for GetAsyncKeyState's "pressed since the last
// call" bit, forgetting earlier ones; called for every new window, since SDL
// drops its watches whenever its video subsystem stops.
void platform_watch_key_presses();

// Drops queued messages addressed to a window that is going away.
void platform_forget_messages_of(HWND window);

// How often DefWindowProcA has been called in this process: lets tests see
// which messages a window procedure answers itself.
uint64_t platform_default_proc_calls();
