// Where the show's content is when the working directory holds none.
//
// A working directory with "gorvex.yo" or data/ is the show's directory and
// keeps its meaning exactly. Otherwise the program looks next to its own
// executable, so that it plays from anywhere however it was installed:
//
//   BIN/../share/korvandelit   an installed copy (any prefix, moved or not)
//   BIN/../run                 the content the build tree made
//
// The installed place is taken silently; the build tree's is announced on
// stderr, since playing from a checkout is a developer's run. Both relative
// paths come from the build (the install layout and the build's output
// folders), so nothing here names an absolute directory of the build machine.
//
// find_content_dir never throws and never prints.
#pragma once

#include <filesystem>
#include <string>

struct ContentDir {
    std::filesystem::path path;  // empty: play from the working directory
    bool from_build_tree = false;
};

ContentDir find_content_dir(const std::filesystem::path& working_dir, const std::filesystem::path& executable_dir);
