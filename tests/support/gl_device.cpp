#include "gl_device.h"

#include <SDL.h>

#include <cstdlib>

#include "render/gl_backend.h"

namespace {
std::string g_last_error;
}

const std::string& GlTestDevice::last_error() { return g_last_error; }

std::unique_ptr<GlTestDevice> GlTestDevice::create(int window_width, int window_height, D3DFORMAT format) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        g_last_error = std::string("no video: ") + SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<GlTestDevice> gl(new GlTestDevice);
    gl->window = SDL_CreateWindow("device test", 0, 0, window_width, window_height,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!gl->window) {
        g_last_error = std::string("no window: ") + SDL_GetError();
        return nullptr;  // the destructor gives the video subsystem back
    }
    gl->device = create_gl_device(gl->window, 800, 600, format, &g_last_error);
    if (!gl->device) return nullptr;
    return gl;
}

GlTestDevice::~GlTestDevice() {
    if (device) device->Release();
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::vector<uint8_t> GlTestDevice::read_back() {
    int w = 0, h = 0;
    return device->read_back_buffer(&w, &h);
}

uint32_t GlTestDevice::pixel(int x, int y) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = device->read_back_buffer(&w, &h);
    if (x < 0 || y < 0 || x >= w || y >= h) return 0xDEADBEEFu;
    const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
