// The walk over a whole archive: every block from the front of the first
// volume to the end of the last, each entry handed out once with what its
// headers say (a split entry's parts measured up front), decoded on request
// through the same steps as rar_extract (rar_read_entry), or passed over
// through the window when the solid stream needs it.
//
// The walk never trusts an offset it did not check: each block header is
// checked before the walk moves over it (rar_block_walkable), each entry's
// header is read whole and its fields are taken only from inside it, and the
// place to go on from is noted before an entry is handed out, so that reading
// or passing over the entry, wherever its parts lead, never changes where the
// walk goes next.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "archive/rar_internal.h"

static_assert(RAR_ENTRY_NAME_MAX == RAR_NAME_MAX, "an entry's stored name is the reader's");
static_assert(RAR_ENTRY_PATH_MAX == RAR_NAME_UTF8_MAX, "an entry's UTF-8 name fits its record");
static_assert(RAR_ENTRY_FILE == RAR_BLOCK_FILE, "entries are file blocks");

namespace {

inline uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void free_buffers(RarWalkState& w) {
    std::free(w.header);
    std::free(w.archive_comment);
    std::free(w.file_comment);
    w.header = w.archive_comment = w.file_comment = nullptr;
    w.archive_comment_size = w.file_comment_size = 0;
    w.archive_comment_state = RarTextState::none;
}

void drop_file_comment(RarWalkState& w) {
    std::free(w.file_comment);
    w.file_comment = nullptr;
    w.file_comment_size = 0;
}

bool set_password(RarState& st, const char* password) {
    std::memset(st.password, 0, sizeof st.password);
    if (!password) return true;
    size_t n = std::strlen(password);
    if (n > size_t(RAR_PASSWORD_MAX)) return false;
    std::memcpy(st.password, password, n);
    return true;
}

// The rest of opening, once the first volume's stream is there.
int open_walk(RarState& st, const char* password, RarWalkMode mode, RarArchiveFacts* facts) {
    RarWalkState& w = st.walk;
    if (!set_password(st, password)) return rar_fail(st, RarFailure::argument);
    if (!rar_check_marker(st) || st.main.head_size < RAR_MAIN_HEADER_SIZE) return rar_fail(st, RarFailure::not_archive);
    w.header = static_cast<unsigned char*>(std::malloc(RAR_HEADER_MAX));
    if (!w.header) return rar_fail(st, RarFailure::memory);
    w.data = mode == RarWalkMode::data;
    if (w.data) {
        if (!rar_alloc_window(st)) return rar_fail(st, RarFailure::memory);
        st.window_stale = true;
    }
    const uint16_t head_size = st.main.head_size;
    if ((st.main.flags & RAR_ARCHIVE_COMMENT) && head_size > RAR_MAIN_HEADER_SIZE) {
        // The archive comment: a comment block nested in the main header.
        if (!rar_seek(st, 7) || std::fread(w.header, 1, head_size, st.stream) != head_size) {
            w.archive_comment_state = RarTextState::damaged;
        } else {
            w.archive_comment_state = rar_read_comment(w.header + RAR_MAIN_HEADER_SIZE, head_size - RAR_MAIN_HEADER_SIZE,
                                                       &w.archive_comment, &w.archive_comment_size);
        }
    }
    if (!rar_seek(st, 7 + int64_t(head_size))) return rar_fail(st, RarFailure::not_archive);
    w.solid = (st.main.flags & RAR_ARCHIVE_SOLID) != 0;
    st.new_numbering = (st.main.flags & RAR_ARCHIVE_NEW_NUMBERING) != 0;
    w.archive_flags = st.main.flags;
    rar_note_place(st, 7 + int64_t(head_size), w.next);
    st.mismatch_reason = RarFailure::checksum;
    if (facts) {
        *facts = RarArchiveFacts();
        facts->flags = st.main.flags;
        facts->solid = w.solid;
        facts->volume = (st.main.flags & RAR_ARCHIVE_VOLUME) != 0;
        facts->comment = RarText{w.archive_comment, w.archive_comment_size, w.archive_comment_state};
    }
    w.open = true;
    return 1;
}

void reset(RarState& st) {
    if (st.walk.open) rar_walk_close_with(st);
    free_buffers(st.walk);
    st.walk = RarWalkState();
    st.failure = RarFailure::none;
    st.archive_mem = nullptr;
    st.archive_mem_size = 0;
    st.mem_volumes = nullptr;
    st.mem_volume_count = 0;
    st.packed_mem = nullptr;
    st.part_failure = RarFailure::none;
    st.failed_volume[0] = 0;
    st.volume_index = 0;
    st.out = nullptr;
    st.out_size = nullptr;
    st.rar15_begun = false;
}

// Ends the walk: this call and every later one answer 0 with `why`.
int end_walk(RarState& st, RarFailure why) {
    st.walk.ended = true;
    st.walk.end_failure = why;
    return rar_fail(st, why);
}

bool is_directory(const RarFileHeader& h) {
    if (h.unpack_ver >= 20 && (h.flags & RAR_HEAD_DICT_MASK) == RAR_HEAD_DICT_MASK) return true;
    if (h.host_os <= 2) return h.unpack_ver < 20 && (h.attributes & 0x10);
    if (h.host_os == RAR_HOST_UNIX) return (h.attributes & 0xF000) == 0x4000;
    return false;
}

// An entry's header, read whole into the walk's buffer, made into `e`.
int visit_entry(RarState& st, RarEntry* e) {
    RarWalkState& w = st.walk;
    RarFileHeader& h = st.file;
    const unsigned char* b = w.header;
    if (!rar_seek(st, st.block_start) || std::fread(w.header, 1, h.head_size, st.stream) != h.head_size)
        return end_walk(st, RarFailure::broken_block);
    // The stored name as the by-name search reads it.
    const uint32_t n = h.name_size > uint32_t(RAR_NAME_MAX) ? uint32_t(RAR_NAME_MAX) : h.name_size;
    std::memcpy(h.name, b + RAR_BLOCK_HEADER_SIZE, n);
    h.name[n] = 0;
    h.name_too_long = h.name_size > RAR_NAME_MAX;

    e->type = h.type;
    e->flags = h.flags;
    e->head_size = h.head_size;
    e->packed_size = h.packed_size;
    e->unpacked_size = h.unpacked_size;
    e->crc32 = h.file_crc;
    e->dos_time = h.file_time;
    e->attributes = h.attributes;
    e->host_os = h.host_os;
    e->unpack_ver = h.unpack_ver;
    e->method = h.method;
    e->encrypted = (h.flags & RAR_HEAD_ENCRYPTED) != 0;
    e->solid = (h.flags & RAR_HEAD_SOLID) != 0;
    e->directory = is_directory(h);
    e->symlink = h.host_os == RAR_HOST_UNIX && (h.attributes & 0xF000) == 0xA000;
    const uint32_t dict = (h.flags & RAR_HEAD_DICT_MASK) >> 5;
    e->dictionary_kb = e->directory ? 0 : h.unpack_ver < 20 ? 64 : 64u << (dict == 7 ? 0 : dict);
    e->first_volume = e->last_volume = st.volume_index;
    e->data_offset = st.block_start + h.head_size;
    std::memcpy(e->name, h.name, n + 1);

    // Optional fields in their order: high halves of the sizes, the name,
    // salt, then (inside the header's size) a comment block.
    RarFailure failure = RarFailure::none;
    size_t pos = RAR_BLOCK_HEADER_SIZE;
    if (h.flags & RAR_HEAD_LARGE) {
        if (pos + 8 <= h.head_size && (le32(b + pos) || le32(b + pos + 4))) failure = RarFailure::too_large;
        pos += 8;
    }
    if (pos + h.name_size > h.head_size) {
        failure = RarFailure::header_checksum;
        rar_name_to_utf8(b + RAR_BLOCK_HEADER_SIZE, n, false, e->path, sizeof e->path);
    } else {
        e->unicode_name = (h.flags & RAR_HEAD_UNICODE) != 0;
        rar_name_to_utf8(b + pos, h.name_size, e->unicode_name, e->path, sizeof e->path);
        pos += h.name_size;
        if (h.flags & RAR_HEAD_SALT) pos += 8;
        // A header with a comment checks only up to the comment.
        const size_t checked = (h.flags & RAR_HEAD_COMMENT) ? pos : h.head_size;
        if (checked > h.head_size || (crc32_of(b + 2, checked - 2) & 0xFFFF) != h.head_crc)
            failure = RarFailure::header_checksum;
        if ((h.flags & RAR_HEAD_COMMENT) && !(h.flags & RAR_HEAD_EXT_TIME) && pos < h.head_size) {
            RarTextState state = rar_read_comment(b + pos, h.head_size - pos, &w.file_comment, &w.file_comment_size);
            e->comment = RarText{w.file_comment, w.file_comment_size, state};
        }
    }
    if (failure == RarFailure::none && (h.flags & RAR_HEAD_SPLIT_BEFORE)) failure = RarFailure::not_first_volume;

    w.entry = h;
    w.entry_main = st.main;
    rar_note_place(st, st.block_start, w.entry_place);
    w.split = (h.flags & RAR_HEAD_SPLIT_AFTER) != 0;
    if (w.split) {
        rar_measure_parts(st, w.parts);
        e->packed_size = w.parts.packed;
        e->crc32 = w.parts.file_crc;
        e->last_volume = w.parts.last_volume;
        if (w.parts.failure != RarFailure::none) {
            // Nothing after a part that cannot be found can be reached.
            if (failure == RarFailure::none) failure = w.parts.failure;
            w.stop = w.parts.failure;
        } else {
            w.next = w.parts.after;
        }
    } else {
        rar_note_place(st, st.next_block, w.next);
    }
    e->failure = failure;
    w.entry_failure = failure;
    w.readable = !e->directory;
    w.pending = true;
    return 1;
}

// Back at the header of the entry handed out, as the decoding steps expect
// it; `found`: its bytes are wanted.
bool back_to_entry(RarState& st, bool found) {
    RarWalkState& w = st.walk;
    if (!rar_go_to(st, w.entry_place)) return false;
    st.file = w.entry;
    st.main = w.entry_main;
    st.block_start = w.entry_place.offset;
    st.found = found;
    st.out = nullptr;
    st.out_size = &w.delivered;
    w.delivered = 0;
    return true;
}

// An entry handed out and not read, decoded through the window when the
// solid stream goes on through it.
void pass_over(RarState& st) {
    RarWalkState& w = st.walk;
    w.pending = false;
    if (!w.data || !w.readable || !w.solid || w.entry.method == RAR_METHOD_STORED) return;
    if (w.entry_failure != RarFailure::none || !back_to_entry(st, false)) return;
    rar_decode_entry(st);
    st.out_size = nullptr;
}

}  // namespace

