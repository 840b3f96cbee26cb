// The archive driver: the call, the walk over the blocks, the choice of what to
// decode, the checks and the results. Plain procedural code over one RarState.
//
// A few things are stricter than a bare walk would be, because each of them
// would otherwise let a damaged archive steer the reader into undefined data:
// a file that does not start with a marker is refused; a block header read that
// ends before the fields the walk needs ends the walk; a file header whose size
// cannot hold its name ends the walk; and the packed data is found at the
// block's start plus its header size, since valid headers may carry more than
// the name (a file comment).
//
// An entry split over volumes is read through the same steps: its packed
// input runs on into the next volume (rar_input.cpp, rar_volume.cpp), and its
// CRC-32 is the last part's.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "archive/rar.h"
#include "archive/rar_internal.h"

RarState g_rar;

namespace {

// Accepted besides the format's own marker.
const unsigned char marker_alt[7] = {'T', 'a', 'r', 'v', 'o', 'n', '!'};

inline uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool copy_text(char* dest, size_t capacity, const char* src) {
    size_t n = std::strlen(src);
    if (n >= capacity) return false;
    std::memcpy(dest, src, n + 1);
    return true;
}

bool seek_to(RarState& st, int64_t pos) { return st.stream && fseeko(st.stream, off_t(pos), SEEK_SET) == 0; }

int fail(RarState& st, RarFailure why) {
    st.failure = why;
    return 0;
}

// The entry's packed bytes that the archive really holds: its claim, or less
// when the archive ends sooner. The claim itself when the size is unknown.
uint64_t packed_bytes_present(RarState& st, const RarFileHeader& h) {
    const int64_t data = st.block_start + h.head_size;
    int64_t size = -1;
    if (st.archive_mem) {
        size = int64_t(st.archive_mem_size);
    } else if (st.stream) {
        struct stat info;
        if (fstat(fileno(st.stream), &info) == 0 && S_ISREG(info.st_mode)) size = int64_t(info.st_size);
    }
    if (size < 0) return h.packed_size;
    const int64_t left = size > data ? size - data : 0;
    return left < int64_t(h.packed_size) ? uint64_t(left) : h.packed_size;
}

// Longest output a RAR 2.0 stream can make of its packed bytes: a one-bit code
// repeating the longest match (260 bytes) for every bit. An entry claiming
// more than the bytes present can make cannot come out whole, and is refused
// before its buffer is taken: a few bytes claiming gigabytes cost nothing.
bool unpacked_size_possible(const RarFileHeader& h, uint64_t packed) {
    if (h.method == RAR_METHOD_STORED) return h.unpacked_size <= packed;
    return uint64_t(h.unpacked_size) <= (packed + 16) * 8 * 260;
}

// An entry the reader does not really decode is still decoded, as the 2.0
// method from the bytes at hand, so that the call's result stays what it
// always was; only the reason given for the check that then fails changes.
void note_outside_subset(RarState& st, const RarFileHeader& h) {
    if (st.mismatch_reason != RarFailure::checksum) return;
    bool encrypted = st.password[0] && (h.flags & RAR_HEAD_ENCRYPTED);
    if (h.unpack_ver < RAR_UNPACK_VERSION && !rar15_version(h.unpack_ver) &&
        (h.method != RAR_METHOD_STORED || encrypted))
        st.mismatch_reason = RarFailure::old_method;
}

// What a size or CRC-32 that does not hold means: a wrong password when the
// entry was decrypted (that is what a wrong key makes of sound data).
RarFailure mismatch(const RarState& st, const RarFileHeader& h) {
    if (st.mismatch_reason != RarFailure::checksum) return st.mismatch_reason;
    return (h.flags & RAR_HEAD_ENCRYPTED) ? RarFailure::wrong_password : RarFailure::checksum;
}

// Reads and decodes (or copies) the entry at whose header the walk stopped.
int decode_entry(RarState& st) {
    RarFileHeader& h = st.file;
    if (h.unpack_ver < 13 || h.unpack_ver > 20) return fail(st, RarFailure::version);
    if (h.unpacked_size > 0x7FFFFFFFu) return fail(st, RarFailure::too_large);
    st.encryption_version = (st.password[0] && (h.flags & RAR_HEAD_ENCRYPTED)) ? h.unpack_ver : 0;
    if (rar15_version(st.encryption_version))
        rar15_set_key(st.cipher15, st.password);
    else if (st.encryption_version)
        rar_set_key(st.cipher, st.password);
    note_outside_subset(st, h);
    if (!seek_to(st, st.block_start + h.head_size)) return fail(st, RarFailure::broken_block);
    st.packed_left = h.packed_size;
    st.unpacked_size = h.unpacked_size;
    if (h.method == RAR_METHOD_STORED) {
        uint32_t ask = h.unpacked_size;
        if (st.encryption_version >= 20) ask = (ask + 15) & ~15u;
        uint32_t got = rar_read_packed(st, st.out, ask);
        *st.out_size = got < h.unpacked_size ? got : h.unpacked_size;
    } else if (rar15_version(h.unpack_ver)) {
        rar15_unpack_entry(st, st.rar15_begun && (st.main.flags & RAR_ARCHIVE_SOLID));
        st.rar15_begun = true;
    } else {
        rar_unpack(st, (h.flags & RAR_HEAD_SOLID) != 0);
    }
    return 1;
}

int search(RarState& st) {
    if (st.main.head_size < RAR_MAIN_HEADER_SIZE) return fail(st, RarFailure::not_archive);
    if (!seek_to(st, 7 + int64_t(st.main.head_size))) return fail(st, RarFailure::not_archive);
    bool solid = (st.main.flags & RAR_ARCHIVE_SOLID) != 0;
    for (;;) {
        if (rar_next_file_block(st) <= 0) {
            // The end of one volume of a set: the search goes on in the next.
            // When the volume's last entry goes on there, that volume must
            // be found; otherwise the set may simply have ended.
            if (st.failure != RarFailure::not_found || !(st.main.flags & RAR_ARCHIVE_VOLUME)) return 0;
            const bool must_follow = (st.file.flags & RAR_HEAD_SPLIT_AFTER) != 0;
            if (rar_open_next_volume(st)) continue;
            if (!must_follow) {
                st.failed_volume[0] = 0;
                fail(st, RarFailure::not_found);
            }
            return 0;
        }
        if (st.stop.type == RAR_BLOCK_SUB) return fail(st, RarFailure::subblock);
        RarFileHeader& h = st.file;
        st.found = !h.name_too_long && rar_names_equal(st.wanted, h.name);
        bool stored = h.method == RAR_METHOD_STORED;
        // The later part of an entry split over volumes: the entry itself
        // began in a volume before, where the search met it.
        if (h.flags & RAR_HEAD_SPLIT_BEFORE) {
            if (st.found) return fail(st, RarFailure::not_first_volume);
            if (!seek_to(st, st.next_block)) return fail(st, RarFailure::broken_block);
            continue;
        }
        if (st.found) return rar_read_entry(st, nullptr);
        // Stored data never enters the window, so a stored entry ahead of the
        // wanted one is passed over even in a solid archive.
        if (solid && !stored) {
            if (!decode_entry(st)) return 0;
        }
        if (!seek_to(st, st.next_block)) return fail(st, RarFailure::broken_block);
    }
}

}  // namespace

