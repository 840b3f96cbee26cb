// Volume sets for the reader: finding and opening the volume after the
// current one, following a split entry from one part to the next, and
// measuring what its parts add up to before anything is decoded.
//
// A continuation is trusted only as far as it agrees with the part before:
// it must be the next volume's first file header, flagged as continuing, with
// the same name, sizes, version, method and encryption. Anything else ends
// the entry with RarFailure::volume_mismatch rather than joining bytes of
// some other entry or archive.
#include <cstdio>
#include <cstring>

#include "archive/rar_internal.h"

namespace {

void copy_path(char* dest, const char* src) {
    std::snprintf(dest, RAR_VOLUME_PATH_MAX + 1, "%s", src);
}

FILE* open_memory(const unsigned char* bytes, size_t size) {
    return size ? fmemopen(const_cast<unsigned char*>(bytes), size, "rb") : nullptr;
}

// The stream of volume `index`: from memory for an archive held there, else
// the file `path`.
FILE* open_volume(const RarState& st, int index, const char* path) {
    if (!st.archive_mem) return std::fopen(path, "rb");
    if (index == 0) return open_memory(st.archive_mem, st.archive_mem_size);
    if (size_t(index - 1) < st.mem_volume_count) {
        const RarMemoryVolume& v = st.mem_volumes[index - 1];
        return open_memory(v.bytes, v.size);
    }
    return nullptr;
}

void memory_volume_name(int index, char* out) {
    std::snprintf(out, RAR_VOLUME_PATH_MAX + 1, "(volume %d in memory)", index + 1);
}

bool continues(const RarFileHeader& before, const RarFileHeader& part) {
    return part.type == RAR_BLOCK_FILE && (part.flags & RAR_HEAD_SPLIT_BEFORE) &&
           part.name_size == before.name_size && std::strcmp(part.name, before.name) == 0 &&
           part.unpack_ver == before.unpack_ver && part.method == before.method &&
           part.unpacked_size == before.unpacked_size &&
           (part.flags & RAR_HEAD_ENCRYPTED) == (before.flags & RAR_HEAD_ENCRYPTED);
}

}  // namespace

int rar_open_next_volume(RarState& st) {
    const int index = st.volume_index + 1;
    char next[RAR_VOLUME_PATH_MAX + 1] = {};
    FILE* f = nullptr;
    if (st.archive_mem) {
        memory_volume_name(index, next);
        f = open_volume(st, index, nullptr);
    } else {
        // The scheme the main header names first, then the other one.
        char names[2][RAR_VOLUME_PATH_MAX + 1];
        const size_t cap = sizeof names[0];
        int n = 0;
        if (st.new_numbering && rar_volume_name_next_part(st.volume_path, names[n], cap)) n++;
        if (rar_volume_name_next(st.volume_path, names[n], cap)) n++;
        if (!st.new_numbering && rar_volume_name_next_part(st.volume_path, names[n], cap)) n++;
        for (int i = 0; i < n && !f; i++) {
            copy_path(next, names[i]);
            f = std::fopen(names[i], "rb");
        }
        if (!f && n) copy_path(next, names[0]);
    }
    if (!f || index >= int(RAR_VOLUMES_MAX)) {
        if (f) std::fclose(f);
        copy_path(st.failed_volume, next);
        return rar_fail(st, f ? RarFailure::volume_mismatch : RarFailure::volume_missing);
    }
    FILE* old = st.stream;
    const RarMainHeader main = st.main;
    st.stream = f;
    if (!rar_check_marker(st) || st.main.head_size < RAR_MAIN_HEADER_SIZE ||
        !rar_seek(st, 7 + int64_t(st.main.head_size))) {
        std::fclose(f);
        st.stream = old;
        st.main = main;
        copy_path(st.failed_volume, next);
        return rar_fail(st, RarFailure::volume_mismatch);
    }
    if (old) std::fclose(old);
    copy_path(st.volume_path, next);
    st.volume_index = index;
    return 1;
}

int rar_continue_entry(RarState& st) {
    const RarFileHeader before = st.file;
    if (!rar_open_next_volume(st)) {
        st.part_failure = st.failure;
        return 0;
    }
    if (rar_next_file_block(st) <= 0 || !continues(before, st.file) ||
        !rar_seek(st, st.block_start + st.file.head_size)) {
        st.file = before;
        copy_path(st.failed_volume, st.volume_path);
        st.part_failure = RarFailure::volume_mismatch;
        return rar_fail(st, RarFailure::volume_mismatch);
    }
    st.packed_left = st.file.packed_size;
    return 1;
}

void rar_note_place(const RarState& st, int64_t offset, RarPlace& place) {
    place.volume = st.volume_index;
    place.offset = offset;
    copy_path(place.path, st.volume_path);
}

int rar_go_to(RarState& st, const RarPlace& place) {
    if (!st.stream || place.volume != st.volume_index) {
        FILE* f = open_volume(st, place.volume, place.path);
        if (!f) {
            copy_path(st.failed_volume, place.path);
            return rar_fail(st, RarFailure::volume_missing);
        }
        if (st.stream) std::fclose(st.stream);
        st.stream = f;
        st.volume_index = place.volume;
        copy_path(st.volume_path, place.path);
    }
    return rar_seek(st, place.offset) ? 1 : rar_fail(st, RarFailure::broken_block);
}

void rar_measure_parts(RarState& st, RarParts& parts) {
    const RarFileHeader first = st.file;
    const RarMainHeader main = st.main;
    const int64_t block_start = st.block_start, next_block = st.next_block;
    const RarFailure failure = st.failure, part_failure = st.part_failure;
    RarPlace back;
    rar_note_place(st, block_start, back);

    parts.packed = first.packed_size;
    parts.failure = RarFailure::none;
    while (st.file.flags & RAR_HEAD_SPLIT_AFTER) {
        if (!rar_continue_entry(st)) {
            parts.failure = st.part_failure;
            break;
        }
        parts.packed += st.file.packed_size;
    }
    parts.file_crc = st.file.file_crc;
    parts.last_volume = st.volume_index;
    rar_note_place(st, parts.failure == RarFailure::none ? st.next_block : block_start, parts.after);

    if (!rar_go_to(st, back) && parts.failure == RarFailure::none) parts.failure = st.failure;
    st.file = first;
    st.main = main;
    st.block_start = block_start;
    st.next_block = next_block;
    st.failure = failure;
    st.part_failure = part_failure;
}
