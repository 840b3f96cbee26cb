// Shared by the fuzz targets that read through the data-file layer, which
// looks for "gorvex.yo" and "data/NAME" in the working directory.
//
// Each process gets one temporary directory with a data/ folder, entered only
// while an input runs (a FuzzDataDir lives for one call): libFuzzer reads its
// corpora and writes new inputs relative to the directory it was started in.
// A crash inside a call still happens in the temporary directory, so
// LLVMFuzzerInitialize below turns relative artifact paths into absolute ones
// before libFuzzer reads its flags. The directory goes at exit. It is made in
// TMPDIR, or else in memory (/dev/shm) where there is such a place: every input
// is written as a file, and a disk file system that flushes a file rewritten
// from the start would hold each execution for the disk.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_device.h"

namespace fuzz_dir_detail {

struct Place {
    int home = -1;  // where the fuzzer was started
    int dir = -1;   // the temporary directory
    std::string path;
};

inline void remove_place();

inline Place& place() {
    static Place p = [] {
        Place made;
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/korv-fuzz-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) std::abort();
        made.path = buffer.data();
        made.home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        made.dir = open(made.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (made.home < 0 || made.dir < 0 || mkdirat(made.dir, "data", 0700) != 0) std::abort();
        return made;
    }();
    static bool registered = [] { return std::atexit(remove_place) == 0; }();
    (void)registered;
    return p;
}

inline void remove_place() {
    Place& p = place();
    if (fchdir(p.home) != 0) return;
    std::error_code ignored;
    std::filesystem::remove_all(p.path, ignored);
}

}  // namespace fuzz_dir_detail

class FuzzDataDir {
public:
    FuzzDataDir() {
        if (fchdir(fuzz_dir_detail::place().dir) != 0) std::abort();
    }
    ~FuzzDataDir() {
        if (fchdir(fuzz_dir_detail::place().home) != 0) std::abort();
    }
    FuzzDataDir(const FuzzDataDir&) = delete;
    FuzzDataDir& operator=(const FuzzDataDir&) = delete;

    // Writes data/NAME (or NAME itself when `in_data` is false).
    void write(const char* name, const void* data, size_t size, bool in_data = true) const {
        std::string path = in_data ? std::string("data/") + name : std::string(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    void write(const char* name, const std::string& bytes, bool in_data = true) const {
        write(name, bytes.data(), bytes.size(), in_data);
    }
};

// Relative -artifact_prefix and -exact_artifact_path values are made absolute,
// and a run without an artifact prefix gets the starting directory as one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<std::string> owned;
    static std::vector<char*> args;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    const std::string here = std::string(cwd) + "/";
    bool has_prefix = false;
    owned.reserve(size_t(*argc) + 1);
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            const size_t n = std::strlen(flag);
            if (arg.compare(0, n, flag) != 0) continue;
            has_prefix |= flag[1] == 'a';
            if (arg.size() > n && arg[n] != '/') arg = flag + here + arg.substr(n);
        }
        owned.push_back(arg);
    }
    if (!has_prefix) owned.insert(owned.begin() + (owned.empty() ? 0 : 1), "-artifact_prefix=" + here);
    for (std::string& arg : owned) args.push_back(arg.data());
    args.push_back(nullptr);
    *argc = int(owned.size());
    *argv = args.data();
    return 0;
}
