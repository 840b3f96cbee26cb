// Shared by the fuzz targets that read through the data-file layer: one
// temporary directory per process, made the layer's data source (its archive
// "gorvex.yo" and its data/ folder) on first use. The working directory is
// never changed, so libFuzzer's corpora and findings stay where it was started.
//
// The directory is made in TMPDIR, or else in memory (/dev/shm) where there
// is such a place: every input is written as a file, and a disk file system
// that flushes a file rewritten from the start would hold each execution for
// the disk. It goes at exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_device.h"
#include "resources/memfile.h"

namespace fuzz_dir_detail {

inline void remove_place();

inline const std::string& place() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/korv-fuzz-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) std::abort();
        std::string made = buffer.data();
        std::error_code error;
        std::filesystem::create_directory(made + "/data", error);
        if (error) std::abort();
        memfile_set_source(memfile_source_in(made));
        return made;
    }();
    // Registered after the path is made, so that it runs before the path goes.
    static const bool registered = std::atexit(remove_place) == 0;
    (void)registered;
    return path;
}

inline void remove_place() {
    std::error_code ignored;
    std::filesystem::remove_all(place(), ignored);
}

}  // namespace fuzz_dir_detail

class FuzzDataDir {
public:
    FuzzDataDir() { fuzz_dir_detail::place(); }

    // Writes data/NAME (or NAME beside data/ when `in_data` is false).
    void write(const char* name, const void* data, size_t size, bool in_data = true) const {
        std::string path = fuzz_dir_detail::place() + (in_data ? "/data/" : "/") + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    void write(const char* name, const std::string& bytes, bool in_data = true) const {
        write(name, bytes.data(), bytes.size(), in_data);
    }
};
