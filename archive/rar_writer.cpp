// Container side of the archive writer: marker, main header, file headers,
// the cipher over each entry's packed bytes, the cut into volumes, and the
// atomic write.
//
// The archive is laid out one entry at a time into an output (memory, or one
// file per volume), so that only one entry's bytes are held at once when the
// caller hands them over entry by entry.
#include "archive/rar_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/rar_format.h"
#include "files/safe_file.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void put32(Bytes& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// A header's CRC is the low half of the CRC-32 of everything after the CRC field.
void seal_header(Bytes& out, size_t start) {
    uint32_t crc = crc32_of(out.data() + start + 2, out.size() - start - 2);
    out[start] = uint8_t(crc);
    out[start + 1] = uint8_t(crc >> 8);
}

bool set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Where the archive's bytes go: one volume after the other.
class Output {
public:
    virtual ~Output() = default;
    // Starts volume `index` (0: the first).
    virtual bool begin_volume(int index, std::string* error) = 0;
    virtual bool write(const Bytes& bytes, std::string* error) = 0;
    // Every volume is complete: make them all appear.
    virtual bool finish(std::string* error) = 0;
};

class MemoryOutput : public Output {
public:
    explicit MemoryOutput(Bytes& archive) : archive_(archive) { archive_.clear(); }
    bool begin_volume(int index, std::string* error) override {
        return index == 0 || set_error(error, "an archive built in memory has one volume");
    }
    bool write(const Bytes& bytes, std::string*) override {
        archive_.insert(archive_.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool finish(std::string*) override { return true; }

private:
    Bytes& archive_;
};

// One SafeFile per volume, all committed at the end: until then nothing of
// the set has replaced anything.
class FileOutput : public Output {
public:
    explicit FileOutput(const std::string& path) : first_(path) {}
    bool begin_volume(int index, std::string* error) override {
        std::string name = first_;
        if (index > 0) {
            const std::string& before = files_.back()->path();
            std::vector<char> next(before.size() + 8);
            if (!rar_volume_name_next(before.c_str(), next.data(), next.size()))
                return set_error(error, "cannot name the volume after " + before + " (too many volumes)");
            name = next.data();
        }
        files_.push_back(std::make_unique<SafeFile>());
        return files_.back()->open(name) || set_error(error, files_.back()->error());
    }
    bool write(const Bytes& bytes, std::string* error) override {
        return files_.back()->write(bytes.data(), bytes.size()) || set_error(error, files_.back()->error());
    }
    bool finish(std::string* error) override {
        for (auto& f : files_)
            if (!f->commit()) return set_error(error, f->error());
        return true;
    }

private:
    std::string first_;
    std::vector<std::unique_ptr<SafeFile>> files_;
};

// Lays the archive out into an output, cutting it into volumes of at most
// `limit` bytes when that is not 0.
class Layout {
public:
    Layout(Output& out, const RarWriterOptions& options) : out_(out), options_(options) {}

    bool begin(std::string* error) { return begin_volume(error); }

    // One entry: its header fields (sizes and CRC filled in here), its name
    // field and its packed (and encrypted) bytes.
    bool entry(Bytes fixed, const Bytes& name, const Bytes& data, uint32_t crc, const std::string& shown,
               std::string* error) {
        const size_t header_size = fixed.size() + name.size();
        size_t done = 0;
        bool first = true;
        for (;;) {
            size_t part = data.size() - done;
            if (options_.volume_size) {
                const uint64_t limit = options_.volume_size;
                const uint64_t room = limit > used_ + kEndSize ? limit - used_ - kEndSize : 0;
                const size_t least = header_size + (part ? 1 : 0);
                if (room < least) {
                    if (fresh_) return set_error(error, "volume size too small for the header of " + shown);
                    if (!next_volume(error)) return false;
                    continue;
                }
                if (part > room - header_size) part = size_t(room - header_size);
            }
            uint16_t flags = uint16_t(fixed[3] | fixed[4] << 8);
            if (!first) flags |= RAR_HEAD_SPLIT_BEFORE;
            const bool more = done + part < data.size();
            if (more) flags |= RAR_HEAD_SPLIT_AFTER;
            Bytes block = fixed;
            block[3] = uint8_t(flags);
            block[4] = uint8_t(flags >> 8);
            put_at(block, 7, uint32_t(part));
            // A part that goes on in the next volume carries the CRC of its
            // own bytes; the last part carries the whole entry's.
            put_at(block, 16, more ? crc32_of(data.data() + done, part) : crc);
            block.insert(block.end(), name.begin(), name.end());
            seal_header(block, 0);
            block.insert(block.end(), data.begin() + long(done), data.begin() + long(done + part));
            if (!emit(block, error)) return false;
            done += part;
            first = false;
            if (!more) return true;
            if (!next_volume(error)) return false;
        }
    }

    bool end(std::string* error) { return end_block(false, error) && out_.finish(error); }

private:
    static constexpr uint64_t kEndSize = 7;

    static void put_at(Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    }

    bool emit(const Bytes& bytes, std::string* error) {
        used_ += bytes.size();
        fresh_ = false;
        return out_.write(bytes, error);
    }

    bool begin_volume(std::string* error) {
        if (!out_.begin_volume(volume_, error)) return false;
        Bytes head(g_rar_marker, g_rar_marker + 7);
        put16(head, 0);
        head.push_back(RAR_BLOCK_MAIN);
        uint16_t flags = options_.solid ? RAR_ARCHIVE_SOLID : 0;
        if (options_.volume_size) flags |= RAR_ARCHIVE_VOLUME;
        put16(head, flags);
        put16(head, RAR_MAIN_HEADER_SIZE);
        put16(head, 0);
        put32(head, 0);
        seal_header(head, 7);
        used_ = 0;
        if (!emit(head, error)) return false;
        fresh_ = true;
        return true;
    }

    bool end_block(bool more, std::string* error) {
        Bytes end;
        put16(end, 0);
        end.push_back(RAR_BLOCK_END);
        put16(end, RAR_END_FLAGS | (more ? RAR_END_NEXT_VOLUME : 0));
        put16(end, 7);
        seal_header(end, 0);
        return emit(end, error);
    }

    bool next_volume(std::string* error) {
        if (!end_block(true, error)) return false;
        volume_++;
        return begin_volume(error);
    }

    Output& out_;
    const RarWriterOptions& options_;
    int volume_ = 0;
    uint64_t used_ = 0;   // bytes of the current volume
    bool fresh_ = true;   // nothing but its heading in the current volume
};

// The name field of a header, and the flag it needs: the name as it is when
// plain ASCII, else a Unicode name after an ASCII fallback.
bool name_field(const std::string& name, Bytes& field, uint16_t& flags, std::string* error) {
    field.assign(name.begin(), name.end());
    Bytes unicode(0xFFFF - RAR_BLOCK_HEADER_SIZE);
    size_t n = rar_encode_unicode_name(name.c_str(), unicode.data(), unicode.size());
    if (n) {
        unicode.resize(n);
        field = std::move(unicode);
        flags |= RAR_HEAD_UNICODE;
        return true;
    }
    if (name.size() > size_t(RAR_NAME_MAX)) return set_error(error, "name longer than 259 bytes: " + name);
    return true;
}

bool lay_out(const std::vector<RarWriterEntry>& entries, const RarWriterOptions& options, Output& output,
             std::string* error) {
    if (options.password.size() > size_t(RAR_PASSWORD_MAX)) return set_error(error, "password longer than 255 characters");
    if (options.password.find('\0') != std::string::npos) return set_error(error, "password holds a zero byte");
    Layout layout(output, options);
    if (!layout.begin(error)) return false;
    for (const RarWriterEntry& given : entries) {
        std::string name = rar_archive_name(given.name);
        if (name.empty()) return set_error(error, "cannot store the name '" + given.name + "' (empty, or climbing out with ..)");
        uint16_t flags = RAR_HEAD_LONG_BLOCK;
        Bytes field;
        if (!name_field(name, field, flags, error)) return false;
        RarWriterEntry fetched;
        const RarWriterEntry* entry = &given;
        if (options.fetch) {
            fetched.name = given.name;
            fetched.file_time = given.file_time;
            fetched.attributes = given.attributes;
            std::string why;
            if (!options.fetch(given, fetched.data, &why)) return set_error(error, given.name + ": " + why);
            entry = &fetched;
        }
        if (entry->data.size() > 0x7FFFFFFFu) return set_error(error, "entry too large: " + given.name);
        RarPacked packed;
        if (options.encoder) {
            std::string why;
            if (!options.encoder(*entry, packed, &why))
                return set_error(error, given.name + ": " + (why.empty() ? std::string("encoder failed") : why));
        } else {
            packed.bytes = entry->data;
        }
        if (packed.solid_continuation) flags |= RAR_HEAD_SOLID;
        Bytes& data = packed.bytes;
        if (!options.password.empty()) {
            flags |= RAR_HEAD_ENCRYPTED;
            data.resize((data.size() + 15) & ~size_t(15), 0);
            RarCipher cipher;
            rar_set_key(cipher, options.password.c_str());
            for (size_t i = 0; i < data.size(); i += 16) rar_encrypt_block(cipher, data.data() + i);
            std::memset(&cipher, 0, sizeof cipher);
        }
        if (data.size() > 0xFFFFFFFFu - 64) return set_error(error, "packed entry too large: " + given.name);
        const uint32_t crc = crc32_of(entry->data.data(), entry->data.size());
        Bytes fixed;
        put16(fixed, 0);
        fixed.push_back(RAR_BLOCK_FILE);
        put16(fixed, flags);
        put16(fixed, uint32_t(RAR_BLOCK_HEADER_SIZE + field.size()));
        put32(fixed, 0);  // packed size of the part, filled in by the layout
        put32(fixed, uint32_t(entry->data.size()));
        fixed.push_back(RAR_HOST_MSDOS);
        put32(fixed, 0);  // CRC, filled in by the layout
        put32(fixed, entry->file_time);
        fixed.push_back(packed.unpack_ver);
        fixed.push_back(packed.method);
        put16(fixed, uint32_t(field.size()));
        put32(fixed, entry->attributes);
        if (!layout.entry(std::move(fixed), field, data, crc, given.name, error)) return false;
    }
    return layout.end(error);
}

}  // namespace

std::string rar_archive_name(const std::string& name) {
    std::string out;
    size_t i = 0;
    while (i < name.size()) {
        size_t j = i;
        while (j < name.size() && name[j] != '/' && name[j] != '\\') j++;
        std::string part = name.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::string();
        if (!out.empty()) out += '\\';
        out += part;
    }
    return out;
}

bool rar_build_archive(const std::vector<RarWriterEntry>& entries, const RarWriterOptions& options,
                       std::vector<unsigned char>& archive, std::string* error) {
    if (options.volume_size) return set_error(error, "an archive built in memory has one volume");
    MemoryOutput output(archive);
    return lay_out(entries, options, output, error);
}

bool rar_write_archive(const std::string& path, const std::vector<RarWriterEntry>& entries,
                       const RarWriterOptions& options, std::string* error) {
    FileOutput output(path);
    return lay_out(entries, options, output, error);
}