int rar_fail(RarState& st, RarFailure why) { return fail(st, why); }
bool rar_seek(RarState& st, int64_t pos) { return seek_to(st, pos); }
int rar_decode_entry(RarState& st) { return decode_entry(st); }

int rar_read_entry(RarState& st, const RarParts* known) {
    RarFileHeader& h = st.file;
    const bool stored = h.method == RAR_METHOD_STORED;
    const bool encrypted = (h.flags & RAR_HEAD_ENCRYPTED) != 0;
    if (h.unpacked_size > 0x7FFFFFFFu) return fail(st, RarFailure::too_large);
    if (encrypted && !st.password[0]) return fail(st, RarFailure::no_password);
    RarParts measured;
    const RarParts* parts = (h.flags & RAR_HEAD_SPLIT_AFTER) ? known : nullptr;
    if ((h.flags & RAR_HEAD_SPLIT_AFTER) && !parts) {
        rar_measure_parts(st, measured);
        parts = &measured;
    }
    if (parts && parts->failure != RarFailure::none) return fail(st, parts->failure);
    if (!unpacked_size_possible(h, parts ? parts->packed : packed_bytes_present(st, h))) {
        note_outside_subset(st, h);
        return fail(st, mismatch(st, h));
    }
    size_t capacity = h.unpacked_size;
    if (stored && st.password[0] && encrypted) capacity = (capacity + 15) & ~size_t(15);
    if (!stored) capacity += RAR_OUT_SLACK;
    st.out = static_cast<unsigned char*>(std::malloc(capacity ? capacity : 1));
    st.out_has_slack = !stored;
    if (!st.out) return fail(st, RarFailure::memory);
    *st.out_size = 0;
    if (!decode_entry(st)) return 0;
    if (st.part_failure != RarFailure::none) return fail(st, st.part_failure);
    // Output cut short (truncated data, or a stream refused for running past
    // the entry's size) fails like a wrong checksum; the CRC only ever looks
    // at bytes that were delivered.
    const uint32_t crc = parts ? parts->file_crc : h.file_crc;
    if (*st.out_size != h.unpacked_size) return fail(st, mismatch(st, h));
    if (crc32_of(st.out, h.unpacked_size) != crc) return fail(st, mismatch(st, h));
    return 1;
}

