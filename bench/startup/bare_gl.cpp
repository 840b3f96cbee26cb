// The start-up benchmark's peer: the least a program with the demo's
// platform can do before its first frame. SDL2 with a GL 3.3 core context,
// libopenmpt loaded, one cleared frame presented, then idle until asked to
// quit, so its peak memory is read after the same kind of wait as the demo's.
//
//   bench_bare_gl [--windowed]     full screen (desktop mode) unless --windowed
#include <SDL.h>
#include <epoxy/gl.h>
#include <libopenmpt/libopenmpt.h>

#include <cstdio>
#include <cstring>

#include "platform/startup_trace.h"

int main(int argc, char** argv) {
    bool windowed = argc > 1 && std::strcmp(argv[1], "--windowed") == 0;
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
    SDL_GL_SwapWindow(window);
    startup_mark("first_frame");

    for (SDL_Event event; SDL_WaitEvent(&event);)
        if (event.type == SDL_QUIT) break;
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
