// A temporary working directory with a data/ folder, for tests of anything
// that reads through memfile_open. The constructor makes the directory and
// enters it; the destructor goes back to where the test was and removes
// everything it made.
#pragma once

#include <string>

class ScratchDataDir {
public:
    ScratchDataDir();
    ~ScratchDataDir();
    ScratchDataDir(const ScratchDataDir&) = delete;
    ScratchDataDir& operator=(const ScratchDataDir&) = delete;

    // Writes data/NAME (folders in NAME are made as needed).
    void write(const std::string& name, const std::string& bytes) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};
