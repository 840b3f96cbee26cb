// Writes RAR 2.x archives: the container side of `korvtool rar create`.
//
// The writer lays out the marker, the main header and one file header per
// entry (header CRCs filled in, unpack version and method taken from the
// entry's packing), encrypts each entry's packed bytes with the RAR 2.0 cipher
// when a password is given, and writes the archive atomically: a temporary file
// beside the target, renamed over it only when everything was written.
//
// A name that is not plain ASCII is stored as a Unicode name (flag 0x0200)
// behind an ASCII fallback with '?' for every other character. With a volume
// size the archive becomes a set of volumes, PATH then the names
// rar_volume_name_next gives (NAME.r00, NAME.r01 ...), none larger than the
// size: every volume starts with the marker and a main header marked as a
// volume and ends with an end block saying whether another follows; an entry
// that does not fit is split, each part under a header of its own (flags
// 0x0002 / 0x0001), the whole entry's CRC in its last part. The volumes
// appear together when all of them are complete.
//
// What the packed bytes are is the encoder's business. `RarWriterOptions::encoder`
// is called once per entry, in archive order, with the entry's bytes; it fills a
// `RarPacked` (packed bytes, method, unpack version, solid continuation). An
// encoder that keeps state between calls (a solid stream) captures it itself.
// Without an encoder every entry is stored (method 0x30, version 20).
//
// The writer never compresses, never reads files of its own accord (the caller
// hands it the bytes) and never leaves a half-written archive behind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/rar_format.h"

// One entry to be written: its name inside the archive and its bytes.
struct RarWriterEntry {
    std::string name;  // relative; '/' or '\' as separator, stored with '\'
    std::vector<unsigned char> data;
    uint32_t file_time = 0;   // MS-DOS date and time, as the header holds it
    uint32_t attributes = 0x20;
};

// What an encoder makes of one entry.
struct RarPacked {
    std::vector<unsigned char> bytes;  // the packed stream, before encryption
    unsigned char method = RAR_METHOD_STORED;  // or 0x31..0x35: compressed
    unsigned char unpack_ver = RAR_UNPACK_VERSION;
    bool solid_continuation = false;   // header flag 0x0010: continues the stream before
};

// Called once per entry in archive order. Returns false (with a text in
// *error) to abandon the whole archive.
using RarEncoder = std::function<bool(const RarWriterEntry& entry, RarPacked& out, std::string* error)>;

// Hands over an entry's bytes when its turn comes (the entry as given has
// none): false, with a text in *error, abandons the whole archive.
using RarFetch =
    std::function<bool(const RarWriterEntry& entry, std::vector<unsigned char>& data, std::string* error)>;

struct RarWriterOptions {
    RarEncoder encoder;     // empty: store every entry
    bool solid = false;     // main header flag 0x0008
    std::string password;   // empty: no encryption; at most 255 characters
    uint64_t volume_size = 0;  // 0: one archive; else the largest volume, in bytes
    RarFetch fetch;         // empty: the entries carry their bytes
};

// Builds the whole archive in memory (one volume). Returns false with a text in
// *error on a name that cannot be stored, a password that is too long, an
// entry over 2 GiB, a fetch's or an encoder's refusal.
bool rar_build_archive(const std::vector<RarWriterEntry>& entries, const RarWriterOptions& options,
                       std::vector<unsigned char>& archive, std::string* error);

// The same archive written to `path` (and the volumes after it) through
// temporary files in the same directory, one entry at a time. On failure
// nothing is left at `path` (or at a volume's name) that was not there
// before, and *error says what went wrong: also a volume size too small for
// an entry's header.
bool rar_write_archive(const std::string& path, const std::vector<RarWriterEntry>& entries,
                       const RarWriterOptions& options, std::string* error);

// The name as the archive stores it: '/' turned into '\', leading separators
// and "./" removed. Empty when nothing is left or a ".." part would climb out.
std::string rar_archive_name(const std::string& name);
