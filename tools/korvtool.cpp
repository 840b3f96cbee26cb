// korvtool: the demo maker's tool. Dispatches to the subcommands that
// registered themselves (see commands.h).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "resources/memfile.h"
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

}  // namespace

KorvCommand::KorvCommand(const char* name_, const char* summary_, Run run_) : name(name_), summary(summary_), run(run_) {
    registry().push_back(this);
}

const std::vector<const KorvCommand*>& KorvCommand::all() { return registry(); }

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

int usage_error(const char* command, const std::string& text) {
    std::fprintf(stderr, "korvtool %s: %s\nTry 'korvtool %s --help'.\n", command, text.c_str(), command);
    return 2;
}

int main(int argc, char** argv) {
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
