// korvtool rar test and unpack: every entry of an archive decoded and
// checked; unpack also writes them under a folder.
//
// Unpacking never writes outside DEST. An entry's name becomes a path under
// DEST only through safe_path() ('\' and '/' both separate folders; drive
// letters, leading separators, "." and ".." parts are dropped), every folder
// on the way is made or checked here and must be a real folder (a symbolic
// link is never followed), and no symbolic link is ever made. A file appears
// only when its bytes passed their CRC-32 check, through a temporary name
// beside it (SafeFile); an existing one stays unless -f is given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/rar.h"
#include "files/safe_file.h"
#include "tools/cmd_rar.h"
#include "tools/commands.h"

namespace rartool {

namespace {

const char* const usage_test =
    "usage: korvtool rar test ARCHIVE [-p PASSWORD]\n"
    "       korvtool rar t ARCHIVE [-p PASSWORD]\n"
    "\n"
    "Decodes every entry of ARCHIVE (a volume set given by its first volume) and\n"
    "checks its CRC-32, writing nothing: one line per entry (OK, or FAILED and\n"
    "why), then the counts of entries that passed and failed. Exit 0 only when\n"
    "every entry passed.\n"
    "\n"
    "  -p PASSWORD   password of the encrypted entries; without it, and with a\n"
    "                terminal on standard input, it is asked for when needed\n";

const char* const usage_unpack =
    "usage: korvtool rar x ARCHIVE [DEST] [-p PASSWORD] [-f] [-v]\n"
    "       korvtool rar unpack ARCHIVE [DEST] [-p PASSWORD] [-f] [-v]\n"
    "\n"
    "Unpacks every entry of ARCHIVE (a volume set given by its first volume)\n"
    "into DEST (default: the current folder, made when missing), with its\n"
    "folders, the modification time from its header and, from archives made\n"
    "on Unix, its permission bits (never set-user-ID or set-group-ID; less the\n"
    "umask). A file appears only when its CRC-32 holds; an entry that fails\n"
    "leaves nothing under its name, and the others go on. Exit 1, naming each\n"
    "entry not unpacked, when any was not.\n"
    "\n"
    "Nothing is written outside DEST. '\\' and '/' both separate folders in an\n"
    "entry's name; a drive letter (C:), leading separators and '.' and '..'\n"
    "parts are dropped, so that /abs/x becomes abs/x and a/../../x becomes a/x;\n"
    "a name changed so is reported. A folder on the way that is a symbolic link\n"
    "is not followed (the entry fails), and symbolic links in the archive are\n"
    "not made (reported).\n"
    "\n"
    "  -p PASSWORD   password of the encrypted entries; without it, and with a\n"
    "                terminal on standard input, it is asked for when needed\n"
    "  -f, --force   replace existing files (without it they are left as they\n"
    "                are, reported, and the exit code is 1)\n"
    "  -v            name each entry as it is unpacked\n";

// `have_password` is kept apart from `password`, so a "-p" with an empty value still counts as
// given, and the prompt is not shown.
struct Options {
    const char* archive = nullptr;
    const char* dest = nullptr;
    std::string password;
    bool have_password = false;
    bool force = false;
    bool verbose = false;
};

// Parses the options of test (`unpack` false) or unpack; 0 to go on, else
// the exit code.
int parse(int argc, char** argv, bool unpack, Options& o, int& exit_code) {
    // The code is returned through `exit_code`, with 1 meaning stop. Help stops with 0. -f and -v
    // are accepted only for unpack; for test, they reach the unknown-option branch.
    const char* usage = unpack ? usage_unpack : usage_test;
    const char* command = unpack ? "rar x" : "rar test";
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (is_help(a)) {
            std::fputs(usage, stdout);
            return exit_code = 0, 1;
        } else if (!std::strcmp(a, "-p")) {
            if (i + 1 >= argc) return exit_code = usage_error(command, "-p needs a password"), 1;
            o.password = argv[++i];
            o.have_password = true;
        } else if (unpack && (!std::strcmp(a, "-f") || !std::strcmp(a, "--force"))) {
            o.force = true;
        } else if (unpack && !std::strcmp(a, "-v")) {
            o.verbose = true;
        } else if (a[0] == '-' && a[1]) {
            return exit_code = usage_error(command, "unknown option '" + std::string(a) + "'"), 1;
        } else if (!o.archive) {
            o.archive = a;
        } else if (unpack && !o.dest) {
            o.dest = a;
        } else {
            return exit_code = usage_error(command, "too many arguments"), 1;
        }
    }
    if (!o.archive) return exit_code = usage_error(command, "no ARCHIVE given"), 1;
    return 0;
}

// The walk over every entry, with the password asked for once when the first
// encrypted entry needs it.
class Walk {
public:
    // `Walk` uses the library's single walk (`rar_walk_*`) and shares the password in `Options`
    // with its owner.
    explicit Walk(Options& o) : o_(o) {}
    ~Walk() {
        // The walk is closed only when `open()` succeeded.
        if (open_) rar_walk_close();
    }
    bool open() {
        // This walk decodes data, and it passes the password only when one was given.
        open_ = rar_walk_open(o_.archive, o_.have_password ? o_.password.c_str() : nullptr, RarWalkMode::data, nullptr);
        return open_;
    }
    // The next entry (directories included, other blocks passed by).
    bool next(RarEntry& e) {
        // Blocks that are not file entries are passed over. False means the end was reached or the
        // walk failed.
        while (rar_walk_next(&e))
            if (e.type == RAR_ENTRY_FILE) return true;
        return false;
    }
    // Decodes the entry `e`: its bytes, or false with the reason.
    bool read(const RarEntry& e, unsigned char** data, uint32_t* size, std::string& why) {
        // The prompt is shown at most once per walk, at the first encrypted entry when no password
        // was given. An empty answer, or standard input that is not a terminal, leaves
        // `have_password` false, so that entry and the later encrypted ones fail with no_password.
        if (e.encrypted && !o_.have_password && !asked_) {
            asked_ = true;
            if (ask_password(o_.archive, o_.password) && !o_.password.empty()) {
                o_.have_password = true;
                // The password typed goes to the walk already under way, not only to later opens.
                rar_walk_set_password(o_.password.c_str());
            }
        }
        // This reads the entry that `next()` returned last; `e` serves only for the encrypted
        // check. The caller releases `*data` with `free`.
        if (rar_walk_read(data, size)) return true;
        why = failure_message();
        // The -p hint is added only when the failure is the missing password.
        if (rar_last_failure() == RarFailure::no_password) why += " (give it with -p)";
        return false;
    }

private:
    Options& o_;
    bool open_ = false;
    bool asked_ = false;
};

// --- test ---------------------------------------------------------------------

int test_archive(Options& o) {
    Walk walk(o);
    if (!walk.open()) {
        std::fprintf(stderr, "korvtool rar test: %s: %s\n", printable(o.archive).c_str(), failure_message().c_str());
        return 1;
    }
    std::unique_ptr<RarEntry> e(new RarEntry());
    unsigned passed = 0, failed = 0;
    // Each entry is decoded and checked, and its bytes are thrown away. `free` runs on both
    // outcomes; `data` is null when nothing was read.
    while (walk.next(*e)) {
        const std::string name = printable(e->path);
        unsigned char* data = nullptr;
        uint32_t size = 0;
        std::string why;
        if (walk.read(*e, &data, &size, why)) {
            std::printf("OK      %s\n", name.c_str());
            passed++;
        } else {
            std::printf("FAILED  %s: %s\n", name.c_str(), why.c_str());
            failed++;
        }
        std::free(data);
    }
    // A walk that stopped before the end counts as one more failure, under the archive's name, so
    // the exit code is then 1 even when every entry listed passed.
    if (rar_last_failure() != RarFailure::none) {
        std::printf("FAILED  %s: %s\n", printable(o.archive).c_str(), failure_message().c_str());
        failed++;
    }
    std::printf("%u passed, %u failed\n", passed, failed);
    return failed ? 1 : 0;
}

// --- unpack -------------------------------------------------------------------

// The entry's name as a path relative to DEST; `changed` when more than its
// separators had to change. Empty when nothing is left of it.
std::string safe_path(const char* name, bool* changed) {
    std::string out;
    *changed = false;
    const char* p = name;
    // A drive letter is dropped only at the very start: "C:\\dir\\a.txt" gives "dir/a.txt", and
    // "C:foo" gives "foo".
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        p += 2;
        *changed = true;
    }
    // Only an empty first part, meaning a leading separator, counts as a change. Thus "/abs/x"
    // gives "abs/x" with `changed` set, while "a//b" and "a/" give "a/b" and "a" with it unset.
    bool leading = true;
    while (*p) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\') end++;
        const std::string part(p, size_t(end - p));
        // "." and ".." parts are dropped, not applied: "a/../../x" gives "a/x". A name of "..", or
        // of separators only, gives an empty result, which the caller refuses.
        if (part.empty()) {
            if (leading) *changed = true;
        } else if (part == "." || part == "..") {
            *changed = true;
        } else {
            if (!out.empty()) out += '/';
            out += part;
        }
        leading = false;
        // The scan steps past the separator, or stops at the terminating NUL.
        p = *end ? end + 1 : end;
    }
    return out;
}

