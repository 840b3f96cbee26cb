// The walk over whole archives and volume sets: each entry once with its
// facts, decoded on request, split entries joined across volumes, and every
// way a set can be broken told apart and named.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "archive/rar_compress.h"
#include "tests/archive/rar_test_util.h"
#include "tests/support/scoped_work_dir.h"

namespace fs = std::filesystem;

namespace {

// Repeats numbered lines whose number cycles through 0 to 36, so the bytes are highly repetitive
// and compress well; resize then cuts the last line to give exactly n bytes. For example, n = 0
// skips the loop and gives an empty buffer.
Bytes text(size_t n) {
    Bytes b;
    for (int i = 0; b.size() < n; i++) {
        std::string line = "line " + std::to_string(i % 37) + " of a text that repeats itself\n";
        b.insert(b.end(), line.begin(), line.end());
    }
    b.resize(n);
    return b;
}

// One file entry as the walk saw it: a copy of its facts, whether the read returned 1, the decoded
// bytes if it did, and st.failure taken right after the read. If the entry was not read, `failure`
// stays none.
struct Walked {
    RarEntry entry;
    bool read = false;
    Bytes data;
    RarFailure failure = RarFailure::none;
};

// Every entry of a walk, each read when `read_it` says so; the failure that
// ended the walk in `end`.
std::vector<Walked> walk_all(RarState& st, RarFailure* end, bool (*read_it)(const RarEntry&) = nullptr) {
    std::vector<Walked> out;
    // A single RarEntry is reused for every step; each entry is copied into a Walked before the
    // next call overwrites it.
    auto e = std::make_unique<RarEntry>();
    while (rar_walk_next_with(st, e.get())) {
        // Anything that is not a file entry is passed over and not collected, so index i of the
        // result is the i-th file entry in walk order.
        if (e->type != RAR_ENTRY_FILE) continue;
        Walked w;
        w.entry = *e;
        // A null picker means every entry is read.
        if (!read_it || read_it(*e)) {
            unsigned char* data = nullptr;
            uint32_t size = 0;
            // Only a return of 1 counts as a read. The failure is captured at once, so it belongs
            // to this entry and not to a later step.
            w.read = rar_walk_read_with(st, &data, &size) == 1;
            w.failure = st.failure;
            if (w.read) w.data.assign(data, data + size);
            // The buffer handed out by the read is the caller's to release. It is freed whether or
            // not the read succeeded; data is still null when nothing was handed out.
            std::free(data);
        }
        out.push_back(std::move(w));
    }
    *end = st.failure;
    return out;
}

// Each test gets its own work directory and a fresh walk state.
class Walk : public ::testing::Test {
protected:
    ScopedWorkDir dir;
    std::unique_ptr<RarState> st = fresh_state();

    std::string at(const std::string& name) const { return dir.path() + "/" + name; }

