// Pictures loaded once per name and shared: TextureCache::get(name) reads the
// file through memfile_open, makes a device texture from it with
// create_texture_from_file_in_memory (render/texture_reader.h) on g_device, and
// counts the reference as every resource cache does (resources/resource_cache.h).
//
// Failures: "file not found: NAME" when the file is nowhere, "failed to load
// NAME" when its bytes are no picture the reader takes or the device refuses
// the texture; both reach the caller wrapped by ResourceCache::get.
//
// Needs g_device set for every load; destroying the last reference releases the
// device texture.
#pragma once

#include <string>

#include "resources/resource_cache.h"

class DeviceTexture;

// One picture on the device. Owned by the texture registry; everyone else holds
// plain pointers.
struct Texture {
    DeviceTexture* texture = nullptr;
};
// Releases the device texture, then frees the record.
template <>
void destroy_resource<Texture>(Texture* texture);

class TextureCache : public ResourceCache<Texture> {
protected:
    Texture* load(std::string name) override;
};
