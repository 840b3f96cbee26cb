// korvtool rar: list, test, unpack and extract RAR archives of the 1.5-2.x
// family, and create RAR 2.0 archives, with the demo's own reader and writer.
// The subcommands live in cmd_rar_*.cpp; this file dispatches and holds the
// single-entry `extract`, which reads exactly as the demo reads its data files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/rar.h"
#include "files/safe_file.h"
#include "tools/cmd_rar.h"
#include "tools/commands.h"

namespace {

// Shown for "rar --help"; each subcommand has its own text.
const char* const usage_rar =
    "usage: korvtool rar COMMAND ARCHIVE ...\n"
    "\n"
    "  l, list ARCHIVE [-v]                     list the entries and comments\n"
    "  t, test ARCHIVE [-p PASSWORD]            decode every entry and check it\n"
    "  x, unpack ARCHIVE [DEST] [-p PASSWORD] [-f] [-v]\n"
    "                                           unpack everything into DEST\n"
    "  e, extract ARCHIVE NAME [-p PASSWORD] [-o FILE]\n"
    "                                           one entry, as the demo reads it\n"
    "  c, create ARCHIVE FILE... [-p PASSWORD] [-m1..-m5 | --store] [--solid]\n"
    "            [--multimedia[=CHANNELS]] [--volume-size SIZE]\n"
    "                                           write a RAR 2.0 archive\n"
    "\n"
    "Reads RAR archives of the 1.5-2.x family (volume sets from their first\n"
    "volume, Unicode names, comments, encrypted entries) and writes RAR 2.0\n"
    "archives such as gorvex.yo. `korvtool rar COMMAND --help` tells more.\n";

// Shown by extract's own help option when it comes before any argument error.
const char* const usage_extract =
    "usage: korvtool rar extract ARCHIVE NAME [-p PASSWORD] [-o FILE]\n"
    "       korvtool rar e ...\n"
    "\n"
    "Extracts the first entry whose name matches NAME (letter case ignored, '/',\n"
    "'\\' and '_' alike; a Unicode name matches by its ASCII fallback), exactly\n"
    "as the demo reads its data files, and writes it to FILE or to standard\n"
    "output. Exit 1, with the reason on standard error, when the entry cannot\n"
    "be extracted; FILE is then left as it was. A FILE that is a symbolic link\n"
    "is followed (the file it names is replaced); a device or a FIFO is written\n"
    "in place.\n"
    "\n"
    "  -p PASSWORD   password of an encrypted entry\n"
    "  -o FILE       write to FILE instead of standard output\n";

// Options may sit anywhere among the positionals; one entry is extracted into a buffer, written
// out, and the buffer freed.
int run_extract(int argc, char** argv) {
    std::vector<const char*> positional;
    const char* password = nullptr;
    const char* output = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (rartool::is_help(a)) {
            std::fputs(usage_extract, stdout);
            return 0;
        } else if (!std::strcmp(a, "-p") || !std::strcmp(a, "-o")) {
            // Both options need a following argument, which is taken as the value even if it
            // starts with '-'.
            if (i + 1 >= argc) return usage_error("rar extract", std::string(a) + " needs a value");
            (a[1] == 'p' ? password : output) = argv[++i];
        } else if (a[0] == '-' && a[1]) {
            return usage_error("rar extract", "unknown option '" + std::string(a) + "'");
        } else {
            positional.push_back(a);
        }
    }
    // Exactly ARCHIVE and NAME: one or three positionals are both refused.
    if (positional.size() != 2) return usage_error("rar extract", "extract takes ARCHIVE and NAME");
    const char* archive = positional[0];
    const char* name = positional[1];
    unsigned char* data = nullptr;
    uint32_t size = 0;
    // On success data holds size bytes that this function must free; on failure the reason comes
    // from rartool::failure_message.
    if (!rar_extract(&data, &size, name, archive, password)) {
        // Archive and entry names pass through rartool::printable before they reach the message.
        std::fprintf(stderr, "korvtool rar extract: %s: %s: %s\n", rartool::printable(archive).c_str(),
                     rartool::printable(name).c_str(), rartool::failure_message().c_str());
        return 1;
    }
    int result = 0;
    if (output) {
        std::string error;
        if (!safe_write_file(output, data, size, &error)) {
            std::fprintf(stderr, "korvtool rar extract: %s\n", error.c_str());
            result = 1;
        }
    } else if ((size && std::fwrite(data, 1, size, stdout) != size) || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "korvtool rar extract: cannot write to standard output: %s\n", std::strerror(errno));
        result = 1;
    }
    // Freed on every path after a successful extraction, whether the write worked or not.
    std::free(data);
    return result;
}

// True for either the full word or its one-letter alias.
bool is(const char* sub, const char* word, const char* alias) { return !std::strcmp(sub, word) || !std::strcmp(sub, alias); }

// Dispatches on the first argument; each subcommand gets argv shifted by one so that its own name
// is argv[0].
int run_rar(int argc, char** argv) {
    if (argc < 2) {
        return usage_error("rar", "no subcommand");
    }
    const char* sub = argv[1];
    if (rartool::is_help(sub)) {
        std::fputs(usage_rar, stdout);
        return 0;
    }
    if (is(sub, "list", "l")) return rartool::run_list(argc - 1, argv + 1);
    if (is(sub, "test", "t")) return rartool::run_test(argc - 1, argv + 1);
    if (is(sub, "unpack", "x")) return rartool::run_unpack(argc - 1, argv + 1);
    if (is(sub, "extract", "e")) return run_extract(argc - 1, argv + 1);
    if (is(sub, "create", "c")) return rartool::run_create(argc - 1, argv + 1);
    // Anything else, an option-like word such as "-v" included, is an unknown subcommand.
    return usage_error("rar", "unknown subcommand '" + std::string(sub) + "'");
}

// The static KorvCommand ties "rar" and its description to run_rar.
const KorvCommand rar_command("rar", "list, test, unpack and create RAR archives", run_rar);

}  // namespace
