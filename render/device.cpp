// The Device front end: keeps the state, filters redundant changes, records
// state blocks, logs calls, and refuses draws that would read outside a buffer.
#include "render/device.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "render/device_backend.h"

Device* g_device = nullptr;

namespace {

std::string format(const char* fmt, ...) {
    char buffer[512];
    // vsnprintf writes at most the buffer's size including the terminating null, so a message
    // longer than 511 characters ends early in the log instead of overrunning the buffer.
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

std::string matrix_text(const Matrix& m) {
    std::string text = "{";
    // The 16 elements go out row by row (i / 4 is the row, i % 4 the column), each after a space
    // except the first, so an identity matrix logs as {1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1}.
    for (int i = 0; i < 16; ++i) text += format(i ? " %g" : "%g", double(m.m[i / 4][i % 4]));
    return text + "}";
}

std::string color_text(const D3DCOLORVALUE& c) {
    return format("%g %g %g %g", double(c.r), double(c.g), double(c.b), double(c.a));
}

// Vertices (or indices) a draw of `count` primitives consumes; 0 for an
// unknown primitive type.
uint64_t elements_for(D3DPRIMITIVETYPE type, uint32_t count) {
    // The count is widened first so that 2 * n and 3 * n cannot wrap: a list of 0xFFFFFFFF
    // triangles needs about 12.9 billion vertices, more than 32 bits hold. A strip or fan of 4
    // triangles takes 4 + 2 = 6 vertices.
    uint64_t n = count;
    switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return 2 * n;
    case D3DPT_LINESTRIP: return n + 1;
    case D3DPT_TRIANGLELIST: return 3 * n;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n + 2;
    }
    // The draw calls test for zero primitives before they look at this, so 0 here always means an
    // unknown type.
    return 0;
}

// This compares bytes, not floats: 0.0f and -0.0f differ and so count as a change, while identical
// NaN patterns are filtered as unchanged.
bool same_bytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

}  // namespace

// ---- Construction and lifetime ---------------------------------------------

Device::Device(std::unique_ptr<DeviceBackend> backend) : backend_(std::move(backend)), state_(new State) {}

Device::~Device() {
    State& s = *state_;
    // The log is cut off first, so none of the Release calls below adds a line to it.
    call_log_ = nullptr;
    // An installed sink is flushed before anything it could still need is released.
    if (s.present_sink) backend_->flush_present_sink(s);
    // Give back the references the device holds on what is bound.
    for (DeviceTexture*& t : s.textures) {
        if (t) t->Release();
        t = nullptr;
    }
    if (s.stream) s.stream->Release();
    if (s.indices) s.indices->Release();
    s.stream = nullptr;
    s.indices = nullptr;
    if (s.recording) s.recording->Release();
    s.recording = nullptr;
    // Whatever the program still holds outlives us as a plain CPU copy.
    std::unordered_map<DeviceObject*, uint32_t> left;
    // The table is swapped into a local first. The loop then walks that local while s.objects
    // stays empty, whatever forget_backend_copy does to the device's own table.
    left.swap(s.objects);
    for (auto& entry : left) {
        DeviceObject* object = entry.first;
        object->forget_backend_copy(*backend_);
        // With device_ cleared, the ownership checks in SetTexture, SetStreamSource and SetIndices
        // turn the object away from any device, since it no longer matches.
        object->device_ = nullptr;
    }
    // The global is reset only when it names the device being destroyed.
    if (g_device == this) g_device = nullptr;
}

uint32_t Device::Release() {
    // The call is logged before the count drops, while the log pointer is still valid.
    if (call_log_) call_log_->push_back("Device::Release()");
    if (--refs_ > 0) return refs_;
    // Deleting runs the destructor above. The return that follows touches no member, so it is safe
    // to reach after delete.
    delete this;
    return 0;
}

HRESULT Device::EvictManagedResources() {
    if (call_log_) call_log_->push_back("EvictManagedResources()");
    // Every tracked object loses its backend copy, whether or not it is bound. The call cannot
    // fail.
    for (auto& entry : state_->objects) entry.first->forget_backend_copy(*backend_);
    return D3D_OK;
}

// ---- Frames -----------------------------------------------------------------

