// The OpenGL backend: fixed-function state turned into GL state and shader
// uniforms at draw time, resources uploaded lazily from their CPU copies, and
// the presentation pass with letterbox and gamma lookup.
//
// On an OpenGL ES 3.0 context (`es_`) it keeps to what WebGL 2 offers: no
// clip control, textures uploaded as R G B A and read back through a
// framebuffer, indexed draws rebased on the CPU where they need a base
// vertex, and the back buffer read as R G B A.
#include "render/gl_backend.h"

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <map>

#include "render/device_backend.h"
#include "render/gl_program.h"

namespace {

// What the backend keeps in a resource's backend_handle.
struct GlResource {
    GLuint name = 0;
    uint32_t generation = 0;
    // ES only, for 16-bit index buffers: whether the contents of generation
    // `restart_checked` hold 0xFFFF, which WebGL 2 takes as a primitive restart.
    uint32_t restart_checked = 0;
    bool restart_known = false, holds_restart = false;
};

GlResource* handle_of(uintptr_t handle) { return reinterpret_cast<GlResource*>(handle); }

GLenum blend_factor(uint32_t f, bool source) {
    switch (f) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    // The two "both" factors set the source and the destination together;
    // as a destination factor each keeps the meaning of its destination half.
    case D3DBLEND_BOTHSRCALPHA: return source ? GL_SRC_ALPHA : GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_BOTHINVSRCALPHA: return source ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    return source ? GL_ONE : GL_ZERO;  // unknown values draw as if blending were off
}

GLenum primitive_mode(D3DPRIMITIVETYPE type) {
    switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    }
    return GL_TRIANGLES;
}

GLenum address_mode(uint32_t mode, bool es) {
    switch (mode) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    // WebGL 2 has no border: clamping to the edge comes closest.
    case D3DTADDRESS_BORDER: return es ? GL_CLAMP_TO_EDGE : gl_desktop::clamp_to_border();
    case D3DTADDRESS_MIRRORONCE: return GL_CLAMP_TO_EDGE;  // mirror once, approximated
    default: return GL_REPEAT;
    }
}

GLenum min_filter(uint32_t min, uint32_t mip) {
    bool linear = min >= D3DTEXF_LINEAR;
    if (mip == D3DTEXF_POINT) return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (mip >= D3DTEXF_LINEAR) return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    return linear ? GL_LINEAR : GL_NEAREST;
}

