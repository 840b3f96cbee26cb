// Builders shared by the archive tests: a most-significant-bit-first bit
// writer for hand-made packed streams, a block-level archive byte builder for
// headers the writer would never make, and small helpers around rar_extract.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/rar.h"
#include "archive/rar_internal.h"
#include "archive/rar_writer.h"

using Bytes = std::vector<unsigned char>;

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline std::string shared_dir() { return KORV_SHARED_DIR; }
inline std::string fixture_path(const std::string& name) { return shared_dir() + "/fixtures/rar/" + name; }
inline bool have_fixtures() { return std::ifstream(fixture_path("expected.json")).good(); }

#define SKIP_WITHOUT_FIXTURES() \
    if (!have_fixtures()) GTEST_SKIP() << "shared fixtures not found at " << shared_dir()

inline void write_bytes(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline Bytes read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// `n` bytes of a fixed pseudo-random sequence: data that does not compress.
inline Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = uint8_t(seed >> 24);
    }
    return b;
}

// What one rar_extract call gave.
struct Extracted {
    int result = 0;
    Bytes data;
    bool null_on_failure = true;  // data pointer null and size 0 when result is 0
};

inline Extracted extract(const std::string& archive, const std::string& name, const char* password = nullptr) {
    Extracted e;
    unsigned char* data = reinterpret_cast<unsigned char*>(1);
    uint32_t size = 12345;
    e.result = rar_extract(&data, &size, name.c_str(), archive.c_str(), password);
    if (e.result) {
        e.data.assign(data, data + size);
        std::free(data);
    } else {
        e.null_on_failure = data == nullptr && size == 0;
    }
    return e;
}

// A RarState of the test's own, value-initialised like the global one.
inline std::unique_ptr<RarState> fresh_state() { return std::unique_ptr<RarState>(new RarState()); }

// Most significant bit first, as the decoder reads.
struct BitWriter {
    Bytes bytes;
    int used = 8;  // bits used in the last byte

    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
            used++;
        }
    }
    // Zero bytes behind the stream: the decoder's peek looks ahead.
    Bytes finish(size_t pad = 4) const {
        Bytes b = bytes;
        b.resize(b.size() + pad, 0);
        return b;
    }
};

// Table sets with flat codes, so that a test writes symbols as plain numbers:
// every code-length symbol takes 5 bits (code = symbol), every literal/command
// 9 bits, every distance slot 6 bits, every length slot 5 bits and every
// multimedia delta 9 bits.
enum { LIT_BITS = 9, DIST_BITS = 6, REPLEN_BITS = 5, AUDIO_BITS = 9, LEN_SYMBOL_BITS = 5 };

inline void put_length_code(BitWriter& w) {
    for (int i = 0; i < 19; i++) w.put(LEN_SYMBOL_BITS, 4);
}

// A whole general-mode table set; `prev` holds the lengths of the set before
// when `keep_previous` is true (lengths are then written as differences).
inline void put_general_tables(BitWriter& w, bool keep_previous = false, const unsigned char* prev = nullptr) {
    w.put(0, 1);                   // general mode
    w.put(keep_previous ? 1 : 0, 1);
    put_length_code(w);
    for (int i = 0; i < int(RAR_GENERAL_TABLE_SIZE); i++) {
        int len = i < int(RAR_LIT_SYMBOLS) ? LIT_BITS : i < int(RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS) ? DIST_BITS : REPLEN_BITS;
        int p = keep_previous && prev ? prev[i] : 0;
        w.put(uint32_t((len - p) & 15), LEN_SYMBOL_BITS);
    }
}

inline void put_audio_tables(BitWriter& w, int channels, bool keep_previous = false) {
    w.put(1, 1);  // multimedia mode
    w.put(keep_previous ? 1 : 0, 1);
    w.put(uint32_t(channels - 1), 2);
    put_length_code(w);
    for (int i = 0; i < int(RAR_AUDIO_SYMBOLS) * channels; i++) w.put(AUDIO_BITS, LEN_SYMBOL_BITS);
}

inline void put_literal(BitWriter& w, unsigned char c) { w.put(c, LIT_BITS); }
inline void put_command(BitWriter& w, uint32_t symbol) { w.put(symbol, LIT_BITS); }

// A new match (symbols 270-297) with the length slot and distance slot given,
// and their extra bits.
inline void put_match(BitWriter& w, uint32_t length_slot, uint32_t length_extra, uint32_t dist_slot,
                      uint32_t dist_extra) {
    put_command(w, 270 + length_slot);
    if (g_rar_length_bits[length_slot]) w.put(length_extra, g_rar_length_bits[length_slot]);
    w.put(dist_slot, DIST_BITS);
    if (g_rar_dist_bits[dist_slot]) w.put(dist_extra, g_rar_dist_bits[dist_slot]);
}

// Distance slot and extra bits for a distance (as coded, i.e. distance - 1).
inline void dist_code(uint32_t distance, uint32_t& slot, uint32_t& extra) {
    uint32_t v = distance - 1;
    slot = 47;
    while (g_rar_dist_base[slot] > v) slot--;
    extra = v - g_rar_dist_base[slot];
}

