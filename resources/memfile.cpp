#include "resources/memfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/rar.h"

namespace {

MemFileSource g_source;

// Reads "DIRECTORY/NAME" whole. False, with nothing left allocated, when the
// path does not fit, the file cannot be opened, or it cannot be read to its end.
bool read_from_directory(const std::string& directory, const char* name, MemFile* file) {
    if (directory.empty()) return false;
    char path[256];
    const int length = std::snprintf(path, sizeof path, "%s/%s", directory.c_str(), name);
    if (length < 0 || length >= static_cast<int>(sizeof path)) return false;

    FILE* stream = std::fopen(path, "rb");
    if (!stream) return false;

    bool ok = false;
    unsigned char* data = nullptr;
    long end = -1;
    if (std::fseek(stream, 0, SEEK_END) == 0) end = std::ftell(stream);
    // A directory opens and then reports a nonsense length; anything past
    // 32 bits cannot be described by `size`.
    if (end >= 0 && static_cast<unsigned long>(end) <= 0xFFFFFFFFul) {
        const uint32_t size = static_cast<uint32_t>(end);
        std::rewind(stream);
        // malloc(0) may give null; an empty file still deserves a buffer.
        data = static_cast<unsigned char*>(std::malloc(size ? size : 1));
        if (data && std::fread(data, 1, size, stream) == size) {
            file->data = data;
            file->size = size;
            ok = true;
        }
    }
    std::fclose(stream);
    if (!ok) std::free(data);
    return ok;
}

MemFileArchiveNotice g_archive_notice = nullptr;

struct ListedSearch {
    const char* name;
    bool listed;
};

void note_if_listed(const RarEntry& entry, void* user) {
    ListedSearch& search = *static_cast<ListedSearch*>(user);
    if (rar_names_equal(entry.name, search.name)) search.listed = true;
}

// Whether the archive's headers name an entry `name`: only asked after an
// extraction failed, to tell a damaged entry from an absent one. The listing
// runs on a walker of its own and leaves the process-wide reader's state alone.
bool archive_lists(const char* archive, const char* name) {
    ListedSearch search{name, false};
    rar_list_entries(archive, note_if_listed, &search);
    return search.listed;
}

}  // namespace

void memfile_set_archive_notice(MemFileArchiveNotice notice) { g_archive_notice = notice; }

void memfile_set_source(const MemFileSource& source) { g_source = source; }

const MemFileSource& memfile_source() { return g_source; }

MemFileSource memfile_source_in(const std::string& dir) {
    MemFileSource source;
    source.archive = dir + "/" + source.archive;
    source.directory = dir + "/" + source.directory;
    return source;
}

MemFile* memfile_open(const char* name) {
    if (!name) return nullptr;
    MemFile* file = static_cast<MemFile*>(std::malloc(sizeof(MemFile)));
    if (!file) return nullptr;
    file->size = 0;
    file->data = nullptr;
    file->pos = 0;

    const MemFileSource& source = g_source;
    const char* archive = source.archive.c_str();
    if (!source.archive.empty()) {
        if (rar_extract(&file->data, &file->size, name, archive, source.password.c_str())) return file;
        // The reader promises null and 0 on failure; do not trust a half-filled answer.
        std::free(file->data);
        file->data = nullptr;
        file->size = 0;
        if (g_archive_notice && archive_lists(archive, name)) g_archive_notice(archive, name);
    }
    if (read_from_directory(source.directory, name, file)) return file;

    std::free(file);
    return nullptr;
}

int memfile_close(MemFile* file) {
    if (!file) return 0;
    std::free(file->data);
    file->data = nullptr;
    file->size = 0;
    file->pos = 0;
    std::free(file);
    return 0;
}

uint32_t memfile_read(void* destination, uint32_t element_size, uint32_t count, MemFile* file) {
    if (!file || !destination || count == 0) return 0;
    unsigned char* out = static_cast<unsigned char*>(destination);
    for (uint32_t copied = 0; copied < count; ++copied) {
        // Compared in 64 bits: pos + element_size must not wrap around and
        // pass the test.
        if (static_cast<uint64_t>(file->pos) + element_size > file->size) return copied;
        if (element_size) std::memcpy(out, file->data + file->pos, element_size);
        file->pos += element_size;
        out += element_size;
    }
    return count;
}

char* memfile_read_string(MemFile* file) {
    if (!file || file->pos >= file->size) return nullptr;
    const unsigned char* start = file->data + file->pos;
    const uint32_t left = file->size - file->pos;
    const void* zero = std::memchr(start, 0, left);
    if (!zero) return nullptr;
    const size_t length = static_cast<const unsigned char*>(zero) - start;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, start, length + 1);
    file->pos += static_cast<uint32_t>(length + 1);
    return copy;
}
