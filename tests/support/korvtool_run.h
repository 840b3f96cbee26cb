// Runs the built korvtool in a scratch directory of its own, for tests of
// its commands: `run("view x.xml --capture out")` returns the exit code and
// keeps standard output and error in `out` and `err`.
#pragma once

#include <filesystem>
#include <string>

class KorvtoolRun {
public:
    KorvtoolRun();  // makes the scratch directory
    ~KorvtoolRun();  // removes it with everything in it
    KorvtoolRun(const KorvtoolRun&) = delete;
    KorvtoolRun& operator=(const KorvtoolRun&) = delete;

    bool available() const;  // korvtool has been built
    // Runs korvtool with `args` (a shell-quoted string) from the scratch directory.
    int run(const std::string& args);

    static std::string slurp(const std::filesystem::path& path);
    // Quoted for the shell.
    static std::string quoted(const std::filesystem::path& path);

    std::filesystem::path dir;
    std::string out, err;

private:
    std::string tool_;
};
