// What a material records into its state block, and what every apply sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "material/material.h"
#include "render/device.h"
#include "tests/support/resource_files.h"
#include "tests/support/scratch_data_dir.h"

namespace {

// Each test gets a fresh recording device with `log` attached to receive its calls as text;
// TearDown detaches the log before releasing the device, so the device keeps no pointer to this
// member vector once the fixture is gone.
class MaterialState : public ::testing::Test {
protected:
    void SetUp() override {
        g_device = create_recording_device();
        g_device->set_call_log(&log);
    }
    void TearDown() override {
        g_device->set_call_log(nullptr);
        g_device->Release();
        g_device = nullptr;
    }

    // The block as readable lines, in the order it was recorded.
    static std::vector<std::string> recorded(const Material& m) {
        std::vector<std::string> lines;
        // A material with no block, never applied or already released, yields an empty list
        // instead of dereferencing null.
        if (!m.state_block) return lines;
        for (const StateBlock::Entry& e : m.state_block->entries()) {
            // Each entry becomes one line: "RS state = value", "TSS stage type = value", "SAMP
            // sampler type = value" or "TEX stage set/none"; any other kind becomes "other", so it
            // shows up as a mismatch instead of being dropped.
            switch (e.kind) {
            case StateBlock::Entry::RenderState:
                lines.push_back("RS " + std::to_string(e.a) + " = " + std::to_string(e.value));
                break;
            case StateBlock::Entry::TextureStageState:
                lines.push_back("TSS " + std::to_string(e.a) + " " + std::to_string(e.b) + " = " +
                                std::to_string(e.value));
                break;
            case StateBlock::Entry::SamplerState:
                lines.push_back("SAMP " + std::to_string(e.a) + " " + std::to_string(e.b) + " = " +
                                std::to_string(e.value));
                break;
            case StateBlock::Entry::Texture:
                lines.push_back("TEX " + std::to_string(e.a) + (e.texture ? " set" : " none"));
                break;
            default:
                lines.push_back("other");
            }
        }
        return lines;
    }