// A directory entry is recorded here so that its time and mode can be set after everything inside
// it has been written.
struct Folder {
    std::string path;
    uint32_t dos_time;
    int mode;  // -1: left as made
};

class Progress {
public:
    // The line is shown only when standard error is a terminal. Counts are kept either way.
    Progress() : on_(isatty(STDERR_FILENO)), start_(std::chrono::steady_clock::now()), last_(start_) {}
    ~Progress() { clear(); }
    void add(uint64_t bytes) {
        entries_++;
        bytes_ += bytes;
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        // Nothing is shown in the first second. After that, the line is redrawn at most every 200
        // ms.
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        // The leading '\r' writes each line over the previous one.
        std::fprintf(stderr, "\rkorvtool rar x: %llu entries, %.1f MiB ", (unsigned long long)entries_,
                     double(bytes_) / (1024.0 * 1024.0));
        shown_ = true;
    }
    // Before any other message: the progress line goes away.
    void clear() {
        // "\r\033[K" returns to the start of the line and erases to its end, so a message after it
        // starts on a clean line.
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point start_, last_;
    uint64_t entries_ = 0, bytes_ = 0;
    bool shown_ = false;
};

class Unpacker {
public:
    explicit Unpacker(Options& o) : o_(o), walk_(o) {
        // The umask can only be read by setting it, so it is set to 0 and put straight back.
        // `chmod` does not apply the umask, so `mode_of` does.
        umask_ = umask(0);
        umask(umask_);
    }