HRESULT Device::BeginScene() {
    if (call_log_) call_log_->push_back("BeginScene()");
    // A nested BeginScene is refused, and the backend hears only the false-to-true change. Its
    // begin_scene and end_scene calls therefore always come in pairs.
    if (state_->in_scene) return D3DERR_INVALIDCALL;
    state_->in_scene = true;
    backend_->begin_scene();
    return D3D_OK;
}

HRESULT Device::EndScene() {
    if (call_log_) call_log_->push_back("EndScene()");
    if (!state_->in_scene) return D3DERR_INVALIDCALL;
    state_->in_scene = false;
    backend_->end_scene();
    return D3D_OK;
}

HRESULT Device::Present(const void* src, const void* dst, void* window, const void* dirty) {
    if (call_log_) call_log_->push_back("Present()");
    // Any non-null argument is refused: only whole-back-buffer presents to the device's own window
    // are served. The argument check comes before the lost-device check, and only presents that
    // reach the backend are counted.
    if (src || dst || window || dirty) return D3DERR_INVALIDCALL;
    if (lost_) return D3DERR_DEVICELOST;
    backend_->present(*state_);
    ++stats_.presents;
    return D3D_OK;
}

HRESULT Device::Clear(uint32_t count, const void* rects, uint32_t flags, D3DCOLOR color, float z, uint32_t stencil) {
    if (call_log_)
        call_log_->push_back(format("Clear(%u, %s, %u, %u, %g, %u)", count, rects ? "rects" : "null", flags, color,
                                    double(z), stencil));
    // Partial clears are not supported: every caller clears the whole target.
    if (count != 0 || rects) return D3DERR_INVALIDCALL;
    // Any flag bit outside target, z and stencil is refused, before the zero-flags case is
    // considered.
    if (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) return D3DERR_INVALIDCALL;
    // Clearing nothing succeeds before z is checked, so Clear(0, null, 0, 0, 5.0f, 0) returns
    // D3D_OK.
    if (flags == 0) return D3D_OK;
    // The negated form also turns away NaN, which fails both comparisons.
    if (!(z >= 0.0f && z <= 1.0f)) return D3DERR_INVALIDCALL;
    backend_->clear(flags, color, z, stencil);
    return D3D_OK;
}

void Device::SetGammaRamp(uint32_t swap_chain, uint32_t flags, const D3DGAMMARAMP* ramp) {
    if (call_log_) call_log_->push_back(format("SetGammaRamp(%u, %u)", swap_chain, flags));
    // Bad arguments are ignored without an error, since the method returns nothing. The ramp is
    // only stored: it is neither recorded in a state block, filtered nor passed to the backend.
    if (swap_chain != 0 || !ramp) return;
    state_->gamma = *ramp;
}

void Device::set_present_sink(PresentSink sink, PresentSinkOptions options) {
    // Whether a sink was given is read before the move, which leaves the argument empty.
    bool has = static_cast<bool>(sink);
    // The old sink is flushed before it is replaced, so frames it was sent are not dropped.
    if (state_->present_sink) backend_->flush_present_sink(*state_);
    state_->present_sink = std::move(sink);
    // Clearing the sink also resets the options to their defaults, so a later sink never inherits
    // stale ones.
    state_->present_options = has ? options : PresentSinkOptions();
    backend_->present_sink_changed(has);
}

std::vector<uint8_t> Device::read_back_buffer(int* width, int* height) {
    return backend_->read_back(*state_, width, height);
}

// ---- State ------------------------------------------------------------------
//
// Every setter: log the call, refuse what is out of range, record it when a
// state block is being recorded, drop it when it changes nothing, otherwise
// store it and tell the backend.

namespace {

StateBlock::Entry entry_of(StateBlock::Entry::Kind kind, uint32_t a, uint32_t b, uint32_t value) {
    // Value-initialising zeroes the texture, matrix, material and light fields, which this entry
    // kind does not use.
    StateBlock::Entry e{};
    e.kind = kind;
    e.a = a;
    e.b = b;
    e.value = value;
    return e;
}

// Only the three plain-number kinds reach set_number_state.
StateChange::Kind change_kind_of(StateBlock::Entry::Kind kind) {
    switch (kind) {
    case StateBlock::Entry::TextureStageState: return StateChange::TextureStageState;
    case StateBlock::Entry::SamplerState: return StateChange::SamplerState;
    case StateBlock::Entry::RenderState:
    default: return StateChange::RenderState;
    }
}

}  // namespace

