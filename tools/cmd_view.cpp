// korvtool view: a window on one scene, loaded as the program loads data
// (archive first, then data/), drawn by the scene renderer under a camera that
// orbits the scene's bounds. It runs in the program's own frame loop, so it
// also records headless through the program's capture. What it shows is
// tools/view/scene_view.h.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/capture.h"
#include "app/frame_loop.h"
#include "app/program.h"
#include "tools/commands.h"
#include "tools/view/scene_view.h"

namespace {

const char kUsage[] =
    "usage: korvtool view SCENE [-C DIR] [--windowed] [--turntable SECONDS]\n"
    "       korvtool view SCENE [-C DIR] [--turntable SECONDS] --capture PATH [--frames N] [--fps F]\n"
    "                         [--clock-ms MS] [--press FRAME:KEY]...\n"
    "\n"
    "Shows the scene file SCENE as the program would load it: from the archive\n"
    "\"gorvex.yo\" first, then from data/, with the camera framed on the scene.\n"
    "\n"
    "  drag with the left button   orbit around the scene\n"
    "  mouse wheel                 zoom in and out\n"
    "  arrow keys                  orbit by 15 degrees\n"
    "  R                           reload every file from disk (a scene that no\n"
    "                              longer loads is reported and shows nothing)\n"
    "  Escape                      quit\n"
    "\n"
    "  -C DIR              look for the archive and data/ in DIR\n"
    "  --windowed          (the viewer always shows an 800x600 window)\n"
    "  --turntable S       turn the camera once around the scene every S seconds\n"
    "  --capture PATH      record instead of showing, exactly as the program records\n"
    "                      (see korvandelit --help): into a directory PATH one\n"
    "                      frame-NNNNNN.png per frame (800x600), audio.wav (silence)\n"
    "                      and timeline.jsonl, or one .mkv or .mp4 video file; the\n"
    "                      same on every run\n"
    "  --frames N          frame-loop passes to record (default 180)\n"
    "  --fps F             capture frame rate (default 60)\n"
    "  --clock-ms MS       what the clock reads at pass 0 (default 0)\n"
    "  --press FRAME:KEY   press KEY (up, down or escape) before pass FRAME\n"
    "  --help              this text\n";

int usage_error(const std::string& text) {
    std::fprintf(stderr, "korvtool view: %s\nTry 'korvtool view --help'.\n", text.c_str());
    return 2;
}

int run(int argc, char** argv) {
    ViewSettings view;
    std::vector<std::string> program_args;  // the program's own options, parsed by the program's parser
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--turntable" || arg.rfind("--turntable=", 0) == 0) {
            std::string value = arg.size() > 11 ? arg.substr(12) : (i + 1 < argc ? argv[++i] : "");
            char* end = nullptr;
            errno = 0;
            view.turntable_seconds = std::strtod(value.c_str(), &end);
            if (value.empty() || *end || errno || !std::isfinite(view.turntable_seconds) ||
                view.turntable_seconds <= 0)
                return usage_error("--turntable needs a number of seconds above 0, not '" + value + "'");
            continue;
        }
        const bool takes_value = arg == "-C" || arg == "--capture" || arg == "--frames" || arg == "--fps" ||
                                 arg == "--clock-ms" || arg == "--press";
        if (takes_value) {
            program_args.push_back(arg);
            if (i + 1 < argc) program_args.push_back(argv[++i]);
            continue;
        }
        if (arg.empty() || arg[0] == '-') {
            program_args.push_back(arg);
            continue;
        }
        if (!view.scene.empty()) return usage_error("one scene at a time: '" + view.scene + "' and '" + arg + "'");
        view.scene = arg;
    }
    if (view.scene.empty()) return usage_error("no scene named");
    CommandLine command = parse_command_line(program_args);
    if (command.outcome == CommandLine::Error) return usage_error(command.error);
    ProgramOptions options = command.options;

    std::string shown_dir = options.capture_dir;
    if (options.capturing()) {
        // Taken relative to where the command was given, not to -C's directory.
        std::error_code ignored;
        std::filesystem::path absolute = std::filesystem::absolute(options.capture_dir, ignored);
        if (!absolute.empty()) options.capture_dir = absolute.string();
    }
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
        std::fprintf(stderr, "korvtool view: cannot change to directory %s: %s\n", options.directory.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (options.capturing()) return run_capture<SceneView>("korvtool view", options, shown_dir, view);

    RunSettings settings;
    settings.full_screen = false;
    return run_frames<SceneView>(settings, view);
}

const KorvCommand command("view", "show a scene in a window (or record it headless)", run);

}  // namespace
