// The graphics system object the window code creates its device through:
// the display mode of the desktop, the device capabilities, and CreateDevice,
// which makes an OpenGL 3.3 core device (render/gl_backend.h) on the SDL
// window behind a window handle.
//
// How to call it: Direct3DCreate9(D3D_SDK_VERSION), then GetAdapterDisplayMode
// / GetDeviceCaps / CreateDevice with D3DADAPTER_DEFAULT and D3DDEVTYPE_HAL,
// then Release. Every call returns a result code; a failed CreateDevice leaves
// the out pointer null.
//
// What it never does: change the display mode. A full-screen request is
// served by the window (desktop full screen) and the device's letterboxing.
#pragma once

#include "platform/win32.h"
#include "render/device.h"

class Direct3D {
public:
    HRESULT GetAdapterDisplayMode(unsigned adapter, D3DDISPLAYMODE* mode);
    // Reports D3DDEVCAPS_HWTRANSFORMANDLIGHT: transforms and lighting run in
    // the device's shader.
    HRESULT GetDeviceCaps(unsigned adapter, D3DDEVTYPE type, D3DCAPS9* caps);
    // The window is parameters->hDeviceWindow, or `focus` when that is null.
    // The back buffer is parameters->BackBufferWidth x BackBufferHeight (the
    // window's size where they are 0) in X8R8G8B8 or A8R8G8B8 (UNKNOWN reads
    // as X8R8G8B8); behaviour flags are accepted and do not matter.
    HRESULT CreateDevice(unsigned adapter, D3DDEVTYPE type, HWND focus, uint32_t behaviour,
                         D3DPRESENT_PARAMETERS* parameters, Device** out);
    uint32_t Release();

private:
    friend Direct3D* Direct3DCreate9(unsigned sdk_version);
    Direct3D() = default;
    ~Direct3D();
    uint32_t refs_ = 1;
};

// Null when `sdk_version` is not D3D_SDK_VERSION or there is no video system.
Direct3D* Direct3DCreate9(unsigned sdk_version);
