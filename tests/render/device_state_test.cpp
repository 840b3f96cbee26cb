// The device front end on the recording backend: default state, state blocks,
// redundancy filtering, the call log, reference counts and buffer locking.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "render/device.h"
#include "render/recording_backend.h"

namespace {

// Calls Release rather than delete, so the unique_ptr only drops the test's reference and the
// device's own counting decides when it goes.
struct DeviceDeleter {
    void operator()(Device* d) const { d->Release(); }
};
using DevicePtr = std::unique_ptr<Device, DeviceDeleter>;

DevicePtr recording_device() { return DevicePtr(create_recording_device()); }

// Fills the diagonal and puts the offset in row 3, the last row of a row-vector matrix;
// translation(0, 0, 0) gives the identity used below.
Matrix translation(float x, float y, float z) {
    Matrix m;
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// Reads every default back through the device's getters, so nothing here depends on what the
// backend has seen.
TEST(DeviceDefaults, NewDeviceStateIsTheDocumentedOne) {
    DevicePtr d = recording_device();
    struct {
        D3DRENDERSTATETYPE state;
        uint32_t value;
    } renders[] = {
        {D3DRS_LIGHTING, 1},
        {D3DRS_ZENABLE, D3DZB_TRUE},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ZWRITEENABLE, 1},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_ALPHABLENDENABLE, 0},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_AMBIENT, 0},
        {D3DRS_COLORVERTEX, 1},
        {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu},
        {D3DRS_BLENDFACTOR, 0xFFFFFFFFu},
        {D3DRS_SPECULARENABLE, 0},
    };
    for (auto& r : renders) EXPECT_EQ(d->render_state(r.state), r.value) << "render state " << r.state;

    // Stage 0 modulates colour and selects alpha while stages 1..7 start disabled; each stage's
    // coordinate index equals its own number.
    for (uint32_t stage = 0; stage < 8; ++stage) {
        SCOPED_TRACE(stage);
        EXPECT_EQ(d->texture_stage_state(stage, D3DTSS_COLOROP), stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
        EXPECT_EQ(d->texture_stage_state(stage, D3DTSS_ALPHAOP), stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
        EXPECT_EQ(d->texture_stage_state(stage, D3DTSS_COLORARG1), D3DTA_TEXTURE);
        EXPECT_EQ(d->texture_stage_state(stage, D3DTSS_COLORARG2), D3DTA_CURRENT);
        EXPECT_EQ(d->texture_stage_state(stage, D3DTSS_ALPHAARG1), D3DTA_TEXTURE);
        EXPECT_EQ(d->texture_stage_state(stage, D3DTSS_ALPHAARG2), D3DTA_CURRENT);
        EXPECT_EQ(d->texture_stage_state(stage, D3DTSS_TEXCOORDINDEX), stage);
        EXPECT_EQ(d->texture_stage_state(stage, D3DTSS_TEXTURETRANSFORMFLAGS), D3DTTFF_DISABLE);
        EXPECT_EQ(d->sampler_state(stage, D3DSAMP_MINFILTER), D3DTEXF_POINT);
        EXPECT_EQ(d->sampler_state(stage, D3DSAMP_MAGFILTER), D3DTEXF_POINT);
        EXPECT_EQ(d->sampler_state(stage, D3DSAMP_MIPFILTER), D3DTEXF_NONE);
        EXPECT_EQ(d->sampler_state(stage, D3DSAMP_ADDRESSU), D3DTADDRESS_WRAP);
        EXPECT_EQ(d->sampler_state(stage, D3DSAMP_ADDRESSV), D3DTADDRESS_WRAP);
        EXPECT_EQ(d->texture(stage), nullptr);
    }
    Matrix identity = translation(0, 0, 0);
    // memcmp compares bits, so each transform must be exactly the identity, not just equal as
    // floats.
    for (auto type : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_TEXTURE0})
        EXPECT_EQ(std::memcmp(&d->transform(type), &identity, sizeof(Matrix)), 0);
    // A linear ramp: the high byte of each 16-bit entry is its index, e.g. entry 128 lies in
    // 0x8000..0x80FF.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(d->gamma_ramp().red[i] >> 8, i);
        EXPECT_EQ(d->gamma_ramp().blue[i] >> 8, i);
    }
    D3DMATERIAL9 zero{};
    EXPECT_EQ(std::memcmp(&d->material(), &zero, sizeof zero), 0);
    EXPECT_FALSE(d->recording_state_block());
}

