/*
 * Builds the GL device that rendering tests draw on, reads its back buffer as RGB, and provides
 * small helpers that make vertex buffers, textures and fan draws on any Device. create() picks the
 * kind of context from the environment and passes it to create_with(), which sets the offscreen
 * video driver, pins the driver libraries, starts SDL video, opens a hidden window and asks the GL
 * backend for an 800x600 device. Each failure on that path leaves a message in a file-local string
 * that last_error() returns. The destructor undoes the setup in reverse order: device, window,
 * then the video subsystem.
 */
#include "gl_device.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>


namespace {
// Holds the message of the latest failed create_with(); a success does not clear it, so after a
// success it may still describe an earlier failure.
std::string g_last_error;
}

const std::string& GlTestDevice::last_error() { return g_last_error; }

void keep_gl_driver_resident() {
    // The body runs once per process; later calls return at once because the libraries stay loaded
    // from the first pass.
    static bool done = false;
    if (done) return;
    done = true;
    // SDL loads and unloads the EGL libraries with the video subsystem; what
    // they keep for the process would then read as leaks of unknown modules.
    for (const char* name : {"libEGL.so.1", "libEGL_mesa.so.0", "libGLdispatch.so.0", "libglapi.so.0"})
        dlopen(name, RTLD_NOW | RTLD_NODELETE);
    // Tries the software driver at each listed location and stops at the first that opens; if none
    // opens, the function simply returns and the EGL libraries pinned above stay pinned.
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so",
                             "/usr/lib64/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"})
        if (dlopen(path, RTLD_NOW | RTLD_NODELETE)) return;  // the handle is kept on purpose
}

GlApi GlTestDevice::api_under_test() {
    const char* api = std::getenv("KORV_TEST_GL_API");
    // An unset variable, or any value other than exactly "es", gives desktop GL 3.3 core.
    return api && std::strcmp(api, "es") == 0 ? GlApi::es_3_0 : GlApi::desktop_3_3_core;
}

std::unique_ptr<GlTestDevice> GlTestDevice::create(int window_width, int window_height, D3DFORMAT format) {
    return create_with(api_under_test(), window_width, window_height, format);
}

std::unique_ptr<GlTestDevice> GlTestDevice::create_with(GlApi api, int window_width, int window_height,
                                                        D3DFORMAT format) {
    // The overwrite flag 0 keeps an SDL_VIDEODRIVER the caller already set.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Runs before SDL starts video, so the libraries SDL loads are already held with RTLD_NODELETE
    // when SDL later unloads them.
    keep_gl_driver_resident();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        g_last_error = std::string("no video: ") + SDL_GetError();
        return nullptr;
    }
    // Made before the window so that every return below hands cleanup to the destructor, which
    // quits the video subsystem initialised just above.
    std::unique_ptr<GlTestDevice> gl(new GlTestDevice);
    gl->window = SDL_CreateWindow("device test", 0, 0, window_width, window_height,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!gl->window) {
        g_last_error = std::string("no window: ") + SDL_GetError();
        return nullptr;  // the destructor gives the video subsystem back
    }
    // The back buffer is 800x600 whatever the window size; the device call receives a pointer to
    // g_last_error.
    gl->device = create_gl_device(gl->window, 800, 600, format, &g_last_error, api);
    if (!gl->device) return nullptr;
    return gl;
}

GlTestDevice::~GlTestDevice() {
    // The device is released before the window its context belongs to is destroyed; each step is
    // skipped when create_with() stopped before reaching it, while the quit always pairs with the
    // init that succeeded.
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
    // Each call reads the whole back buffer, so checking many pixels costs less with read_back()
    // and rgb_at().
    std::vector<uint8_t> rgb = device->read_back_buffer(&w, &h);
    // Coordinates outside the buffer return a fixed value with a nonzero top byte, which no
    // 0xRRGGBB colour can equal.
    if (x < 0 || y < 0 || x >= w || y >= h) return 0xDEADBEEFu;
    // Three bytes per pixel, rows of w pixels: pixel (2, 1) in an 800-wide buffer starts at byte
    // (1 * 800 + 2) * 3 = 2406.
    const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

std::vector<Vertex142> clip_rect(float x0, float y0, float x1, float y1, float z, uint32_t diffuse, float u0, float v0,
                                 float u1, float v1) {
    // y1 is the top edge, so with y1 > y0 the fan runs top-left, top-right, bottom-right,
    // bottom-left and v0 falls on the top row.
    return {{x0, y1, z, diffuse, u0, v0},
            {x1, y1, z, diffuse, u1, v0},
            {x1, y0, z, diffuse, u1, v1},
            {x0, y0, z, diffuse, u0, v1}};
}

VertexBuffer* make_vertex_buffer(Device& device, const void* vertices, uint32_t bytes, uint32_t fvf) {
    VertexBuffer* vb = nullptr;
    if (device.CreateVertexBuffer(bytes, 0, fvf, D3DPOOL_MANAGED, &vb, nullptr) != D3D_OK) return nullptr;
    void* p = nullptr;
    // An offset and size of 0 lock the whole buffer, so all `bytes` can be copied in.
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, vertices, bytes);
    vb->Unlock();
    return vb;
}

void draw_fan(Device& device, const std::vector<Vertex142>& fan) {
    // The same vertex format goes to the buffer and to SetFVF, matching the stride of
    // sizeof(Vertex142) given below.
    VertexBuffer* vb = make_vertex_buffer(device, fan.data(), uint32_t(fan.size() * sizeof(Vertex142)), 0x142);
    device.SetFVF(0x142);
    device.SetStreamSource(0, vb, 0, sizeof(Vertex142));
    // A fan of n vertices makes n - 2 triangles: the four corners from clip_rect give 2.
    device.DrawPrimitive(D3DPT_TRIANGLEFAN, 0, uint32_t(fan.size() - 2));
    vb->Release();
}

void use_vertex_colour(Device& device) {
    // Lighting is turned off so the diffuse vertex colour reaches stage 0 unchanged; colour and
    // alpha then both take that diffuse value as their only argument.
    device.SetRenderState(D3DRS_LIGHTING, 0);
    device.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
}

DeviceTexture* make_texture(Device& device, uint32_t width, uint32_t height, const std::vector<uint32_t>& argb,
                            D3DFORMAT format, uint32_t levels) {
    DeviceTexture* texture = nullptr;
    if (device.CreateTexture(width, height, levels, 0, format, D3DPOOL_MANAGED, &texture, nullptr) != D3D_OK)
        return nullptr;
    // The levels past 0 are filled with the first texel, so each of them holds defined data even
    // though argb only supplies level 0, which is written row by row next.
    for (uint32_t level = 1; level < texture->GetLevelCount(); ++level) fill_level(*texture, level, argb[0]);
    D3DLOCKED_RECT locked{};
    texture->LockRect(0, &locked, nullptr, 0);
    // Copies one row of width * 4 bytes at a time because the locked Pitch may be wider than a row
    // of texels.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch, &argb[size_t(y) * width],
                    size_t(width) * 4);
    texture->UnlockRect(0);
    return texture;
}

void fill_level(DeviceTexture& texture, uint32_t level, uint32_t argb) {
    D3DLOCKED_RECT locked{};
    // If the level cannot be locked, the function returns without writing anything.
    if (texture.LockRect(level, &locked, nullptr, 0) != D3D_OK) return;
    for (uint32_t y = 0; y < texture.height(level); ++y)
        for (uint32_t x = 0; x < texture.width(level); ++x)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch + x * 4, &argb, 4);
    texture.UnlockRect(level);
}
