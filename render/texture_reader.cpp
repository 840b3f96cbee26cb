#include "render/texture_reader.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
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
// The decoder reads a JPEG Huffman table from its own memory whether or not
// the file defined it, and a damaged file can name an undefined one in ways no
// check ahead of decoding follows in full. Memory that comes cleared holds an
// empty table, which decodes within its bounds; leftover bytes from earlier
// allocations sent the decoder reading far outside it. Cleared memory also
// makes what a damaged file decodes to the same on every run.
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(pointer, size) std::realloc(pointer, size)
#define STBI_FREE(pointer) std::free(pointer)
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "render/stb.h"

namespace {

// The decoder builds each JPEG Huffman table into room for 256 codes without
// checking the sixteen counts that declare them: a table declaring more writes
// past that room, already while the header is only being read for its size.
// Every FF C4 in the file is read as such a segment would be, the way the
// decoder reads one (bytes past the end count as zero), and the file is
// refused when any of its tables declares more than 256 codes. The decoder
// only ever reads a table where the file holds FF C4, so none that it reads can
// overflow; a stray FF C4 in other data only costs a refusal when what follows
// it happens to look like an oversized table.
// The decoder takes a file for a JPEG when it starts with the start marker,
// which like every marker may follow any number of fill bytes (FF).
bool jpeg_huffman_tables_fit(const uint8_t* bytes, size_t size) {
    size_t start = 0;
    while (start < size && bytes[start] == 0xFF) ++start;
    if (start == 0 || start == size || bytes[start] != 0xD8) return true;
    auto at = [&](size_t i) -> unsigned { return i < size ? bytes[i] : 0u; };
    for (size_t marker = start + 1; marker + 1 < size; ++marker) {
        if (bytes[marker] != 0xFF || bytes[marker + 1] != 0xC4) continue;
        size_t i = marker + 2;
        long left = long(at(i) << 8 | at(i + 1)) - 2;
        i += 2;
        while (left > 0 && i < size) {
            const unsigned kind = at(i++);
            if ((kind >> 4) > 1 || (kind & 15) > 3) break;  // the decoder refuses it there
            unsigned codes = 0;
            for (int length = 0; length < 16; ++length) codes += at(i++);
            if (codes > 256) return false;
            i += codes;
            left -= long(17 + codes);
        }
    }
    return true;
}

// A scan that names a table no earlier FF C4 defined is damage the decoder
// does not notice: it decodes through whatever its memory holds there (an
// empty table, since that memory comes cleared). Such a file is refused
// instead. The markers are walked in file order as the decoder meets them, and
// the file is refused when a scan names a table that is not yet defined: a
// sequential scan decodes with both of each component's tables, a progressive one with its DC tables (a first DC scan)
// or its AC tables (any AC scan) only, since encoders leave the other
// selector at zero whether or not that table exists. Bytes between segments
// are stepped over as the decoder steps over them; a file whose markers cannot
// be walked further is left to the decoder, which fails on it. After a scan
// the decoder may resume elsewhere than this walk does in a damaged file, so
// the walk refuses most such files but cannot promise to refuse them all.
bool jpeg_scans_use_defined_tables(const uint8_t* bytes, size_t size) {
    size_t i = 0;
    while (i < size && bytes[i] == 0xFF) ++i;
    if (i == 0 || i == size || bytes[i] != 0xD8) return true;
    ++i;
    bool defined[2][4] = {};
    bool progressive = false;
    while (i + 1 < size) {
        if (bytes[i] != 0xFF) {  // the decoder steps over anything between segments
            ++i;
            continue;
        }
        while (i < size && bytes[i] == 0xFF) ++i;  // fill bytes
        if (i + 2 >= size) return true;
        const uint8_t marker = bytes[i++];
        if (marker == 0xD9) return true;                   // end of image
        if (marker >= 0xD0 && marker <= 0xD7) continue;    // restart markers carry nothing
        const size_t length = size_t(bytes[i]) << 8 | bytes[i + 1];
        if (length < 2 || i + length > size) return true;
        const uint8_t* segment = bytes + i + 2;
        const size_t left = length - 2;
        if (marker == 0xC2) progressive = true;
        if (marker == 0xC4) {
            for (size_t at = 0; at + 17 <= left;) {
                const unsigned kind = segment[at];
                if ((kind >> 4) > 1 || (kind & 15) > 3) return true;
                size_t codes = 0;
                for (size_t n = 1; n <= 16; ++n) codes += segment[at + n];
                defined[kind >> 4][kind & 15] = true;
                at += 17 + codes;
            }
        }
        i += length;
        if (marker != 0xDA) continue;
        const size_t components = left ? segment[0] : 0;
        if (left < 1 + 2 * components + 3) return true;
        const uint8_t first = segment[1 + 2 * components];
        const uint8_t approximation_high = segment[3 + 2 * components] >> 4;
        for (size_t c = 0; c < components; ++c) {
            const uint8_t tables = segment[2 + 2 * c];
            const bool dc_used = !progressive || (first == 0 && approximation_high == 0);
            const bool ac_used = !progressive || first != 0;
            if (dc_used && ((tables >> 4) > 3 || !defined[0][tables >> 4])) return false;
            if (ac_used && ((tables & 15) > 3 || !defined[1][tables & 15])) return false;
        }
        // The entropy-coded data runs to the next marker: an FF that is not
        // a stuffed zero or a restart marker.
        while (i + 1 < size && !(bytes[i] == 0xFF && bytes[i + 1] != 0x00 && (bytes[i + 1] < 0xD0 || bytes[i + 1] > 0xD7)))
            ++i;
    }
    return true;
}

// The decoder grows its buffer for a PNG's image data by the size each chunk
// claims before reading the chunk, so a file of a hundred bytes claiming a
// gigabyte took two. A chunk ahead of the end chunk whose data runs past the
// end of the file makes the decoder fail in any case (it reads the missing
// bytes as zeros, and a zero chunk type is an unknown critical chunk), so
// such a file is refused before it is decoded.
bool png_chunks_present(const uint8_t* bytes, size_t size) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(bytes, signature, 8) != 0) return true;
    uint64_t at = 8;
    while (at + 8 <= size) {
        const uint8_t* chunk = bytes + at;
        const uint32_t length = uint32_t(chunk[0]) << 24 | uint32_t(chunk[1]) << 16 | uint32_t(chunk[2]) << 8 | chunk[3];
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) break;
        if (length > size - at - 8) return false;
        at += 12 + uint64_t(length);
    }
    return true;
}

