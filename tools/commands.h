// korvtool's subcommands. Each lives in a file of its own (cmd_NAME.cpp) and
// registers itself with one static KorvCommand; korvtool.cpp only dispatches.
//
// A command gets its own arguments (argv[0] is the command's name), prints
// its result on standard output, its errors on standard error, and returns the
// process exit code: 0 success, 1 failure, 2 bad usage. Every command answers
// --help.
#pragma once

#include <string>
#include <vector>

struct KorvCommand {
    using Run = int (*)(int argc, char** argv);
    const char* name;
    const char* summary;  // one line for `korvtool --help`
    Run run;

    KorvCommand(const char* name, const char* summary, Run run);
    static const std::vector<const KorvCommand*>& all();
};

// A mistake on the command line: "korvtool COMMAND: TEXT" and a hint to
// COMMAND's --help on standard error. Returns 2, the exit code for it.
int usage_error(const char* command, const std::string& text);
// -C DIR of a command that reads data: DIR's archive and data/ become the
// data source (resources/memfile.h); the working directory stays. False,
// with "korvtool COMMAND: cannot read DIR: REASON" on standard error, when DIR
// is not a directory.
bool use_data_dir(const char* command, const std::string& dir);
