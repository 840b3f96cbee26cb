// Arbitrary bytes as a texture a model names, through the importer's check:
// the size read from the header, the conversion to PNG of every kind but PNG
// (JPEG, BMP, TGA, GIF), and the engine's own texture reader deciding
// whether the result is usable.
//
// Pictures of more than kFuzzPixels are passed over before decoding, as in
// the picture target; those past the cap are not, since refusing them is the
// check's own work.
#include <cstddef>
#include <cstdint>
#include <string>

#include "render/texture_reader.h"
#include "tools/import/texture_png.h"

namespace {

constexpr uint64_t kFuzzPixels = 32 * 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string png, reason;
    uint32_t width = 0, height = 0;
    if (texture_size(bytes, width, height, reason) && uint64_t(width) * height > kFuzzPixels) return 0;
    if (texture_png(bytes, png, reason)) {
        // What passed must be a picture the engine reads as it stands.
        int w = 0, h = 0;
        if (!read_picture_size(png.data(), uint32_t(png.size()), &w, &h) || uint32_t(w) != width ||
            uint32_t(h) != height)
            __builtin_trap();
    }
    return 0;
}
