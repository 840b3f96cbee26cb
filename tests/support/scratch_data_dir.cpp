#include "scratch_data_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

ScratchDataDir::ScratchDataDir() {
    std::string pattern = (fs::temp_directory_path() / "korv-data-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    fs::create_directory(fs::path(path_) / "data");
    previous_ = fs::current_path().string();
    fs::current_path(path_);
}

ScratchDataDir::~ScratchDataDir() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
}

void ScratchDataDir::write(const std::string& name, const std::string& bytes) const {
    fs::path file = fs::path(path_) / "data" / name;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}
