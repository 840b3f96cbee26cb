// Meshes: static triangle models, loaded from "MESH1" files and drawn part by
// part, each part with its own material.
//
// A MeshCache loads a mesh once per name (see resources/resource_cache.h) and
// asks its own MaterialCache (`MeshCache::materials`) for every part's
// material, one reference per part. The file is little-endian and unpadded:
//   "MESH1", vertex count V (u32), V vertex records of 36 bytes (the
//   MeshVertex layout below), part count P (u32), then P parts, each a
//   zero-terminated material name, a triangle count T (u32) and 3T u16 indices.
// Bytes after the last part are ignored. Vertex colours in the file are never
// used: every vertex is opaque white once loaded.
//
// How to call it: `MeshCache::get(name)` gives a Mesh; `Mesh::draw()` draws it
// with whatever transforms and lights the device holds. The first draw
// creates the vertex buffer and one 16-bit index buffer per part; later draws
// only set the stream and draw, one indexed triangle list per non-empty part,
// after applying the part's material.
//
// What it never does: touch the device while loading, read past the end of a
// file (a short file fails with "truncated MESH1-file"), load a mesh with an
// index past its vertices (which the device would draw from outside its
// vertex buffer: "index out of range in MESH1-file"), or own materials.
// Failures are Failure texts: "File not found", "Not a MESH1-file",
// "truncated MESH1-file", "index out of range in MESH1-file" while loading;
// "Failed to create vertexbuffer", "Failed to lock vertexbuffer", "Failed to
// create indexbuffer", "Failed to lock indexbuffer" while drawing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "material/material.h"
#include "render/math3d.h"

class VertexBuffer;
class IndexBuffer;

// The device vertex of format 0x152: position, normal, colour, one texture
// coordinate pair, 36 bytes.
struct MeshVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t color;  // A8R8G8B8
    float u, v;
};
static_assert(sizeof(MeshVertex) == 36, "MeshVertex is the 36-byte file and device record");

constexpr uint32_t kMeshVertexFormat = 0x152;  // XYZ | NORMAL | DIFFUSE | TEX1

struct MeshPart {
    std::vector<uint16_t> indices;  // three per triangle, into the mesh's vertices
    Material* material = nullptr;   // the material cache's
    uint16_t min_index = 0;         // smallest index; set when the index buffer is filled
    // One past the largest index. Kept in 32 bits: a part that uses vertex
    // 65535 ends at 65536.
    uint32_t end_index = 0;
    IndexBuffer* index_buffer = nullptr;  // owned; created at the first draw

    explicit MeshPart(Material* material_) : material(material_) {}
    MeshPart(MeshPart&& other) noexcept;
    MeshPart& operator=(MeshPart&& other) noexcept;
    MeshPart(const MeshPart&) = delete;
    MeshPart& operator=(const MeshPart&) = delete;
    ~MeshPart() { release(); }

    // Creates the index buffer if there is none, sets the index range, fills it.
    void upload();
    // Applies the material and draws the part's triangles; an empty part does nothing.
    void draw();
    // Releases the index buffer and frees the indices; the material stays with its cache.
    void release();
};

class Mesh {
public:
    Vec3 centre;                     // mean vertex position, (0, 0, 0) without vertices
    std::vector<MeshVertex> vertices;
    std::vector<MeshPart> parts;
    VertexBuffer* vertex_buffer = nullptr;  // owned; created at the first draw

    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    virtual ~Mesh() { release(); }

    // Creates the vertex buffer if there is none, then fills it from `vertices`.
    virtual void upload();
    virtual void hook(uint32_t value);  // does nothing
    // Sets the vertex format and stream and draws every part in order. A mesh
    // without vertices creates and draws nothing.
    virtual void draw();

    // Releases every device buffer and frees the arrays.
    void release();
};

template <>
void destroy_resource<Mesh>(Mesh* mesh);

class MeshCache : public ResourceCache<Mesh> {
public:
    MaterialCache materials;  // one reference per part that named a material

protected:
    Mesh* load(std::string name) override;
};
