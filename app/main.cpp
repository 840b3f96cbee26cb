/*
 * Reads the arguments after the program name. It prints help (exit 0) or a parse error (exit 2),
 * and otherwise returns run_program's code.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "app/program.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine command = parse_command_line(args);
    switch (command.outcome) {
    case CommandLine::Help:
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    case CommandLine::Error:
        std::fprintf(stderr, "korvandelit: %s\nTry 'korvandelit --help' for the options.\n", command.error.c_str());
        return 2;
    case CommandLine::Run:
        break;
    }
    return run_program(command.options);
}
