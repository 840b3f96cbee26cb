// Reads one entry, chosen by name, out of a RAR 2.x archive.
//
// rar_extract(&data, &size, name, archive, password) opens the archive, walks
// its blocks from the front, and on the first entry whose name matches (letter
// case ignored; '/', '\' and '_' taken as the same character) decrypts it
// and decompresses it (or copies it when stored), checks its CRC-32, and hands
// back a malloc'ed buffer that the caller frees. Entries of unpack version 20
// are packed by the RAR 2.0 method and cipher, those of version 15 by the RAR
// 1.5 method and cipher (in a solid archive, each version-15 entry continues
// the one before it, whatever its own solid flag says). Result 1 on
// success; 0 on any failure, with data null and size 0, and nothing printed.
// A password may be null (no password).
//
// Nothing of an archive is cached between calls: each call re-reads the
// archive, and a solid archive is decoded from its start. Only the memory of
// the 1 MiB window is kept from one call to the next (never its contents), so
// that many small reads do not each pay for allocating and clearing it. The
// reader keeps process-wide state and is not re-entrant: one call at a time,
// from one thread.
//
// No input, however damaged or hostile, makes the reader read or write outside
// its buffers.
#pragma once

#include <cstdint>

int rar_extract(unsigned char** data, uint32_t* size, const char* name, const char* archive, const char* password);
