// Writing MESH1 files and making simple meshes in code: the counterpart of the
// loader in scene/mesh.h, used by the importer, the sample content and tests.
//
// The layout is the one scene/mesh.h describes: "MESH1", vertex count, the
// 36-byte vertex records, part count, then per part a zero-terminated
// material name, a triangle count and three 16-bit indices per triangle.
// Indices are 16 bits, so one file reaches only the first 65,536 vertices:
// mesh1_encode refuses more (it returns false) rather than writing indices
// that wrap around.
//
// Shapes are built front faces clockwise as seen from outside, in the
// device's left-handed space (x right, y up, z away from the viewer), which
// is what the default culling keeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/mesh.h"

constexpr uint32_t kMesh1MaxVertices = 65536;

struct Mesh1Part {
    std::string material;           // the material file's name
    std::vector<uint16_t> indices;  // three per triangle
};

// Appends the file's bytes to `out`. False (and `out` unchanged) when there
// are more than kMesh1MaxVertices vertices or an index past the vertices.
bool mesh1_encode(const std::vector<MeshVertex>& vertices, const std::vector<Mesh1Part>& parts, std::string& out);

// A growing mesh: shapes append vertices and triangles to one part.
struct MeshBuilder {
    std::vector<MeshVertex> vertices;
    std::vector<Mesh1Part> parts;

    // Starts a new part drawn with `material`; shapes go into the last part.
    MeshBuilder& part(const std::string& material);
    // A rectangle around `centre` facing `normal`, `half_right` and `half_up`
    // being half its sides (they fix its orientation); texture (0,0) top left,
    // (repeat, repeat) bottom right.
    MeshBuilder& quad(Vec3 centre, Vec3 normal, Vec3 half_right, Vec3 half_up, float repeat = 1.0f);
    // An axis-aligned box, each face a quad with the whole texture on it.
    MeshBuilder& box(Vec3 centre, Vec3 half);
    // A sphere of `rings` x `segments` quads with smooth normals.
    MeshBuilder& sphere(Vec3 centre, float radius, int rings, int segments);
    // One triangle; turned around if needed so that its front faces `outward`.
    void triangle(uint16_t a, uint16_t b, uint16_t c, Vec3 outward);
};
