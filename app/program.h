// The program as a whole: its command line and its run.
//
//   korvandelit                  full screen, from the working directory
//   korvandelit --windowed       in a window of 800x600
//   korvandelit -C DIR           from DIR (where "gorvex.yo" and data/ are)
//   korvandelit --capture DIR [--frames N] [--fps F] [--clock-ms MS]
//               [--press FRAME:KEY]...
//                                no window, no sound card: every presented
//                                frame goes to DIR as a PNG, the sound to
//                                DIR/audio.wav, one line per frame-loop pass
//                                to DIR/timeline.jsonl; all clocks follow the
//                                pass number, so two captures are identical
//
// parse_command_line never exits and never prints; run_program returns the
// process's exit code (0 normal end, 1 failure shown in a message box).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScriptedKey {
    uint64_t pass;    // delivered before this frame-loop pass
    int virtual_key;  // VK_UP, VK_DOWN or VK_ESCAPE
};

struct ProgramOptions {
    bool windowed = false;
    std::string directory;  // empty: the working directory
    std::string capture_dir;  // empty: a live run on the display
    uint64_t frames = 180;  // passes of the frame loop a capture runs
    double fps = 60.0;
    uint32_t clock_ms = 0;  // what timeGetTime reads at pass 0
    std::vector<ScriptedKey> keys;

    bool capturing() const { return !capture_dir.empty(); }
};

struct CommandLine {
    enum Outcome { Run, Help, Error } outcome = Run;
    ProgramOptions options;
    std::string error;  // for Error: what is wrong, naming the argument
};

CommandLine parse_command_line(const std::vector<std::string>& args);
const char* usage_text();

int run_program(const ProgramOptions& options);