    // A volume set of `entries` in volumes of at most `size` bytes; the names
    // of its volumes.
    std::vector<std::string> write_set(const std::vector<RarWriterEntry>& entries, uint64_t size,
                                       const std::string& password = "", bool compress = false) {
        RarWriterOptions options;
        options.volume_size = size;
        options.password = password;
        if (compress) options.encoder = rar_compress_encoder(RarCompressOptions(), false);
        std::string error;
        EXPECT_TRUE(rar_write_archive(at("set.rar"), entries, options, &error)) << error;
        // Volume names after the first are set.r00, set.r01 and so on, zero-padded below 10 (i = 3
        // gives "set.r03", i = 12 gives "set.r12"). Counting stops at the first name that does not
        // exist.
        std::vector<std::string> names{"set.rar"};
        for (int i = 0; fs::exists(at("set.r" + std::string(i < 10 ? "0" : "") + std::to_string(i))); i++)
            names.push_back("set.r" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        // Every volume, the first included, must respect the size limit.
        for (const std::string& v : names) EXPECT_LE(fs::file_size(at(v)), size) << v;
        return names;
    }
    // Four entries: a few bytes, 9000 noise bytes under a subdirectory, 5000 bytes of text, and an
    // empty one. With 1000-byte volumes the noise entry must span several volumes.
    std::vector<RarWriterEntry> sample() const {
        return {RarWriterEntry{"small.txt", bytes_of("a few bytes\n")}, RarWriterEntry{"big/noise.bin", noise(9000, 1)},
                RarWriterEntry{"text.txt", text(5000)}, RarWriterEntry{"empty", {}}};
    }
};

TEST_F(Walk, JoinsEntriesSplitOverVolumesAndListsEachOnce) {
    // Stored and compressed, plain and encrypted; 1000-byte volumes cut the
    // packed bytes (and the cipher's 16-byte blocks) anywhere.
    for (const char* password : {"", "pw"}) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(std::string("password '") + password + "', compressed " + std::to_string(compress));
            // The packed data comes to more than 14000 bytes, so at least six 1000-byte volumes
            // are expected.
            std::vector<std::string> volumes = write_set(sample(), 1000, password, compress);
            ASSERT_GE(volumes.size(), 6u);
            RarArchiveFacts facts;
            // The walk is opened at the first volume only; it finds the later volumes by itself,
            // and facts.volume reports a multi-volume set.
            ASSERT_TRUE(rar_walk_open_with(*st, at("set.rar").c_str(), password, RarWalkMode::data, &facts));
            EXPECT_TRUE(facts.volume);
            RarFailure end;
            std::vector<Walked> got = walk_all(*st, &end);
            rar_walk_close_with(*st);
            EXPECT_EQ(end, RarFailure::none);
            // An entry split over volumes is still listed once, so the counts match exactly.
            ASSERT_EQ(got.size(), sample().size());
            for (size_t i = 0; i < got.size(); i++) {
                // The listed path is the stored form of the name, e.g. "big/noise.bin" as given by
                // rar_archive_name.
                EXPECT_EQ(got[i].entry.path, rar_archive_name(sample()[i].name));
                EXPECT_TRUE(got[i].read) << got[i].entry.path << ": " << rar_failure_text(got[i].failure);
                EXPECT_TRUE(got[i].data == sample()[i].data) << got[i].entry.path;
                // The CRC reported for the entry equals the CRC-32 of the whole unpacked data, not
                // of one part.
                EXPECT_EQ(got[i].entry.crc32, crc32_of(sample()[i].data.data(), sample()[i].data.size()));
            }
            const RarEntry& big = got[1].entry;
            EXPECT_GT(big.last_volume, big.first_volume + 1) << "spread over three volumes or more";
            if (!compress) {
                // Stored data is its own size, 9000. Encrypted, it is padded to whole 16-byte
                // blocks: 9000 / 16 = 562.5, so 563 blocks = 9008 bytes.
                EXPECT_EQ(big.packed_size, *password ? 9008u : 9000u) << "all parts together";
            }
            // The search by name follows the set too.
            for (const RarWriterEntry& e : sample()) {
                Extracted x = extract(at("set.rar"), e.name, *password ? password : nullptr);
                EXPECT_EQ(x.result, 1) << e.name << ": " << rar_failure_text(rar_last_failure());
                EXPECT_TRUE(x.data == e.data) << e.name;
            }
            // write_set counts the set.rNN files it finds, so volumes left over from this round
            // would be counted in the next round's set.
            for (const std::string& v : volumes) fs::remove(at(v));
        }
    }
}

