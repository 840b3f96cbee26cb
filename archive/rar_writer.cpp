// Container side of the archive writer: marker, main header, file headers,
// the cipher over each entry's packed bytes, and the atomic write.
#include "archive/rar_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/rar_format.h"
#include "files/safe_file.h"

namespace {

void put16(std::vector<unsigned char>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void put32(std::vector<unsigned char>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// A header's CRC is the low half of the CRC-32 of everything after the CRC field.
void seal_header(std::vector<unsigned char>& out, size_t start) {
    uint32_t crc = crc32_of(out.data() + start + 2, out.size() - start - 2);
    out[start] = uint8_t(crc);
    out[start + 1] = uint8_t(crc >> 8);
}

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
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
    if (options.password.size() > size_t(RAR_PASSWORD_MAX)) {
        set_error(error, "password longer than 255 characters");
        return false;
    }
    if (options.password.find('\0') != std::string::npos) {
        set_error(error, "password holds a zero byte");
        return false;
    }
    archive.assign(g_rar_marker, g_rar_marker + 7);
    size_t start = archive.size();
    put16(archive, 0);
    archive.push_back(RAR_BLOCK_MAIN);
    put16(archive, options.solid ? RAR_ARCHIVE_SOLID : 0);
    put16(archive, RAR_MAIN_HEADER_SIZE);
    put16(archive, 0);
    put32(archive, 0);
    seal_header(archive, start);

    for (const RarWriterEntry& entry : entries) {
        std::string name = rar_archive_name(entry.name);
        if (name.empty()) {
            set_error(error, "cannot store the name '" + entry.name + "' (empty, or climbing out with ..)");
            return false;
        }
        if (name.size() > size_t(RAR_NAME_MAX)) {
            set_error(error, "name longer than 259 bytes: " + entry.name);
            return false;
        }
        if (entry.data.size() > 0x7FFFFFFFu) {
            set_error(error, "entry too large: " + entry.name);
            return false;
        }
        RarPacked packed;
        if (options.encoder) {
            std::string why;
            if (!options.encoder(entry, packed, &why)) {
                set_error(error, entry.name + ": " + (why.empty() ? std::string("encoder failed") : why));
                return false;
            }
        } else {
            packed.bytes = entry.data;
        }
        uint16_t flags = RAR_HEAD_LONG_BLOCK;
        if (packed.solid_continuation) flags |= RAR_HEAD_SOLID;
        std::vector<unsigned char>& data = packed.bytes;
        if (!options.password.empty()) {
            flags |= RAR_HEAD_ENCRYPTED;
            data.resize((data.size() + 15) & ~size_t(15), 0);
            RarCipher cipher;
            rar_set_key(cipher, options.password.c_str());
            for (size_t i = 0; i < data.size(); i += 16) rar_encrypt_block(cipher, data.data() + i);
            std::memset(&cipher, 0, sizeof cipher);
        }
        if (data.size() > 0xFFFFFFFFu - 64) {
            set_error(error, "packed entry too large: " + entry.name);
            return false;
        }
        start = archive.size();
        put16(archive, 0);
        archive.push_back(RAR_BLOCK_FILE);
        put16(archive, flags);
        put16(archive, uint32_t(RAR_BLOCK_HEADER_SIZE + name.size()));
        put32(archive, uint32_t(data.size()));
        put32(archive, uint32_t(entry.data.size()));
        archive.push_back(RAR_HOST_MSDOS);
        put32(archive, crc32_of(entry.data.data(), entry.data.size()));
        put32(archive, entry.file_time);
        archive.push_back(packed.unpack_ver);
        archive.push_back(packed.method);
        put16(archive, uint32_t(name.size()));
        put32(archive, entry.attributes);
        archive.insert(archive.end(), name.begin(), name.end());
        seal_header(archive, start);
        archive.insert(archive.end(), data.begin(), data.end());
    }

    start = archive.size();
    put16(archive, 0);
    archive.push_back(RAR_BLOCK_END);
    put16(archive, RAR_END_FLAGS);
    put16(archive, 7);
    seal_header(archive, start);
    return true;
}

bool rar_write_archive(const std::string& path, const std::vector<RarWriterEntry>& entries,
                       const RarWriterOptions& options, std::string* error) {
    std::vector<unsigned char> bytes;
    if (!rar_build_archive(entries, options, bytes, error)) return false;
    return safe_write_file(path, bytes.data(), bytes.size(), error);
}
