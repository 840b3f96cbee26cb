// The archive writer: round trips through the reader, the header layout, the
// encoder hook, the atomic write, and the verdict of other extractors.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/archive/rar_test_util.h"
#include "tests/support/scoped_work_dir.h"

namespace fs = std::filesystem;

namespace {

RarWriterEntry entry(const std::string& name, const Bytes& data) { return RarWriterEntry{name, data}; }

// The 100000 noise bytes and the 17-byte entry (not a multiple of 16) exercise large data and
// cipher padding; the empty entry tests zero length.
std::vector<RarWriterEntry> sample_entries() {
    return {entry("readme.txt", bytes_of("hello\n")), entry("maps/level1.bin", noise(100000, 1)),
            entry("empty", {}), entry("odd/seventeen.dat", noise(17, 2))};
}

TEST(Writer, RoundTripsThroughTheReader) {
    ScopedWorkDir dir;
    // Passwords: none, one character, one with a space, exactly 16 characters, and 17 characters.
    for (const char* password : {"", "p", "pass word", "0123456789abcdef", "0123456789abcdefg"}) {
        RarWriterOptions options;
        options.password = password;
        std::string path = dir.path() + "/round.rar";
        std::string error;
        ASSERT_TRUE(rar_write_archive(path, sample_entries(), options, &error)) << error;
        for (const RarWriterEntry& e : sample_entries()) {
            // An empty password means no password, passed to extract as null.
            Extracted x = extract(path, e.name, *password ? password : nullptr);
            EXPECT_EQ(x.result, 1) << e.name << " with '" << password << "'";
            EXPECT_TRUE(x.data == e.data) << e.name;
        }
    }
}

TEST(Writer, HeadersAreLaidOutAndSealed) {
    Bytes b;
    std::string error;
    RarWriterOptions options;
    options.password = "x";
    ASSERT_TRUE(rar_build_archive({entry("dir/f.txt", noise(20, 3))}, options, b, &error)) << error;
    // marker, main header, file header, 32 packed bytes, end block
    ASSERT_EQ(b.size(), 7u + 13 + 32 + 9 + 32 + 7);
    // Little-endian readers of 16-bit and 32-bit fields.
    auto le16 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8); };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    // A block is sealed when its first two bytes equal the low 16 bits of the CRC-32 of the rest
    // of the block.
    auto sealed = [&](size_t at, size_t size) { return le16(at) == (crc32_of(&b[at + 2], size - 2) & 0xFFFF); };
    EXPECT_TRUE(sealed(7, 13));
    // The file header follows the 7-byte marker and the 13-byte main header: 7 + 13 = 20.
    size_t f = 20;
    EXPECT_EQ(b[f + 2], 0x74);
    EXPECT_EQ(le16(f + 3), 0x8004u) << "long block, encrypted";
    // Header size 41 = 32 fixed bytes + 9 name bytes.
    EXPECT_EQ(le16(f + 5), 32u + 9);
    EXPECT_EQ(le32(f + 7), 32u) << "packed size is the padded size";
    EXPECT_EQ(le32(f + 11), 20u);
    // The version byte at +24 and the method byte at +25 are the same fields the encoder test sets
    // through RarPacked.
    EXPECT_EQ(b[f + 24], 20);
    EXPECT_EQ(b[f + 25], 0x30);
    // The name is stored with backslashes.
    EXPECT_EQ(std::string(b.begin() + f + 32, b.begin() + f + 41), "dir\\f.txt");
    EXPECT_TRUE(sealed(f, 41));
    EXPECT_TRUE(sealed(b.size() - 7, 7));
    // The type byte of the end block sits at offset 2, like the file header's 0x74.
    EXPECT_EQ(b[b.size() - 5], 0x7B);
}