void colour_of(D3DCOLOR c, float out[4]) {
    out[0] = float((c >> 16) & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float(c & 0xFF) / 255.0f;
    out[3] = float(c >> 24) / 255.0f;
}

// The matrix that carries normals (as row vectors) with `m`: the inverse
// transpose of its upper 3x3, stored row by row. A singular matrix gives zero.
void normal_matrix(const Matrix& m, float out[9]) {
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    float cof[9] = {e * i - f * h, -(d * i - f * g), d * h - e * g,  //
                    -(b * i - c * h), a * i - c * g, -(a * h - b * g),  //
                    b * f - c * e, -(a * f - c * d), a * e - b * d};
    float det = a * cof[0] + b * cof[1] + c * cof[2];
    float inv = det != 0.0f ? 1.0f / det : 0.0f;
    // (M^-1)^T = cofactor matrix / det.
    for (int k = 0; k < 9; ++k) out[k] = cof[k] * inv;
}

class GlBackend : public DeviceBackend {
public:
    GlBackend(SDL_Window* window, uint32_t width, uint32_t height, D3DFORMAT format, GlApi api)
        : window_(window), width_(width), height_(height), format_(format), es_(api == GlApi::es_3_0) {}
    ~GlBackend() override;
    bool start(std::string* error);

    void state_changed(const StateChange& change, const Device::State& state) override;
    void draw(const DrawCall& call, const Device::State& state) override;
    void clear(uint32_t flags, D3DCOLOR color, float z, uint32_t stencil) override;
    void present(const Device::State& state) override;
    std::vector<uint8_t> read_back(const Device::State& state, int* width, int* height) override;
    void present_sink_changed(bool has_sink) override;
    void flush_present_sink(const Device::State& state) override;
    void forget(DeviceBuffer& buffer) override { drop(backend_handle(buffer), false); }
    void forget(DeviceTexture& texture) override { drop(backend_handle(texture), true); }
    bool fetch(DeviceTexture& texture, uint32_t level, uint8_t* out) override;

private:
    void make_current();
    void drop(uintptr_t& handle, bool texture);
    GLuint buffer_for(DeviceBuffer& buffer, GLenum target);
    GLuint texture_for(DeviceTexture& texture);
    void upload_rgba_level(const DeviceTexture& texture, uint32_t level);
    bool read_rgba_level(GLuint name, const DeviceTexture& texture, uint32_t level, uint8_t* out);
    void draw_rebased(const DrawCall& call, GLenum mode, const IndexBuffer& indices);
    bool holds_restart_index(IndexBuffer& indices);
    void apply_fixed_state(const Device::State& s);
    static FragmentKey fragment_key(const Device::State& s);
    const FixedFunctionProgram* program_for(const FragmentKey& key, std::string* error = nullptr);
    void apply_uniforms(const Device::State& s, const FixedFunctionProgram& p);
    void bind_vertices(const Device::State& s, GLuint vbo);
    void bind_textures(const Device::State& s, const bool* magnified);
    bool magnified_everywhere(const DrawCall& call, const Device::State& s, uint32_t stage) const;
    std::vector<uint8_t> read_pixels(const Device::State& state);
    void start_read(const Device::State& state);
    void finish_read(const Device::State& state);

    SDL_Window* window_;
    uint32_t width_, height_;
    D3DFORMAT format_;
    const bool es_;  // OpenGL ES 3.0, kept to what WebGL 2 offers
    SDL_GLContext context_ = nullptr;
    GLuint framebuffer_ = 0, colour_ = 0, depth_stencil_ = 0;
    GLuint texture_reader_ = 0, rebased_indices_ = 0;  // ES only: made on first use
    std::vector<uint8_t> scratch_;                       // ES only: a texture level as R G B A
    GLuint vao_ = 0, present_vao_ = 0, white_ = 0, ramp_ = 0;
    GLuint samplers_[kShadedStages] = {};
    std::map<FragmentKey, FixedFunctionProgram> programs_;  // built on first use
    const FixedFunctionProgram* current_ = nullptr;          // in use, with its uniforms set
    PresentProgram present_;

    // The back buffer holds the top row first, with depth 0..1. With clip
    // control (GL 4.5 or ARB_clip_control) GL does that itself; without it
    // (ES, older desktop GL) the shader turns the picture upside down and
    // depth to GL's -1..1. Both rasterise alike, to the bit on one driver.
    bool clip_control_ = false;
    bool uniforms_dirty_ = true;
    bool gl_state_known_ = false;
    // GL state as last set, to skip what does not change.
    struct {
        bool blend = false, depth_test = false, depth_write = true, cull = false;
        GLenum src = GL_ONE, dst = GL_ZERO, depth_func = GL_LEQUAL, cull_face = GL_BACK;
        D3DCOLOR blend_colour = 0;
    } gl_;
    // Vertex layout as last bound.
    struct {
        GLuint vbo = 0;
        uint32_t fvf = 0, offset = 0, stride = 0;
        uint32_t texcoord_set[kShadedStages] = {};
        bool valid = false;
    } layout_;
    uint32_t sampler_state_[kShadedStages][4] = {};  // min, mag, u/v packed, magnified; for change detection
    bool sampler_known_[kShadedStages] = {};
    D3DGAMMARAMP uploaded_ramp_{};
    bool ramp_known_ = false;

    // Pictures read back into pixel buffers and not yet handed to the sink
    // (one_frame_late): the older is finished while the newer is drawn.
    struct PendingPicture {
        GLuint buffer = 0;
        GLsync done = nullptr;
        D3DGAMMARAMP gamma{};
    };
    PendingPicture pending_[2];
    int pending_count_ = 0, pending_first_ = 0;
    std::vector<uint8_t> picture_;  // the picture handed to the sink
};

GlBackend::~GlBackend() {
    if (!context_) return;
    make_current();
    glDeleteFramebuffers(1, &framebuffer_);
    if (texture_reader_) glDeleteFramebuffers(1, &texture_reader_);
    if (rebased_indices_) glDeleteBuffers(1, &rebased_indices_);
    glDeleteTextures(1, &colour_);
    glDeleteRenderbuffers(1, &depth_stencil_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteVertexArrays(1, &present_vao_);
    glDeleteTextures(1, &white_);
    glDeleteTextures(1, &ramp_);
    glDeleteSamplers(GLsizei(kShadedStages), samplers_);
    for (PendingPicture& p : pending_) {
        if (p.done) glDeleteSync(p.done);
        if (p.buffer) glDeleteBuffers(1, &p.buffer);
    }
    for (auto& entry : programs_) glDeleteProgram(entry.second.program);
    if (present_.program) glDeleteProgram(present_.program);
    SDL_GL_DeleteContext(context_);
}

void GlBackend::make_current() {
    if (SDL_GL_GetCurrentContext() != context_) SDL_GL_MakeCurrent(window_, context_);
}

bool GlBackend::start(std::string* error) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, es_ ? 0 : 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, es_ ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
        if (error) *error = std::string(es_ ? "no OpenGL ES 3.0 context: " : "no OpenGL 3.3 core context: ") + SDL_GetError();
        return false;
    }
    SDL_GL_MakeCurrent(window_, context_);
    gl_desktop::keep_driver_resident();
    SDL_GL_SetSwapInterval(1);
    clip_control_ = !es_ && gl_desktop::has_clip_control();
#if !defined(__EMSCRIPTEN__)
    // WebGL 2 always restarts primitives at the largest index; an ES context
    // here is made to do the same, so that it draws as a browser does.
    if (es_) glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
#endif
    // The default stage set-up proves the fixed-function shader builds here.
    Device::State defaults;
    if (!program_for(fragment_key(defaults), error) || !build_present_program(es_, &present_, error)) return false;

    // The back buffer: colour without alpha for X8R8G8B8 (destination alpha
    // then reads 1, as the format promises), depth 24 and stencil 8.
    glGenTextures(1, &colour_);
    glBindTexture(GL_TEXTURE_2D, colour_);
    const bool alpha = format_ == D3DFMT_A8R8G8B8;
    glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_RGBA8 : GL_RGB8, GLsizei(width_), GLsizei(height_), 0,
                 alpha ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenRenderbuffers(1, &depth_stencil_);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_stencil_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(width_), GLsizei(height_));
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        if (error) *error = "the back buffer cannot be rendered to";
        return false;
    }

    glGenVertexArrays(1, &vao_);
    glGenVertexArrays(1, &present_vao_);
    glGenSamplers(GLsizei(kShadedStages), samplers_);
    // Stages without a texture read opaque white.
    glGenTextures(1, &white_);
    glBindTexture(GL_TEXTURE_2D, white_);
    const uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glGenTextures(1, &ramp_);
    glBindTexture(GL_TEXTURE_2D, ramp_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glViewport(0, 0, GLsizei(width_), GLsizei(height_));
    // A new device's back buffer is black, its depth 1.0 and stencil 0.
    clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000u, 1.0f, 0);
    if (glGetError() != GL_NO_ERROR) {
        if (error) *error = "OpenGL reported an error at start-up";
        return false;
    }
    return true;
}

