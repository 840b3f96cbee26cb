// A fresh temporary directory made the working directory for one test, so that
// code reading "data/NAME" or "gorvex.yo" relative to it sees only what the
// test puts there. The previous working directory comes back, and the
// directory and everything in it go, when the object is destroyed.
#pragma once

#include <string>

class ScopedWorkDir {
public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `bytes` to PATH relative to the directory, making parent folders.
    void write(const std::string& relative_path, const std::string& bytes) const;

private:
    std::string path_;
    std::string previous_;
};
