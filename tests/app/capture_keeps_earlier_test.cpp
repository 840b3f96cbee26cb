// A capture that does not complete (the show fails to load, the user stops
// it, the disk fills) must leave PATH exactly as it was: an earlier capture
// there is the user's, and a new PATH must not appear at all. Run on the
// built program as a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/scoped_work_dir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Every file under `root` (relative name to bytes), hidden ones included, so
// that a leftover of any kind shows as a difference.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (fs::is_regular_file(root)) {
        files[root.filename().string()] = slurp_file(root.string());
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files[fs::relative(entry.path(), root).string()] =
            entry.is_regular_file() ? slurp_file(entry.path().string()) : std::string("(directory)");
    return files;
}

// The names in the working directory, hidden ones included.
std::vector<std::string> names_here() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CaptureKeepsEarlier : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kProgramPath)) GTEST_SKIP() << "korvandelit is not built at " << kProgramPath;
        write_test_show(work);
        fs::create_directories("empty/data");  // a show whose first picture is missing
    }

    // An earlier capture at `path`, with a file of the user's beside the frames.
    void make_earlier(const std::string& path) {
        ProgramOutcome earlier = run_korvandelit("-C show --frames 4 --capture " + path);
        ASSERT_EQ(earlier.code, 0) << earlier.err;
        if (fs::is_directory(path)) work.write(path + "/notes.txt", "the user's own");
    }

    ScopedWorkDir work;
};

