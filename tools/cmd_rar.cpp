// korvtool rar: list, extract and create RAR 2.x archives with the demo's own
// reader and writer.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "archive/rar.h"
#include "archive/rar_compress.h"
#include "archive/rar_failure.h"
#include "archive/rar_internal.h"
#include "archive/rar_writer.h"
#include "files/safe_file.h"
#include "tools/commands.h"

namespace {

const char* const usage_rar =
    "usage: korvtool rar list ARCHIVE\n"
    "       korvtool rar extract ARCHIVE NAME [-p PASSWORD] [-o FILE]\n"
    "       korvtool rar create ARCHIVE FILE... [-p PASSWORD] [-m1..-m5 | --store] [--solid]\n"
    "                               [--multimedia[=CHANNELS]]\n"
    "\n"
    "Lists, extracts from and creates RAR 2.x archives such as gorvex.yo.\n"
    "`korvtool rar SUBCOMMAND --help` tells more.\n";

const char* const usage_list =
    "usage: korvtool rar list ARCHIVE\n"
    "\n"
    "Prints one line per block, walking the headers only: entry name, packed and\n"
    "unpacked size, unpack version, method, flags (enc: encrypted, solid: continues\n"
    "the solid stream) and the stored CRC-32. Blocks other than file headers are\n"
    "shown by their type. Exit 1 when the archive cannot be walked to its end.\n";

const char* const usage_extract =
    "usage: korvtool rar extract ARCHIVE NAME [-p PASSWORD] [-o FILE]\n"
    "\n"
    "Extracts the first entry whose name matches NAME (letter case ignored, '/',\n"
    "'\\' and '_' alike), exactly as the demo reads its data files, and writes it\n"
    "to FILE or to standard output. Exit 1, with the reason on standard error,\n"
    "when the entry cannot be extracted; FILE is then left as it was.\n"
    "\n"
    "  -p PASSWORD   password of an encrypted entry\n"
    "  -o FILE       write to FILE instead of standard output\n";

const char* const usage_create =
    "usage: korvtool rar create ARCHIVE FILE... [-p PASSWORD] [-m1..-m5 | --store] [--solid]\n"
    "                           [--multimedia[=CHANNELS]]\n"
    "\n"
    "Writes a RAR 2.x archive holding the FILEs under their names as given\n"
    "(relative, '\\' as separator inside the archive), compressed with the\n"
    "RAR 2.0 method. Empty entries, and in an archive that is not solid entries\n"
    "that would not get smaller, are stored. The archive appears only when it is\n"
    "complete; an existing ARCHIVE is replaced.\n"
    "\n"
    "  -p PASSWORD          encrypt every entry (RAR 2.0 cipher)\n"
    "  -m1 .. -m5           compression level, fastest to smallest (default -m3)\n"
    "  --store              store the entries uncompressed (method 0x30)\n"
    "  --solid              one compressed stream through all entries (smaller for\n"
    "                       many similar files; reading one entry decodes those before)\n"
    "  --multimedia         code entries that look like sampled sound (WAV files,\n"
    "                       or data whose deltas code smaller) in multimedia mode\n"
    "  --multimedia=N       code every entry in multimedia mode with N (1 to 4)\n"
    "                       interleaved byte channels\n";

bool is_help(const char* arg) { return !std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"); }

int bad_usage(const char* text, const char* usage) {
    std::fprintf(stderr, "korvtool rar: %s\n\n%s", text, usage);
    return 2;
}

// --- list -------------------------------------------------------------------

const char* block_kind(uint8_t type) {
    switch (type) {
        case RAR_BLOCK_MAIN: return "main";
        case RAR_BLOCK_COMMENT: return "comment";
        case RAR_BLOCK_AUTHENTICITY: return "authenticity";
        case RAR_BLOCK_SUB: return "subblock";
        case RAR_BLOCK_RECOVERY: return "recovery";
        case RAR_BLOCK_AUTHENTICITY_NEW: return "authenticity";
        case RAR_BLOCK_SERVICE: return "service";
        case RAR_BLOCK_END: return "end";
        default: return "block";
    }
}

void print_block(const RarFileHeader& h, void*) {
    if (h.type == RAR_BLOCK_FILE) {
        std::string flags;
        if (h.flags & RAR_HEAD_ENCRYPTED) flags += "enc";
        if (h.flags & RAR_HEAD_SOLID) flags += flags.empty() ? "solid" : ",solid";
        if (flags.empty()) flags = "-";
        std::printf("%-32s %10u %10u %3u 0x%02X 0x%04X %-9s %08x\n", h.name, h.packed_size, h.unpacked_size,
                    h.unpack_ver, h.method, h.flags, flags.c_str(), h.file_crc);
    } else {
        char label[40];
        std::snprintf(label, sizeof label, "[%s 0x%02X]", block_kind(h.type), h.type);
        uint32_t data = (h.flags & RAR_HEAD_LONG_BLOCK) ? h.packed_size : 0;
        std::printf("%-32s %10u %10s %3s %4s 0x%04X %-9s %8s%s\n", label, data, "-", "-", "-", h.flags, "-", "-",
                    h.type == RAR_BLOCK_SUB ? "  (reader stops here)" : "");
    }
}

int run_list(int argc, char** argv) {
    if (argc >= 2 && is_help(argv[1])) {
        std::fputs(usage_list, stdout);
        return 0;
    }
    if (argc != 2) return bad_usage("list takes exactly one ARCHIVE", usage_list);
    std::printf("%-32s %10s %10s %3s %4s %6s %-9s %8s\n", "name", "packed", "unpacked", "ver", "meth", "flags", "", "crc32");
    if (!rar_list_blocks(argv[1], print_block, nullptr)) {
        std::fprintf(stderr, "korvtool rar list: %s: %s\n", argv[1], rar_failure_text(rar_last_failure()));
        return 1;
    }
    return 0;
}

// --- extract ----------------------------------------------------------------

int run_extract(int argc, char** argv) {
    std::vector<const char*> positional;
    const char* password = nullptr;
    const char* output = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (is_help(a)) {
            std::fputs(usage_extract, stdout);
            return 0;
        } else if (!std::strcmp(a, "-p") || !std::strcmp(a, "-o")) {
            if (i + 1 >= argc) return bad_usage("option needs a value", usage_extract);
            (a[1] == 'p' ? password : output) = argv[++i];
        } else if (a[0] == '-' && a[1]) {
            return bad_usage("unknown option", usage_extract);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return bad_usage("extract takes ARCHIVE and NAME", usage_extract);
    const char* archive = positional[0];
    const char* name = positional[1];
    unsigned char* data = nullptr;
    uint32_t size = 0;
    if (!rar_extract(&data, &size, name, archive, password)) {
        std::fprintf(stderr, "korvtool rar extract: %s: %s: %s\n", archive, name, rar_failure_text(rar_last_failure()));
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
    std::free(data);
    return result;
}

// --- create -----------------------------------------------------------------

uint32_t dos_time(time_t t) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
    return uint32_t(tm.tm_year - 80) << 25 | uint32_t(tm.tm_mon + 1) << 21 | uint32_t(tm.tm_mday) << 16 |
           uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_sec / 2);
}

bool read_file(const char* path, RarWriterEntry& entry, std::string& error) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    struct stat sb;
    if (fstat(fileno(f), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        error = "not a regular file";
        std::fclose(f);
        return false;
    }
    entry.file_time = dos_time(sb.st_mtime);
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) entry.data.insert(entry.data.end(), chunk, chunk + n);
    bool ok = !std::ferror(f);
    if (!ok) error = std::strerror(errno);
    std::fclose(f);
    return ok;
}

// Everything `create` can be told. New packing options go here and into the
// option loop of run_create; the writer takes the rest from RarWriterOptions.
struct CreateArgs {
    const char* archive = nullptr;
    std::vector<const char*> files;
    const char* password = nullptr;
    bool store = false;
    int level = 0;  // 0: not given (-m3)
    bool solid = false;
    int audio_channels = 0;
};

int run_create(int argc, char** argv) {
    CreateArgs args;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (is_help(a)) {
            std::fputs(usage_create, stdout);
            return 0;
        } else if (!std::strcmp(a, "-p")) {
            if (i + 1 >= argc) return bad_usage("-p needs a password", usage_create);
            args.password = argv[++i];
        } else if (!std::strcmp(a, "--store")) {
            args.store = true;
        } else if (a[0] == '-' && a[1] == 'm' && a[2] >= '1' && a[2] <= '5' && !a[3]) {
            args.level = a[2] - '0';
        } else if (!std::strcmp(a, "--solid")) {
            args.solid = true;
        } else if (!std::strcmp(a, "--multimedia")) {
            args.audio_channels = kRarAudioAuto;
        } else if (!std::strncmp(a, "--multimedia=", 13)) {
            const char* n = a + 13;
            if (n[0] < '1' || n[0] > '4' || n[1]) return bad_usage("--multimedia= takes 1 to 4 channels", usage_create);
            args.audio_channels = n[0] - '0';
        } else if (!std::strcmp(a, "--")) {
            for (i++; i < argc; i++) {
                if (!args.archive)
                    args.archive = argv[i];
                else
                    args.files.push_back(argv[i]);
            }
        } else if (a[0] == '-' && a[1]) {
            return bad_usage("unknown option", usage_create);
        } else if (!args.archive) {
            args.archive = a;
        } else {
            args.files.push_back(a);
        }
    }
    if (!args.archive || args.files.empty()) return bad_usage("create takes ARCHIVE and at least one FILE", usage_create);
    if (args.store && (args.level || args.solid || args.audio_channels))
        return bad_usage("--store does not go with -m, --solid or --multimedia", usage_create);

