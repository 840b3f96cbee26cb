// The graphics device: the one device everything draws through, published as
// `g_device` by the program entry right after the window created it.
//
// The API keeps the Direct3D 9 names so that engine code reads as its authors
// wrote it, and the Direct3D 9 numeric values for render states,
// texture-stage states, blend factors, cull and depth modes, vertex formats
// (0x142, 0x152), pixel formats (21, 22, 75) and so on, because those values
// match the stored data files. The values and the plain records are in
// render/device_types.h. Underneath it runs on one of two backends:
//   - OpenGL 3.3 core (libepoxy), with a shader that implements the fixed-function
//     stages: transforms, texture-coordinate generation, per-vertex lighting,
//     three texture stages, alpha blending with every factor, depth and culling;
//   - a recording backend without GL, for unit tests.
// render/gl_backend.h and render/direct3d.h create GL devices.
//
// How to call it: create buffers, textures and state blocks through the
// device; set state; draw between BeginScene and EndScene; Present. State
// setters never fail and their results are not examined (they return D3D_OK).
// Creation, Lock and Present return a result code that callers test.
//
// What it never does: read outside a buffer. A draw whose vertex or index
// range reaches past its buffers is dropped and counted
// (Device::stats().dropped_draws). Redundant state changes are filtered here and
// never reach the backend (Device::stats().filtered_states counts them).
// Buffers and textures keep a CPU copy of their contents (the managed pool).
// The system display gamma is never touched: the gamma ramp is applied as a
// lookup when the back buffer is presented.
//
// One thread only: the thread that created the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/device_types.h"
#include "render/math3d.h"

// ---- Device objects ---------------------------------------------------------

class Device;
class DeviceBackend;  // render/device_backend.h

// Reference-counted, so engine code shares and frees them the COM way: created
// with one reference, destroyed by the Release that takes the count to zero.
// An object that outlives its device is cut loose from it and keeps working on
// its own copy.
class DeviceObject {
public:
    uint32_t AddRef() { return ++refs_; }
    uint32_t Release();

protected:
    explicit DeviceObject(Device* device) : device_(device) {}
    // Leaves the device's list of live objects.
    virtual ~DeviceObject();
    // The call log's name of this kind of object: "vb", "ib", "tex" or "sb".
    virtual const char* log_kind() const = 0;
    // Gives back whatever the backend made for this object; it is made again
    // from the CPU copy when next needed.
    virtual void forget_backend_copy(DeviceBackend& backend) { (void)backend; }
    // The device's backend, or null once the device has gone.
    DeviceBackend* backend() const;
    // "vb#3": the kind and the creation number, as the call log names objects.
    std::string log_name() const;
    // Whether the device keeps a call log; build a line only when it does.
    bool logging() const;
    // Appends `line` to the device's call log when one is set.
    void log(const std::string& line) const;
    Device* device_;

private:
    friend class Device;
    uint32_t refs_ = 1;
};

// Buffers and textures: objects with a CPU copy that the backends upload from.
class DeviceResource : public DeviceObject {
public:
    // Moves on every unlock; a backend uploads again when it differs from the
    // generation it last saw.
    uint32_t generation() const { return generation_; }

protected:
    using DeviceObject::DeviceObject;
    void contents_changed() { ++generation_; }

private:
    friend class DeviceBackend;  // keeps its own object in backend_handle_
    uint32_t generation_ = 0;
    uintptr_t backend_handle_ = 0;
};

// Vertex and index buffers: bytes locked, written and unlocked by the caller.
class DeviceBuffer : public DeviceResource {
public:
    // Offset 0 with size 0 locks the whole buffer. The log names the call
    // after the buffer's class: "VertexBuffer::Lock(vb#1, 0, 0, 0)".
    HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
    // D3DERR_INVALIDCALL unless locked; moves the generation.
    HRESULT Unlock();

    uint32_t length() const { return static_cast<uint32_t>(data_.size()); }
    const uint8_t* contents() const { return data_.data(); }  // the CPU copy

protected:
    DeviceBuffer(Device* device, uint32_t length) : DeviceResource(device), data_(length, 0) {}
    ~DeviceBuffer() override;
    // "VertexBuffer" or "IndexBuffer", for the call log.
    virtual const char* log_class() const = 0;

private:
    void forget_backend_copy(DeviceBackend& backend) override;
    std::vector<uint8_t> data_;
    bool locked_ = false;
};

class VertexBuffer : public DeviceBuffer {
public:
    uint32_t fvf() const { return fvf_; }

private:
    friend class Device;
    VertexBuffer(Device* device, uint32_t length, uint32_t fvf) : DeviceBuffer(device, length), fvf_(fvf) {}
    const char* log_kind() const override { return "vb"; }
    const char* log_class() const override { return "VertexBuffer"; }
    uint32_t fvf_;
};

