// Version-15 entries through rar_extract: encrypted ones (packed and
// stored), and solid archives, whose members continue one another by their
// place. Expected bytes of continued members were confirmed by another
// extractor reading the same archives.
#include "tests/archive/rar15_test_util.h"
#include "tools/sha256.h"

namespace {

// A file entry of version 15 holding `packed` for the bytes `plain`.
ArchiveBuilder::File entry15(const std::string& name, const Bytes& packed, const Bytes& plain, uint8_t method,
                             uint16_t flags) {
    ArchiveBuilder::File f;
    f.name = name;
    f.data = packed;
    f.unpacked = uint32_t(plain.size());
    f.crc = crc32_of(plain.data(), plain.size());
    f.version = 15;
    f.method = method;
    f.flags = flags;
    return f;
}

Extracted extract_from(const Bytes& archive, const std::string& name, const char* password = nullptr) {
    auto st = fresh_state();
    Extracted e;
    unsigned char* data = nullptr;
    uint32_t size = 0;
    e.result = rar_extract_from_memory(*st, &data, &size, name.c_str(), archive.data(), archive.size(), password);
    if (e.result) {
        e.data.assign(data, data + size);
        std::free(data);
    } else {
        e.null_on_failure = data == nullptr && size == 0;
    }
    rar_free_window(*st);
    return e;
}

TEST(Rar15Archive, EncryptedEntriesPackedAndStored) {
    // A packed stream (an old archive's comment) and a stored text, each
    // encrypted with the 1.5 cipher from the start of its own data.
    const Bytes packed = {0x25, 0xe5, 0x3d, 0x47, 0xa9, 0xf6, 0x72, 0x51, 0x3d, 0xa0, 0xc1, 0xf4, 0xa4, 0x7a, 0x1f, 0x65,
                          0x5c, 0x31, 0x59, 0x81, 0x12, 0x29, 0x75, 0x70, 0x5c, 0x82, 0x77, 0x23, 0xb9, 0xb9, 0xc0, 0xe0};
    const Bytes comment = bytes_of("This is the archive comment.\r\n");
    const Bytes stored = bytes_of("baaaar\r\n");
    ArchiveBuilder a;
    a.marker().main_header();
    a.file(entry15("PACKED.TXT", crypt15("pw", packed), comment, 0x33, 0x8004));
    a.file(entry15("STORED.TXT", crypt15("pw", stored), stored, 0x30, 0x8004));
    a.end_block();

    struct Case {
        const char* name;
        const Bytes& plain;
    } cases[] = {{"PACKED.TXT", comment}, {"STORED.TXT", stored}};
    for (const Case& c : cases) {
        Extracted right = extract_from(a.b, c.name, "pw");
        ASSERT_EQ(right.result, 1) << c.name;
        EXPECT_EQ(right.data, c.plain) << c.name;
        for (const char* wrong : {(const char*)nullptr, "PW", "pw "}) {
            Extracted x = extract_from(a.b, c.name, wrong);
            EXPECT_EQ(x.result, 0) << c.name << " with " << (wrong ? wrong : "no password");
            EXPECT_TRUE(x.null_on_failure);
        }
    }
}

TEST(Rar15Archive, SolidMembersContinueByTheirPlace) {
    // The program, then the JPEG's stream and the text's stream read on
    // what came before (their own bits against the carried-over tables):
    // 45056 + 20400 bytes end 80 bytes before the 64 KiB window wraps, and
    // the third member reaches back across the wrap.
    SKIP_WITHOUT_FIXTURES();
    const Stream15 exe = fixture_stream15("sharpcompress_Rar15.rar", "EXE\\TEST.EXE");
    const Stream15 jpg = fixture_stream15("sharpcompress_Rar15.rar", "JPG\\TEST.JPG");
    const Stream15 txt = fixture_stream15("sharpcompress_Rar15.rar", "TECT.TXT");
    ASSERT_EQ(exe.size, 45056u);
    auto st = fresh_state15();
    const Bytes program = decode15(*st, exe.packed, exe.size, false);
    const Bytes picture = decode15(*st, jpg.packed, 20400, true);
    const Bytes text = decode15(*st, txt.packed, 5000, true);
    EXPECT_EQ(crc32_of(program.data(), program.size()), exe.crc);
    EXPECT_EQ(sha256_hex(picture.data(), picture.size()),
              "7b4ff4cd2585d8486d922fcfc52fec944cbb893cef195cb91bac5a955999a1da");
    EXPECT_EQ(sha256_hex(text.data(), text.size()), "17a31426b05e04eee3438d8fd7c0963defeaef9c7bc00e43709550713c9c64ac");

    // Fresh decodes, for an archive that is not solid.
    Bytes picture_alone(20400), text_alone(5000);
    ASSERT_TRUE(rar15_unpack_buffer(jpg.packed.data(), jpg.packed.size(), picture_alone.data(), picture_alone.size()));
    ASSERT_TRUE(rar15_unpack_buffer(txt.packed.data(), txt.packed.size(), text_alone.data(), text_alone.size()));

    const Bytes note = bytes_of("stored between\r\n");
    struct Case {
        const char* what;
        uint16_t main_flags, later_flags;
        const char* password;
        bool others_between;  // a stored and an empty member between the first two
        const Bytes& picture;
        const Bytes& text;
    } cases[] = {
        {"solid, later members flagged", 0x0008, 0x8010, nullptr, false, picture, text},
        {"solid, no member flagged", 0x0008, 0x8000, nullptr, false, picture, text},
        {"solid and encrypted, each member from the key's start", 0x0008, 0x8014, "pw", false, picture, text},
        {"solid, stored and empty members between", 0x0008, 0x8010, nullptr, true, picture, text},
        {"not solid, later members flagged", 0x0000, 0x8010, nullptr, false, picture_alone, text_alone},
    };
    for (const Case& k : cases) {
        auto data = [&](const Bytes& packed) { return k.password ? crypt15(k.password, packed) : packed; };
        uint16_t first_flags = k.password ? 0x8004 : 0x8000;
        ArchiveBuilder a;
        a.marker().main_header(k.main_flags);
        a.file(entry15("EXE\\TEST.EXE", data(exe.packed), program, 0x33, first_flags));
        if (k.others_between) {
            a.file(entry15("NOTE.TXT", note, note, 0x30, 0x8010));
            a.file(entry15("EMPTY.TXT", {}, {}, 0x33, 0x8010));
        }
        a.file(entry15("JPG\\TEST.JPG", data(jpg.packed), k.picture, 0x33, k.later_flags));
        a.file(entry15("TECT.TXT", data(txt.packed), k.text, 0x33, k.later_flags));
        a.end_block();
        Extracted p = extract_from(a.b, "jpg/test.jpg", k.password);
        EXPECT_EQ(p.result, 1) << k.what;
        EXPECT_EQ(p.data, k.picture) << k.what;
        Extracted t = extract_from(a.b, "TECT.TXT", k.password);
        EXPECT_EQ(t.result, 1) << k.what;
        EXPECT_EQ(t.data, k.text) << k.what;
    }
}

}  // namespace
