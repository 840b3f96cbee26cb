// Entry names both ways: a header's name field turned into UTF-8 for the
// reader's walk, and a UTF-8 name turned into a Unicode name field for the
// writer. Both follow one layout, so that what the writer stores is what the
// reader gives back.
//
// A name field comes in three shapes:
//   - legacy bytes (flag 0x0200 clear): the archiver's 8-bit code page. Bytes
//     that already form UTF-8 are kept as they are (archives made on Unix
//     hosts store what the system gave them); any other byte above 0x7F is
//     read as code page 437, the DOS code page the archivers of this format
//     wrote names in;
//   - UTF-8 (flag set, no zero byte in the field), checked and repaired;
//   - a legacy fallback name, a zero byte, then compact UTF-16 (flag set):
//     a default high byte, then groups of one flag byte (four 2-bit codes,
//     highest first) and the payloads of up to four characters:
//       0: one byte, high byte 0;       1: one byte, the default high byte;
//       2: two bytes, low then high;    3: a run copied from the fallback
//          name at the same positions: n (+2 characters), and when n has
//          its top bit a correction byte added to each fallback byte, whose
//          high byte is then the default one.
//     A run copies fallback bytes as unsigned values: a byte 0x80..0xFF is
//     the character U+0080..U+00FF, which is what the encoder meant when it
//     chose to copy it. Data that breaks the layout anywhere (a payload past
//     the field's end, a run past the fallback name, more than
//     RAR_UNICODE_NAME_UNITS characters, nothing decoded) gives the fallback
//     name instead: the same damage always gives the same name.
#include <cstring>

#include "archive/rar_format.h"

namespace {

const uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr uint32_t kReplacement = 0xFFFD;

// UTF-8 into a buffer of `capacity` bytes, always terminated, never ending
// in the middle of a character.
struct Utf8Out {
    char* out;
    size_t capacity;
    size_t length = 0;

