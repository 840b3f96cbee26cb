// The safe-write helper: what lands under the target's name, and that every
// way of failing leaves the target as it was and no temporary file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/safe_file.h"
#include "tests/support/scoped_work_dir.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Permission bits, including setuid, setgid and sticky; 0 when stat fails.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(SafeFile, NewFileAppearsWholeWithTheUsersPermissions) {
    ScopedWorkDir dir;
    // With umask 022 a new file gets 0666 & ~022 = 0644. The old mask is restored right after the
    // write.
    mode_t mask = umask(022);
    std::string error;
    EXPECT_TRUE(safe_write_file("out.bin", "hello", 5, &error)) << error;
    umask(mask);
    EXPECT_EQ(read_all("out.bin"), "hello");
    EXPECT_EQ(mode_of("out.bin"), 0644u);
    // No temporary file is left beside the result.
    EXPECT_EQ(names_in("."), std::vector<std::string>{"out.bin"});
}

TEST(SafeFile, NothingUnderTheNameUntilCommitAndAReplacedFileKeepsItsMode) {
    ScopedWorkDir dir;
    dir.write("out.txt", "old");
    // The replacement must keep this 0600 mode, not take one from the umask.
    chmod("out.txt", 0600);
    SafeFile file;
    ASSERT_TRUE(file.open("out.txt")) << file.error();
    ASSERT_TRUE(file.write("new", 3));
    // stream() writes into the same working file, so text printed through it is committed together
    // with write().
    std::fprintf(file.stream(), " and more");
    EXPECT_EQ(read_all("out.txt"), "old");
    // Data goes to a separate working file until commit.
    EXPECT_NE(file.working_path(), "out.txt");
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(read_all("out.txt"), "new and more");
    EXPECT_EQ(mode_of("out.txt"), 0600u);
    EXPECT_EQ(names_in("."), std::vector<std::string>{"out.txt"});
}

TEST(SafeFile, DiscardedOrDestroyedBeforeCommitLeavesTheOldFile) {
    ScopedWorkDir dir;
    dir.write("keep.txt", "good");
    {
        SafeFile file;
        ASSERT_TRUE(file.open("keep.txt"));
        file.write("bad", 3);
    }
    SafeFile file;
    ASSERT_TRUE(file.open("keep.txt"));
    file.write("bad", 3);
    // This one is discarded explicitly; both leave "good" in place.
    file.discard();
    EXPECT_EQ(read_all("keep.txt"), "good");
    EXPECT_EQ(names_in("."), std::vector<std::string>{"keep.txt"});
}

TEST(SafeFile, ASymlinkIsFollowedAndStaysALink) {
    ScopedWorkDir dir;
    fs::create_directory("real");
    dir.write("real/target.txt", "old");
    fs::create_symlink("real/target.txt", "link.txt");
    // A dangling link: its target does not exist yet and must be created through it.
    fs::create_symlink("real/new.txt", "dangling.txt");
    ASSERT_TRUE(safe_write_file("link.txt", "new", 3));
    ASSERT_TRUE(safe_write_file("dangling.txt", "made", 4));
    EXPECT_TRUE(fs::is_symlink("link.txt"));
    EXPECT_TRUE(fs::is_symlink("dangling.txt"));
    EXPECT_EQ(read_all("real/target.txt"), "new");
    EXPECT_EQ(read_all("real/new.txt"), "made");
    // Only the two targets are in real/, with no temporary file left there.
    EXPECT_EQ(names_in("real"), (std::vector<std::string>{"new.txt", "target.txt"}));
}

TEST(SafeFile, ALinkLoopIsRefused) {
    ScopedWorkDir dir;
    fs::create_symlink("b", "a");
    fs::create_symlink("a", "b");
    std::string error;
    EXPECT_FALSE(safe_write_file("a", "x", 1, &error));
    // The failure is reported under the name the caller gave.
    EXPECT_NE(error.find("cannot write a: "), std::string::npos) << error;
}