void GlBackend::drop(uintptr_t& handle, bool texture) {
    GlResource* r = handle_of(handle);
    if (!r) return;
    make_current();
    if (texture)
        glDeleteTextures(1, &r->name);
    else {
        glDeleteBuffers(1, &r->name);
        if (layout_.vbo == r->name) layout_.valid = false;
    }
    delete r;
    handle = 0;
}

void GlBackend::state_changed(const StateChange&, const Device::State&) { uniforms_dirty_ = true; }

GLuint GlBackend::buffer_for(DeviceBuffer& buffer, GLenum target) {
    uintptr_t& handle = backend_handle(buffer);
    const uint32_t generation = buffer.generation();
    GlResource* r = handle_of(handle);
    if (!r) {
        r = new GlResource;
        glGenBuffers(1, &r->name);
        r->generation = generation - 1;  // forces the first upload
        handle = reinterpret_cast<uintptr_t>(r);
    }
    glBindBuffer(target, r->name);
    if (r->generation != generation) {
        glBufferData(target, GLsizeiptr(buffer.length()), buffer.contents(), GL_STATIC_DRAW);
        r->generation = generation;
    }
    return r->name;
}

GLuint GlBackend::texture_for(DeviceTexture& texture) {
    uintptr_t& handle = backend_handle(texture);
    GlResource* r = handle_of(handle);
    if (!r) {
        r = new GlResource;
        glGenTextures(1, &r->name);
        r->generation = texture.generation() - 1;  // forces the first upload
        handle = reinterpret_cast<uintptr_t>(r);
    }
    glBindTexture(GL_TEXTURE_2D, r->name);
    if (r->generation != texture.generation()) {
        uint32_t levels = texture.GetLevelCount();
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
        const bool opaque = texture.format() == D3DFMT_X8R8G8B8;
        for (uint32_t level = 0; level < levels; ++level) {
            if (es_)
                upload_rgba_level(texture, level);
            else
                gl_desktop::upload_bgra_level(level, texture.width(level), texture.height(level),
                                              texture.level_pixels(level), opaque);
        }
        r->generation = texture.generation();
        // GL now holds every level; a second copy in our memory would only
        // double the texture's cost. It comes back through fetch when needed.
        texture.drop_cpu_copy();
    }
    return r->name;
}

// WebGL 2 takes no B G R A uploads and has no swizzle: the bytes are
// reordered here, and an opaque format's alpha is stored as 255 (its fourth
// byte is lost, so a fetch gives 255 there).
void GlBackend::upload_rgba_level(const DeviceTexture& texture, uint32_t level) {
    const uint32_t w = texture.width(level), h = texture.height(level);
    const uint8_t* bgra = texture.level_pixels(level);
    const bool opaque = texture.format() == D3DFMT_X8R8G8B8;
    scratch_.resize(size_t(w) * h * 4);
    for (size_t i = 0; i < scratch_.size(); i += 4) {
        scratch_[i] = bgra[i + 2];
        scratch_[i + 1] = bgra[i + 1];
        scratch_[i + 2] = bgra[i];
        scratch_[i + 3] = opaque ? 255 : bgra[i + 3];
    }
    glTexImage2D(GL_TEXTURE_2D, GLint(level), GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 scratch_.data());
    if (level + 1 == texture.GetLevelCount()) std::vector<uint8_t>().swap(scratch_);
}

// ES reads no texture directly: the level is attached to a framebuffer of
// its own and read as R G B A, then put back in B G R A order.
bool GlBackend::read_rgba_level(GLuint name, const DeviceTexture& texture, uint32_t level, uint8_t* out) {
    if (!texture_reader_) glGenFramebuffers(1, &texture_reader_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, texture_reader_);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, GLint(level));
    bool ok = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    const uint32_t w = texture.width(level), h = texture.height(level);
    if (ok) {
        glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, out);
        for (size_t i = 0; i < size_t(w) * h * 4; i += 4) std::swap(out[i], out[i + 2]);
    }
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    return ok;
}

bool GlBackend::fetch(DeviceTexture& texture, uint32_t level, uint8_t* out) {
    GlResource* r = handle_of(backend_handle(texture));
    if (!r) return false;
    make_current();
    while (glGetError() != GL_NO_ERROR) {
    }
    bool ok;
    if (es_) {
        ok = read_rgba_level(r->name, texture, level, out);
    } else {
        glBindTexture(GL_TEXTURE_2D, r->name);
        ok = gl_desktop::read_bgra_level(level, out);
    }
    return ok && glGetError() == GL_NO_ERROR;
}

