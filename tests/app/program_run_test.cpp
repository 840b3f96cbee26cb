// The built program run as a user would: capture determinism, the texts and
// exit codes of its failures, and its command line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/scoped_work_dir.h"

namespace fs = std::filesystem;

namespace {

using Outcome = ProgramOutcome;
const std::string& kProgram = kProgramPath;
// env is handed on to run_korvandelit unchanged. The no-display case passes an env command that
// unsets display variables.
Outcome run_program(const std::string& args, const std::string& env = "") { return run_korvandelit(args, env); }
std::string slurp(const fs::path& path) { return slurp_file(path.string()); }

// Sample frames of a capture's WAV (44100 Hz 16-bit stereo, canonical header).
size_t wav_sample_frames(const std::string& wav) {
    // In the canonical header, the "data" tag sits at byte 36 and its little-endian 32-bit byte
    // count at byte 40. Anything shorter, or laid out otherwise, reads as zero frames.
    if (wav.size() < 44 || wav.compare(36, 4, "data") != 0) return 0;
    const unsigned char* n = reinterpret_cast<const unsigned char*>(wav.data()) + 40;
    // Four bytes make one 16-bit stereo frame, so a byte count of 8820 gives 2205 frames.
    return (size_t(n[0]) | size_t(n[1]) << 8 | size_t(n[2]) << 16 | size_t(n[3]) << 24) / 4;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped, not failed, when the built program is absent.
        if (!fs::exists(kProgram)) GTEST_SKIP() << "korvandelit is not built at " << kProgram;
    }

    // with_over=false leaves over.png out, which the failure test turns into its "Failed to load
    // over.png" text.
    void write_show_files(bool with_over = true) { write_test_show(work, with_over); }

    // Each test runs inside its own scratch directory, so relative paths such as "first", "show"
    // and "out" land there.
    ScopedWorkDir work;
};

TEST_F(Program, TwoCapturesAreByteIdentical) {
    write_show_files();
    // --clock-ms 5000 pins the starting clock, so two runs can match byte for byte. The down key
    // is scripted for pass 1.
    const std::string args = "-C show --frames 3 --press 1:down --clock-ms 5000";
    Outcome first = run_program("--capture first " + args);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, "korvandelit: wrote 4 frames to first\n");
    Outcome second = run_program("--capture second " + args);
    ASSERT_EQ(second.code, 0) << second.err;

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("first")) names.push_back(entry.path().filename().string());
    // directory_iterator yields entries in no set order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"audio.wav", "frame-000000.png", "frame-000001.png", "frame-000002.png",
                                               "frame-000003.png", "timeline.jsonl"}));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string a = slurp(fs::path("first") / name);
        EXPECT_GT(a.size(), 0u);
        // EXPECT_TRUE on the comparison keeps a mismatch from printing both whole binary files.
        EXPECT_TRUE(a == slurp(fs::path("second") / name));
    }

    // Three passes at 60 passes a second: 50 ms of sound, the last pass's included.
    EXPECT_EQ(wav_sample_frames(slurp("first/audio.wav")), 2205u);

    std::istringstream timeline(slurp("first/timeline.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(timeline, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    // The times step by 1000/60 ms truncated (5000, 5016, 5033). The down key pressed at pass 1
    // first shows as scroll 100 in frame 2's line.
    const char* heads[] = {"{\"frame\": 0, \"time_ms\": 5000, \"scroll\": 0, \"spectrum\": [",
                           "{\"frame\": 1, \"time_ms\": 5016, \"scroll\": 0, \"spectrum\": [",
                           "{\"frame\": 2, \"time_ms\": 5033, \"scroll\": 100, \"spectrum\": ["};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(heads[i], 0), 0u) << lines[i].substr(0, 80);
        // Three commas separate frame, time_ms, scroll and the spectrum, and 255 more separate 256
        // spectrum values.
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 3 + 255) << "256 spectrum values";
        EXPECT_EQ(lines[i].substr(lines[i].size() - 2), "]}");
    }
}