TEST(SafeFile, NonRegularFilesAreWrittenInPlace) {
    ScopedWorkDir dir;
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    std::string received;
    // Opening a FIFO for writing blocks until a reader has it open, so the reader runs on its own
    // thread.
    std::thread reader([&] { received = read_all("pipe"); });
    std::string error;
    EXPECT_TRUE(safe_write_file("pipe", "through", 7, &error)) << error;
    reader.join();
    EXPECT_EQ(received, "through");
    struct stat st;
    // lstat shows the name is still a FIFO, not replaced by a regular file.
    ASSERT_EQ(lstat("pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // A character device is written in place too and stays a device.
    EXPECT_TRUE(safe_write_file("/dev/null", "gone", 4, &error)) << error;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(SafeFile, FailuresNameThePathAndLeaveNothing) {
    ScopedWorkDir dir;
    fs::create_directory("adir");
    struct Case {
        const char* path;
        const char* reason;
    } cases[] = {
        {"adir", "it is a directory"},
        {"missing/out.bin", "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(safe_write_file(c.path, "x", 1, &error)) << c.path;
        // The error is "cannot write <path>: <reason>", with the system's text when a directory is
        // missing.
        EXPECT_EQ(error, std::string("cannot write ") + c.path + ": " + c.reason);
    }
    // Neither failure creates anything.
    EXPECT_EQ(names_in("."), std::vector<std::string>{"adir"});
    EXPECT_TRUE(names_in("adir").empty());
}

// Run as root, the check drops to an ordinary user in a child process: root
// writes into any directory.
TEST(SafeFile, AnUnwritableDirectoryIsReported) {
    ScopedWorkDir dir;
    fs::create_directory("locked");
    // The work directory must be searchable by the other user to reach locked/.
    chmod(dir.path().c_str(), 0755);
    // 0555 leaves locked/ with no write permission for anyone.
    chmod("locked", 0555);
    std::string path = dir.path() + "/locked/out.bin";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Under root the child switches to uid and gid 65534 and exits with 2 if it cannot.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        std::string error;
        bool ok = safe_write_file(path, "x", 1, &error);
        // The child reports through its exit status, 0 only for the expected failure with the
        // expected text.
        _exit(!ok && error == "cannot write " + path + ": Permission denied" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(names_in("locked").empty());
}

TEST(SafeFile, ARenameThatFailsLeavesNoTemporaryFile) {
    ScopedWorkDir dir;
    SafeFile file;
    ASSERT_TRUE(file.open("out"));
    ASSERT_TRUE(file.write("x", 1));
    // Something else takes the name meanwhile: a directory no file can replace.
    fs::create_directories("out/inside");
    EXPECT_FALSE(file.commit());
    // rfind at position 0 tests that the error starts with this prefix.
    EXPECT_EQ(file.error().rfind("cannot write out: ", 0), 0u) << file.error();
    // The temporary file is gone; only the directory now holding the name is left.
    EXPECT_EQ(names_in("."), std::vector<std::string>{"out"});
    EXPECT_TRUE(fs::is_directory("out/inside"));
}

// A full disk, as the writer sees it: writes fail part way. A file size limit
// makes them fail the same way without a file system of our own.
TEST(SafeFile, AFullDiskLeavesTheOldFileAndNoTemporary) {
    ScopedWorkDir dir;
    dir.write("big.bin", "old contents");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, going past the size limit makes the write fail with an error
        // instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        // A 4096-byte limit against a write of 1 << 20 = 1048576 bytes.
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<char> bytes(1 << 20, 'x');
        std::string error;
        bool ok = safe_write_file("big.bin", bytes.data(), bytes.size(), &error);
        _exit(!ok && error == "cannot write big.bin: File too large" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_all("big.bin"), "old contents");
    EXPECT_EQ(names_in("."), std::vector<std::string>{"big.bin"});
}

// A writer that gives up for a reason of its own (a limit of its format, a
// library that failed on working_path()) leaves nothing, and its reason is the
// text unless the file had already failed.
TEST(SafeFile, AbandonedForTheCallersReasonLeavesNothing) {
    ScopedWorkDir dir;
    dir.write("kept.bin", "old");
    SafeFile file;
    ASSERT_TRUE(file.open("kept.bin"));
    ASSERT_TRUE(file.write("new", 3));
    // abandon reports failure and puts the caller's reason under the usual prefix.
    EXPECT_FALSE(file.abandon("more than the format can hold"));
    EXPECT_EQ(file.error(), "cannot write kept.bin: more than the format can hold");
    // After abandon the file is closed, and commit cannot bring it back.
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(read_all("kept.bin"), "old");
    EXPECT_EQ(names_in("."), std::vector<std::string>{"kept.bin"});

    SafeFile failed;
    EXPECT_FALSE(failed.open("missing/out.bin"));
    failed.abandon("a later reason");
    // A reason given after a failure does not replace the first error.
    EXPECT_EQ(failed.error(), "cannot write missing/out.bin: No such file or directory") << "the first failure stays";
}

TEST(SafeFileSet, AllFilesAppearTogether) {
    ScopedWorkDir dir;
    dir.write("b", "old b");
    SafeFileSet set;
    ASSERT_TRUE(set.add("a", "new a", 5)) << set.error();
    ASSERT_TRUE(set.add("b", "new b", 5)) << set.error();
    // Before commit the directory holds b plus one temporary file for each added file.
    EXPECT_EQ(names_in(".").size(), 3u) << "b and two temporary files";
    EXPECT_EQ(read_all("b"), "old b") << "nothing under a final name before commit()";
    EXPECT_FALSE(fs::exists("a"));
    ASSERT_TRUE(set.commit()) << set.error();
    EXPECT_EQ(read_all("a"), "new a");
    EXPECT_EQ(read_all("b"), "new b");
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"a", "b"})) << "no temporary or kept old file is left";
}

TEST(SafeFileSet, AFileThatCannotBeWrittenLeavesNothingOfTheSet) {
    ScopedWorkDir dir;
    dir.write("a", "old a");
    {
        SafeFileSet set;
        ASSERT_TRUE(set.add("a", "new a", 5));
        // The missing directory fails the set and names that file.
        EXPECT_FALSE(set.add("missing/b", "b", 1));
        EXPECT_EQ(set.error(), "cannot write missing/b: No such file or directory");
        EXPECT_FALSE(set.add("c", "c", 1)) << "a failed set takes nothing more";
        // The set is destroyed at the end of the block; a is left as it was, and no temporary file
        // remains.
        EXPECT_FALSE(set.commit());
    }
    EXPECT_EQ(read_all("a"), "old a");
    EXPECT_EQ(names_in("."), std::vector<std::string>{"a"});
    {
        SafeFileSet abandoned;
        // A set destroyed without commit also leaves nothing.
        ASSERT_TRUE(abandoned.add("a", "new a", 5));
    }
    EXPECT_EQ(read_all("a"), "old a");
    EXPECT_EQ(names_in("."), std::vector<std::string>{"a"});
}

// A rename that fails after others went through: those are taken back, the
// replaced file restored and the new one removed.
TEST(SafeFileSet, ARenameThatFailsTakesBackTheOnesBeforeIt) {
    ScopedWorkDir dir;
    dir.write("a", "old a");
    SafeFileSet set;
    ASSERT_TRUE(set.add("a", "new a", 5));
    ASSERT_TRUE(set.add("new", "new file", 8));
    ASSERT_TRUE(set.add("c", "new c", 5));
    ASSERT_TRUE(set.add("d", "new d", 5));
    // The renames of a and new go through before c fails; d is never placed.
    fs::create_directories("c/inside");  // no file can replace it now
    EXPECT_FALSE(set.commit());
    EXPECT_EQ(set.error().rfind("cannot write c: ", 0), 0u) << set.error();
    EXPECT_EQ(read_all("a"), "old a");
    // a has its old text back, new is removed, and no temporary file is left.
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(fs::is_directory("c/inside"));
}
