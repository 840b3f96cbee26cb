// Reading the command line into RunOptions: every option the program has is
// one of the run layer's.
#include "app/program.h"

#include "app/show.h"

std::string usage_text() {
    return std::string(
               "usage: korvandelit [--windowed] [-C DIR]\n"
               "       korvandelit [-C DIR] --capture PATH [--frames N] [--fps F] [--clock-ms MS] [--press FRAME:KEY]...\n"
               "\n"
               "Plays the show full screen from the working directory, which holds the archive\n"
               "\"gorvex.yo\" and the data/ directory; when it holds neither, from the installed\n"
               "content (../share/korvandelit beside the program) or, in a build tree, from\n"
               "the content the build made in build/run. Up and Down scroll, Escape ends.\n"
               "\n") +
           windowed_help(kShowWidth, kShowHeight) + kDirectoryHelp + kCaptureHelp +
           "  --help              show this text\n";
}

// Arguments are read left to right: --help or -h returns Help when reached, but an earlier mistake
// or unknown argument returns Error first. Each argument goes to the RunOptionReader, which either
// takes it or calls it NotMine. The fail lambda sets the outcome and text and returns a copy of
// the result.
CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine result;
    auto fail = [&](const std::string& text) {
        result.outcome = CommandLine::Error;
        result.error = text;
        return result;
    };
    RunOptionReader reader(kAllRunOptions);
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            result.outcome = CommandLine::Help;
            return result;
        }
        std::string error;
        switch (reader.take(args, i, result.options, error)) {
        case RunOptionReader::Taken:
            break;
        case RunOptionReader::Mistake:
            return fail(error);
        case RunOptionReader::NotMine:
            return fail("unknown argument '" + args[i] + "'");
        }
    }
    std::string error;
    // Runs once every argument is read, so it can reject what no single argument shows on its own.
    if (!reader.finish(result.options, error)) return fail(error);
    return result;
}