TEST_F(Walk, AMissingVolumeIsNamed) {
    std::vector<std::string> volumes = write_set(sample(), 1000);
    // Index 3 is the third numbered volume, set.r02, which lies inside the stretch of the
    // 9000-byte entry.
    fs::remove(at(volumes[3]));
    ASSERT_TRUE(rar_walk_open_with(*st, at("set.rar").c_str(), nullptr, RarWalkMode::data, nullptr));
    RarFailure end;
    std::vector<Walked> got = walk_all(*st, &end);
    rar_walk_close_with(*st);
    // The entry whose parts run through the missing volume fails before
    // anything is decoded, and nothing after it can be reached.
    ASSERT_EQ(got.size(), 2u);
    // small.txt lies wholly in the volumes before the gap, so it still reads.
    EXPECT_TRUE(got[0].read);
    // The entry is already marked at listing time, before any read is tried.
    EXPECT_EQ(got[1].entry.failure, RarFailure::volume_missing);
    EXPECT_EQ(got[1].failure, RarFailure::volume_missing);
    EXPECT_EQ(end, RarFailure::volume_missing);
    // The state names the missing volume by its full path.
    EXPECT_EQ(std::string(st->failed_volume), at(volumes[3]));

    // A search by name hits the same gap and reports it through the global last-failure calls.
    Extracted x = extract(at("set.rar"), "big/noise.bin");
    EXPECT_EQ(x.result, 0);
    EXPECT_EQ(rar_last_failure(), RarFailure::volume_missing);
    EXPECT_EQ(std::string(rar_failure_volume()), at(volumes[3]));
}

TEST_F(Walk, AVolumeThatDoesNotContinueTheEntryIsRefused) {
    std::vector<std::string> volumes = write_set(sample(), 1000);
    // Two ways of putting something else in place of a volume: a well-formed archive of its own,
    // or bytes with no archive marker at all.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"another archive", [] {
             ArchiveBuilder b;
             b.marker().main_header(0x0001).file(ArchiveBuilder::stored("other", bytes_of("other bytes")));
             return b.b;
         }()},
        {"not an archive", bytes_of("just some text, no marker")},
    };
    // The real volume is kept so that it can be put back for the walk from a later volume.
    const Bytes original = read_bytes(at(volumes[2]));
    for (const Case& c : cases) {
        // Volume index 2 (set.r01) is replaced. The entry split across it fails, and walk_all
        // yields small.txt plus the broken entry.
        write_bytes(at(volumes[2]), c.bytes);
        ASSERT_TRUE(rar_walk_open_with(*st, at("set.rar").c_str(), nullptr, RarWalkMode::data, nullptr));
        RarFailure end;
        std::vector<Walked> got = walk_all(*st, &end);
        rar_walk_close_with(*st);
        ASSERT_EQ(got.size(), 2u) << c.what;
        EXPECT_EQ(got[1].failure, RarFailure::volume_mismatch) << c.what;
        EXPECT_EQ(std::string(st->failed_volume), at(volumes[2])) << c.what;
    }
    // Put the real volume back before opening the walk at it.
    write_bytes(at(volumes[2]), original);
    // Given a later volume, the entry that began before it is told as such,
    // and the walk goes on with the entries after it.
    ASSERT_TRUE(rar_walk_open_with(*st, at(volumes[2]).c_str(), nullptr, RarWalkMode::data, nullptr));
    RarFailure end;
    std::vector<Walked> got = walk_all(*st, &end);
    rar_walk_close_with(*st);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].failure, RarFailure::not_first_volume);
    EXPECT_TRUE(got.back().read);
    EXPECT_EQ(end, RarFailure::none);
}

// The three stored entries are built by hand, so that a single header byte can be damaged.
TEST_F(Walk, DamagedHeaderFailsItsEntryOnly) {
    ArchiveBuilder b;
    b.marker().main_header();
    b.file(ArchiveBuilder::stored("first.txt", bytes_of("one")));
    // Offset of the second file header, taken before it is appended.
    const size_t second = b.b.size();
    b.file(ArchiveBuilder::stored("second.txt", bytes_of("two")));
    b.file(ArchiveBuilder::stored("third.txt", bytes_of("three")));
    b.end_block();
    // Byte 32 of a file header is the first byte of the name (the writer test reads the name at f
    // + 32). Flipping 0x20 turns 's' into 'S', so the header checksum no longer matches.
    b.b[second + 32] ^= 0x20;  // "Second.txt": the data is fine, the name is not
    RarMemoryVolume v{b.b.data(), b.b.size()};
    ASSERT_TRUE(rar_walk_open_memory(*st, &v, 1, nullptr, RarWalkMode::data, nullptr));
    RarFailure end;
    std::vector<Walked> got = walk_all(*st, &end);
    rar_walk_close_with(*st);
    // The damaged entry is still listed, and the third entry after it is reached and read intact.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].read);
    EXPECT_EQ(got[1].entry.failure, RarFailure::header_checksum);
    EXPECT_FALSE(got[1].read);
    EXPECT_TRUE(got[2].read);
    EXPECT_EQ(got[2].data, bytes_of("three"));
}

