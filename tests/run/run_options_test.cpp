// The options every program on the run layer shares, read for a program that
// accepts only some of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run/run_options.h"

namespace {

// Reads `args` as a program accepting `accepted` would, taking only run
// options: "taken", "not mine: ARG" or the mistake's text, joined by " | ".
std::string read(unsigned accepted, std::vector<std::string> args, RunOptions* out = nullptr) {
    // take looks at args[i] only. When it takes an option with a separate value, it moves i onto
    // that value, so "-C d" yields a single "taken". A refused option leaves its value behind, and
    // that value is then read and refused on its own.
    RunOptionReader reader(accepted);
    RunOptions options;
    std::string said, error;
    for (size_t i = 0; i < args.size(); ++i) {
        if (!said.empty()) said += " | ";
        switch (reader.take(args, i, options, error)) {
        case RunOptionReader::Taken: said += "taken"; break;
        case RunOptionReader::NotMine: said += "not mine: " + args[i]; break;
        case RunOptionReader::Mistake: said += error; break;
        }
    }
    // finish checks the options against each other once every argument is read, so its mistake
    // follows the per-argument results.
    if (!reader.finish(options, error)) said += " | " + error;
    if (out) *out = options;
    return said;
}

TEST(RunOptions, AProgramGetsOnlyTheOptionsItAccepts) {
    const unsigned viewer = kDirectoryOption | kCaptureOptions;
    EXPECT_EQ(read(kAllRunOptions, {"--windowed", "-C", "d"}), "taken | taken");
    EXPECT_EQ(read(viewer, {"--windowed"}), "not mine: --windowed") << "a program that always shows a window";
    EXPECT_EQ(read(kDirectoryOption, {"--capture", "out", "-C", "d"}), "not mine: --capture | not mine: out | taken");
    EXPECT_EQ(read(viewer, {"--turntable", "3"}), "not mine: --turntable | not mine: 3");
    // --fps 30 alone is taken, and finish then rejects it because no capture path was given.
    EXPECT_EQ(read(viewer, {"--fps", "30"}), "taken | --fps only works with --capture DIR");
    // A rate of 0 is a mistake raised by take itself, which still moves past the value, so four
    // arguments give two entries.
    EXPECT_EQ(read(viewer, {"--fps", "0", "--capture", "o"}),
              "--fps needs a rate above 0 and at most 1000, not '0' | taken");

    RunOptions options;
    // Both the "--opt=value" form and the separate-value form are taken; "3:escape" puts 3 into
    // the key's pass.
    EXPECT_EQ(read(viewer, {"--capture=out.mkv", "--press=3:escape", "--clock-ms", "7"}, &options), "taken | taken | taken");
    EXPECT_EQ(options.capture.path, "out.mkv");
    ASSERT_EQ(options.capture.keys.size(), 1u);
    EXPECT_EQ(options.capture.keys[0].pass, 3u);
    EXPECT_EQ(options.capture.clock_ms, 7u);
    EXPECT_FALSE(options.windowed);
}

TEST(RunOptions, TheCapturePathIsAnchoredWhereTheCommandWasGiven) {
    RunOptions options;
    options.capture.path = "out/frames";
    // anchor_capture_path keeps the path as typed in shown_path and makes path absolute against
    // the current directory.
    options.anchor_capture_path();
    EXPECT_EQ(options.capture.shown_path, "out/frames");
    EXPECT_TRUE(std::filesystem::path(options.capture.path).is_absolute()) << options.capture.path;
    EXPECT_EQ(std::filesystem::path(options.capture.path), std::filesystem::current_path() / "out/frames");

    RunOptions live;
    // With no capture path set, anchoring leaves the options not capturing.
    live.anchor_capture_path();
    EXPECT_FALSE(live.capturing()) << "no capture, nothing to anchor";
}

TEST(RunOptions, HelpLinesNameEveryOptionInOneColumn) {
    const std::string help = std::string(kDirectoryHelp) + windowed_help(640, 480) + kCaptureHelp;
    for (const char* option : {"-C DIR", "--windowed", "640x480", "--capture PATH", "--frames N", "--fps F",
                               "--clock-ms MS", "--press FRAME:KEY"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 86u) << line;
        // Only columns from 2 on are checked: an option line has its '-' at column 2, and any
        // other line is spaces up to column 22, where the descriptions start.
        EXPECT_EQ(line.find_first_not_of(' ', 2), line[2] == '-' ? 2u : 22u) << line;
    }
}

}  // namespace
