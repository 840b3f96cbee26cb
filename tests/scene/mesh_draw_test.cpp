// Mesh drawing on the recording device: buffers made once, index ranges,
// empty parts and meshes, indices at and past the ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "render/device.h"
#include "scene/mesh.h"

namespace {

// Each test gets a fresh recording device as g_device, and its calls are logged as text lines into
// log.
class MeshDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        g_device = create_recording_device();
        g_device->set_call_log(&log);
    }
    // The mesh and materials give back their device objects before the log is detached and the
    // device released.
    void TearDown() override {
        mesh.release();
        red.release();
        blue.release();
        g_device->set_call_log(nullptr);
        g_device->Release();
        g_device = nullptr;
    }

    // Vertex i sits at x = i, so buffer contents show which vertex is where.
    void add_vertices(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            mesh.vertices.push_back(MeshVertex{float(i), 0, 0, 0, 0, -1, 0xFFFFFFFFu, 0, 0});
    }
    void add_part(Material* material, std::vector<uint16_t> indices) {
        MeshPart part(material);
        part.indices = std::move(indices);
        mesh.parts.push_back(std::move(part));
    }
    std::vector<std::string> calls_starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : log)
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }

    Mesh mesh;
    Material red, blue;
    std::vector<std::string> log;
};

TEST_F(MeshDrawing, FirstDrawMakesTheBuffersLaterDrawsOnlyDraw) {
    add_vertices(10);
    add_part(&red, {5, 2, 9});
    add_part(&blue, {});  // no indices: no buffer, no material, no draw
    add_part(&red, {0, 1, 2, 3, 4, 5});
    mesh.draw();

    // Ten 36-byte vertices make the 360-byte buffer, which is created once for the whole mesh.
    EXPECT_EQ(calls_starting("CreateVertexBuffer"), std::vector<std::string>{"CreateVertexBuffer(360, 0, 338, 1)"});
    // Only parts with indices get an index buffer: 3 and 6 two-byte indices give 6 and 12 bytes.
    EXPECT_EQ(calls_starting("CreateIndexBuffer"),
              (std::vector<std::string>{"CreateIndexBuffer(6, 0, 101, 1)", "CreateIndexBuffer(12, 0, 101, 1)"}));
    // Part 0's indices {5, 2, 9} give min_index 2 and end_index 10, so the draw covers 8 vertices
    // from index 2 and one triangle. Part 2 spans vertices 0 to 5 with two triangles, and the
    // empty part draws nothing.
    EXPECT_EQ(calls_starting("DrawIndexedPrimitive"),
              (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 2, 8, 0, 1)",
                                        "DrawIndexedPrimitive(4, 0, 0, 6, 0, 2)"}));
    EXPECT_EQ(calls_starting("SetFVF"), std::vector<std::string>{"SetFVF(338)"});
    EXPECT_EQ(calls_starting("VertexBuffer::Lock").size(), 1u);
    EXPECT_EQ(calls_starting("IndexBuffer::Lock").size(), 2u);
    // One material is set per drawn part; blue's part is empty, so blue never gets a state block.
    EXPECT_EQ(calls_starting("SetMaterial").size(), 2u);
    EXPECT_NE(red.state_block, nullptr);
    EXPECT_EQ(blue.state_block, nullptr);
    EXPECT_EQ(mesh.parts[1].index_buffer, nullptr);
    EXPECT_EQ(mesh.parts[0].min_index, 2);
    EXPECT_EQ(mesh.parts[0].end_index, 10u);

    ASSERT_NE(mesh.vertex_buffer, nullptr);
    EXPECT_EQ(0, std::memcmp(mesh.vertex_buffer->contents(), mesh.vertices.data(), 360));
    EXPECT_EQ(0, std::memcmp(mesh.parts[2].index_buffer->contents(), mesh.parts[2].indices.data(), 12));

    const VertexBuffer* vb = mesh.vertex_buffer;
    const uint32_t vb_generation = vb->generation(), ib_generation = mesh.parts[0].index_buffer->generation();
    // Clearing the log lets the second draw be checked on its own: no creation, no Lock, and the
    // same buffers.
    log.clear();
    mesh.draw();
    EXPECT_TRUE(calls_starting("Create").empty());
    for (const std::string& line : log) EXPECT_EQ(line.find("Lock("), std::string::npos) << line;
    EXPECT_EQ(mesh.vertex_buffer, vb);
    EXPECT_EQ(vb->generation(), vb_generation);  // not locked again
    EXPECT_EQ(mesh.parts[0].index_buffer->generation(), ib_generation);
    EXPECT_EQ(calls_starting("DrawIndexedPrimitive").size(), 2u);
    EXPECT_EQ(g_device->stats().dropped_draws, 0u);
}