// Decodes `stream` as one entry of `size` bytes on `st` (window allocated).
inline bool unpack(RarState& st, const Bytes& stream, uint32_t size, Bytes& out, bool continues = false) {
    out.assign(size + 1, 0xEE);  // one guard byte behind the entry
    if (!rar_alloc_window(st)) return false;
    int ok = rar_unpack_memory(st, stream.data(), uint32_t(stream.size()), out.data(), size, continues);
    EXPECT_EQ(out[size], 0xEE) << "decoder wrote past the entry";
    out.resize(size);
    return ok == 1;
}

// Block-level archive bytes for headers the writer would never make.
struct ArchiveBuilder {
    Bytes b;

    void u8(uint32_t v) { b.push_back(uint8_t(v)); }
    void u16(uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    ArchiveBuilder& marker() {
        const unsigned char m[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
        b.insert(b.end(), m, m + 7);
        return *this;
    }
    ArchiveBuilder& main_header(uint16_t flags = 0, uint16_t head_size = 13) {
        u16(0);
        u8(0x73);
        u16(flags);
        u16(head_size);
        u16(0);
        u32(0);
        for (int i = 13; i < head_size; i++) u8(0);
        return *this;
    }
    struct File {
        std::string name;
        Bytes data;  // packed bytes as stored
        uint32_t unpacked = 0;
        uint32_t crc = 0;
        uint16_t flags = 0x8000;
        uint8_t version = 20;
        uint8_t method = 0x30;
        Bytes extra;  // header bytes behind the name (a file comment, say)
        int name_size = -1;  // override of the stored name length
        Bytes name_field;    // the name field as stored, instead of `name`
        uint8_t host = 0;
        uint32_t attributes = 0x20;
        uint32_t time = 0;   // MS-DOS date and time
    };
    // A stored entry of `data` with the right CRC.
    static File stored(const std::string& name, const Bytes& data) {
        File f;
        f.name = name;
        f.data = data;
        f.unpacked = uint32_t(data.size());
        f.crc = crc32_of(data.data(), data.size());
        return f;
    }
    // A file header, its CRC over the header (up to the name when flag
    // 0x0008 says a comment follows it), then the data.
    ArchiveBuilder& file(const File& f) {
        const Bytes name = f.name_field.empty() ? Bytes(f.name.begin(), f.name.end()) : f.name_field;
        const size_t start = b.size();
        u16(0);
        u8(0x74);
        u16(f.flags);
        u16(uint32_t(32 + name.size() + f.extra.size()));
        u32(uint32_t(f.data.size()));
        u32(f.unpacked);
        u8(f.host);
        u32(f.crc);
        u32(f.time);
        u8(f.version);
        u8(f.method);
        u16(f.name_size >= 0 ? uint32_t(f.name_size) : uint32_t(name.size()));
        u32(f.attributes);
        b.insert(b.end(), name.begin(), name.end());
        b.insert(b.end(), f.extra.begin(), f.extra.end());
        const size_t sealed = 32 + name.size() + ((f.flags & 0x0008) ? 0 : f.extra.size());
        if (start + sealed <= b.size()) {
            uint32_t crc = crc32_of(b.data() + start + 2, sealed - 2);
            b[start] = uint8_t(crc);
            b[start + 1] = uint8_t(crc >> 8);
        }
        b.insert(b.end(), f.data.begin(), f.data.end());
        return *this;
    }
    // A comment block: stored when `packed` is empty, else `packed` (of the
    // given version and method) holds `text` packed.
    static Bytes comment(const std::string& text, const Bytes& packed = {}, uint8_t version = 20,
                         uint8_t method = 0x33) {
        ArchiveBuilder c;
        const Bytes payload = packed.empty() ? bytes_of(text) : packed;
        c.u16(0);
        c.u8(0x75);
        c.u16(0);
        c.u16(uint32_t(13 + payload.size()));
        c.u16(uint32_t(text.size()));
        c.u8(packed.empty() ? 15 : version);
        c.u8(packed.empty() ? 0x30 : method);
        c.u16(crc32_of(reinterpret_cast<const unsigned char*>(text.data()), text.size()) & 0xFFFF);
        c.b.insert(c.b.end(), payload.begin(), payload.end());
        return c.b;
    }
    // A main header holding the archive comment `block` (main flag 0x0002).
    ArchiveBuilder& main_header_with_comment(const Bytes& block, uint16_t flags = 0) {
        main_header(uint16_t(flags | 0x0002), uint16_t(13 + block.size()));
        std::copy(block.begin(), block.end(), b.end() - long(block.size()));
        return *this;
    }
    // Any other block: common part, optional data size, body.
    ArchiveBuilder& block(uint8_t type, uint16_t flags, const Bytes& data = {}) {
        u16(0);
        u8(type);
        u16(flags);
        bool long_block = flags & 0x8000;
        u16(long_block ? 11 : 7);
        if (long_block) u32(uint32_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    ArchiveBuilder& end_block() { return block(0x7B, 0x4000); }
};
