// A model's texture made into the PNG file the importer writes beside the
// mesh, and the check that the engine can use it.
//
// texture_png() takes the bytes of a picture file (PNG, JPEG, BMP, TGA or
// GIF) and gives PNG bytes: a PNG as it is, any other kind converted. It succeeds only when the engine's own texture reader
// (render/texture_reader.h) decodes the result within its size cap, so that
// a texture the importer writes never fails later in `view` or `inspect`: a
// truncated or damaged file, bytes that only start like a picture, and a
// picture over kMaxTextureSide on a side are refused with a reason
// ("REASON" in "cannot use the texture ...: REASON").
//
// read_texture_file() reads the file a model names as its texture. It reads
// regular files only, and none over kMaxTextureFileBytes: a directory, a
// device (which may never end) or a FIFO (which may never deliver) is
// refused with a reason before it is opened.
//
// What it never does: decode a picture over the size cap (the size is read
// from the header first), or keep anything between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// More than any picture the engine takes needs: 8192 x 8192 pixels of four
// bytes each, uncompressed, is 256 MiB.
constexpr size_t kMaxTextureFileBytes = size_t(512) << 20;

bool read_texture_file(const std::string& path, std::string& bytes, std::string& reason);

// RGBA pixels, width x height of them, into a PNG the engine reads; false
// with a reason for a picture over the cap.
bool png_of_pixels(const unsigned char* rgba, unsigned width, unsigned height, std::string& png, std::string& reason);

bool texture_png(const std::string& bytes, std::string& png, std::string& reason);

// The picture's width and height as texture_png() takes them, from the
// header alone; false with the reason texture_png() would give for bytes it
// refuses before decoding (no picture, a damaged one, one over the cap).
bool texture_size(const std::string& bytes, uint32_t& width, uint32_t& height, std::string& reason);
