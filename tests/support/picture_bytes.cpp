/*
 * Holds test pictures as RGBA bytes and turns them into PNG, BMP or TGA file contents in memory.
 * Each encoder first packs the pixels down to the number of channels the file should store. It
 * then passes them to the stb image writer, whose callback appends each chunk it writes to the
 * returned string.
 */
#include "tests/support/picture_bytes.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "render/stb.h"

TestPicture::TestPicture(int w, int h, uint32_t fill_rgba) : width(w), height(h), rgba(size_t(w) * h * 4) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) set(x, y, fill_rgba);
}

void TestPicture::set(int x, int y, uint32_t v) {
    uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    // Stores 0xRRGGBBAA with the highest byte first: 0x204080FF becomes the bytes 0x20, 0x40,
    // 0x80, 0xFF.
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t TestPicture::get(int x, int y) const {
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

namespace {

// The stb write callback: the context is the output string, so chunks are appended in the order
// they are written.
void append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// The picture reduced to `channels` bytes per pixel (grey is taken from red).
std::vector<uint8_t> pack(const TestPicture& picture, int channels) {
    std::vector<uint8_t> out;
    out.reserve(size_t(picture.width) * picture.height * channels);
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
        const uint8_t* p = &picture.rgba[i];
        switch (channels) {
            // Grey keeps only red, so a pure green picture packs to all-zero grey.
            case 1: out.push_back(p[0]); break;
            // Two channels keep red as grey plus alpha, and drop green and blue.
            case 2: out.push_back(p[0]); out.push_back(p[3]); break;
            case 3: out.insert(out.end(), p, p + 3); break;
            // Any channel count other than 1, 2 or 3 keeps all four bytes.
            default: out.insert(out.end(), p, p + 4); break;
        }
    }
    return out;
}

}  // namespace

std::string encode_png(const TestPicture& picture, int channels) {
    std::string out;
    const std::vector<uint8_t> bytes = pack(picture, channels);
    stbi_write_png_to_func(append, &out, picture.width, picture.height, channels, bytes.data(),
                           picture.width * channels);
    return out;
}

std::string encode_bmp(const TestPicture& picture) {
    std::string out;
    const std::vector<uint8_t> bytes = pack(picture, 3);
    // BMP is always given three channels, so alpha is dropped.
    stbi_write_bmp_to_func(append, &out, picture.width, picture.height, 3, bytes.data());
    return out;
}

std::string encode_tga(const TestPicture& picture, int channels) {
    std::string out;
    const std::vector<uint8_t> bytes = pack(picture, channels);
    stbi_write_tga_to_func(append, &out, picture.width, picture.height, channels, bytes.data());
    return out;
}