    std::vector<std::string> log;
};

// Render states common to every material, after the blend and cull states.
const std::vector<std::string> kFixedStates = {
    "RS 29 = 0",                   // specular off
    "RS 7 = 1", "RS 14 = 1",       // depth test, depth writes
    "RS 143 = 0", "RS 141 = 1", "RS 145 = 0", "RS 60 = 4294967295",
};

// Joins the pieces in order, so expected blocks can be built from shared runs such as
// kFixedStates.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The expected block has blend flag 27 at 0 with no factor states, cull 22 at 3, the fixed states,
// then stage 0 disabled with no texture; there is no RS 137 line, which below only a material with
// lit false records.
TEST_F(MaterialState, DefaultMaterialRecordsNoBlendFactorsAndNoLighting) {
    Material m;
    m.apply(true, true);
    ASSERT_NE(m.state_block, nullptr);
    EXPECT_EQ(recorded(m), concat({{"RS 27 = 0", "RS 22 = 3"},
                                   kFixedStates,
                                   {"TSS 0 1 = 1", "TSS 0 4 = 1", "TEX 0 none"}}));
    // Every test releases the block that apply recorded.
    m.release();
}

TEST_F(MaterialState, BlendCullDepthAndLighting) {
    struct Case {
        int32_t src, dst;
        bool lit;
        std::vector<std::string> head;
    };
    // Only the head of each block is compared. The pair 2, 1 records 27 = 0 and leaves out the
    // factor states 19 and 20; the other pairs record both factors and then 27 = 1. With lit
    // false, 137 = 0 follows the cull state.
    const Case cases[] = {
        {2, 1, true, {"RS 27 = 0", "RS 22 = 3"}},                              // ONE, ZERO: off
        {2, 2, true, {"RS 19 = 2", "RS 20 = 2", "RS 27 = 1", "RS 22 = 3"}},    // ONE, ONE: on
        {5, 6, true, {"RS 19 = 5", "RS 20 = 6", "RS 27 = 1", "RS 22 = 3"}},
        {1, 1, false, {"RS 19 = 1", "RS 20 = 1", "RS 27 = 1", "RS 22 = 3", "RS 137 = 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.src) + "/" + std::to_string(c.dst));
        Material m;
        m.srcblend = c.src;
        m.dstblend = c.dst;
        m.lit = c.lit;
        m.apply(true, true);
        std::vector<std::string> lines = recorded(m);
        // Guards the iterator arithmetic below, which would run past the end of a shorter vector.
        ASSERT_GE(lines.size(), c.head.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + long(c.head.size())), c.head);
        m.release();
    }

    // With blending off the block starts 27, 22, 29, 7, 14, so indices 1, 3 and 4 hold cull, depth
    // test and depth writes, here 1, 2 and 0 from the fields.
    Material modes;
    modes.cull_mode = 1;
    modes.zbuffer_mode = 2;
    modes.zbuffer_write = false;
    modes.apply(true, true);
    std::vector<std::string> lines = recorded(modes);
    EXPECT_EQ(lines[1], "RS 22 = 1");
    EXPECT_EQ(lines[3], "RS 7 = 2");
    EXPECT_EQ(lines[4], "RS 14 = 0");
    modes.release();
}

// Adds two 2x2 bitmaps in a scratch data directory on top of the base fixture's device and call
// log.
class MaterialTextures : public MaterialState {
protected:
    void SetUp() override {
        MaterialState::SetUp();
        dir.write("base.bmp", bmp_picture(2, 2, 255, 255, 255));
        dir.write("env.bmp", bmp_picture(2, 2, 0, 0, 255));
    }
    ScratchDataDir dir;
};

TEST_F(MaterialTextures, BaseTextureOnStageZeroEnvironmentMapAfterIt) {
    // The base texture takes 10 lines on stage 0, ending in its TEX line.
    const std::vector<std::string> base = {"TSS 0 11 = 0", "TSS 0 1 = 4", "TSS 0 2 = 2", "TSS 0 3 = 1",
                                           "TSS 0 4 = 4",  "TSS 0 5 = 2", "TSS 0 6 = 0", "SAMP 0 1 = 1",
                                           "SAMP 0 2 = 1", "TEX 0 set"};
    // The environment map goes on stage 1 when a base texture holds stage 0, and on stage 0
    // otherwise; disabled(s) closes the list at the next stage.
    auto envmap_on = [](int s) {
        const std::string n = std::to_string(s);
        return std::vector<std::string>{"TSS " + n + " 11 = 196608", "TSS " + n + " 1 = 7", "TSS " + n + " 2 = 2",
                                        "TSS " + n + " 3 = 1",        "TSS " + n + " 4 = 2", "TSS " + n + " 5 = 1",
                                        "SAMP " + n + " 1 = 1",       "SAMP " + n + " 2 = 1", "TEX " + n + " set"};
    };
    auto disabled = [](int s) {
        const std::string n = std::to_string(s);
        return std::vector<std::string>{"TSS " + n + " 1 = 1", "TSS " + n + " 4 = 1", "TEX " + n + " none"};
    };
    const std::vector<std::string> head = concat({{"RS 27 = 0", "RS 22 = 3"}, kFixedStates});

    // both.xml names the envmap before the texture, yet the base texture still lands on stage 0,
    // so element order in the file does not decide stage order.
    dir.write("both.xml", "<m><envmap file=\"env.bmp\"/><texture file=\"base.bmp\"/></m>");
    dir.write("env.xml", "<m><envmap file=\"env.bmp\"/></m>");
    dir.write("base.xml", "<m><texture file=\"base.bmp\"/></m>");
    MaterialCache cache;
    Material* both = cache.get("both.xml");
    both->apply(true, true);
    EXPECT_EQ(recorded(*both), concat({head, base, envmap_on(1), disabled(2)}));
    // The block holds the very device textures of the records.
    const auto& entries = both->state_block->entries();
    // head.size() + 9 is the base's TEX line; head.size() + 18 is the envmap's TEX line (10 base
    // lines, then the ninth envmap line).
    EXPECT_EQ(entries[head.size() + 9].texture, both->texture->texture);
    EXPECT_EQ(entries[head.size() + 18].texture, both->envmap->texture);

    Material* env = cache.get("env.xml");
    env->apply(true, true);
    EXPECT_EQ(recorded(*env), concat({head, envmap_on(0), disabled(1)}));

    Material* plain = cache.get("base.xml");
    plain->apply(true, true);
    EXPECT_EQ(recorded(*plain), concat({head, base, disabled(1)}));
}

// The first apply flag scales ambient and emissive, and the second scales diffuse, specular and
// power. Specular is shinyness times the colour: 2 × (1, 0.5, 0.25) gives (2, 1, 0.5).
TEST_F(MaterialState, ApplySendsTheColours) {
    Material m;
    m.ambient = {0.2f, 0.3f, 0.4f, 0.9f};
    m.emissive = {0.5f, 0.6f, 0.7f, 0.8f};
    m.diffuse = {0.1f, 0.2f, 0.3f, 0.5f};
    m.specular = {1.0f, 0.5f, 0.25f, 1.0f};
    m.shinyness = 2.0f;
    m.power = 8.0f;

    struct Case {
        bool first, second;
    };
    for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(c.first) + std::to_string(c.second));
        m.apply(c.first, c.second);
        // Reads what the last SetMaterial sent to the device.
        const D3DMATERIAL9& d = g_device->material();
        const float a = c.first ? 1.0f : 0.0f, s = c.second ? 1.0f : 0.0f;
        EXPECT_EQ(d.Ambient.r, 0.2f * a);
        EXPECT_EQ(d.Ambient.b, 0.4f * a);
        EXPECT_EQ(d.Ambient.a, 0.0f);  // ambient and emissive alpha are always 0
        EXPECT_EQ(d.Emissive.g, 0.6f * a);
        EXPECT_EQ(d.Emissive.a, 0.0f);
        EXPECT_EQ(d.Diffuse.r, 0.1f * s);
        EXPECT_EQ(d.Diffuse.a, 0.5f * s);
        EXPECT_EQ(d.Specular.r, 2.0f * s);
        EXPECT_EQ(d.Specular.g, 1.0f * s);
        EXPECT_EQ(d.Specular.b, 0.5f * s);
        EXPECT_EQ(d.Specular.a, 0.0f);
        EXPECT_EQ(d.Power, 8.0f * s);
    }
    // With shinyness 0 the specular colour sent is zero, even though the field itself is nonzero.
    m.shinyness = 0.0f;
    m.apply(true, true);
    EXPECT_EQ(g_device->material().Specular.r, 0.0f);
    m.release();
}

