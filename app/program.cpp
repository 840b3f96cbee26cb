#include "app/program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/capture.h"
#include "app/content_dir.h"
#include "app/frame_loop.h"
#include "app/show.h"
#include "render/image_layer.h"
#include "resources/memfile.h"  // Show is built inline here and holds layers

namespace {

// Started from anywhere without the show's data, the program plays the
// installed content, or the content its own build made, rather than failing
// on the first picture.
std::string content_dir_if_nothing_here() {
    std::error_code ignored;
    ContentDir found = find_content_dir(std::filesystem::current_path(ignored), executable_dir());
    if (found.from_build_tree)
        std::fprintf(stderr, "korvandelit: no gorvex.yo or data/ here, playing from %s\n", found.path.c_str());
    return found.path.string();
}

// Without this line a damaged entry ends in the same "file not found" as a
// missing one.
void say_archive_entry_fails_check(const char* archive, const char* name) {
    std::fprintf(stderr, "korvandelit: %s: %s fails its check (damaged archive)\n", archive, name);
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
    if (options.directory.empty()) options.directory = content_dir_if_nothing_here();
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
        return report_failure("cannot change to directory " + options.directory + ": " + std::strerror(errno));

    memfile_set_archive_notice(say_archive_entry_fails_check);
    if (options.capturing()) {
        return run_capture<Show>("korvandelit", options, given.capture_dir);
    }
    RunSettings settings;
    settings.full_screen = !options.windowed;
    return run_frames<Show>(settings);
}