TEST_F(Program, CaptureEndsEarlyOnScriptedEscapeAndReplacesAnEarlierCapture) {
    write_show_files();
    ASSERT_EQ(run_program("-C show --capture out --frames 5").code, 0);
    // The second run writes into the same out directory. At 10 fps each pass is 100 ms, so escape
    // at pass 1 leaves two timeline lines, and 2 × 4410 = 8820 sample frames.
    Outcome shorter = run_program("-C show --capture out --frames 50 --press 1:escape --fps 10");
    ASSERT_EQ(shorter.code, 0) << shorter.err;
    EXPECT_EQ(shorter.out, "korvandelit: wrote 3 frames to out\n");
    EXPECT_FALSE(fs::exists("out/frame-000003.png")) << "frames of the earlier, longer capture are gone";
    std::string timeline = slurp("out/timeline.jsonl");
    EXPECT_EQ(std::count(timeline.begin(), timeline.end(), '\n'), 2);
    EXPECT_NE(timeline.find("\"frame\": 1, \"time_ms\": 100,"), std::string::npos);
    EXPECT_EQ(wav_sample_frames(slurp("out/audio.wav")), 8820u) << "two passes of 100 ms";
}

TEST_F(Program, FailuresPrintTheirTextAndExitWithOne) {
    write_show_files(/*with_over=*/false);
    Outcome missing = run_program("-C show --capture out --frames 2");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "Failed to load over.png\nfile not found: over.png\n");
    EXPECT_TRUE(missing.out.empty());

    // With the display variables unset, the program must fail with exit code 1 rather than open a
    // window.
    Outcome no_display = run_program("-C show", "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
    EXPECT_EQ(no_display.code, 1);
    const std::string text = "No display: run with --capture DIR to record frames instead\n";
    // Display libraries probed on the way may print a line of their own first.
    ASSERT_GE(no_display.err.size(), text.size()) << no_display.err;
    // Only the end of standard error is compared, because earlier lines may come from display
    // libraries.
    EXPECT_EQ(no_display.err.substr(no_display.err.size() - text.size()), text);

    Outcome no_dir = run_program("-C no-such-dir --capture out");
    EXPECT_EQ(no_dir.code, 1);
    EXPECT_NE(no_dir.err.find("cannot change to directory no-such-dir"), std::string::npos) << no_dir.err;

    // A plain file named blocked stands where the capture directory should be created. The message
    // names its absolute path.
    work.write("blocked", "a file, not a directory");
    Outcome blocked = run_program("-C show --capture blocked");
    EXPECT_EQ(blocked.code, 1);
    EXPECT_EQ(blocked.err, "cannot create the capture directory " + (fs::path(work.path()) / "blocked").string() + "\n");
}

// A damaged archive entry once ended in the same "file not found" as a missing
// file, and music that would not load left a silent show with no word why.
// Both now add one line to standard error; the failure texts stay as they were
// and the show still plays without its music.
TEST_F(Program, DamagedArchiveEntryAndUnloadableMusicEachSayWhy) {
    const std::string korvtool = std::string(KORV_BIN_DIR) + "/korvtool";
    if (!fs::exists(korvtool)) GTEST_SKIP() << "korvtool is not built at " << korvtool;
    write_show_files();

    // Each music case swaps data/quality.xm and expects its own reason in a single warning line,
    // while the run still exits 0 and writes frame 2.
    const struct {
        const char* name;
        bool present;
        std::string bytes;
        const char* reason;
    } music_cases[] = {
        {"missing", false, "", "No such file or directory"},
        {"empty", true, "", "empty file"},
        {"not a module", true, "this is no tracker module", "not a module that can be played"},
    };
    for (const auto& c : music_cases) {
        SCOPED_TRACE(c.name);
        fs::remove("show/data/quality.xm");
        if (c.present) work.write("show/data/quality.xm", c.bytes);
        Outcome outcome = run_program("-C show --capture out --frames 2");
        EXPECT_EQ(outcome.code, 0) << "the show plays on without music";
        EXPECT_EQ(outcome.err, std::string("korvandelit: no music: data/quality.xm: ") + c.reason +
                                   "; the show plays on without it\n");
        EXPECT_TRUE(fs::exists("out/frame-000002.png"));
    }

    // The pictures in an archive, stored, so that one byte of load.png can be
    // damaged in place; data/ has none of them to fall back on.
    fs::create_directories("packed/data");
    // The pictures move to the scratch root, so korvtool packs them under bare names and show/data
    // no longer holds them.
    for (const char* name : {"load.png", "over.png", "report.png"}) fs::rename(fs::path("show/data") / name, name);
    // --store keeps the picture bytes verbatim in the archive, which is what lets the find below
    // locate load.png inside it.
    ASSERT_EQ(std::system(("'" + korvtool + "' rar create packed/gorvex.yo load.png over.png report.png --store" +
                           " >/dev/null")
                              .c_str()),
              0);
    Outcome whole = run_program("-C packed --capture out --frames 1");
    EXPECT_EQ(whole.code, 0) << whole.err;
    EXPECT_EQ(whole.err, "korvandelit: no music: data/quality.xm: No such file or directory; the show plays on "
                         "without it\n");

    std::string archive = slurp("packed/gorvex.yo");
    const std::string load = slurp("load.png");
    size_t at = archive.find(load);
    ASSERT_NE(at, std::string::npos);
    // Flipping bit 0x20 of the middle byte of load.png's stored copy makes that entry fail its
    // check while the archive still lists it.
    archive[at + load.size() / 2] ^= 0x20;
    work.write("packed/gorvex.yo", archive);
    Outcome damaged = run_program("-C packed --capture out --frames 1");
    EXPECT_EQ(damaged.code, 1);
    EXPECT_EQ(damaged.err,
              "korvandelit: gorvex.yo: load.png fails its check (damaged archive)\n"
              "Failed to load load.png\nfile not found: load.png\n");

    // A name the archive does not list is only not found, as before.
    ASSERT_EQ(std::system(("'" + korvtool + "' rar create packed/gorvex.yo over.png --store >/dev/null").c_str()), 0);
    Outcome absent = run_program("-C packed --capture out --frames 1");
    EXPECT_EQ(absent.code, 1);
    EXPECT_EQ(absent.err, "Failed to load load.png\nfile not found: load.png\n");
}