uint32_t round_up_to_power_of_two(uint32_t n) {
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// RGBA rows, tightly packed.
struct Picture {
    uint32_t width = 0, height = 0;
    const uint8_t* rgba = nullptr;
};

// Only for a side that is not already a power of two; `to` is sized here.
bool stretch(const Picture& from, uint32_t width, uint32_t height, std::vector<uint8_t>& to) {
    to.resize(size_t(width) * height * 4);
    // Each channel filtered on its own, alpha included, like a plain linear
    // stretch of the four bytes.
    return stbir_resize_uint8_generic(from.rgba, int(from.width), int(from.height), int(from.width * 4), to.data(),
                                      int(width), int(height), int(width * 4), 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                      STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR,
                                      nullptr) != 0;
}

// Level 0 from the decoded picture: RGBA to the device's BGRA byte order.
HRESULT write_top_level(DeviceTexture* texture, const Picture& picture, bool has_alpha) {
    D3DLOCKED_RECT locked{};
    HRESULT hr = texture->LockRect(0, &locked, nullptr, 0);
    if (FAILED(hr)) return hr;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.rgba + size_t(y) * picture.width * 4;
        uint8_t* out = static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
        for (uint32_t x = 0; x < picture.width; ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = has_alpha ? in[3] : 255;
        }
    }
    return texture->UnlockRect(0);
}

