// Byte builders for the engine's binary data files, for tests and benchmarks:
// MESH1 meshes and tiny BMP pictures (the texture reader decodes BMP).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scene/mesh.h"

class Mesh1Writer {
public:
    Mesh1Writer& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
        return *this;
    }
    Mesh1Writer& u16(uint16_t v) {
        bytes += static_cast<char>(v);
        bytes += static_cast<char>(v >> 8);
        return *this;
    }
    Mesh1Writer& f32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    Mesh1Writer& text(const std::string& s) {
        bytes += s;
        bytes += '\0';
        return *this;
    }
    Mesh1Writer& raw(const std::string& s) {
        bytes += s;
        return *this;
    }
    Mesh1Writer& magic() { return raw("MESH1"); }
    // One 36-byte vertex record at (x, y, z) with the given normal, colour and uv.
    Mesh1Writer& vertex(float x, float y, float z, float nx = 0, float ny = 0, float nz = -1,
                        uint32_t color = 0x12345678u, float u = 0, float v = 0) {
        return f32(x).f32(y).f32(z).f32(nx).f32(ny).f32(nz).u32(color).f32(u).f32(v);
    }
    // A part: material name, triangle count, indices (3 per triangle).
    Mesh1Writer& part(const std::string& material, const std::vector<uint16_t>& indices) {
        text(material).u32(static_cast<uint32_t>(indices.size() / 3));
        for (uint16_t i : indices) u16(i);
        return *this;
    }

    std::string bytes;
};

// A bottom-up 24-bit BMP of width x height pixels, all of one colour.
inline std::string bmp_picture(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    const int row = (width * 3 + 3) & ~3;
    const uint32_t image = static_cast<uint32_t>(row * height);
    std::string out;
    auto u16 = [&](uint32_t v) { out += char(v & 255), out += char((v >> 8) & 255); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    out += "BM";
    u32(54 + image), u32(0), u32(54);
    u32(40), u32(uint32_t(width)), u32(uint32_t(height)), u16(1), u16(24), u32(0), u32(image), u32(2835), u32(2835),
        u32(0), u32(0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) out += char(b), out += char(g), out += char(r);
        out.append(size_t(row - width * 3), '\0');
    }
    return out;
}
