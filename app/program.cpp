#include "app/program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/content_dir.h"
#include "platform/executable_dir.h"
#include "app/show.h"
#include "resources/memfile.h"
#include "run/run.h"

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

int run_program(const RunOptions& given) {
    RunOptions options = given;
    options.anchor_capture_path();
    if (options.directory.empty()) options.directory = content_dir_if_nothing_here();
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
        return report_failure("cannot change to directory " + options.directory + ": " + std::strerror(errno));

    memfile_set_archive_notice(say_archive_entry_fails_check);
    RunSettings settings;
    settings.title = kShowTitle;
    settings.width = kShowWidth;
    settings.height = kShowHeight;
    settings.full_screen = !options.windowed;
    return run_show("korvandelit", options, settings, [] { return std::make_unique<Show>(); });
}
