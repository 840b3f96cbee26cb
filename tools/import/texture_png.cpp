#include "tools/import/texture_png.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "render/device.h"
#include "render/texture_reader.h"

// The importer's own decoders read one kind more than the engine's, GIF,
// for conversion only. The library's other kinds are left out: its PNM
// reader reads past its buffer on a 16-bit file, its PSD reader turns
// colours out of range into bytes with undefined results, and HDR and PIC
// are no kinds a model's textures come in. They are the same decoders as
// the engine's, so they are held to the engine's limits: cleared memory (see
// render/texture_reader.cpp) and no side past the engine's cap.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 8192
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(pointer, size) std::realloc(pointer, size)
#define STBI_FREE(pointer) std::free(pointer)
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

static_assert(STBI_MAX_DIMENSIONS == kMaxTextureSide, "the importer decodes no more than the engine takes");

namespace {

bool refuse(std::string& reason, const std::string& text) {
    reason = text;
    return false;
}

bool starts_as_png(const std::string& bytes) { return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0; }

// As the decoders take a JPEG: the start marker after any number of fill bytes.
bool starts_as_jpeg(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size() && uint8_t(bytes[i]) == 0xFF) ++i;
    return i > 0 && i < bytes.size() && uint8_t(bytes[i]) == 0xD8;
}

bool within_cap(uint64_t width, uint64_t height, std::string& reason) {
    if (width <= kMaxTextureSide && height <= kMaxTextureSide) return true;
    return refuse(reason, "it is " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels; the engine takes at most " + std::to_string(kMaxTextureSide) + " on a side");
}

void append_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// The engine's texture reader, on a device of its own that draws nothing.
bool engine_reads(const std::string& png, std::string& reason) {
    Device* device = create_recording_device(1, 1);
    DeviceTexture* texture = nullptr;
    const HRESULT hr = create_texture_from_file_in_memory(device, png.data(), uint32_t(png.size()), &texture);
    if (texture) texture->Release();
    device->Release();
    if (SUCCEEDED(hr)) return true;
    return refuse(reason, "the engine's texture reader cannot decode it (a damaged or truncated file)");
}

}  // namespace

bool read_texture_file(const std::string& path, std::string& bytes, std::string& reason) {
    bytes.clear();
    auto refuse_kind = [&](const struct stat& st) {
        if (S_ISDIR(st.st_mode)) return refuse(reason, "it is a directory");
        if (!S_ISREG(st.st_mode)) return refuse(reason, "it is not a regular file (a device or a pipe)");
        if (uint64_t(st.st_size) > kMaxTextureFileBytes)
            return refuse(reason, "it is larger than " + std::to_string(kMaxTextureFileBytes >> 20) +
                                      " MB, more than any texture the engine takes");
        return true;
    };
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return refuse(reason, std::strerror(errno));
    if (!refuse_kind(st)) return false;
    // Non-blocking, and checked again once open: what stood under the name
    // may have been swapped for a FIFO meanwhile.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refuse(reason, std::strerror(errno));
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        close(*f);
        delete f;
    });
    if (fstat(fd, &st) != 0) return refuse(reason, std::strerror(errno));
    if (!refuse_kind(st)) return false;
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(reason, std::strerror(errno));
        if (n == 0) break;  // it shrank meanwhile: what is there is checked as a picture
        got += size_t(n);
    }
    bytes.resize(got);
    return true;
}

bool png_of_pixels(const unsigned char* rgba, unsigned width, unsigned height, std::string& png, std::string& reason) {
    png.clear();
    if (!within_cap(width, height, reason)) return false;
    if (!stbi_write_png_to_func(append_bytes, &png, int(width), int(height), 4, rgba, int(width * 4)))
        return refuse(reason, "it cannot be written as a PNG");
    return true;
}

bool texture_size(const std::string& bytes, uint32_t& width, uint32_t& height, std::string& reason) {
    if (bytes.size() > kMaxTextureFileBytes)
        return refuse(reason, "it is larger than " + std::to_string(kMaxTextureFileBytes >> 20) +
                                  " MB, more than any texture the engine takes");
    // A PNG says its size in its first chunk: one too large for the decoder
    // is named as such, not as damage.
    if (starts_as_png(bytes) && bytes.size() >= 24 && bytes.compare(12, 4, "IHDR") == 0) {
        auto u32_at = [&](size_t at) {
            return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
                   uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
        };
        if (!within_cap(u32_at(16), u32_at(20), reason)) return false;
    }
    int w = 0, h = 0, channels = 0;
    if (!read_picture_size(bytes.data(), uint32_t(bytes.size()), &w, &h)) {
        // The engine refuses some damaged PNG and JPEG files before its
        // decoder sees them, since the decoder would go wrong on them; the
        // importer's copy of that decoder must not see them either.
        if (starts_as_png(bytes) || starts_as_jpeg(bytes)) return refuse(reason, "it is a damaged picture");
        if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h,
                                   &channels) || w <= 0 || h <= 0)
            return refuse(reason, "it is not a picture, or a damaged one");
    }
    width = uint32_t(w);
    height = uint32_t(h);
    return within_cap(width, height, reason);
}

bool texture_png(const std::string& bytes, std::string& png, std::string& reason) {
    png.clear();
    uint32_t width = 0, height = 0;
    if (!texture_size(bytes, width, height, reason)) return false;
    if (starts_as_png(bytes)) {
        png = bytes;
    } else {
        int w = 0, h = 0, channels = 0;
        stbi_uc* pixels =
            stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h, &channels, 4);
        if (!pixels) return refuse(reason, std::string("it cannot be decoded (") + stbi_failure_reason() + ")");
        const bool written = png_of_pixels(pixels, unsigned(w), unsigned(h), png, reason);
        stbi_image_free(pixels);
        if (!written) return false;
    }
    return engine_reads(png, reason);
}
