// Reads RAR archives of the 2.x family: one entry chosen by name, or a walk
// over every entry of an archive and its volumes.
//
// rar_extract(&data, &size, name, archive, password) opens the archive, walks
// its blocks from the front, and on the first entry whose name matches (letter
// case ignored; '/', '\' and '_' taken as the same character; the name as
// stored, which for a Unicode name is its fallback) decrypts it and
// decompresses it (or copies it when stored), checks its CRC-32, and hands
// back a malloc'ed buffer that the caller frees. Entries of unpack version 20
// are packed by the RAR 2.0 method and cipher, those of version 15 by the RAR
// 1.5 method and cipher (in a solid archive, each version-15 entry continues
// the one before it, whatever its own solid flag says). Result 1 on
// success; 0 on any failure, with data null and size 0, and nothing printed.
// A password may be null (no password). An entry split over volumes is
// joined from the volumes that follow the archive (see "Volumes" below).
//
// The walk hands out the entries one by one with everything their headers
// say, for listing, testing and unpacking a whole archive:
//
//   RarArchiveFacts facts;
//   if (!rar_walk_open(path, password, RarWalkMode::data, &facts)) fail(rar_last_failure());
//   RarEntry e;
//   while (rar_walk_next(&e)) {
//       if (e.type != RAR_ENTRY_FILE || e.directory) continue;
//       unsigned char* data; uint32_t size;
//       if (rar_walk_read(&data, &size)) { use(data, size); free(data); }
//       else report(e.path, rar_last_failure());
//   }
//   if (rar_last_failure() != RarFailure::none) fail(...);   // the walk ended early
//   rar_walk_close();
//
// rar_walk_next also hands out the other blocks of the archive (recovery
// records, subblocks, ...) with only their type and sizes, so that a listing
// can show them. In RarWalkMode::data an entry not read is still decoded to
// nowhere when the solid stream needs it for the entries after it; in
// RarWalkMode::headers nothing is decoded and rar_walk_read refuses.
// A failed read leaves the walk going; a 0 from rar_walk_next with a failure
// set (a damaged block header, a missing volume) ends it.
//
// Volumes: the archive named is the first volume of a set when its main
// header says so. The next volume is NAME.r00, NAME.r01 ... after NAME.rar,
// or NAME.part2.rar after NAME.part1.rar (the main header says which; the
// other scheme is tried when the first finds no file). A split entry's packed
// bytes are joined across volumes, decrypted as one stream, and checked
// against the CRC-32 of its last part. A volume that cannot be found fails
// with RarFailure::volume_missing, and rar_failure_volume() names it.
//
// Nothing of an archive is cached between calls: each call re-reads the
// archive, and a solid archive is decoded from its start. Only the memory of
// the 1 MiB window is kept from one call to the next (never its contents), so
// that many small reads do not each pay for allocating and clearing it. The
// reader keeps process-wide state and is not re-entrant: one call or walk at
// a time, from one thread; rar_extract in the middle of a walk ends the walk.
//
// No input, however damaged or hostile, makes the reader read or write outside
// its buffers; no entry name is ever used as a path here (the caller decides
// where, and whether, an entry goes to disk).
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/rar_failure.h"

int rar_extract(unsigned char** data, uint32_t* size, const char* name, const char* archive, const char* password);

// Whether two entry names are the same entry to rar_extract.
bool rar_names_equal(const char* a, const char* b);

// --- Walking a whole archive -------------------------------------------------

constexpr int RAR_ENTRY_NAME_MAX = 259;   // bytes of the stored name kept
constexpr int RAR_ENTRY_PATH_MAX = 6144;  // UTF-8 bytes of a name
constexpr uint8_t RAR_ENTRY_FILE = 0x74;  // RarEntry::type of a file or directory

// A comment: its text (in the archive's code page, as stored), or why there is
// none to show.
enum class RarTextState : uint8_t {
    none,         // no comment
    ok,           // the text, checked against its CRC
    damaged,      // the comment block is cut short or fails its CRC
    unsupported,  // packed with a method of another version
};

struct RarText {
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    RarTextState state = RarTextState::none;
};

struct RarArchiveFacts {
    uint16_t flags = 0;  // main header flags of the first volume
    bool solid = false;
    bool volume = false;  // the first volume of a set
    RarText comment;      // valid until rar_walk_close
};

struct RarEntry {
    uint8_t type = 0;         // RAR_ENTRY_FILE, or another block's type
    uint16_t flags = 0;       // header flags (of the first part)
    uint16_t head_size = 0;
    uint64_t packed_size = 0;     // data bytes, of all parts together
    uint32_t unpacked_size = 0;
    uint32_t crc32 = 0;           // of the whole entry (its last part's)
    uint32_t dos_time = 0;        // MS-DOS date and time, as stored
    uint32_t attributes = 0;      // as the host system gave them
    uint8_t host_os = 0;          // 0 MS-DOS, 1 OS/2, 2 Win32, 3 Unix, 4 Mac OS, 5 BeOS
    uint8_t unpack_ver = 0;
    uint8_t method = 0;           // 0x30 stored, 0x31..0x35 fastest..best
    uint32_t dictionary_kb = 0;   // 0 for a directory
    bool directory = false;
    bool symlink = false;         // a Unix symbolic link; its data is the link's target
    bool encrypted = false;
    bool solid = false;           // continues the solid stream of the entries before it
    bool unicode_name = false;    // the name came from Unicode data
    int first_volume = 0, last_volume = 0;  // volumes holding the first and the last part, from 0
    int64_t data_offset = 0;      // where the packed data begins in the first volume
    // A reason the entry cannot be read that its headers already tell
    // (damaged header, missing volume, ...); none otherwise.
    RarFailure failure = RarFailure::none;
    char name[RAR_ENTRY_NAME_MAX + 1] = {};  // stored name, as rar_extract matches it
    char path[RAR_ENTRY_PATH_MAX + 1] = {};  // the name in UTF-8, separators as stored
    RarText comment;  // the file comment, valid until the next rar_walk_next
};

enum class RarWalkMode { headers, data };

// Opens `archive` (the first volume of a set) for a walk; `facts` (may be
// null) receives what its main header says. 1 on success.
int rar_walk_open(const char* archive, const char* password, RarWalkMode mode, RarArchiveFacts* facts);
// The password for the entries from here on (one asked for on the way).
void rar_walk_set_password(const char* password);
// The next entry or block; 0 at the end (rar_last_failure() none) or when the
// walk cannot go on (the failure says why).
int rar_walk_next(RarEntry* entry);
// Decodes and checks the entry the last rar_walk_next handed out: a
// malloc'ed buffer (free it) with its bytes, 1 on success; 0 with data null
// and size 0 on failure. A directory reads as no bytes.
int rar_walk_read(unsigned char** data, uint32_t* size);
void rar_walk_close();

// Hands every entry (type RAR_ENTRY_FILE) of `archive` to `visit`, headers
// only, on a walker of its own: the process-wide reader's memory is left
// alone, only rar_last_failure() is set. 1 when the walk reached the end.
int rar_list_entries(const char* archive, void (*visit)(const RarEntry& entry, void* user), void* user);