class IndexBuffer : public DeviceBuffer {
public:
    D3DFORMAT format() const { return format_; }

private:
    friend class Device;
    IndexBuffer(Device* device, uint32_t length, D3DFORMAT format) : DeviceBuffer(device, length), format_(format) {}
    const char* log_kind() const override { return "ib"; }
    const char* log_class() const override { return "IndexBuffer"; }
    D3DFORMAT format_;
};

// A 2D texture with its mipmap chain. Pixels are 32-bit B,G,R,A in memory
// (the little-endian form of A8R8G8B8 / X8R8G8B8). X8R8G8B8 textures read
// alpha as 1 whatever the fourth byte holds.
class DeviceTexture : public DeviceResource {
public:
    HRESULT GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) const;
    uint32_t GetLevelCount() const { return static_cast<uint32_t>(levels_.size()); }
    HRESULT LockRect(uint32_t level, D3DLOCKED_RECT* locked, const void* rect, uint32_t flags);
    // Moves the generation.
    HRESULT UnlockRect(uint32_t level);

    D3DFORMAT format() const { return format_; }
    uint32_t width(uint32_t level = 0) const;
    uint32_t height(uint32_t level = 0) const;
    // The CPU copy of a level; null while only the backend holds the pixels.
    const uint8_t* level_pixels(uint32_t level) const { return cpu_copy_ ? levels_[level].data() : nullptr; }

    // A managed texture keeps a CPU copy only while the device needs one. A
    // backend that holds every level itself (GL, once uploaded) lets it go;
    // LockRect, EvictManagedResources and the device's end fetch it back
    // first, so the pixels are never lost.
    void drop_cpu_copy();
    bool has_cpu_copy() const { return cpu_copy_; }

private:
    friend class Device;
    DeviceTexture(Device* device, uint32_t width, uint32_t height, uint32_t levels, D3DFORMAT format);
    ~DeviceTexture() override;
    const char* log_kind() const override { return "tex"; }
    void forget_backend_copy(DeviceBackend& backend) override;
    bool restore_cpu_copy();
    uint32_t width_, height_;
    D3DFORMAT format_;
    std::vector<std::vector<uint8_t>> levels_;
    bool cpu_copy_ = true;
};

// Replays exactly the states that were set between BeginStateBlock and
// EndStateBlock, in the order they were set, and nothing else.
class StateBlock : public DeviceObject {
public:
    HRESULT Apply();

    struct Entry {
        enum Kind : uint8_t {
            RenderState,
            TextureStageState,
            SamplerState,
            Texture,
            Transform,
            Material,
            Light,
            LightEnable,
        } kind;
        uint32_t a = 0, b = 0, value = 0;  // state / stage / type as the kind needs
        DeviceTexture* texture = nullptr;  // held with a reference while recorded
        Matrix matrix;
        D3DMATERIAL9 material{};
        D3DLIGHT9 light{};
    };
    const std::vector<Entry>& entries() const { return entries_; }

private:
    friend class Device;
    explicit StateBlock(Device* device) : DeviceObject(device) {}
    ~StateBlock() override;
    const char* log_kind() const override { return "sb"; }
    std::vector<Entry> entries_;
};

// ---- The device -------------------------------------------------------------

struct DeviceStats {
    uint64_t draws = 0;             // draw calls that reached the backend
    uint64_t dropped_draws = 0;     // draws refused because they reached past a buffer
    uint64_t backend_states = 0;    // state changes passed to the backend
    uint64_t filtered_states = 0;   // state changes dropped as redundant
    uint64_t presents = 0;
};

class Device {
public:
    explicit Device(std::unique_ptr<DeviceBackend> backend);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Releases the device's own reference; the device is deleted at zero.
    uint32_t Release();
    HRESULT EvictManagedResources();

