// korvtool mesh import: a model from another tool into the data directory.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/commands.h"
#include "tools/import/mesh_import.h"

namespace {

// Printed by --help or -h, whether given before or after "import"; argument errors go through
// usage_error instead.
const char kUsage[] =
    "usage: korvtool mesh import MODEL [-C DIR] [--name NAME] [--scale S] [--no-split]\n"
    "                              [--time-limit SECONDS] [--memory-limit MB]\n"
    "\n"
    "Reads MODEL in any format Assimp reads (OBJ with its MTL, glTF 2.0 and GLB,\n"
    "PLY, STL, FBX, Collada, ...) and writes into DIR/data/ (DIR: the working\n"
    "directory unless given):\n"
    "\n"
    "  NAME.mesh           the model as one MESH1 mesh: every node's transform\n"
    "                      applied and merged into one vertex array, triangulated,\n"
    "                      normals kept (smooth ones made where missing), the\n"
    "                      first texture coordinates, one part per material\n"
    "  NAME-1.mesh, ...    instead of NAME.mesh when the merged model has more than\n"
    "                      65,536 vertices, which a MESH1 mesh cannot index (its\n"
    "                      indices are 16 bits): the triangles are split, in order,\n"
    "                      over as many meshes as needed, all placed by the scene\n"
    "  NAME-MATERIAL.xml   one material file per material: diffuse (alpha from the\n"
    "                      opacity, blended when below 1), ambient, emissive and\n"
    "                      specular colours, the base texture\n"
    "  NAME-TEXTURE.png    the base textures, copied (PNG) or converted to PNG\n"
    "                      (JPEG, BMP, TGA, GIF)\n"
    "  NAME.scene.xml      a scene with the mesh(es) and one light, for\n"
    "                      `korvtool view NAME.scene.xml`\n"
    "\n"
    "The model is turned into the engine's left-handed space. Files of the same\n"
    "names are replaced. Nothing is written unless everything can be.\n"
    "\n"
    "Refused, with exit status 1 and nothing written: a model the reader finds\n"
    "inconsistent (a face naming a vertex that is not there, say); a texture\n"
    "that is not a regular file, is larger than 512 MB, or that the engine's\n"
    "texture reader cannot decode (damaged, truncated, or over 8192 pixels on a\n"
    "side). The model is read in a process of its own: should the reader crash,\n"
    "take longer than the time limit or need more memory than the memory limit\n"
    "on a hostile file, the import fails with \"cannot read MODEL: REASON\".\n"
    "\n"
    "  -C DIR        write into DIR/data/ instead of ./data/\n"
    "  --name NAME   base name of the files (default: MODEL's file name without\n"
    "                its extension); letters, digits, '.', '-' and '_'\n"
    "  --scale S     multiply every position by S (above 0; default 1)\n"
    "  --no-split    fail instead of splitting a model over 65,536 vertices\n"
    "  --time-limit SECONDS\n"
    "                how long reading the model may take (default 60)\n"
    "  --memory-limit MB\n"
    "                how much memory reading the model may take (default 4096)\n"
    "  --help        this text\n";

// 1 to 1,000,000 (a limit of days or terabytes is as good as none).
bool whole_number(const std::string& text, unsigned& out) {
    // The seven-digit cap keeps stoul far from overflow, and the digits-only check rules out signs
    // and spaces; leading zeros pass, so "0000060" gives 60, while "0" and "1000001" fail the
    // range test.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long n = std::stoul(text);
    if (n < 1 || n > 1000000) return false;
    out = unsigned(n);
    return true;
}

// Options are read in order into MeshImportOptions; the first word not starting with '-' is the
// model, and a second such word is refused.
int import(int argc, char** argv) {
    MeshImportOptions options;
    std::string dir = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value and moves i past it; returns false when
        // the option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-C") {
            // An empty string after -C counts as no directory.
            if (!value(dir) || dir.empty()) return usage_error("mesh import", "-C needs a directory");
        } else if (arg == "--name") {
            if (!value(options.name) || options.name.empty()) return usage_error("mesh import", "--name needs a name");
        } else if (arg == "--scale") {
            std::string text;
            char* end = nullptr;
            // errno is cleared so that only an ERANGE from this strtod call is seen.
            errno = 0;
            if (!value(text) || text.empty()) return usage_error("mesh import", "--scale needs a number");
            double scale = std::strtod(text.c_str(), &end);
            // The value must use all the text, be in range and finite, and stay above 0 and finite
            // once narrowed to float: "1e-50" is a positive double but 0 as a float, and "1e39" is
            // finite as a double but infinite as a float, so both are refused; "abc" leaves end at
            // its first letter and fails on *end.
            if (*end || errno || !std::isfinite(scale) || scale <= 0 || float(scale) <= 0 || !std::isfinite(float(scale)))
                return usage_error("mesh import", "--scale needs a number above 0, not '" + text + "'");
            options.scale = float(scale);
        } else if (arg == "--time-limit" || arg == "--memory-limit") {
            std::string text;
            unsigned limit = 0;
            // The rejected text is quoted only when there was one; a bare "--time-limit" at the
            // end gets the shorter message.
            if (!value(text) || !whole_number(text, limit))
                return usage_error("mesh import", arg + " needs a whole number above 0" + (text.empty() ? "" : ", not '" + text + "'"));
            (arg == "--time-limit" ? options.limits.seconds : options.limits.megabytes) = limit;
        } else if (arg == "--no-split") {
            options.split = false;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error("mesh import", "unknown option '" + arg + "'");
        } else if (options.model.empty()) {
            options.model = arg;
        } else {
            return usage_error("mesh import", "one model at a time: '" + options.model + "' and '" + arg + "'");
        }
    }
    if (options.model.empty()) return usage_error("mesh import", "no model named");
    // Output always goes to the data subdirectory of DIR, which is "." unless -C is given.
    options.data_dir = (std::filesystem::path(dir) / "data").string();

    // The flush puts the "reading" line out before the read, which may run up to the time limit,
    // even when standard output is a fully buffered pipe.
    std::printf("reading %s ...\n", options.model.c_str());
    std::fflush(stdout);
    MeshImportResult result;
    std::string error;
    // On failure only the error line is printed, on standard error, with exit 1.
    if (!mesh_import(options, result, error)) {
        std::fprintf(stderr, "korvtool mesh import: %s\n", error.c_str());
        return 1;
    }
    // Each count is pluralised on its own, e.g. "1 mesh" but "2 meshes", "0 textures" but "1
    // texture".
    std::printf("%u vertices, %u triangles in %u mesh%s, %u material%s, %u texture%s; wrote to %s:\n", result.vertices,
                result.triangles, result.meshes, result.meshes == 1 ? "" : "es", result.materials,
                result.materials == 1 ? "" : "s", result.textures, result.textures == 1 ? "" : "s",
                options.data_dir.c_str());
    // Each written file goes on its own indented line, in the order mesh_import returned them.
    for (const std::string& file : result.files) std::printf("  %s\n", file.c_str());
    return 0;
}

// Help is recognised here only in first place; "mesh import --help" reaches import's own check
// instead.
int run(int argc, char** argv) {
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The arguments are shifted so import sees "import" as its argv[0] and starts reading options
    // at index 1.
    if (argc >= 2 && !std::strcmp(argv[1], "import")) return import(argc - 1, argv + 1);
    return usage_error("mesh", argc < 2 ? "no subcommand" : "unknown subcommand '" + std::string(argv[1]) + "'");
}

// The static KorvCommand ties "mesh" and its description to run.
const KorvCommand command("mesh", "import a model (OBJ, glTF, FBX, ...) as meshes, materials and a scene", run);

}  // namespace
