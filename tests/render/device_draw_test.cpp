// The safety rule: a draw reaches the backend only when every vertex and index
// it touches lies inside its buffers; otherwise it is dropped and counted.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/device.h"
#include "render/recording_backend.h"

namespace {

// Four 24-byte vertices (0x142) and six 16-bit indices; the index buffer can be
// given other contents per case.
class DeviceDraw : public ::testing::Test {
protected:
    // Every test starts from this state: four vertices bound at stride 24 with FVF 0x142, and six
    // 16-bit indices forming two triangles, 0-1-2 and 0-2-3.
    void SetUp() override {
        d = create_recording_device();
        // 96 bytes holds exactly four 24-byte vertices, so the last whole vertex starts at byte
        // 72.
        ASSERT_EQ(d->CreateVertexBuffer(96, 0, 0x142, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
        // 12 bytes holds exactly six 16-bit indices.
        ASSERT_EQ(d->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
        set_indices({0, 1, 2, 0, 2, 3});
        d->SetFVF(0x142);
        d->SetStreamSource(0, vb, 0, 24);
        d->SetIndices(ib);
    }
    // The buffers are released before the device that created them.
    void TearDown() override {
        vb->Release();
        ib->Release();
        d->Release();
    }
    // Locking with offset 0 and size 0 writes from the start of the buffer, two bytes per index.
    // Every caller passes six indices, which fill all 12 bytes.
    void set_indices(std::vector<uint16_t> indices) {
        void* p = nullptr;
        ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, indices.data(), 2 * indices.size());
        ib->Unlock();
    }
    Device* d = nullptr;
    VertexBuffer* vb = nullptr;
    IndexBuffer* ib = nullptr;
};

// Worked bounds for the table: a fan of 2 reads 4 vertices, ending at 4 × 24 = 96 (fits). A strip
// of 3 reads 5, ending at 120 (dropped). Offset 4 pushes the fan's end to 100. At stride 48, a
// list of 1 puts its third vertex at byte 96. At stride 72, two points end at 72 + 24 = 96.
// 0x55555556 triangles need 3 × count vertices, which in 32 bits wraps to 2, so the check must not
// wrap.
TEST_F(DeviceDraw, PlainDrawsInsideTheBufferPassAndOthersAreDropped) {
    struct Case {
        const char* what;
        D3DPRIMITIVETYPE type;
        uint32_t start, count, offset, stride;
        bool drawn;
    } cases[] = {
        {"fan over all four", D3DPT_TRIANGLEFAN, 0, 2, 0, 24, true},
        {"list of one from vertex 1", D3DPT_TRIANGLELIST, 1, 1, 0, 24, true},
        {"strip one vertex too long", D3DPT_TRIANGLESTRIP, 0, 3, 0, 24, false},
        {"start past the end", D3DPT_TRIANGLEFAN, 2, 2, 0, 24, false},
        {"offset pushes the last vertex out", D3DPT_TRIANGLEFAN, 0, 2, 4, 24, false},
        {"stride larger than the data", D3DPT_TRIANGLELIST, 0, 1, 0, 48, false},
        {"huge start does not wrap", D3DPT_POINTLIST, 0xFFFFFFFFu, 1, 0, 24, false},
        {"huge count does not wrap", D3DPT_TRIANGLELIST, 0, 0x55555556u, 0, 24, false},
        {"lines fit exactly", D3DPT_LINELIST, 0, 2, 0, 24, true},
        {"stride 0 (GL would read packed vertices)", D3DPT_TRIANGLELIST, 0, 1, 0, 0, false},
        {"stride shorter than a vertex", D3DPT_TRIANGLELIST, 0, 1, 0, 20, false},
        {"stride longer than a vertex", D3DPT_POINTLIST, 0, 2, 0, 72, true},
    };
    // Each case sets its own offset and stride, so no setting carries over from the case before
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d->SetStreamSource(0, vb, c.offset, c.stride);
        // Counters are compared as differences across the call, so earlier drops in the loop do
        // not disturb later cases.
        DeviceStats before = d->stats();
        HRESULT hr = d->DrawPrimitive(c.type, c.start, c.count);
        EXPECT_EQ(hr == D3D_OK, c.drawn);
        EXPECT_EQ(d->stats().draws - before.draws, c.drawn ? 1u : 0u);
        EXPECT_EQ(d->stats().dropped_draws - before.dropped_draws, c.drawn ? 0u : 1u);
    }
}

// Index arithmetic for the table: start 4 with count 1 needs indices 4..6, one past the six
// stored. Base 2 sends index 2 to vertex 4. Base -1 sends 1,2,3 to 0,1,2, but sends index 0 to -1.
// A declared range of min 0 with 5 vertices exceeds the four present. The declared range is
// checked on its own, so it drops the draw even when the indices name real vertices.
TEST_F(DeviceDraw, IndexedDrawsAreCheckedAgainstBothBuffersAndTheIndices) {
    struct Case {
        const char* what;
        std::vector<uint16_t> indices;
        int base;
        uint32_t min, num, start, count;
        bool drawn;
    } cases[] = {
        {"two triangles", {0, 1, 2, 0, 2, 3}, 0, 0, 4, 0, 2, true},
        {"second triangle only", {0, 1, 2, 0, 2, 3}, 0, 0, 4, 3, 1, true},
        {"index range past the index buffer", {0, 1, 2, 0, 2, 3}, 0, 0, 4, 4, 1, false},
        {"index names vertex 4 of 4", {0, 1, 4, 0, 2, 3}, 0, 0, 4, 0, 1, false},
        {"huge index", {0, 1, 0xFFFF, 0, 2, 3}, 0, 0, 4, 0, 1, false},
        {"base vertex pushes indices out", {0, 1, 2, 0, 2, 3}, 2, 0, 2, 0, 1, false},
        {"negative base with small indices", {1, 2, 3, 0, 0, 0}, -1, 1, 3, 0, 1, true},
        {"negative base reaching below zero", {0, 1, 2, 0, 2, 3}, -1, 0, 3, 0, 1, false},
        {"declared vertex range too long", {0, 1, 2, 0, 2, 3}, 0, 0, 5, 0, 1, false},
        {"declared range lies, indices fine", {0, 1, 2, 0, 2, 3}, 0, 2, 0xFFFF0000u, 0, 1, false},
    };
    d->SetStreamSource(0, vb, 0, 24);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The index buffer is rewritten before each draw, so each case is checked against its own
        // indices.
        set_indices(c.indices);
        DeviceStats before = d->stats();
        HRESULT hr = d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, c.base, c.min, c.num, c.start, c.count);
        EXPECT_EQ(hr == D3D_OK, c.drawn);
        EXPECT_EQ(d->stats().draws - before.draws, c.drawn ? 1u : 0u);
        EXPECT_EQ(d->stats().dropped_draws - before.dropped_draws, c.drawn ? 0u : 1u);
    }
}