    int run() {
        const std::string dest = o_.dest ? o_.dest : ".";
        // DEST is made before the archive is opened, so a DEST that cannot be made fails without
        // reading the archive.
        if (!make_dest(dest)) return 1;
        if (!walk_.open()) {
            std::fprintf(stderr, "korvtool rar x: %s: %s\n", printable(o_.archive).c_str(), failure_message().c_str());
            return 1;
        }
        std::unique_ptr<RarEntry> e(new RarEntry());
        while (walk_.next(*e)) {
            entries_++;
            unpack(*e, dest);
        }
        // A walk failure is reported, but the folders made so far still get their times and modes.
        if (rar_last_failure() != RarFailure::none) {
            progress_.clear();
            std::fprintf(stderr, "korvtool rar x: %s: %s\n", printable(o_.archive).c_str(), failure_message().c_str());
            walk_failed_ = true;
        }
        finish_folders();
        progress_.clear();
        if (!not_unpacked_ && !walk_failed_) return 0;
        if (not_unpacked_)
            std::fprintf(stderr, "korvtool rar x: %s: %u of %u entries not unpacked\n", printable(o_.archive).c_str(),
                         not_unpacked_, entries_);
        // Exit is 1 when any entry was not unpacked or the walk failed. The count line is printed
        // only in the first case.
        return 1;
    }

private:
    // The progress line is cleared first, so the message starts at the beginning of the line.
    void report(const RarEntry& e, const std::string& what) {
        progress_.clear();
        std::fprintf(stderr, "korvtool rar x: %s: %s\n", printable(e.path).c_str(), what.c_str());
    }
    void fail(const RarEntry& e, const std::string& why) {
        report(e, why);
        not_unpacked_++;
    }

