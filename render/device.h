// The graphics device: the one device everything draws through, published as
// `g_device` by the program entry right after the window created it.
//
// It speaks the vocabulary of the fixed-function API the engine was written
// for: the same operations, the same names and the same numeric values for
// render states, texture-stage states, blend factors, cull and depth modes,
// vertex formats (0x142, 0x152), pixel formats (21, 22, 75) and so on, so that
// the engine's code and its stored data read one to one. Underneath it runs on
// one of two backends:
//   - OpenGL 3.3 core (libepoxy), with a shader that emulates the fixed-function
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

#include "render/math3d.h"

typedef long HRESULT;
typedef uint32_t D3DCOLOR;

// Failure codes are negative 32-bit values; HRESULT is wider here (long), so
// each code goes through int32_t to keep its sign and FAILED() true.
constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<int32_t>(0x8876086Cu);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<int32_t>(0x88760868u);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<int32_t>(0x8876086Au);
constexpr HRESULT E_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
constexpr HRESULT E_FAIL = static_cast<int32_t>(0x80004005u);
static_assert(E_FAIL < 0 && D3DERR_INVALIDCALL < 0, "failure codes must test as FAILED");
inline bool FAILED(HRESULT hr) { return hr < 0; }
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

constexpr unsigned D3D_SDK_VERSION = 31;

// ---- Numeric vocabulary -----------------------------------------------------

enum D3DFORMAT : uint32_t {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_D24S8 = 75,
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
};

enum D3DPOOL : uint32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2 };

enum D3DRENDERSTATETYPE : uint32_t {
    D3DRS_ZENABLE = 7,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_TEXTUREFACTOR = 60,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_COLORVERTEX = 141,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_DIFFUSEMATERIALSOURCE = 145,
    D3DRS_SPECULARMATERIALSOURCE = 146,
    D3DRS_AMBIENTMATERIALSOURCE = 147,
    D3DRS_EMISSIVEMATERIALSOURCE = 148,
    D3DRS_BLENDFACTOR = 193,
};
constexpr uint32_t D3DRS_COUNT = 256;  // render states are stored by number below this

enum D3DZBUFFERTYPE : uint32_t { D3DZB_FALSE = 0, D3DZB_TRUE = 1, D3DZB_USEW = 2 };
enum D3DCULL : uint32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DCMPFUNC : uint32_t {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};
enum D3DBLEND : uint32_t {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
    D3DBLEND_SRCALPHASAT = 11,
    D3DBLEND_BOTHSRCALPHA = 12,
    D3DBLEND_BOTHINVSRCALPHA = 13,
    D3DBLEND_BLENDFACTOR = 14,
    D3DBLEND_INVBLENDFACTOR = 15,
};
enum D3DMATERIALCOLORSOURCE : uint32_t { D3DMCS_MATERIAL = 0, D3DMCS_COLOR1 = 1, D3DMCS_COLOR2 = 2 };

enum D3DTEXTURESTAGESTATETYPE : uint32_t {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
};
constexpr uint32_t D3DTSS_COUNT = 33;
enum D3DTEXTUREOP : uint32_t {
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1 = 2,
    D3DTOP_SELECTARG2 = 3,
    D3DTOP_MODULATE = 4,
    D3DTOP_ADD = 7,
};
// Texture arguments.
constexpr uint32_t D3DTA_DIFFUSE = 0;
constexpr uint32_t D3DTA_CURRENT = 1;
constexpr uint32_t D3DTA_TEXTURE = 2;
constexpr uint32_t D3DTA_TFACTOR = 3;
// Texture-coordinate generation, or'ed into D3DTSS_TEXCOORDINDEX.
constexpr uint32_t D3DTSS_TCI_PASSTHRU = 0x00000;
constexpr uint32_t D3DTSS_TCI_CAMERASPACENORMAL = 0x10000;
constexpr uint32_t D3DTSS_TCI_CAMERASPACEPOSITION = 0x20000;
constexpr uint32_t D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR = 0x30000;
enum D3DTEXTURETRANSFORMFLAGS : uint32_t { D3DTTFF_DISABLE = 0, D3DTTFF_COUNT2 = 2 };

enum D3DSAMPLERSTATETYPE : uint32_t {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
};
constexpr uint32_t D3DSAMP_COUNT = 14;
enum D3DTEXTUREFILTERTYPE : uint32_t { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2 };
enum D3DTEXTUREADDRESS : uint32_t { D3DTADDRESS_WRAP = 1, D3DTADDRESS_MIRROR = 2, D3DTADDRESS_CLAMP = 3 };

enum D3DTRANSFORMSTATETYPE : uint32_t {
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    D3DTS_TEXTURE0 = 16,
    D3DTS_TEXTURE1 = 17,
    D3DTS_TEXTURE2 = 18,
    D3DTS_WORLD = 256,
};

