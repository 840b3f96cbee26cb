// The block walk and the extraction, on archives the tests write themselves.
#include <cstring>

#include "archive/rar_compress.h"
#include "tests/archive/rar_test_util.h"
#include "tests/support/scoped_work_dir.h"

namespace {

// Each test gets its own fixture object and so its own ScopedWorkDir. Unless another name is
// given, every archive a test writes goes to test.rar in that directory.
class Extract : public ::testing::Test {
protected:
    ScopedWorkDir dir;
    std::string path(const std::string& name = "test.rar") const { return dir.path() + "/" + name; }

    // Returns the path it wrote, so a call can be passed straight to extract().
    std::string save(const Bytes& b, const std::string& name = "test.rar") const {
        write_bytes(path(name), b);
        return path(name);
    }
    std::string save(const ArchiveBuilder& a, const std::string& name = "test.rar") const { return save(a.b, name); }

    // Builds the archive with the real writer and saves it as test.rar. If the writer fails, the
    // EXPECT records its error text, but the test still goes on with whatever bytes b holds.
    std::string written(const std::vector<RarWriterEntry>& entries, const RarWriterOptions& options = {}) const {
        Bytes b;
        std::string error;
        EXPECT_TRUE(rar_build_archive(entries, options, b, &error)) << error;
        return save(b);
    }
};

RarWriterEntry entry(const std::string& name, const std::string& data) { return RarWriterEntry{name, bytes_of(data)}; }

// A failed extraction must report result 0, and the Extracted record must say that null and 0 were
// handed back.
void expect_failure(const Extracted& e) {
    EXPECT_EQ(e.result, 0);
    EXPECT_TRUE(e.null_on_failure) << "a failure hands back null and 0";
}

// The last entry's result is checked as exactly 1, not just nonzero. rar_last_failure() is read
// straight after the failing call, so it reflects that call.
TEST_F(Extract, FindsEveryEntryAndFailsOnAMissingOne) {
    std::string a = written({entry("one.txt", "first"), entry("dir/two.bin", "second"), entry("three", "last one")});
    EXPECT_EQ(extract(a, "one.txt").data, bytes_of("first"));
    EXPECT_EQ(extract(a, "dir/two.bin").data, bytes_of("second"));
    Extracted last = extract(a, "three");
    EXPECT_EQ(last.result, 1);
    EXPECT_EQ(last.data, bytes_of("last one"));
    expect_failure(extract(a, "four"));
    EXPECT_EQ(rar_last_failure(), RarFailure::not_found);
}

// Only the letters a-z fold case. Backslash, slash and underscore all count as one separator. A
// shorter name, a trailing space, or a '-' against a '_' do not match.
TEST_F(Extract, NamesMatchAcrossCaseAndSeparators) {
    struct Case {
        const char* stored;
        const char* asked;
        bool match;
    } cases[] = {
        {"Over.PNG", "over.png", true},     {"OVER.png", "Over.PNG", true},
        {"maps\\a.png", "maps/a.png", true}, {"maps\\a.png", "maps_a.png", true},
        {"maps_a.png", "MAPS\\A.PNG", true}, {"over.png", "over.pn", false},
        {"over.png", "over.png ", false},    {"a-b", "a_b", false},
        {"\xC4.png", "\xE4.png", false},  // only a-z fold; other bytes must be equal
    };
    for (const Case& c : cases) {
        ArchiveBuilder b;
        // The archive is built by hand rather than by the writer, so the stored name keeps its
        // case and backslashes exactly as given.
        b.marker().main_header().file(ArchiveBuilder::stored(c.stored, bytes_of("x")));
        std::string a = save(b);
        // Each case is checked twice: once through a whole extraction and once directly through
        // rar_names_equal, and the two must agree.
        EXPECT_EQ(extract(a, c.asked).result, c.match ? 1 : 0) << c.stored << " asked as " << c.asked;
        EXPECT_EQ(rar_names_equal(c.stored, c.asked), c.match);
    }
}

// Both stored names fold to the asked "a/b.png". The walk returns the first match and does not
// look further.
TEST_F(Extract, FirstOfTwoEqualNamesWins) {
    ArchiveBuilder b;
    b.marker().main_header();
    b.file(ArchiveBuilder::stored("a\\b.png", bytes_of("first")));
    b.file(ArchiveBuilder::stored("A_B.PNG", bytes_of("second")));
    EXPECT_EQ(extract(save(b), "a/b.png").data, bytes_of("first"));
}

// The empty entry has a second entry behind it, so the zero-size data is not the end of the file.
TEST_F(Extract, EmptyEntry) {
    std::string a = written({entry("empty", ""), entry("after", "x")});
    Extracted e = extract(a, "empty");
    EXPECT_EQ(e.result, 1);
    EXPECT_TRUE(e.data.empty());
}

TEST_F(Extract, EntriesAheadAreNotReadInAnArchiveThatIsNotSolid) {
    // The first entry could not be decoded at all (unknown version, garbage
    // stream, wrong CRC); passing over it must not touch it.
    ArchiveBuilder b;
    b.marker().main_header();
    // Every field of this entry is made impossible to decode: 300 bytes of 0xA5 claiming 100000
    // unpacked bytes, an unknown method and version, and a CRC of 1. The walk must step over it by
    // its packed size alone.
    ArchiveBuilder::File junk;
    junk.name = "junk";
    junk.data = Bytes(300, 0xA5);
    junk.unpacked = 100000;
    junk.method = 0x35;
    junk.version = 99;
    junk.crc = 1;
    b.file(junk);
    b.file(ArchiveBuilder::stored("wanted", bytes_of("here")));
    EXPECT_EQ(extract(save(b), "wanted").data, bytes_of("here"));
}

// Block type 0x77 with flag 0x8000 carries data. Met before the wanted entry, it ends the search
// with RarFailure::subblock. Placed after the entry, it is never reached, because the walk stops
// at the match.
TEST_F(Extract, SubblockEndsTheSearchOnlyBeforeTheEntry) {
    ArchiveBuilder before;
    before.marker().main_header().block(0x77, 0x8000, bytes_of("sub")).file(ArchiveBuilder::stored("f", bytes_of("1")));
    expect_failure(extract(save(before), "f"));
    EXPECT_EQ(rar_last_failure(), RarFailure::subblock);

    ArchiveBuilder after;
    after.marker().main_header().file(ArchiveBuilder::stored("f", bytes_of("1"))).block(0x77, 0x8000, bytes_of("s"));
    EXPECT_EQ(extract(save(after), "f").data, bytes_of("1"));
}

TEST_F(Extract, OtherBlocksAreWalkedOverAndTheEndBlockEndsTheWalk) {
    ArchiveBuilder b;
    b.marker().main_header();
    b.block(0x75, 0x0000);                       // a comment block without data
    b.block(0x78, 0x8000, Bytes(40, 0x11));     // a recovery record with data
    b.file(ArchiveBuilder::stored("f", bytes_of("found")));
    // The end block stops the walk, so asking for "g" fails as not_found rather than as a broken
    // block.
    b.end_block();
    std::string a = save(b);
    EXPECT_EQ(extract(a, "f").data, bytes_of("found"));
    expect_failure(extract(a, "g"));
    EXPECT_EQ(rar_last_failure(), RarFailure::not_found);
}

// 20 bytes round up to 32 packed bytes, the next multiple of 16. Extraction must still hand back
// exactly the 20-byte unpacked size.
TEST_F(Extract, StoredEncryptedEntryReadsWholeBlocksAndDeliversItsSize) {
    RarWriterOptions options;
    options.password = "Rk4vN";
    std::string data = "twenty bytes of text";
    ASSERT_EQ(data.size(), 20u);
    std::string a = written({entry("secret", data)}, options);

    // The writer pads to 32 packed bytes.
    EXPECT_TRUE(rar_list_entries(a.c_str(), [](const RarEntry& e, void*) {
        EXPECT_EQ(e.packed_size, 32u);
        EXPECT_EQ(e.unpacked_size, 20u);
    }, nullptr));

    Extracted e = extract(a, "secret", "Rk4vN");
    EXPECT_EQ(e.result, 1);
    EXPECT_EQ(e.data, bytes_of(data));
    // The password check is case-sensitive: "rk4vn" gives wrong_password. Both a null password and
    // an empty one count as none given.
    expect_failure(extract(a, "secret", "rk4vn"));
    EXPECT_EQ(rar_last_failure(), RarFailure::wrong_password);
    expect_failure(extract(a, "secret"));
    EXPECT_EQ(rar_last_failure(), RarFailure::no_password);
    expect_failure(extract(a, "secret", ""));
    EXPECT_EQ(rar_last_failure(), RarFailure::no_password);
}

// The global g_rar.password buffer must be all zero after every call, whether the call succeeded
// or failed on a wrong password.
TEST_F(Extract, TwoCallsInARowAndThePasswordIsClearedAfterEach) {
    RarWriterOptions options;
    options.password = "pass phrase";
    std::string a = written({entry("a", "alpha"), entry("b", std::string(1000, 'b'))}, options);
    EXPECT_EQ(extract(a, "b", "pass phrase").data, bytes_of(std::string(1000, 'b')));
    // The zero array takes its size from the buffer itself, so the comparison covers the whole of
    // it.
    const char zeros[sizeof g_rar.password] = {};
    EXPECT_EQ(0, std::memcmp(g_rar.password, zeros, sizeof zeros));
    EXPECT_EQ(extract(a, "a", "pass phrase").data, bytes_of("alpha"));
    EXPECT_EQ(0, std::memcmp(g_rar.password, zeros, sizeof zeros));
    expect_failure(extract(a, "a", "wrong"));
    EXPECT_EQ(0, std::memcmp(g_rar.password, zeros, sizeof zeros));
}

TEST_F(Extract, MarkersAndMainHeader) {
    ArchiveBuilder plain;
    plain.marker().main_header().file(ArchiveBuilder::stored("f", bytes_of("data")));
    Bytes alt = plain.b;
    // Overwriting the first 7 bytes swaps the marker for the second accepted signature; the rest
    // of the archive is unchanged.
    std::memcpy(alt.data(), "Tarvon!", 7);
    EXPECT_EQ(extract(save(alt), "f").data, bytes_of("data")) << "the second marker";

    Bytes neither = plain.b;
    // Changing byte 6 makes the first 7 bytes match neither marker, so the file is refused as
    // not_archive.
    neither[6] = 1;
    expect_failure(extract(save(neither), "f"));
    EXPECT_EQ(rar_last_failure(), RarFailure::not_archive);

    ArchiveBuilder longer;  // a main header of 20 bytes: the first block starts at 27
    longer.marker().main_header(0, 20).file(ArchiveBuilder::stored("f", bytes_of("data")));
    EXPECT_EQ(extract(save(longer), "f").data, bytes_of("data"));

    // Prefixes of 0, 3, 7 and 12 bytes stop before the main header is complete. Every one of them
    // is refused as not_archive rather than as a broken block.
    for (size_t n : {0, 3, 7, 12}) {
        Bytes cut(plain.b.begin(), plain.b.begin() + n);
        expect_failure(extract(save(cut), "f"));
        EXPECT_EQ(rar_last_failure(), RarFailure::not_archive) << n << " bytes";
    }
    // A path with no file behind it fails earlier still, as RarFailure::open.
    expect_failure(extract(path("missing.rar"), "f"));
    EXPECT_EQ(rar_last_failure(), RarFailure::open);
}

TEST_F(Extract, ShortBlockHeaderReadsEndTheWalk) {
    // An archive whose last block header is cut after 1..31 bytes: the wanted
    // entry ahead of it is still found; one behind it can never be.
    ArchiveBuilder b;
    b.marker().main_header().file(ArchiveBuilder::stored("f", bytes_of("ok")));
    // whole is the offset where g's block begins, so each whole + cut ends partway through g's
    // header.
    size_t whole = b.b.size();
    b.file(ArchiveBuilder::stored("g", bytes_of("never")));
    for (size_t cut = 1; cut < 32; cut++) {
        Bytes bytes(b.b.begin(), b.b.begin() + whole + cut);
        std::string a = save(bytes);
        EXPECT_EQ(extract(a, "f").data, bytes_of("ok")) << cut;
        expect_failure(extract(a, "g"));
        EXPECT_EQ(rar_last_failure(), RarFailure::broken_block) << cut;
    }
}

TEST_F(Extract, HeaderSizesThatCannotBeWalked) {
    // A block whose size is below 7 would never move the walk on.
    ArchiveBuilder tiny;
    tiny.marker().main_header();
    // A hand-written block header: CRC 0, type 0x7A, flags 0, header size 3. The 40 zero bytes
    // after it ensure that the size itself, not a short read, is what fails.
    tiny.u16(0);
    tiny.u8(0x7A);
    tiny.u16(0);
    tiny.u16(3);
    tiny.b.resize(tiny.b.size() + 40, 0);
    expect_failure(extract(save(tiny), "f"));
    EXPECT_EQ(rar_last_failure(), RarFailure::broken_block);

    // A file header too small for its own name.
    ArchiveBuilder::File f = ArchiveBuilder::stored("name", bytes_of("data"));
    ArchiveBuilder small;
    small.marker().main_header().file(f);
    // 7 marker bytes plus the 13-byte main header puts the block at offset 20. Offset 5 of the
    // block is its header size field. A size of 32 leaves no room for the 4 name bytes after the
    // fixed fields.
    small.b[7 + 13 + 5] = 32;  // header size 32, name of 4
    expect_failure(extract(save(small), "name"));
    EXPECT_EQ(rar_last_failure(), RarFailure::broken_block);
}

TEST_F(Extract, PackedDataStartsAtTheHeaderSize) {
    // Valid headers may hold more than the name (a file comment here): the data
    // lies behind all of it.
    ArchiveBuilder::File f = ArchiveBuilder::stored("commented.txt", bytes_of("the data"));
    // extra adds bytes after the name that the header size counts. Finding "next" afterwards shows
    // the walk also stepped over them correctly.
    f.extra = bytes_of("a file comment");
    ArchiveBuilder b;
    b.marker().main_header().file(f).file(ArchiveBuilder::stored("next", bytes_of("n")));
    std::string a = save(b);
    EXPECT_EQ(extract(a, "commented.txt").data, bytes_of("the data"));
    EXPECT_EQ(extract(a, "next").data, bytes_of("n"));
}

TEST_F(Extract, OverlongNamesArePassedOver) {
    std::string long_name(300, 'n');
    ArchiveBuilder::File f = ArchiveBuilder::stored(long_name, bytes_of("long"));
    ArchiveBuilder b;
    b.marker().main_header().file(f).file(ArchiveBuilder::stored("short", bytes_of("s")));
    std::string a = save(b);
    // The stored name is 300 bytes. Asking for its first 259 must fail, so a name that does not
    // fit is skipped instead of being cut short and compared.
    expect_failure(extract(a, std::string(259, 'n')));  // its first 259 bytes must not match
    EXPECT_EQ(extract(a, "short").data, bytes_of("s"));
}

TEST_F(Extract, ArgumentsLongerThanTheirBuffersAreRefused) {
    std::string a = written({entry("f", "x")});
    // The limits shown here: a 260-byte name, a 256-byte password or a 256-byte path is refused as
    // RarFailure::argument, while a 255-byte password is accepted.
    expect_failure(extract(a, std::string(260, 'f')));
    EXPECT_EQ(rar_last_failure(), RarFailure::argument);
    expect_failure(extract(a, "f", std::string(256, 'p').c_str()));
    EXPECT_EQ(rar_last_failure(), RarFailure::argument);
    expect_failure(extract(std::string(256, 'a'), "f"));
    EXPECT_EQ(rar_last_failure(), RarFailure::argument);
    EXPECT_EQ(extract(a, "f", std::string(255, 'p').c_str()).result, 1) << "a password is ignored when not encrypted";
    unsigned char* data = nullptr;
    uint32_t size = 0;
    // A null name or a null archive path also returns 0.
    EXPECT_EQ(rar_extract(&data, &size, nullptr, a.c_str(), nullptr), 0);
    EXPECT_EQ(rar_extract(&data, &size, "f", nullptr, nullptr), 0);
}

TEST_F(Extract, DamagedEntriesFail) {
    struct Case {
        const char* what;
        void (*spoil)(ArchiveBuilder::File&);
        RarFailure failure;
    } cases[] = {
        {"wrong CRC", [](ArchiveBuilder::File& f) { f.crc ^= 1; }, RarFailure::checksum},
        {"version 12", [](ArchiveBuilder::File& f) { f.version = 12; }, RarFailure::version},
        {"version 21", [](ArchiveBuilder::File& f) { f.version = 21; }, RarFailure::version},
        {"packed shorter than unpacked", [](ArchiveBuilder::File& f) { f.data.resize(3); }, RarFailure::checksum},
        {"unpacked size of 2 GiB", [](ArchiveBuilder::File& f) { f.unpacked = 0x80000000u; }, RarFailure::too_large},
    };
    for (const Case& c : cases) {
        ArchiveBuilder::File f = ArchiveBuilder::stored("f", bytes_of("some bytes"));
        c.spoil(f);
        ArchiveBuilder b;
        b.marker().main_header().file(f);
        expect_failure(extract(save(b), "f"));
        EXPECT_EQ(rar_last_failure(), c.failure) << c.what;
    }
    // Versions 13 and 20 are the ends of the accepted range.
    for (uint8_t v : {13, 20}) {
        ArchiveBuilder::File f = ArchiveBuilder::stored("f", bytes_of("ok"));
        f.version = v;
        ArchiveBuilder b;
        b.marker().main_header().file(f);
        EXPECT_EQ(extract(save(b), "f").result, 1) << int(v);
    }
}

TEST_F(Extract, TruncatedStoredDataFailsWithoutReadingPastIt) {
    std::string a = written({entry("f", std::string(100, 'z'))});
    Bytes whole = read_bytes(a);
    // The writer's end block is 7 bytes, so cutting 37 bytes from the end also removes the last 30
    // of the 100 stored bytes.
    Bytes cut(whole.begin(), whole.end() - 7 - 30);  // end block and 30 data bytes gone
    expect_failure(extract(save(cut), "f"));
    EXPECT_EQ(rar_last_failure(), RarFailure::checksum);
}

// The output's size is weighed against the packed bytes the archive really
// holds, not against the size its header claims: a cut archive claiming
// megabytes fails as a cut one always did, from the file and from memory, and
// without first taking a buffer for all it claims.
TEST_F(Extract, AnEntryClaimingMoreThanTheArchiveHoldsFailsAsTruncated) {
    // Runs once with the stored method 0x30 and once with method 0x33.
    for (uint8_t method : {uint8_t(0x30), uint8_t(0x33)}) {
        SCOPED_TRACE(int(method));
        // The entry holds 64 KiB but claims 100 << 20 = 104857600 unpacked bytes. The archive is
        // then cut to its first 1024 bytes.
        ArchiveBuilder::File f = ArchiveBuilder::stored("f", Bytes(1 << 16, 0x5A));
        f.method = method;
        f.unpacked = 100u << 20;
        ArchiveBuilder b;
        b.marker().main_header().file(f);
        Bytes cut(b.b.begin(), b.b.begin() + 1024);
        expect_failure(extract(save(cut), "f"));
        EXPECT_EQ(rar_last_failure(), RarFailure::checksum);
        unsigned char* data = nullptr;
        uint32_t size = 0;
        // Extracting from memory must fail the same way and leave the output pointer null.
        EXPECT_EQ(rar_extract_from_memory(g_rar, &data, &size, "f", cut.data(), cut.size(), nullptr), 0);
        EXPECT_EQ(rar_last_failure(), RarFailure::checksum);
        EXPECT_EQ(nullptr, data);
    }
}

TEST_F(Extract, SolidArchiveDecodesWhatComesBeforeButChecksOnlyTheWantedEntry) {
    // A compressed entry, a stored one, and a compressed one continuing the
    // first. The stored entry never enters the window and is passed over; the
    // first entry's CRC is spoiled, which must not fail the third.
    RarEncoder packer = rar_compress_encoder(RarCompressOptions(), true);
    RarWriterOptions options;
    options.solid = true;
    // stored.txt is given back as its own bytes. Every other entry goes through the solid
    // compressor, so the first and third entries share one window.
    options.encoder = [&packer](const RarWriterEntry& e, RarPacked& out, std::string* why) {
        if (e.name == "stored.txt") {
            out.bytes = e.data;
            return true;
        }
        return packer(e, out, why);
    };
    std::string text;
    // The 200 lines repeat with only 17 different numbers. The third entry is the same text plus
    // "!", so it can be coded against the first.
    for (int i = 0; i < 200; i++) text += "line " + std::to_string(i % 17) + " of the shared text\n";
    Bytes b;
    std::string error;
    ASSERT_TRUE(rar_build_archive({entry("first.txt", text), entry("stored.txt", "plain"), entry("third.txt", text + "!")},
                                  options, b, &error))
        << error;
    // The first block starts at offset 20, after the 7-byte marker and the 13-byte main header.
    // Within that block, offset 2 is the block type, 25 the method and 16 the file CRC.
    ASSERT_EQ(b[20 + 2], 0x74);
    ASSERT_NE(b[20 + 25], 0x30) << "the first entry is compressed";
    b[20 + 16] ^= 0xFF;  // the first entry's file CRC
    std::string a = save(b);
    // The vector is static because the captureless callback cannot capture it. It is cleared first
    // because a static keeps its contents from any earlier run of this test.
    static std::vector<uint16_t> flags;
    flags.clear();
    ASSERT_TRUE(rar_list_entries(a.c_str(), [](const RarEntry& e, void*) { flags.push_back(e.flags); }, nullptr));
    ASSERT_EQ(flags.size(), 3u);
    EXPECT_TRUE(flags[2] & RAR_HEAD_SOLID) << "the third entry continues the first";
    // The third entry decodes and passes its own CRC check even though the first entry's CRC is
    // spoiled. Only the wanted entry's checksum is checked.
    Extracted third = extract(a, "third.txt");
    ASSERT_EQ(third.result, 1) << rar_failure_text(rar_last_failure());
    EXPECT_EQ(third.data, bytes_of(text + "!"));
    EXPECT_EQ(extract(a, "stored.txt").data, bytes_of("plain"));
    // Asked for directly, the first entry fails its spoiled CRC as RarFailure::checksum.
    expect_failure(extract(a, "first.txt"));
    EXPECT_EQ(rar_last_failure(), RarFailure::checksum);
}

}  // namespace