RarFailure rar_last_failure() { return g_rar.failure; }

const char* rar_failure_volume() { return g_rar.failed_volume; }

const char* rar_failure_text(RarFailure failure) {
    switch (failure) {
        case RarFailure::none: return "no failure";
        case RarFailure::argument: return "name, archive path or password missing or too long";
        case RarFailure::open: return "cannot open the archive";
        case RarFailure::not_archive: return "not a RAR archive";
        case RarFailure::memory: return "out of memory";
        case RarFailure::not_found: return "no such entry";
        case RarFailure::broken_block: return "damaged block header";
        case RarFailure::subblock: return "a subblock ends the search before the entry";
        case RarFailure::version: return "unsupported unpack version";
        case RarFailure::too_large: return "entry too large (2 GiB or more): not supported";
        case RarFailure::old_method: return "entry packed by an older method (unpack version below 15): not supported";
        case RarFailure::checksum: return "checksum mismatch (damaged data)";
        case RarFailure::wrong_password: return "wrong password (checksum mismatch)";
        case RarFailure::no_password: return "encrypted, and no password given";
        case RarFailure::header_checksum: return "damaged header (header checksum mismatch)";
        case RarFailure::volume_missing: return "volume missing";
        case RarFailure::volume_mismatch: return "volume does not continue the archive";
        case RarFailure::not_first_volume: return "the entry begins in an earlier volume";
    }
    return "unknown failure";
}

int rar_extract(unsigned char** data, uint32_t* size, const char* name, const char* archive, const char* password) {
    return rar_extract_with(g_rar, data, size, name, archive, password);
}

int rar_extract_with(RarState& st, unsigned char** data, uint32_t* size, const char* name, const char* archive,
                     const char* password) {
    if (st.walk.open) rar_walk_close_with(st);
    if (data) *data = nullptr;
    if (size) *size = 0;
    st.failure = RarFailure::none;
    st.out = nullptr;
    st.out_has_slack = false;
    st.out_size = nullptr;
    st.stream = nullptr;
    st.packed_mem = nullptr;
    st.part_failure = RarFailure::none;
    st.failed_volume[0] = 0;
    if (!data || !size || !name || !archive) return fail(st, RarFailure::argument);
    std::memset(st.password, 0, sizeof st.password);
    if (!copy_text(st.wanted, sizeof st.wanted, name) || !copy_text(st.archive_path, sizeof st.archive_path, archive) ||
        (password && !copy_text(st.password, sizeof st.password, password))) {
        std::memset(st.password, 0, sizeof st.password);
        return fail(st, RarFailure::argument);
    }
    st.out_size = size;
    int ok = rar_find_and_extract(st);
    std::memset(st.password, 0, sizeof st.password);
    std::memset(&st.cipher, 0, sizeof st.cipher);
    std::memset(&st.cipher15, 0, sizeof st.cipher15);
    if (st.stream) {
        std::fclose(st.stream);
        st.stream = nullptr;
    }
    st.out_size = nullptr;
    if (!ok) *size = 0;
    return rar_hand_out(st, ok, data);
}

int rar_hand_out(RarState& st, int ok, unsigned char** data) {
    if (ok) *data = st.out;
    else std::free(st.out);
    st.out = nullptr;
    return ok ? 1 : 0;
}

int rar_extract_from_memory(RarState& st, unsigned char** data, uint32_t* size, const char* name,
                            const unsigned char* archive, size_t archive_size, const char* password) {
    static const unsigned char nothing[1] = {0};
    st.archive_mem = archive && archive_size ? archive : nothing;
    st.archive_mem_size = archive ? archive_size : 0;
    int ok = rar_extract_with(st, data, size, name, "(memory)", password);
    st.archive_mem = nullptr;
    st.archive_mem_size = 0;
    return ok;
}

int rar_find_and_extract(RarState& st) {
    st.found = false;
    st.file = RarFileHeader{};
    st.rar15_begun = false;
    st.mismatch_reason = RarFailure::checksum;
    if (st.archive_mem) {
        // fmemopen refuses an empty buffer; an empty archive is simply too short.
        st.stream = st.archive_mem_size ? fmemopen(const_cast<unsigned char*>(st.archive_mem), st.archive_mem_size, "rb")
                                        : nullptr;
        if (!st.stream) return fail(st, st.archive_mem_size ? RarFailure::open : RarFailure::not_archive);
    } else {
        st.stream = std::fopen(st.archive_path, "rb");
    }
    if (!st.stream) return fail(st, RarFailure::open);
    copy_text(st.volume_path, sizeof st.volume_path, st.archive_path);
    st.volume_index = 0;
    int result = 0;
    if (!rar_check_marker(st)) {
        fail(st, RarFailure::not_archive);
    } else if (!rar_alloc_window(st)) {
        fail(st, RarFailure::memory);
    } else {
        // The window is kept for the next call; to this one it must look
        // as freshly zeroed, which the decoder sees to before its first read.
        st.window_stale = true;
        st.new_numbering = (st.main.flags & RAR_ARCHIVE_NEW_NUMBERING) != 0;
        result = search(st);
    }
    std::fclose(st.stream);
    st.stream = nullptr;
    return result;
}