int rar_walk_open_with(RarState& st, const char* archive, const char* password, RarWalkMode mode,
                       RarArchiveFacts* facts) {
    reset(st);
    if (!archive || std::strlen(archive) > size_t(RAR_VOLUME_PATH_MAX)) return rar_fail(st, RarFailure::argument);
    st.stream = std::fopen(archive, "rb");
    if (!st.stream) return rar_fail(st, RarFailure::open);
    std::snprintf(st.volume_path, sizeof st.volume_path, "%s", archive);
    if (open_walk(st, password, mode, facts)) return 1;
    RarFailure why = st.failure;
    rar_walk_close_with(st);
    return rar_fail(st, why);
}

int rar_walk_open_memory(RarState& st, const RarMemoryVolume* volumes, size_t volume_count, const char* password,
                         RarWalkMode mode, RarArchiveFacts* facts) {
    reset(st);
    if (!volumes || !volume_count || !volumes[0].size) return rar_fail(st, RarFailure::not_archive);
    st.archive_mem = volumes[0].bytes;
    st.archive_mem_size = volumes[0].size;
    st.mem_volumes = volumes + 1;
    st.mem_volume_count = volume_count - 1;
    st.stream = fmemopen(const_cast<unsigned char*>(volumes[0].bytes), volumes[0].size, "rb");
    if (!st.stream) return rar_fail(st, RarFailure::open);
    std::snprintf(st.volume_path, sizeof st.volume_path, "(volume 1 in memory)");
    if (open_walk(st, password, mode, facts)) return 1;
    RarFailure why = st.failure;
    rar_walk_close_with(st);
    return rar_fail(st, why);
}