TEST_F(MeshDrawing, MeshWithoutVerticesDrawsNothing) {
    add_part(&red, {0, 1, 2});
    mesh.draw();
    // Without vertices, not even the material's state block is made.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(mesh.vertex_buffer, nullptr);
    EXPECT_EQ(red.state_block, nullptr);
}

TEST_F(MeshDrawing, UploadAgainRefillsTheSameBuffer) {
    add_vertices(3);
    // A second upload relocks and refills the existing buffer rather than creating another.
    mesh.upload();
    VertexBuffer* vb = mesh.vertex_buffer;
    mesh.vertices[1].x = 42.0f;
    mesh.upload();
    EXPECT_EQ(mesh.vertex_buffer, vb);
    EXPECT_EQ(calls_starting("CreateVertexBuffer").size(), 1u);
    float x;
    // Byte 36 starts vertex 1, whose first float is x.
    std::memcpy(&x, vb->contents() + 36, sizeof x);
    EXPECT_EQ(x, 42.0f);
}

// Index 65535 is the largest a uint16_t holds, so end_index reaches 65536, one past it, and the
// draw spans all 65536 vertices.
TEST_F(MeshDrawing, LargestIndexAtTheSixteenBitLimitStillCoversItsVertex) {
    add_vertices(65536);
    add_part(nullptr, {65535, 0, 1});
    mesh.draw();
    EXPECT_EQ(mesh.parts[0].end_index, 65536u);
    EXPECT_EQ(calls_starting("DrawIndexedPrimitive"),
              std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 65536, 0, 1)"});
    EXPECT_EQ(g_device->stats().dropped_draws, 0u);
    EXPECT_EQ(g_device->stats().draws, 1u);
}

TEST_F(MeshDrawing, IndicesPastTheVerticesNeverReachTheBackend) {
    add_vertices(3);
    // Index 7 is past the three vertices, so the device drops that part's draw and still draws the
    // next part.
    add_part(&red, {0, 1, 7});
    add_part(&red, {0, 1, 2});
    mesh.draw();
    EXPECT_EQ(g_device->stats().dropped_draws, 1u);
    EXPECT_EQ(g_device->stats().draws, 1u);
}

TEST_F(MeshDrawing, ReleaseOfAnUndrawnMeshTouchesNoDevice) {
    add_vertices(3);
    add_part(&red, {0, 1, 2});
    // Releasing a mesh that was never drawn makes no device call and empties its vertices and
    // parts.
    mesh.release();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.parts.empty());
}

TEST_F(MeshDrawing, ReleaseGivesTheBuffersBack) {
    add_vertices(3);
    add_part(&red, {0, 1, 2});
    mesh.draw();
    mesh.release();
    // Release clears the vertex buffer pointer as well as the parts list.
    EXPECT_EQ(mesh.vertex_buffer, nullptr);
    EXPECT_TRUE(mesh.parts.empty());
    EXPECT_EQ(red.state_block != nullptr, true);  // the material is not the mesh's to release
}

}  // namespace