TEST_F(Walk, ArchiveAndFileComments) {
    RarCompressor packer;
    const Bytes long_bytes = text(3000);
    const std::string long_text(long_bytes.begin(), long_bytes.end());
    // The long comment is packed by the compressor and stored with its packed bytes in the comment
    // block.
    const Bytes packed = packer.compress(reinterpret_cast<const uint8_t*>(long_text.data()), long_text.size(), false);
    struct Case {
        const char* what;
        Bytes block;
        RarTextState state;
        std::string text;
    } cases[] = {
        {"stored", ArchiveBuilder::comment("stored comment\r\n"), RarTextState::ok, "stored comment\r\n"},
        {"packed with the 2.0 method", ArchiveBuilder::comment(long_text, packed), RarTextState::ok, long_text},
        {"a broken 1.5 stream", ArchiveBuilder::comment("old", bytes_of("xyz"), 15, 0x34), RarTextState::damaged, ""},
        {"of another version", ArchiveBuilder::comment("new", bytes_of("xyz"), 29, 0x33), RarTextState::unsupported, ""},
        {"failing its CRC", [] {
             Bytes c = ArchiveBuilder::comment("text");
             // Flipping one bit in the block makes the stored checksum fail.
             c[11] ^= 1;
             return c;
         }(), RarTextState::damaged, ""},
        {"cut short", [] {
             Bytes c = ArchiveBuilder::comment("text");
             c[7] = 40;  // more text than stored
             return c;
         }(), RarTextState::damaged, ""},
    };
    for (const Case& c : cases) {
        ArchiveBuilder b;
        b.marker().main_header_with_comment(c.block);
        ArchiveBuilder::File f = ArchiveBuilder::stored("f.txt", bytes_of("data"));
        // The file entry carries a comment block of its own in extra, alongside the archive
        // comment.
        f.flags |= 0x0008;
        f.extra = ArchiveBuilder::comment("file comment");
        b.file(f).end_block();
        RarMemoryVolume v{b.b.data(), b.b.size()};
        RarArchiveFacts facts;
        ASSERT_TRUE(rar_walk_open_memory(*st, &v, 1, nullptr, RarWalkMode::data, &facts)) << c.what;
        // The archive comment is already decoded in the facts at open, before any step of the
        // walk.
        EXPECT_EQ(facts.comment.state, c.state) << c.what;
        EXPECT_EQ(std::string(facts.comment.bytes, facts.comment.bytes + facts.comment.size), c.text) << c.what;
        RarFailure end;
        std::vector<Walked> got = walk_all(*st, &end);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data, bytes_of("data")) << "the entry's data lies behind its comment";
        EXPECT_EQ(got[0].entry.failure, RarFailure::none) << "the header checks up to the comment";
        rar_walk_close_with(*st);
    }
    // The file comment, valid until the next step of the walk.
    ArchiveBuilder b;
    b.marker().main_header();
    ArchiveBuilder::File f = ArchiveBuilder::stored("f.txt", bytes_of("data"));
    f.flags |= 0x0008;
    f.extra = ArchiveBuilder::comment("file comment");
    b.file(f).end_block();
    RarMemoryVolume v{b.b.data(), b.b.size()};
    // A walk of headers is enough to get the file comment.
    ASSERT_TRUE(rar_walk_open_memory(*st, &v, 1, nullptr, RarWalkMode::headers, nullptr));
    RarEntry e;
    ASSERT_TRUE(rar_walk_next_with(*st, &e));
    EXPECT_EQ(e.comment.state, RarTextState::ok);
    // The comment bytes are read before the walk moves on or closes.
    EXPECT_EQ(std::string(e.comment.bytes, e.comment.bytes + e.comment.size), "file comment");
    rar_walk_close_with(*st);
}