// The three kinds of plain-number state share one path.
// Unbinding gives back the device's reference; that Release is the device's
// own doing, not a call of the code under test, so it stays out of the log.
void Device::release_unlogged(DeviceObject* object) {
    std::vector<std::string>* log = call_log_;
    call_log_ = nullptr;
    object->Release();
    call_log_ = log;
}

HRESULT Device::set_number_state(uint32_t& slot, StateBlock::Entry::Kind kind, uint32_t a, uint32_t b,
                                 uint32_t value) {
    // While a block is recording, the value only goes into the block. The live slot and the
    // backend are left alone, and nothing is filtered, so setting the same value twice records two
    // entries.
    State& s = *state_;
    if (s.recording) {
        s.recording->entries_.push_back(entry_of(kind, a, b, value));
        return D3D_OK;
    }
    if (slot == value) {
        ++stats_.filtered_states;
        return D3D_OK;
    }
    // The slot is written before the backend is told, because the backend reads the new value from
    // the State it is handed.
    slot = value;
    ++stats_.backend_states;
    StateChange change{change_kind_of(kind)};
    change.a = a;
    change.b = b;
    change.value = value;
    backend_->state_changed(change, s);
    return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, uint32_t value) {
    if (call_log_) call_log_->push_back(format("SetRenderState(%u, %u)", uint32_t(state), value));
    // The range is checked before recording, so no out-of-range entry can enter a block and no
    // read can fall outside the array.
    if (state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    return set_number_state(state_->render[state], StateBlock::Entry::RenderState, state, 0, value);
}

HRESULT Device::SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t value) {
    if (call_log_) call_log_->push_back(format("SetTextureStageState(%u, %u, %u)", stage, uint32_t(type), value));
    if (stage >= kDeviceStages || type >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    return set_number_state(state_->stage[stage][type], StateBlock::Entry::TextureStageState, stage, type, value);
}

HRESULT Device::SetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t value) {
    if (call_log_) call_log_->push_back(format("SetSamplerState(%u, %u, %u)", sampler, uint32_t(type), value));
    if (sampler >= kDeviceSamplers || type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
    return set_number_state(state_->sampler[sampler][type], StateBlock::Entry::SamplerState, sampler, type, value);
}

HRESULT Device::SetTexture(uint32_t stage, DeviceTexture* texture) {
    State& s = *state_;
    if (call_log_) {
        // A texture this device does not track logs as "?". A tracked one logs as tex# followed by
        // the serial it got at creation.
        auto it = texture ? s.objects.find(texture) : s.objects.end();
        call_log_->push_back(it == s.objects.end() ? format("SetTexture(%u, %s)", stage, texture ? "?" : "null")
                                                   : format("SetTexture(%u, tex#%u)", stage, it->second));
    }
    if (stage >= kDeviceStages) return D3DERR_INVALIDCALL;
    // A texture made by another device is refused, and so is one whose device was destroyed, since
    // its device_ is null.
    if (texture && texture->device_ != this) return D3DERR_INVALIDCALL;
    if (s.recording) {
        StateBlock::Entry e = entry_of(StateBlock::Entry::Texture, stage, 0, 0);
        e.texture = texture;
        // The recorded entry holds its own reference, so the texture outlives any Release by the
        // program while the block keeps it.
        if (texture) texture->AddRef();
        s.recording->entries_.push_back(e);
        return D3D_OK;
    }
    // Binding the same pointer again leaves the reference counts untouched.
    if (s.textures[stage] == texture) {
        ++stats_.filtered_states;
        return D3D_OK;
    }
    // The new texture gains its reference, and the slot is updated, before the old one is
    // released. The slot therefore never names an object that this Release might delete.
    if (texture) texture->AddRef();
    DeviceTexture* old = s.textures[stage];
    s.textures[stage] = texture;
    if (old) release_unlogged(old);
    ++stats_.backend_states;
    StateChange change{StateChange::Texture};
    change.a = stage;
    backend_->state_changed(change, s);
    return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE type, const Matrix* matrix) {
    if (call_log_)
        call_log_->push_back(format("SetTransform(%u, %s)", uint32_t(type), matrix ? matrix_text(*matrix).c_str() : "null"));
    // A negative slot means the device keeps no matrix for this transform type.
    int slot = transform_slot(type);
    if (slot < 0 || !matrix) return D3DERR_INVALIDCALL;
    State& s = *state_;
    if (s.recording) {
        StateBlock::Entry e = entry_of(StateBlock::Entry::Transform, type, 0, 0);
        e.matrix = *matrix;
        s.recording->entries_.push_back(e);
        return D3D_OK;
    }
    if (same_bytes(&s.transforms[slot], matrix, sizeof(Matrix))) {
        ++stats_.filtered_states;
        return D3D_OK;
    }
    s.transforms[slot] = *matrix;
    ++stats_.backend_states;
    StateChange change{StateChange::Transform};
    change.a = type;
    backend_->state_changed(change, s);
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material) {
    if (call_log_) {
        if (material)
            call_log_->push_back(format("SetMaterial(diffuse %s, ambient %s, specular %s, emissive %s, power %g)",
                                        color_text(material->Diffuse).c_str(), color_text(material->Ambient).c_str(),
                                        color_text(material->Specular).c_str(),
                                        color_text(material->Emissive).c_str(), double(material->Power)));
        else
            call_log_->push_back("SetMaterial(null)");
    }
    if (!material) return D3DERR_INVALIDCALL;
    State& s = *state_;
    if (s.recording) {
        StateBlock::Entry e = entry_of(StateBlock::Entry::Material, 0, 0, 0);
        e.material = *material;
        s.recording->entries_.push_back(e);
        return D3D_OK;
    }
    if (same_bytes(&s.material, material, sizeof(D3DMATERIAL9))) {
        ++stats_.filtered_states;
        return D3D_OK;
    }
    s.material = *material;
    ++stats_.backend_states;
    backend_->state_changed(StateChange{StateChange::Material}, s);
    return D3D_OK;
}

HRESULT Device::SetLight(uint32_t index, const D3DLIGHT9* light) {
    if (call_log_)
        call_log_->push_back(light ? format("SetLight(%u, %u)", index, uint32_t(light->Type))
                                   : format("SetLight(%u, null)", index));
    if (!light) return D3DERR_INVALIDCALL;
    // Only types from point to directional are accepted. The index itself is not limited, and
    // lights are kept sparsely by index.
    if (light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    State& s = *state_;
    if (s.recording) {
        StateBlock::Entry e = entry_of(StateBlock::Entry::Light, index, 0, 0);
        e.light = *light;
        s.recording->entries_.push_back(e);
        return D3D_OK;
    }
    auto it = s.lights.find(index);
    if (it != s.lights.end() && same_bytes(&it->second.light, light, sizeof(D3DLIGHT9))) {
        ++stats_.filtered_states;
        return D3D_OK;
    }
    // A first SetLight for an index creates its slot, with the enabled flag at LightSlot's
    // default.
    s.lights[index].light = *light;
    ++stats_.backend_states;
    StateChange change{StateChange::Light};
    change.a = index;
    backend_->state_changed(change, s);
    return D3D_OK;
}

HRESULT Device::LightEnable(uint32_t index, int enable) {
    if (call_log_) call_log_->push_back(format("LightEnable(%u, %d)", index, enable));
    State& s = *state_;
    // Any nonzero enable counts as on, so LightEnable(3, 7) records and forwards 1.
    uint32_t on = enable ? 1 : 0;
    if (s.recording) {
        s.recording->entries_.push_back(entry_of(StateBlock::Entry::LightEnable, index, 0, on));
        return D3D_OK;
    }
    auto it = s.lights.find(index);
    if (it == s.lights.end()) {
        // A light that was never set cannot be disabled; enabling it enables
        // the default light (white, shining down +z).
        if (!on) {
            ++stats_.filtered_states;
            return D3D_OK;
        }
        // The remaining light fields keep LightSlot's defaults. Only the type, the diffuse colour
        // and the direction are set here.
        LightSlot slot;
        slot.light.Type = D3DLIGHT_DIRECTIONAL;
        slot.light.Diffuse = {1, 1, 1, 0};
        slot.light.Direction = {0, 0, 1};
        it = s.lights.emplace(index, slot).first;
    } else if (it->second.enabled == bool(on)) {
        ++stats_.filtered_states;
        return D3D_OK;
    }
    it->second.enabled = on;
    ++stats_.backend_states;
    StateChange change{StateChange::LightEnable};
    change.a = index;
    change.value = on;
    backend_->state_changed(change, s);
    return D3D_OK;
}

// The vertex format, stream and indices are not part of recorded blocks: they
// take effect at once, also while a block is being recorded.
HRESULT Device::SetFVF(uint32_t fvf) {
    if (call_log_) call_log_->push_back(format("SetFVF(%u)", fvf));
    State& s = *state_;
    if (s.fvf == fvf) {
        ++stats_.filtered_states;
        return D3D_OK;
    }
    s.fvf = fvf;
    ++stats_.backend_states;
    StateChange change{StateChange::Fvf};
    change.value = fvf;
    backend_->state_changed(change, s);
    return D3D_OK;
}

HRESULT Device::SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride) {
    State& s = *state_;
    if (call_log_) {
        auto it = buffer ? s.objects.find(buffer) : s.objects.end();
        std::string name = it != s.objects.end() ? format("vb#%u", it->second) : (buffer ? "?" : "null");
        call_log_->push_back(format("SetStreamSource(%u, %s, %u, %u)", stream, name.c_str(), offset, stride));
    }
    if (stream != 0) return D3DERR_INVALIDCALL;
    if (buffer && buffer->device_ != this) return D3DERR_INVALIDCALL;
    // The binding is filtered only when the buffer, offset and stride all match. Changing the
    // offset alone on the same buffer adds a reference and then releases one, so its count never
    // touches zero on the way.
    if (s.stream == buffer && s.stream_offset == offset && s.stream_stride == stride) {
        ++stats_.filtered_states;
        return D3D_OK;
    }
    if (buffer) buffer->AddRef();
    VertexBuffer* old = s.stream;
    s.stream = buffer;
    s.stream_offset = offset;
    s.stream_stride = stride;
    if (old) release_unlogged(old);
    ++stats_.backend_states;
    backend_->state_changed(StateChange{StateChange::StreamSource}, s);
    return D3D_OK;
}

HRESULT Device::SetIndices(IndexBuffer* buffer) {
    State& s = *state_;
    if (call_log_) {
        auto it = buffer ? s.objects.find(buffer) : s.objects.end();
        std::string name = it != s.objects.end() ? format("ib#%u", it->second) : (buffer ? "?" : "null");
        call_log_->push_back(format("SetIndices(%s)", name.c_str()));
    }
    if (buffer && buffer->device_ != this) return D3DERR_INVALIDCALL;
    if (s.indices == buffer) {
        ++stats_.filtered_states;
        return D3D_OK;
    }
    if (buffer) buffer->AddRef();
    IndexBuffer* old = s.indices;
    s.indices = buffer;
    if (old) release_unlogged(old);
    ++stats_.backend_states;
    backend_->state_changed(StateChange{StateChange::Indices}, s);
    return D3D_OK;
}

// ---- Draws --------------------------------------------------------------------
//
// Whatever the caller passes, a draw reaches the backend only when every
// vertex it can touch lies inside the vertex buffer and every index inside the
// index buffer; otherwise it is dropped and counted.

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t start_vertex, uint32_t primitive_count) {
    if (call_log_) call_log_->push_back(format("DrawPrimitive(%u, %u, %u)", uint32_t(type), start_vertex, primitive_count));
    uint64_t count = elements_for(type, primitive_count);
    // Zero primitives succeed without counting a draw or a drop, even for an unknown type. Only
    // after that does a zero count mean an unknown type.
    if (primitive_count == 0) return D3D_OK;
    if (count == 0) return D3DERR_INVALIDCALL;
    const State& s = *state_;
    uint32_t vertex_size = fvf_vertex_size(s.fvf);
    // Index of the last vertex used. A triangle list of 2 primitives from vertex 10 uses 6
    // vertices, the last being 15. With offset 0, stride 24 and a 24-byte vertex, the buffer needs
    // 15 * 24 + 24 = 384 bytes.
    uint64_t last = uint64_t(start_vertex) + count - 1;
    // A stride shorter than a vertex is refused too: GL reads stride 0 as
    // "tightly packed", which would walk past what was checked here.
    if (!s.stream || vertex_size == 0 || s.stream_stride < vertex_size ||
        uint64_t(s.stream_offset) + last * s.stream_stride + vertex_size > s.stream->length()) {
        ++stats_.dropped_draws;
        return D3DERR_INVALIDCALL;
    }
    DrawCall call;
    call.type = type;
    call.primitive_count = primitive_count;
    call.element_count = uint32_t(count);
    call.start_vertex = start_vertex;
    backend_->draw(call, s);
    ++stats_.draws;
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int base_vertex, uint32_t min_vertex,
                                     uint32_t num_vertices, uint32_t start_index, uint32_t primitive_count) {
    if (call_log_)
        call_log_->push_back(format("DrawIndexedPrimitive(%u, %d, %u, %u, %u, %u)", uint32_t(type), base_vertex,
                                    min_vertex, num_vertices, start_index, primitive_count));
    uint64_t count = elements_for(type, primitive_count);
    if (primitive_count == 0) return D3D_OK;
    if (count == 0) return D3DERR_INVALIDCALL;
    const State& s = *state_;
    uint32_t vertex_size = fvf_vertex_size(s.fvf);
    uint32_t index_size = 0;
    // The index size stays 0 without an index buffer, but such a draw is dropped below before the
    // size is used.
    if (s.indices) index_size = s.indices->format() == D3DFMT_INDEX32 ? 4 : 2;
    // The highest vertex number (base included) the buffer can serve.
    int64_t vertex_room = -1;
    // vertex_room stays -1 unless the stream can hold at least one whole vertex.
    if (s.stream && vertex_size != 0 && s.stream_stride >= vertex_size &&
        s.stream->length() >= uint64_t(s.stream_offset) + vertex_size) {
        uint64_t spare = s.stream->length() - s.stream_offset - vertex_size;
        // Example: length 100, offset 4, vertex size 24 and stride 24 leave spare = 72 and room =
        // 3. Vertex 3 starts at byte 76 and ends exactly at byte 100.
        vertex_room = int64_t(spare / s.stream_stride);
    }
    auto drop = [&] {
        ++stats_.dropped_draws;
        return D3DERR_INVALIDCALL;
    };
    if (!s.indices || vertex_room < 0) return drop();
    // Example: a start index of 6 with 3 16-bit indices needs (6 + 3) * 2 = 18 bytes of index
    // buffer.
    if ((uint64_t(start_index) + count) * index_size > s.indices->length()) return drop();
    // The declared vertex range must fit, and so must every index actually used.
    if (num_vertices != 0) {
        // The declared range is checked only when num_vertices is nonzero. The loop below checks
        // every index in any case.
        int64_t first = int64_t(base_vertex) + min_vertex;
        int64_t last = first + int64_t(num_vertices) - 1;
        if (first < 0 || last > vertex_room) return drop();
    }
    // Indices are copied out with memcpy because the byte pointer may not be aligned for the index
    // type. They are read in the machine's own byte order.
    const uint8_t* raw = s.indices->contents() + uint64_t(start_index) * index_size;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t index;
        if (index_size == 2) {
            uint16_t v;
            std::memcpy(&v, raw + 2 * i, 2);
            index = v;
        } else {
            std::memcpy(&index, raw + 4 * i, 4);
        }
        // base_vertex may be negative as long as each sum stays at least 0: with a base of -2,
        // index 1 gives -1 and the draw is dropped.
        int64_t vertex = int64_t(base_vertex) + index;
        if (vertex < 0 || vertex > vertex_room) return drop();
    }
    DrawCall call;
    call.type = type;
    call.indexed = true;
    call.primitive_count = primitive_count;
    call.element_count = uint32_t(count);
    call.base_vertex = base_vertex;
    call.min_vertex = min_vertex;
    call.num_vertices = num_vertices;
    call.start_index = start_index;
    backend_->draw(call, s);
    ++stats_.draws;
    return D3D_OK;
}

