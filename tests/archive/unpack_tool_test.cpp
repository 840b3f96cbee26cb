// korvtool rar x, t and list as a user meets them: every shared fixture
// unpacked and tested, damaged copies, names that try to leave DEST, existing
// files, times and permissions, passwords typed at a terminal, and what a
// listing prints.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "tests/archive/fixture_list.h"
#include "tests/archive/rar_test_util.h"
#include "tests/support/korvtool_run.h"
#include "tools/sha256.h"

namespace fs = std::filesystem;

namespace {

class Unpack : public ::testing::Test {
protected:
    KorvtoolRun tool;

    void SetUp() override {
        if (!tool.available()) GTEST_SKIP() << "korvtool not built";
    }
    // Turns a name relative to the tool's working folder into a full path; the commands given to
    // `tool.run` use the relative names, and the checks read and write through this.
    std::string at(const std::string& name) const { return (tool.dir / name).string(); }
    // Returns the relative name, so a test can write it straight into a `rar` command line.
    std::string save(const ArchiveBuilder& b, const std::string& name = "a.rar") {
        write_bytes(at(name), b.b);
        return name;
    }
    // Every file and folder below `root`, relative, folders with a '/' after.
    std::set<std::string> tree(const std::string& root) {
        std::set<std::string> out;
        // `recursive_directory_iterator` does not descend into directory symlinks by default, and
        // `is_directory` follows links, so the `!is_symlink` guard lists a link to a folder
        // without the trailing '/' and keeps it apart from a real folder.
        for (auto it = fs::recursive_directory_iterator(at(root)); it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), at(root)).string();
            out.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
        }
        return out;
    }
};

std::string quoted(const std::string& s) { return KorvtoolRun::quoted(s); }

// --- The shared fixtures -------------------------------------------------------

// The name an entry is listed and unpacked under: the stored one, or for the
// one Unicode name among the fixtures, the name its Unicode data holds.
std::string shown_name(const FixtureEntry& e) {
    // The check makes any other fixture that carries this flag fail here instead of being expected
    // under the wrong name.
    if (e.flags & 0x0200) {
        EXPECT_EQ(e.name, "????.txt");
        return "тест.txt";
    }
    return e.name;
}

