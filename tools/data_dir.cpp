// -C DIR for the commands that read the engine's data (see commands.h).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "resources/memfile.h"
#include "tools/commands.h"

bool use_data_dir(const char* command, const std::string& dir) {
    struct stat st;
    int reason = stat(dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (reason) {
        std::fprintf(stderr, "korvtool %s: cannot read %s: %s\n", command, dir.c_str(), std::strerror(reason));
        return false;
    }
    memfile_set_source(memfile_source_in(dir));
    return true;
}
