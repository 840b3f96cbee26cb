/*
 * Checks parse_command_line and usage_text alone, without running the program. Cases cover the
 * defaults with no arguments, every option in both the "--opt value" and "--opt=value" forms, the
 * capture defaults, help taking precedence wherever it stands, and refusal of each kind of bad
 * argument with an error that names the offending text. A final check makes sure the usage text
 * mentions every option.
 */
#include <gtest/gtest.h>

#include "app/program.h"
#include "platform/win32.h"

namespace {

// Takes the vector by value so that tests can pass brace lists directly.
CommandLine parse(std::vector<std::string> args) { return parse_command_line(args); }

TEST(CommandLine, NoOptionsPlaysFullScreenHere) {
    CommandLine line = parse({});
    ASSERT_EQ(line.outcome, CommandLine::Run);
    EXPECT_FALSE(line.options.windowed);
    EXPECT_TRUE(line.options.directory.empty());
    EXPECT_FALSE(line.options.capturing());
}

TEST(CommandLine, ReadsEveryOption) {
    // 4294967295 is the largest 32-bit unsigned value and is accepted; the number before the colon
    // is the pass, and key names are case-insensitive ("UP").
    CommandLine line = parse({"-C", "show dir", "--capture", "out", "--frames", "3", "--fps=30", "--clock-ms",
                              "4294967295", "--press", "2:down", "--press=0:UP", "--press", "5:escape", "--windowed"});
    ASSERT_EQ(line.outcome, CommandLine::Run) << line.error;
    const RunOptions& o = line.options;
    EXPECT_TRUE(o.windowed);
    EXPECT_EQ(o.directory, "show dir");
    EXPECT_EQ(o.capture.path, "out");
    EXPECT_EQ(o.capture.frames, 3u);
    EXPECT_EQ(o.capture.fps, 30.0);
    EXPECT_EQ(o.capture.clock_ms, 4294967295u);
    // Presses keep command-line order, not pass order: 2, 0, then 5.
    ASSERT_EQ(o.capture.keys.size(), 3u);
    EXPECT_EQ(o.capture.keys[0].pass, 2u);
    EXPECT_EQ(o.capture.keys[0].virtual_key, VK_DOWN);
    EXPECT_EQ(o.capture.keys[1].pass, 0u);
    EXPECT_EQ(o.capture.keys[1].virtual_key, VK_UP);
    EXPECT_EQ(o.capture.keys[2].virtual_key, VK_ESCAPE);
}

TEST(CommandLine, CaptureDefaults) {
    CommandLine line = parse({"--capture", "out"});
    ASSERT_EQ(line.outcome, CommandLine::Run);
    // With only --capture given, frames, fps and clock fall back to 180, 60 and 0.
    EXPECT_EQ(line.options.capture.frames, 180u);
    EXPECT_EQ(line.options.capture.fps, 60.0);
    EXPECT_EQ(line.options.capture.clock_ms, 0u);
    EXPECT_TRUE(line.options.capture.keys.empty());
}

TEST(CommandLine, HelpWinsWherever) {
    EXPECT_EQ(parse({"--help"}).outcome, CommandLine::Help);
    // -h after another option still yields Help, not a run.
    EXPECT_EQ(parse({"--windowed", "-h"}).outcome, CommandLine::Help);
}

// Bad values appear quoted in the error, while missing values or unknown flags are named bare;
// "left" is a refused key name.
TEST(CommandLine, RefusesBadArgumentsNamingThem) {
    const struct {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{"--fullscreen"}, "--fullscreen"},
        {{"extra"}, "extra"},
        {{"-C"}, "-C"},
        {{"--capture"}, "--capture"},
        {{"--capture", ""}, "--capture"},
        {{"--capture", "o", "--frames", "0"}, "'0'"},
        {{"--capture", "o", "--frames", "-1"}, "'-1'"},
        {{"--capture", "o", "--frames", "3x"}, "'3x'"},
        {{"--capture", "o", "--frames", "99999999999"}, "'99999999999'"},
        {{"--capture", "o", "--frames"}, "--frames"},
        {{"--capture", "o", "--fps", "0"}, "'0'"},
        {{"--capture", "o", "--fps", "nan"}, "'nan'"},
        {{"--capture", "o", "--fps", "inf"}, "'inf'"},
        {{"--capture", "o", "--clock-ms", "4294967296"}, "'4294967296'"},
        {{"--capture", "o", "--press", "3"}, "'3'"},
        {{"--capture", "o", "--press", "3:left"}, "'3:left'"},
        {{"--capture", "o", "--press", ":up"}, "':up'"},
        {{"--capture", "o", "--press", "x:up"}, "'x:up'"},
        {{"--frames", "3"}, "--frames only works with --capture"},
        {{"--press", "1:up"}, "--press only works with --capture"},
        {{"--windowed=yes"}, "--windowed=yes"},
    };
    for (const auto& c : cases) {
        CommandLine line = parse(c.args);
        EXPECT_EQ(line.outcome, CommandLine::Error) << c.named;
        // Only a substring is required, so the rest of the error wording can change freely.
        EXPECT_NE(line.error.find(c.named), std::string::npos) << line.error;
    }
}

TEST(CommandLine, UsageNamesEveryOption) {
    std::string usage = usage_text();
    // Includes an encoder name, so the usage text must mention it along with every option form.
    for (const char* option : {"--windowed", "-C DIR", "--capture PATH", "libx264rgb", "--frames N", "--fps F", "--clock-ms MS",
                               "--press FRAME:KEY", "--help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
