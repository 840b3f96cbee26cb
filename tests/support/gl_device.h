// A GL device in a hidden SDL window, for tests that draw and read pixels
// back. Under SDL_VIDEODRIVER=offscreen (set here unless the caller chose a
// driver) this is a real GL context on llvmpipe without any display.
//
//     auto gl = GlTestDevice::create();
//     if (!gl) GTEST_SKIP() << GlTestDevice::last_error();
//     gl->device->Clear(...); ... gl->pixel(10, 20) == 0xRRGGBB
//
// The context is desktop GL 3.3 core, or OpenGL ES 3.0 (the web build's path
// through the backend) when KORV_TEST_GL_API=es is set: ctest runs the GL
// tests both ways.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/device.h"
#include "render/gl_backend.h"

struct SDL_Window;

// Keeps Mesa's software driver loaded until the process ends. Unloaded at
// teardown, it leaves the memory its compiled shaders still hold unreachable,
// and LeakSanitizer reports that as our leak. The GL backend marks the driver
// resident itself once a context exists; calling this first also covers
// contexts made without the device.
void keep_gl_driver_resident();

class GlTestDevice {
public:
    // The window is `window_width` x `window_height`; the back buffer 800x600.
    static std::unique_ptr<GlTestDevice> create(int window_width = 800, int window_height = 600,
                                                D3DFORMAT format = D3DFMT_X8R8G8B8);
    // The same with the kind of context given, whatever the environment says.
    static std::unique_ptr<GlTestDevice> create_with(GlApi api, int window_width = 800, int window_height = 600,
                                                     D3DFORMAT format = D3DFMT_X8R8G8B8);
    // The kind of context create() makes: KORV_TEST_GL_API=es asks for ES 3.0.
    static GlApi api_under_test();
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

// ---- Drawing helpers for device tests (any backend) --------------------------

struct Vertex142 {  // xyz, diffuse, one texture coordinate
    float x, y, z;
    uint32_t diffuse;
    float u, v;
};
struct Vertex152 {  // xyz, normal, diffuse, one texture coordinate
    float x, y, z, nx, ny, nz;
    uint32_t diffuse;
    float u, v;
};

// A rectangle in clip space as a clockwise (front-facing) fan: top-left,
// top-right, bottom-right, bottom-left. Texture coordinates run u0..u1 left
// to right and v0..v1 top to bottom.
std::vector<Vertex142> clip_rect(float x0, float y0, float x1, float y1, float z, uint32_t diffuse, float u0 = 0,
                                 float v0 = 0, float u1 = 1, float v1 = 1);

// A managed vertex buffer holding `bytes` of `vertices`; the caller releases it.
VertexBuffer* make_vertex_buffer(Device& device, const void* vertices, uint32_t bytes, uint32_t fvf);
// Sets stream 0 and the format, draws the fan, and lets go of the buffer.
void draw_fan(Device& device, const std::vector<Vertex142>& fan);
// Unlit drawing in the vertex colour: lighting off, stage 0 selects diffuse
// for colour and alpha.
void use_vertex_colour(Device& device);
// A texture whose level 0 holds `argb` (row by row, top row first); deeper
// levels are filled with `argb[0]` unless set with fill_level.
DeviceTexture* make_texture(Device& device, uint32_t width, uint32_t height, const std::vector<uint32_t>& argb,
                            D3DFORMAT format = D3DFMT_A8R8G8B8, uint32_t levels = 1);
void fill_level(DeviceTexture& texture, uint32_t level, uint32_t argb);

// 0xRRGGBB of pixel (x, y) in an RGB picture `width` pixels wide.
inline uint32_t rgb_at(const std::vector<uint8_t>& rgb, int width, int x, int y) {
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
