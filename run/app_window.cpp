#include "run/app_window.h"

#include <SDL.h>

#include <cstring>

#include "platform/failure.h"
#include "render/direct3d.h"

namespace {
constexpr const char* kClassName = "d3d9";
}

bool require_display() {
    // Without DISPLAY SDL quietly settles for a driver nobody can see.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;  // the window's creation then fails and says so
    const char* driver = SDL_GetCurrentVideoDriver();
    bool headless = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (headless) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw Failure(kNoDisplayText);
    }
    return true;
}

void release_display_check() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

AppWindow::AppWindow(const char* title, int width, int height, D3DFORMAT full_screen_format, bool full_screen) {
    try {
        create(title, width, height, full_screen_format, full_screen);
    } catch (...) {
        // A half-made window is given back here: the caller never gets an
        // object to destroy.
        teardown();
        throw;
    }
}

AppWindow::~AppWindow() { teardown(); }

void AppWindow::create(const char* title, int width, int height, D3DFORMAT full_screen_format, bool full_screen) {
    direct3d = nullptr;
    device = nullptr;
    hwnd = nullptr;
    instance = GetModuleHandleA(nullptr);

    WNDCLASSA window_class{};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &AppWindow::window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    window_class.lpszClassName = kClassName;
    RegisterClassA(&window_class);  // a failure shows up as CreateWindowExA's

    hwnd = CreateWindowExA(0, kClassName, title, WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                           instance, nullptr);
    if (!hwnd) throw Failure("CreateWindowEx failed");

    direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!direct3d) throw Failure("Direct3DCreate9() failed");

    D3DPRESENT_PARAMETERS present{};
    present.BackBufferWidth = static_cast<uint32_t>(width);
    present.BackBufferHeight = static_cast<uint32_t>(height);
    present.SwapEffect = D3DSWAPEFFECT_DISCARD;
    present.Windowed = full_screen ? FALSE : TRUE;
    present.EnableAutoDepthStencil = TRUE;
    present.AutoDepthStencilFormat = D3DFMT_D24S8;
    present.MultiSampleQuality = 0;

    if (full_screen) {
        present.BackBufferFormat = full_screen_format;
        ShowCursor(FALSE);
        cursor_hidden_ = true;
        // The desktop's own mode: the device scales the back buffer into it.
        // Without a window manager (a bare X server) the switch alone leaves
        // the window at its old size while SDL reports the desktop's, so the
        // window is given the desktop's size first.
        SDL_Window* sdl = platform_sdl_window(hwnd);
        SDL_DisplayMode desktop{};
        int display = SDL_GetWindowDisplayIndex(sdl);
        if (SDL_GetDesktopDisplayMode(display < 0 ? 0 : display, &desktop) == 0 && desktop.w > 0 && desktop.h > 0)
            SDL_SetWindowSize(sdl, desktop.w, desktop.h);
        SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        D3DDISPLAYMODE mode{};
        if (FAILED(direct3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode)))
            throw Failure("GetAdapterDisplayMode() failed");
        present.BackBufferFormat = mode.Format;
    }

    D3DCAPS9 caps{};  // left without the flag when the query fails: software vertex processing
    direct3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps);
    uint32_t behaviour = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                                         : D3DCREATE_SOFTWARE_VERTEXPROCESSING;

    if (FAILED(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd, behaviour, &present, &device)) ||
        !device) {
        device = nullptr;
        throw Failure("CreateDevice() failed");
    }
}

void AppWindow::teardown() {
    if (cursor_hidden_) ShowCursor(TRUE);  // balanced, so a later window starts from the same count
    cursor_hidden_ = false;
    if (device) {
        device->EvictManagedResources();
        device->Release();
        device = nullptr;
    }
    if (direct3d) {
        direct3d->Release();
        direct3d = nullptr;
    }
    if (hwnd) {
        DestroyWindow(hwnd);
        hwnd = nullptr;
    }
    UnregisterClassA(kClassName, instance);
}

LRESULT AppWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_SYSCOMMAND && (wparam == SC_SCREENSAVE || wparam == SC_MONITORPOWER)) return 0;
    return DefWindowProcA(window, message, wparam, lparam);
}
