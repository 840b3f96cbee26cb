// The message queue: SDL events become the window messages the program
// reads, in the order they happened; PostQuitMessage and PostMessageA add to
// the same queue.
#include <deque>

#include "platform/window_internal.h"

namespace {

// Every pending message in the order it was posted; PeekMessageA searches it from the front, so
// the oldest match is returned first.
std::deque<MSG> g_queue;

// Bit 30 of a key message's lParam: the key was already down before this message.
constexpr LPARAM kPreviousKeyState = LPARAM(1) << 30;  // set on key repeats
constexpr LPARAM kTransitionState = LPARAM(1) << 31;   // set on key release

void post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    g_queue.push_back(MSG{window, message, wparam, lparam});
}

// Scans the whole queue so that a window has at most one WM_CLOSE waiting, however many close
// events SDL sends before it is read.
bool close_queued_for(HWND window) {
    for (const MSG& msg : g_queue)
        if (msg.hwnd == window && msg.message == WM_CLOSE) return true;
    return false;
}

void post_key(const SDL_KeyboardEvent& key) {
    int virtual_key = platform_virtual_key(key.keysym.scancode);
    HWND window = platform_window_for_sdl_id(key.windowID);
    // Keys without a virtual-key mapping, and events for windows the platform does not know,
    // produce no message.
    if (!virtual_key || !window) return;
    bool down = key.type == SDL_KEYDOWN;
    bool alt = (key.keysym.mod & KMOD_ALT) != 0;
    UINT message = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    LPARAM lparam = 1;  // repeat count
    // The scancode's low 8 bits go into bits 16 to 23: for the A key, scancode 4, a first press
    // gives 0x00040001.
    lparam |= LPARAM(key.keysym.scancode & 0xFF) << 16;
    // A release sets both bit 30 and bit 31, a repeat only bit 30, and a first press neither.
    if (!down)
        lparam |= kPreviousKeyState | kTransitionState;
    else if (key.repeat)
        lparam |= kPreviousKeyState;
    post(window, message, static_cast<WPARAM>(virtual_key), lparam);
}

void translate(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        post_key(event.key);
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            HWND window = platform_window_for_sdl_id(event.window.windowID);
            if (window && !close_queued_for(window)) post(window, WM_CLOSE, 0, 0);
        }
        break;
    case SDL_QUIT: {  // also follows the last window's close request; one WM_CLOSE is enough
        HWND window = platform_window_for_sdl_id(0);
        if (window && !close_queued_for(window)) post(window, WM_CLOSE, 0, 0);
        break;
    }
    default:
        break;
    }
}

void pump_sdl_events() {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) translate(event);
}

// A null window matches every message, including the windowless WM_QUIT; min and max both 0 means
// any message number.
bool matches(const MSG& msg, HWND window, UINT min, UINT max) {
    if (window && msg.hwnd != window) return false;
    if (min == 0 && max == 0) return true;
    return msg.message >= min && msg.message <= max;
}

}  // namespace

BOOL PeekMessageA(MSG* msg, HWND window, UINT min, UINT max, UINT remove) {
    if (!msg) return FALSE;
    // New SDL events join the end of the queue before the search, so messages already waiting are
    // still returned ahead of them.
    pump_sdl_events();
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
        if (!matches(*it, window, min, max)) continue;
        *msg = *it;
        // Without PM_REMOVE the message keeps its place, and the next peek with the same filter
        // returns it again.
        if (remove & PM_REMOVE) g_queue.erase(it);
        return TRUE;
    }
    return FALSE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Posting to a handle the platform has no SDL window for fails, while a null handle is queued
    // as a windowless message.
    if (window && !platform_sdl_window(window)) return FALSE;
    post(window, message, wparam, lparam);
    return TRUE;
}

// The message has no window, so only a peek without a window filter finds it, and DispatchMessageA
// ignores it.
void PostQuitMessage(int exit_code) { post(nullptr, WM_QUIT, static_cast<WPARAM>(exit_code), 0); }

// Characters are never needed by the program, so no WM_CHAR is made.
BOOL TranslateMessage(const MSG* msg) {
    return msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    // Windowless messages such as WM_QUIT return 0 without being sent anywhere.
    if (!msg || !msg->hwnd) return 0;
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Removes every queued message for `window`, wherever it sits; erase returns the following
// element, so none is skipped.
void platform_forget_messages_of(HWND window) {
    for (auto it = g_queue.begin(); it != g_queue.end();)
        it = it->hwnd == window ? g_queue.erase(it) : it + 1;
}
