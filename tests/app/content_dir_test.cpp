// Where the program finds its content: the working directory first, then an
// installed copy or the build's, both found from the executable's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/content_dir.h"
#include "platform/executable_dir.h"
#include "tests/support/scoped_work_dir.h"

namespace fs = std::filesystem;

namespace {

// One scratch layout: the files written under the scratch root and the folder find_content_dir
// should return. The working directory is always "here" and the executable folder is always
// "usr/bin", so "usr/share/korvandelit" is the installed copy and "usr/run" the build tree's.
struct Layout {
    const char* name;
    std::vector<const char*> files;  // under the scratch directory; "here/" is the working directory
    const char* expected;            // relative to the scratch directory, "" for "play from here"
    bool from_build_tree;
};

// The last two-file rows check precedence. Comparing the "data/ here" row with the installed-data
// row shows that a data/ folder counts as content in the working directory, but an installed
// folder needs the archive itself.
const Layout kLayouts[] = {
    {"archive here wins over an install", {"here/gorvex.yo", "usr/share/korvandelit/gorvex.yo"}, "", false},
    {"a data/ here wins too", {"here/data/quality.xm", "usr/share/korvandelit/gorvex.yo"}, "", false},
    {"installed copy", {"usr/share/korvandelit/gorvex.yo"}, "usr/share/korvandelit", false},
    {"installed copy before the build's",
     {"usr/share/korvandelit/gorvex.yo", "usr/run/gorvex.yo"},
     "usr/share/korvandelit",
     false},
    {"the build tree's content", {"usr/run/gorvex.yo", "usr/run/data/quality.xm"}, "usr/run", true},
    {"an installed data/ without the archive is no content", {"usr/share/korvandelit/data/quality.xm"}, "", false},
    {"nothing anywhere", {"usr/bin/other"}, "", false},
};

TEST(ContentDir, FoundFromTheWorkingDirectoryThenBesideTheExecutable) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        ScopedWorkDir work;
        fs::create_directories("here");
        fs::create_directories("usr/bin");
        for (const char* file : layout.files) work.write(file, "x");
        const fs::path root = work.path();
        ContentDir found = find_content_dir(root / "here", root / "usr/bin");
        // A non-empty expected name is tested through its first character and joined to the
        // scratch root. An empty one maps to an empty path.
        EXPECT_EQ(found.path, *layout.expected ? root / layout.expected : fs::path());
        EXPECT_EQ(found.from_build_tree, layout.from_build_tree);
    }
}

TEST(ContentDir, UnknownExecutableFolderMeansPlayFromHere) {
    ScopedWorkDir work;
    work.write("share/korvandelit/gorvex.yo", "x");
    // The scratch root holds share/korvandelit/gorvex.yo, but with an empty executable folder
    // nothing beside it is searched, so the result is still empty.
    EXPECT_EQ(find_content_dir(fs::path(work.path()) / "bin", "").path, fs::path());
}

TEST(ContentDir, ExecutableDirIsWhereThisTestProgramLies) {
    // fs::equivalent compares the folders on disk, so different spellings of the same path still
    // pass.
    EXPECT_TRUE(fs::equivalent(executable_dir(), KORV_BIN_DIR));
}

}  // namespace
