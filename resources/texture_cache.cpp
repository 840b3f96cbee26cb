/*
 * Turns a named file's bytes into a device texture for TextureCache, and releases that texture
 * when its last reference goes.
 */
#include "resources/memfile.h"
#include "resources/texture_cache.h"
#include "render/device.h"
#include "render/texture_reader.h"

template <>
void destroy_resource<Texture>(Texture* texture) {
    if (texture->texture) texture->texture->Release();
    delete texture;
}

Texture* TextureCache::load(std::string name) {
    MemFile* file = memfile_open(name.c_str());
    if (!file) throw Failure("file not found: " + name);

    Texture* texture = new Texture;
    const HRESULT hr = create_texture_from_file_in_memory(g_device, file->data, file->size, &texture->texture);
    // Closed only once the texture exists: the reader reads this buffer but never keeps it.
    memfile_close(file);
    if (FAILED(hr)) {
        delete texture;
        throw Failure("failed to load " + name);
    }
    return texture;
}