TEST_F(DeviceDraw, DrawsWithoutBuffersOrWithAnUndrawableFormatAreDropped) {
    d->SetFVF(0x004);  // pre-transformed positions: not drawable here
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    d->SetFVF(0x142);
    // Stride 0 is rejected for indexed draws just as it is for plain ones.
    d->SetStreamSource(0, vb, 0, 0);
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3DERR_INVALIDCALL);
    d->SetStreamSource(0, vb, 0, 24);
    d->SetIndices(nullptr);
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3DERR_INVALIDCALL);
    d->SetStreamSource(0, nullptr, 0, 0);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    // The fixture is new for each test, so the count holds exactly these four drops.
    EXPECT_EQ(d->stats().dropped_draws, 4u);
    EXPECT_EQ(recording_backend(*d)->count(RecordedEvent::Draw), 0u);
}

// 12 bytes holds three 32-bit indices. 0x10002 is vertex 65538, far past the four vertices,
// although its low 16 bits read as 2.
TEST_F(DeviceDraw, ThirtyTwoBitIndicesAreReadWhole) {
    IndexBuffer* wide = nullptr;
    ASSERT_EQ(d->CreateIndexBuffer(12, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &wide, nullptr), D3D_OK);
    uint32_t indices[3] = {0, 1, 0x10002};  // low half 2 would pass as a 16-bit index
    void* p = nullptr;
    wide->Lock(0, 0, &p, 0);
    std::memcpy(p, indices, sizeof indices);
    wide->Unlock();
    d->SetIndices(wide);
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3DERR_INVALIDCALL);
    // Index 2 names a real vertex, so the same draw now passes.
    indices[2] = 2;
    wide->Lock(0, 0, &p, 0);
    std::memcpy(p, indices, sizeof indices);
    wide->Unlock();
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3D_OK);
    // The index buffer is unbound before its last reference is released.
    d->SetIndices(nullptr);
    wide->Release();
}

TEST_F(DeviceDraw, TheBackendSeesTheDrawAsGiven) {
    RecordingBackend* rec = recording_backend(*d);
    // Clearing earlier events makes this draw the only Draw event recorded.
    rec->clear_events();
    d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 1);
    ASSERT_EQ(rec->count(RecordedEvent::Draw), 1u);
    const DrawCall& call = rec->events().back().draw;
    EXPECT_TRUE(call.indexed);
    EXPECT_EQ(call.start_index, 3u);
    // One triangle-list primitive becomes three indices.
    EXPECT_EQ(call.element_count, 3u);
    // num_vertices is passed through as declared (4), not narrowed to the vertices the indices
    // actually use.
    EXPECT_EQ(call.num_vertices, 4u);
}

}  // namespace
