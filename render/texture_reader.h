// Pictures from image files held in memory, made into device textures.
//
// create_texture_from_file_in_memory(device, data, size, &texture) recognises
// PNG, JPEG, BMP and TGA by their contents and hands back a new texture with
// one reference. The engine's pictures and texture coordinates assume these
// rules:
//   - width and height are each rounded up to a power of two (800x1500 becomes
//     1024x2048) and the picture is stretched to fill that with a linear
//     filter; a side that already is a power of two is copied untouched;
//   - the full mipmap chain down to 1x1, each level a 2x2 box filter of the
//     level above;
//   - A8R8G8B8 when the file carries alpha (an alpha channel, or transparency
//     in a palette or colour key), X8R8G8B8 otherwise, with the fourth byte 255.
//
// Result D3D_OK, or a failure code with *out left null: E_FAIL for bytes that
// are no picture it reads, D3DERR_INVALIDCALL for missing arguments or a
// picture larger than kMaxTextureSide on a side once rounded, or whatever the
// device's texture creation reported. It never keeps or frees `data`.
#pragma once

#include <cstdint>

#include "render/device.h"

constexpr uint32_t kMaxTextureSide = 8192;

HRESULT create_texture_from_file_in_memory(Device* device, const void* data, uint32_t size, DeviceTexture** out);

// The picture's own width and height, read from its header without decoding
// it; false for bytes that create_texture_from_file_in_memory refuses as no
// picture it reads (E_FAIL) before decoding.
bool read_picture_size(const void* data, uint32_t size, int* width, int* height);
