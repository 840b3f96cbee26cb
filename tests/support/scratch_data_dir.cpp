#include "scratch_data_dir.h"

#include <filesystem>

ScratchDataDir::ScratchDataDir() { std::filesystem::create_directory(std::filesystem::path(path()) / "data"); }
