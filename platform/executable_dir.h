// Where the running program lies, for what is installed beside it (content,
// modules) at a place relative to the executable rather than fixed at build
// time.
#pragma once

#include <filesystem>

// The directory of the running executable, empty when it cannot be told.
// Never throws.
std::filesystem::path executable_dir();
