// Buffers, textures and state blocks: CPU copies that the backends upload
// from, reference counts, and the replay of recorded state.
#include <cstring>

#include "render/device.h"
#include "render/device_backend.h"

namespace {

// Runs `f` with the device's call log switched off: what the device does on
// its own behalf (dropping a reference, replaying a block) is not a call.
template <typename F>
void quietly(std::vector<std::string>*& log, F f) {
    std::vector<std::string>* saved = log;
    log = nullptr;
    f();
    log = saved;
}

}  // namespace

DeviceObject::~DeviceObject() {
    if (device_) device_->state_->objects.erase(this);
}

uint32_t DeviceObject::Release() {
    if (logging() && device_->state_->objects.count(this)) log("Release(" + log_name() + ")");
    if (--refs_ > 0) return refs_;
    delete this;
    return 0;
}

DeviceBackend* DeviceObject::backend() const { return device_ ? device_->backend_.get() : nullptr; }

std::string DeviceObject::log_name() const {
    auto it = device_->state_->objects.find(const_cast<DeviceObject*>(this));
    return std::string(log_kind()) + "#" + std::to_string(it->second);
}

bool DeviceObject::logging() const { return device_ && device_->call_log_; }

void DeviceObject::log(const std::string& line) const {
    if (device_ && device_->call_log_) device_->call_log_->push_back(line);
}

// ---- Vertex and index buffers -------------------------------------------------

DeviceBuffer::~DeviceBuffer() {
    if (DeviceBackend* b = backend()) forget_backend_copy(*b);
}

void DeviceBuffer::forget_backend_copy(DeviceBackend& backend) { backend.forget(*this); }

HRESULT DeviceBuffer::Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags) {
    if (logging())
        log(std::string(log_class()) + "::Lock(" + log_name() + ", " + std::to_string(offset) + ", " +
            std::to_string(size) + ", " + std::to_string(flags) + ")");
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (offset > data_.size()) return D3DERR_INVALIDCALL;
    if (size == 0) size = static_cast<uint32_t>(data_.size()) - offset;
    if (uint64_t(offset) + size > data_.size()) return D3DERR_INVALIDCALL;
    *out = data_.data() + offset;
    locked_ = true;
    return D3D_OK;
}

HRESULT DeviceBuffer::Unlock() {
    if (logging()) log(std::string(log_class()) + "::Unlock(" + log_name() + ")");
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    contents_changed();
    return D3D_OK;
}

// ---- Textures -----------------------------------------------------------------------

DeviceTexture::DeviceTexture(Device* device, uint32_t width, uint32_t height, uint32_t levels, D3DFORMAT format)
    : DeviceResource(device), width_(width), height_(height), format_(format), levels_(levels) {
    for (uint32_t level = 0; level < levels; ++level)
        levels_[level].assign(size_t(this->width(level)) * this->height(level) * 4, 0);
}

DeviceTexture::~DeviceTexture() {
    if (DeviceBackend* b = backend()) b->forget(*this);  // its pixels go with it: nothing to fetch back
}

// The device lets go of its backend copy (eviction, the device's end): the
// pixels come back from the backend first, since without a CPU copy that copy
// is all there is.
void DeviceTexture::forget_backend_copy(DeviceBackend& backend) {
    restore_cpu_copy();
    backend.forget(*this);
}

uint32_t DeviceTexture::width(uint32_t level) const {
    uint32_t w = level < 32 ? width_ >> level : 0;
    return w ? w : 1;
}

uint32_t DeviceTexture::height(uint32_t level) const {
    uint32_t h = level < 32 ? height_ >> level : 0;
    return h ? h : 1;
}

HRESULT DeviceTexture::GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) const {
    if (!desc || level >= levels_.size()) return D3DERR_INVALIDCALL;
    desc->Format = format_;
    desc->Pool = D3DPOOL_MANAGED;
    desc->Width = width(level);
    desc->Height = height(level);
    return D3D_OK;
}

void DeviceTexture::drop_cpu_copy() {
    if (!device_) return;  // cut loose from its device, the CPU copy is all there is
    for (std::vector<uint8_t>& level : levels_) std::vector<uint8_t>().swap(level);
    cpu_copy_ = false;
}

bool DeviceTexture::restore_cpu_copy() {
    if (cpu_copy_) return true;
    if (!device_) return false;
    for (uint32_t level = 0; level < levels_.size(); ++level) {
        levels_[level].resize(size_t(width(level)) * height(level) * 4);
        if (!backend()->fetch(*this, level, levels_[level].data())) {
            for (std::vector<uint8_t>& l : levels_) std::vector<uint8_t>().swap(l);
            return false;
        }
    }
    cpu_copy_ = true;
    return true;
}

// `rect`, when given, is four 32-bit integers: left, top, right, bottom.
HRESULT DeviceTexture::LockRect(uint32_t level, D3DLOCKED_RECT* locked, const void* rect, uint32_t flags) {
    (void)flags;
    if (!locked || level >= levels_.size()) return D3DERR_INVALIDCALL;
    // Every level comes back, not just this one: the unlock uploads them all.
    if (!restore_cpu_copy()) return D3DERR_INVALIDCALL;
    uint32_t pitch = width(level) * 4;
    uint8_t* bits = levels_[level].data();
    if (rect) {
        int32_t r[4];
        std::memcpy(r, rect, sizeof r);
        if (r[0] < 0 || r[1] < 0 || r[0] >= r[2] || r[1] >= r[3] || uint32_t(r[2]) > width(level) ||
            uint32_t(r[3]) > height(level))
            return D3DERR_INVALIDCALL;
        bits += size_t(r[1]) * pitch + size_t(r[0]) * 4;
    }
    locked->Pitch = int(pitch);
    locked->pBits = bits;
    return D3D_OK;
}

HRESULT DeviceTexture::UnlockRect(uint32_t level) {
    if (level >= levels_.size()) return D3DERR_INVALIDCALL;
    contents_changed();
    return D3D_OK;
}

// ---- State blocks -----------------------------------------------------------------

StateBlock::~StateBlock() {
    for (Entry& e : entries_) {
        if (e.texture) e.texture->Release();
        e.texture = nullptr;
    }
}

HRESULT StateBlock::Apply() {
    if (!device_) return D3DERR_INVALIDCALL;
    Device& d = *device_;
    if (logging()) log("StateBlock::Apply(" + log_name() + ")");
    // Replayed through the setters, so that redundant entries are filtered
    // like any other set, and a block applied while another is being recorded
    // lands in that one.
    quietly(d.call_log_, [&] {
        for (const Entry& e : entries_) {
            switch (e.kind) {
            case Entry::RenderState: d.SetRenderState(D3DRENDERSTATETYPE(e.a), e.value); break;
            case Entry::TextureStageState: d.SetTextureStageState(e.a, D3DTEXTURESTAGESTATETYPE(e.b), e.value); break;
            case Entry::SamplerState: d.SetSamplerState(e.a, D3DSAMPLERSTATETYPE(e.b), e.value); break;
            case Entry::Texture: d.SetTexture(e.a, e.texture); break;
            case Entry::Transform: d.SetTransform(D3DTRANSFORMSTATETYPE(e.a), &e.matrix); break;
            case Entry::Material: d.SetMaterial(&e.material); break;
            case Entry::Light: d.SetLight(e.a, &e.light); break;
            case Entry::LightEnable: d.LightEnable(e.a, int(e.value)); break;
            }
        }
    });
    return D3D_OK;
}
