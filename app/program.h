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
// Every option is one of the run layer's (run/run_options.h). parse_command_line
// never exits and never prints; run_program returns the process's exit code
// (0 normal end, 1 failure shown in a message box).
#pragma once

#include <string>
#include <vector>

#include "run/run_options.h"

struct CommandLine {
    enum Outcome { Run, Help, Error } outcome = Run;
    RunOptions options;
    std::string error;  // for Error: what is wrong, naming the argument
};

CommandLine parse_command_line(const std::vector<std::string>& args);
std::string usage_text();

int run_program(const RunOptions& options);