// Exit code 0 for --help and 2 for a misused option. The misuse text goes to standard error only.
TEST_F(Program, CommandLineHelpAndMistakes) {
    Outcome help = run_program("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("usage: korvandelit", 0), 0u);
    Outcome wrong = run_program("--frames 3");
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.err, "korvandelit: --frames only works with --capture DIR\nTry 'korvandelit --help' for the options.\n");
    EXPECT_TRUE(wrong.out.empty());
}

TEST_F(Program, WithNothingToPlayHereItPlaysWhatItsBuildMade) {
    // The build's content is expected in a run folder beside the binary's folder.
    const std::string run_dir = std::string(KORV_BIN_DIR) + "/../run";
    if (!fs::exists(run_dir + "/gorvex.yo")) GTEST_SKIP() << "the build made no content in " << run_dir;
    // With no gorvex.yo or data/ in the scratch directory, the program falls back to the build's
    // content and says so on standard error.
    Outcome outcome = run_program("--capture out --frames 2");
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("no gorvex.yo or data/ here, playing from "), std::string::npos) << outcome.err;
    EXPECT_TRUE(fs::exists("out/frame-000002.png")) << "the capture stays where the command was given";

    // A data/ folder alone, even without pictures, makes the working directory the content, so
    // load.png is then missing.
    work.write("data/readme.txt", "a data directory of its own, even without the pictures");
    Outcome own = run_program("--capture out --frames 2");
    EXPECT_EQ(own.code, 1);
    EXPECT_EQ(own.err, "Failed to load load.png\nfile not found: load.png\n");
}

// The installed layout moved to an arbitrary prefix: the program finds the
// content through its own location and plays it silently from anywhere.
TEST_F(Program, AnInstalledCopyPlaysFromAnyDirectoryWithoutAWord) {
    // The binary and the content are copied into prefix/bin and prefix/share/korvandelit, the
    // installed layout, and the run happens from an unrelated folder.
    const fs::path run_dir = fs::path(KORV_BIN_DIR) / "../run";
    if (!fs::exists(run_dir / "gorvex.yo")) GTEST_SKIP() << "the build made no content in " << run_dir;
    const fs::path prefix = fs::path(work.path()) / "opt/korv";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/korvandelit/data");
    fs::copy_file(kProgram, prefix / "bin/korvandelit");
    fs::copy_file(run_dir / "gorvex.yo", prefix / "share/korvandelit/gorvex.yo");
    fs::copy_file(run_dir / "data/quality.xm", prefix / "share/korvandelit/data/quality.xm");
    fs::create_directories("elsewhere");
    fs::current_path("elsewhere");

    Outcome outcome;
    // The copied binary is started through the shell directly, with leak detection switched off
    // and both streams written to files that are read back.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 '" + (prefix / "bin/korvandelit").string() +
                          "' --capture out --frames 2 >stdout.txt 2>stderr.txt";
    int status = std::system(command.c_str());
    // std::system returns a wait status, so WIFEXITED and WEXITSTATUS give the exit code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp("stderr.txt");
    // Unlike the build-tree fallback, an installed copy prints nothing at all.
    EXPECT_EQ(slurp("stderr.txt"), "");
    EXPECT_TRUE(fs::exists("out/frame-000002.png")) << "the capture stays where the command was given";
    EXPECT_TRUE(fs::exists("out/audio.wav"));
}

}  // namespace
