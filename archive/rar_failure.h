// Why the last archive read failed, for korvtool and the tests. The show and
// the data-file layer never ask: to them every failure is the 0 of
// rar_extract, and the reader itself prints nothing.
//
// rar_last_failure() answers for the last rar_extract (or the walk korvtool's
// list runs) on the process-wide reader; RarFailure::none after a success.
#pragma once

enum class RarFailure {
    none,
    argument,        // name, path or password missing or too long
    open,            // the archive cannot be opened
    not_archive,     // no marker, or no main header behind it
    memory,          // window or output buffer not allocated
    not_found,       // the walk ended before the entry
    broken_block,    // a block header that cannot be walked over
    subblock,        // a subblock before the entry ends the search
    version,         // an entry to decode with a version byte outside 13..20
    too_large,       // an entry the reader does not take (2 GiB or more)
    old_method,      // a compressed entry of unpack version below 15 failed its check
    split_volume,    // an entry split over volumes failed its check
    checksum,        // wrong CRC-32: damaged data or wrong password
};

RarFailure rar_last_failure();
const char* rar_failure_text(RarFailure failure);