TEST_F(CaptureKeepsEarlier, AShowThatFailsToLoadChangesNothing) {
    for (const std::string path : {"frames", "show.mkv"}) {
        SCOPED_TRACE(path);
        make_earlier(path);
        const auto before = tree(path);
        const auto names = names_here();
        ProgramOutcome failed = run_korvandelit("-C empty --frames 10 --capture " + path);
        EXPECT_EQ(failed.code, 1);
        EXPECT_EQ(failed.err, "Failed to load load.png\nfile not found: load.png\n");
        EXPECT_TRUE(tree(path) == before) << "the earlier capture is as it was";
        EXPECT_EQ(names_here(), names) << "nothing beside it either";
    }
    // Where there was nothing, nothing appears: no directory, no audio.wav or
    // timeline, no hidden directory, none of the parents it would have made.
    const auto names = names_here();
    for (const std::string path : {"new", "deeper/still/new", "deeper/new.mkv"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(run_korvandelit("-C empty --frames 10 --capture " + path).code, 1);
        EXPECT_EQ(names_here(), names);
    }
}

// A complete capture replaces the earlier one, and what the user kept in the
// directory stays, as do the directory's permissions.
TEST_F(CaptureKeepsEarlier, ACompleteCaptureReplacesTheEarlierOneAndKeepsTheUsersFiles) {
    make_earlier("frames");
    fs::permissions("frames", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ProgramOutcome shorter = run_korvandelit("-C show --frames 1 --capture frames");
    ASSERT_EQ(shorter.code, 0) << shorter.err;
    std::vector<std::string> inside;
    for (const auto& entry : fs::directory_iterator("frames")) inside.push_back(entry.path().filename().string());
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(inside, (std::vector<std::string>{"audio.wav", "frame-000000.png", "frame-000001.png", "notes.txt",
                                                "timeline.jsonl"}));
    EXPECT_EQ(slurp_file("frames/notes.txt"), "the user's own");
    EXPECT_EQ(fs::status("frames").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(names_here(), (std::vector<std::string>{"empty", "frames", "show", "stderr.txt", "stdout.txt"}));

    // Through a link, the directory it points to is replaced and the link stays.
    fs::create_directory_symlink("frames", "link");
    ASSERT_EQ(run_korvandelit("-C show --frames 2 --capture link").code, 0);
    EXPECT_TRUE(fs::is_symlink("link"));
    EXPECT_TRUE(fs::exists("frames/frame-000002.png"));
    EXPECT_TRUE(fs::exists("frames/notes.txt"));

    // The working directory stays the directory it is, for the shell in it.
    struct stat here_before = {}, here_after = {};
    ASSERT_EQ(stat(work.path().c_str(), &here_before), 0);
    ASSERT_EQ(run_korvandelit("-C show --frames 1 --capture .").code, 0);
    ASSERT_EQ(stat(work.path().c_str(), &here_after), 0);
    EXPECT_EQ(here_after.st_ino, here_before.st_ino);
    EXPECT_TRUE(fs::exists(work.path() + "/frame-000001.png"));
    EXPECT_TRUE(fs::exists(work.path() + "/show/data/load.png"));
}

// The program started as a user would start it, with both signals at their
// defaults whatever the test runner was given; stdout and stderr to files.
pid_t start_program(const std::string& args) {
    std::vector<std::string> words = {kProgramPath};
    for (size_t at = 0; at < args.size();) {
        size_t end = args.find(' ', at);
        if (end == std::string::npos) end = args.size();
        if (end > at) words.push_back(args.substr(at, end - at));
        at = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, kProgramPath.c_str(), &files, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// True once the capture into `path` is under way: a few passes written where
// it writes before it is complete (hidden, beside PATH).
bool capture_under_way(const std::string& path) {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(".", ignored)) {
        const std::string name = entry.path().filename().string();
        const std::string parent = entry.path().parent_path().filename().string();
        if (name == "frame-000003.png" && parent.rfind("." + path + ".capture-", 0) == 0) return true;
        // A video's timeline, whose buffer has been written out a few times.
        if (name.rfind("." + path + ".timeline.jsonl.", 0) == 0 && entry.file_size(ignored) > 16384) return true;
    }
    return false;
}

TEST_F(CaptureKeepsEarlier, AnInterruptedCaptureIsNoSuccessAndChangesNothing) {
    const struct {
        const char* path;
        int signal;
        int code;
    } cases[] = {
        {"frames", SIGINT, 130},
        {"frames", SIGTERM, 143},
        {"show.mkv", SIGINT, 130},
        {"never-there", SIGTERM, 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + strsignal(c.signal));
        if (std::string(c.path) != "never-there" && !fs::exists(c.path)) make_earlier(c.path);
        const auto before = fs::exists(c.path) ? tree(c.path) : std::map<std::string, std::string>{};
        const auto names = names_here();

        pid_t pid = start_program("-C show --frames 100000 --capture " + std::string(c.path));
        ASSERT_GT(pid, 0);
        // A guard against a capture that never starts, not a measure of speed.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!capture_under_way(c.path) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(capture_under_way(c.path));
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), c.code);
        EXPECT_EQ(slurp_file("stdout.txt"), "") << "no 'wrote N frames'";
        EXPECT_EQ(slurp_file("stderr.txt"),
                  std::string("korvandelit: capture interrupted: ") + c.path + " left as it was\n");
        if (before.empty())
            EXPECT_FALSE(fs::exists(c.path));
        else
            EXPECT_TRUE(tree(c.path) == before) << "the earlier capture is as it was";
        EXPECT_EQ(names_here(), names) << "no partial files beside it";
    }
}

// A disk that fills up, made by a file size limit whose signal is ignored so
// that writes fail as on a full disk: the frame that did not fit is named
// with the reason, and the earlier capture stays.
TEST_F(CaptureKeepsEarlier, AFullDiskIsNamedAndChangesNothing) {
    make_earlier("frames");
    const auto before = tree("frames");
    const auto names = names_here();
    ProgramOutcome full = run_korvandelit("-C show --frames 30 --capture frames", "", "trap '' XFSZ; ulimit -f 2;");
    EXPECT_EQ(full.code, 1);
    const std::string head = "cannot write " + work.path() + "/frames/frame-";
    EXPECT_EQ(full.err.rfind(head, 0), 0u) << full.err;
    EXPECT_NE(full.err.find(".png: File too large\n"), std::string::npos) << full.err;
    EXPECT_TRUE(tree("frames") == before);
    EXPECT_EQ(names_here(), names);
}

}  // namespace