// Level `level` from the one above it, read straight from the texture: each
// texel the rounded mean of a 2x2 block; a side that is already 1 stays 1 and
// its block collapses to two texels (or one). The mean is taken per byte, so
// the byte order does not matter.
HRESULT write_lower_level(DeviceTexture* texture, uint32_t level) {
    D3DSURFACE_DESC above{}, below{};
    D3DLOCKED_RECT from{}, to{};
    HRESULT hr = texture->GetLevelDesc(level - 1, &above);
    if (SUCCEEDED(hr)) hr = texture->GetLevelDesc(level, &below);
    if (SUCCEEDED(hr)) hr = texture->LockRect(level - 1, &from, nullptr, 0);
    if (FAILED(hr)) return hr;
    hr = texture->LockRect(level, &to, nullptr, 0);
    if (FAILED(hr)) {
        texture->UnlockRect(level - 1);
        return hr;
    }
    const uint8_t* source = static_cast<const uint8_t*>(from.pBits);
    for (uint32_t y = 0; y < below.Height; ++y) {
        const uint32_t y0 = std::min(2 * y, above.Height - 1), y1 = std::min(2 * y + 1, above.Height - 1);
        const uint8_t* row0 = source + size_t(y0) * from.Pitch;
        const uint8_t* row1 = source + size_t(y1) * from.Pitch;
        uint8_t* out = static_cast<uint8_t*>(to.pBits) + size_t(y) * to.Pitch;
        for (uint32_t x = 0; x < below.Width; ++x, out += 4) {
            const uint32_t x0 = std::min(2 * x, above.Width - 1) * 4, x1 = std::min(2 * x + 1, above.Width - 1) * 4;
            for (int i = 0; i < 4; ++i) out[i] = uint8_t((row0[x0 + i] + row0[x1 + i] + row1[x0 + i] + row1[x1 + i] + 2) / 4);
        }
    }
    texture->UnlockRect(level - 1);
    return texture->UnlockRect(level);
}

}  // namespace

bool read_picture_size(const void* data, uint32_t size, int* width, int* height) {
    if (!data || size > uint32_t(INT_MAX)) return false;
    const auto* bytes = static_cast<const stbi_uc*>(data);
    if (!jpeg_huffman_tables_fit(bytes, size) || !jpeg_scans_use_defined_tables(bytes, size) ||
        !png_chunks_present(bytes, size))
        return false;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, int(size), &w, &h, &channels) || w <= 0 || h <= 0) return false;
    *width = w;
    *height = h;
    return true;
}

HRESULT create_texture_from_file_in_memory(Device* device, const void* data, uint32_t size, DeviceTexture** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!device || !data || size > uint32_t(INT_MAX)) return D3DERR_INVALIDCALL;

    const auto* bytes = static_cast<const stbi_uc*>(data);
    int width = 0, height = 0, channels = 0;
    if (!read_picture_size(data, size, &width, &height)) return E_FAIL;
    const uint32_t texture_width = round_up_to_power_of_two(uint32_t(width));
    const uint32_t texture_height = round_up_to_power_of_two(uint32_t(height));
    if (texture_width > kMaxTextureSide || texture_height > kMaxTextureSide) return D3DERR_INVALIDCALL;

    stbi_uc* pixels = stbi_load_from_memory(bytes, int(size), &width, &height, &channels, 4);
    if (!pixels) return E_FAIL;
    // The decoder's buffer goes as soon as level 0 holds the picture: the
    // mips are built from the texture itself, so no second full-size copy
    // ever lives beside the texture.
    std::unique_ptr<stbi_uc, void (*)(void*)> decoded(pixels, stbi_image_free);
    Picture picture{uint32_t(width), uint32_t(height), pixels};

    // Grey or colour files can still carry transparency (a palette entry or a
    // colour key); the decoder then hands out alpha below 255.
    const size_t texel_bytes = size_t(width) * size_t(height) * 4;
    bool has_alpha = channels == 2 || channels == 4;
    for (size_t i = 3; !has_alpha && i < texel_bytes; i += 4) has_alpha = pixels[i] != 255;

    std::vector<uint8_t> stretched;
    if (picture.width != texture_width || picture.height != texture_height) {
        if (!stretch(picture, texture_width, texture_height, stretched)) return E_OUTOFMEMORY;
        decoded.reset();
        picture = Picture{texture_width, texture_height, stretched.data()};
    }

    DeviceTexture* texture = nullptr;
    HRESULT hr = device->CreateTexture(texture_width, texture_height, 0, 0,
                                       has_alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture,
                                       nullptr);
    if (FAILED(hr)) return hr;
    if (!texture) return E_FAIL;

    hr = write_top_level(texture, picture, has_alpha);
    decoded.reset();
    std::vector<uint8_t>().swap(stretched);
    const uint32_t levels = texture->GetLevelCount();
    for (uint32_t i = 1; i < levels && SUCCEEDED(hr); ++i) hr = write_lower_level(texture, i);
    if (FAILED(hr)) {
        texture->Release();
        return hr;
    }
    *out = texture;
    return D3D_OK;
}
