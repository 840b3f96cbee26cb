/*
 * Runs the built korvtool content command through the shell against a fresh temporary directory
 * per test, capturing its output and error text in files there. The tests check that repeated runs
 * write identical files that match the library, that bad arguments exit 2 and unwritable targets
 * exit 1 with a reason, and that a read-only target is left without partial files.
 */
#include "tools/content/content.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

class ContentCommand : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korv-content-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the string's own buffer, so pattern then holds the
        // real directory name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        tool_ = std::string(KORV_BIN_DIR) + "/korvtool";
        // A missing tool binary skips each test instead of failing it.
        if (!fs::exists(tool_)) GTEST_SKIP() << "korvtool is not built at " << tool_;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    // Exit code; standard output and error go to files in the scratch directory.
    int run(const std::string& args) {
        // Single quotes keep paths with spaces whole. Both capture files are overwritten on every
        // run, so a check reads the latest run's text only.
        std::string command = "'" + tool_ + "' content " + args + " >'" + (dir_ / "out.txt").string() + "' 2>'" +
                              (dir_ / "err.txt").string() + "'";
        int status = std::system(command.c_str());
        // A run ended by a signal reports -1 instead of an exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path dir_;
    std::string tool_;
};

const char* const kFiles[] = {"load.png", "over.png", "report.png", "data/quality.xm", "icon.png",
                              "data/sample.scene.xml", "data/sample-ball.mesh", "data/sample-checker.png"};

TEST_F(ContentCommand, TwoRunsWriteTheSameBytesAsTheLibrary) {
    ASSERT_EQ(run("'" + (dir_ / "a").string() + "'"), 0) << slurp(dir_ / "err.txt");
    // This target is two levels deep and does not exist yet, so the command has to create missing
    // parents.
    ASSERT_EQ(run("'" + (dir_ / "b" / "deeper").string() + "'"), 0) << slurp(dir_ / "err.txt");
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        std::string a = slurp(dir_ / "a" / name);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == slurp(dir_ / "b" / "deeper" / name)) << "the second run differs";
    }
    std::vector<uint8_t> module = content_module();
    EXPECT_TRUE(slurp(dir_ / "a" / "data" / "quality.xm") == std::string(module.begin(), module.end()))
        << "the command writes what the library makes";
    // No file ending in .part may remain anywhere in the output tree.
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "a"))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST_F(ContentCommand, UsageAndErrors) {
    EXPECT_EQ(run("--help"), 0);
    EXPECT_NE(slurp(dir_ / "out.txt").find("usage: korvtool content OUTDIR"), std::string::npos);

    struct Case {
        const char* what;
        std::string args;
        int code;
    };
    std::ofstream(dir_ / "plain-file") << "in the way";
    const Case cases[] = {
        {"no directory", "", 2},
        {"two directories", "x y", 2},
        {"an unknown option", "--colour", 2},
        {"a file where the directory should be", "'" + (dir_ / "plain-file").string() + "'", 1},
        {"a file in the way of data/", "'" + (dir_ / "plain-file" / "sub").string() + "'", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.args), c.code);
        EXPECT_FALSE(slurp(dir_ / "err.txt").empty()) << "says why on standard error";
    }
    // err.txt still holds the last case's text, from the blocked data/ path, and that text must
    // name plain-file.
    EXPECT_NE(slurp(dir_ / "err.txt").find("plain-file"), std::string::npos) << "names the path";
}

TEST_F(ContentCommand, ReadOnlyDirectoryLeavesNothingHalfWritten) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    fs::create_directories(dir_ / "ro" / "data");
    // With only owner read and execute, the directory can be listed but nothing can be created in
    // it.
    fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(run("'" + (dir_ / "ro").string() + "'"), 1);
    // Write permission is restored before the checks, and also so that TearDown can remove the
    // tree.
    fs::permissions(dir_ / "ro", fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(dir_ / "ro" / "data"));
    EXPECT_FALSE(fs::exists(dir_ / "ro" / "load.png.part"));
}

}  // namespace
