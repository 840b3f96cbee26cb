// korvtool view: a window on one scene, loaded as the program loads data
// (archive first, then data/), drawn by the scene renderer under a camera that
// orbits the scene's bounds. It runs on the run layer like the program, so it
// also records headless as the program records. What it shows is
// tools/view/scene_view.h.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "run/run.h"
#include "tools/commands.h"
#include "tools/view/scene_view.h"

namespace {

// The help text is joined around kCaptureHelp, so the shared capture options are listed between
// this command's own --turntable line and its notes on what a capture records.
const std::string kUsage = std::string(
    "usage: korvtool view SCENE [-C DIR] [--turntable SECONDS]\n"
    "       korvtool view SCENE [-C DIR] [--turntable SECONDS] --capture PATH [--frames N] [--fps F]\n"
    "                         [--clock-ms MS] [--press FRAME:KEY]...\n"
    "\n"
    "Shows the scene file SCENE in an 800x600 window as the program would load it:\n"
    "from the archive \"gorvex.yo\" first, then from data/, with the camera framed\n"
    "on the scene.\n"
    "\n"
    "  drag with the left button   orbit around the scene\n"
    "  mouse wheel                 zoom in and out\n"
    "  arrow keys                  orbit by 15 degrees\n"
    "  R                           reload every file from disk (a scene that no\n"
    "                              longer loads is reported and shows nothing)\n"
    "  Escape                      quit\n"
    "\n"
    "  -C DIR              look for the archive and data/ in DIR\n"
    "  --turntable S       turn the camera once around the scene every S seconds\n") + kCaptureHelp +
    "                      A capture records the viewer exactly as the program records\n"
    "                      itself; its sound is silence, and its timeline holds the\n"
    "                      camera's \"yaw\", \"pitch\" and \"distance\" for each pass.\n"
    "  --help              this text\n";

// Puts this command's name into the shared error line; like the shared function it returns 2.
int usage_error(const std::string& text) { return ::usage_error("view", text); }

int run(int argc, char** argv) {
    // argv[0] is the command's name, so only the arguments after it are parsed.
    const std::vector<std::string> args(argv + 1, argv + argc);
    ViewSettings view;
    RunOptions options;
    // The reader accepts only -C and the capture options, so no window-size option is taken.
    RunOptionReader reader(kDirectoryOption | kCaptureOptions);  // always a window of its own size
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage.c_str(), stdout);
            return 0;
        }
        if (arg == "--turntable" || arg.rfind("--turntable=", 0) == 0) {
            // "--turntable" is 11 characters long, so a longer argument is the "=" form and its
            // value starts at index 12 ("--turntable=8" gives "8"). Otherwise the next argument is
            // consumed, or the value is empty when none is left.
            std::string value = arg.size() > 11 ? arg.substr(12) : (i + 1 < args.size() ? args[++i] : "");
            char* end = nullptr;
            // errno is cleared so that an out-of-range value set by strtod can be told apart from
            // an earlier error.
            errno = 0;
            view.turntable_seconds = std::strtod(value.c_str(), &end);
            // This rejects an empty value, trailing text such as "8s", overflow, infinity or NaN,
            // and any count of seconds at or below zero.
            if (value.empty() || *end || errno || !std::isfinite(view.turntable_seconds) ||
                view.turntable_seconds <= 0)
                return usage_error("--turntable needs a number of seconds above 0, not '" + value + "'");
            continue;
        }
        std::string error;
        // The reader may advance i past an option's value; Taken means the argument and any value
        // it needs are used up.
        switch (reader.take(args, i, options, error)) {
        case RunOptionReader::Taken:
            continue;
        case RunOptionReader::Mistake:
            return usage_error(error);
        case RunOptionReader::NotMine:
            break;
        }
        // Once the reader has declined an argument, any argument starting with a dash is unknown,
        // and a plain word is taken as the scene.
        if (arg.empty() || arg[0] == '-') return usage_error("unknown argument '" + arg + "'");
        if (!view.scene.empty()) return usage_error("one scene at a time: '" + view.scene + "' and '" + arg + "'");
        view.scene = arg;
    }
    std::string error;
    // Checks that need every argument run only after the loop has ended.
    if (!reader.finish(options, error)) return usage_error(error);
    if (view.scene.empty()) return usage_error("no scene named");

    options.anchor_capture_path();
    // use_data_dir has already printed its error, so a bad -C directory returns 1 rather than the
    // usage code 2.
    if (!options.directory.empty() && !use_data_dir("view", options.directory)) return 1;
    RunSettings settings;
    settings.title = "korvtool view: " + view.scene;
    settings.full_screen = false;
    // The lambda captures the parsed settings by value, so each SceneView it makes is built from
    // its own copy.
    return run_show("korvtool view", options, settings, [view] { return std::make_unique<SceneView>(view); });
}

// Registering with this static object is what makes "view" a known subcommand.
const KorvCommand command("view", "show a scene in a window (or record it headless)", run);

}  // namespace