    void put(uint32_t cp) {
        char b[4];
        size_t n;
        if (cp < 0x80) {
            b[0] = char(cp);
            n = 1;
        } else if (cp < 0x800) {
            b[0] = char(0xC0 | cp >> 6);
            b[1] = char(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp < 0x10000) {
            b[0] = char(0xE0 | cp >> 12);
            b[1] = char(0x80 | ((cp >> 6) & 0x3F));
            b[2] = char(0x80 | (cp & 0x3F));
            n = 3;
        } else {
            b[0] = char(0xF0 | cp >> 18);
            b[1] = char(0x80 | ((cp >> 12) & 0x3F));
            b[2] = char(0x80 | ((cp >> 6) & 0x3F));
            b[3] = char(0x80 | (cp & 0x3F));
            n = 4;
        }
        if (length + n >= capacity) return;
        std::memcpy(out + length, b, n);
        length += n;
        out[length] = 0;
    }
};

}  // namespace

size_t rar_utf8_char(const unsigned char* p, size_t left, uint32_t* cp) {
    if (!left) return 0;
    unsigned char c = p[0];
    size_t n;
    uint32_t v, least;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2, v = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, v = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, v = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (n > left) return 0;
    for (size_t i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        v = v << 6 | (p[i] & 0x3F);
    }
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

namespace {

bool valid_utf8(const unsigned char* p, size_t n) {
    uint32_t cp;
    for (size_t i = 0; i < n;) {
        size_t k = rar_utf8_char(p + i, n - i, &cp);
        if (!k) return false;
        i += k;
    }
    return true;
}

// UTF-8 with every malformed byte replaced.
void repaired_utf8(const unsigned char* p, size_t n, Utf8Out& out) {
    uint32_t cp;
    for (size_t i = 0; i < n;) {
        size_t k = rar_utf8_char(p + i, n - i, &cp);
        out.put(k ? cp : kReplacement);
        i += k ? k : 1;
    }
}

void legacy_name(const unsigned char* p, size_t n, Utf8Out& out) {
    if (valid_utf8(p, n)) {
        repaired_utf8(p, n, out);
        return;
    }
    for (size_t i = 0; i < n; i++) out.put(p[i] < 0x80 ? p[i] : cp437_high[p[i] - 0x80]);
}

// The compact UTF-16 after the fallback name `f[0..z)`; false when the data
// breaks the layout (the caller then uses the fallback name).
bool decode_compact(const unsigned char* f, size_t size, size_t z, uint16_t* units, size_t* count) {
    size_t pos = z + 1;
    if (pos >= size) return false;
    const uint32_t high = uint32_t(f[pos++]) << 8;
    uint32_t flags = 0;
    int bits = 0;
    size_t d = 0;
    const size_t cap = size_t(RAR_UNICODE_NAME_UNITS);
    while (pos < size) {
        if (bits == 0) {
            flags = f[pos++];
            bits = 8;
        }
        switch (flags >> 6) {
            case 0:
            case 1:
                if (pos >= size || d >= cap) return false;
                units[d++] = uint16_t(((flags >> 6) ? high : 0) | f[pos++]);
                break;
            case 2:
                if (pos + 1 >= size || d >= cap) return false;
                units[d++] = uint16_t(f[pos] | f[pos + 1] << 8);
                pos += 2;
                break;
            default: {
                if (pos >= size) return false;
                uint32_t n = f[pos++];
                bool corrected = (n & 0x80) != 0;
                uint32_t correction = 0;
                if (corrected) {
                    if (pos >= size) return false;
                    correction = f[pos++];
                    n &= 0x7F;
                }
                for (uint32_t k = 0; k < n + 2; k++, d++) {
                    if (d >= z || d >= cap) return false;
                    units[d] = corrected ? uint16_t(high | ((f[d] + correction) & 0xFF)) : uint16_t(f[d]);
                }
            }
        }
        flags = (flags << 2) & 0xFF;
        bits -= 2;
    }
    *count = d;
    return d > 0;
}

void utf16_name(const uint16_t* units, size_t count, Utf8Out& out) {
    for (size_t i = 0; i < count; i++) {
        uint32_t u = units[i];
        if (u == 0) return;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            out.put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            i++;
        } else {
            out.put(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
        }
    }
}

}  // namespace

size_t rar_name_to_utf8(const unsigned char* field, size_t size, bool unicode, char* out, size_t capacity) {
    if (!capacity) return 0;
    out[0] = 0;
    Utf8Out utf8{out, capacity};
    const void* zero = std::memchr(field, 0, size);
    const size_t z = zero ? size_t(static_cast<const unsigned char*>(zero) - field) : size;
    if (unicode && !zero) {
        repaired_utf8(field, size, utf8);
        return utf8.length;
    }
    if (unicode) {
        uint16_t units[RAR_UNICODE_NAME_UNITS];
        size_t count = 0;
        if (decode_compact(field, size, z, units, &count)) {
            utf16_name(units, count, utf8);
            return utf8.length;
        }
    }
    legacy_name(field, z, utf8);
    return utf8.length;
}

size_t rar_encode_unicode_name(const char* name, unsigned char* field, size_t capacity) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    const size_t n = std::strlen(name);
    uint16_t units[RAR_UNICODE_NAME_UNITS];
    size_t count = 0;
    bool ascii = true;
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        size_t k = rar_utf8_char(p + i, n - i, &cp);
        if (!k) return 0;
        i += k;
        ascii = ascii && cp < 0x80;
        size_t need = cp >= 0x10000 ? 2 : 1;
        if (count + need > size_t(RAR_UNICODE_NAME_UNITS)) return 0;
        if (cp >= 0x10000) {
            units[count++] = uint16_t(0xD800 + ((cp - 0x10000) >> 10));
            units[count++] = uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units[count++] = uint16_t(cp);
        }
    }
    if (ascii || count > size_t(RAR_NAME_MAX)) return 0;

    // The default high byte: the one most characters need.
    uint32_t votes[256] = {};
    for (size_t i = 0; i < count; i++) votes[units[i] >> 8]++;
    uint32_t high = 0, most = 0;
    for (uint32_t h = 1; h < 256; h++) {
        if (votes[h] > most) {
            most = votes[h];
            high = h;
        }
    }

    size_t len = 0;
    auto put = [&](uint32_t b) {
        if (len < capacity) field[len] = uint8_t(b);
        len++;
    };
    // Fallback name: one byte per character, '?' for what ASCII lacks.
    for (size_t i = 0; i < count; i++) put(units[i] < 0x80 ? units[i] : '?');
    put(0);
    put(high);
    size_t flag_at = 0;
    int codes = 4;
    for (size_t i = 0; i < count;) {
        size_t run = 0;
        while (i + run < count && run < 129 && units[i + run] < 0x80) run++;
        uint32_t code;
        unsigned char payload[2];
        size_t payload_size = 1, used = 1;
        if (run >= 2) {
            code = 3;
            payload[0] = uint8_t(run - 2);
            used = run;
        } else if ((units[i] >> 8) == 0) {
            code = 0;
            payload[0] = uint8_t(units[i]);
        } else if ((units[i] >> 8) == high) {
            code = 1;
            payload[0] = uint8_t(units[i]);
        } else {
            code = 2;
            payload[0] = uint8_t(units[i]);
            payload[1] = uint8_t(units[i] >> 8);
            payload_size = 2;
        }
        if (codes == 4) {
            flag_at = len;
            put(0);
            codes = 0;
        }
        if (flag_at < capacity) field[flag_at] = uint8_t(field[flag_at] | code << (6 - 2 * codes));
        codes++;
        for (size_t k = 0; k < payload_size; k++) put(payload[k]);
        i += used;
    }
    return len <= capacity ? len : 0;
}
