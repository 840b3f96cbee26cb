// Reading the command line into ProgramOptions.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "app/program.h"
#include "platform/win32.h"

namespace {

bool parse_unsigned(const std::string& text, uint64_t max, uint64_t* out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno || *end || value > max) return false;
    *out = value;
    return true;
}

bool parse_rate(const std::string& text, double* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (errno || *end || !std::isfinite(value) || value <= 0.0 || value > 1000.0) return false;
    *out = value;
    return true;
}

int key_named(const std::string& name) {
    if (strcasecmp(name.c_str(), "up") == 0) return VK_UP;
    if (strcasecmp(name.c_str(), "down") == 0) return VK_DOWN;
    if (strcasecmp(name.c_str(), "escape") == 0) return VK_ESCAPE;
    return 0;
}

bool parse_key(const std::string& text, ScriptedKey* out) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    uint64_t pass = 0;
    if (!parse_unsigned(text.substr(0, colon), UINT32_MAX, &pass)) return false;
    int key = key_named(text.substr(colon + 1));
    if (!key) return false;
    *out = ScriptedKey{pass, key};
    return true;
}

}  // namespace

const char* usage_text() {
    return "usage: korvandelit [--windowed] [-C DIR]\n"
           "       korvandelit [-C DIR] --capture PATH [--frames N] [--fps F] [--clock-ms MS] [--press FRAME:KEY]...\n"
           "\n"
           "Plays the show full screen from the working directory, which holds the archive\n"
           "\"gorvex.yo\" and the data/ directory; when it holds neither, from the installed\n"
           "content (../share/korvandelit beside the program) or, in a build tree, from\n"
           "the content the build made in build/run. Up and Down scroll, Escape ends.\n"
           "\n"
           "  --windowed          play in an 800x600 window instead of full screen\n"
           "  -C DIR              change to DIR before starting\n"
           "  --capture PATH      record instead of showing: no display or sound card needed;\n"
           "                      PATH a directory: PATH/frame-NNNNNN.png for every presented\n"
           "                      frame (the loading picture first), PATH/audio.wav and\n"
           "                      PATH/timeline.jsonl;\n"
           "                      PATH.mkv: one lossless video, H.264 RGB (libx264rgb, qp 0)\n"
           "                      with FLAC sound; PATH.mp4: H.264 yuv420p (libx264, CRF 18)\n"
           "                      with AAC sound; either with PATH.timeline.jsonl beside it\n"
           "  --frames N          frame-loop passes to record (default 180)\n"
           "  --fps F             capture frame rate (default 60): pass P runs at P*1000/F ms\n"
           "  --clock-ms MS       what the system clock reads at pass 0 (default 0)\n"
           "  --press FRAME:KEY   press KEY (up, down or escape) before pass FRAME; repeatable\n"
           "  --help              show this text\n";
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine result;
    ProgramOptions& options = result.options;
    bool capture_only_seen = false;
    std::string capture_only_name;
    auto fail = [&](const std::string& text) {
        result.outcome = CommandLine::Error;
        result.error = text;
        return result;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool has_inline_value = false;
        if (name.rfind("--", 0) == 0) {
            size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
                has_inline_value = true;
            }
        }
        auto takes_value = [&](std::string* out) {
            if (has_inline_value) {
                *out = value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        std::string argument;

        if (name == "--help" || name == "-h") {
            result.outcome = CommandLine::Help;
            return result;
        } else if (name == "--windowed" && !has_inline_value) {
            options.windowed = true;
        } else if (name == "-C") {
            if (!takes_value(&argument) || argument.empty()) return fail("-C needs a directory");
            options.directory = argument;
        } else if (name == "--capture") {
            if (!takes_value(&argument) || argument.empty()) return fail("--capture needs a directory or a .mkv or .mp4 file");
            options.capture_dir = argument;
        } else if (name == "--frames") {
            uint64_t frames = 0;
            if (!takes_value(&argument) || !parse_unsigned(argument, UINT32_MAX, &frames) || frames == 0)
                return fail("--frames needs a whole number of passes from 1 up, not '" + argument + "'");
            options.frames = frames;
        } else if (name == "--fps") {
            if (!takes_value(&argument) || !parse_rate(argument, &options.fps))
                return fail("--fps needs a rate above 0 and at most 1000, not '" + argument + "'");
        } else if (name == "--clock-ms") {
            uint64_t ms = 0;
            if (!takes_value(&argument) || !parse_unsigned(argument, UINT32_MAX, &ms))
                return fail("--clock-ms needs milliseconds from 0 to 4294967295, not '" + argument + "'");
            options.clock_ms = static_cast<uint32_t>(ms);
        } else if (name == "--press") {
            ScriptedKey key{};
            if (!takes_value(&argument) || !parse_key(argument, &key))
                return fail("--press needs FRAME:KEY with KEY up, down or escape, not '" + argument + "'");
            options.keys.push_back(key);
        } else {
            return fail("unknown argument '" + args[i] + "'");
        }
        if (name == "--frames" || name == "--fps" || name == "--clock-ms" || name == "--press") {
            capture_only_seen = true;
            capture_only_name = name;
        }
    }
    if (capture_only_seen && !options.capturing()) return fail(capture_only_name + " only works with --capture DIR");
    return result;
}
