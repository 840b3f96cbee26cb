/*
 * Makes a unique directory under the system temporary path with mkdtemp and switches the process
 * into it. On destruction it switches back to the earlier directory, then deletes the whole tree.
 * write resolves paths against the stored directory rather than the current one.
 */
#include "tests/support/scoped_work_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

ScopedWorkDir::ScopedWorkDir() {
    previous_ = fs::current_path().string();
    std::string pattern = (fs::temp_directory_path() / "korv-work-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is first copied into a
    // writable, NUL-terminated buffer.
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
    fs::current_path(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
    std::error_code ignored;
    // The process leaves the directory before removing it, and errors are ignored because a
    // destructor must not throw.
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
}

void ScopedWorkDir::write(const std::string& relative_path, const std::string& bytes) const {
    const fs::path full = fs::path(path_) / relative_path;
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + full.string());
}
