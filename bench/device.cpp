// The device against plain GL: three full-screen textured 800x600 quads per
// frame, drawn as the show's image layers draw them (vertex buffer rewritten,
// every state set, blend pairs ONE/ZERO, DESTCOLOR/ZERO, SRCALPHA/DESTCOLOR),
// then glFinish. Neither side presents or reads back. The goal is a device
// overhead of at most 10% over the plain GL frame. BM_PlainGlShowSampling is
// the plain GL frame with the show's picture sizes and its trilinear
// sampling: the floor under any pass of the show, capture or not.
//
//     SDL_VIDEODRIVER=offscreen LP_NUM_THREADS=0 ./bench_device
//         --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//     (one command line)
//
// LP_NUM_THREADS=0 makes llvmpipe rasterise on the calling thread, so the CPU
// time column is the whole cost of a frame and is not skewed by other load on
// the machine; with rasteriser threads only the wall-clock column counts.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/device.h"
#include "render/gl_backend.h"

namespace {

constexpr int kWidth = 800, kHeight = 600, kTexture = 1024;

struct LayerVertex {
    float x, y, z;
    uint32_t diffuse;
    float u, v;
};

const uint32_t kBlends[3][2] = {{D3DBLEND_ONE, D3DBLEND_ZERO},
                                {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO},
                                {D3DBLEND_SRCALPHA, D3DBLEND_DESTCOLOR}};

std::vector<uint32_t> picture(uint32_t seed) {
    std::vector<uint32_t> argb(size_t(kTexture) * kTexture);
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = uint32_t(i * 2654435761u) ^ seed;
    return argb;
}

void quad(LayerVertex* v, float scroll) {
    float top = scroll / kTexture + 1.0f / 1024, span = 256.0f / kTexture, u0 = 1.0f / 1024, u1 = 1 + u0;
    v[0] = {-1, -1, 0, 0x00FFFFFFu, u0, (top + 1) * span};
    v[1] = {-1, 1, 0, 0x00FFFFFFu, u0, top * span};
    v[2] = {1, 1, 0, 0x00FFFFFFu, u1, top * span};
    v[3] = {1, -1, 0, 0x00FFFFFFu, u1, (top + 1) * span};
}

// The show's layer: 256 rows of a 1024-high picture or the whole of a
// 512-high one across the screen, the whole width, from `scroll` down.
void show_quad(LayerVertex* v, float scroll, float height) {
    float top = scroll / height + 1.0f / 1024, span = height == 512 ? 1.0f : 0.25f, u0 = 1.0f / 1024, u1 = 1 + u0;
    v[0].u = v[1].u = u0;
    v[2].u = v[3].u = u1;
    v[1].v = v[2].v = top * span;
    v[0].v = v[3].v = (top + 1) * span;
}

SDL_Window* hidden_window() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    return SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

void BM_DeviceThreeLayers(benchmark::State& state) {
    SDL_Window* window = hidden_window();
    std::string error;
    Device* device = window ? create_gl_device(window, kWidth, kHeight, D3DFMT_X8R8G8B8, &error) : nullptr;
    if (!device) {
        state.SkipWithError(("no GL device: " + error).c_str());
        return;
    }
    Device& d = *device;
    for (uint32_t s = 0; s < 8; ++s) {
        d.SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d.SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    }
    DeviceTexture* textures[3];
    VertexBuffer* buffers[3];
    for (int i = 0; i < 3; ++i) {
        d.CreateTexture(kTexture, kTexture, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[i], nullptr);
        std::vector<uint32_t> argb = picture(uint32_t(i) * 0x01010101u);
        D3DLOCKED_RECT locked{};
        textures[i]->LockRect(0, &locked, nullptr, 0);
        std::memcpy(locked.pBits, argb.data(), argb.size() * 4);
        textures[i]->UnlockRect(0);
        d.CreateVertexBuffer(96, 0, 0x142, D3DPOOL_MANAGED, &buffers[i], nullptr);
    }
    Matrix identity;
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
    float scroll = 0;
    auto frame = [&] {
        d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        d.BeginScene();
        for (int i = 0; i < 3; ++i) {
            void* p = nullptr;
            buffers[i]->Lock(0, 0, &p, 0);
            quad(static_cast<LayerVertex*>(p), scroll);
            buffers[i]->Unlock();
            d.SetTexture(0, textures[i]);
            d.SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
            d.SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
            d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            d.SetRenderState(D3DRS_TEXTUREFACTOR, 0xC0000000u);
            d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            d.SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
            d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            d.SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
            d.SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
            d.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
            d.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            d.SetTransform(D3DTS_PROJECTION, &identity);
            d.SetTransform(D3DTS_VIEW, &identity);
            d.SetTransform(D3DTS_WORLD, &identity);
            d.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            d.SetRenderState(D3DRS_LIGHTING, 0);
            if (kBlends[i][0] == D3DBLEND_ONE && kBlends[i][1] == D3DBLEND_ZERO) {
                d.SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
            } else {
                d.SetRenderState(D3DRS_SRCBLEND, kBlends[i][0]);
                d.SetRenderState(D3DRS_DESTBLEND, kBlends[i][1]);
                d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
            }
            d.SetFVF(0x142);
            d.SetStreamSource(0, buffers[i], 0, sizeof(LayerVertex));
            d.DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
            d.SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        }
        d.EndScene();
        glFinish();
        scroll += 1;
    };
    frame();  // uploads the textures outside the timing
    for (auto _ : state) frame();
    d.SetTexture(0, nullptr);
    d.SetStreamSource(0, nullptr, 0, 0);
    for (int i = 0; i < 3; ++i) {
        textures[i]->Release();
        buffers[i]->Release();
    }
    d.Release();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

GLuint compile(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// The same frame written directly against GL: one small shader, one vertex
// buffer per layer rewritten each frame, the same textures, blending, depth
// test and back-buffer format.
void plain_gl_three_layers(benchmark::State& state, bool show_sampling) {
    SDL_Window* window = hidden_window();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        state.SkipWithError("no GL context");
        return;
    }
    SDL_GL_MakeCurrent(window, context);
    const char* vs = R"(#version 330 core
layout(location = 0) in vec3 a_position;
layout(location = 3) in vec2 a_uv;
out vec2 v_uv;
void main() { v_uv = a_uv; gl_Position = vec4(a_position, 1.0); })";
    const char* fs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_texture;
uniform float u_opacity;
out vec4 o_colour;
void main() { vec4 t = texture(u_texture, v_uv); o_colour = vec4(t.rgb, t.a * u_opacity); })";
    GLuint program = glCreateProgram();
    GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "u_texture"), 0);
    glUniform1f(glGetUniformLocation(program, "u_opacity"), 0.75f);

    GLuint fbo, colour, depth;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, kWidth, kHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    glViewport(0, 0, kWidth, kHeight);

    GLuint textures[3], buffers[3], vao;
    glGenTextures(3, textures);
    glGenBuffers(3, buffers);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    for (int i = 0; i < 3; ++i) {
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        std::vector<uint32_t> argb = picture(uint32_t(i) * 0x01010101u);
        // The show's pictures are 512 wide, 1024 high (512 for the overlay)
        // and sampled through their mipmaps, every layer magnified.
        GLsizei w = show_sampling ? 512 : kTexture, h = show_sampling && i == 1 ? 512 : kTexture;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, argb.data());
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, show_sampling ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
        glBufferData(GL_ARRAY_BUFFER, 96, nullptr, GL_STATIC_DRAW);
    }
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(3);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    const GLenum gl_blend[3][2] = {{GL_ONE, GL_ZERO}, {GL_DST_COLOR, GL_ZERO}, {GL_SRC_ALPHA, GL_DST_COLOR}};
    float scroll = 0;
    for (auto _ : state) {
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (int i = 0; i < 3; ++i) {
            LayerVertex vertices[4];
            quad(vertices, scroll);
            if (show_sampling) show_quad(vertices, i == 1 ? 0 : scroll, i == 1 ? 512 : 1024);
            glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
            glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(LayerVertex), nullptr);
            glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, sizeof(LayerVertex), reinterpret_cast<void*>(16));
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            if (i == 0) {
                glDisable(GL_BLEND);
            } else {
                glEnable(GL_BLEND);
                glBlendFunc(gl_blend[i][0], gl_blend[i][1]);
            }
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        }
        glFinish();
        scroll += 1;
    }
    glDeleteTextures(3, textures);
    glDeleteBuffers(3, buffers);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &depth);
    glDeleteTextures(1, &colour);
    glDeleteProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void BM_PlainGlThreeLayers(benchmark::State& state) { plain_gl_three_layers(state, false); }
// The same frame with the show's own pictures' sizes and sampling: what
// drawing the show costs the rasteriser, whoever issues the calls.
void BM_PlainGlShowSampling(benchmark::State& state) { plain_gl_three_layers(state, true); }

BENCHMARK(BM_DeviceThreeLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainGlThreeLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainGlShowSampling)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
