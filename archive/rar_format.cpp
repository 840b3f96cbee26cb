// The format's constant tables, the CRC-32 and the RAR 2.0 cipher.
//
// The cipher is a 32-round Feistel-like network on four 32-bit words whose key
// absorbs every block of ciphertext, so blocks must be decrypted in stream
// order, each exactly once. Its substitution table is permuted by the password
// through the CRC table.
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "archive/rar_format.h"

const unsigned char g_rar_marker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

const unsigned char g_rar_length_bits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                             2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint32_t g_rar_length_base[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                        24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const unsigned char g_rar_dist_bits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                           7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                           15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const uint32_t g_rar_dist_base[48] = {0,      1,      2,      3,      4,      6,      8,      12,     16,     24,
                                      32,     48,     64,     96,     128,    192,    256,    384,    512,    768,
                                      1024,   1536,   2048,   3072,   4096,   6144,   8192,   12288,  16384,  24576,
                                      32768,  49152,  65536,  98304,  131072, 196608, 262144, 327680, 393216, 458752,
                                      524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
const unsigned char g_rar_short_bits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
const uint32_t g_rar_short_base[8] = {0, 4, 8, 16, 32, 64, 128, 192};

namespace {

// slice[k][b]: the CRC of byte b followed by k zero bytes. With them eight
// bytes are folded in at once, still one table lookup per byte, and the
// result is the same as feeding them one by one. Computed by the compiler,
// so no call order can ever see them unbuilt.
struct CrcSlices {
    uint32_t t[8][256];
};

constexpr CrcSlices make_slices() {
    CrcSlices s{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        s.t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; i++)
        for (int k = 1; k < 8; k++) s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 0xFF];
    return s;
}

constexpr CrcSlices kSlices = make_slices();
constexpr const uint32_t (&slice)[8][256] = kSlices.t;

}  // namespace

const uint32_t (&g_crc32_table)[256] = kSlices.t[0];

namespace {

uint32_t crc32_tables(uint32_t start, const unsigned char* bytes, size_t length) {
    uint32_t c = start;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const unsigned char* p = bytes + i;
        uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        c = slice[7][lo & 0xFF] ^ slice[6][(lo >> 8) & 0xFF] ^ slice[5][(lo >> 16) & 0xFF] ^ slice[4][lo >> 24] ^
            slice[3][p[4]] ^ slice[2][p[5]] ^ slice[1][p[6]] ^ slice[0][p[7]];
    }
    for (; i < length; i++) c = g_crc32_table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KORV_CRC_CLMUL 1

// Carry-less multiplication folds the data 64 bytes at a time: a 128-bit
// lane multiplied by x^(512+32) and x^512 modulo the polynomial (bit-reflected
// constants) and added to the lane 64 bytes on keeps the CRC unchanged. Four
// lanes are then folded into one (constants for 128 bits), and the last 16
// bytes of the fold plus the tail go through the tables. The register's start
// value enters as an XOR into the first four bytes, which is what a start
// value means for this CRC.
#define KORV_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

KORV_CLMUL_TARGET inline __m128i load(const unsigned char* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

KORV_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

KORV_CLMUL_TARGET uint32_t crc32_clmul(uint32_t start, const unsigned char* p, size_t n) {
    const __m128i fold512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i fold128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(start)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x0 = _mm_xor_si128(fold(x0, fold512), load(p));
        x1 = _mm_xor_si128(fold(x1, fold512), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, fold512), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, fold512), load(p + 48));
    }
    __m128i x = _mm_xor_si128(fold(x0, fold128), x1);
    x = _mm_xor_si128(fold(x, fold128), x2);
    x = _mm_xor_si128(fold(x, fold128), x3);
    for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(fold(x, fold128), load(p));
    alignas(16) unsigned char last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
    return crc32_tables(crc32_tables(0, last, 16), p, n);
}

const bool have_clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
#endif

}  // namespace

