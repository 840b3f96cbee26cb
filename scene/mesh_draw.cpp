// A mesh's device side: buffers made on the first draw, one indexed draw per part.
#include <cstring>

#include "render/device.h"
#include "scene/mesh.h"

// Takes over the index buffer and nulls it in `other`, so only this part releases it. The material
// pointer is simply shared, since the material cache owns it.
MeshPart::MeshPart(MeshPart&& other) noexcept
    : indices(std::move(other.indices)),
      material(other.material),
      min_index(other.min_index),
      end_index(other.end_index),
      index_buffer(other.index_buffer) {
    other.index_buffer = nullptr;
}

MeshPart& MeshPart::operator=(MeshPart&& other) noexcept {
    if (this != &other) {
        // This part's own buffer is released first; otherwise it would be lost when overwritten.
        release();
        indices = std::move(other.indices);
        material = other.material;
        min_index = other.min_index;
        end_index = other.end_index;
        index_buffer = other.index_buffer;
        other.index_buffer = nullptr;
    }
    return *this;
}

void MeshPart::upload() {
    const uint32_t length = static_cast<uint32_t>(indices.size() * sizeof(uint16_t));
    if (!index_buffer) {
        IndexBuffer* created = nullptr;
        if (FAILED(g_device->CreateIndexBuffer(length, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &created, nullptr)))
            throw Failure("Failed to create indexbuffer");
        index_buffer = created;
    }
    // The range is recomputed only when there are indices. For {4, 7, 5} it gives min_index 4 and
    // end_index 8, so the draw spans 4 vertices.
    if (!indices.empty()) {
        uint16_t smallest = indices[0], largest = indices[0];
        for (uint16_t index : indices) {
            if (index < smallest) smallest = index;
            if (index > largest) largest = index;
        }
        min_index = smallest;
        end_index = uint32_t(largest) + 1;
    }
    void* memory = nullptr;
    // Offset and size 0 lock the whole buffer, which was created exactly `length` bytes long.
    if (index_buffer->Lock(0, 0, &memory, 0) != D3D_OK) throw Failure("Failed to lock indexbuffer");
    if (length) std::memcpy(memory, indices.data(), length);
    index_buffer->Unlock();
}

void MeshPart::draw() {
    if (indices.empty()) return;
    // Buffers are made here, lazily, because loading never touches the device.
    if (!index_buffer) upload();
    if (material) material->apply(true, true);
    g_device->SetIndices(index_buffer);
    // Indices past the mesh's vertices are the device's to refuse: it drops a
    // draw whose range reaches past the vertex buffer.
    g_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, min_index, end_index - min_index, 0,
                                   static_cast<uint32_t>(indices.size() / 3));
}

void MeshPart::release() {
    if (index_buffer) {
        index_buffer->Release();
        index_buffer = nullptr;
    }
    indices.clear();
    // shrink_to_fit gives the memory back; clear() alone would keep the capacity.
    indices.shrink_to_fit();
}

void Mesh::upload() {
    const uint32_t length = static_cast<uint32_t>(vertices.size() * sizeof(MeshVertex));
    if (!vertex_buffer) {
        VertexBuffer* created = nullptr;
        if (FAILED(g_device->CreateVertexBuffer(length, 0, kMeshVertexFormat, D3DPOOL_MANAGED, &created, nullptr)))
            throw Failure("Failed to create vertexbuffer");
        vertex_buffer = created;
    }
    void* memory = nullptr;
    if (vertex_buffer->Lock(0, 0, &memory, 0) != D3D_OK) throw Failure("Failed to lock vertexbuffer");
    if (length) std::memcpy(memory, vertices.data(), length);
    vertex_buffer->Unlock();
}

void Mesh::hook(uint32_t) {}

void Mesh::draw() {
    if (vertices.empty()) return;
    if (!vertex_buffer) upload();
    // The format and stream are set once for all parts; each part then sets only its own indices.
    g_device->SetFVF(kMeshVertexFormat);
    g_device->SetStreamSource(0, vertex_buffer, 0, sizeof(MeshVertex));
    for (MeshPart& part : parts) part.draw();
}

void Mesh::release() {
    if (vertex_buffer) {
        vertex_buffer->Release();
        vertex_buffer = nullptr;
    }
    // Clearing the parts destroys each MeshPart, and its destructor releases that part's index
    // buffer.
    parts.clear();
    parts.shrink_to_fit();
    vertices.clear();
    vertices.shrink_to_fit();
}

template <>
void destroy_resource<Mesh>(Mesh* mesh) {
    // When the destructor's own release() runs, it finds nothing left to free.
    mesh->release();
    delete mesh;
}
