// korvtool rar list: the entries of an archive (a volume set given by its
// first volume: each entry once), with their comments and the archive's.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "archive/rar.h"
#include "archive/rar_format.h"
#include "tools/cmd_rar.h"
#include "tools/commands.h"

namespace rartool {

namespace {

const char* const usage_list =
    "usage: korvtool rar list ARCHIVE [-v]\n"
    "       korvtool rar l ARCHIVE [-v]\n"
    "\n"
    "Lists the entries of ARCHIVE from their headers, one line each: name, packed\n"
    "and unpacked size, unpack version, method, header flags, marks (dir: a\n"
    "folder, enc: encrypted, solid: continues the solid stream, split: spread\n"
    "over volumes, link: a symbolic link, damaged: the header fails its check)\n"
    "and the CRC-32. An entry of a volume set is listed once, with the packed\n"
    "size of all its parts. Blocks other than entries are shown by their type.\n"
    "The archive comment comes first, a file comment below its entry. Control\n"
    "characters in names and comments are shown as \\x escapes.\n"
    "Exit 1 when the archive cannot be walked to its end.\n"
    "\n"
    "  -v   also the date and time, attributes, host system, dictionary size,\n"
    "       ratio, method name and the volumes holding the entry\n";

// The two authenticity block types share one label. A type not listed here is shown as "block".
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

const char* host_name(uint8_t host) {
    // The host byte indexes this table directly: 0 is MS-DOS and 5 is BeOS. Any value from 6 up is
    // shown as "other".
    static const char* const names[] = {"MS-DOS", "OS/2", "Win32", "Unix", "Mac OS", "BeOS"};
    return host < 6 ? names[host] : "other";
}

const char* method_name(uint8_t method) {
    static const char* const names[] = {"store", "fastest", "fast", "normal", "good", "best"};
    // Methods 0x30–0x35 map in order, so 0x30 is "store" and 0x33 is "normal". Any other method
    // byte shows as "?".
    return method >= 0x30 && method <= 0x35 ? names[method - 0x30] : "?";
}

// Pads `s` (UTF-8) to `width` characters.
std::string padded(const std::string& s, size_t width) {
    size_t chars = 0;
    // Characters are counted as the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é"
    // in two bytes counts as one. A name already at least `width` characters long is returned
    // whole, never cut.
    for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
    return chars >= width ? s : s + std::string(width - chars, ' ');
}

std::string marks(const RarEntry& e) {
    std::string m;
    // Marks are joined with commas in a fixed order, for example "dir,enc".
    auto add = [&m](const char* mark) { m += m.empty() ? mark : std::string(",") + mark; };
    if (e.directory) add("dir");
    if (e.encrypted) add("enc");
    if (e.flags & RAR_HEAD_SOLID) add("solid");
    if (e.flags & (RAR_HEAD_SPLIT_BEFORE | RAR_HEAD_SPLIT_AFTER)) add("split");
    if (e.symlink) add("link");
    if (e.failure == RarFailure::header_checksum) add("damaged");
    // "-" keeps the column from being empty when no mark applies.
    return m.empty() ? "-" : m;
}

std::string attributes(const RarEntry& e) {
    char b[16];
    // For hosts 3–5, the attributes are read as a Unix mode. Bits 12–15 pick the type letter from
    // `kinds` (8 gives '-', 4 gives 'd', 10 gives 'l'), and bits 8 down to 0 give rwx. For
    // example, 0100644 shows as "-rw-r--r--".
    if (e.host_os >= 3 && e.host_os <= 5) {
        const char* kinds = "?pc?d?b?-?l?s???";
        b[0] = kinds[(e.attributes >> 12) & 15];
        const char* rwx = "rwxrwxrwx";
        for (int i = 0; i < 9; i++) b[1 + i] = (e.attributes >> (8 - i)) & 1 ? rwx[i] : '-';
        b[10] = 0;
    } else if (e.host_os <= 2) {
        const uint32_t a = e.attributes;
        // For hosts 0–2, the MS-DOS attribute bits are 0x10 directory, 0x01 read-only, 0x02
        // hidden, 0x04 system and 0x20 archive. For example, 0x21 shows as ".R..A".
        std::snprintf(b, sizeof b, "%c%c%c%c%c", a & 0x10 ? 'D' : '.', a & 0x01 ? 'R' : '.', a & 0x02 ? 'H' : '.',
                      a & 0x04 ? 'S' : '.', a & 0x20 ? 'A' : '.');
    } else {
        // For any other host, the attribute word is shown in hex; "0x" plus eight digits fits in
        // `b`.
        std::snprintf(b, sizeof b, "0x%08X", e.attributes);
    }
    return b;
}

std::string when(uint32_t t) {
    char b[24];
    // The MS-DOS fields are printed as stored, without `mktime` or a local-time conversion. A
    // field out of range, such as month 0, therefore shows as is, and the seconds field is
    // doubled.
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (t >> 25), (t >> 21) & 15, (t >> 16) & 31,
                  (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2);
    return b;
}

std::string comment_text(const RarText& c) {
    // A comment that cannot be read is shown as a placeholder instead of its text. With no
    // comment, the result is empty.
    switch (c.state) {
        case RarTextState::ok: return printable_text(c.bytes, c.size);
        case RarTextState::damaged: return "(comment damaged: not shown)";
        case RarTextState::unsupported: return "(comment packed by an unknown method: not shown)";
        case RarTextState::none: break;
    }
    return std::string();
}

// The text, each line indented by `indent`, ending with a line break.
void print_indented(const std::string& text, const char* indent) {
    size_t start = 0;
    // Empty text prints nothing. A final '\n' gives no empty last line, while an empty line inside
    // the text prints as the indent alone. For example, "a\n\nb" prints three lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::printf("%s%s\n", indent, text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

void print_entry(const RarEntry& e, bool verbose) {
    const std::string name = printable(e.path);
    // Blocks that are not file entries are shown under the label "[kind 0xNN]", with only their
    // packed size and flags. The dashes keep every other column aligned with the header.
    if (e.type != RAR_ENTRY_FILE) {
        char label[40];
        std::snprintf(label, sizeof label, "[%s 0x%02X]", block_kind(e.type), e.type);
        if (verbose) {
            std::printf("%-19s %-10s %-6s %6s %10llu %10s %5s %-7s %4s %3s 0x%04X %-13s %8s %5s  %s%s\n", "-", "-", "-",
                        "-", (unsigned long long)e.packed_size, "-", "-", "-", "-", "-", e.flags, "-", "-", "-", label,
                        e.type == RAR_BLOCK_SUB ? "  (the demo's reader stops here)" : "");
        } else {
            std::printf("%-32s %10llu %10s %3s %4s 0x%04X %-13s %8s%s\n", label, (unsigned long long)e.packed_size, "-",
                        "-", "-", e.flags, "-", "-", e.type == RAR_BLOCK_SUB ? "  (the demo's reader stops here)" : "");
        }
        return;
    }
    if (verbose) {
        char ratio[8] = "-";
        // The ratio is packed times 100 divided by unpacked, in integers: 300 of 1000 gives 30%.
        // With an unpacked size of 0 the column stays "-", which avoids a division by zero.
        if (e.unpacked_size) std::snprintf(ratio, sizeof ratio, "%u%%", unsigned(e.packed_size * 100 / e.unpacked_size));
        char dict[12] = "-";
        if (e.dictionary_kb) std::snprintf(dict, sizeof dict, "%uK", e.dictionary_kb);
        char volumes[24];
        // Volumes are counted from 0 in the entry and shown from 1. One volume shows as "1"; an
        // entry spread over volumes 0–2 shows as "1-3".
        if (e.first_volume == e.last_volume)
            std::snprintf(volumes, sizeof volumes, "%d", e.first_volume + 1);
        else
            std::snprintf(volumes, sizeof volumes, "%d-%d", e.first_volume + 1, e.last_volume + 1);
        std::printf("%-19s %-10s %-6s %6s %10llu %10u %5s %-7s 0x%02X %3u 0x%04X %-13s %08x %5s  %s\n",
                    when(e.dos_time).c_str(), attributes(e).c_str(), host_name(e.host_os), dict,
                    (unsigned long long)e.packed_size, e.unpacked_size, ratio, method_name(e.method), e.method,
                    e.unpack_ver, e.flags, marks(e).c_str(), e.crc32, volumes, name.c_str());
    } else {
        std::printf("%s %10llu %10u %3u 0x%02X 0x%04X %-13s %08x\n", padded(name, 32).c_str(),
                    (unsigned long long)e.packed_size, e.unpacked_size, e.unpack_ver, e.method, e.flags,
                    marks(e).c_str(), e.crc32);
    }
    // A file comment is printed under its entry's line, each of its lines behind "    comment: ".
    if (e.comment.state != RarTextState::none) print_indented(comment_text(e.comment), "    comment: ");
}

}  // namespace

int run_list(int argc, char** argv) {
    const char* archive = nullptr;
    bool verbose = false;
    // The archive and -v may come in either order. A second archive name, or any other argument
    // starting with '-', is an error; a lone "-" is taken as an archive name.
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (is_help(a)) {
            std::fputs(usage_list, stdout);
            return 0;
        } else if (!std::strcmp(a, "-v")) {
            verbose = true;
        } else if ((a[0] == '-' && a[1]) || archive) {
            return usage_error("rar list", archive ? "list takes exactly one ARCHIVE" : "unknown option '" + std::string(a) + "'");
        } else {
            archive = a;
        }
    }
    if (!archive) return usage_error("rar list", "list takes exactly one ARCHIVE");
    RarArchiveFacts facts;
    // This walk reads headers only and gets no password. It fills `facts` with the archive's flags
    // and comment.
    if (!rar_walk_open(archive, nullptr, RarWalkMode::headers, &facts)) {
        std::fprintf(stderr, "korvtool rar list: %s: %s\n", printable(archive).c_str(), failure_message().c_str());
        return 1;
    }
    if (verbose) {
        std::string kind = "RAR archive";
        if (facts.solid) kind += ", solid";
        if (facts.volume) kind += ", volume set";
        if (facts.flags & RAR_ARCHIVE_LOCKED) kind += ", locked";
        if (facts.flags & RAR_ARCHIVE_RECOVERY) kind += ", recovery record";
        std::printf("%s: %s\n", printable(archive).c_str(), kind.c_str());
    }
    if (facts.comment.state != RarTextState::none) {
        std::printf("archive comment:\n");
        print_indented(comment_text(facts.comment), "  ");
    }
    if (verbose) {
        std::printf("%-19s %-10s %-6s %6s %10s %10s %5s %-7s %4s %3s %6s %-13s %8s %5s  %s\n", "modified", "attributes",
                    "host", "dict", "packed", "unpacked", "ratio", "method", "meth", "ver", "flags", "marks", "crc32",
                    "vol", "name");
    } else {
        std::printf("%-32s %10s %10s %3s %4s %6s %-13s %8s\n", "name", "packed", "unpacked", "ver", "meth", "flags",
                    "marks", "crc32");
    }
    // One entry object is filled again for every block of the walk.
    std::unique_ptr<RarEntry> e(new RarEntry());
    int last_volume = 0;
    // The loop ends both at the end of the archive and on a failure. The two are told apart
    // afterwards by `rar_last_failure()`.
    while (rar_walk_next(e.get())) {
        print_entry(*e, verbose);
        // The highest last volume of any entry gives the volume count for the summary.
        if (e->last_volume > last_volume) last_volume = e->last_volume;
    }
    int result = 0;
    if (rar_last_failure() != RarFailure::none) {
        // Standard output is flushed first, so that when both streams go to one place the error
        // appears after the lines already listed.
        std::fflush(stdout);
        std::fprintf(stderr, "korvtool rar list: %s: %s\n", printable(archive).c_str(), failure_message().c_str());
        result = 1;
    } else if (verbose && facts.volume) {
        // The volume count is printed only when the walk reached its end.
        std::printf("%d volumes\n", last_volume + 1);
    }
    rar_walk_close();
    return result;
}

}  // namespace rartool
