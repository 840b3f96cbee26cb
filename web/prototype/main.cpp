// The layer picture on an 800x600 window: in the browser a canvas that the
// page's tests read, natively a hidden window whose back buffer is written to
// the PNG named on the command line (gamma applied, as presented).
//
//     korv_layer_picture OUT.png        (native; SDL_VIDEODRIVER=offscreen works)
//     layer_picture.js in a page        (web; Module.onPictureShown() is called once shown)
#include <SDL.h>
#include <stb_image_write.h>

#include <cstdio>
#include <string>
#include <vector>

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>
#endif

#include "platform/failure.h"
#include "render/device.h"
#include "render/gl_backend.h"
#include "web/prototype/layer_picture.h"

namespace {

constexpr int kPasses = 3;

int fail(const std::string& text) {
    std::fprintf(stderr, "korv_layer_picture: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(__EMSCRIPTEN__)
    if (argc != 2) {
        std::fprintf(stderr, "usage: korv_layer_picture OUT.png\n");
        return 2;
    }
    const Uint32 shown = SDL_WINDOW_HIDDEN;
#else
    (void)argc, (void)argv;
    const Uint32 shown = 0;
#endif
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(std::string("no video: ") + SDL_GetError());
    SDL_Window* window = SDL_CreateWindow("layer picture", 0, 0, 800, 600, SDL_WINDOW_OPENGL | shown);
    if (!window) return fail(std::string("no window: ") + SDL_GetError());
    std::string error;
    g_device = create_gl_device(window, 800, 600, D3DFMT_X8R8G8B8, &error);
    if (!g_device) return fail(error);
    int status = 0;
    try {
        LayerPicture picture;
        // A frame loop of a few passes, as the program's own is one loop: in
        // the browser each Present hands control back to the page until the
        // next frame (the web build is linked with Asyncify), so the loop
        // needs no other shape there.
        for (int pass = 0; pass < kPasses; ++pass) {
            picture.draw(0);
            g_device->Present(nullptr, nullptr, nullptr, nullptr);
        }
#if defined(__EMSCRIPTEN__)
        EM_ASM(if (Module.onPictureShown) Module.onPictureShown(););
#else
        int w = 0, h = 0;
        std::vector<uint8_t> rgb = g_device->read_back_buffer(&w, &h);
        if (!stbi_write_png(argv[1], w, h, 3, rgb.data(), w * 3)) status = fail(std::string("cannot write ") + argv[1]);
#endif
    } catch (const Failure& failure) {
        status = fail(failure.text);
    }
#if !defined(__EMSCRIPTEN__)
    g_device->Release();
    SDL_DestroyWindow(window);
    SDL_Quit();
#endif
    return status;
}