enum D3DPRIMITIVETYPE : uint32_t {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

constexpr uint32_t D3DCLEAR_TARGET = 1;
constexpr uint32_t D3DCLEAR_ZBUFFER = 2;
constexpr uint32_t D3DCLEAR_STENCIL = 4;

// Flexible vertex format bits the engine uses.
constexpr uint32_t D3DFVF_XYZ = 0x002;
constexpr uint32_t D3DFVF_NORMAL = 0x010;
constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
constexpr uint32_t D3DFVF_TEX1 = 0x100;

constexpr uint32_t D3DSGR_NO_CALIBRATION = 0;

enum D3DLIGHTTYPE : uint32_t { D3DLIGHT_POINT = 1, D3DLIGHT_SPOT = 2, D3DLIGHT_DIRECTIONAL = 3 };

enum D3DDEVTYPE : uint32_t { D3DDEVTYPE_HAL = 1 };
constexpr unsigned D3DADAPTER_DEFAULT = 0;
constexpr uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr uint32_t D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr uint32_t D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000;
enum D3DSWAPEFFECT : uint32_t { D3DSWAPEFFECT_DISCARD = 1 };
enum D3DMULTISAMPLE_TYPE : uint32_t { D3DMULTISAMPLE_NONE = 0 };
constexpr uint32_t D3DPRESENT_INTERVAL_DEFAULT = 0;

// ---- Records ----------------------------------------------------------------

struct D3DCOLORVALUE {
    float r, g, b, a;
};

struct D3DMATERIAL9 {
    D3DCOLORVALUE Diffuse, Ambient, Specular, Emissive;
    float Power;
};

struct D3DVECTOR {
    float x, y, z;
};

struct D3DLIGHT9 {
    D3DLIGHTTYPE Type;
    D3DCOLORVALUE Diffuse, Specular, Ambient;
    D3DVECTOR Position, Direction;
    float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
};

struct D3DGAMMARAMP {
    uint16_t red[256], green[256], blue[256];
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DPOOL Pool;
    uint32_t Width, Height;
};

struct D3DDISPLAYMODE {
    uint32_t Width, Height, RefreshRate;
    D3DFORMAT Format;
};

struct D3DCAPS9 {
    uint32_t DevCaps;
};

struct D3DPRESENT_PARAMETERS {
    uint32_t BackBufferWidth, BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    uint32_t BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    uint32_t MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    void* hDeviceWindow;
    int Windowed;
    int EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    uint32_t Flags;
    uint32_t FullScreen_RefreshRateInHz;
    uint32_t PresentationInterval;
};

// ---- Device objects ---------------------------------------------------------

class Device;

// Reference-counted like the objects it stands in for: created with one
// reference, destroyed by the Release that takes the count to zero.
class DeviceObject {
public:
    uint32_t AddRef() { return ++refs_; }
    uint32_t Release();

protected:
    explicit DeviceObject(Device* device) : device_(device) {}
    virtual ~DeviceObject() = default;
    Device* device_;

private:
    uint32_t refs_ = 1;
};

class VertexBuffer : public DeviceObject {
public:
    // OffsetToLock 0 with SizeToLock 0 locks the whole buffer.
    HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
    HRESULT Unlock();

    uint32_t length() const { return static_cast<uint32_t>(data_.size()); }
    uint32_t fvf() const { return fvf_; }
    const uint8_t* contents() const { return data_.data(); }  // the CPU copy

private:
    friend class Device;
    VertexBuffer(Device* device, uint32_t length, uint32_t fvf);
    ~VertexBuffer() override;
    std::vector<uint8_t> data_;
    uint32_t fvf_;
    bool locked_ = false;
public:
    uint32_t generation = 0;       // bumped by Unlock; backends re-upload when it moves
    uintptr_t backend_handle = 0;  // the backend's own object, if any
};

class IndexBuffer : public DeviceObject {
public:
    HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
    HRESULT Unlock();

    uint32_t length() const { return static_cast<uint32_t>(data_.size()); }
    D3DFORMAT format() const { return format_; }
    const uint8_t* contents() const { return data_.data(); }

private:
    friend class Device;
    IndexBuffer(Device* device, uint32_t length, D3DFORMAT format);
    ~IndexBuffer() override;
    std::vector<uint8_t> data_;
    D3DFORMAT format_;
    bool locked_ = false;
public:
    uint32_t generation = 0;
    uintptr_t backend_handle = 0;
};

struct D3DLOCKED_RECT {
    int Pitch;
    void* pBits;
};

// A 2D texture with its mipmap chain. Pixels are 32-bit B,G,R,A in memory
// (the little-endian form of A8R8G8B8 / X8R8G8B8). X8R8G8B8 textures read
// alpha as 1 whatever the fourth byte holds.
class DeviceTexture : public DeviceObject {
public:
    HRESULT GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) const;
    uint32_t GetLevelCount() const { return static_cast<uint32_t>(levels_.size()); }
    HRESULT LockRect(uint32_t level, D3DLOCKED_RECT* locked, const void* rect, uint32_t flags);
    HRESULT UnlockRect(uint32_t level);

    D3DFORMAT format() const { return format_; }
    uint32_t width(uint32_t level = 0) const;
    uint32_t height(uint32_t level = 0) const;
    const uint8_t* level_pixels(uint32_t level) const { return levels_[level].data(); }

private:
    friend class Device;
    DeviceTexture(Device* device, uint32_t width, uint32_t height, uint32_t levels, D3DFORMAT format);
    ~DeviceTexture() override;
    uint32_t width_, height_;
    D3DFORMAT format_;
    std::vector<std::vector<uint8_t>> levels_;
public:
    uint32_t generation = 0;
    uintptr_t backend_handle = 0;
};

// Replays exactly the states that were set between BeginStateBlock and
// EndStateBlock, in the order they were set, and nothing else.
class StateBlock : public DeviceObject {
public:
    HRESULT Apply();

    struct Entry {
        enum Kind { RenderState, TextureStageState, SamplerState, Texture, Transform, Material, Light, LightEnable } kind;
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
    std::vector<Entry> entries_;
};

// ---- The device -------------------------------------------------------------

class DeviceBackend;  // render/device_backend.h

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

    // ---- Not part of the original vocabulary: for the program and its tests.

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
    friend class VertexBuffer;
    friend class IndexBuffer;
    friend class DeviceTexture;
    void release_unlogged(DeviceObject* object);
    HRESULT set_number_state(uint32_t& slot, int entry_kind, int change_kind, uint32_t a, uint32_t b, uint32_t value);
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
