// Why the last archive read failed, for korvtool and the tests. The show and
// the data-file layer never ask: to them every failure is the 0 of
// rar_extract, and the reader itself prints nothing.
//
// rar_last_failure() answers for the last call on the process-wide reader
// (rar_extract, or a step of a walk: rar_walk_*, rar_list_entries);
// RarFailure::none after a success. rar_failure_volume() names the volume
// that a volume failure concerns.
#pragma once

enum class RarFailure {
    none,
    argument,         // name, path or password missing or too long; a call out of order
    open,             // the archive cannot be opened
    not_archive,      // no marker, or no main header behind it
    memory,           // window or output buffer not allocated
    not_found,        // the walk ended before the entry
    broken_block,     // a block header that cannot be walked over
    subblock,         // a subblock before the entry ends the search
    version,          // an entry to decode with a version byte outside 13..20
    too_large,        // an entry the reader does not take (2 GiB or more)
    old_method,       // a compressed entry of unpack version below 15 failed its check
    checksum,         // wrong CRC-32 of an entry that is not encrypted: damaged data
    wrong_password,   // wrong CRC-32 of an encrypted entry
    no_password,      // an encrypted entry, and no password to decrypt it
    header_checksum,  // an entry whose header does not match its checksum
    volume_missing,   // the next volume of a set cannot be opened
    volume_mismatch,  // the next volume does not continue the entry or the set
    not_first_volume, // an entry that begins in a volume before the one given
};

RarFailure rar_last_failure();
const char* rar_failure_text(RarFailure failure);
// The volume the last volume failure concerns ("" when none).
const char* rar_failure_volume();