void GlBackend::apply_fixed_state(const Device::State& s) {
    auto set_cap = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
    bool blend = s.render[D3DRS_ALPHABLENDENABLE] != 0;
    uint32_t src_f = s.render[D3DRS_SRCBLEND], dst_f = s.render[D3DRS_DESTBLEND];
    GLenum src = blend_factor(src_f, true), dst = blend_factor(dst_f, false);
    if (src_f == D3DBLEND_BOTHSRCALPHA) dst = GL_ONE_MINUS_SRC_ALPHA;
    if (src_f == D3DBLEND_BOTHINVSRCALPHA) dst = GL_SRC_ALPHA;
    bool depth_test = s.render[D3DRS_ZENABLE] != D3DZB_FALSE;
    bool depth_write = s.render[D3DRS_ZWRITEENABLE] != 0;
    uint32_t zfunc = s.render[D3DRS_ZFUNC];
    GLenum depth_func = zfunc >= D3DCMP_NEVER && zfunc <= D3DCMP_ALWAYS ? GL_NEVER + (zfunc - D3DCMP_NEVER) : GL_LEQUAL;
    uint32_t cull_mode = s.render[D3DRS_CULLMODE];
    bool cull = cull_mode == D3DCULL_CW || cull_mode == D3DCULL_CCW;
    // Front faces are clockwise on screen: CCW culling drops the back faces.
    GLenum cull_face = cull_mode == D3DCULL_CW ? GL_FRONT : GL_BACK;
    D3DCOLOR blend_colour = s.render[D3DRS_BLENDFACTOR];

    if (!gl_state_known_) {
        if (clip_control_) gl_desktop::clip_control(true);
        // Clockwise on screen is clockwise for GL too when clip control turns
        // the window coordinates upside down (it keeps the sense of facing);
        // turned by the shader, the picture is mirrored and so is the sense.
        glFrontFace(clip_control_ ? GL_CW : GL_CCW);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glViewport(0, 0, GLsizei(width_), GLsizei(height_));
        glBindVertexArray(vao_);
        set_cap(GL_BLEND, blend);
        glBlendFunc(src, dst);
        set_cap(GL_DEPTH_TEST, depth_test);
        glDepthMask(depth_write ? GL_TRUE : GL_FALSE);
        glDepthFunc(depth_func);
        set_cap(GL_CULL_FACE, cull);
        glCullFace(cull_face);
        float c[4];
        colour_of(blend_colour, c);
        glBlendColor(c[0], c[1], c[2], c[3]);
        gl_ = {blend, depth_test, depth_write, cull, src, dst, depth_func, cull_face, blend_colour};
        gl_state_known_ = true;
        return;
    }
    if (gl_.blend != blend) set_cap(GL_BLEND, gl_.blend = blend);
    if (gl_.src != src || gl_.dst != dst) glBlendFunc(gl_.src = src, gl_.dst = dst);
    if (gl_.depth_test != depth_test) set_cap(GL_DEPTH_TEST, gl_.depth_test = depth_test);
    if (gl_.depth_write != depth_write) glDepthMask((gl_.depth_write = depth_write) ? GL_TRUE : GL_FALSE);
    if (gl_.depth_func != depth_func) glDepthFunc(gl_.depth_func = depth_func);
    if (gl_.cull != cull) set_cap(GL_CULL_FACE, gl_.cull = cull);
    if (gl_.cull_face != cull_face) glCullFace(gl_.cull_face = cull_face);
    if (gl_.blend_colour != blend_colour) {
        float c[4];
        colour_of(gl_.blend_colour = blend_colour, c);
        glBlendColor(c[0], c[1], c[2], c[3]);
    }
}

FragmentKey GlBackend::fragment_key(const Device::State& s) {
    FragmentKey key;
    // The first stage whose colour operation is disabled ends the cascade.
    while (key.stage_count < int(kShadedStages) && s.stage[key.stage_count][D3DTSS_COLOROP] != D3DTOP_DISABLE) {
        const uint32_t* st = s.stage[key.stage_count];
        int* k = key.stage[key.stage_count];
        k[0] = int(st[D3DTSS_COLOROP]);
        k[1] = int(st[D3DTSS_COLORARG1] & 0x3F);
        k[2] = int(st[D3DTSS_COLORARG2] & 0x3F);
        k[3] = int(st[D3DTSS_ALPHAOP]);
        k[4] = int(st[D3DTSS_ALPHAARG1] & 0x3F);
        k[5] = int(st[D3DTSS_ALPHAARG2] & 0x3F);
        ++key.stage_count;
    }
    return key;
}

const FixedFunctionProgram* GlBackend::program_for(const FragmentKey& key, std::string* error) {
    auto it = programs_.find(key);
    if (it != programs_.end()) return &it->second;
    FixedFunctionProgram program;
    if (!build_fixed_function_program(key, es_, &program, error)) return nullptr;
    return &programs_.emplace(key, program).first->second;
}

