// A one-channel module that plays a looped sine from its first row for ever:
// the smallest module that makes a known, steady tone (about 2090 Hz, near
// spectrum bin 24).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace music_test {

constexpr int kToneBin = 24;  // 8363 Hz * 4 / 16 samples per cycle = 2090.75 Hz

inline void put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

inline void put_text(std::vector<uint8_t>& out, const char* text, size_t width) {
    size_t n = std::strlen(text);
    for (size_t i = 0; i < width; ++i) out.push_back(i < n ? uint8_t(text[i]) : 0);
}

inline std::vector<uint8_t> tone_module() {
    std::vector<uint8_t> xm;
    put_text(xm, "Extended Module: ", 17);
    put_text(xm, "tone", 20);
    xm.push_back(0x1A);
    put_text(xm, "korvandelit tests", 20);
    put(xm, 0x0104, 2);
    put(xm, 276, 4);  // header size from this field on
    put(xm, 1, 2);    // song length
    put(xm, 0, 2);    // restart
    put(xm, 1, 2);    // channels
    put(xm, 1, 2);    // patterns
    put(xm, 1, 2);    // instruments
    put(xm, 1, 2);    // linear frequencies
    put(xm, 6, 2);    // speed
    put(xm, 125, 2);  // tempo
    for (int i = 0; i < 256; ++i) xm.push_back(0);

    const int rows = 16;
    put(xm, 9, 4);
    xm.push_back(0);
    put(xm, rows, 2);
    put(xm, rows * 5, 2);
    for (int r = 0; r < rows; ++r) {
        uint8_t cell[5] = {0, 0, 0, 0, 0};
        if (r == 0) cell[0] = 49, cell[1] = 1;  // C-4, instrument 1
        xm.insert(xm.end(), cell, cell + 5);
    }

    put(xm, 263, 4);
    put_text(xm, "sine", 22);
    xm.push_back(0);
    put(xm, 1, 2);   // samples
    put(xm, 40, 4);  // sample header size
    for (int i = 0; i < 96 + 48 + 48; ++i) xm.push_back(0);
    for (int i = 0; i < 14; ++i) xm.push_back(0);  // envelopes off, no vibrato
    put(xm, 0, 2);                                  // fadeout
    for (int i = 0; i < 22; ++i) xm.push_back(0);

    const int length = 16;
    put(xm, length, 4);
    put(xm, 0, 4);
    put(xm, length, 4);
    xm.push_back(64);   // volume
    xm.push_back(0);    // finetune
    xm.push_back(1);    // forward loop, 8-bit
    xm.push_back(128);  // panning
    xm.push_back(24);   // relative note: two octaves up
    xm.push_back(0);
    put_text(xm, "sine", 22);
    int8_t previous = 0;
    for (int i = 0; i < length; ++i) {
        int8_t s = int8_t(std::lround(100.0 * std::sin(2.0 * 3.14159265358979 * i / length)));
        xm.push_back(uint8_t(int8_t(s - previous)));
        previous = s;
    }
    return xm;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace music_test
