// The command-line options every program on the run layer shares, read the
// same way and explained by the same --help lines:
//
//   -C DIR              change to DIR before starting
//   --windowed          a window instead of full screen (a program that
//                       always shows a window leaves it out)
//   --capture PATH      record instead of showing (run/capture.h)
//   --frames N, --fps F, --clock-ms MS, --press FRAME:KEY
//                       how the capture runs; refused without --capture
//
// A program reads its own arguments and hands every other one to
// RunOptionReader::take, which takes it (with its value) when it is one of
// the options the program accepts; after the last argument, finish() refuses
// capture settings given without a capture. Values are written "--fps 30" or
// "--fps=30". Nothing here prints or exits: a mistake comes back as a text
// naming the argument, for the program to print with its usage hint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ScriptedKey {
    uint64_t pass;    // delivered before this frame-loop pass
    int virtual_key;  // VK_UP, VK_DOWN or VK_ESCAPE
};

struct CaptureOptions {
    std::string path;        // empty: a live run on the display
    std::string shown_path;  // the path as the user gave it, for messages
    uint64_t frames = 180;   // passes of the frame loop a capture runs
    double fps = 60.0;
    uint32_t clock_ms = 0;  // what timeGetTime reads at pass 0
    std::vector<ScriptedKey> keys;

    bool active() const { return !path.empty(); }
};

struct RunOptions {
    bool windowed = false;
    std::string directory;  // empty: the working directory
    CaptureOptions capture;

    bool capturing() const { return capture.active(); }
    // The capture goes where the command was given, whatever -C enters
    // later: its path becomes absolute (shown_path keeps it as given).
    void anchor_capture_path();
};

enum RunOptionSet : unsigned {
    kDirectoryOption = 1u << 0,  // -C
    kWindowedOption = 1u << 1,   // --windowed
    kCaptureOptions = 1u << 2,   // --capture, --frames, --fps, --clock-ms, --press
    kAllRunOptions = kDirectoryOption | kWindowedOption | kCaptureOptions,
};

class RunOptionReader {
public:
    enum Result { NotMine, Taken, Mistake };

    explicit RunOptionReader(unsigned accepted = kAllRunOptions) : accepted_(accepted) {}

    // Looks at args[i]; when it is an accepted option, stores it in `options`
    // and moves `i` past its value. Mistake: `error` says what is wrong.
    Result take(const std::vector<std::string>& args, size_t& i, RunOptions& options, std::string& error);
    // After the last argument: false when a capture setting came without --capture.
    bool finish(const RunOptions& options, std::string& error) const;

private:
    unsigned accepted_;
    std::string capture_only_;  // the last capture setting seen
};

// Empty when PATH can be a capture; else why not: an extension that names
// another picture, sound or video format, which a user would expect as one
// file rather than a directory of that name.
std::string capture_path_mistake(const std::string& path);

// The --help lines of the options (two spaces, the option, its text from
// column 23), for a program's usage text.
extern const char kDirectoryHelp[];
extern const char kCaptureHelp[];
// --windowed, naming the window's size.
std::string windowed_help(int width, int height);
