#include "web/prototype/layer_picture.h"

// The PNG writer's code lives here, for both programs: the web build has no
// stb library to link.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cmath>
#include <vector>

#include "platform/failure.h"
#include "render/device.h"
#include "render/texture_reader.h"

namespace {

constexpr int kSide = 512;

// Rings, a diagonal colour sweep, a checker of 16-texel squares (shrunk in
// the blended layer, where mipmaps decide how it looks), and alpha falling
// off from the centre.
std::vector<uint8_t> picture_rgba() {
    std::vector<uint8_t> rgba(size_t(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            uint8_t* p = &rgba[(size_t(y) * kSide + x) * 4];
            const int dx = x - kSide / 2, dy = y - kSide / 2;
            const int r2 = dx * dx + dy * dy;
            const bool ring = (int(std::sqrt(double(r2))) / 24) % 2 == 0;
            const bool checker = ((x / 16) + (y / 16)) % 2 == 0;
            p[0] = uint8_t(ring ? 230 : (x * 255) / (kSide - 1));
            p[1] = uint8_t(checker ? 40 : 200);
            p[2] = uint8_t(((x + y) * 255) / (2 * kSide - 2));
            const int alpha = 255 - r2 * 255 / (2 * (kSide / 2) * (kSide / 2));
            p[3] = uint8_t(alpha < 0 ? 0 : alpha);
        }
    return rgba;
}

void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Red inverted, green squared, blue halved and lifted: far from the
// identity, yet never steeper than 2, so that a rasteriser's rounding by one
// stays small once the ramp has applied it.
D3DGAMMARAMP far_from_identity() {
    D3DGAMMARAMP ramp{};
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = uint16_t((255 - i) << 8);
        ramp.green[i] = uint16_t((i * i / 255) << 8);
        ramp.blue[i] = uint16_t((128 + i / 2) << 8);
    }
    return ramp;
}

}  // namespace

LayerPicture::LayerPicture() {
    std::vector<uint8_t> rgba = picture_rgba(), png;
    if (!stbi_write_png_to_func(append, &png, kSide, kSide, 4, rgba.data(), kSide * 4))
        throw Failure("cannot encode the picture");
    if (create_texture_from_file_in_memory(g_device, png.data(), uint32_t(png.size()), &picture_.texture) != D3D_OK)
        throw Failure("cannot decode the picture");
    opaque_ = std::make_unique<ImageLayer>(&picture_);
    blended_ = std::make_unique<ImageLayer>(&picture_);
    blended_->scale_x = blended_->scale_y = 0.7f;
    blended_->offset_x = 0.1f;
}

LayerPicture::~LayerPicture() {
    blended_.reset();
    opaque_.reset();
    if (picture_.texture) picture_.texture->Release();
}

void LayerPicture::draw(int32_t scroll) {
    Device* d = g_device;
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
    d->BeginScene();
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    opaque_->draw(D3DBLEND_ONE, D3DBLEND_ZERO, 1.0f, 0.0f, scroll);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    blended_->draw(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0.8f, 0.35f, 0);
    d->EndScene();
    const D3DGAMMARAMP ramp = far_from_identity();
    d->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}
