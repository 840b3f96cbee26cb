#include "render/texture_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

// Private copies of the decoders, so that no other user of stb in the program
// can clash with these symbols.
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_MAX_DIMENSIONS (1 << 14)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

uint32_t round_up_to_power_of_two(uint32_t n) {
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// RGBA rows, tightly packed.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

bool stretch(const Picture& from, Picture& to) {
    if (from.width == to.width && from.height == to.height) {
        to.rgba = from.rgba;
        return true;
    }
    to.rgba.resize(size_t(to.width) * to.height * 4);
    // Each channel filtered on its own, alpha included, like a plain linear
    // stretch of the four bytes.
    return stbir_resize_uint8_generic(from.rgba.data(), int(from.width), int(from.height), int(from.width * 4),
                                      to.rgba.data(), int(to.width), int(to.height), int(to.width * 4), 4,
                                      STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                                      STBIR_COLORSPACE_LINEAR, nullptr) != 0;
}

// The next level down: each texel the rounded mean of a 2x2 block; a side
// that is already 1 stays 1 and its block collapses to two texels (or one).
Picture box_filter_half(const Picture& from) {
    Picture to;
    to.width = from.width > 1 ? from.width / 2 : 1;
    to.height = from.height > 1 ? from.height / 2 : 1;
    to.rgba.resize(size_t(to.width) * to.height * 4);
    for (uint32_t y = 0; y < to.height; ++y) {
        const uint32_t y0 = std::min(2 * y, from.height - 1), y1 = std::min(2 * y + 1, from.height - 1);
        for (uint32_t x = 0; x < to.width; ++x) {
            const uint32_t x0 = std::min(2 * x, from.width - 1), x1 = std::min(2 * x + 1, from.width - 1);
            const uint8_t* a = &from.rgba[(size_t(y0) * from.width + x0) * 4];
            const uint8_t* b = &from.rgba[(size_t(y0) * from.width + x1) * 4];
            const uint8_t* c = &from.rgba[(size_t(y1) * from.width + x0) * 4];
            const uint8_t* d = &from.rgba[(size_t(y1) * from.width + x1) * 4];
            uint8_t* out = &to.rgba[(size_t(y) * to.width + x) * 4];
            for (int i = 0; i < 4; ++i) out[i] = uint8_t((a[i] + b[i] + c[i] + d[i] + 2) / 4);
        }
    }
    return to;
}

HRESULT write_level(DeviceTexture* texture, uint32_t level, const Picture& picture, bool has_alpha) {
    D3DLOCKED_RECT locked{};
    HRESULT hr = texture->LockRect(level, &locked, nullptr, 0);
    if (FAILED(hr)) return hr;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* in = &picture.rgba[size_t(y) * picture.width * 4];
        uint8_t* out = static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
        for (uint32_t x = 0; x < picture.width; ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = has_alpha ? in[3] : 255;
        }
    }
    return texture->UnlockRect(level);
}

}  // namespace

HRESULT create_texture_from_file_in_memory(Device* device, const void* data, uint32_t size, DeviceTexture** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!device || !data || size > uint32_t(INT_MAX)) return D3DERR_INVALIDCALL;

    const auto* bytes = static_cast<const stbi_uc*>(data);
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, int(size), &width, &height, &channels)) return E_FAIL;
    if (width <= 0 || height <= 0) return E_FAIL;
    const uint32_t texture_width = round_up_to_power_of_two(uint32_t(width));
    const uint32_t texture_height = round_up_to_power_of_two(uint32_t(height));
    if (texture_width > kMaxTextureSide || texture_height > kMaxTextureSide) return D3DERR_INVALIDCALL;

    stbi_uc* pixels = stbi_load_from_memory(bytes, int(size), &width, &height, &channels, 4);
    if (!pixels) return E_FAIL;
    Picture picture;
    picture.width = uint32_t(width);
    picture.height = uint32_t(height);
    picture.rgba.assign(pixels, pixels + size_t(width) * height * 4);
    stbi_image_free(pixels);

    // Grey or colour files can still carry transparency (a palette entry or a
    // colour key); the decoder then hands out alpha below 255.
    bool has_alpha = channels == 2 || channels == 4;
    for (size_t i = 3; !has_alpha && i < picture.rgba.size(); i += 4) has_alpha = picture.rgba[i] != 255;

    Picture level;
    level.width = texture_width;
    level.height = texture_height;
    if (!stretch(picture, level)) return E_OUTOFMEMORY;

    DeviceTexture* texture = nullptr;
    HRESULT hr = device->CreateTexture(texture_width, texture_height, 0, 0,
                                       has_alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture,
                                       nullptr);
    if (FAILED(hr)) return hr;
    if (!texture) return E_FAIL;

    const uint32_t levels = texture->GetLevelCount();
    for (uint32_t i = 0; i < levels; ++i) {
        if (i > 0) level = box_filter_half(level);
        hr = write_level(texture, i, level, has_alpha);
        if (FAILED(hr)) {
            texture->Release();
            return hr;
        }
    }
    *out = texture;
    return D3D_OK;
}
