// korvtool rar create: a RAR 2.0 archive (or a volume set) of the files
// given. Every input is looked at (stat) before anything is read: only
// regular files, none of 2 GiB or more, none that is the archive or one of
// its volumes; then each is read when its turn comes, so that one file at a
// time is held in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/rar_compress.h"
#include "archive/rar_format.h"
#include "archive/rar_writer.h"
#include "tools/cmd_rar.h"
#include "tools/commands.h"

namespace rartool {

namespace {

const char* const usage_create =
    "usage: korvtool rar create ARCHIVE FILE... [-p PASSWORD] [-m1..-m5 | --store] [--solid]\n"
    "                           [--multimedia[=CHANNELS]] [--volume-size SIZE]\n"
    "       korvtool rar c ...\n"
    "\n"
    "Writes a RAR 2.x archive holding the FILEs under their names as given\n"
    "(relative, '\\' as separator inside the archive; a name that is not ASCII\n"
    "is stored as a Unicode name), compressed with the RAR 2.0 method. Empty\n"
    "entries, and in an archive that is not solid entries that would not get\n"
    "smaller, are stored. The archive appears only when it is complete; an\n"
    "existing ARCHIVE is replaced (a symbolic link is followed and the file it\n"
    "names replaced). Only regular files of less than 2 GiB are taken, and\n"
    "never the archive itself.\n"
    "\n"
    "  -p PASSWORD          encrypt every entry (RAR 2.0 cipher); not empty\n"
    "  -m1 .. -m5           compression level, fastest to smallest (default -m3)\n"
    "  --store              store the entries uncompressed (method 0x30)\n"
    "  --solid              one compressed stream through all entries (smaller for\n"
    "                       many similar files; reading one entry decodes those before)\n"
    "  --multimedia         code entries that look like sampled sound (WAV files,\n"
    "                       or data whose deltas code smaller) in multimedia mode\n"
    "  --multimedia=N       code every entry in multimedia mode with N (1 to 4)\n"
    "                       interleaved byte channels\n"
    "  --volume-size SIZE   write a volume set: ARCHIVE, then its name with the\n"
    "                       extension r00, r01 ... , none larger than SIZE bytes\n"
    "                       (a k, M or G after the number: times 1024, 1024^2,\n"
    "                       1024^3); entries are split between volumes\n";

// Everything `create` can be told. New packing options go here and into the
// option loop of run_create; the writer takes the rest from RarWriterOptions.
struct CreateArgs {
    // The first argument that is not an option is the archive; the following ones are `files`, in
    // order.
    const char* archive = nullptr;
    std::vector<const char*> files;
    const char* password = nullptr;
    bool store = false;
    int level = 0;  // 0: not given (-m3)
    bool solid = false;
    // 0 means no multimedia mode, `kRarAudioAuto` means --multimedia, and 1–4 comes from
    // --multimedia=N.
    int audio_channels = 0;
    // 0 writes a single archive. Any other value is the size limit of each volume, in bytes.
    uint64_t volume_size = 0;
};

// "SIZE" with an optional k, M or G; 0 when it is not a size.
uint64_t parse_size(const char* text) {
    char* end = nullptr;
    // `errno` is reset so that an ERANGE from `strtoull` is seen. A leading '-' is refused because
    // `strtoull` accepts a minus sign and negates the value.
    errno = 0;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (errno || end == text || text[0] == '-') return 0;
    uint64_t unit = 1;
    if (*end == 'k' || *end == 'K') unit = 1024, end++;
    else if (*end == 'm' || *end == 'M') unit = 1024 * 1024, end++;
    else if (*end == 'g' || *end == 'G') unit = 1024ull * 1024 * 1024, end++;
    // Text left after the unit, as in "1.5M", or a product that would overflow gives 0. For
    // example, "64k" gives 65536. "0" also gives 0, so the caller refuses it like any non-size.
    if (*end || n > UINT64_MAX / unit) return 0;
    return n * unit;
}

// The device and inode numbers from `stat` name a file whatever path spelling reaches it.
struct Input {
    const char* path;
    dev_t device;
    ino_t inode;
};

// Whether `path` names the same file as one of the inputs.
const Input* same_file(const char* path, const std::vector<Input>& inputs) {
    struct stat st;
    // `stat` follows symbolic links, so a link to an input also matches. A path that does not
    // exist yet, such as a volume not yet written, matches nothing.
    if (stat(path, &st) != 0) return nullptr;
    for (const Input& in : inputs)
        if (in.device == st.st_dev && in.inode == st.st_ino) return &in;
    return nullptr;
}

// Reads the input `path` whole, checking that it is still what stat found.
bool read_input(const char* path, std::vector<unsigned char>& data, std::string* error) {
    // With O_NONBLOCK, opening a FIFO that took the file's place after the first `stat` returns at
    // once instead of waiting for a writer. `fstat` on the open descriptor then judges what was
    // actually opened.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The comma expression stores the reason and returns false.
    if (fd < 0) return *error = std::strerror(errno), false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 0x7FFFFFFF;
    if (!ok) *error = "no longer a regular file of less than 2 GiB";
    if (ok) {
        data.clear();
        // The reserve uses the size seen now. The loop still reads to the end of the file, so a
        // file that grew is caught by the limit below, and one that shrank gives fewer bytes.
        data.reserve(size_t(st.st_size));
        unsigned char chunk[65536];
        for (;;) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            // A read interrupted by a signal is retried rather than taken as a failure.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0) break;
            // The limit is checked before the chunk is added, so `data` never reaches 2 GiB
            // (0x80000000 bytes).
            if (data.size() + size_t(n) > 0x7FFFFFFFu) {
                *error = "entry too large (2 GiB or more)";
                ok = false;
                break;
            }
            data.insert(data.end(), chunk, chunk + n);
        }
    }
    close(fd);
    return ok;
}

}  // namespace