int rar_walk_next_with(RarState& st, RarEntry* e) {
    RarWalkState& w = st.walk;
    if (!w.open || !e) return rar_fail(st, RarFailure::argument);
    st.failure = RarFailure::none;
    if (w.pending) pass_over(st);
    drop_file_comment(w);
    if (w.ended) return w.end_failure == RarFailure::none ? 0 : rar_fail(st, w.end_failure);
    if (w.stop != RarFailure::none) return end_walk(st, w.stop);
    if (!rar_go_to(st, w.next)) return end_walk(st, st.failure);
    *e = RarEntry();
    for (;;) {
        st.block_start = int64_t(ftello(st.stream));
        const int got = rar_read_header(st, false);
        RarFileHeader& h = st.file;
        if (got == 0 || (h.type == RAR_BLOCK_END && rar_block_walkable(st, got))) {
            // The end of a volume. An end block says whether another follows;
            // a volume that ends without one is followed by the next when
            // that is there.
            const bool end_block = got != 0;
            const bool another = end_block ? (h.flags & RAR_END_NEXT_VOLUME) != 0
                                           : (w.archive_flags & RAR_ARCHIVE_VOLUME) != 0;
            if (another && rar_open_next_volume(st)) continue;
            if (another && end_block) return end_walk(st, st.failure);
            st.failed_volume[0] = 0;
            return end_walk(st, RarFailure::none);
        }
        if (!rar_block_walkable(st, got)) return end_walk(st, RarFailure::broken_block);
        if (h.type == RAR_BLOCK_FILE) return visit_entry(st, e);
        e->type = h.type;
        e->flags = h.flags;
        e->head_size = h.head_size;
        e->packed_size = (h.flags & RAR_HEAD_LONG_BLOCK) ? h.packed_size : 0;
        e->first_volume = e->last_volume = st.volume_index;
        rar_note_place(st, st.next_block, w.next);
        return 1;
    }
}

