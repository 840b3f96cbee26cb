/*
 * Writes the generated content into a directory. Pictures are encoded as PNG in memory through
 * stb, and every file goes out through safe_write_file. content_write makes data/, writes the four
 * pictures and the module, then the sample scene's files. It stops at the first failure with the
 * error text filled in.
 */
#include "tools/content/content.h"

#include <filesystem>
#include <system_error>

#include "files/safe_file.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "render/stb.h"

namespace {

void append(void* context, void* data, int size) {
    // The encoder's context is the output vector, and each chunk it produces is appended to it.
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Written safely, so a failed run never leaves a truncated file where the
// demo would read it.
bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
    return safe_write_file(path.string(), bytes.data(), bytes.size(), &error);
}

}  // namespace

std::vector<uint8_t> content_png(const RgbaImage& image) {
    std::vector<uint8_t> out;
    // Four channels per pixel, so each row is width*4 bytes long.
    stbi_write_png_to_func(append, &out, image.width, image.height, 4, image.pixels.data(), image.width * 4);
    return out;
}

bool content_write(const std::string& dir, std::string& error) {
    namespace fs = std::filesystem;
    fs::path root(dir);
    std::error_code ec;
    // Failure is reported through ec instead of an exception; a directory that already exists is
    // not an error.
    fs::create_directories(root / "data", ec);
    if (ec) {
        error = "cannot make " + (root / "data").string() + ": " + ec.message();
        return false;
    }
    // The && chain stops at the first failed write and keeps that write's error; files written
    // before it stay on disk.
    if (!(write_file(root / "load.png", content_png(content_load_picture()), error) &&
          write_file(root / "over.png", content_png(content_overlay_picture()), error) &&
          write_file(root / "report.png", content_png(content_report_picture()), error) &&
          write_file(root / "data" / "quality.xm", content_module(), error) &&
          write_file(root / "icon.png", content_png(content_icon_picture()), error)))
        return false;
    for (const ContentFile& file : content_sample_scene())
        if (!write_file(root / "data" / file.name, file.bytes, error)) return false;
    return true;
}
