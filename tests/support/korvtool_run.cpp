/*
 * Runs the korvtool executable as a shell command from a private temporary directory and collects
 * its exit code and output. The constructor makes the directory and finds the tool in the build's
 * bin directory. run() sends the output to two files there, reads them back and deletes them. The
 * destructor removes the directory with everything left in it.
 */
#include "tests/support/korvtool_run.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

KorvtoolRun::KorvtoolRun() {
    std::string pattern = (fs::temp_directory_path() / "korv-tool-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards `pattern` holds the real
    // directory name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory");
    dir = pattern;
#ifdef KORV_BIN_DIR
    tool_ = std::string(KORV_BIN_DIR) + "/korvtool";
#endif
}

KorvtoolRun::~KorvtoolRun() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

bool KorvtoolRun::available() const { return !tool_.empty() && fs::exists(tool_); }

std::string KorvtoolRun::quoted(const fs::path& path) {
    std::string out = "'";
    // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int KorvtoolRun::run(const std::string& args) {
    const fs::path out_path = dir / ".out", err_path = dir / ".err";
    std::string command = "cd " + quoted(dir) + " && " + quoted(tool_) + " " + args + " >" + quoted(out_path) +
                          " 2>" + quoted(err_path);
    int status = std::system(command.c_str());
    out = slurp(out_path);
    err = slurp(err_path);
    std::error_code ignored;
    fs::remove(out_path, ignored);
    fs::remove(err_path, ignored);
    // A run ended by a signal rather than by exiting gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string KorvtoolRun::slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