TEST_F(Walk, SolidEntriesPassedOverStillFeedTheOnesRead) {
    std::vector<RarWriterEntry> entries;
    // Lengths 20000, 20007, ... 20028 end each entry at a different point of the repeating text.
    for (int i = 0; i < 5; i++) entries.push_back(RarWriterEntry{"e" + std::to_string(i), text(20000 + size_t(i) * 7)});
    RarWriterOptions options;
    options.solid = true;
    options.encoder = rar_compress_encoder(RarCompressOptions(), true);
    Bytes archive;
    std::string error;
    ASSERT_TRUE(rar_build_archive(entries, options, archive, &error)) << error;
    RarMemoryVolume v{archive.data(), archive.size()};
    // Every entry read; then only every other one (the rest decoded to nowhere).
    for (bool (*pick)(const RarEntry&) : {(bool (*)(const RarEntry&)) nullptr,
                                          +[](const RarEntry& e) { return e.path[1] == '1' || e.path[1] == '4'; }}) {
        ASSERT_TRUE(rar_walk_open_memory(*st, &v, 1, nullptr, RarWalkMode::data, nullptr));
        RarFailure end;
        std::vector<Walked> got = walk_all(*st, &end, pick);
        rar_walk_close_with(*st);
        ASSERT_EQ(got.size(), entries.size());
        for (size_t i = 0; i < got.size(); i++) {
            // In the picking pass, entries that were not read are skipped. Any entry that was read
            // must still equal its source, even though the entries before it were only passed
            // over.
            if (!got[i].read && pick) continue;
            EXPECT_TRUE(got[i].read) << i << ": " << rar_failure_text(got[i].failure);
            EXPECT_TRUE(got[i].data == entries[i].data) << i;
        }
    }
}

TEST_F(Walk, CallsOutOfOrderAreRefused) {
    ArchiveBuilder b;
    b.marker().main_header().file(ArchiveBuilder::stored("f", bytes_of("x"))).end_block();
    RarMemoryVolume v{b.b.data(), b.b.size()};
    unsigned char* data = nullptr;
    uint32_t size = 0;
    RarEntry e;
    // A step on a state that was never opened returns 0 and marks the failure as an argument
    // error.
    EXPECT_EQ(rar_walk_next_with(*st, &e), 0) << "not open";
    EXPECT_EQ(st->failure, RarFailure::argument);
    ASSERT_TRUE(rar_walk_open_memory(*st, &v, 1, nullptr, RarWalkMode::data, nullptr));
    // A read before any step has nothing to decode.
    EXPECT_EQ(rar_walk_read_with(*st, &data, &size), 0) << "nothing handed out yet";
    ASSERT_TRUE(rar_walk_next_with(*st, &e));
    ASSERT_TRUE(rar_walk_read_with(*st, &data, &size));
    // The successful read handed out a buffer that the caller must free.
    std::free(data);
    EXPECT_EQ(rar_walk_read_with(*st, &data, &size), 0) << "read twice";
    // Stepping past the only entry ends the walk with no failure recorded.
    EXPECT_EQ(rar_walk_next_with(*st, &e), 0);
    EXPECT_EQ(st->failure, RarFailure::none) << "a clean end";
    rar_walk_close_with(*st);
    ASSERT_TRUE(rar_walk_open_memory(*st, &v, 1, nullptr, RarWalkMode::headers, nullptr));
    ASSERT_TRUE(rar_walk_next_with(*st, &e));
    // Opened in headers mode, the same read is refused.
    EXPECT_EQ(rar_walk_read_with(*st, &data, &size), 0) << "a walk of headers decodes nothing";
    rar_walk_close_with(*st);
}

}  // namespace