std::string as_path(std::string name) {
    // Stored names use '\' as the separator (e.g. "exe\test.exe" becomes "exe/test.exe" on disk);
    // `shown_name` keeps the backslashes because listings and test output print them.
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Eight zero-padded lowercase hex digits, the form the recorded crc32 strings use: 0x1a2b gives
// "00001a2b".
std::string hex32(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

struct FixtureArchive {
    std::string name, password;
    // A later entry with the same name overwrites the earlier one, so the entry kept is whichever
    // of its parts `expected.json` lists last.
    std::vector<FixtureEntry> entries;  // the parts of a split entry collapsed into its last
};

// Relies on `expected.json` listing each archive's entries together: a new archive starts whenever
// the name changes, so an archive listed again after another would become a second
// `FixtureArchive`. The password comes from the archive's first listed entry.
std::vector<FixtureArchive> fixture_archives() {
    std::vector<FixtureArchive> out;
    for (const FixtureEntry& e : load_fixture_entries(fixture_path("expected.json"))) {
        if (out.empty() || out.back().name != e.archive) out.push_back({e.archive, e.password, {}});
        std::vector<FixtureEntry>& list = out.back().entries;
        auto same = std::find_if(list.begin(), list.end(), [&](const FixtureEntry& x) { return x.name == e.name; });
        if (same != list.end())
            *same = e;
        else
            list.push_back(e);
    }
    return out;
}

// An empty password adds no `-p`, so an archive without one runs with no password option at all.
std::string password_option(const FixtureArchive& a) { return a.password.empty() ? "" : " -p " + quoted(a.password); }

TEST_F(Unpack, EveryFixtureUnpacksToItsRecordedBytes) {
    SKIP_WITHOUT_FIXTURES();
    int n = 0;
    for (const FixtureArchive& a : fixture_archives()) {
        SCOPED_TRACE(a.name);
        // Each archive unpacks into its own folder, so the tree compared at the end holds only
        // that archive's files.
        const std::string out = "out" + std::to_string(n++);
        int status = tool.run("rar x " + quoted(fixture_path(a.name)) + " " + out + password_option(a));
        EXPECT_EQ(status, 0) << tool.err;
        std::set<std::string> expected;
        for (const FixtureEntry& e : a.entries) {
            const std::string path = as_path(shown_name(e));
            if (e.directory) {
                expected.insert(path + "/");
                EXPECT_TRUE(fs::is_directory(at(out + "/" + path))) << path;
                continue;
            }
            expected.insert(path);
            // An ASSERT ends the whole test, not just this archive, since it returns from the test
            // body.
            ASSERT_FALSE(e.sha256.empty()) << path << ": every fixture entry's bytes are known";
            const Bytes got = read_bytes(at(out + "/" + path));
            EXPECT_TRUE(fs::is_regular_file(at(out + "/" + path))) << path << " not unpacked";
            EXPECT_EQ(hex32(crc32_of(got.data(), got.size())), e.crc32) << path;
            EXPECT_EQ(sha256_hex(got.data(), got.size()), e.sha256) << path;
        }
        // Folders made on the way for an entry count as expected too.
        std::set<std::string> got = tree(out);
        // Adds every parent folder of each expected path: "exe/test.exe" adds "exe/", and "a/b/c"
        // adds "a/" and "a/b/". The `slash + 1 < p.size()` bound stops at a folder's own trailing
        // '/'. Inserting into a std::set while iterating it leaves the iterators valid.
        for (const std::string& p : expected)
            for (size_t slash = p.find('/'); slash != std::string::npos && slash + 1 < p.size(); slash = p.find('/', slash + 1))
                expected.insert(p.substr(0, slash + 1));
        EXPECT_EQ(got, expected);
    }
}

TEST_F(Unpack, EveryFixturePassesTheTest) {
    SKIP_WITHOUT_FIXTURES();
    for (const FixtureArchive& a : fixture_archives()) {
        SCOPED_TRACE(a.name);
        int status = tool.run("rar t " + quoted(fixture_path(a.name)) + password_option(a));
        EXPECT_EQ(status, 0) << tool.out << tool.err;
        // The count is of collapsed entries, so an entry split over volumes must be counted once,
        // and folder entries count as passed.
        EXPECT_NE(tool.out.find(std::to_string(a.entries.size()) + " passed, 0 failed\n"), std::string::npos) << tool.out;
        for (const FixtureEntry& e : a.entries)
            EXPECT_NE(tool.out.find("OK      " + shown_name(e) + "\n"), std::string::npos) << shown_name(e);
    }
}

// Each fixture with one byte of an entry's packed data changed (for a volume
// set, in the volume that holds it): the test names that entry FAILED and
// exits 1; the unpacking leaves nothing under its name and nothing wrong
// under any other.
TEST_F(Unpack, DamagedFixturesFailAndLeaveNothingWrong) {
    SKIP_WITHOUT_FIXTURES();
    int n = 0;
    for (const FixtureArchive& a : fixture_archives()) {
        SCOPED_TRACE(a.name);
        // Each archive is damaged in its own copy folder, so the shared fixtures stay intact for
        // the other tests.
        const std::string copy = "damaged" + std::to_string(n++);
        fs::create_directory(at(copy));
        // Drops the four-character extension and copies every fixture file whose name starts with
        // the stem and a dot: "sharpcompress_Rar2.multi.rar" gives the stem
        // "sharpcompress_Rar2.multi", which picks up all volumes of that set.
        const std::string stem = a.name.substr(0, a.name.size() - 4);
        for (const auto& f : fs::directory_iterator(fixture_path("")))
            if (f.path().filename().string().rfind(stem + ".", 0) == 0) fs::copy(f.path(), at(copy + "/" + f.path().filename().string()));
        // The last entry with data; its packed bytes begin where the walk says.
        std::map<std::string, RarEntry> listed;
        // The callback takes no captures so it converts to a plain function pointer; the map
        // reaches it through the `void*` user argument.
        rar_list_entries(at(copy + "/" + a.name).c_str(), [](const RarEntry& e, void* user) {
            (*static_cast<std::map<std::string, RarEntry>*>(user))[e.name] = e;
        }, &listed);
        const FixtureEntry* target = nullptr;
        // Keeps the last file that has data; an empty entry has no packed byte to change.
        for (const FixtureEntry& e : a.entries)
            if (!e.directory && e.unpacked > 0) target = &e;
        ASSERT_TRUE(target && listed.count(target->name));
        const RarEntry& t = listed[target->name];
        std::string volume = a.name;
        // Steps the volume name forward `first_volume` times from the first volume to reach the
        // file in which `data_offset` counts.
        for (int v = 0; v < t.first_volume; v++) {
            char next[256];
            ASSERT_TRUE(rar_volume_name_next(volume.c_str(), next, sizeof next));
            volume = next;
        }
        Bytes bytes = read_bytes(at(copy + "/" + volume));
        ASSERT_LT(size_t(t.data_offset + 1), bytes.size());
        // XOR with 0x55 changes the byte whatever its value; the ASSERT above keeps the index
        // inside the file.
        bytes[size_t(t.data_offset + 1)] ^= 0x55;
        write_bytes(at(copy + "/" + volume), bytes);

        const std::string archive = quoted(copy + "/" + a.name);
        EXPECT_EQ(tool.run("rar t " + archive + password_option(a)), 1) << tool.out;
        EXPECT_NE(tool.out.find("FAILED  " + shown_name(*target) + ": "), std::string::npos) << tool.out;
        EXPECT_EQ(tool.run("rar x " + archive + " " + copy + "/out" + password_option(a)), 1);
        EXPECT_NE(tool.err.find(shown_name(*target) + ": "), std::string::npos) << tool.err;
        // A failed entry must leave no partial file under its name.
        EXPECT_FALSE(fs::exists(at(copy + "/out/" + as_path(shown_name(*target)))));
        for (const FixtureEntry& e : a.entries) {
            const std::string path = at(copy + "/out/" + as_path(shown_name(e)));
            // Other entries may be missing after the failure; only the ones written are checked,
            // and each must hold its recorded bytes.
            if (e.directory || !fs::exists(path)) continue;
            const Bytes got = read_bytes(path);
            EXPECT_EQ(sha256_hex(got.data(), got.size()), e.sha256) << "wrong bytes under " << e.name;
        }
        // Any name starting with '.' under the output is counted as a leftover temporary file.
        for (const auto& f : fs::recursive_directory_iterator(at(copy + "/out")))
            EXPECT_NE(f.path().filename().string()[0], '.') << "temporary file left: " << f.path();
    }
}

TEST_F(Unpack, FixtureListings) {
    SKIP_WITHOUT_FIXTURES();
    struct Case {
        const char* archive;
        const char* options;
        std::vector<std::string> shown;
    } cases[] = {
        {"sharpcompress_Rar2.multi.rar", "-v",
         {"RAR archive, volume set", " 1-2  exe\\test.exe\n", " 2-6  jpg\\test.jpg\n", " 6-7  тест.txt\n",
          "7 volumes\n", "best", "Win32", "1024K", "2022-02-14 09:38:20"}},
        {"sharpcompress_Rar2.rar", "", {"тест.txt  ", "    2706      15498  20 0x35 0x8280"}},
        {"rarfile_rar202-comment-nopsw.rar", "",
         {"archive comment:\n  RARcomment\n", "FILE1.TXT", "    comment: file1comment\n", "    comment: file2comment\n"}},
        {"rarfile_rar15-comment.rar", "",
         {"archive comment:\n  RARcomment -----\n", "    comment: file1comment -----\n"}},
        {"rarfile_rar2-unix-owner.rar", "-v", {"-rw-rw-r--", "Unix", "recovery record", "[subblock 0x77]", "[recovery 0x78]"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tool.run(std::string("rar list ") + c.options + " " + quoted(fixture_path(c.archive))), 0) << tool.err;
        // Each expected string only has to appear somewhere in the output; order and the text
        // between are not checked.
        for (const std::string& s : c.shown) EXPECT_NE(tool.out.find(s), std::string::npos) << c.archive << ": " << s << "\n" << tool.out;
    }
    // A set's entries once each.
    tool.run("rar l " + quoted(fixture_path("sharpcompress_Rar2.multi.rar")));
    // The plain listing of the set must be exactly six lines, so an entry spanning volumes is not
    // printed once per volume.
    EXPECT_EQ(std::count(tool.out.begin(), tool.out.end(), '\n'), 6) << tool.out;
}

// --- Names, files in the way, times and modes ----------------------------------

TEST_F(Unpack, NamesNeverLeaveDest) {
    struct Case {
        const char* stored;
        // Where each stored name must land, relative to DEST; every name except the last has '..',
        // a root or a drive letter to strip.
        const char* unpacked;  // below DEST
    } cases[] = {
        {"../x1", "x1"},           {"/abs/x2", "abs/x2"}, {"a/../../x3", "a/x3"},     {"C:\\x4", "x4"},
        {"a\\..\\..\\x5", "a/x5"}, {"..\\..\\x6", "x6"},  {"c:/./sub\\\\x7", "sub/x7"}, {"ok\\fine.txt", "ok/fine.txt"},
    };
    ArchiveBuilder b;
    b.marker().main_header();
    for (const Case& c : cases) b.file(ArchiveBuilder::stored(c.stored, bytes_of(c.stored)));
    // ".." leaves nothing once it is made safe, so this entry cannot be unpacked and the run exits
    // 1 even though the others are written.
    b.file(ArchiveBuilder::stored("..", bytes_of("nothing left of this name")));
    b.end_block();
    fs::create_directories(at("top/dest"));
    save(b, "top/evil.rar");
    EXPECT_EQ(tool.run("rar x top/evil.rar top/dest"), 1) << "the name '..' leaves nothing to unpack";
    std::set<std::string> expected;
    for (const Case& c : cases) {
        const Bytes got = read_bytes(at(std::string("top/dest/") + c.unpacked));
        EXPECT_EQ(got, bytes_of(c.stored)) << c.stored;
        expected.insert(c.unpacked);
        if (std::string(c.stored) != "ok\\fine.txt") {
            // Every changed name is reported with the name it was unpacked as.
            EXPECT_NE(tool.err.find(std::string("as ") + c.unpacked + " (made safe)"), std::string::npos) << tool.err;
        }
    }
    // The clean name, whose backslash is just a separator, must not be reported as changed.
    EXPECT_EQ(tool.err.find("ok/fine.txt (made safe)"), std::string::npos) << "backslashes are the separator";
    EXPECT_NE(tool.err.find("nothing is left of the name"), std::string::npos) << tool.err;
    std::set<std::string> outside = tree("top");
    // After the expected files and their parent folders are removed, anything left in "top" was
    // written outside DEST or under a wrong name. The streamed message dereferences `begin()` only
    // on failure, when the set is not empty, because gtest evaluates it only then.
    for (const char* kept : {"dest/", "evil.rar", "dest/abs/", "dest/a/", "dest/sub/", "dest/ok/"}) outside.erase(kept);
    for (const std::string& p : expected) outside.erase("dest/" + p);
    EXPECT_TRUE(outside.empty()) << *outside.begin();
}

TEST_F(Unpack, SymbolicLinksAreNeverFollowedNorMade) {
    fs::create_directories(at("outside"));
    fs::create_directories(at("dest"));
    // DEST holds a link to an outside folder and a link to an outside file, which the archive's
    // names then write through.
    fs::create_directory_symlink(at("outside"), at("dest/link"));
    fs::create_symlink(at("outside/target.txt"), at("dest/file-link"));
    write_bytes(at("outside/target.txt"), bytes_of("keep me"));
    ArchiveBuilder b;
    b.marker().main_header();
    b.file(ArchiveBuilder::stored("link\\evil.txt", bytes_of("through the link")));
    b.file(ArchiveBuilder::stored("file-link", bytes_of("over the link")));
    // Host 3 with file-type bits 0120000 (S_IFLNK) marks a Unix symbolic link whose data is the
    // link target.
    ArchiveBuilder::File link = ArchiveBuilder::stored("made-link", bytes_of("/etc/passwd"));
    link.host = 3;
    link.attributes = 0120777;
    b.file(link);
    b.end_block();
    save(b);
    // Exits 1 because all three entries are refused.
    EXPECT_EQ(tool.run("rar x a.rar dest"), 1);
    EXPECT_NE(tool.err.find("link\\evil.txt: "), std::string::npos) << tool.err;
    EXPECT_NE(tool.err.find("symbolic link: not followed"), std::string::npos) << tool.err;
    EXPECT_NE(tool.err.find("made-link: a symbolic link: not made"), std::string::npos) << tool.err;
    EXPECT_FALSE(fs::exists(at("outside/evil.txt")));
    EXPECT_FALSE(fs::exists(at("dest/made-link")));
    EXPECT_EQ(read_bytes(at("outside/target.txt")), bytes_of("keep me"));
    // With -f the link itself is replaced; what it pointed to stays.
    EXPECT_EQ(tool.run("rar x a.rar dest -f"), 1);
    EXPECT_FALSE(fs::is_symlink(at("dest/file-link")));
    EXPECT_EQ(read_bytes(at("dest/file-link")), bytes_of("over the link"));
    EXPECT_EQ(read_bytes(at("outside/target.txt")), bytes_of("keep me"));
}

TEST_F(Unpack, ExistingFilesStayUnlessForced) {
    ArchiveBuilder b;
    b.marker().main_header();
    b.file(ArchiveBuilder::stored("a.txt", bytes_of("new a")));
    b.file(ArchiveBuilder::stored("b.txt", bytes_of("new b")));
    b.end_block();
    save(b);
    fs::create_directories(at("dest"));
    write_bytes(at("dest/a.txt"), bytes_of("old a"));
    // Only a.txt is in the way, so one of the two entries is skipped and b.txt is written.
    EXPECT_EQ(tool.run("rar x a.rar dest"), 1);
    EXPECT_NE(tool.err.find("a.txt: exists: not replaced (-f replaces it)"), std::string::npos) << tool.err;
    EXPECT_NE(tool.err.find("1 of 2 entries not unpacked"), std::string::npos) << tool.err;
    EXPECT_EQ(read_bytes(at("dest/a.txt")), bytes_of("old a"));
    EXPECT_EQ(read_bytes(at("dest/b.txt")), bytes_of("new b"));
    // `--force` is the long form of `-f`.
    EXPECT_EQ(tool.run("rar x a.rar dest --force"), 0) << tool.err;
    EXPECT_EQ(read_bytes(at("dest/a.txt")), bytes_of("new a"));
    // A folder in the way of a file is never replaced.
    fs::remove(at("dest/b.txt"));
    // b.txt is now a non-empty folder; even with `-f` it is left in place and the run exits 1.
    fs::create_directories(at("dest/b.txt/inside"));
    EXPECT_EQ(tool.run("rar x a.rar dest -f"), 1);
    EXPECT_TRUE(fs::exists(at("dest/b.txt/inside")));
}

TEST_F(Unpack, TimesAndPermissionBits) {
    // `umask` can only be read by setting it, so the old value is put straight back. The expected
    // modes are then masked with it, as the tool's files are.
    const mode_t mask = umask(022);
    umask(mask);
    // DOS date and time packing: year since 1980 in bits 25 and up, month at 21, day at 16, hour
    // at 11, minute at 5, and seconds halved in the low five bits, so 28 means 56 s. The result is
    // 2019-07-14 12:34:56.
    const uint32_t when = (uint32_t(2019 - 1980) << 25) | (7u << 21) | (14u << 16) | (12u << 11) | (34u << 5) | 28;
    auto unix_entry = [&](const char* name, uint32_t mode, const char* data) {
        ArchiveBuilder::File f = ArchiveBuilder::stored(name, bytes_of(data));
        f.host = 3;
        f.attributes = mode;
        f.time = when;
        return f;
    };
    ArchiveBuilder b;
    b.marker().main_header();
    ArchiveBuilder::File dir = unix_entry("tools", 040750, "");
    // These flag bits make the entry a folder, as the 0750 case for dest/tools expects.
    dir.flags |= 0x00E0;
    b.file(dir);
    b.file(unix_entry("tools\\run", 0104755, "#!/bin/sh\n"));       // set-user-ID dropped
    b.file(unix_entry("tools\\group", 0102775, "data"));           // set-group-ID dropped
    ArchiveBuilder::File readonly = ArchiveBuilder::stored("readonly.txt", bytes_of("r"));
    // No Unix host is set here, so the DOS attributes apply: 0x01 read-only and 0x20 archive. The
    // expected mode is 0444.
    readonly.attributes = 0x21;
    readonly.time = when;
    b.file(readonly);
    b.end_block();
    save(b);
    ASSERT_EQ(tool.run("rar x a.rar dest"), 0) << tool.err;
    struct Case {
        const char* path;
        mode_t mode;
    } cases[] = {{"dest/tools", 0750}, {"dest/tools/run", 0755}, {"dest/tools/group", 0775}, {"dest/readonly.txt", 0444}};
    struct tm tm = {};
    // `tm_year` counts from 1900 (119 is 2019) and `tm_mon` from 0 (6 is July). `tm_isdst` -1 lets
    // `mktime` decide daylight saving, so the packed time is expected to be taken as local time.
    tm.tm_year = 119, tm.tm_mon = 6, tm.tm_mday = 14, tm.tm_hour = 12, tm.tm_min = 34, tm.tm_sec = 56, tm.tm_isdst = -1;
    const time_t expected_time = mktime(&tm);
    for (const Case& c : cases) {
        struct stat st;
        ASSERT_EQ(stat(at(c.path).c_str(), &st), 0) << c.path;
        // The mask lowers the expected bits: with umask 022, 0775 becomes 0755, while 0750 and
        // 0444 stay as they are.
        EXPECT_EQ(st.st_mode & 07777, c.mode & ~mask) << c.path;
        EXPECT_EQ(st.st_mtime, expected_time) << c.path;
    }
}

TEST_F(Unpack, AnEntryThatFailsLeavesNothingAndTheRestGoOn) {
    ArchiveBuilder b;
    b.marker().main_header();
    b.file(ArchiveBuilder::stored("first.txt", bytes_of("first")));
    ArchiveBuilder::File bad = ArchiveBuilder::stored("bad.txt", bytes_of("damaged"));
    // Flipping one bit of the stored checksum makes the data fail verification while the header
    // stays readable.
    bad.crc ^= 1;
    b.file(bad);
    b.file(ArchiveBuilder::stored("last.txt", bytes_of("last")));
    b.end_block();
    save(b);
    EXPECT_EQ(tool.run("rar x a.rar dest"), 1);
    EXPECT_NE(tool.err.find("bad.txt: checksum mismatch"), std::string::npos) << tool.err;
    // Only bad.txt is missing; the entries before and after it are unpacked.
    EXPECT_EQ(tree("dest"), (std::set<std::string>{"first.txt", "last.txt"}));
    EXPECT_EQ(tool.run("rar t a.rar"), 1);
    // The whole output is compared, so order, spacing and the summary line must match exactly.
    EXPECT_EQ(tool.out, "OK      first.txt\nFAILED  bad.txt: checksum mismatch (damaged data)\nOK      last.txt\n"
                        "2 passed, 1 failed\n");
}

// --- Passwords ---------------------------------------------------------------------

// Runs korvtool under a pseudo-terminal, types `typed` when it asks, and
// returns everything it showed there; `status` its exit code.
std::string run_on_terminal(const std::string& dir, const std::vector<std::string>& args, const std::string& typed,
                            int* status) {
    int master = -1;
    // `forkpty` gives the child a new terminal as its controlling terminal; the parent reads what
    // it shows, and types, through `master`.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // Exit code 127 marks a failed `chdir` or `execv`.
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        std::string tool = std::string(KORV_BIN_DIR) + "/korvtool";
        // `execv` takes non-const `char*`; the strings stay alive until the exec replaces the
        // process.
        argv.push_back(const_cast<char*>(tool.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    std::string shown;
    bool answered = false;
    char buf[4096];
    for (;;) {
        // A tool that waits for ever fails the test instead of hanging it.
        struct pollfd ready = {master, POLLIN, 0};
        // Waits at most 30 seconds for output before killing the child.
        if (poll(&ready, 1, 30000) <= 0) {
            ADD_FAILURE() << "korvtool stopped answering; it showed: " << shown;
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(master, buf, sizeof buf);
        // `read` ends at end of file or an error once the child's side of the terminal is closed.
        if (n <= 0) break;
        shown.append(buf, size_t(n));
        // Types the answer once, after the prompt has appeared. What is typed shows up in `shown`
        // only if the terminal echoes it.
        if (!answered && shown.find("password for") != std::string::npos) {
            std::string line = typed + "\n";
            EXPECT_EQ(write(master, line.data(), line.size()), ssize_t(line.size()));
            answered = true;
        }
    }
    close(master);
    // Reaps the child, including after the SIGKILL above.
    waitpid(pid, status, 0);
    *status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return shown;
}

TEST_F(Unpack, PasswordAskedAtATerminalWithoutEcho) {
    write_bytes(at("secret.txt"), bytes_of("the secret"));
    // The locked archive is made by the tool itself with the password given on the command line.
    ASSERT_EQ(tool.run("rar create locked.rar secret.txt -p 'open sesame'"), 0) << tool.err;
    int status = 0;
    std::string shown = run_on_terminal(tool.dir.string(), {"rar", "t", "locked.rar"}, "open sesame", &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("OK      secret.txt"), std::string::npos) << shown;
    // The typed password must not appear anywhere the terminal showed.
    EXPECT_EQ(shown.find("open sesame"), std::string::npos) << "the password was echoed: " << shown;

    shown = run_on_terminal(tool.dir.string(), {"rar", "x", "locked.rar", "out"}, "open sesame", &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_EQ(read_bytes(at("out/secret.txt")), bytes_of("the secret"));

    // A separate output folder, so any file left by the wrong password would be found there.
    shown = run_on_terminal(tool.dir.string(), {"rar", "x", "locked.rar", "wrong"}, "guess", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(shown.find("wrong password"), std::string::npos) << shown;
    EXPECT_FALSE(fs::exists(at("wrong/secret.txt")));

    // Without a terminal nothing is asked: the entry needs -p.
    EXPECT_EQ(tool.run("rar t locked.rar </dev/null"), 1);
    // `t` reports per entry on standard output, while `x` reports its failures on standard error,
    // as the checks below read.
    EXPECT_NE(tool.out.find("no password given (give it with -p)"), std::string::npos) << tool.out;
    EXPECT_EQ(tool.run("rar x locked.rar out2 -p guess"), 1);
    EXPECT_NE(tool.err.find("secret.txt: wrong password"), std::string::npos) << tool.err;
    EXPECT_NE(tool.err.find("1 of 1 entries not unpacked"), std::string::npos) << tool.err;
}

// --- What list prints ------------------------------------------------------------

TEST_F(Unpack, ListingsEscapeControlCharacters) {
    ArchiveBuilder b;
    // The comment holds CR LF line ends, an ESC colour sequence and a BEL.
    b.marker().main_header_with_comment(ArchiveBuilder::comment("line one\r\nred \x1b[31m\x07 bell\r\n"));
    // The name holds an ESC sequence, a newline and text that looks like a listing row.
    b.file(ArchiveBuilder::stored("evil\x1b[2J\nforged.txt  99 99", bytes_of("x")));
    ArchiveBuilder::File bidi = ArchiveBuilder::stored("x", bytes_of("y"));
    // The Unicode flag makes the raw `name_field` bytes the entry's name, here UTF-8 with U+202E
    // inside.
    bidi.flags |= 0x0200;
    bidi.name_field = bytes_of("abc\xE2\x80\xAEgpj.exe");  // U+202E, right-to-left override
    b.file(bidi);
    b.end_block();
    save(b);
    for (const char* options : {"", " -v"}) {
        EXPECT_EQ(tool.run(std::string("rar list a.rar") + options), 0) << tool.err;
        EXPECT_EQ(tool.out.find('\x1b'), std::string::npos) << tool.out;
        EXPECT_EQ(tool.out.find('\x07'), std::string::npos) << tool.out;
        // Control bytes are printed as \x with two uppercase hex digits; the newline becomes \x0A.
        EXPECT_NE(tool.out.find("evil\\x1B[2J\\x0Aforged.txt  99 99"), std::string::npos) << tool.out;
        EXPECT_NE(tool.out.find("abc\\u202Egpj.exe"), std::string::npos) << tool.out;
        // Each CR LF in the comment becomes one line break with a two-space indent; the ESC and
        // BEL are escaped like the name's.
        EXPECT_NE(tool.out.find("  line one\n  red \\x1B[31m\\x07 bell\n"), std::string::npos) << tool.out;
        // No line of the output may begin with the text the archive planted after its newline.
        EXPECT_EQ(tool.out.find("\nforged"), std::string::npos) << "a line of the archive's making";
    }
    EXPECT_EQ(tool.run("rar t a.rar"), 0);
    // `t` escapes names the same way as `list`.
    EXPECT_NE(tool.out.find("OK      evil\\x1B[2J\\x0Aforged.txt  99 99\n"), std::string::npos) << tool.out;
}

TEST_F(Unpack, HelpAndBadUsage) {
    for (const char* args : {"rar x --help", "rar unpack --help", "rar t --help", "rar test --help", "rar l --help",
                             "rar e --help", "rar c --help"}) {
        EXPECT_EQ(tool.run(args), 0) << args;
        EXPECT_NE(tool.out.find("usage:"), std::string::npos) << args;
    }
    // The comma operator runs the command and then searches its output.
    EXPECT_NE((tool.run("rar x --help"), tool.out).find("a/../../x becomes a/x"), std::string::npos);
    for (const char* args : {"rar x", "rar t", "rar x a.rar dest extra", "rar t a.rar dest", "rar x a.rar -p",
                             "rar t a.rar -f", "rar x a.rar --bogus", "rar list a.rar b.rar", "rar list -x a.rar"}) {
        // Usage errors exit 2, set apart from the 1 of a run that fails, such as the missing
        // archive below.
        EXPECT_EQ(tool.run(args), 2) << args;
    }
    EXPECT_EQ(tool.run("rar t missing.rar"), 1);
    EXPECT_NE(tool.err.find("missing.rar: cannot open"), std::string::npos) << tool.err;
}

}  // namespace