void GlBackend::apply_uniforms(const Device::State& s, const FixedFunctionProgram& p) {
    const Matrix& world = s.transforms[kSlotWorld];
    const Matrix& view = s.transforms[kSlotView];
    glUniformMatrix4fv(p.world, 1, GL_FALSE, &world.m[0][0]);
    glUniformMatrix4fv(p.view, 1, GL_FALSE, &view.m[0][0]);
    glUniformMatrix4fv(p.projection, 1, GL_FALSE, &s.transforms[kSlotProjection].m[0][0]);
    float normals[9];
    normal_matrix(view * world, normals);  // world first, then view
    glUniformMatrix3fv(p.normal_matrix, 1, GL_FALSE, normals);
    // Half a pixel right and down, less 1/128 of a pixel: edges that pass
    // exactly through pixel centres then follow the Direct3D top-left rule
    // (top and left edges in, bottom and right out), whatever rule GL uses
    // for exact ties.
    const float half = 1.0f - 1.0f / 64.0f;
    glUniform2f(p.pixel_offset, half / float(width_), -half / float(height_));
    glUniform1i(p.clip_in_shader, !clip_control_);

    FvfLayout layout = fvf_layout(s.fvf);
    glUniform1i(p.has_normal, layout.normal >= 0);
    glUniform1i(p.has_diffuse, layout.diffuse >= 0);
    glUniform1i(p.lighting, s.render[D3DRS_LIGHTING] != 0);
    glUniform1i(p.normalize_normals, s.render[D3DRS_NORMALIZENORMALS] != 0);
    glUniform4fv(p.material_diffuse, 1, &s.material.Diffuse.r);
    glUniform4fv(p.material_ambient, 1, &s.material.Ambient.r);
    glUniform4fv(p.material_emissive, 1, &s.material.Emissive.r);
    bool colour_vertex = s.render[D3DRS_COLORVERTEX] != 0;
    auto source = [&](D3DRENDERSTATETYPE rs) { return colour_vertex && s.render[rs] == D3DMCS_COLOR1 ? 1 : 0; };
    glUniform1i(p.diffuse_source, source(D3DRS_DIFFUSEMATERIALSOURCE));
    glUniform1i(p.ambient_source, source(D3DRS_AMBIENTMATERIALSOURCE));
    glUniform1i(p.emissive_source, source(D3DRS_EMISSIVEMATERIALSOURCE));
    float ambient[4];
    colour_of(s.render[D3DRS_AMBIENT], ambient);
    glUniform4fv(p.global_ambient, 1, ambient);

    // Lights go to the shader in camera space.
    int types[kShadedLights] = {};
    float diffuse[kShadedLights][4] = {}, light_ambient[kShadedLights][4] = {}, position[kShadedLights][4] = {},
          direction[kShadedLights][4] = {}, attenuation[kShadedLights][4] = {}, spot[kShadedLights][4] = {};
    int count = 0;
    for (const auto& entry : s.lights) {
        if (!entry.second.enabled || count == int(kShadedLights)) continue;
        const D3DLIGHT9& l = entry.second.light;
        types[count] = int(l.Type);
        std::memcpy(diffuse[count], &l.Diffuse, sizeof(float) * 4);
        std::memcpy(light_ambient[count], &l.Ambient, sizeof(float) * 4);
        const float pw[3] = {l.Position.x, l.Position.y, l.Position.z};
        const float dw[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
        float dl = 0;
        for (int j = 0; j < 3; ++j) {
            position[count][j] = pw[0] * view.m[0][j] + pw[1] * view.m[1][j] + pw[2] * view.m[2][j] + view.m[3][j];
            direction[count][j] = dw[0] * view.m[0][j] + dw[1] * view.m[1][j] + dw[2] * view.m[2][j];
            dl += direction[count][j] * direction[count][j];
        }
        dl = dl > 0 ? 1.0f / std::sqrt(dl) : 0.0f;
        for (int j = 0; j < 3; ++j) direction[count][j] *= dl;
        attenuation[count][0] = l.Attenuation0;
        attenuation[count][1] = l.Attenuation1;
        attenuation[count][2] = l.Attenuation2;
        attenuation[count][3] = l.Range;
        spot[count][0] = std::cos(l.Theta * 0.5f);
        spot[count][1] = std::cos(l.Phi * 0.5f);
        spot[count][2] = l.Falloff;
        ++count;
    }
    glUniform1i(p.light_count, count);
    glUniform1iv(p.light_type, GLsizei(kShadedLights), types);
    glUniform4fv(p.light_diffuse, GLsizei(kShadedLights), diffuse[0]);
    glUniform4fv(p.light_ambient, GLsizei(kShadedLights), light_ambient[0]);
    glUniform4fv(p.light_position, GLsizei(kShadedLights), position[0]);
    glUniform4fv(p.light_direction, GLsizei(kShadedLights), direction[0]);
    glUniform4fv(p.light_attenuation, GLsizei(kShadedLights), attenuation[0]);
    glUniform4fv(p.light_spot, GLsizei(kShadedLights), spot[0]);

    int generation[kShadedStages], transform[kShadedStages];
    Matrix matrices[kShadedStages];
    for (uint32_t i = 0; i < kShadedStages; ++i) {
        const uint32_t* st = s.stage[i];
        generation[i] = int((st[D3DTSS_TEXCOORDINDEX] >> 16) & 0xF);
        if (generation[i] > 3) generation[i] = 0;
        transform[i] = int(st[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF);
        matrices[i] = s.transforms[kSlotTexture0 + int(i)];
    }
    glUniform1iv(p.tc_generation, GLsizei(kShadedStages), generation);
    glUniform1iv(p.tc_transform, GLsizei(kShadedStages), transform);
    glUniformMatrix4fv(p.texture_matrix, GLsizei(kShadedStages), GL_FALSE, &matrices[0].m[0][0]);
    float factor[4];
    colour_of(s.render[D3DRS_TEXTUREFACTOR], factor);
    glUniform4fv(p.texture_factor, 1, factor);
}

void GlBackend::bind_vertices(const Device::State& s, GLuint vbo) {
    uint32_t sets[kShadedStages];
    for (uint32_t i = 0; i < kShadedStages; ++i) sets[i] = s.stage[i][D3DTSS_TEXCOORDINDEX] & 0xFFFF;
    if (layout_.valid && layout_.vbo == vbo && layout_.fvf == s.fvf && layout_.offset == s.stream_offset &&
        layout_.stride == s.stream_stride && std::memcmp(layout_.texcoord_set, sets, sizeof sets) == 0)
        return;
    FvfLayout layout = fvf_layout(s.fvf);
    GLsizei stride = GLsizei(s.stream_stride);
    auto at = [&](int offset) { return reinterpret_cast<const void*>(uintptr_t(s.stream_offset) + uint32_t(offset)); };
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glEnableVertexAttribArray(kAttrPosition);
    glVertexAttribPointer(kAttrPosition, 3, GL_FLOAT, GL_FALSE, stride, at(layout.position));
    if (layout.normal >= 0) {
        glEnableVertexAttribArray(kAttrNormal);
        glVertexAttribPointer(kAttrNormal, 3, GL_FLOAT, GL_FALSE, stride, at(layout.normal));
    } else {
        glDisableVertexAttribArray(kAttrNormal);
        glVertexAttrib3f(kAttrNormal, 0, 0, 0);
    }
    if (layout.diffuse >= 0) {
        glEnableVertexAttribArray(kAttrDiffuse);
        // Read as stored (B G R A); the shader puts the channels in order.
        glVertexAttribPointer(kAttrDiffuse, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(layout.diffuse));
    } else {
        glDisableVertexAttribArray(kAttrDiffuse);
        glVertexAttrib4f(kAttrDiffuse, 1, 1, 1, 1);
    }
    for (uint32_t i = 0; i < kShadedStages; ++i) {
        GLuint attr = kAttrTexcoord0 + i;
        if (sets[i] < layout.texcoord_sets) {
            glEnableVertexAttribArray(attr);
            glVertexAttribPointer(attr, 2, GL_FLOAT, GL_FALSE, stride, at(layout.texcoord[sets[i]]));
        } else {
            glDisableVertexAttribArray(attr);
            glVertexAttrib4f(attr, 0, 0, 0, 1);
        }
    }
    layout_.vbo = vbo;
    layout_.fvf = s.fvf;
    layout_.offset = s.stream_offset;
    layout_.stride = s.stream_stride;
    std::memcpy(layout_.texcoord_set, sets, sizeof sets);
    layout_.valid = true;
}

// A texture shown magnified everywhere is sampled by its magnification
// filter alone, whatever the minification and mip filters say (the level of
// detail is below zero at every pixel). Saying so to GL spares a software
// rasteriser the level-of-detail work per pixel: the show's full-screen
// layers cost about a quarter less to draw, and the pixels are the same.
// The test is conservative: only non-indexed triangles with pass-through
// texture coordinates and no perspective, at most 0.9 texels per pixel in
// every direction on every triangle.
bool GlBackend::magnified_everywhere(const DrawCall& call, const Device::State& s, uint32_t stage) const {
    constexpr uint32_t kMostVertices = 64;  // the check is per triangle on the CPU: only for small draws
    const DeviceTexture* texture = s.textures[stage];
    const uint32_t* st = s.stage[stage];
    const uint32_t* sm = s.sampler[stage];
    if (!texture || call.indexed || !s.stream) return false;
    if (call.type != D3DPT_TRIANGLELIST && call.type != D3DPT_TRIANGLESTRIP && call.type != D3DPT_TRIANGLEFAN)
        return false;
    if (call.element_count < 3 || call.element_count > kMostVertices) return false;
    if (sm[D3DSAMP_MINFILTER] == sm[D3DSAMP_MAGFILTER] && sm[D3DSAMP_MIPFILTER] == D3DTEXF_NONE) return false;
    if ((st[D3DTSS_TEXCOORDINDEX] >> 16) != 0) return false;  // generated coordinates
    const uint32_t transform = st[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF;
    if (transform != D3DTTFF_DISABLE && transform != D3DTTFF_COUNT2) return false;
    const FvfLayout layout = fvf_layout(s.fvf);
    const uint32_t set = st[D3DTSS_TEXCOORDINDEX] & 0xFFFF;
    if (layout.position < 0 || set >= layout.texcoord_sets) return false;
    const VertexBuffer& vb = *s.stream;
    const uint64_t first = uint64_t(s.stream_offset) + uint64_t(call.start_vertex) * s.stream_stride;
    const uint64_t end = first + uint64_t(call.element_count - 1) * s.stream_stride + layout.size;
    if (s.stream_stride < layout.size || end > vb.length()) return false;

    // World first, then view, then projection.
    const Matrix mvp = s.transforms[kSlotProjection] * (s.transforms[kSlotView] * s.transforms[kSlotWorld]);
    const Matrix& tm = s.transforms[kSlotTexture0 + int(stage)];
    const float tex_w = float(texture->width(0)), tex_h = float(texture->height(0));
    struct Corner {
        float x, y, u, v;  // pixels and texels
    };
    Corner corners[kMostVertices];
    float w0 = 0;
    for (uint32_t i = 0; i < call.element_count; ++i) {
        const uint8_t* vertex = vb.contents() + first + uint64_t(i) * s.stream_stride;
        float p[3], t[2];
        std::memcpy(p, vertex + layout.position, sizeof p);
        std::memcpy(t, vertex + layout.texcoord[set], sizeof t);
        float clip[4];
        for (int j = 0; j < 4; ++j)
            clip[j] = p[0] * mvp.m[0][j] + p[1] * mvp.m[1][j] + p[2] * mvp.m[2][j] + mvp.m[3][j];
        // One w for every vertex: the mapping from screen to texture is then
        // affine on each triangle, its derivatives constant.
        if (i == 0) w0 = clip[3];
        if (!(clip[3] > 0) || std::fabs(clip[3] - w0) > 1e-6f * w0) return false;
        float u = t[0], v = t[1];
        if (transform == D3DTTFF_COUNT2) {
            u = t[0] * tm.m[0][0] + t[1] * tm.m[1][0] + tm.m[2][0];
            v = t[0] * tm.m[0][1] + t[1] * tm.m[1][1] + tm.m[2][1];
        }
        corners[i] = {clip[0] / clip[3] * 0.5f * float(width_), clip[1] / clip[3] * 0.5f * float(height_), u * tex_w,
                      v * tex_h};
        if (!std::isfinite(corners[i].x) || !std::isfinite(corners[i].y) || !std::isfinite(corners[i].u) ||
            !std::isfinite(corners[i].v))
            return false;
    }
    auto small_enough = [](const Corner& a, const Corner& b, const Corner& c) {
        const double ex1 = b.x - a.x, ey1 = b.y - a.y, ex2 = c.x - a.x, ey2 = c.y - a.y;
        const double det = ex1 * ey2 - ey1 * ex2;
        if (det == 0) return true;  // no area: drawn as nothing (a strip's joints)
        const double fu1 = b.u - a.u, fv1 = b.v - a.v, fu2 = c.u - a.u, fv2 = c.v - a.v;
        const double du_dx = (fu1 * ey2 - fu2 * ey1) / det, dv_dx = (fv1 * ey2 - fv2 * ey1) / det;
        const double du_dy = (fu2 * ex1 - fu1 * ex2) / det, dv_dy = (fv2 * ex1 - fv1 * ex2) / det;
        const double limit = 0.9 * 0.9;
        return du_dx * du_dx + dv_dx * dv_dx <= limit && du_dy * du_dy + dv_dy * dv_dy <= limit;
    };
    const uint32_t n = call.element_count;
    if (call.type == D3DPT_TRIANGLELIST) {
        for (uint32_t i = 0; i + 2 < n; i += 3)
            if (!small_enough(corners[i], corners[i + 1], corners[i + 2])) return false;
    } else if (call.type == D3DPT_TRIANGLESTRIP) {
        for (uint32_t i = 0; i + 2 < n; ++i)
            if (!small_enough(corners[i], corners[i + 1], corners[i + 2])) return false;
    } else {
        for (uint32_t i = 1; i + 1 < n; ++i)
            if (!small_enough(corners[0], corners[i], corners[i + 1])) return false;
    }
    return true;
}

void GlBackend::bind_textures(const Device::State& s, const bool* magnified) {
    for (uint32_t i = 0; i < kShadedStages; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        if (s.textures[i])
            texture_for(*s.textures[i]);
        else
            glBindTexture(GL_TEXTURE_2D, white_);
        const uint32_t* sm = s.sampler[i];
        uint32_t key[4] = {sm[D3DSAMP_MINFILTER] | (sm[D3DSAMP_MIPFILTER] << 8), sm[D3DSAMP_MAGFILTER],
                           sm[D3DSAMP_ADDRESSU] | (sm[D3DSAMP_ADDRESSV] << 8), magnified[i] ? 1u : 0u};
        if (sampler_known_[i] && std::memcmp(key, sampler_state_[i], sizeof key) == 0) continue;
        GLuint sampler = samplers_[i];
        GLint mag = sm[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST;
        GLint min = magnified[i] ? mag : GLint(min_filter(sm[D3DSAMP_MINFILTER], sm[D3DSAMP_MIPFILTER]));
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, min);
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, mag);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(address_mode(sm[D3DSAMP_ADDRESSU], es_)));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(address_mode(sm[D3DSAMP_ADDRESSV], es_)));
        glBindSampler(i, sampler);
        std::memcpy(sampler_state_[i], key, sizeof key);
        sampler_known_[i] = true;
    }
    glActiveTexture(GL_TEXTURE0);
}