    HRESULT BeginScene();
    HRESULT EndScene();
    // All arguments must be null. Returns D3DERR_DEVICELOST only when a test
    // has made the device lost (set_lost).
    HRESULT Present(const void* src, const void* dst, void* window, const void* dirty);
    HRESULT Clear(uint32_t count, const void* rects, uint32_t flags, D3DCOLOR color, float z, uint32_t stencil);
    void SetGammaRamp(uint32_t swap_chain, uint32_t flags, const D3DGAMMARAMP* ramp);

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, uint32_t value);
    HRESULT SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t value);
    HRESULT SetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t value);
    HRESULT SetTexture(uint32_t stage, DeviceTexture* texture);
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const Matrix* matrix);
    HRESULT SetMaterial(const D3DMATERIAL9* material);
    HRESULT SetLight(uint32_t index, const D3DLIGHT9* light);
    HRESULT LightEnable(uint32_t index, int enable);
    HRESULT SetFVF(uint32_t fvf);
    HRESULT SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride);
    HRESULT SetIndices(IndexBuffer* buffer);

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t start_vertex, uint32_t primitive_count);
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int base_vertex, uint32_t min_vertex, uint32_t num_vertices,
                                 uint32_t start_index, uint32_t primitive_count);

    HRESULT CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool, VertexBuffer** out,
                               void* shared);
    HRESULT CreateIndexBuffer(uint32_t length, uint32_t usage, D3DFORMAT format, D3DPOOL pool, IndexBuffer** out,
                              void* shared);
    // levels 0 means the full chain down to 1x1.
    HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, D3DFORMAT format,
                          D3DPOOL pool, DeviceTexture** out, void* shared);

    HRESULT BeginStateBlock();
    HRESULT EndStateBlock(StateBlock** out);

    // ---- Our own additions, outside the Direct3D names: for the program and its tests.

    // Reads of the current state (after filtering, as the backend sees it).
    uint32_t render_state(D3DRENDERSTATETYPE state) const;
    uint32_t texture_stage_state(uint32_t stage, D3DTEXTURESTAGESTATETYPE type) const;
    uint32_t sampler_state(uint32_t sampler, D3DSAMPLERSTATETYPE type) const;
    DeviceTexture* texture(uint32_t stage) const;
    const Matrix& transform(D3DTRANSFORMSTATETYPE type) const;
    const D3DMATERIAL9& material() const;
    const D3DGAMMARAMP& gamma_ramp() const;
    bool recording_state_block() const;

    const DeviceStats& stats() const { return stats_; }
    DeviceBackend& backend() { return *backend_; }

    // When set, every call of the vocabulary above is appended as one line of
    // text, e.g. "SetRenderState(22, 1)", before filtering. Tests read it to
    // check what code sets and in what order. Numbers are decimal; objects
    // are named by kind and creation number ("vb#1", "ib#2", "tex#3",
    // "sb#4", or "null"): "SetTexture(0, tex#3)", "SetStreamSource(0, vb#1,
    // 0, 24)", "SetIndices(ib#2)", "SetTransform(256, {1 0 0 0 ...})",
    // "SetMaterial(diffuse r g b a, ambient ..., specular ..., emissive ...,
    // power p)", "SetLight(0, 3)", "LightEnable(0, 1)", "SetFVF(322)",
    // "DrawPrimitive(6, 0, 2)", "DrawIndexedPrimitive(4, 0, 2, 8, 0, 1)",
    // "Clear(0, null, 3, 0, 1, 0)", "CreateVertexBuffer(96, 0, 322, 1)",
    // "VertexBuffer::Lock(vb#1, 0, 0, 0)", "VertexBuffer::Unlock(vb#1)",
    // "StateBlock::Apply(sb#4)", "Release(vb#1)", "BeginScene()", "Present()".
    // A state block's Apply is one line: the states it replays are not calls.
    void set_call_log(std::vector<std::string>* log) { call_log_ = log; }
    // When set, every Present hands the presented picture to the sink:
    // back-buffer width x height RGB bytes, top row first, gamma applied.
    using PresentSink = std::function<void(const uint8_t* rgb, int width, int height)>;
    struct PresentSinkOptions {
        // false: the window is left as it is, for a sink nobody watches.
        bool also_show = true;
        // true: each picture reaches the sink one Present later (the last one
        // when the sink is replaced or the device goes), so that Present
        // starts reading it back without waiting for the drawing to finish.
        bool one_frame_late = false;
    };
    void set_present_sink(PresentSink sink, PresentSinkOptions options);
    void set_present_sink(PresentSink sink) { set_present_sink(std::move(sink), PresentSinkOptions()); }
    // Reads the back buffer as presented (gamma applied), RGB, top row first.
    std::vector<uint8_t> read_back_buffer(int* width, int* height);
    // Makes Present report device loss (tests only; GL never loses its device).
    void set_lost(bool lost) { lost_ = lost; }

    // Internal: state storage, the backend and the call log are shared with
    // the implementation files.
    struct State;

private:
    friend class DeviceObject;
    friend class StateBlock;
    void release_unlogged(DeviceObject* object);
    // The three plain-number kinds (render, texture-stage, sampler state).
    HRESULT set_number_state(uint32_t& slot, StateBlock::Entry::Kind kind, uint32_t a, uint32_t b, uint32_t value);
    // Makes a device object, numbers it for the call log and hands it out.
    template <typename T, typename... Args>
    HRESULT create_object(T** out, Args... args);
    std::unique_ptr<DeviceBackend> backend_;
    std::unique_ptr<State> state_;
    DeviceStats stats_;
    std::vector<std::string>* call_log_ = nullptr;
    uint32_t refs_ = 1;
    bool lost_ = false;
};

// The one device of the process; set by the program entry from its window.
extern Device* g_device;

// A device on the recording backend: no GL, no window. Back buffer 800x600.
// render/recording_backend.h gives tests the record of what reached it.
Device* create_recording_device(uint32_t width = 800, uint32_t height = 600);
