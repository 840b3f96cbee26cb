// Runs the built korvandelit as a user would, in the working directory, and
// gives back its exit code and what it printed; and the small show that the
// program tests capture.
#pragma once

#include <string>

class ScopedWorkDir;

struct ProgramOutcome {
    int code = -1;
    std::string out, err;
};

extern const std::string kProgramPath;

// `env` goes in front of the command ("NAME=value ..."); `shell` is run by
// the same shell before it ("ulimit -f 100;").
ProgramOutcome run_korvandelit(const std::string& args, const std::string& env = "", const std::string& shell = "");
std::string slurp_file(const std::string& path);
// Pictures and a tone module under show/data/, so every run needs -C show.
void write_test_show(const ScopedWorkDir& work, bool with_over = true);
