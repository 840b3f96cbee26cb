#include "files/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a chain of links
constexpr size_t kMaxTempBase = 200;  // room for ".", ".XXXXXX" within NAME_MAX

std::string dir_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name finally refers to, following links (also dangling ones, so
// that writing through a link creates what it points to). False on a loop.
bool follow_links(const std::string& path, std::string& target) {
    target = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> link(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(target.c_str(), link.data(), link.size() - 1);
        if (n < 0) return true;  // the open below says what is wrong
        std::string next(link.data(), size_t(n));
        target = next.front() == '/' ? next : dir_of(target) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

// The process's umask, read without changing it: threads may be creating
// files at the same moment.
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "Umask:") == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

}  // namespace

SafeFile::~SafeFile() { discard(); }

bool SafeFile::fail(const std::string& reason) {
    if (error_.empty()) error_ = "cannot write " + path_ + ": " + reason;
    return false;
}

bool SafeFile::open(const std::string& path) {
    discard();
    path_ = path;
    error_.clear();
    in_place_ = false;
    if (!follow_links(path, target_)) return fail(std::strerror(errno));

    struct stat st;
    bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail("it is a directory");
    if (exists && !S_ISREG(st.st_mode)) {
        in_place_ = true;
        working_ = target_;
        stream_ = std::fopen(target_.c_str(), "wb");
        if (!stream_) return fail(std::strerror(errno));
        return true;
    }

    std::string name = dir_of(target_) + "/." + base_of(target_).substr(0, kMaxTempBase) + ".XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back(0);
    int fd = mkstemp(temp.data());
    if (fd < 0) return fail(std::strerror(errno));
    working_ = temp.data();
    mode_t mode = exists ? (st.st_mode & 0777) : (0666 & ~current_umask());
    if (fchmod(fd, mode) != 0 || !(stream_ = fdopen(fd, "wb"))) {
        int saved = errno;
        close(fd);
        unlink(working_.c_str());
        working_.clear();
        return fail(std::strerror(saved));
    }
    return true;
}

bool SafeFile::write(const void* data, size_t size) {
    if (!stream_ || !error_.empty()) return fail("not open");
    if (size == 0 || std::fwrite(data, 1, size, stream_) == size) return true;
    return fail(std::strerror(errno ? errno : EIO));
}

bool SafeFile::commit() {
    if (!stream_) return fail("not open");
    errno = 0;
    bool ok = error_.empty() && std::fflush(stream_) == 0 && !std::ferror(stream_);
    int saved = errno;
    if (std::fclose(stream_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    stream_ = nullptr;
    if (ok && !in_place_ && std::rename(working_.c_str(), target_.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        fail(std::strerror(saved ? saved : EIO));
        if (!in_place_) unlink(working_.c_str());
    }
    working_.clear();
    return ok;
}

void SafeFile::discard() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
        if (!in_place_) unlink(working_.c_str());
    }
    working_.clear();
}

bool SafeFile::abandon(const std::string& reason) {
    fail(reason);
    discard();
    return false;
}

bool safe_write_file(const std::string& path, const void* data, size_t size, std::string* error) {
    SafeFile file;
    bool ok = file.open(path) && file.write(data, size) && file.commit();
    if (!ok && error) *error = file.error();
    return ok;
}

namespace {

// A second name for the file at `target`, beside it, so that it can be put
// back after the target's name has been given to a new file. Empty when the
// file system keeps no hard links (or the directory takes no new name).
std::string keep_old(const std::string& target) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string name = dir_of(target) + "/." + base_of(target).substr(0, kMaxTempBase) + ".old.XXXXXX";
        std::vector<char> temp(name.begin(), name.end());
        temp.push_back(0);
        int fd = mkstemp(temp.data());
        if (fd < 0) return "";
        close(fd);
        unlink(temp.data());
        if (link(target.c_str(), temp.data()) == 0) return temp.data();
        if (errno != EEXIST) return "";  // else another file took the name meanwhile
    }
    return "";
}

}  // namespace

bool SafeFileSet::fail(const std::string& text) {
    if (error_.empty()) error_ = text;
    files_.clear();  // each SafeFile removes its temporary
    return false;
}

bool SafeFileSet::add(const std::string& path, const void* data, size_t size) {
    if (!error_.empty()) return false;
    auto file = std::make_unique<SafeFile>();
    bool ok = file->open(path) && file->write(data, size);
    errno = 0;
    if (ok && std::fflush(file->stream_) != 0) ok = file->fail(std::strerror(errno ? errno : EIO));
    if (!ok) return fail(file->error());
    files_.push_back(std::move(file));
    return true;
}

bool SafeFileSet::commit() {
    if (!error_.empty()) return false;
    struct Renamed {
        std::string target, old;  // old: the replaced file's second name, if it has one
        bool existed = false;
    };
    std::vector<Renamed> renamed;
    for (const std::unique_ptr<SafeFile>& file : files_) {
        Renamed r{file->target_, "", false};
        if (!file->in_place_) {
            struct stat st;
            r.existed = lstat(r.target.c_str(), &st) == 0;
            if (r.existed && S_ISREG(st.st_mode)) r.old = keep_old(r.target);
        }
        if (!file->commit()) {
            const std::string text = file->error();
            if (!r.old.empty()) unlink(r.old.c_str());
            for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
                if (!it->old.empty()) std::rename(it->old.c_str(), it->target.c_str());
                else if (!it->existed) unlink(it->target.c_str());
            }
            return fail(text);
        }
        if (!file->in_place_) renamed.push_back(r);
    }
    for (const Renamed& r : renamed)
        if (!r.old.empty()) unlink(r.old.c_str());
    files_.clear();
    return true;
}