int rar_check_marker(RarState& st) {
    unsigned char m[7];
    if (std::fread(m, 1, 7, st.stream) != 7) return 0;
    if (std::memcmp(m, g_rar_marker, 7) != 0 && std::memcmp(m, marker_alt, 7) != 0) return 0;
    return rar_read_header(st, true) == int(RAR_MAIN_HEADER_SIZE);
}

int rar_read_header(RarState& st, bool main_header) {
    unsigned char b[RAR_BLOCK_HEADER_SIZE] = {};
    size_t want = main_header ? RAR_MAIN_HEADER_SIZE : RAR_BLOCK_HEADER_SIZE;
    size_t got = std::fread(b, 1, want, st.stream);
    if (main_header) {
        RarMainHeader& m = st.main;
        m.head_crc = le16(b);
        m.type = b[2];
        m.flags = le16(b + 3);
        m.head_size = le16(b + 5);
        m.reserved1 = le16(b + 7);
        m.reserved2 = le32(b + 9);
    } else {
        RarFileHeader& f = st.file;
        f.head_crc = le16(b);
        f.type = b[2];
        f.flags = le16(b + 3);
        f.head_size = le16(b + 5);
        f.packed_size = le32(b + 7);
        f.unpacked_size = le32(b + 11);
        f.host_os = b[15];
        f.file_crc = le32(b + 16);
        f.file_time = le32(b + 20);
        f.unpack_ver = b[24];
        f.method = b[25];
        f.name_size = le16(b + 26);
        f.attributes = le32(b + 28);
    }
    return int(got);
}

namespace {

// Checks the block header just read and computes where the next block starts.
// Returns false for a header the walk cannot rely on.
bool block_walkable(RarState& st, int got) {
    const RarFileHeader& h = st.file;
    if (got < 7 || h.head_size < 7) return false;
    bool long_block = (h.flags & RAR_HEAD_LONG_BLOCK) != 0;
    if (long_block && got < 11) return false;
    if (h.type == RAR_BLOCK_FILE && (got < int(RAR_BLOCK_HEADER_SIZE) || h.head_size < RAR_BLOCK_HEADER_SIZE + h.name_size))
        return false;
    st.next_block = st.block_start + h.head_size + (long_block ? int64_t(h.packed_size) : 0);
    return st.next_block > st.block_start;
}

}  // namespace

bool rar_block_walkable(RarState& st, int got) { return block_walkable(st, got); }

int rar_next_file_block(RarState& st) {
    RarFileHeader saved = st.file;
    int got;
    for (;;) {
        st.block_start = int64_t(ftello(st.stream));
        got = rar_read_header(st, false);
        st.header_bytes = got;
        if (got > 0 && !block_walkable(st, got)) {
            st.file = saved;
            return fail(st, RarFailure::broken_block);
        }
        if (got == 0 || st.file.type == RAR_BLOCK_FILE || st.file.type == RAR_BLOCK_SUB) break;
        if (!seek_to(st, st.next_block)) return fail(st, RarFailure::broken_block);
    }
    RarFileHeader& h = st.file;
    st.stop = got ? RarBlockStop{h.type, h.flags, h.head_size, h.packed_size} : RarBlockStop{};
    if (got && h.type == RAR_BLOCK_FILE) {
        uint32_t n = h.name_size > uint32_t(RAR_NAME_MAX) ? uint32_t(RAR_NAME_MAX) : h.name_size;
        if (std::fread(h.name, 1, n, st.stream) != n) return fail(st, RarFailure::broken_block);
        h.name[n] = 0;
        h.name_too_long = h.name_size > RAR_NAME_MAX;
        return got + h.name_size;
    }
    h = saved;
    seek_to(st, st.block_start);
    if (!got) return fail(st, RarFailure::not_found);
    return got;
}

bool rar_names_equal(const char* a, const char* b) {
    char x[512], y[512];
    if (!copy_text(x, sizeof x, a) || !copy_text(y, sizeof y, b)) return false;
    char* both[2] = {x, y};
    for (char* s : both) {
        for (; *s; s++) {
            if (*s == '\\' || *s == '/') *s = '_';
            else if (*s >= 'a' && *s <= 'z') *s = char(*s - 'a' + 'A');
        }
    }
    return std::strcmp(x, y) == 0;
}
