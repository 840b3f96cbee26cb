// The OpenGL backend of the device: it draws into an off-screen back buffer of
// the device's size (colour plus 24-bit depth and 8-bit stencil) with one
// shader that implements the fixed-function stages, and presents by drawing
// that back buffer into the window, scaled to fit with black bars and passed
// through the gamma ramp as a lookup table. It runs on OpenGL 3.3 core
// (natively, through libepoxy) and on OpenGL ES 3.0 as WebGL 2 offers it (the
// web build); both draw the same pixels.
//
// How to call it: `create_gl_device` makes its own GL context on an SDL window
// created with SDL_WINDOW_OPENGL (hidden windows are fine, also under
// SDL_VIDEODRIVER=offscreen) and returns a Device that owns the backend and the
// context; null with a reason when that kind of context is not available. The
// context is made current on the calling thread and must stay the only one
// used there.
//
// What it never does: touch the system gamma ramp, read a buffer outside what
// the front end checked, or wait for the display while a present sink is set.
#pragma once

#include <string>

#include "render/device.h"

struct SDL_Window;

// The kind of context the backend makes. The web build has only ES 3.0 (WebGL
// 2); a native build makes desktop contexts, and ES 3.0 ones where asked to,
// which then take exactly the path the web build takes.
enum class GlApi { desktop_3_3_core, es_3_0 };
#if defined(__EMSCRIPTEN__)
constexpr GlApi kDefaultGlApi = GlApi::es_3_0;
#else
constexpr GlApi kDefaultGlApi = GlApi::desktop_3_3_core;
#endif

// `format` is the back-buffer format: X8R8G8B8 (no alpha is stored, so
// destination alpha reads 1) or A8R8G8B8 (destination alpha is kept).
Device* create_gl_device(SDL_Window* window, uint32_t width = 800, uint32_t height = 600,
                         D3DFORMAT format = D3DFMT_X8R8G8B8, std::string* error = nullptr,
                         GlApi api = kDefaultGlApi);
