// The start-up benchmark's peer: the least a program with the demo's
// platform can do before its first frame. SDL2 with a GL 3.3 core context,
// libopenmpt loaded, one cleared frame presented, then idle until asked to
// quit, so its peak memory is read after the same kind of wait as the demo's.
//
//   bench_bare_gl [--windowed] [--textured]
//
// Full screen (desktop mode) unless --windowed. --textured draws one
// textured triangle over the cleared frame: on a software rasteriser the
// first draw of anything compiles a pipeline, and this shows what that alone
// costs in time and memory.
#include <SDL.h>
#include <epoxy/gl.h>
#include <libopenmpt/libopenmpt.h>

#include <cstdio>
#include <cstring>

#include "platform/startup_trace.h"

namespace {

GLuint compile(GLenum type, const char* text) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

bool draw_textured_triangle() {
    const char* vertex =
        "#version 330 core\n"
        "out vec2 uv;\n"
        "void main() {\n"
        "    uv = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
        "    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);\n"
        "}\n";
    const char* fragment =
        "#version 330 core\n"
        "in vec2 uv;\n"
        "uniform sampler2D picture;\n"
        "out vec4 colour;\n"
        "void main() { colour = texture(picture, uv); }\n";
    GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vertex));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment));
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        std::fprintf(stderr, "bench_bare_gl: the shader did not link\n");
        return false;
    }
    const unsigned char texel[4] = {40, 80, 120, 255};
    GLuint texture = 0, vao = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glUseProgram(program);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool windowed = false, textured = false;
    for (int i = 1; i < argc; ++i) {
        windowed |= std::strcmp(argv[i], "--windowed") == 0;
        textured |= std::strcmp(argv[i], "--textured") == 0;
    }
    // The demo links libopenmpt; a peer without it would hold less for no
    // reason of ours.
    if (openmpt_get_library_version() == 0) return 1;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "bench_bare_gl: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | (windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 800, 600, flags);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        std::fprintf(stderr, "bench_bare_gl: %s\n", SDL_GetError());
        return 1;
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (textured && !draw_textured_triangle()) return 1;
    SDL_GL_SwapWindow(window);
    startup_mark("first_frame");

    for (SDL_Event event; SDL_WaitEvent(&event);)
        if (event.type == SDL_QUIT) break;
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