void GlBackend::draw(const DrawCall& call, const Device::State& s) {
    make_current();
    apply_fixed_state(s);
    if (uniforms_dirty_ || !current_) {
        const FixedFunctionProgram* program = program_for(fragment_key(s));
        if (!program) return;  // cannot happen once the default set-up built; drawn as nothing
        if (program != current_) glUseProgram(program->program);
        current_ = program;
        apply_uniforms(s, *program);
        uniforms_dirty_ = false;
    }
    VertexBuffer& vb = *s.stream;
    GLuint vbo = buffer_for(vb, GL_ARRAY_BUFFER);
    bind_vertices(s, vbo);
    bool magnified[kShadedStages] = {};
    for (uint32_t i = 0; i < kShadedStages; ++i) magnified[i] = magnified_everywhere(call, s, i);
    bind_textures(s, magnified);
    GLenum mode = primitive_mode(call.type);
    if (!call.indexed) {
        glDrawArrays(mode, GLint(call.start_vertex), GLsizei(call.element_count));
        return;
    }
    IndexBuffer& ib = *s.indices;
    buffer_for(ib, GL_ELEMENT_ARRAY_BUFFER);
    bool wide = ib.format() == D3DFMT_INDEX32;
    if (es_ && (call.base_vertex != 0 || (!wide && holds_restart_index(ib)))) {
        draw_rebased(call, mode, ib);
        return;
    }
    uintptr_t first = uintptr_t(call.start_index) * (wide ? 4 : 2);
    GLenum type = wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    if (call.base_vertex != 0)
        gl_desktop::draw_elements_base_vertex(mode, GLsizei(call.element_count), type, first, call.base_vertex);
    else
        glDrawElements(mode, GLsizei(call.element_count), type, reinterpret_cast<const void*>(first));
}