// The first apply records the block with cull at its default 3. Later applies only replay that
// block, so a change to the field after recording has no effect until record_state runs.
TEST_F(MaterialState, LaterAppliesReplayTheFirstBlock) {
    Material m;
    m.apply(true, true);
    StateBlock* first = m.state_block;
    EXPECT_EQ(g_device->render_state(D3DRS_COLORVERTEX), 1u);

    // Someone else changes the state; the next apply puts the material's back
    // without recording again, even though a field changed meanwhile.
    g_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m.cull_mode = D3DCULL_CW;
    // Cleared so that only this apply's calls are counted.
    log.clear();
    m.apply(true, true);
    EXPECT_EQ(m.state_block, first);
    // One material record and one block replay, nothing recorded.
    ASSERT_EQ(log.size(), 2u) << testing::PrintToString(log);
    EXPECT_EQ(log[0].rfind("SetMaterial(", 0), 0u);
    EXPECT_EQ(log[1].rfind("StateBlock::Apply(", 0), 0u);
    // CCW is the default cull value the block recorded, not the CW now in the field.
    EXPECT_EQ(g_device->render_state(D3DRS_CULLMODE), uint32_t(D3DCULL_CCW));

    // Rebuilds the block from the current fields; the test checks only that a block exists, not
    // that the pointer changed.
    m.record_state();  // an explicit re-record picks the field up
    EXPECT_NE(m.state_block, nullptr);
    m.apply(true, true);
    EXPECT_EQ(g_device->render_state(D3DRS_CULLMODE), uint32_t(D3DCULL_CW));
    m.release();
    EXPECT_EQ(m.state_block, nullptr);
}

// Releasing a material that was never applied sends no device call and leaves the block null.
TEST_F(MaterialState, ReleaseWithoutApplyDoesNothing) {
    Material m;
    m.release();
    EXPECT_EQ(m.state_block, nullptr);
    EXPECT_TRUE(log.empty());
}

}  // namespace
