// Archives made by the compressor, read by two other RAR readers run as black
// boxes: lsar/unar (package unar) and libunarr (through tests/unarr_check).
// Each case is skipped when its reader is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "archive/rar_compress.h"
#include "tests/archive/compress_corpus.h"
#include "tests/archive/rar_test_util.h"
#include "tests/support/scoped_work_dir.h"

namespace cc = compress_corpus;
namespace fs = std::filesystem;

namespace {

// Runs the shell's command -v on the name with all output discarded; a zero status from
// std::system counts as found, and anything else, including a shell that could not start, counts
// as absent, which makes the calling test skip.
bool have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Path of the helper program in the build's binary directory; the libunarr test skips when no file
// exists at this path.
std::string unarr_check() { return std::string(KORV_BIN_DIR) + "/unarr_check"; }

// One archive to write and check: what labels failure messages, level and audio_channels go to the
// compressor, solid goes to both encoder and writer, and an empty password means no encryption.
// audio_channels is 0 in the plain cases, kRarAudioAuto where the channel count is guessed, and 1
// to 4 where it is fixed.
struct Archive {
    Archive(std::string what_, std::vector<RarWriterEntry> entries_, int level_ = 3, int audio_channels_ = 0,
            bool solid_ = false, std::string password_ = std::string())
        : what(std::move(what_)), entries(std::move(entries_)), level(level_), audio_channels(audio_channels_),
          solid(solid_), password(std::move(password_)) {}
    std::string what;
    std::vector<RarWriterEntry> entries;
    int level;
    int audio_channels;
    bool solid;
    std::string password;
};

RarWriterEntry entry(const std::string& name, Bytes data) {
    RarWriterEntry e;
    e.name = name;
    e.data = std::move(data);
    return e;
}

// Builds the same list for both readers, so unar and libunarr see identical archives. The list
// covers the mixed set at levels 1 to 5, solid and guessed-multimedia variants, fixed channel
// counts, many short prefixes, one entry past the window and two encrypted sets.
std::vector<Archive> archives() {
    const Bytes text = cc::text(90000, 1);
    std::vector<RarWriterEntry> mixed = {
        entry("empty", {}),           entry("one", {'z'}),
        entry("text.txt", text),      entry("runs.bin", cc::runs(60000, 2)),
        entry("noise.bin", cc::noise(20000, 3)), entry("sound.wav", cc::wav(30000, 2, 16, 4)),
        entry("mono8.wav", cc::wav(20000, 1, 8, 5)), entry("empty2", {}),
        entry("again.txt", Bytes(text.begin() + 500, text.begin() + 40000)),
    };
    // Ends of entries fall on every bit position of their last byte.
    std::vector<RarWriterEntry> prefixes;
    // n runs 1, 62, 123 and so on up to 2990, which gives fifty prefixes of the same text; the odd
    // step spreads their lengths over every remainder.
    for (size_t n = 1; n < 3000; n += 61) prefixes.push_back(entry("p" + std::to_string(n), Bytes(text.begin(), text.begin() + n)));
    std::vector<Archive> list;
    for (int level = 1; level <= 5; ++level) list.push_back({"mixed", mixed, level});
    list.push_back({"mixed, solid", mixed, 3, 0, true});
    list.push_back({"mixed, solid, -m5", mixed, 5, 0, true});
    list.push_back({"mixed, multimedia guessed", mixed, 3, kRarAudioAuto});
    list.push_back({"mixed, multimedia guessed, solid", mixed, 4, kRarAudioAuto, true});
    // The same 8-bit mono samples, one byte channel, and a 16-bit stereo WAV, four byte channels,
    // are packed at level 2 with each fixed count from 1 to 4. Only count 1 fits the raw entry and
    // only count 4 fits the WAV, and the archive is solid for the even counts 2 and 4.
    for (int channels = 1; channels <= 4; ++channels)
        list.push_back({"sound in " + std::to_string(channels) + " channels",
                        {entry("raw", cc::samples(20000, 1, 8, 6)), entry("s.wav", cc::wav(9000, 2, 16, 7))},
                        2,
                        channels,
                        channels % 2 == 0});
    list.push_back({"prefixes", prefixes, 3});
    list.push_back({"prefixes, solid", prefixes, 3, 0, true});
    list.push_back({"beyond the window", {entry("big", cc::beyond_window(8))}, 1});
    list.push_back({"mixed, password", mixed, 3, 0, false, "Rk4vN"});
    list.push_back({"mixed, solid, password", mixed, 5, kRarAudioAuto, true, "secret"});
    return list;
}

// The failure is only recorded with the writer's error text and the function still returns. The
// reader command that follows then fails on its own and reports the archive by its trace.
std::string write_archive(const Archive& a, const std::string& path) {
    RarWriterOptions options;
    RarCompressOptions packing;
    packing.level = a.level;
    packing.audio_channels = a.audio_channels;
    options.encoder = rar_compress_encoder(packing, a.solid);
    options.solid = a.solid;
    options.password = a.password;
    std::string error;
    EXPECT_TRUE(rar_write_archive(path, a.entries, options, &error)) << error;
    return path;
}

// ASSERT_TRUE inside a helper returns from the helper only. A missing file therefore stops the
// checks for the rest of this archive, but the calling loop goes on to the next archive.
void expect_files(const Archive& a, const std::string& dir) {
    for (const RarWriterEntry& e : a.entries) {
        const std::string path = dir + "/" + e.name;
        ASSERT_TRUE(fs::exists(path)) << a.what << ": " << e.name << " missing";
        EXPECT_TRUE(read_bytes(path) == e.data) << a.what << ": " << e.name << " differs";
    }
}

}  // namespace

TEST(CompressOracle, UnarTestsAndExtractsEveryArchive) {
    if (!have("lsar") || !have("unar")) GTEST_SKIP() << "lsar/unar (package unar) not installed";
    ScopedWorkDir dir;
    for (const Archive& a : archives()) {
        SCOPED_TRACE(a.what + " at -m" + std::to_string(a.level));
        write_archive(a, "a.rar");
        // The password goes in single quotes after -p on both command lines; unencrypted archives
        // add nothing.
        const std::string pw = a.password.empty() ? "" : "-p '" + a.password + "' ";
        EXPECT_EQ(std::system(("lsar -t " + pw + "a.rar >lsar.out 2>&1").c_str()), 0);
        // out is cleared before each extraction so that files left by the previous archive cannot
        // satisfy expect_files.
        fs::remove_all("out");
        ASSERT_EQ(std::system(("unar -q -D -o out " + pw + "a.rar >/dev/null 2>&1").c_str()), 0);
        expect_files(a, "out");
    }
}

TEST(CompressOracle, LibunarrExtractsEveryArchiveWithoutPassword) {
    if (!fs::exists(unarr_check())) GTEST_SKIP() << "unarr_check not built (libunarr not installed)";
    ScopedWorkDir dir;
    for (const Archive& a : archives()) {
        if (!a.password.empty()) continue;  // libunarr has no way to take one
        SCOPED_TRACE(a.what + " at -m" + std::to_string(a.level));
        write_archive(a, "a.rar");
        fs::remove_all("out");
        fs::create_directory("out");
        // The helper's stderr goes to unarr.err and is printed only when the exit status is not
        // zero.
        EXPECT_EQ(std::system((unarr_check() + " a.rar out 2>unarr.err").c_str()), 0)
            << std::string(read_bytes("unarr.err").begin(), read_bytes("unarr.err").end());
        expect_files(a, "out");
    }
}