uint32_t crc32_feed(uint32_t start, const unsigned char* bytes, size_t length) {
#ifdef KORV_CRC_CLMUL
    if (length >= 256 && have_clmul) return crc32_clmul(start, bytes, length);
#endif
    return crc32_tables(start, bytes, length);
}

uint32_t crc32_of(const unsigned char* bytes, size_t length) { return ~crc32_feed(0xFFFFFFFFu, bytes, length); }

const unsigned char g_rar_initial_sbox[256] = {
    0xD7, 0x13, 0x95, 0x23, 0x49, 0xC5, 0xC0, 0xCD, 0xF9, 0x1C, 0x10, 0x77, 0x30, 0xDD, 0x02, 0x2A,
    0xE8, 0x01, 0xB1, 0xE9, 0x0E, 0x58, 0xDB, 0x19, 0xDF, 0xC3, 0xF4, 0x5A, 0x57, 0xEF, 0x99, 0x89,
    0xFF, 0xC7, 0x93, 0x46, 0x5C, 0x42, 0xF6, 0x0D, 0xD8, 0x28, 0x3E, 0x1D, 0xD9, 0xE6, 0x56, 0x06,
    0x47, 0x18, 0xAB, 0xC4, 0x65, 0x71, 0xDA, 0x7B, 0x5D, 0x5B, 0xA3, 0xB2, 0xCA, 0x43, 0x2C, 0xEB,
    0x6B, 0xFA, 0x4B, 0xEA, 0x31, 0xA7, 0x7D, 0xD3, 0x53, 0x72, 0x9D, 0x90, 0x20, 0xC1, 0x8F, 0x24,
    0x9E, 0x7C, 0xF7, 0xBB, 0x59, 0xD6, 0x8D, 0x2F, 0x79, 0xE4, 0x3D, 0x82, 0xD5, 0xC2, 0xAE, 0xFB,
    0x61, 0x6E, 0x36, 0xE5, 0x73, 0x39, 0x98, 0x5E, 0x69, 0xF3, 0xD4, 0x37, 0xD1, 0xF5, 0x3F, 0x0B,
    0xA4, 0xC8, 0x1F, 0x9C, 0x51, 0xB0, 0xE3, 0x15, 0x4C, 0x63, 0x8B, 0xBC, 0x7F, 0x11, 0xF8, 0x33,
    0xCF, 0x78, 0xBD, 0xD2, 0x08, 0xE2, 0x29, 0x48, 0xB7, 0xCB, 0x87, 0xA5, 0xA6, 0x3C, 0x62, 0x07,
    0x7A, 0x26, 0x9B, 0xAA, 0x45, 0xAC, 0xFC, 0xEE, 0x27, 0x86, 0x3B, 0x80, 0xEC, 0x1B, 0xF0, 0x50,
    0x83, 0x03, 0x55, 0xCE, 0x91, 0x4F, 0x9A, 0x8E, 0x9F, 0xDC, 0xC9, 0x85, 0x4A, 0x40, 0x14, 0x81,
    0xE0, 0xB9, 0x8A, 0x67, 0xAD, 0xB6, 0x2B, 0x22, 0xFE, 0x52, 0xC6, 0x97, 0xE7, 0xB4, 0x3A, 0x0A,
    0x76, 0x1A, 0x66, 0x0C, 0x32, 0x84, 0x16, 0xBF, 0x88, 0x6F, 0xA2, 0xB3, 0x2D, 0x04, 0x94, 0x6C,
    0xA1, 0x38, 0x4E, 0x7E, 0xF2, 0xDE, 0x0F, 0xAF, 0x92, 0x17, 0x21, 0xF1, 0xB5, 0xBE, 0x4D, 0xE1,
    0x00, 0x2E, 0xA9, 0xBA, 0x44, 0x5F, 0xED, 0x41, 0x35, 0xD0, 0xFD, 0xA8, 0x09, 0x12, 0x64, 0x34,
    0x74, 0xB8, 0xA0, 0x60, 0x6D, 0x25, 0x1E, 0x6A, 0x8C, 0x68, 0x96, 0x05, 0xCC, 0x75, 0x70, 0x54,
};

