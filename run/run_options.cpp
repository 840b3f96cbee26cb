/*
 * Reads the run-layer options from a program's arguments one at a time and fills a RunOptions.
 * RunOptionReader::take splits a "--name=value" argument and matches the name only against the
 * option groups the reader was built to accept. It parses the value with the local number, rate
 * and key parsers and answers NotMine, Taken or Mistake; a Mistake comes with a text. take also
 * remembers the last capture setting it took, so that finish can refuse it when no --capture path
 * was given.
 */
#include "run/run_options.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/win32.h"

namespace {

// The leading-digit test keeps out what strtoull would otherwise accept: spaces, '+' and '-',
// where "-1" wraps to a huge value. The whole text must be used and must not exceed max. For
// example, "12x" fails on *end, and "4294967296" with max UINT32_MAX fails the range test.
bool parse_unsigned(const std::string& text, uint64_t max, uint64_t* out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // Cleared first so that an ERANGE from this call is not confused with an older one.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno || *end || value > max) return false;
    *out = value;
    return true;
}

// Takes the strtod syntax, then refuses trailing text, overflow, NaN, infinity and anything
// outside (0, 1000]. "1e3" passes as 1000 and "0" fails; *out is written only on success.
bool parse_rate(const std::string& text, double* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (errno || *end || !std::isfinite(value) || value <= 0.0 || value > 1000.0) return false;
    *out = value;
    return true;
}

// Matches case-insensitively; an unknown name gives 0, which parse_key refuses.
int key_named(const std::string& name) {
    if (strcasecmp(name.c_str(), "up") == 0) return VK_UP;
    if (strcasecmp(name.c_str(), "down") == 0) return VK_DOWN;
    if (strcasecmp(name.c_str(), "escape") == 0) return VK_ESCAPE;
    return 0;
}

// Splits at the first colon, so "30:Up" gives pass 30 with VK_UP, while ":up" and "30:" both fail.
// The pass is capped at UINT32_MAX although it is stored in 64 bits.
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

// Only the last extension counts, compared without case. "out.MOV" is refused; "out.mkv", "frames"
// and any extension not in the list give the empty text.
std::string capture_path_mistake(const std::string& path) {
    static const char* const kOtherFormats[] = {".avi", ".mov", ".webm", ".m4v", ".mpg",  ".mpeg",
                                                ".ogv", ".wmv", ".flv",  ".ts",  ".gif",  ".png",
                                                ".jpg", ".jpeg", ".wav", ".mp3", ".ogg",  ".flac"};
    std::string extension = std::filesystem::path(path).extension().string();
    for (const char* other : kOtherFormats)
        if (strcasecmp(extension.c_str(), other) == 0)
            return "cannot capture to " + path + ": unknown extension " + extension +
                   " (use .mkv, .mp4, or a directory for PNG frames)";
    return "";
}

const char kDirectoryHelp[] = "  -C DIR              change to DIR before starting\n";

const char kCaptureHelp[] =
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
    "  --press FRAME:KEY   press KEY (up, down or escape) before pass FRAME; repeatable\n";

std::string windowed_help(int width, int height) {
    char line[96];
    std::snprintf(line, sizeof line, "  --windowed          play in an %dx%d window instead of full screen\n", width,
                  height);
    return line;
}

void RunOptions::anchor_capture_path() {
    if (!capturing()) return;
    capture.shown_path = capture.path;
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(capture.path, ignored);
    if (!absolute.empty()) capture.path = absolute.string();
}

// Only names starting with "--" are split at '=', so "-C=dir" stays one name, matches nothing and
// comes back NotMine.
RunOptionReader::Result RunOptionReader::take(const std::vector<std::string>& args, size_t& i, RunOptions& options,
                                              std::string& error) {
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
    // An inline value wins; otherwise the next argument is consumed and i advanced, so on Taken i
    // rests on the last argument used. "--capture=" yields an empty value.
    auto takes_value = [&](std::string* out) {
        if (has_inline_value) {
            *out = value;
            return true;
        }
        if (i + 1 >= args.size()) return false;
        *out = args[++i];
        return true;
    };
    auto mistake = [&](const std::string& text) {
        error = text;
        return Mistake;
    };
    // The constructor's mask decides which groups are recognised; an option of a group left out
    // comes back NotMine for the program to handle.
    const bool directory = accepted_ & kDirectoryOption, windowed = accepted_ & kWindowedOption,
               capture = accepted_ & kCaptureOptions;
    CaptureOptions& c = options.capture;
    std::string argument;

    // "--windowed=yes" carries an inline value, so it falls through and ends as NotMine.
    if (windowed && name == "--windowed" && !has_inline_value) {
        options.windowed = true;
        return Taken;
    }
    if (directory && name == "-C") {
        if (!takes_value(&argument) || argument.empty()) return mistake("-C needs a directory");
        options.directory = argument;
        return Taken;
    }
    // Every option from here on needs kCaptureOptions.
    if (!capture) return NotMine;
    if (name == "--capture") {
        if (!takes_value(&argument) || argument.empty())
            return mistake("--capture needs a directory or a .mkv or .mp4 file");
        std::string refused = capture_path_mistake(argument);
        if (!refused.empty()) return mistake(refused);
        c.path = argument;
        return Taken;
    }
    if (name == "--frames") {
        uint64_t frames = 0;
        // Zero passes are refused; when the value is missing, the message quotes an empty
        // argument.
        if (!takes_value(&argument) || !parse_unsigned(argument, UINT32_MAX, &frames) || frames == 0)
            return mistake("--frames needs a whole number of passes from 1 up, not '" + argument + "'");
        c.frames = frames;
    } else if (name == "--fps") {
        // parse_rate writes c.fps only on success, so a refused rate leaves the earlier one in
        // place.
        if (!takes_value(&argument) || !parse_rate(argument, &c.fps))
            return mistake("--fps needs a rate above 0 and at most 1000, not '" + argument + "'");
    } else if (name == "--clock-ms") {
        uint64_t ms = 0;
        if (!takes_value(&argument) || !parse_unsigned(argument, UINT32_MAX, &ms))
            return mistake("--clock-ms needs milliseconds from 0 to 4294967295, not '" + argument + "'");
        // The cast cannot drop bits, because parse_unsigned capped the value at UINT32_MAX.
        c.clock_ms = static_cast<uint32_t>(ms);
    } else if (name == "--press") {
        ScriptedKey key{};
        if (!takes_value(&argument) || !parse_key(argument, &key))
            return mistake("--press needs FRAME:KEY with KEY up, down or escape, not '" + argument + "'");
        // Presses build up in the order given, and repeated ones are kept.
        c.keys.push_back(key);
    } else {
        return NotMine;
    }
    // --capture returns earlier, so only the settings reach this line; each one overwrites the
    // last, and finish names the last one seen.
    capture_only_ = name;
    return Taken;
}

// Passes when no setting was seen or a capture path is set; "--fps 30" on its own yields "--fps
// only works with --capture DIR".
bool RunOptionReader::finish(const RunOptions& options, std::string& error) const {
    if (capture_only_.empty() || options.capturing()) return true;
    error = capture_only_ + " only works with --capture DIR";
    return false;
}
