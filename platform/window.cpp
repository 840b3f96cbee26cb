// Window classes, the one SDL window, the default window procedure, the
// cursor and the message box.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/window_internal.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>
#endif

const char* const IDC_ARROW = "arrow";

namespace {

std::map<std::string, WNDCLASSA> g_classes;
std::vector<std::unique_ptr<PlatformWindow>> g_windows;  // oldest first
int g_cursor_count = 0;                                  // shown while >= 0
uint64_t g_default_proc_calls = 0;

int g_module_tag;  // its address is the program's module handle
int g_arrow_tag;   // its address is the arrow cursor

void apply_cursor() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(g_cursor_count >= 0 ? SDL_ENABLE : SDL_DISABLE);
}

bool is_headless_driver(const char* driver) {
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

}  // namespace

HINSTANCE GetModuleHandleA(const char*) { return &g_module_tag; }

HCURSOR LoadCursorA(HINSTANCE, const char* name) { return name == IDC_ARROW ? &g_arrow_tag : nullptr; }

ATOM RegisterClassA(const WNDCLASSA* window_class) {
    if (!window_class || !window_class->lpszClassName || !window_class->lpfnWndProc) return 0;
    auto inserted = g_classes.emplace(window_class->lpszClassName, *window_class);
    if (!inserted.second) return 0;  // a class name is registered once
    return static_cast<ATOM>(g_classes.size());
}

BOOL UnregisterClassA(const char* class_name, HINSTANCE) {
    if (!class_name) return FALSE;
    for (const auto& window : g_windows)
        if (window->class_name == class_name) return FALSE;  // still in use
    return g_classes.erase(class_name) ? TRUE : FALSE;
}

HWND CreateWindowExA(DWORD, const char* class_name, const char* title, DWORD style, int x, int y, int width,
                     int height, HWND, HMENU, HINSTANCE, void*) {
    if (!class_name) return nullptr;
    auto window_class = g_classes.find(class_name);
    if (window_class == g_classes.end() || width <= 0 || height <= 0) return nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS;
    flags |= (style & WS_VISIBLE) ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    SDL_Window* sdl = SDL_CreateWindow(title ? title : "", x, y, width, height, flags);
    if (!sdl) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    SDL_DisableScreenSaver();
    apply_cursor();
    platform_watch_key_presses();

    auto window = std::make_unique<PlatformWindow>();
    window->sdl = sdl;
    window->proc = window_class->second.lpfnWndProc;
    window->class_name = class_name;
    g_windows.push_back(std::move(window));
    return g_windows.back().get();
}

BOOL DestroyWindow(HWND window) {
    for (auto it = g_windows.begin(); it != g_windows.end(); ++it) {
        if (it->get() != window) continue;
        platform_forget_messages_of(window);
        SDL_DestroyWindow(window->sdl);
        g_windows.erase(it);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);  // balances the one in CreateWindowExA
        return TRUE;
    }
    return FALSE;
}

HWND platform_window_for_sdl_id(uint32_t window_id) {
    for (const auto& window : g_windows)
        if (SDL_GetWindowID(window->sdl) == window_id) return window.get();
    return g_windows.empty() ? nullptr : g_windows.back().get();
}

SDL_Window* platform_sdl_window(HWND window) {
    for (const auto& known : g_windows)
        if (known.get() == window) return known->sdl;
    return nullptr;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!platform_sdl_window(window) || !window->proc) return 0;
    return window->proc(window, message, wparam, lparam);
}

uint64_t platform_default_proc_calls() { return g_default_proc_calls; }

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    (void)lparam;
    ++g_default_proc_calls;
    if (message == WM_SYSCOMMAND && wparam == SC_CLOSE) return SendMessageA(window, WM_CLOSE, 0, 0);
    // Alt+F4 asks the window to close, by way of the system menu's command.
    if (message == WM_SYSKEYDOWN && wparam == static_cast<WPARAM>(VK_F4))
        return SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
}

int ShowCursor(BOOL show) {
    g_cursor_count += show ? 1 : -1;
    apply_cursor();
    return g_cursor_count;
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT) {
    if (!text) text = "";
    // The box may have nowhere to appear (no display, a capture run), so the
    // text always goes to standard error as well.
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
#if defined(__EMSCRIPTEN__)
    // In a browser the box is the page's: an overlay over the picture (a
    // page without one still has the text on its console).
    (void)owner, (void)caption;
    EM_ASM({ if (Module.showMessage) Module.showMessage(UTF8ToString($0)); }, text);
    return 1;
#endif
    const char* chosen = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : SDL_getenv("SDL_VIDEODRIVER");
    if (!is_headless_driver(chosen))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption ? caption : "Error", text, platform_sdl_window(owner));
    return 1;  // OK
}
