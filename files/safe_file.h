// Writing a file so that a failure never replaces a good one.
//
//   SafeFile out;
//   if (!out.open(path) || !out.write(bytes, n) || !out.commit()) report(out.error());
//
// open() makes a temporary file beside the target (in the same directory, so
// the final rename cannot cross file systems); write() and stream() fill it;
// commit() flushes and closes it and renames it over the target in one step.
// Until commit() succeeds nothing under the target's name has changed, and a
// SafeFile destroyed or discarded before that removes its temporary file.
// safe_write_file() does all of it for bytes already in memory.
//
// The target is what a user means by the name:
//   - a symbolic link is followed, and the file it points to is replaced (the
//     link stays a link);
//   - an existing file that is not a regular one (a device, a FIFO, a
//     terminal, /dev/stdout) is written in place: there is nothing to rename
//     over it, and replacing a device node with a file would be a disaster;
//   - a directory is refused.
// A replaced file keeps its permission bits; a new one gets 0666 less the
// umask, as any file the user creates.
//
// Every failure gives one text, "cannot write PATH: REASON", naming the path
// the caller gave.
//
// SafeFileSet writes several files as one: each is written in full to its
// temporary name before any is renamed into place, and a rename that fails
// puts back what the renames before it replaced (see below).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class SafeFile {
public:
    SafeFile() = default;
    ~SafeFile();
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // Starts writing `path`; false (error() says why) when it cannot.
    bool open(const std::string& path);
    // Appends bytes; false once anything failed.
    bool write(const void* data, size_t size);
    // For writers that format their output (fprintf); errors show at commit().
    FILE* stream() { return stream_; }
    // Where the bytes go until commit(): the temporary file, or the target
    // itself when it is written in place. For libraries that open files by
    // name: they write there, and commit() still renames it into place.
    const std::string& working_path() const { return working_; }
    // Flush, close, rename into place. After a failure nothing is left of the
    // new file and the target is as it was (unless written in place).
    bool commit();
    // Gives up: removes the temporary file.
    void discard();
    // Gives up for a reason of the caller's (a limit of its format, a
    // failure of a library that wrote working_path()): removes the temporary
    // file, and error() names the reason unless an earlier failure is known.
    // Always false.
    bool abandon(const std::string& reason);

    bool is_open() const { return stream_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    friend class SafeFileSet;
    bool fail(const std::string& reason);

    std::string path_;     // as given, for messages
    std::string target_;   // after following links
    std::string working_;  // temporary name, or target_ when in place
    FILE* stream_ = nullptr;
    bool in_place_ = false;
    std::string error_;
};

// The whole file at once. On failure `*error` (when given) holds the text.
bool safe_write_file(const std::string& path, const void* data, size_t size, std::string* error = nullptr);

// Files that belong together (a mesh with its materials and scene, say):
//
//   SafeFileSet set;
//   for (...) if (!set.add(path, bytes, n)) return report(set.error());
//   if (!set.commit()) report(set.error());
//
// add() writes and flushes one file under its temporary name, so that a full
// disk shows there, before anything is renamed. commit() renames them into
// place in the order added. Should one rename fail, the files renamed before
// it are put back as they were (the old file where there was one, nothing
// where there was none) and every temporary goes, so nothing under a final
// name has changed. The old files are kept for this as hard links beside
// them until the set is committed; on a file system without hard links an
// old file cannot be put back and stays replaced. Files written in place
// (devices) are not renamed and cannot be taken back. A set destroyed
// before commit() leaves nothing of itself.
class SafeFileSet {
public:
    SafeFileSet() = default;
    SafeFileSet(const SafeFileSet&) = delete;
    SafeFileSet& operator=(const SafeFileSet&) = delete;

    // False when the file cannot be written (error() says why); every later
    // add() and commit() then fail too.
    bool add(const std::string& path, const void* data, size_t size);
    bool commit();
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& text);

    std::vector<std::unique_ptr<SafeFile>> files_;
    std::string error_;
};
