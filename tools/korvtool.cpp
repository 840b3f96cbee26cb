// korvtool: the demo maker's tool. Dispatches to the subcommands that
// registered themselves (see commands.h).
//
// Built twice. korvtool-engine holds every command. korvtool, the program
// users run, holds only the commands that need no more than the archive
// layers (`rar`), so that those start in a few milliseconds instead of first
// loading the engine's sixty-odd shared libraries; every other command, and
// the list of them all, it hands to korvtool-engine (KORV_TOOL_ENGINE_FROM_BIN
// set), which lies with the video module: lib/korvandelit beside bin/.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/commands.h"

namespace {

std::vector<const KorvCommand*>& registry() {
    static std::vector<const KorvCommand*> commands;
    return commands;
}

void print_help(FILE* out) {
    std::fprintf(out,
                 "usage: korvtool COMMAND [ARGS...]\n"
                 "       korvtool COMMAND --help\n\n"
                 "The tool for making and checking the data of korvandelit.\n\ncommands:\n");
    std::vector<const KorvCommand*> sorted = registry();
    std::sort(sorted.begin(), sorted.end(),
              [](const KorvCommand* a, const KorvCommand* b) { return std::strcmp(a->name, b->name) < 0; });
    for (const KorvCommand* c : sorted) std::fprintf(out, "  %-10s %s\n", c->name, c->summary);
    if (sorted.empty()) std::fprintf(out, "  (none yet)\n");
}

#ifdef KORV_TOOL_ENGINE_FROM_BIN
// Runs korvtool-engine with the same arguments, from where it is installed
// or from the build tree; returns only when neither can be run.
int run_engine(char** argv) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = ".";
    if (n > 0) {
        self[n] = 0;
        dir = self;
        dir.erase(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/'));
    }
    std::string tried;
    for (const char* relative : {KORV_TOOL_ENGINE_FROM_BIN, KORV_BUILD_TOOL_ENGINE_FROM_BIN}) {
        const std::string engine = dir + "/" + relative + "/korvtool-engine";
        if (tried.find("  " + engine + ":") != std::string::npos) continue;
        execv(engine.c_str(), argv);
        tried += "  " + engine + ": " + std::strerror(errno) + "\n";
    }
    std::fprintf(stderr, "korvtool: the command '%s' is in korvtool-engine, which could not be run:\n%s",
                 argv[1] ? argv[1] : "--help", tried.c_str());
    return 1;
}
#endif

}  // namespace

KorvCommand::KorvCommand(const char* name_, const char* summary_, Run run_) : name(name_), summary(summary_), run(run_) {
    registry().push_back(this);
}

const std::vector<const KorvCommand*>& KorvCommand::all() { return registry(); }

int usage_error(const char* command, const std::string& text) {
    std::fprintf(stderr, "korvtool %s: %s\nTry 'korvtool %s --help'.\n", command, text.c_str(), command);
    return 2;
}

int main(int argc, char** argv) {
#ifdef KORV_TOOL_ENGINE_FROM_BIN
    for (const KorvCommand* c : registry()) {
        if (argc >= 2 && !std::strcmp(c->name, argv[1])) return c->run(argc - 1, argv + 1);
    }
    return run_engine(argv);
#endif
    if (argc < 2) {
        print_help(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        print_help(stdout);
        return 0;
    }
    for (const KorvCommand* c : registry()) {
        if (!std::strcmp(c->name, argv[1])) return c->run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "korvtool: unknown command '%s' (korvtool --help lists them)\n", argv[1]);
    return 2;
}
