// A temporary directory for the music tests, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace music_test {

class TempDir {
public:
    // mkdtemp fills in the XXXXXX in place, so the string is its buffer; if it fails, path_ stays
    // empty and the destructor removes nothing.
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korv-music-XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) path_ = made;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // Copying is deleted so that only one object removes the directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace music_test
