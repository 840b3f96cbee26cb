#include "app/program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/capture.h"
#include "app/frame_loop.h"
#include "app/show.h"
#include "render/image_layer.h"  // Show is built inline here and holds layers

namespace {

// Started from a checkout or anywhere else without the show's data, the
// program plays the content its own build made rather than failing on the
// first picture. A working directory with an archive or a data/ keeps its
// meaning exactly.
std::string build_run_dir_if_nothing_here() {
#ifdef KORV_DEFAULT_RUN_DIR
    std::error_code ignored;
    if (std::filesystem::exists("gorvex.yo", ignored) || std::filesystem::exists("data", ignored)) return {};
    if (!std::filesystem::exists(KORV_DEFAULT_RUN_DIR "/gorvex.yo", ignored)) return {};
    std::fprintf(stderr, "korvandelit: no gorvex.yo or data/ here, playing from %s\n", KORV_DEFAULT_RUN_DIR);
    return KORV_DEFAULT_RUN_DIR;
#else
    return {};
#endif
}

int report(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), nullptr, MB_OK);
    return 1;
}

int run_capture(const ProgramOptions& options, const std::string& shown_dir) {
    // Set before SDL starts, so that no window ever shows.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    CaptureRecorder recorder(options);
    try {
        recorder.begin();
    } catch (const Failure& failure) {
        return report(failure.text);
    }

    RunSettings settings;
    settings.full_screen = !options.windowed;
    settings.require_display = false;
    settings.observer = &recorder;
    int code = run_frames<Show>(settings);
    try {
        recorder.finish();
    } catch (const Failure& failure) {
        if (code == 0) code = report(failure.text);
    }
    if (code == 0)
        std::printf("korvandelit: wrote %llu frames to %s\n", static_cast<unsigned long long>(recorder.frames_written()),
                    shown_dir.c_str());
    return code;
}

}  // namespace

int run_program(const ProgramOptions& given) {
    ProgramOptions options = given;
    if (options.capturing()) {
        // Taken relative to where the command was given, not to -C's directory.
        std::error_code ignored;
        std::filesystem::path absolute = std::filesystem::absolute(options.capture_dir, ignored);
        if (!absolute.empty()) options.capture_dir = absolute.string();
    }
    if (options.directory.empty()) options.directory = build_run_dir_if_nothing_here();
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
        return report("cannot change to directory " + options.directory + ": " + std::strerror(errno));

    if (options.capturing()) {
        return run_capture(options, given.capture_dir);
    }
    RunSettings settings;
    settings.full_screen = !options.windowed;
    return run_frames<Show>(settings);
}