// WebGL 2 has no base vertex for indexed draws, and always ends a strip or a
// list at the largest index of the index type (0xFFFF is vertex 65535 to the
// device). Such draws go through here: the draw's indices, with the base
// added (the device has checked that every sum is a vertex of the buffer), as
// 32-bit indices into an index buffer of the backend's own.
void GlBackend::draw_rebased(const DrawCall& call, GLenum mode, const IndexBuffer& ib) {
    const bool wide = ib.format() == D3DFMT_INDEX32;
    const uint8_t* raw = ib.contents() + size_t(call.start_index) * (wide ? 4 : 2);
    std::vector<uint32_t> indices(call.element_count);
    for (size_t i = 0; i < indices.size(); ++i) {
        uint32_t index;
        if (wide) {
            std::memcpy(&index, raw + 4 * i, 4);
        } else {
            uint16_t narrow;
            std::memcpy(&narrow, raw + 2 * i, 2);
            index = narrow;
        }
        indices[i] = uint32_t(int64_t(index) + call.base_vertex);
    }
    if (!rebased_indices_) glGenBuffers(1, &rebased_indices_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, rebased_indices_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(), GL_STREAM_DRAW);
    glDrawElements(mode, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
}

bool GlBackend::holds_restart_index(IndexBuffer& ib) {
    GlResource* r = handle_of(backend_handle(ib));
    if (r->restart_known && r->restart_checked == ib.generation()) return r->holds_restart;
    const uint8_t* raw = ib.contents();
    bool found = false;
    for (size_t i = 0; i + 1 < ib.length() && !found; i += 2) found = raw[i] == 0xFF && raw[i + 1] == 0xFF;
    r->restart_known = true;
    r->restart_checked = ib.generation();
    r->holds_restart = found;
    return found;
}

void GlBackend::clear(uint32_t flags, D3DCOLOR color, float z, uint32_t stencil) {
    make_current();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glDisable(GL_SCISSOR_TEST);
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        float c[4];
        colour_of(color, c);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(c[0], c[1], c[2], c[3]);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        // Clearing is not subject to the depth-write state.
        glDepthMask(GL_TRUE);
        gl_.depth_write = true;
        glClearDepthf(z);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_STENCIL) {
        glStencilMask(0xFF);
        glClearStencil(GLint(stencil & 0xFF));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    glClear(mask);
    // The next draw sets the depth mask again from the device state.
    gl_state_known_ = false;
}

std::vector<uint8_t> GlBackend::read_pixels(const Device::State& state) {
    make_current();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    std::vector<uint8_t> picture(size_t(width_) * height_ * 3);
    if (es_) {
        // ES promises only R G B A reads of this buffer.
        std::vector<uint8_t> rgba(size_t(width_) * height_ * 4);
        glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (size_t i = 0, n = size_t(width_) * height_; i < n; ++i) std::memcpy(&picture[3 * i], &rgba[4 * i], 3);
    } else {
        glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGB, GL_UNSIGNED_BYTE, picture.data());
    }
    apply_gamma_ramp(state.gamma, picture.data(), size_t(width_) * height_);
    return picture;
}

