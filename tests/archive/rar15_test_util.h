// Helpers for the RAR 1.5 tests: packed streams cut out of the shared
// fixtures, a decode of one stream on a state of the test's own, and the
// cipher applied to a copy.
#pragma once

#include <cstring>
#include <string>

#include "tests/archive/rar_test_util.h"

// One version-15 entry's packed bytes, with its header's sizes and CRC-32.
struct Stream15 {
    Bytes packed;
    uint32_t size = 0;
    uint32_t crc = 0;
};

inline uint32_t le_at(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | b[at + size_t(i)];
    return v;
}

// The entry named `name` of a fixture archive (walked block by block from
// the main header); an empty stream when it is not there.
inline Stream15 fixture_stream15(const std::string& archive, const std::string& name) {
    Bytes b = read_bytes(fixture_path(archive));
    Stream15 s;
    if (b.size() < 20) return s;
    size_t at = 7 + le_at(b, 12, 2);
    while (at + 32 <= b.size()) {
        uint32_t flags = le_at(b, at + 3, 2), head = le_at(b, at + 5, 2);
        uint32_t data = (flags & 0x8000) ? le_at(b, at + 7, 4) : 0;
        if (head < 7 || at + head + data > b.size()) break;
        uint32_t name_size = le_at(b, at + 26, 2);
        if (b[at + 2] == 0x74 && at + 32 + name_size <= b.size() && std::string(b.begin() + long(at) + 32, b.begin() + long(at) + 32 + name_size) == name) {
            s.packed.assign(b.begin() + long(at + head), b.begin() + long(at + head + data));
            s.size = le_at(b, at + 11, 4);
            s.crc = le_at(b, at + 16, 4);
            return s;
        }
        at += head + data;
    }
    return s;
}

// Decodes `packed` as one entry of `size` bytes on `st`; `got` receives
// what rar15_unpack returned. One guard byte behind the output must stay.
inline Bytes decode15(Rar15State& st, const Bytes& packed, uint32_t size, bool continues, uint32_t* got = nullptr) {
    Rar15Memory mem{packed.data(), packed.size()};
    Bytes out(size + 1, 0xEE);
    uint32_t n = rar15_unpack(st, rar15_read_memory, &mem, out.data(), size, continues);
    EXPECT_EQ(out[size], 0xEE) << "decoder wrote past the entry";
    out.resize(n);
    if (got) *got = n;
    return out;
}

inline Bytes crypt15(const char* password, Bytes data) {
    Rar15Cipher c;
    rar15_set_key(c, password);
    rar15_crypt(c, data.data(), data.size());
    return data;
}

inline std::unique_ptr<Rar15State> fresh_state15() { return std::unique_ptr<Rar15State>(new Rar15State()); }
