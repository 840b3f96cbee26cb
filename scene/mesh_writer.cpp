/*
 * Encodes vertices and parts into the MESH1 byte layout and builds simple shapes for it.
 * MeshBuilder keeps growing vertex and part arrays. quad, box and sphere append vertices and pass
 * each triangle to triangle(), which fixes its winding against an outward direction and appends it
 * to the last part. mesh1_encode then checks the arrays and serialises them.
 */
#include "scene/mesh_writer.h"

#include <cmath>
#include <cstring>

namespace {

// Little-endian: 300 becomes the bytes 2C 01 00 00.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

MeshVertex vertex(Vec3 p, Vec3 n, float u, float v) { return MeshVertex{p.x, p.y, p.z, n.x, n.y, n.z, 0xFFFFFFFFu, u, v}; }

}  // namespace

bool mesh1_encode(const std::vector<MeshVertex>& vertices, const std::vector<Mesh1Part>& parts, std::string& out) {
    // Every check runs before any byte is produced, and the bytes are built in a local string, so
    // a refused mesh leaves `out` untouched.
    if (vertices.size() > kMesh1MaxVertices) return false;
    for (const Mesh1Part& part : parts) {
        if (part.indices.size() % 3) return false;
        for (uint16_t index : part.indices)
            if (index >= vertices.size()) return false;
    }
    std::string bytes = "MESH1";
    bytes.reserve(5 + 8 + vertices.size() * sizeof(MeshVertex));
    put_u32(bytes, static_cast<uint32_t>(vertices.size()));
    // The record is the file's layout byte for byte (mesh.h asserts its size);
    // the file is little-endian like every machine this builds for.
    bytes.append(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(MeshVertex));
    put_u32(bytes, static_cast<uint32_t>(parts.size()));
    for (const Mesh1Part& part : parts) {
        bytes += part.material;
        bytes += '\0';
        put_u32(bytes, static_cast<uint32_t>(part.indices.size() / 3));
        for (uint16_t index : part.indices) {
            bytes += static_cast<char>(index & 0xFF);
            bytes += static_cast<char>(index >> 8);
        }
    }
    out += bytes;
    return true;
}

MeshBuilder& MeshBuilder::part(const std::string& material) {
    parts.push_back(Mesh1Part{material, {}});
    return *this;
}

void MeshBuilder::triangle(uint16_t a, uint16_t b, uint16_t c, Vec3 outward) {
    // A shape added before any part() goes into a part with an empty material name.
    if (parts.empty()) part("");
    auto at = [&](uint16_t i) { return Vec3{vertices[i].x, vertices[i].y, vertices[i].z}; };
    // Clockwise seen from outside in a left-handed space is exactly when
    // (b - a) x (c - a) points outward.
    if (dot(cross(at(b) - at(a), at(c) - at(a)), outward) < 0) std::swap(b, c);
    std::vector<uint16_t>& indices = parts.back().indices;
    indices.insert(indices.end(), {a, b, c});
}

MeshBuilder& MeshBuilder::quad(Vec3 centre, Vec3 normal, Vec3 half_right, Vec3 half_up, float repeat) {
    // The corners run top left, top right, bottom right, bottom left, split into the triangles (0,
    // 1, 2) and (0, 2, 3).
    const uint16_t first = static_cast<uint16_t>(vertices.size());
    vertices.push_back(vertex(centre - half_right + half_up, normal, 0, 0));
    vertices.push_back(vertex(centre + half_right + half_up, normal, repeat, 0));
    vertices.push_back(vertex(centre + half_right - half_up, normal, repeat, repeat));
    vertices.push_back(vertex(centre - half_right - half_up, normal, 0, repeat));
    triangle(first, uint16_t(first + 1), uint16_t(first + 2), normal);
    triangle(first, uint16_t(first + 2), uint16_t(first + 3), normal);
    return *this;
}

MeshBuilder& MeshBuilder::box(Vec3 c, Vec3 h) {
    // Each face's half_right and half_up are chosen so that the texture's top left sits at the
    // face's upper left as seen from outside.
    quad(c + Vec3{0, 0, -h.z}, {0, 0, -1}, {h.x, 0, 0}, {0, h.y, 0});   // front, towards the viewer
    quad(c + Vec3{0, 0, h.z}, {0, 0, 1}, {-h.x, 0, 0}, {0, h.y, 0});    // back
    quad(c + Vec3{-h.x, 0, 0}, {-1, 0, 0}, {0, 0, -h.z}, {0, h.y, 0});  // left
    quad(c + Vec3{h.x, 0, 0}, {1, 0, 0}, {0, 0, h.z}, {0, h.y, 0});     // right
    quad(c + Vec3{0, h.y, 0}, {0, 1, 0}, {h.x, 0, 0}, {0, 0, h.z});     // top
    quad(c + Vec3{0, -h.y, 0}, {0, -1, 0}, {h.x, 0, 0}, {0, 0, -h.z});  // bottom
    return *this;
}

MeshBuilder& MeshBuilder::sphere(Vec3 centre, float radius, int rings, int segments) {
    const uint16_t first = static_cast<uint16_t>(vertices.size());
    const float pi = 3.14159265358979f;
    // The grid is (rings + 1) x (segments + 1) vertices; for example, rings 2 and segments 4 give
    // 15. The seam column is repeated with u 0 and 1, and each pole row collapses to (nearly) one
    // point. Indices are row-major: at(1, 2) is first + 7.
    for (int r = 0; r <= rings; ++r) {
        const float theta = pi * float(r) / float(rings);
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2 * pi * float(s) / float(segments);
            Vec3 n{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            vertices.push_back(vertex(centre + Vec3{n.x * radius, n.y * radius, n.z * radius}, n,
                                      float(s) / float(segments), float(r) / float(rings)));
        }
    }
    auto at = [&](int r, int s) { return static_cast<uint16_t>(first + r * (segments + 1) + s); };
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            const MeshVertex& v = vertices[at(r, s)];
            const MeshVertex& w = vertices[at(r + 1, s + 1)];
            // The sum of two opposite corners' normals points away from the centre across the
            // quad, which triangle() needs to choose the winding.
            Vec3 outward{v.nx + w.nx, v.ny + w.ny, v.nz + w.nz};
            // The quads at the poles have one corner twice; their one real triangle is kept.
            if (r > 0) triangle(at(r, s), at(r, s + 1), at(r + 1, s + 1), outward);
            if (r + 1 < rings) triangle(at(r, s), at(r + 1, s + 1), at(r + 1, s), outward);
        }
    }
    return *this;
}