std::vector<uint8_t> GlBackend::read_back(const Device::State& state, int* width, int* height) {
    if (width) *width = int(width_);
    if (height) *height = int(height_);
    return read_pixels(state);
}

// The read into a pixel buffer returns at once; the driver fills the buffer
// once the drawing is done, and finish_read waits only for what is left.
void GlBackend::start_read(const Device::State& state) {
    if (pending_count_ == 2) finish_read(state);
    PendingPicture& p = pending_[(pending_first_ + pending_count_) % 2];
    size_t bytes = size_t(width_) * height_ * 3;
    if (!p.buffer) {
        glGenBuffers(1, &p.buffer);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, p.buffer);
        glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_READ);
    } else {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, p.buffer);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p.done = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    p.gamma = state.gamma;  // the ramp of this Present, not of the one that hands it over
    ++pending_count_;
}

void GlBackend::finish_read(const Device::State& state) {
    if (pending_count_ == 0) return;
    PendingPicture& p = pending_[pending_first_];
    pending_first_ = (pending_first_ + 1) % 2;
    --pending_count_;
    glClientWaitSync(p.done, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    glDeleteSync(p.done);
    p.done = nullptr;
    picture_.resize(size_t(width_) * height_ * 3);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, p.buffer);
    const uint8_t* stored = gl_desktop::map_pixel_pack_buffer(picture_.size());
    if (stored) {
        // Straight from the driver's buffer through the ramp into the picture.
        GammaBytes(p.gamma).copy(stored, picture_.data(), size_t(width_) * height_);
        gl_desktop::unmap_pixel_pack_buffer();
    } else {
        std::fill(picture_.begin(), picture_.end(), uint8_t(0));  // cannot happen on a working driver
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (state.present_sink) state.present_sink(picture_.data(), int(width_), int(height_));
}

void GlBackend::flush_present_sink(const Device::State& state) {
    make_current();
    while (pending_count_) finish_read(state);
}

void GlBackend::present(const Device::State& state) {
    make_current();
    // WebGL 2 cannot map a buffer for reading: there every picture is read at once.
    if (state.present_sink && state.present_options.one_frame_late && !es_) {
        start_read(state);
        if (pending_count_ == 2) finish_read(state);
    } else if (state.present_sink) {
        std::vector<uint8_t> picture = read_pixels(state);
        state.present_sink(picture.data(), int(width_), int(height_));
    }
    // A capture spends the pass on the frame it records, not on a copy for a
    // screen nobody watches.
    if (state.present_sink && !state.present_options.also_show) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        return;
    }
    if (!ramp_known_ || std::memcmp(&uploaded_ramp_, &state.gamma, sizeof(D3DGAMMARAMP)) != 0) {
        uint8_t lut[256 * 4];
        for (int i = 0; i < 256; ++i) {
            lut[4 * i] = uint8_t(state.gamma.red[i] >> 8);
            lut[4 * i + 1] = uint8_t(state.gamma.green[i] >> 8);
            lut[4 * i + 2] = uint8_t(state.gamma.blue[i] >> 8);
            lut[4 * i + 3] = 255;
        }
        glBindTexture(GL_TEXTURE_2D, ramp_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, lut);
        uploaded_ramp_ = state.gamma;
        ramp_known_ = true;
    }

    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (clip_control_) gl_desktop::clip_control(false);  // the window is shown bottom row first
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, dw, dh);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (dw > 0 && dh > 0) {
        // Scale to fit, keep the aspect, centre; the rest stays black.
        double scale = std::fmin(double(dw) / width_, double(dh) / height_);
        int vw = int(width_ * scale + 0.5), vh = int(height_ * scale + 0.5);
        glViewport((dw - vw) / 2, (dh - vh) / 2, vw, vh);
        glUseProgram(present_.program);
        glBindVertexArray(present_vao_);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, ramp_);
        glBindSampler(1, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, colour_);
        glBindSampler(0, 0);
        GLint filter = (vw == int(width_) && vh == int(height_)) ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    SDL_GL_SwapWindow(window_);

    // Back to the back buffer; everything the pass touched is set again.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl_state_known_ = false;
    current_ = nullptr;
    layout_.valid = false;
    sampler_known_[0] = sampler_known_[1] = false;
}

void GlBackend::present_sink_changed(bool has_sink) {
    make_current();
    SDL_GL_SetSwapInterval(has_sink ? 0 : 1);
}

}  // namespace

Device* create_gl_device(SDL_Window* window, uint32_t width, uint32_t height, D3DFORMAT format, std::string* error,
                         GlApi api) {
    if (!window || width == 0 || height == 0) {
        if (error) *error = "no window to draw in";
        return nullptr;
    }
    auto backend = std::make_unique<GlBackend>(window, width, height, format, api);
    if (!backend->start(error)) return nullptr;
    return new Device(std::move(backend));
}