TEST(Writer, ArchiveNames) {
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {
        {"a.txt", "a.txt"},       {"dir/sub/a.txt", "dir\\sub\\a.txt"}, {"dir\\a", "dir\\a"},
        {"./a", "a"},             {"/abs/a", "abs\\a"},                 {"a//b/", "a\\b"},
        {"../a", ""},             {"a/../../b", ""},                    {"", ""},
        {".", ""},
    };
    // Slashes become backslashes; leading "./" and "/", doubled slashes and a trailing slash are
    // dropped. A name that is empty, is ".", or climbs above its root gives "".
    for (const Case& c : cases) EXPECT_EQ(rar_archive_name(c.given), c.stored) << c.given;
}

TEST(Writer, RefusesWhatCannotBeStored) {
    Bytes b;
    std::string error;
    RarWriterOptions options;
    // A name that climbs out is refused, and the error quotes it.
    EXPECT_FALSE(rar_build_archive({entry("../up", {})}, options, b, &error));
    EXPECT_NE(error.find("../up"), std::string::npos);
    // A 260-character name is refused.
    EXPECT_FALSE(rar_build_archive({entry(std::string(260, 'n'), {})}, options, b, &error));
    // A 256-character password is refused, while 255 characters is accepted.
    options.password = std::string(256, 'p');
    EXPECT_FALSE(rar_build_archive({entry("a", {})}, options, b, &error));
    options.password = std::string(255, 'p');
    EXPECT_TRUE(rar_build_archive({entry("a", {})}, options, b, &error)) << error;
}

TEST(Writer, EncoderDecidesMethodVersionAndSolidFlag) {
    // A stand-in encoder that "packs" by storing, but labels its entries like
    // a solid compressor would.
    int calls = 0;
    RarWriterOptions options;
    options.solid = true;
    options.encoder = [&calls](const RarWriterEntry& e, RarPacked& out, std::string*) {
        out.bytes = e.data;
        // The first entry is labelled 0x30 with version 20; each later one is labelled 0x33 with
        // version 15 and marked as continuing the solid stream.
        out.method = calls == 0 ? 0x30 : 0x33;
        out.unpack_ver = calls == 0 ? 20 : 15;
        out.solid_continuation = calls > 0;
        calls++;
        return true;
    };
    Bytes b;
    std::string error;
    ASSERT_TRUE(rar_build_archive({entry("a", bytes_of("aa")), entry("b", bytes_of("bb"))}, options, b, &error));
    EXPECT_EQ(calls, 2);
    // Byte 3 of the main header, at 7 + 3, carries the solid-archive flag.
    EXPECT_EQ(b[7 + 3] & 0x08, 0x08) << "solid archive flag";
    // Second header offset: 7 marker + 13 main + 33 first header (32 + the name "a") + 2 stored
    // bytes "aa" = 55.
    size_t second = 7 + 13 + 33 + 2;
    // The solid continuation of the second entry shows as 0x10 in its header flags.
    EXPECT_EQ(b[second + 3] & 0x10, 0x10);
    // The version and method bytes are written as the encoder gave them, not as the writer would
    // choose.
    EXPECT_EQ(b[second + 24], 15);
    EXPECT_EQ(b[second + 25], 0x33);

    // The encoder's own reason is passed through into the writer's error text.
    options.encoder = [](const RarWriterEntry&, RarPacked&, std::string* why) {
        *why = "cannot pack this";
        return false;
    };
    EXPECT_FALSE(rar_build_archive({entry("a", bytes_of("aa"))}, options, b, &error));
    EXPECT_NE(error.find("cannot pack this"), std::string::npos);
}

