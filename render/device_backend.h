// What sits under the Device front end: the state record it keeps, and the
// interface of the backends that turn that state into pictures (OpenGL) or
// into a record for tests (the recording backend).
//
// The front end owns all state. A backend is told about every state change
// that survived redundancy filtering (`state_changed`) and is handed the whole
// current state with each draw, so it may either track changes or read what it
// needs at draw time. By the time `draw` is called the front end has checked
// the draw against its buffers: every vertex and index the draw touches lies
// inside the CPU copies, the index format is 16 or 32 bits, and the vertex
// format has a position. A backend never needs to check ranges again.
//
// Buffers and textures carry a generation (moved on every unlock) and a handle
// that only backends can reach (`backend_handle`), free for the backend to
// keep its own object in. A backend uploads lazily when the generation it last
// saw differs, and frees its object when told to `forget` a resource (the
// resource is being destroyed or evicted, or the device goes).
//
// A backend never throws out of these calls and never calls back into the
// Device.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "render/device.h"

constexpr uint32_t kDeviceStages = 8;      // texture stages with their own state
constexpr uint32_t kDeviceSamplers = 16;   // sampler state slots
constexpr uint32_t kShadedStages = 3;      // stages the GL shader evaluates
constexpr uint32_t kShadedLights = 8;      // enabled lights the GL shader evaluates

// Index of a transform in State::transforms, or -1 for a type we do not keep.
enum TransformSlot : int {
    kSlotView = 0,
    kSlotProjection = 1,
    kSlotWorld = 2,
    kSlotTexture0 = 3,  // texture 0..7 follow
    kTransformSlots = 3 + 8,
};
int transform_slot(uint32_t type);

// Bytes per vertex of a flexible vertex format, or 0 when we cannot draw it
// (no plain xyz position, or bits we do not know).
uint32_t fvf_vertex_size(uint32_t fvf);
// Byte offsets of the parts of a vertex; -1 where the format has none.
struct FvfLayout {
    uint32_t size = 0;
    int position = -1, normal = -1, diffuse = -1, specular = -1;
    int texcoord[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    uint32_t texcoord_sets = 0;
};
FvfLayout fvf_layout(uint32_t fvf);

struct LightSlot {
    D3DLIGHT9 light{};
    bool enabled = false;
};

struct Device::State {
    uint32_t render[D3DRS_COUNT];
    uint32_t stage[kDeviceStages][D3DTSS_COUNT];
    uint32_t sampler[kDeviceSamplers][D3DSAMP_COUNT];
    DeviceTexture* textures[kDeviceStages] = {};  // each held with a reference
    Matrix transforms[kTransformSlots];
    D3DMATERIAL9 material{};
    std::map<uint32_t, LightSlot> lights;
    uint32_t fvf = 0;
    VertexBuffer* stream = nullptr;  // held with a reference
    uint32_t stream_offset = 0, stream_stride = 0;
    IndexBuffer* indices = nullptr;  // held with a reference
    D3DGAMMARAMP gamma{};

    // Bookkeeping of the front end.
    StateBlock* recording = nullptr;  // block being recorded, if any
    bool in_scene = false;
    PresentSink present_sink;
    Device::PresentSinkOptions present_options;
    // Every live device object with its serial number (for the call log), so
    // that objects outliving the device can be cut loose from it.
    std::unordered_map<DeviceObject*, uint32_t> objects;
    uint32_t next_serial = 1;

    State();  // the default state of a new device
};

// One state change that reached the backend. For textures, transforms,
// materials and lights the new value is read from the State.
struct StateChange {
    enum Kind {
        RenderState,        // a = state, value
        TextureStageState,  // a = stage, b = type, value
        SamplerState,       // a = sampler, b = type, value
        Texture,            // a = stage
        Transform,          // a = transform type
        Material,
        Light,        // a = index
        LightEnable,  // a = index, value = 0 or 1
        Fvf,          // value
        StreamSource,
        Indices,
    } kind;
    uint32_t a = 0, b = 0, value = 0;
};

struct DrawCall {
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    bool indexed = false;
    uint32_t primitive_count = 0;
    uint32_t element_count = 0;  // vertices (plain draw) or indices (indexed draw) consumed
    uint32_t start_vertex = 0;   // plain draw
    int base_vertex = 0;         // indexed draw
    uint32_t min_vertex = 0, num_vertices = 0, start_index = 0;
};

class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;

    virtual void state_changed(const StateChange& change, const Device::State& state) = 0;
    virtual void draw(const DrawCall& call, const Device::State& state) = 0;
    virtual void clear(uint32_t flags, D3DCOLOR color, float z, uint32_t stencil) = 0;
    virtual void begin_scene() {}
    virtual void end_scene() {}
    // Shows the back buffer with the gamma ramp applied; hands the picture to
    // the sink first when there is one.
    virtual void present(const Device::State& state) = 0;
    // The back buffer as presented: RGB, top row first, gamma applied.
    virtual std::vector<uint8_t> read_back(const Device::State& state, int* width, int* height) = 0;
    // Called when a present sink is set or removed (the GL backend stops
    // waiting for the display while frames are captured).
    virtual void present_sink_changed(bool has_sink) { (void)has_sink; }
    // Hands the sink every picture still held back (one_frame_late); called
    // before the sink is replaced and before the device goes.
    virtual void flush_present_sink(const Device::State& state) { (void)state; }

    // Copies a texture level the backend holds into `out` (width x height x 4
    // bytes, B G R A); false when it holds none.
    virtual bool fetch(DeviceTexture& texture, uint32_t level, uint8_t* out) {
        (void)texture, (void)level, (void)out;
        return false;
    }

    virtual void forget(DeviceBuffer& buffer) { (void)buffer; }
    virtual void forget(DeviceTexture& texture) { (void)texture; }

protected:
    // The backend's own word on a buffer or texture; 0 until it sets one.
    static uintptr_t& backend_handle(DeviceResource& resource) { return resource.backend_handle_; }
};

// Applies a gamma ramp to 8-bit RGB pixels in place: i becomes ramp[i] >> 8.
void apply_gamma_ramp(const D3DGAMMARAMP& ramp, uint8_t* rgb, size_t pixels);
// A gamma ramp as byte tables: a lookup is then one load, not a load and a
// shift of a 16-bit entry. copy() goes from `from` into `to` (which may be
// `from`) in one pass, where a copy and then the ramp would take two.
struct GammaBytes {
    explicit GammaBytes(const D3DGAMMARAMP& ramp);
    void copy(const uint8_t* from, uint8_t* to, size_t pixels) const;
    uint8_t red[256], green[256], blue[256];
};
