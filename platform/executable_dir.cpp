/*
 * Reads the /proc/self/exe link and returns its parent directory, or an empty path when reading
 * fails.
 */
#include "platform/executable_dir.h"

#include <system_error>

std::filesystem::path executable_dir() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path();
}
