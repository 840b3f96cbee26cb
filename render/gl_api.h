// The GL the backend is compiled against, and the few calls that only desktop
// GL has. Internal to render/gl_*.cpp.
//
// The backend speaks the subset that OpenGL 3.3 core and OpenGL ES 3.0 as
// WebGL 2 offers it have in common. Where desktop GL does something better or
// cheaper (clip control, BGRA uploads, reading a texture back, a base vertex
// for indexed draws, border addressing, mapping a buffer to read pictures
// from), the backend asks for it here, and
// only on a desktop context; an ES context takes the backend's own ES path.
// Native builds compile both paths (libepoxy's headers hold ES and desktop GL
// alike), so the ES path can be tried on this machine's GL; the web build
// compiles against emscripten's GLES 3.0 headers, where the desktop calls
// below do nothing and are never reached.
#pragma once

#if defined(__EMSCRIPTEN__)
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif

#include <cstddef>
#include <cstdint>

namespace gl_desktop {

// Whether the current desktop context can store the picture top row first
// with depth 0..1 (GL 4.5 or ARB_clip_control).
bool has_clip_control();
// Top row first and depth 0..1 when `upper_left`, GL's own convention otherwise.
void clip_control(bool upper_left);
// Uploads one level of a texture bound to GL_TEXTURE_2D from B G R A bytes;
// `opaque` makes every texel's alpha read as 1, whatever its fourth byte holds.
void upload_bgra_level(uint32_t level, uint32_t width, uint32_t height, const uint8_t* pixels, bool opaque);
// Copies one level of the texture bound to GL_TEXTURE_2D as B G R A bytes.
bool read_bgra_level(uint32_t level, uint8_t* out);
// Addressing that samples a transparent black border outside 0..1.
GLenum clamp_to_border();
void draw_elements_base_vertex(GLenum mode, GLsizei count, GLenum type, uintptr_t first_byte, int base_vertex);
// Maps the buffer bound to GL_PIXEL_PACK_BUFFER for reading `bytes` from its
// start; null where that fails. unmap_pixel_pack_buffer ends the mapping.
const uint8_t* map_pixel_pack_buffer(size_t bytes);
void unmap_pixel_pack_buffer();
// Marks the loaded Mesa driver as never to be unloaded (see gl_api.cpp).
void keep_driver_resident();

}  // namespace gl_desktop
