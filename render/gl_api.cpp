// Desktop GL's own calls, for desktop contexts only. The web build has none of
// them: there they do nothing, and the backend never calls them.
#include "render/gl_api.h"

#include <cstddef>

#if !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#endif

namespace gl_desktop {

#if !defined(__EMSCRIPTEN__)

bool has_clip_control() { return epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control"); }

void clip_control(bool upper_left) {
    if (upper_left)
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    else
        glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
}

void upload_bgra_level(uint32_t level, uint32_t width, uint32_t height, const uint8_t* pixels, bool opaque) {
    // The fourth byte is kept as it is; an opaque format reads it as 1.
    if (level == 0) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, opaque ? GL_ONE : GL_ALPHA);
    glTexImage2D(GL_TEXTURE_2D, GLint(level), GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, pixels);
}

bool read_bgra_level(uint32_t level, uint8_t* out) {
    while (glGetError() != GL_NO_ERROR) {
    }
    glGetTexImage(GL_TEXTURE_2D, GLint(level), GL_BGRA, GL_UNSIGNED_BYTE, out);
    return glGetError() == GL_NO_ERROR;
}

GLenum clamp_to_border() { return GL_CLAMP_TO_BORDER; }  // border colour: transparent black

void draw_elements_base_vertex(GLenum mode, GLsizei count, GLenum type, uintptr_t first_byte, int base_vertex) {
    glDrawElementsBaseVertex(mode, count, type, reinterpret_cast<const void*>(first_byte), base_vertex);
}

const uint8_t* map_pixel_pack_buffer(size_t bytes) {
    return static_cast<const uint8_t*>(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(bytes), GL_MAP_READ_BIT));
}

void unmap_pixel_pack_buffer() { glUnmapBuffer(GL_PIXEL_PACK_BUFFER); }

// Unloaded at exit, the Mesa driver (the "*_dri.so" module) leaves the memory
// its compiled shaders still hold unreachable, and leak checkers in sanitised
// builds report that as ours. The process is ending anyway, so keeping the
// module costs nothing.
void keep_driver_resident() {
    static bool done = false;
    if (done) return;
    done = true;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            size_t n = name ? std::strlen(name) : 0;
            if (n > 7 && std::strcmp(name + n - 7, "_dri.so") == 0) dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

#else

bool has_clip_control() { return false; }
void clip_control(bool) {}
void upload_bgra_level(uint32_t, uint32_t, uint32_t, const uint8_t*, bool) {}
bool read_bgra_level(uint32_t, uint8_t*) { return false; }
GLenum clamp_to_border() { return GL_CLAMP_TO_EDGE; }
void draw_elements_base_vertex(GLenum, GLsizei, GLenum, uintptr_t, int) {}
const uint8_t* map_pixel_pack_buffer(size_t) { return nullptr; }
void unmap_pixel_pack_buffer() {}
void keep_driver_resident() {}

#endif

}  // namespace gl_desktop
