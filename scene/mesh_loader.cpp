// MeshCache::load: a "MESH1" file into a Mesh.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "resources/memfile.h"
#include "scene/mesh.h"

namespace {

// Closes the memory file on every way out of the loader.
struct OpenFile {
    MemFile* file;
    explicit OpenFile(MemFile* f) : file(f) {}
    ~OpenFile() { memfile_close(file); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    uint32_t remaining() const { return file->size - file->pos; }
};

[[noreturn]] void truncated() { throw Failure("truncated MESH1-file"); }

uint32_t read_count(OpenFile& in) {
    unsigned char bytes[4];
    if (memfile_read(bytes, 4, 1, in.file) != 1) truncated();
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Counts are checked against the bytes that are left before anything is sized
// from them, so a short or hostile file can neither over-allocate nor be read
// past its end. Once they are known to be there, the records go over as one
// block: the same bytes as record by record, without a copy call per record.
void read_records(OpenFile& in, void* destination, uint32_t record_size, uint32_t count) {
    if (count == 0) return;
    if (in.remaining() / record_size < count) truncated();
    memfile_read(destination, record_size * count, 1, in.file);
}

std::string read_name(OpenFile& in) {
    const MemFile& f = *in.file;
    if (f.pos >= f.size || !std::memchr(f.data + f.pos, 0, f.size - f.pos)) truncated();
    char* copy = memfile_read_string(in.file);
    if (!copy) truncated();
    std::string name(copy);
    std::free(copy);
    return name;
}

// Each sum is rounded to a float after every addition; the mean is taken in
// double from 1/V.
Vec3 centre_of(const std::vector<MeshVertex>& vertices) {
    Vec3 sum;
    for (const MeshVertex& v : vertices) {
        sum.x += v.x;
        sum.y += v.y;
        sum.z += v.z;
    }
    if (vertices.empty()) return sum;
    const double scale = 1.0 / static_cast<double>(static_cast<uint32_t>(vertices.size()));
    return Vec3{static_cast<float>(sum.x * scale), static_cast<float>(sum.y * scale),
                static_cast<float>(sum.z * scale)};
}

}  // namespace

Mesh* MeshCache::load(std::string name) {
    MemFile* file = memfile_open(name.c_str());
    if (!file) throw Failure("File not found");
    OpenFile in(file);

    char magic[5];
    if (memfile_read(magic, 1, 5, file) != 5 || std::memcmp(magic, "MESH1", 5) != 0)
        throw Failure("Not a MESH1-file");

    auto mesh = std::make_unique<Mesh>();
    const uint32_t vertex_count = read_count(in);
    if (in.remaining() / sizeof(MeshVertex) < vertex_count) truncated();
    mesh->vertices.resize(vertex_count);
    read_records(in, mesh->vertices.data(), sizeof(MeshVertex), vertex_count);
    for (MeshVertex& v : mesh->vertices) v.color = 0xFFFFFFFFu;

    const uint32_t part_count = read_count(in);
    // Every part takes at least five bytes (an empty name and T).
    if (in.remaining() / 5 < part_count) truncated();
    mesh->parts.reserve(part_count);
    for (uint32_t i = 0; i < part_count; ++i) {
        const std::string material_name = read_name(in);
        MeshPart part(materials.get(material_name));
        const uint32_t triangle_count = read_count(in);
        if (in.remaining() / 6 < triangle_count) truncated();
        part.indices.resize(static_cast<size_t>(triangle_count) * 3);
        read_records(in, part.indices.data(), 2, triangle_count * 3);
        // The device would read outside the vertex buffer for such an index,
        // with a result nobody defines; a mesh without vertices has no index
        // that is in range.
        for (uint16_t index : part.indices)
            if (index >= vertex_count) throw Failure("index out of range in MESH1-file");
        mesh->parts.push_back(std::move(part));
    }

    mesh->centre = centre_of(mesh->vertices);
    return mesh.release();
}