    std::vector<RarWriterEntry> entries;
    for (const char* path : args.files) {
        RarWriterEntry entry;
        entry.name = path;
        std::string error;
        if (rar_archive_name(path).empty()) {
            std::fprintf(stderr, "korvtool rar create: %s: cannot be stored under that name (give a relative path)\n", path);
            return 1;
        }
        if (!read_file(path, entry, error)) {
            std::fprintf(stderr, "korvtool rar create: %s: %s\n", path, error.c_str());
            return 1;
        }
        entries.push_back(std::move(entry));
    }
    RarWriterOptions options;
    if (args.password) options.password = args.password;
    if (!args.store) {
        RarCompressOptions packing;
        packing.level = args.level ? args.level : 3;
        packing.audio_channels = args.audio_channels;
        options.encoder = rar_compress_encoder(packing, args.solid);
        options.solid = args.solid;
    }
    std::string error;
    if (!rar_write_archive(args.archive, entries, options, &error)) {
        std::fprintf(stderr, "korvtool rar create: %s: %s\n", args.archive, error.c_str());
        return 1;
    }
    return 0;
}

int run_rar(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(usage_rar, stderr);
        return 2;
    }
    const char* sub = argv[1];
    if (is_help(sub)) {
        std::fputs(usage_rar, stdout);
        return 0;
    }
    if (!std::strcmp(sub, "list")) return run_list(argc - 1, argv + 1);
    if (!std::strcmp(sub, "extract")) return run_extract(argc - 1, argv + 1);
    if (!std::strcmp(sub, "create")) return run_create(argc - 1, argv + 1);
    return bad_usage("unknown subcommand", usage_rar);
}

const KorvCommand rar_command("rar", "list, extract and create RAR 2.x archives", run_rar);

}  // namespace