    // The permission bits the entry gets, or -1 to leave those it was made with.
    int mode_of(const RarEntry& e) const {
        // For Unix-like hosts 3–5, only the permission bits are kept (0777 drops set-user-ID,
        // set-group-ID and sticky), less the umask: 04755 with umask 022 gives 0755. For
        // MS-DOS-like hosts, a read-only file gets 0444 less the umask. Any other entry keeps the
        // mode it was made with.
        if (e.host_os >= 3 && e.host_os <= 5) return int(e.attributes & 0777 & ~umask_);
        if (e.host_os <= 2 && !e.directory && (e.attributes & 0x01)) return int(0444 & ~umask_);
        return -1;
    }

    bool make_dest(const std::string& dest) {
        // DEST is the user's: links in it are followed, missing folders made.
        std::string path;
        size_t i = 0;
        // Each prefix ending at a '/' is made in turn: "a/b/c" tries "a", "a/b", then "a/b/c". The
        // empty prefix before a leading '/' is skipped. An existing prefix is accepted, and only
        // the last `stat` (which follows links) decides that DEST is a folder.
        while (i <= dest.size()) {
            size_t j = dest.find('/', i);
            if (j == std::string::npos) j = dest.size();
            path = dest.substr(0, j);
            i = j + 1;
            if (path.empty()) continue;
            if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
                std::fprintf(stderr, "korvtool rar x: cannot make folder %s: %s\n", path.c_str(), std::strerror(errno));
                return false;
            }
        }
        struct stat st;
        if (stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "korvtool rar x: %s is not a folder\n", dest.c_str());
            return false;
        }
        return true;
    }

    // Makes (or checks) every folder of `rel` below `dest`; false with the
    // reason in `why`.
    bool make_folders(const std::string& dest, const std::string& rel, std::string& why) {
        size_t i = 0;
        while (i < rel.size()) {
            size_t j = rel.find('/', i);
            if (j == std::string::npos) j = rel.size();
            const std::string path = dest + "/" + rel.substr(0, j);
            i = j + 1;
            // `known_` holds the full paths already checked in this run, so each folder is checked
            // once. The entries that follow inside it skip the system calls.
            if (known_.count(path)) continue;
            struct stat st;
            // `lstat` sees a symbolic link itself rather than its target. A missing folder is
            // made, and a mkdir that finds it already there is accepted.
            if (lstat(path.c_str(), &st) != 0) {
                if (errno != ENOENT || (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)) {
                    why = "cannot make folder " + printable(path.c_str()) + ": " + std::strerror(errno);
                    return false;
                }
                // A folder just made is looked at again. If that look fails, mode 0 makes it count
                // as "in the way".
                if (lstat(path.c_str(), &st) != 0) st.st_mode = 0;
            }
            if (S_ISLNK(st.st_mode)) {
                why = printable(path.c_str()) + " is a symbolic link: not followed";
                return false;
            }
            if (!S_ISDIR(st.st_mode)) {
                why = printable(path.c_str()) + " is in the way (not a folder)";
                return false;
            }
            known_.insert(path);
        }
        return true;
    }

    void set_time(const std::string& path, uint32_t dos) {
        const time_t t = time_of_dos(dos);
        if (t == time_t(-1)) return;
        struct timespec times[2];
        // Both the access and the modification time are set to the header's time. With
        // AT_SYMLINK_NOFOLLOW, a link at `path` is changed itself, never its target.
        times[0].tv_sec = times[1].tv_sec = t;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    void unpack(const RarEntry& e, const std::string& dest) {
        bool changed = false;
        const std::string rel = safe_path(e.path, &changed);
        // Checks run in this order. The name comes first, so a renamed entry is reported even when
        // it then fails for its own reason. A header failure or a symbolic link fails before
        // anything is made under DEST.
        if (rel.empty()) return fail(e, "nothing is left of the name to unpack it under");
        if (changed) report(e, "unpacked as " + printable(rel.c_str()) + " (made safe)");
        if (e.failure != RarFailure::none) return fail(e, rar_failure_text(e.failure));
        if (e.symlink) return fail(e, "a symbolic link: not made");
        const std::string target = dest + "/" + rel;
        std::string why;
        if (e.directory) {
            // A directory entry gets its folders now. Its time and mode wait for `finish_folders`,
            // and it counts as an entry with 0 bytes.
            if (!make_folders(dest, rel, why)) return fail(e, why);
            folders_.push_back(Folder{target, e.dos_time, mode_of(e)});
            progress_.add(0);
            return;
        }
        const size_t slash = rel.rfind('/');
        // A file's parent folders are made or checked first. A name with no '/' sits directly in
        // DEST, which `make_dest` already checked.
        if (slash != std::string::npos && !make_folders(dest, rel.substr(0, slash), why)) return fail(e, why);
        struct stat st;
        // `lstat` makes a symbolic link at the target count as existing. Without -f, the entry
        // fails here, before it is decoded. With -f, a regular file is left for `SafeFile` to
        // replace.
        if (lstat(target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return fail(e, "a folder of that name is in the way");
            if (!o_.force) return fail(e, "exists: not replaced (-f replaces it)");
            // A link, a device or a FIFO of that name is replaced, never
            // written through.
            if (!S_ISREG(st.st_mode) && unlink(target.c_str()) != 0)
                return fail(e, "cannot replace " + printable(target.c_str()) + ": " + std::strerror(errno));
        }
        unsigned char* data = nullptr;
        uint32_t size = 0;
        if (!walk_.read(e, &data, &size, why)) return fail(e, why);
        SafeFile out;
        // The chain stops at the first step that fails, and `out.error()` then gives the reason.
        const bool written = out.open(target) && out.write(data, size) && out.commit();
        // `data` is released whether or not the write succeeded.
        std::free(data);
        if (!written) return fail(e, printable(out.error().c_str()));
        const int mode = mode_of(e);
        // The mode and time are set only after the commit, so they are applied to the file now
        // under the target's name.
        if (mode >= 0) chmod(target.c_str(), mode_t(mode));
        set_time(target, e.dos_time);
        if (o_.verbose) {
            progress_.clear();
            std::printf("%s\n", printable(rel.c_str()).c_str());
        }
        // The decoded size is counted even when the progress line is off.
        progress_.add(size);
    }

    // Folders get their times and modes last, deepest first: making what is
    // inside them would change the one, and a read-only mode would stop it.
    void finish_folders() {
        for (auto f = folders_.rbegin(); f != folders_.rend(); ++f) {
            // `folders_` is walked in the reverse of the order in which the directory entries
            // came.
            set_time(f->path, f->dos_time);
            if (f->mode >= 0) chmod(f->path.c_str(), mode_t(f->mode));
        }
    }

    Options& o_;
    Walk walk_;
    Progress progress_;
    // This default is replaced by the process's umask in the constructor.
    mode_t umask_ = 022;
    std::set<std::string> known_;
    std::vector<Folder> folders_;
    // `entries_` counts every file and directory entry that `next()` returned; `not_unpacked_`
    // counts those that went through `fail()`.
    unsigned entries_ = 0, not_unpacked_ = 0;
    bool walk_failed_ = false;
};

}  // namespace

int run_test(int argc, char** argv) {
    Options o;
    int code = 0;
    // A nonzero return from `parse` ends the command with `code`, which is 0 after help.
    if (parse(argc, argv, false, o, code)) return code;
    return test_archive(o);
}

int run_unpack(int argc, char** argv) {
    Options o;
    int code = 0;
    if (parse(argc, argv, true, o, code)) return code;
    return Unpacker(o).run();
}

}  // namespace rartool