int run_create(int argc, char** argv) {
    CreateArgs args;
    // Options and names may come in any order, up to "--".
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (is_help(a)) {
            std::fputs(usage_create, stdout);
            return 0;
        } else if (!std::strcmp(a, "-p")) {
            if (i + 1 >= argc) return usage_error("rar create", "-p needs a password");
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
            if (n[0] < '1' || n[0] > '4' || n[1]) return usage_error("rar create", "--multimedia= takes 1 to 4 channels");
            args.audio_channels = n[0] - '0';
        } else if (!std::strcmp(a, "--volume-size") || !std::strncmp(a, "--volume-size=", 14)) {
            // "--volume-size" is 13 characters long, so `a[13]` is '=' only in the joined form.
            // Otherwise the size is the next argument, and it is missing when there is none.
            // `parse_size` returning 0 also refuses "0".
            const char* size = a[13] == '=' ? a + 14 : (i + 1 < argc ? argv[++i] : nullptr);
            if (!size || !(args.volume_size = parse_size(size)))
                return usage_error("rar create", "--volume-size takes a size in bytes (k, M or G after it)");
        } else if (!std::strcmp(a, "--")) {
            // After "--", every argument is a name, even one that starts with '-'. The archive is
            // taken first when it has not been given yet.
            for (i++; i < argc; i++) {
                if (!args.archive)
                    args.archive = argv[i];
                else
                    args.files.push_back(argv[i]);
            }
        } else if (a[0] == '-' && a[1]) {
            return usage_error("rar create", "unknown option '" + std::string(a) + "'");
        } else if (!args.archive) {
            args.archive = a;
        } else {
            args.files.push_back(a);
        }
    }
    if (!args.archive || args.files.empty()) return usage_error("rar create", "create takes ARCHIVE and at least one FILE");
    // `level`, `solid` and `audio_channels` are all 0 unless given, so any of them set together
    // with --store is refused.
    if (args.store && (args.level || args.solid || args.audio_channels))
        return usage_error("rar create", "--store does not go with -m, --solid or --multimedia");
    if (args.password && !*args.password)
        return usage_error("rar create", "-p takes a password that is not empty (leave -p out for no encryption)");

    // Every input looked at before anything is read or written.
    std::vector<RarWriterEntry> entries;
    std::vector<Input> inputs;
    for (const char* path : args.files) {
        // A name for which `rar_archive_name` gives nothing cannot go into the archive. The whole
        // run stops before any input is read.
        if (rar_archive_name(path).empty()) {
            std::fprintf(stderr, "korvtool rar create: %s: cannot be stored under that name (give a relative path)\n",
                         printable(path).c_str());
            return 1;
        }
        struct stat st;
        const char* why = nullptr;
        // `stat` follows links, so a symbolic link to a regular file is taken as that file. Its
        // name in the archive is still the link's path.
        if (stat(path, &st) != 0) why = std::strerror(errno);
        else if (!S_ISREG(st.st_mode)) why = "not a regular file";
        else if (st.st_size > 0x7FFFFFFF) why = "entry too large (2 GiB or more)";
        if (why) {
            std::fprintf(stderr, "korvtool rar create: %s: %s\n", printable(path).c_str(), why);
            return 1;
        }
        RarWriterEntry entry;
        entry.name = path;
        // The entry's time is the file's modification time, converted to MS-DOS local time.
        entry.file_time = dos_time(st.st_mtime);
        entries.push_back(std::move(entry));
        // `inputs` runs parallel to `entries` and keeps the identity each input had when it was
        // checked.
        inputs.push_back(Input{path, st.st_dev, st.st_ino});
    }
    // The archive (and, for a volume set, any volume it may come to have)
    // must not be one of its inputs: writing it would replace what it holds.
    std::string volume = args.archive;
    // Without --volume-size, only the archive's own name is checked, and the loop breaks after it.
    // With it, each following volume name comes from the previous one until `rar_volume_name_next`
    // refuses. This case ends with exit code 2 instead of 1.
    for (int v = 0; !volume.empty(); v++) {
        if (const Input* in = same_file(volume.c_str(), inputs)) {
            std::fprintf(stderr, "korvtool rar create: %s is the archive%s itself: not taken\n",
                         printable(in->path).c_str(), v ? " (one of its volumes)" : "");
            return 2;
        }
        // The buffer for the next volume name is 8 bytes longer than the current name.
        std::vector<char> next(volume.size() + 8);
        if (!args.volume_size || !rar_volume_name_next(volume.c_str(), next.data(), next.size())) break;
        volume = next.data();
    }

    RarWriterOptions options;
    if (args.password) options.password = args.password;
    options.volume_size = args.volume_size;
    // The writer asks for each entry's bytes through this callback when that entry's turn comes.
    // `entry.name` is the path as given, and `read_input` checks again that it is still a regular
    // file under 2 GiB.
    options.fetch = [](const RarWriterEntry& entry, std::vector<unsigned char>& data, std::string* error) {
        return read_input(entry.name.c_str(), data, error);
    };
    if (!args.store) {
        RarCompressOptions packing;
        // When no -m is given, `level` stays 0 and the encoder gets level 3.
        packing.level = args.level ? args.level : 3;
        packing.audio_channels = args.audio_channels;
        // With --store, no encoder is set and `options` keeps its defaults for `encoder` and
        // `solid`.
        options.encoder = rar_compress_encoder(packing, args.solid);
        options.solid = args.solid;
    }
    std::string error;
    // Both the archive name and the writer's error text go through `printable()`, since either can
    // hold bytes from a file name.
    if (!rar_write_archive(args.archive, entries, options, &error)) {
        std::fprintf(stderr, "korvtool rar create: %s: %s\n", printable(args.archive).c_str(),
                     printable(error.c_str()).c_str());
        return 1;
    }
    return 0;
}

}  // namespace rartool
