// Entry names (legacy, UTF-8 and compact Unicode fields) and the names of a
// volume set, both ways.
#include <cstdlib>
#include <random>

#include "tests/archive/rar_test_util.h"

namespace {

// Each byte is written as two hex digits, with spaces allowed between bytes, so "00 04" gives 0x00
// then 0x04; strtoul reads each pair as its own two-character string.
Bytes hex(const char* text) {
    Bytes b;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        b.push_back(uint8_t(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return b;
}

// The buffer is one byte larger than RAR_NAME_UTF8_MAX so a maximal name still fits with its
// terminator; the check holds rar_name_to_utf8 to returning the byte count without the terminating
// zero.
std::string decoded(const Bytes& field, bool unicode) {
    char out[RAR_NAME_UTF8_MAX + 1];
    size_t n = rar_name_to_utf8(field.data(), field.size(), unicode, out, sizeof out);
    EXPECT_EQ(n, std::strlen(out));
    return out;
}

// In each field the bytes before the first zero are the fallback name and the bytes after it are
// the compact Unicode data; the expected name is what that data gives.
TEST(Names, CompactUnicodeFields) {
    struct Case {
        const char* what;
        const char* field;
        const char* name;
    } cases[] = {
        {"codes 1 and 0", "3f3f3f3f2e747874 00 04 5542354142 002e747874", "тест.txt"},
        {"a run copied from the fallback", "3f3f3f3f2e747874 00 04 5542354142 c002", "тест.txt"},
        {"a run with a correction", "616263 00 04 c081cf", "абв"},
        {"code 2, low byte first", "3f312e747874 00 00 80ac20312e74 007874", "€1.txt"},
        {"a surrogate pair", "3f3f2e747874 00 00 a03dd800de2e74 007874", "\xF0\x9F\x98\x80.txt"},
        // A run copies fallback bytes as they are: 0xE9 is U+00E9.
        {"a high fallback byte in a run", "41e9 00 00 c000", "A\xC3\xA9"},
        // Broken data gives the fallback name, read as code page 437.
        {"no high byte", "3f3f2e74 00", "??.t"},
        {"a payload past the end", "3f3f 00 04 40", "??"},
        {"code 2 without its high byte", "3f3f 00 04 80ac", "??"},
        {"a run past the fallback name", "6162 00 04 c005", "ab"},
        {"a correction byte missing", "6162 00 04 c080", "ab"},
        {"nothing decoded", "9a 00 04", "Ü"},
        {"an unpaired surrogate", "3f 00 00 8000d8", "\xEF\xBF\xBD"},
        {"a zero unit ends the name", "3f3f3f 00 00 00 410042", "A"},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(hex(c.field), true), c.name) << c.what;
}

// A legacy field whose bytes form valid UTF-8 is read as UTF-8, and only other bytes go through
// code page 437; for example, 0x8E and 0x8F become Ä and Å.
TEST(Names, LegacyAndUtf8Fields) {
    struct Case {
        const char* what;
        const char* field;
        bool unicode;
        const char* name;
    } cases[] = {
        {"ASCII", "6578655c746573742e657865", false, "exe\\test.exe"},
        {"code page 437", "8e8f2e545854", false, "ÄÅ.TXT"},
        {"UTF-8 stored by a Unix host", "d182d0b5d181d182", false, "тест"},
        {"UTF-8 form", "d182d0b5d181d182", true, "тест"},
        {"UTF-8 form repaired", "61ff62", true, "a\xEF\xBF\xBD" "b"},
        {"legacy bytes stop at a zero", "4142 00 43", false, "AB"},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(hex(c.field), c.unicode), c.name) << c.what;
}

// Six bytes hold five characters of output plus the terminator, and "тест" is four 2-byte
// characters; a fifth byte would split the third one, so only 4 bytes, "те", are kept.
TEST(Names, OutputIsCutAtACharacter) {
    Bytes field = hex("d182d0b5d181d182");
    char out[6];
    EXPECT_EQ(rar_name_to_utf8(field.data(), field.size(), true, out, sizeof out), 4u);
    EXPECT_STREQ(out, "те");
}

// rar_encode_unicode_name returns the field's length, so a result of 0 here would mean no field
// was made.
TEST(Names, EncodedNamesDecodeToThemselves) {
    const char* names[] = {"тест.txt", "naïve ünïcode", "€1.txt", "日本語のファイル名.dat", "\xF0\x9F\x98\x80/x",
                           "mixed Ωmega and ωmega and ASCII long enough for runs of more than 129 characters "
                           "................................................................. end"};
    for (const char* name : names) {
        unsigned char field[4096];
        size_t n = rar_encode_unicode_name(name, field, sizeof field);
        ASSERT_GT(n, 0u) << name;
        EXPECT_EQ(decoded(Bytes(field, field + n), true), name);
        // The fallback before the zero: ASCII only, '?' for the rest.
        for (size_t i = 0; field[i]; i++) EXPECT_LT(field[i], 0x80) << name;
    }
    // Random names over a few scripts, surrogate pairs included.
    std::mt19937 rng(7);
    const uint32_t ranges[][2] = {{0x20, 0x7E}, {0xA0, 0xFF}, {0x400, 0x4FF}, {0x3040, 0x30FF}, {0x1F600, 0x1F64F}};
    for (int round = 0; round < 500; round++) {
        std::string name;
        int length = 1 + int(rng() % 60);
        for (int i = 0; i < length; i++) {
            const uint32_t* r = ranges[rng() % 5];
            // The code point is drawn evenly from the chosen range, both ends included; {0x20,
            // 0x7E} gives 95 values.
            uint32_t cp = r[0] + rng() % (r[1] - r[0] + 1);
            // Hand-made UTF-8 with 1 to 4 bytes by size; 0x1F600 becomes F0 9F 98 80, the same
            // bytes as the emoji above. No range reaches 0xD800..0xDFFF, so every name is valid
            // UTF-8.
            if (cp < 0x80) {
                name += char(cp);
            } else if (cp < 0x800) {
                name += char(0xC0 | cp >> 6);
                name += char(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                name += char(0xE0 | cp >> 12);
                name += char(0x80 | ((cp >> 6) & 0x3F));
                name += char(0x80 | (cp & 0x3F));
            } else {
                name += char(0xF0 | cp >> 18);
                name += char(0x80 | ((cp >> 12) & 0x3F));
                name += char(0x80 | ((cp >> 6) & 0x3F));
                name += char(0x80 | (cp & 0x3F));
            }
        }
        unsigned char field[4096];
        size_t n = rar_encode_unicode_name(name.c_str(), field, sizeof field);
        // The encoder gives 0 for all-ASCII names, so a 0 is only accepted when each character
        // lies in the printable ASCII range, the only range here below 0x80.
        if (!n) {
            EXPECT_EQ(name.find_first_not_of(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                             "abcdefghijklmnopqrstuvwxyz{|}~"),
                      std::string::npos)
                << "only ASCII names stay as they are";
            continue;
        }
        EXPECT_EQ(decoded(Bytes(field, field + n), true), name);
    }
}

// A result of 0 means no compact field: a name that is all ASCII, bytes that are not UTF-8, or a
// buffer too small, here 2 bytes for "é".
TEST(Names, WhatIsNotEncoded) {
    unsigned char field[64];
    EXPECT_EQ(rar_encode_unicode_name("plain.txt", field, sizeof field), 0u) << "ASCII";
    EXPECT_EQ(rar_encode_unicode_name("bad\xFF.txt", field, sizeof field), 0u) << "not UTF-8";
    EXPECT_EQ(rar_encode_unicode_name("\xC3\xA9", field, 2), 0u) << "no room";
}

// The first scheme turns .rar into .r00 and counts upward, moving the letter on after 99 until
// .z99, which has no successor. The second raises the number after "part", keeping its case and
// width until it needs another digit.
TEST(VolumeNames, BothSchemes) {
    struct Case {
        const char* current;
        const char* next;       // first scheme, "" when none
        const char* next_part;  // second scheme, "" when none
    } cases[] = {
        {"set.rar", "set.r00", ""},
        {"dir.x/SET.RAR", "dir.x/SET.R00", ""},
        {"set.r00", "set.r01", ""},
        {"set.r99", "set.s00", ""},
        {"set.z99", "", ""},
        {"gorvex.yo", "gorvex.r00", ""},
        {"dir.d/noext", "dir.d/noext.r00", ""},
        {"set.part1.rar", "set.part1.r00", "set.part2.rar"},
        {"set.part09.rar", "set.part09.r00", "set.part10.rar"},
        {"set.PART99.RAR", "set.PART99.R00", "set.PART100.RAR"},
        {"set2019.rar", "set2019.r00", ""},
    };
    // A false result is compared as "", the table's mark for no next name, so out is never read
    // when a call fails.
    for (const Case& c : cases) {
        char out[64];
        bool ok = rar_volume_name_next(c.current, out, sizeof out);
        EXPECT_EQ(ok ? std::string(out) : "", c.next) << c.current;
        ok = rar_volume_name_next_part(c.current, out, sizeof out);
        EXPECT_EQ(ok ? std::string(out) : "", c.next_part) << c.current;
    }
    // "long-name.r00" needs 14 bytes with its terminator, more than the 8 here, so the call must
    // fail.
    char tiny[8];
    EXPECT_FALSE(rar_volume_name_next("long-name.rar", tiny, sizeof tiny));
}

}  // namespace
