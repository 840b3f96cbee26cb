// MESH1 files: layouts, forced colours, the centre, parts and their
// materials, trailing and missing bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/device.h"
#include "scene/mesh.h"
#include "tests/support/resource_files.h"
#include "tests/support/scratch_data_dir.h"

namespace {

// Each test runs on a fresh recording device and has two materials on disk: plain.xml, and
// red.xml, whose diffuse green and blue are 0.
class MeshFiles : public ::testing::Test {
protected:
    void SetUp() override {
        g_device = create_recording_device();
        dir.write("plain.xml", "<m/>");
        dir.write("red.xml", "<m><diffuse g=\"0\" b=\"0\"/></m>");
    }
    void TearDown() override {
        g_device->Release();
        g_device = nullptr;
    }

    // Loads the bytes as x.mesh through a cache of its own and returns the Failure text, or
    // "(loaded)" when nothing is thrown.
    std::string failure_of(const std::string& bytes) {
        dir.write("x.mesh", bytes);
        MeshCache cache;
        try {
            cache.get("x.mesh");
        } catch (const Failure& f) {
            return f.text;
        }
        return "(loaded)";
    }

    ScratchDataDir dir;
};

TEST_F(MeshFiles, EmptyMesh) {
    dir.write("e.mesh", Mesh1Writer().magic().u32(0).u32(0).bytes);
    // The file is 13 bytes: the magic and two four-byte counts, nothing more.
    ASSERT_EQ(Mesh1Writer().magic().u32(0).u32(0).bytes.size(), 13u);
    MeshCache cache;
    Mesh* mesh = cache.get("e.mesh");
    EXPECT_TRUE(mesh->vertices.empty());
    EXPECT_TRUE(mesh->parts.empty());
    EXPECT_EQ(mesh->centre.x, 0.0f);
    EXPECT_EQ(mesh->centre.y, 0.0f);
    EXPECT_EQ(mesh->centre.z, 0.0f);
    // Loading does not make the vertex buffer.
    EXPECT_EQ(mesh->vertex_buffer, nullptr);
}

TEST_F(MeshFiles, VerticesAsInTheFileWithColoursForcedWhite) {
    Mesh1Writer w;
    w.magic().u32(3);
    w.vertex(0, 0, 0, 0, 0, -1, 0x00000000u, 0.25f, 0.5f);
    w.vertex(2, 0, 0, 1, 0, 0, 0xDEADBEEFu, 1, 0);
    w.vertex(0, 4, 0, 0, 1, 0, 0x80FF0000u, 0, 1);
    // Bytes after the last part are never read, so they cause no error.
    w.u32(0).raw("trailing bytes are ignored");
    dir.write("t.mesh", w.bytes);
    MeshCache cache;
    Mesh* mesh = cache.get("t.mesh");
    ASSERT_EQ(mesh->vertices.size(), 3u);
    // Whatever colour the file holds, each vertex is loaded white.
    for (const MeshVertex& v : mesh->vertices) EXPECT_EQ(v.color, 0xFFFFFFFFu);
    EXPECT_EQ(mesh->vertices[1].x, 2.0f);
    EXPECT_EQ(mesh->vertices[1].nx, 1.0f);
    EXPECT_EQ(mesh->vertices[0].u, 0.25f);
    EXPECT_EQ(mesh->vertices[0].v, 0.5f);
    EXPECT_EQ(mesh->vertices[2].y, 4.0f);
    EXPECT_EQ(mesh->vertices[2].ny, 1.0f);
    // Sums in float, mean through 1/V in double.
    EXPECT_EQ(mesh->centre.x, static_cast<float>(2.0f * (1.0 / 3.0)));
    EXPECT_EQ(mesh->centre.y, static_cast<float>(4.0f * (1.0 / 3.0)));
    EXPECT_EQ(mesh->centre.z, 0.0f);
}

TEST_F(MeshFiles, CentreSumsRoundToFloatAfterEveryAddition) {
    // 2^24 + 1 + 1 is 2^24 in float arithmetic, 2^24 + 2 in double.
    Mesh1Writer w;
    // Summed in float, x stays at 2^24, so centre.x is 2^24 / 3, not (2^24 + 2) / 3.
    w.magic().u32(3).vertex(16777216.0f, 0, 0).vertex(1, 0, 0).vertex(1, 0, 0).u32(0);
    dir.write("big.mesh", w.bytes);
    MeshCache cache;
    EXPECT_EQ(cache.get("big.mesh")->centre.x, static_cast<float>(16777216.0f * (1.0 / 3.0)));
}

TEST_F(MeshFiles, PartsInFileOrderWithTheirMaterials) {
    Mesh1Writer w;
    w.magic().u32(3).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).u32(3);
    // Parts keep file order, and red.xml, used twice, yields one Material with two references.
    w.part("red.xml", {0, 1, 2, 2, 1, 0});
    w.part("plain.xml", {});  // no triangles, but the material still loads
    w.part("red.xml", {1, 2, 0});
    dir.write("p.mesh", w.bytes);
    MeshCache cache;
    Mesh* mesh = cache.get("p.mesh");
    ASSERT_EQ(mesh->parts.size(), 3u);
    EXPECT_EQ(mesh->parts[0].indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 0}));
    EXPECT_TRUE(mesh->parts[1].indices.empty());
    EXPECT_EQ(mesh->parts[2].indices, (std::vector<uint16_t>{1, 2, 0}));
    ASSERT_NE(mesh->parts[0].material, nullptr);
    EXPECT_EQ(mesh->parts[0].material->diffuse.g, 0.0f);
    EXPECT_EQ(mesh->parts[0].material, mesh->parts[2].material);
    EXPECT_NE(mesh->parts[1].material, nullptr);
    EXPECT_EQ(cache.materials.count(mesh->parts[0].material), 2);  // one reference per part
    EXPECT_EQ(cache.materials.count(mesh->parts[1].material), 1);
    // Loading makes no index buffers; they come with the first draw.
    for (const MeshPart& part : mesh->parts) EXPECT_EQ(part.index_buffer, nullptr);

    EXPECT_EQ(cache.get("p.mesh"), mesh);  // loaded once
    // Each get adds a reference, so the second get makes the count 2 while loading nothing new.
    EXPECT_EQ(cache.count(mesh), 2);
}

