// korvtool content: writes the project's own default content (pictures and
// module) into a directory, the way the build fills build/run.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/commands.h"
#include "tools/content/content.h"

namespace {

// Printed for --help or -h as the only argument, on standard output, with exit 0.
const char kUsage[] =
    "usage: korvtool content OUTDIR\n"
    "\n"
    "Generates the demo's default content, made entirely by this program, and\n"
    "writes it under OUTDIR (made if missing):\n"
    "\n"
    "  OUTDIR/load.png          loading screen, 512x512\n"
    "  OUTDIR/over.png          overlay that multiplies the screen, 512x512\n"
    "  OUTDIR/report.png        the main picture, 512x1024 (four screens)\n"
    "  OUTDIR/data/quality.xm   the soundtrack, an XM module of 76.8 s\n"
    "  OUTDIR/icon.png          the desktop icon, 256x256\n"
    "  OUTDIR/data/sample.*     a sample scene for `korvtool view sample.scene.xml`\n"
    "                           (sample-*.mesh, sample-*.xml, sample-checker.png)\n"
    "\n"
    "The same program always writes the same bytes. Text uses DejaVu Sans from\n"
    "/usr/share/fonts/truetype/dejavu when present, a built-in font otherwise.\n"
    "\n"
    "  --help   this text\n";

int run(int argc, char** argv) {
    // Help is recognised only as the one argument; "content --help x" falls through to the count
    // check and is a usage error.
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2) return usage_error("content", argc < 2 ? "no OUTDIR named" : "one OUTDIR only");
    // An empty name, or one starting with '-' such as "-v", is refused; a lone "-" passes as a
    // directory name.
    if (argv[1][0] == '\0' || (argv[1][0] == '-' && argv[1][1] != '\0'))
        return usage_error("content", "'" + std::string(argv[1]) + "' is not a directory name");
    std::string error;
    // A failure while writing is reported with the command's prefix and exit 1, apart from the
    // usage errors above.
    if (!content_write(argv[1], error)) {
        std::fprintf(stderr, "korvtool content: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// The static KorvCommand ties the name "content" and its one-line description to run.
const KorvCommand command("content", "generate the default pictures and module into a directory", run);

}  // namespace