namespace {

const uint32_t initial_key[4] = {0xD3A3B879u, 0x3F6D12F7u, 0x7515A235u, 0xA4E7F123u};

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t substitute(const RarCipher& c, uint32_t x) {
    return c.lanes[0][x & 0xFF] | c.lanes[1][(x >> 8) & 0xFF] | c.lanes[2][(x >> 16) & 0xFF] | c.lanes[3][x >> 24];
}

// Two rounds in place: after them the state is again (a, b, c, d), so the
// 32 rounds need no moves between them.
inline void round_pair(const RarCipher& cp, uint32_t k0, uint32_t k1, uint32_t& a, uint32_t& b, uint32_t& c,
                       uint32_t& d) {
    a ^= substitute(cp, (c + rotl(d, 11)) ^ k0);
    b ^= substitute(cp, (d ^ rotl(c, 17)) + k0);
    c ^= substitute(cp, (a + rotl(b, 11)) ^ k1);
    d ^= substitute(cp, (b ^ rotl(a, 17)) + k1);
}

void build_lanes(RarCipher& c) {
    for (uint32_t b = 0; b < 256; b++)
        for (int lane = 0; lane < 4; lane++) c.lanes[lane][b] = uint32_t(c.sbox[b]) << (8 * lane);
}

}  // namespace

void rar_update_key(RarCipher& cipher, const unsigned char* b) {
    for (int i = 0; i < 16; i += 4) {
        cipher.key[0] ^= g_crc32_table[b[i]];
        cipher.key[1] ^= g_crc32_table[b[i + 1]];
        cipher.key[2] ^= g_crc32_table[b[i + 2]];
        cipher.key[3] ^= g_crc32_table[b[i + 3]];
    }
}

void rar_encrypt_block(RarCipher& cipher, unsigned char* block) {
    uint32_t a = load32(block) ^ cipher.key[0], b = load32(block + 4) ^ cipher.key[1];
    uint32_t c = load32(block + 8) ^ cipher.key[2], d = load32(block + 12) ^ cipher.key[3];
    const uint32_t* k = cipher.key;
    for (int r = 0; r < 32; r += 4) {
        round_pair(cipher, k[0], k[1], a, b, c, d);
        round_pair(cipher, k[2], k[3], a, b, c, d);
    }
    store32(block, c ^ cipher.key[0]);
    store32(block + 4, d ^ cipher.key[1]);
    store32(block + 8, a ^ cipher.key[2]);
    store32(block + 12, b ^ cipher.key[3]);
    rar_update_key(cipher, block);
}

void rar_decrypt_block(RarCipher& cipher, unsigned char* block) {
    unsigned char ciphertext[16];
    std::memcpy(ciphertext, block, 16);
    uint32_t a = load32(block) ^ cipher.key[0], b = load32(block + 4) ^ cipher.key[1];
    uint32_t c = load32(block + 8) ^ cipher.key[2], d = load32(block + 12) ^ cipher.key[3];
    const uint32_t* k = cipher.key;
    for (int r = 31; r >= 0; r -= 4) {
        round_pair(cipher, k[3], k[2], a, b, c, d);
        round_pair(cipher, k[1], k[0], a, b, c, d);
    }
    store32(block, c ^ cipher.key[0]);
    store32(block + 4, d ^ cipher.key[1]);
    store32(block + 8, a ^ cipher.key[2]);
    store32(block + 12, b ^ cipher.key[3]);
    rar_update_key(cipher, ciphertext);
}

