// Arbitrary bytes as a picture file (PNG, JPEG, BMP, TGA) through the texture
// reader onto the recording device: power-of-two stretching, the mipmap chain,
// the alpha decision and the reader's cap on a side.
//
// A picture is decoded whole, so one of a few megapixels would hold the fuzzer
// for a while; those of more than kFuzzPixels are passed over before decoding.
// Pictures past the reader's cap on a side are not: it refuses them before
// decoding, and that refusal is worth reaching. The size comes from the
// reader's own header check, so the bytes meet no other decoder first.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_device.h"
#include "render/texture_reader.h"

namespace {

constexpr uint64_t kFuzzPixels = 64 * 64;

uint64_t next_power_of_two(uint64_t v) {
    uint64_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDevice device;
    if (size > 0x7FFFFFFF) return 0;
    int width = 0, height = 0;
    if (read_picture_size(data, uint32_t(size), &width, &height)) {
        bool over_cap = next_power_of_two(uint64_t(width)) > kMaxTextureSide ||
                        next_power_of_two(uint64_t(height)) > kMaxTextureSide;
        if (!over_cap && uint64_t(width) * uint64_t(height) > kFuzzPixels) return 0;
    }
    DeviceTexture* texture = nullptr;
    if (SUCCEEDED(create_texture_from_file_in_memory(g_device, data, uint32_t(size), &texture)) && texture)
        texture->Release();
    return 0;
}