// ---- Creation -------------------------------------------------------------------

template <typename T, typename... Args>
HRESULT Device::create_object(T** out, Args... args) {
    T* object;
    try {
        // Only bad_alloc becomes E_OUTOFMEMORY. Any other exception from the constructor
        // propagates to the caller.
        object = new T(this, args...);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Each object gets the next serial. The log uses it to name objects as tex#, vb# and ib#, and
    // the destructor walks this table.
    state_->objects[object] = state_->next_serial++;
    *out = object;
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool, VertexBuffer** out,
                                   void* shared) {
    if (call_log_) call_log_->push_back(format("CreateVertexBuffer(%u, %u, %u, %u)", length, usage, fvf, uint32_t(pool)));
    // *out is nulled before any later failure, so a refused call always leaves it null.
    if (!out || shared || length == 0) return D3DERR_INVALIDCALL;
    *out = nullptr;
    return create_object(out, length, fvf);
}

HRESULT Device::CreateIndexBuffer(uint32_t length, uint32_t usage, D3DFORMAT format_, D3DPOOL pool, IndexBuffer** out,
                                  void* shared) {
    if (call_log_)
        call_log_->push_back(format("CreateIndexBuffer(%u, %u, %u, %u)", length, usage, uint32_t(format_), uint32_t(pool)));
    if (!out || shared || length == 0) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // Only 16-bit and 32-bit indices are accepted, and the draw code reads index widths by that
    // format.
    if (format_ != D3DFMT_INDEX16 && format_ != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    return create_object(out, length, format_);
}

HRESULT Device::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, D3DFORMAT format_,
                              D3DPOOL pool, DeviceTexture** out, void* shared) {
    if (call_log_)
        call_log_->push_back(format("CreateTexture(%u, %u, %u, %u, %u, %u)", width, height, levels, usage,
                                    uint32_t(format_), uint32_t(pool)));
    if (!out || shared) return D3DERR_INVALIDCALL;
    *out = nullptr;
    constexpr uint32_t kMaxSize = 16384;
    if (width == 0 || height == 0 || width > kMaxSize || height > kMaxSize) return D3DERR_INVALIDCALL;
    if (format_ != D3DFMT_A8R8G8B8 && format_ != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
    uint32_t full = 1;
    // Counts the levels of a full mip chain. For 256 x 64 the larger side halves 8 times to reach
    // 1, so full = 9.
    for (uint32_t w = width, h = height; w > 1 || h > 1; w >>= 1, h >>= 1) ++full;
    // Zero levels asks for the full chain, and more than the full chain is refused.
    if (levels == 0) levels = full;
    if (levels > full) return D3DERR_INVALIDCALL;
    return create_object(out, width, height, levels, format_);
}

// ---- State blocks -----------------------------------------------------------------

HRESULT Device::BeginStateBlock() {
    if (call_log_) call_log_->push_back("BeginStateBlock()");
    // Recordings do not nest. The block is created through create_object, so it is tracked and
    // gets a serial like any other object.
    if (state_->recording) return D3DERR_INVALIDCALL;
    StateBlock* block = nullptr;
    HRESULT hr = create_object(&block);
    if (FAILED(hr)) return hr;
    state_->recording = block;
    return D3D_OK;
}

HRESULT Device::EndStateBlock(StateBlock** out) {
    if (call_log_) call_log_->push_back("EndStateBlock()");
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!state_->recording) return D3DERR_INVALIDCALL;
    *out = state_->recording;
    state_->recording = nullptr;
    return D3D_OK;
}

// ---- Reads ----------------------------------------------------------------------

uint32_t Device::render_state(D3DRENDERSTATETYPE state) const {
    // Out-of-range reads return 0 instead of an error, matching the bounds the setters enforce.
    return state < D3DRS_COUNT ? state_->render[state] : 0;
}

uint32_t Device::texture_stage_state(uint32_t stage, D3DTEXTURESTAGESTATETYPE type) const {
    return stage < kDeviceStages && type < D3DTSS_COUNT ? state_->stage[stage][type] : 0;
}

uint32_t Device::sampler_state(uint32_t sampler, D3DSAMPLERSTATETYPE type) const {
    return sampler < kDeviceSamplers && type < D3DSAMP_COUNT ? state_->sampler[sampler][type] : 0;
}

DeviceTexture* Device::texture(uint32_t stage) const { return stage < kDeviceStages ? state_->textures[stage] : nullptr; }

const Matrix& Device::transform(D3DTRANSFORMSTATETYPE type) const {
    // Transform types without a slot read as this identity matrix, which is built once on first
    // use.
    static const Matrix kIdentity = [] {
        Matrix m;
        for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
        return m;
    }();
    int slot = transform_slot(type);
    return slot < 0 ? kIdentity : state_->transforms[slot];
}

const D3DMATERIAL9& Device::material() const { return state_->material; }
const D3DGAMMARAMP& Device::gamma_ramp() const { return state_->gamma; }
bool Device::recording_state_block() const { return state_->recording != nullptr; }
