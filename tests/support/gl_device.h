// A GL device in a hidden SDL window, for tests that draw and read pixels
// back. Under SDL_VIDEODRIVER=offscreen (set here unless the caller chose a
// driver) this is a real GL context on llvmpipe without any display.
//
//     auto gl = GlTestDevice::create();
//     if (!gl) GTEST_SKIP() << GlTestDevice::last_error();
//     gl->device->Clear(...); ... gl->pixel(10, 20) == 0xRRGGBB
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/device.h"

struct SDL_Window;

class GlTestDevice {
public:
    // The window is `window_width` x `window_height`; the back buffer 800x600.
    static std::unique_ptr<GlTestDevice> create(int window_width = 800, int window_height = 600,
                                                D3DFORMAT format = D3DFMT_X8R8G8B8);
    static const std::string& last_error();
    ~GlTestDevice();

    // The back buffer as presented (gamma applied), RGB, top row first.
    std::vector<uint8_t> read_back();
    // One pixel of the back buffer as 0xRRGGBB.
    uint32_t pixel(int x, int y);

    SDL_Window* window = nullptr;
    Device* device = nullptr;

private:
    GlTestDevice() = default;
};