int rar_walk_read_with(RarState& st, unsigned char** data, uint32_t* size) {
    RarWalkState& w = st.walk;
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (!data || !size || !w.open || !w.pending || !w.data) return rar_fail(st, RarFailure::argument);
    w.pending = false;
    st.failure = RarFailure::none;
    if (w.entry_failure != RarFailure::none) return rar_fail(st, w.entry_failure);
    if (!w.readable) {
        *data = static_cast<unsigned char*>(std::malloc(1));
        return *data ? 1 : rar_fail(st, RarFailure::memory);
    }
    if (!back_to_entry(st, true)) return 0;
    if (!w.solid) {
        // Entries of an archive that is not solid stand alone.
        st.mismatch_reason = RarFailure::checksum;
        st.part_failure = RarFailure::none;
    }
    st.stream_continues = w.solid;
    const int ok = rar_read_entry(st, w.split ? &w.parts : nullptr);
    st.stream_continues = false;
    st.out_size = nullptr;
    if (ok) *size = w.delivered;
    return rar_hand_out(st, ok, data);
}

void rar_walk_close_with(RarState& st) {
    if (st.stream) std::fclose(st.stream);
    st.stream = nullptr;
    free_buffers(st.walk);
    st.walk.open = false;
    st.walk.pending = false;
    st.archive_mem = nullptr;
    st.archive_mem_size = 0;
    st.mem_volumes = nullptr;
    st.mem_volume_count = 0;
    std::memset(st.password, 0, sizeof st.password);
    std::memset(&st.cipher, 0, sizeof st.cipher);
}

int rar_walk_open(const char* archive, const char* password, RarWalkMode mode, RarArchiveFacts* facts) {
    return rar_walk_open_with(g_rar, archive, password, mode, facts);
}

void rar_walk_set_password(const char* password) {
    if (!set_password(g_rar, password)) rar_fail(g_rar, RarFailure::argument);
}

int rar_walk_next(RarEntry* entry) { return rar_walk_next_with(g_rar, entry); }

int rar_walk_read(unsigned char** data, uint32_t* size) { return rar_walk_read_with(g_rar, data, size); }

void rar_walk_close() { rar_walk_close_with(g_rar); }

int rar_list_entries(const char* archive, void (*visit)(const RarEntry& entry, void* user), void* user) {
    std::unique_ptr<RarState> st(new (std::nothrow) RarState());
    std::unique_ptr<RarEntry> e(new (std::nothrow) RarEntry());
    if (!st || !e) return rar_fail(g_rar, RarFailure::memory);
    int ok = 0;
    if (rar_walk_open_with(*st, archive, nullptr, RarWalkMode::headers, nullptr)) {
        while (rar_walk_next_with(*st, e.get()))
            if (e->type == RAR_ENTRY_FILE && visit) visit(*e, user);
        ok = st->failure == RarFailure::none;
        rar_walk_close_with(*st);
    }
    std::memcpy(g_rar.failed_volume, st->failed_volume, sizeof g_rar.failed_volume);
    return ok ? (g_rar.failure = RarFailure::none, 1) : rar_fail(g_rar, st->failure);
}
