// The RAR 1.5 cipher (see rar15.h): four 16-bit registers set from the
// password through the CRC-32 table, stepped once per byte; the byte is
// XORed with the high half of the first register.
#include <cstring>

#include "archive/rar15.h"
#include "archive/rar_format.h"

void rar15_set_key(Rar15Cipher& cipher, const char* password) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(password);
    const size_t n = std::strlen(password);
    // The CRC register as it stands after the password, not complemented.
    const uint32_t c = crc32_feed(0xFFFFFFFFu, p, n);
    cipher.key[0] = uint16_t(c);
    cipher.key[1] = uint16_t(c >> 16);
    cipher.key[2] = cipher.key[3] = 0;
    for (size_t i = 0; i < n; i++) {
        const uint32_t t = g_crc32_table[p[i]];
        cipher.key[2] = uint16_t(cipher.key[2] ^ p[i] ^ t);
        cipher.key[3] = uint16_t(cipher.key[3] + p[i] + (t >> 16));
    }
}

void rar15_crypt(Rar15Cipher& cipher, unsigned char* data, size_t length) {
    uint16_t k0 = cipher.key[0], k1 = cipher.key[1], k2 = cipher.key[2], k3 = cipher.key[3];
    auto ror = [](uint16_t v) { return uint16_t(v >> 1 | v << 15); };
    for (size_t i = 0; i < length; i++) {
        k0 = uint16_t(k0 + 0x1234);
        const uint32_t t = g_crc32_table[(k0 & 0x01FE) >> 1];
        k1 = uint16_t(k1 ^ t);
        k2 = uint16_t(k2 - (t >> 16));
        k0 = uint16_t(k0 ^ k2);
        k3 = ror(uint16_t(ror(k3) ^ k1));
        k0 = uint16_t(k0 ^ k3);
        data[i] ^= uint8_t(k0 >> 8);
    }
    cipher.key[0] = k0;
    cipher.key[1] = k1;
    cipher.key[2] = k2;
    cipher.key[3] = k3;
}
