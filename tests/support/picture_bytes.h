// Small image files made in memory for tests of the picture reader, the
// texture cache and everything drawn from pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Pixels given as RGBA bytes, row by row, top row first.
struct TestPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;

    TestPicture(int w, int h, uint32_t fill_rgba = 0xFF0000FFu);  // 0xRRGGBBAA
    void set(int x, int y, uint32_t rgba_value);
    uint32_t get(int x, int y) const;
};

// `channels` 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA): what the file stores.
std::string encode_png(const TestPicture& picture, int channels = 4);
std::string encode_bmp(const TestPicture& picture);  // 24-bit, no alpha
std::string encode_tga(const TestPicture& picture, int channels = 4);