// Ten set calls, four changes: CULLMODE NONE, the sampler's LINEAR, the world matrix and the FVF
// pass; the CCW and MODULATE defaults and the five repeats make the six filtered.
TEST(DeviceFiltering, RedundantStateNeverReachesTheBackend) {
    DevicePtr d = recording_device();
    RecordingBackend* rec = recording_backend(*d);
    ASSERT_NE(rec, nullptr);

    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);  // the default already
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetSamplerState(3, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(3, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Matrix t = translation(1, 2, 3);
    d->SetTransform(D3DTS_WORLD, &t);
    d->SetTransform(D3DTS_WORLD, &t);
    d->SetFVF(0x142);
    d->SetFVF(0x142);

    // The backend saw only the one real CULLMODE change, not the default CCW or the repeat.
    EXPECT_EQ(rec->render_state_values(D3DRS_CULLMODE), std::vector<uint32_t>{D3DCULL_NONE});
    EXPECT_EQ(rec->count(RecordedEvent::State), 4u);
    EXPECT_EQ(d->stats().backend_states, 4u);
    EXPECT_EQ(d->stats().filtered_states, 6u);
    EXPECT_EQ(d->render_state(D3DRS_CULLMODE), D3DCULL_NONE);
    EXPECT_EQ(d->sampler_state(3, D3DSAMP_MINFILTER), D3DTEXF_LINEAR);
}

// Each call is one past a limit: eight stages and eight texture slots (0..7), sixteen samplers, an
// unknown transform, a null matrix; none may reach the backend.
TEST(DeviceFiltering, OutOfRangeStateIsRefusedAndChangesNothing) {
    DevicePtr d = recording_device();
    EXPECT_EQ(d->SetRenderState(D3DRENDERSTATETYPE(D3DRS_COUNT), 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(D3DTSS_COUNT), 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetSamplerState(16, D3DSAMP_MINFILTER, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetTexture(8, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetTransform(D3DTRANSFORMSTATETYPE(99), &d->transform(D3DTS_WORLD)), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetTransform(D3DTS_WORLD, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(recording_backend(*d)->count(RecordedEvent::State), 0u);
}

// While recording, sets go into the block without touching the device and without the redundancy
// filter, so six calls give six entries.
TEST(DeviceStateBlock, RecordsWithoutApplyingAndReplaysOnlyWhatItRecorded) {
    DevicePtr d = recording_device();
    RecordingBackend* rec = recording_backend(*d);
    DeviceTexture* tex = nullptr;
    ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);

    ASSERT_EQ(d->BeginStateBlock(), D3D_OK);
    EXPECT_TRUE(d->recording_state_block());
    // A second Begin while one block records is refused; recording does not nest.
    EXPECT_EQ(d->BeginStateBlock(), D3DERR_INVALIDCALL);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZWRITEENABLE, 1);  // equal to the current value, still recorded
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetTexture(0, tex);
    D3DMATERIAL9 mat{};
    mat.Diffuse = {0.5f, 0.25f, 1, 0.5f};
    d->SetMaterial(&mat);
    StateBlock* block = nullptr;
    ASSERT_EQ(d->EndStateBlock(&block), D3D_OK);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->entries().size(), 6u);

    // Nothing was applied while recording.
    EXPECT_EQ(rec->count(RecordedEvent::State), 0u);
    // The device still holds its defaults: CULLMODE stays CCW and slot 0 stays empty.
    EXPECT_EQ(d->render_state(D3DRS_CULLMODE), D3DCULL_CCW);
    EXPECT_EQ(d->texture(0), nullptr);

    // The block keeps its texture alive after the program lets go of it.
    EXPECT_EQ(tex->Release(), 1u);

    d->SetRenderState(D3DRS_LIGHTING, 0);  // not in the block: must survive Apply
    rec->clear_events();
    // Apply sets only the block's six entries and passes each through the usual filter against the
    // device's current values.
    ASSERT_EQ(block->Apply(), D3D_OK);
    EXPECT_EQ(d->render_state(D3DRS_CULLMODE), D3DCULL_NONE);
    EXPECT_EQ(d->render_state(D3DRS_LIGHTING), 0u);
    EXPECT_EQ(d->texture_stage_state(1, D3DTSS_COLOROP), D3DTOP_ADD);
    EXPECT_EQ(d->sampler_state(0, D3DSAMP_ADDRESSU), D3DTADDRESS_CLAMP);
    EXPECT_EQ(d->texture(0), tex);
    EXPECT_EQ(d->material().Diffuse.g, 0.25f);
    // ZWRITEENABLE was already 1: filtered, so five changes reach the backend.
    EXPECT_EQ(rec->count(RecordedEvent::State), 5u);

    // A second apply changes nothing and reaches the backend with nothing.
    rec->clear_events();
    // Every value already matches, so all six entries are filtered out.
    block->Apply();
    EXPECT_EQ(rec->count(RecordedEvent::State), 0u);

    // Dropping the block leaves tex bound in slot 0, so it stays alive until the next line.
    block->Release();
    d->SetTexture(0, nullptr);  // the last reference goes here
}

// The first block holds two CULLMODE entries, NONE then CW, and must replay both in that order.
TEST(DeviceStateBlock, ReplaysInRecordedOrderAndIntoABlockBeingRecorded) {
    DevicePtr d = recording_device();
    RecordingBackend* rec = recording_backend(*d);
    StateBlock* first = nullptr;
    StateBlock* second = nullptr;
    d->BeginStateBlock();
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    d->EndStateBlock(&first);

    // Applied while another block records, the first block lands in it.
    d->BeginStateBlock();
    // Applying while second records copies first's entries into second and changes nothing, which
    // is why CULLMODE is still CCW below.
    first->Apply();
    d->EndStateBlock(&second);
    EXPECT_EQ(d->render_state(D3DRS_CULLMODE), D3DCULL_CCW);
    EXPECT_EQ(second->entries().size(), 2u);

    // The replay reaches the backend as NONE then CW, leaving CW current.
    second->Apply();
    EXPECT_EQ(d->render_state(D3DRS_CULLMODE), D3DCULL_CW);
    EXPECT_EQ(rec->render_state_values(D3DRS_CULLMODE), (std::vector<uint32_t>{D3DCULL_NONE, D3DCULL_CW}));
    first->Release();
    second->Release();
}

TEST(DeviceStateBlock, EndWithoutBeginFails) {
    DevicePtr d = recording_device();
    // A non-null pointer, so the test can see EndStateBlock write null when it fails.
    StateBlock* block = reinterpret_cast<StateBlock*>(1);
    EXPECT_EQ(d->EndStateBlock(&block), D3DERR_INVALIDCALL);
    EXPECT_EQ(block, nullptr);
}

TEST(DeviceCallLog, LogsEveryCallBeforeFiltering) {
    std::vector<std::string> log;  // outlives the device, whose Release is logged too
    DevicePtr d = recording_device();
    // The device writes to the vector through this pointer, so the vector has to outlive it.
    d->set_call_log(&log);
    VertexBuffer* vb = nullptr;
    d->CreateVertexBuffer(96, 0, 0x142, D3DPOOL_MANAGED, &vb, nullptr);
    d->SetRenderState(D3DRS_CULLMODE, 1);
    d->SetRenderState(D3DRS_CULLMODE, 1);
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    d->SetStreamSource(0, vb, 0, 24);
    d->SetFVF(0x142);
    d->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    d->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
    d->BeginStateBlock();
    d->SetRenderState(D3DRS_LIGHTING, 0);
    StateBlock* block = nullptr;
    d->EndStateBlock(&block);
    block->Apply();  // one line: the replayed sets are not calls
    block->Release();
    // Values are logged in decimal as passed, e.g. FVF 0x142 as 322; both CULLMODE calls appear
    // because logging comes before filtering, and objects are named by kind and creation number,
    // vb#1 then sb#2.
    std::vector<std::string> expected = {
        "CreateVertexBuffer(96, 0, 322, 1)",
        "SetRenderState(22, 1)",
        "SetRenderState(22, 1)",
        "SetTextureStageState(0, 11, 196608)",
        "SetStreamSource(0, vb#1, 0, 24)",
        "SetFVF(322)",
        "DrawPrimitive(6, 0, 2)",
        "SetStreamSource(0, null, 0, 0)",
        "Release(vb#1)",
        "BeginStateBlock()",
        "SetRenderState(137, 0)",
        "EndStateBlock()",
        "StateBlock::Apply(sb#2)",
        "Release(sb#2)",
    };
    EXPECT_EQ(log, expected);
}

TEST(DeviceObjects, BoundObjectsStayAliveAndOutlivingTheDeviceIsSafe) {
    // A raw pointer, because the test releases the device itself and checks the count it returns.
    Device* d = create_recording_device();
    VertexBuffer* vb = nullptr;
    DeviceTexture* tex = nullptr;
    ASSERT_EQ(d->CreateVertexBuffer(96, 0, 0x142, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    ASSERT_EQ(d->CreateTexture(8, 2, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    EXPECT_EQ(tex->GetLevelCount(), 4u);  // 8x2, 4x1, 2x1, 1x1
    D3DSURFACE_DESC desc{};
    // Level 3 is the last, 1x1; level 4 is past the chain and refused.
    ASSERT_EQ(tex->GetLevelDesc(3, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 1u);
    EXPECT_EQ(desc.Height, 1u);
    EXPECT_EQ(tex->GetLevelDesc(4, &desc), D3DERR_INVALIDCALL);

    // Binding adds a reference: vb goes 1 to 2, so the program's Release leaves 1.
    d->SetStreamSource(0, vb, 0, 24);
    d->SetTexture(0, tex);
    EXPECT_EQ(vb->Release(), 1u);  // the device still holds it
    tex->AddRef();                 // the program keeps this one past the device
    EXPECT_EQ(tex->Release(), 2u);
    // tex stands at 2 (binding plus the AddRef); destroying the device drops its bindings, freeing
    // vb and leaving tex at 1.
    EXPECT_EQ(d->Release(), 0u);
    // The device is gone; the texture's CPU copy is still there to release.
    EXPECT_EQ(tex->Release(), 0u);
}

// Each call is refused and leaves its out-pointer null: a zero-byte buffer, an index buffer with a
// colour format, a zero width, a depth format, and four levels for a 4x4 texture whose chain (4x4,
// 2x2, 1x1) has only three.
TEST(DeviceObjects, CreationRefusesWhatItCannotHold) {
    DevicePtr d = recording_device();
    VertexBuffer* vb = nullptr;
    IndexBuffer* ib = nullptr;
    DeviceTexture* tex = nullptr;
    EXPECT_EQ(d->CreateVertexBuffer(0, 0, 0x142, D3DPOOL_MANAGED, &vb, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CreateIndexBuffer(6, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ib, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, &tex, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CreateTexture(4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb, nullptr);
    EXPECT_EQ(ib, nullptr);
    EXPECT_EQ(tex, nullptr);
}

TEST(DeviceObjects, LockGivesTheWholeBufferOrARangeInside) {
    DevicePtr d = recording_device();
    VertexBuffer* vb = nullptr;
    ASSERT_EQ(d->CreateVertexBuffer(96, 0, 0x142, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* p = nullptr;
    // Offset 0 and size 0 lock the whole 96 bytes, so the pointer is the start of the contents.
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    EXPECT_EQ(p, vb->contents());
    std::memset(p, 0xAB, 96);
    // The generation read before Unlock must differ from the one after it.
    uint32_t before = vb->generation();
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_NE(vb->generation(), before);
    EXPECT_EQ(vb->contents()[95], 0xAB);

    // Size 0 means to the end, here bytes 24..95.
    ASSERT_EQ(vb->Lock(24, 0, &p, 0), D3D_OK);  // from 24 to the end
    EXPECT_EQ(p, vb->contents() + 24);
    vb->Unlock();
    // 90 + 7 = 97 runs past the 96 bytes, so the lock fails and the pointer is set to null; offset
    // 97 fails likewise, and Unlock with no lock held is refused.
    EXPECT_EQ(vb->Lock(90, 7, &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(vb->Lock(97, 0, &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    vb->Release();
}

TEST(DevicePresent, LostDeviceAndGammaOnTheRecordedPicture) {
    DevicePtr d = recording_device();
    D3DGAMMARAMP ramp{};
    // Inverts each channel: entry i holds (255 - i) << 8, so entry 0 is 0xFF00; green entry 0 is
    // then set to 0x4000 apart from the rest.
    for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = uint16_t((255 - i) << 8);
    ramp.green[0] = 0x4000;
    d->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    int frames = 0;
    // The sink runs once per successful Present with the picture after gamma, and frames is
    // captured by reference to count the calls.
    d->set_present_sink([&](const uint8_t* rgb, int w, int h) {
        ++frames;
        EXPECT_EQ(w, 800);
        EXPECT_EQ(h, 600);
        EXPECT_EQ(rgb[0], 255);  // black through the inverted ramp
        EXPECT_EQ(rgb[1], 0x40);
    });
    EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // A lost device fails Present without calling the sink or counting a present, so frames and
    // stats both stay at 1.
    d->set_lost(true);
    EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(d->stats().presents, 1u);
}

}  // namespace
