/*
 * Sets up the Direct3D 9 entry object on SDL. Direct3DCreate9 checks the SDK version and starts
 * SDL's video subsystem; the destructor stops it when Release takes the count from 1 to 0.
 * CreateDevice finds the SDL window behind the handle and checks the present parameters. It then
 * builds an OpenGL device through create_gl_device and writes the size and format it chose back
 * into the parameters.
 */
#include "render/direct3d.h"

#include <SDL.h>

#include "render/gl_backend.h"

Direct3D* Direct3DCreate9(unsigned sdk_version) {
    if (sdk_version != D3D_SDK_VERSION) return nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    return new Direct3D;
}

Direct3D::~Direct3D() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

uint32_t Direct3D::Release() {
    // The count starts at 1 when created; the call that brings it to 0 deletes the object and
    // returns 0.
    if (--refs_ > 0) return refs_;
    delete this;
    return 0;
}

HRESULT Direct3D::GetAdapterDisplayMode(unsigned adapter, D3DDISPLAYMODE* mode) {
    if (adapter != D3DADAPTER_DEFAULT || !mode) return D3DERR_INVALIDCALL;
    SDL_DisplayMode desktop{};
    // Only display 0 is read, and the format is always reported as X8R8G8B8 whatever the desktop
    // uses.
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) return D3DERR_NOTAVAILABLE;
    mode->Width = uint32_t(desktop.w);
    mode->Height = uint32_t(desktop.h);
    mode->RefreshRate = uint32_t(desktop.refresh_rate);
    mode->Format = D3DFMT_X8R8G8B8;
    return D3D_OK;
}

HRESULT Direct3D::GetDeviceCaps(unsigned adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    if (adapter != D3DADAPTER_DEFAULT || type != D3DDEVTYPE_HAL || !caps) return D3DERR_INVALIDCALL;
    caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    return D3D_OK;
}

HRESULT Direct3D::CreateDevice(unsigned adapter, D3DDEVTYPE type, HWND focus, uint32_t behaviour,
                               D3DPRESENT_PARAMETERS* parameters, Device** out) {
    (void)behaviour;
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // Out was nulled first, so every failure from here on leaves it null.
    if (adapter != D3DADAPTER_DEFAULT || type != D3DDEVTYPE_HAL || !parameters) return D3DERR_INVALIDCALL;
    HWND hwnd = parameters->hDeviceWindow ? static_cast<HWND>(parameters->hDeviceWindow) : focus;
    SDL_Window* window = hwnd ? platform_sdl_window(hwnd) : nullptr;
    if (!window) return D3DERR_INVALIDCALL;
    D3DFORMAT format = parameters->BackBufferFormat;
    if (format == D3DFMT_UNKNOWN) format = D3DFMT_X8R8G8B8;
    if (format != D3DFMT_X8R8G8B8 && format != D3DFMT_A8R8G8B8) return D3DERR_NOTAVAILABLE;
    if (parameters->MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
    if (parameters->EnableAutoDepthStencil && parameters->AutoDepthStencilFormat != D3DFMT_D24S8)
        return D3DERR_NOTAVAILABLE;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    // A zero width or height takes the window's, e.g. 0 x 0 on an 800 x 600 window gives 800 x
    // 600.
    uint32_t width = parameters->BackBufferWidth ? parameters->BackBufferWidth : uint32_t(w);
    uint32_t height = parameters->BackBufferHeight ? parameters->BackBufferHeight : uint32_t(h);
    // This also rejects a window whose size came back as 0.
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return D3DERR_INVALIDCALL;
    Device* device = create_gl_device(window, width, height, format);
    if (!device) return D3DERR_NOTAVAILABLE;
    // Report what the device was made with, so callers that passed zeros learn
    // the size and format they got.
    parameters->BackBufferWidth = width;
    parameters->BackBufferHeight = height;
    parameters->BackBufferFormat = format;
    *out = device;
    return D3D_OK;
}