void rar_decrypt_blocks(RarCipher& cipher, unsigned char* data, size_t blocks) {
    // Each block's key is the key before it mixed with the ciphertext before
    // it, and the ciphertext is at hand: the keys of four blocks are known up
    // front, and four decryptions run side by side instead of one after the
    // other waiting on each round's table lookups.
    const size_t lanes = 4;
    size_t n = 0;
    for (; n + lanes <= blocks; n += lanes) {
        unsigned char* p = data + 16 * n;
        uint32_t key[lanes][4];
        std::memcpy(key[0], cipher.key, sizeof key[0]);
        for (size_t j = 1; j < lanes; j++) {
            RarCipher next;
            std::memcpy(next.key, key[j - 1], sizeof next.key);
            rar_update_key(next, p + 16 * (j - 1));
            std::memcpy(key[j], next.key, sizeof key[j]);
        }
        rar_update_key(cipher, p);
        for (size_t j = 1; j < lanes; j++) rar_update_key(cipher, p + 16 * j);
        uint32_t a[lanes], b[lanes], c[lanes], d[lanes];
        for (size_t j = 0; j < lanes; j++) {
            const unsigned char* q = p + 16 * j;
            a[j] = load32(q) ^ key[j][0];
            b[j] = load32(q + 4) ^ key[j][1];
            c[j] = load32(q + 8) ^ key[j][2];
            d[j] = load32(q + 12) ^ key[j][3];
        }
        for (int r = 31; r >= 0; r -= 2) {
            for (size_t j = 0; j < lanes; j++) {
                uint32_t k0 = key[j][r & 3], k1 = key[j][(r - 1) & 3];
                a[j] ^= substitute(cipher, (c[j] + rotl(d[j], 11)) ^ k0);
                b[j] ^= substitute(cipher, (d[j] ^ rotl(c[j], 17)) + k0);
                c[j] ^= substitute(cipher, (a[j] + rotl(b[j], 11)) ^ k1);
                d[j] ^= substitute(cipher, (b[j] ^ rotl(a[j], 17)) + k1);
            }
        }
        for (size_t j = 0; j < lanes; j++) {
            unsigned char* q = p + 16 * j;
            store32(q, c[j] ^ key[j][0]);
            store32(q + 4, d[j] ^ key[j][1]);
            store32(q + 8, a[j] ^ key[j][2]);
            store32(q + 12, b[j] ^ key[j][3]);
        }
    }
    for (; n < blocks; n++) rar_decrypt_block(cipher, data + 16 * n);
}

void rar_set_key(RarCipher& cipher, const char* password) {
    std::memcpy(cipher.key, initial_key, sizeof initial_key);
    // One byte more than the longest password, so that the pair rule may look
    // at the zero behind a password of 255 characters.
    unsigned char p[RAR_PASSWORD_MAX + 2] = {};
    size_t len = password ? std::strlen(password) : 0;
    if (len > RAR_PASSWORD_MAX) len = RAR_PASSWORD_MAX;
    if (len) std::memcpy(p, password, len);
    std::memcpy(cipher.sbox, g_rar_initial_sbox, sizeof cipher.sbox);
    for (uint32_t j = 0; j < 256; j++) {
        for (size_t i = 0; i < len; i += 2) {
            uint32_t v = g_crc32_table[(p[i + 1] + j) & 0xFF] & 0xFF;
            uint32_t u = g_crc32_table[(p[i] - j) & 0xFF] & 0xFF;
            for (uint32_t m = 1; u != v; u = (u + 1) & 0xFF, m++) {
                unsigned char& x = cipher.sbox[u];
                unsigned char& y = cipher.sbox[(u + i + m) & 0xFF];
                unsigned char t = x;
                x = y;
                y = t;
            }
        }
    }
    build_lanes(cipher);
    // The password runs through the new cipher in 16-byte blocks, zero padded.
    unsigned char block[16];
    for (size_t i = 0; i < len; i += 16) {
        std::memcpy(block, p + i, 16);
        rar_encrypt_block(cipher, block);
    }
    std::memset(block, 0, sizeof block);
    std::memset(p, 0, sizeof p);
}
