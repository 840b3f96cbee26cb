#include "app/content_dir.h"

#include <system_error>

#ifndef KORV_INSTALLED_CONTENT_FROM_BIN
#define KORV_INSTALLED_CONTENT_FROM_BIN "../share/korvandelit"
#endif
#ifndef KORV_BUILD_CONTENT_FROM_BIN
#define KORV_BUILD_CONTENT_FROM_BIN "../run"
#endif

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

bool has_content(const fs::path& dir) { return present(dir / "gorvex.yo") || present(dir / "data"); }

}  // namespace

ContentDir find_content_dir(const fs::path& working_dir, const fs::path& executable_dir) {
    if (has_content(working_dir) || executable_dir.empty()) return {};
    // The archive is what proves a content directory: a stray data/ next to
    // a binary is no reason to leave the working directory.
    fs::path installed = (executable_dir / KORV_INSTALLED_CONTENT_FROM_BIN).lexically_normal();
    if (present(installed / "gorvex.yo")) return {installed, false};
    fs::path built = (executable_dir / KORV_BUILD_CONTENT_FROM_BIN).lexically_normal();
    if (present(built / "gorvex.yo")) return {built, true};
    return {};
}
