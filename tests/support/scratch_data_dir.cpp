/*
 * Makes a unique temporary directory with a data/ folder in it and points the memfile layer at it
 * for the object's life. On destruction the earlier source is restored and the tree deleted.
 * Unlike ScopedWorkDir, the working directory is never changed.
 */
#include "tests/support/scratch_data_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

// previous_ is read in the initializer list, before memfile_set_source below replaces the source.
ScratchDataDir::ScratchDataDir() : previous_(memfile_source()) {
    std::string pattern = (fs::temp_directory_path() / "korv-data-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
    fs::create_directory(fs::path(path_) / "data");
    memfile_set_source(memfile_source_in(path_));
}

ScratchDataDir::~ScratchDataDir() {
    memfile_set_source(previous_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void ScratchDataDir::write(const std::string& name, const std::string& bytes) const {
    const fs::path full = fs::path(path_) / "data" / name;
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + full.string());
}
