// Writes RAR 2.x archives: the container side of `korvtool rar create`.
//
// The writer lays out the marker, the main header and one file header per
// entry (header CRCs filled in, unpack version and method taken from the
// entry's packing), encrypts each entry's packed bytes with the RAR 2.0 cipher
// when a password is given, and writes the archive atomically: a temporary file
// beside the target, renamed over it only when everything was written.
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

struct RarWriterOptions {
    RarEncoder encoder;     // empty: store every entry
    bool solid = false;     // main header flag 0x0008
    std::string password;   // empty: no encryption; at most 255 characters
};

// Builds the whole archive in memory. Returns false with a text in *error on a
// name that cannot be stored, a password that is too long, an entry over 4 GiB,
// or an encoder's refusal.
bool rar_build_archive(const std::vector<RarWriterEntry>& entries, const RarWriterOptions& options,
                       std::vector<unsigned char>& archive, std::string* error);

// rar_build_archive, then writes the bytes to `path` through a temporary file
// in the same directory. On failure nothing is left at `path` that was not
// there before, and *error says what went wrong.
bool rar_write_archive(const std::string& path, const std::vector<RarWriterEntry>& entries,
                       const RarWriterOptions& options, std::string* error);

// The name as the archive stores it: '/' turned into '\', leading separators
// and "./" removed. Empty when nothing is left or a ".." part would climb out.
std::string rar_archive_name(const std::string& name);
