// A temporary working directory with a data/ folder, for tests of anything
// that reads through memfile_open: a ScopedWorkDir whose writes go to data/.
#pragma once

#include <string>

#include "tests/support/scoped_work_dir.h"

class ScratchDataDir : public ScopedWorkDir {
public:
    ScratchDataDir();

    // Writes data/NAME (folders in NAME are made as needed).
    void write(const std::string& name, const std::string& bytes) const {
        ScopedWorkDir::write("data/" + name, bytes);
    }
};
