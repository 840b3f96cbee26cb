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
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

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
