// A temporary data source for tests of anything that reads through
// memfile_open: a fresh directory holding data/, made the data-file layer's
// source (DIR/gorvex.yo, DIR/data) for the object's life. The working
// directory is left alone; the previous source comes back, and the directory
// and everything in it go, when the object is destroyed.
#pragma once

#include <string>

#include "resources/memfile.h"

class ScratchDataDir {
public:
    ScratchDataDir();
    ~ScratchDataDir();
    ScratchDataDir(const ScratchDataDir&) = delete;
    ScratchDataDir& operator=(const ScratchDataDir&) = delete;

    // The directory that holds data/ (and the archive, when a test makes one).
    const std::string& path() const { return path_; }
    // Writes data/NAME (folders in NAME are made as needed).
    void write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
    MemFileSource previous_;
};