TEST_F(MeshFiles, FailureTexts) {
    // One vertex's bytes alone, for splicing into files by hand.
    const std::string vertex = Mesh1Writer().vertex(0, 0, 0).bytes;
    struct Case {
        std::string bytes;
        const char* text;
    };
    // Every read past the end gives the same truncated text, even when a count claims far more
    // than the file holds. The magic must be exactly "MESH1", and a material failure keeps its own
    // file name. Each index is checked against the mesh's vertex count, so with no vertices even
    // index 0 is out of range.
    const Case cases[] = {
        {"", "Not a MESH1-file"},
        {"MESH", "Not a MESH1-file"},
        {"mesh1" + std::string(8, '\0'), "Not a MESH1-file"},
        {"MESH2" + std::string(8, '\0'), "Not a MESH1-file"},
        {"MESH1", "truncated MESH1-file"},                                  // no vertex count
        {"MESH1\x01\x00", "truncated MESH1-file"},                         // half a count
        {Mesh1Writer().magic().u32(2).raw(vertex).bytes, "truncated MESH1-file"},  // one vertex of two
        {Mesh1Writer().magic().u32(0xFFFFFFFFu).bytes, "truncated MESH1-file"},    // a count nothing backs
        {Mesh1Writer().magic().u32(0).bytes, "truncated MESH1-file"},              // no part count
        {Mesh1Writer().magic().u32(0).u32(1).bytes, "truncated MESH1-file"},       // no part at all
        {Mesh1Writer().magic().u32(0).u32(0x40000000u).raw("plain.xml").bytes, "truncated MESH1-file"},
        {Mesh1Writer().magic().u32(0).u32(1).raw("plain.xml").bytes, "truncated MESH1-file"},  // unterminated name
        {Mesh1Writer().magic().u32(0).u32(1).text("plain.xml").bytes, "truncated MESH1-file"},  // no T
        {Mesh1Writer().magic().u32(0).u32(1).text("plain.xml").u32(1).u16(0).u16(0).bytes, "truncated MESH1-file"},
        {Mesh1Writer().magic().u32(0).u32(1).text("plain.xml").u32(0x7FFFFFFFu).bytes, "truncated MESH1-file"},
        {Mesh1Writer().magic().u32(0).u32(1).part("missing.xml", {}).bytes,
         "Failed to load missing.xml\nFile not found"},
        // The device would draw these from outside the vertex buffer.
        {Mesh1Writer().magic().u32(3).raw(vertex + vertex + vertex).u32(1).part("plain.xml", {0, 1, 65535}).bytes,
         "index out of range in MESH1-file"},
        {Mesh1Writer().magic().u32(3).raw(vertex + vertex + vertex).u32(2).part("plain.xml", {0, 1, 2}).part(
             "plain.xml", {2, 3, 1}).bytes,
         "index out of range in MESH1-file"},  // one past the last vertex, in a later part
        {Mesh1Writer().magic().u32(0).u32(1).part("plain.xml", {0, 0, 0}).bytes, "index out of range in MESH1-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // Each text sits under "Failed to load x.mesh", with a failing material's own lines nested
        // below it.
        EXPECT_EQ(failure_of(c.bytes), std::string("Failed to load x.mesh\n") + c.text);
    }
    // A file that is not there fails under its own name.
    MeshCache cache;
    try {
        cache.get("nowhere.mesh");
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.text, "Failed to load nowhere.mesh\nFile not found");
    }
}

TEST_F(MeshFiles, MaterialsOfEarlierPartsStayCountedAfterAFailure) {
    Mesh1Writer w;
    w.magic().u32(0).u32(2).part("plain.xml", {}).part("missing.xml", {});
    dir.write("f.mesh", w.bytes);
    MeshCache cache;
    // plain.xml loads for the first part before missing.xml fails for the second.
    EXPECT_THROW(cache.get("f.mesh"), Failure);
    MaterialCache probe;
    // A separate MaterialCache hands back the same Material, which the failed load left counted
    // once.
    Material* plain = probe.get("plain.xml");
    EXPECT_EQ(cache.materials.count(plain), 1);
}

}  // namespace