// Sorted, so that listings compare the same whichever order the directory yields.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Writer, WritesAtomicallyAndLeavesNothingBehindOnFailure) {
    ScopedWorkDir dir;
    std::string path = dir.path() + "/a.rar";
    std::string error;
    ASSERT_TRUE(rar_write_archive(path, {entry("x", bytes_of("first"))}, {}, &error)) << error;
    // A successful write leaves only the archive, with no temporary file beside it.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"a.rar"});

    RarWriterOptions failing;
    failing.encoder = [](const RarWriterEntry&, RarPacked&, std::string*) { return false; };
    // An encoder that fails must leave neither a new file nor a temporary one.
    EXPECT_FALSE(rar_write_archive(path, {entry("x", bytes_of("second"))}, failing, &error));
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"a.rar"});
    EXPECT_EQ(extract(path, "x").data, bytes_of("first")) << "the old archive stays as it was";

    // A directory that does not exist fails with a message, not silently.
    EXPECT_FALSE(rar_write_archive(dir.path() + "/no/such/dir/a.rar", {entry("x", {})}, {}, &error));
    EXPECT_FALSE(error.empty());

    ASSERT_TRUE(rar_write_archive(path, {entry("x", bytes_of("second"))}, {}, &error)) << error;
    EXPECT_EQ(extract(path, "x").data, bytes_of("second"));
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"a.rar"});
}

// --- other extractors as oracles ----------------------------------------------

bool have_program(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    // The shell's `command -v` exits with 0 only when the program is found.
    return std::system(cmd.c_str()) == 0;
}

// Collects the command's whole output. The status is its exit code, or -1 if it did not exit
// normally.
std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int raw = pclose(p);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

TEST(WriterOracle, ArchivesPassAnotherExtractorsTest) {
    // The oracle test runs only where lsar is installed.
    if (!have_program("lsar")) GTEST_SKIP() << "lsar (package unar) not installed";
    ScopedWorkDir dir;
    // Passwords of odd length, exactly one block and one more than a block
    // check the cipher's key set-up against an independent implementation.
    for (const char* password : {"", "abc", "Rk4vN", "0123456789abcdef", "0123456789abcdefg",
                                 "a password well beyond thirty-two characters"}) {
        RarWriterOptions options;
        options.password = password;
        std::string path = dir.path() + "/o.rar";
        std::string error;
        ASSERT_TRUE(rar_write_archive(path, sample_entries(), options, &error)) << error;
        // -t tests every entry. The password goes in single quotes, which none of the listed
        // passwords contain.
        std::string cmd = "lsar -t " + (options.password.empty() ? std::string() : "-p '" + options.password + "' ") +
                          "'" + path + "' 2>&1";
        int status = 0;
        std::string out = run(cmd, &status);
        EXPECT_EQ(status, 0) << out;
        // The summary line must count all four sample entries as passed.
        EXPECT_NE(out.find("4 passed, 0 failed."), std::string::npos) << "password '" << password << "':\n" << out;
    }
}

TEST(WriterOracle, StoredEntriesExtractWithSevenZip) {
    if (!have_program("7z")) GTEST_SKIP() << "7z not installed";
    ScopedWorkDir dir;
    for (const char* password : {"", "secret"}) {
        RarWriterOptions options;
        options.password = password;
        std::string path = dir.path() + "/s.rar";
        std::string out_dir = dir.path() + "/out";
        // The output directory is cleared, so the second password's run cannot pass on files from
        // the first.
        fs::remove_all(out_dir);
        std::string error;
        ASSERT_TRUE(rar_write_archive(path, sample_entries(), options, &error)) << error;
        int status = 0;
        // Without a password, -p- keeps 7z from asking for one.
        std::string log = run("7z x -y -o'" + out_dir + "' " + (*password ? "-p'" + std::string(password) + "' " : "-p- ") +
                                  "'" + path + "' 2>&1",
                              &status);
        ASSERT_EQ(status, 0) << log;
        for (const RarWriterEntry& e : sample_entries()) {
            // Each entry is compared at its own path under the output directory, e.g.
            // out/maps/level1.bin.
            Bytes got = read_bytes(out_dir + "/" + e.name);
            EXPECT_TRUE(got == e.data) << e.name << " with '" << password << "'";
        }
    }
}

}  // namespace
