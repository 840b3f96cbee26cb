/*
 * Checks ImageLayer against a recording device rather than real drawing. The tests cover what
 * construction sets up, the four vertices written for a given height and scroll, the exact order
 * of device calls in one draw, when blending is switched on, how opacity becomes the texture
 * factor, the texture rotation, and which device state a draw overwrites or leaves alone. For each
 * test the fixture makes the recording device the global one and restores the previous device
 * afterwards. Layers are built on fresh textures 64 wide, and logged_draw captures the calls of
 * exactly one draw by attaching a log just around it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "render/device.h"
#include "render/image_layer.h"
#include "resources/texture_cache.h"

namespace {

// Short names for the blend pair the tests use for opaque draws, the pair for which no blend
// factors are set.
constexpr uint32_t kOne = D3DBLEND_ONE, kZero = D3DBLEND_ZERO;

class ImageLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous global device is kept so that TearDown can put it back and later tests see
        // what they saw before.
        previous_ = g_device;
        device_ = create_recording_device();
        g_device = device_;
    }
    void TearDown() override {
        // Layers go first because each holds a pointer into textures_. The textures are released
        // next, and the device only after them.
        layers_.clear();
        for (Texture& t : textures_)
            if (t.texture) t.texture->Release();
        g_device = previous_;
        device_->Release();
    }

    // A layer on a fresh texture of the given height (width 64).
    ImageLayer& layer(uint32_t height) {
        DeviceTexture* t = nullptr;
        // EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void,
        // and this one returns a reference.
        EXPECT_EQ(D3D_OK, device_->CreateTexture(64, height, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr));
        textures_.push_back(Texture{t});
        // textures_.back() stays valid for the layer's lifetime because push_back on a deque never
        // moves the elements already stored.
        layers_.push_back(std::make_unique<ImageLayer>(&textures_.back()));
        return *layers_.back();
    }

    // The draw's calls with the arguments that name objects cut off.
    std::vector<std::string> logged_draw(ImageLayer& l, uint32_t src, uint32_t dst, float opacity, float angle,
                                         int32_t scroll) {
        std::vector<std::string> log;
        device_->set_call_log(&log);
        l.draw(src, dst, opacity, angle, scroll);
        device_->set_call_log(nullptr);
        std::vector<std::string> calls;
        for (const std::string& line : log) {
            // Calls whose later arguments name objects are cut at the first comma, leaving for
            // example "SetTexture(0". Other Set and Draw calls are kept whole, and every other log
            // line is dropped.
            if (line.rfind("SetTexture(", 0) == 0 || line.rfind("SetTransform(", 0) == 0 ||
                line.rfind("SetStreamSource(", 0) == 0)
                calls.push_back(line.substr(0, line.find(',')));
            else if (line.rfind("Set", 0) == 0 || line.rfind("Draw", 0) == 0)
                calls.push_back(line);
        }
        return calls;
    }

    const LayerVertex* vertices(const ImageLayer& l) const {
        // Reads the buffer as the last draw left it: four LayerVertex records.
        return reinterpret_cast<const LayerVertex*>(l.vertex_buffer->contents());
    }

    Device* device_ = nullptr;

private:
    Device* previous_ = nullptr;
    std::deque<Texture> textures_;  // layers keep pointers into it
    std::vector<std::unique_ptr<ImageLayer>> layers_;
};

}  // namespace

TEST_F(ImageLayerTest, ConstructionReadsTheTextureHeightAndMakesAFourVertexBuffer) {
    ImageLayer& l = layer(1024);
    EXPECT_FLOAT_EQ(1024.0f, l.texture_height);
    ASSERT_NE(nullptr, l.vertex_buffer);
    // Four vertices of 24 bytes each: three position floats, a colour and two texture coordinates.
    EXPECT_EQ(96u, l.vertex_buffer->length());
    // 0x142 is D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, which matches that layout and the
    // SetFVF(322) a draw issues.
    EXPECT_EQ(0x142u, l.vertex_buffer->fvf());
    EXPECT_EQ(0.0f, l.offset_x);
    EXPECT_EQ(0.0f, l.offset_y);
    EXPECT_EQ(1.0f, l.scale_x);
    EXPECT_EQ(1.0f, l.scale_y);
    l.release();
    EXPECT_EQ(nullptr, l.vertex_buffer);
    l.release();  // a second release does nothing
}

TEST_F(ImageLayerTest, TextureCoordinatesFollowHeightAndScroll) {
    // v of the screen's top edge and bottom edge, in 1/4096ths.
    const struct {
        uint32_t height;
        int32_t scroll;
        float top_4096, bottom_4096;
    } cases[] = {
        {512, 0, 4, 4100},      {512, 100, 804, 4900},    {512, -100, -796, 3300},
        {1024, 0, 1, 1025},     {1024, 100, 101, 1125},   {1024, -100, -99, 925},
        {256, 0, 4, 4100},      {256, 100, 1604, 5700},   {256, -100, -1596, 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("height " + std::to_string(c.height) + ", scroll " + std::to_string(c.scroll));
        ImageLayer& l = layer(c.height);
        l.draw(kOne, kZero, 1.0f, 0.0f, c.scroll);
        const LayerVertex* v = vertices(l);
        // For height 512 the top v is (scroll + 0.5) / 512. Scroll 100 gives 100.5 / 512 =
        // 804/4096, and the bottom lies one whole unit lower, at 4900. The rows for 256 and 1024
        // are fixed values checked the same way.
        const float top = c.top_4096 / 4096.0f, bottom = c.bottom_4096 / 4096.0f;
        const float left = 1.0f / 1024.0f, right = 1.0f + 1.0f / 1024.0f;
        // The corners go bottom-left, top-left, top-right, bottom-right, so the two-triangle fan
        // of DrawPrimitive(6, 0, 2) covers the screen. The colour is white with zero alpha.
        const LayerVertex expected[4] = {
            {-1, -1, 0, 0x00FFFFFF, left, bottom},
            {-1, 1, 0, 0x00FFFFFF, left, top},
            {1, 1, 0, 0x00FFFFFF, right, top},
            {1, -1, 0, 0x00FFFFFF, right, bottom},
        };
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("vertex " + std::to_string(i));
            EXPECT_EQ(expected[i].x, v[i].x);
            EXPECT_EQ(expected[i].y, v[i].y);
            EXPECT_EQ(expected[i].z, v[i].z);
            EXPECT_EQ(expected[i].diffuse, v[i].diffuse);
            // Only the texture coordinates get a tolerance; positions and colour must match
            // exactly.
            EXPECT_FLOAT_EQ(expected[i].u, v[i].u);
            EXPECT_FLOAT_EQ(expected[i].v, v[i].v);
        }
    }
}

TEST_F(ImageLayerTest, AnOpaqueDrawSetsItsStatesInOrder) {
    ImageLayer& l = layer(512);
    // The numbers are D3D9 enum values. State 60 is the texture factor, 0xFF000000 here for full
    // opacity, and 27 is alpha blending, switched off before the draw and again after it. No
    // source or destination factor (19, 20) is set for the one/zero pair.
    const std::vector<std::string> expected = {
        "SetTexture(0",
        "SetTextureStageState(0, 24, 0)",
        "SetTextureStageState(0, 11, 0)",
        "SetTextureStageState(0, 2, 2)",
        "SetTextureStageState(0, 1, 2)",
        "SetRenderState(60, 4278190080)",
        "SetTextureStageState(0, 5, 2)",
        "SetTextureStageState(0, 6, 3)",
        "SetTextureStageState(0, 4, 4)",
        "SetSamplerState(0, 1, 3)",
        "SetSamplerState(0, 2, 3)",
        "SetTextureStageState(1, 1, 1)",
        "SetTextureStageState(1, 4, 1)",
        "SetTransform(3",
        "SetTransform(2",
        "SetTransform(256",
        "SetTransform(256",
        "SetRenderState(22, 1)",
        "SetRenderState(137, 0)",
        "SetRenderState(27, 0)",
        "SetFVF(322)",
        "SetStreamSource(0",
        "DrawPrimitive(6, 0, 2)",
        "SetRenderState(27, 0)",
    };
    EXPECT_EQ(expected, logged_draw(l, kOne, kZero, 1.0f, 0.0f, 0));
}

TEST_F(ImageLayerTest, BlendingIsOnOnlyForPairsOtherThanOneZeroAndOffAfterwards) {
    const struct {
        uint32_t source, destination;
        bool blends;
    } cases[] = {{2, 1, false}, {1, 2, true}, {9, 1, true}, {5, 9, true}, {2, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + ", " + std::to_string(c.destination));
        ImageLayer& l = layer(512);
        const std::vector<std::string> calls = logged_draw(l, c.source, c.destination, 0.5f, 0.0f, 0);
        const std::string src = "SetRenderState(19, " + std::to_string(c.source) + ")";
        const std::string dst = "SetRenderState(20, " + std::to_string(c.destination) + ")";
        // Gives the index of a call, or calls.size() when it is absent, which the opaque branch
        // relies on.
        auto at = [&](const std::string& s) { return std::find(calls.begin(), calls.end(), s) - calls.begin(); };
        const long draw = at("DrawPrimitive(6, 0, 2)");
        if (c.blends) {
            EXPECT_LT(at(src), at(dst));
            EXPECT_LT(at(dst), at("SetRenderState(27, 1)"));
            EXPECT_LT(at("SetRenderState(27, 1)"), draw);
        } else {
            EXPECT_EQ(long(calls.size()), at("SetRenderState(27, 1)")) << "blending enabled";
            EXPECT_EQ(long(calls.size()), at("SetRenderState(19, 2)")) << "factors set though not blending";
        }
        // Whatever the pair, the last call switches blending off and the device is left with it
        // off.
        EXPECT_EQ("SetRenderState(27, 0)", calls.back());
        EXPECT_EQ(0u, device_->render_state(D3DRS_ALPHABLENDENABLE));
    }
}

TEST_F(ImageLayerTest, OpacityIsClampedIntoTheTextureFactorAlpha) {
    const struct {
        float opacity;
        uint32_t factor;
    } cases[] = {
        {1.7f, 0xFF000000u}, {1.0f, 0xFF000000u}, {0.5f, 0x7F000000u}, {0.999f, 0xFE000000u},
        {0.0f, 0x00000000u}, {-0.2f, 0x00000000u}, {0.03f * 50.0f, 0xFF000000u}, {0.01f * 50.0f, 0x7F000000u},
        {std::nanf(""), 0x00000000u}, {INFINITY, 0xFF000000u},
    };
    // One layer serves every case, so each draw must rewrite the factor rather than keep the one
    // from the draw before.
    ImageLayer& l = layer(512);
    for (const auto& c : cases) {
        l.draw(D3DBLEND_SRCALPHA, D3DBLEND_DESTCOLOR, c.opacity, 0.0f, 0);
        EXPECT_EQ(c.factor, device_->render_state(D3DRS_TEXTUREFACTOR)) << "opacity " << c.opacity;
    }
}

TEST_F(ImageLayerTest, AnyNonZeroAngleTurnsThePictureAboutItsCentre) {
    ImageLayer& l = layer(512);
    // 1e-7 shows that any non-zero angle turns the transform on, with no threshold.
    for (float angle : {0.6f, 1e-7f, -2.0f}) {
        SCOPED_TRACE(angle);
        l.draw(kOne, kZero, 1.0f, angle, 0);
        EXPECT_EQ(uint32_t(D3DTTFF_COUNT2), device_->texture_stage_state(0, D3DTSS_TEXTURETRANSFORMFLAGS));
        const Matrix& q = device_->transform(D3DTS_TEXTURE0);
        // Texture coordinates (u, v) travel as the row (u, v, 1).
        auto apply = [&](float u, float v, int column) { return u * q.m[0][column] + v * q.m[1][column] + q.m[2][column]; };
        EXPECT_NEAR(0.5f, apply(0.5f, 0.5f, 0), 1e-6f) << "the centre stays";
        EXPECT_NEAR(0.5f, apply(0.5f, 0.5f, 1), 1e-6f);
        // Turning (1, 0.5) about (0.5, 0.5) gives (0.5 + 0.5 cos a, 0.5 + 0.5 sin a); for 0.6 that
        // is about (0.913, 0.782).
        EXPECT_NEAR(0.5f + 0.5f * std::cos(angle), apply(1.0f, 0.5f, 0), 1e-6f);
        EXPECT_NEAR(0.5f + 0.5f * std::sin(angle), apply(1.0f, 0.5f, 1), 1e-6f);
    }
    // The next unrotated draw switches the transform off again, without
    // setting a texture matrix.
    const std::vector<std::string> calls = logged_draw(l, kOne, kZero, 1.0f, 0.0f, 0);
    EXPECT_EQ(0u, device_->texture_stage_state(0, D3DTSS_TEXTURETRANSFORMFLAGS));
    // 16 is D3DTS_TEXTURE0, and "24, 2" would set the texture transform flags to COUNT2.
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "SetTransform(16"));
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "SetTextureStageState(0, 24, 2)"));
}

TEST_F(ImageLayerTest, LeavesItsOwnStateBehindAndDepthAndFiltersAlone) {
    ImageLayer& l = layer(512);
    // Someone else's state first.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device_->SetRenderState(D3DRS_LIGHTING, 1);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device_->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Matrix odd;
    odd.set_scaling(Vec3{3, 3, 3});
    device_->SetTransform(D3DTS_VIEW, &odd);
    device_->SetTransform(D3DTS_PROJECTION, &odd);

    l.offset_x = 0.5f;
    l.offset_y = 0.25f;
    l.scale_x = 2.0f;
    l.scale_y = 0.5f;
    l.draw(kOne, kZero, 1.0f, 0.0f, 0);

    // The draw binds the layer's own texture to stage 0.
    EXPECT_EQ(l.texture->texture, device_->texture(0));
    EXPECT_EQ(uint32_t(D3DCULL_NONE), device_->render_state(D3DRS_CULLMODE));
    EXPECT_EQ(0u, device_->render_state(D3DRS_LIGHTING));
    EXPECT_EQ(uint32_t(D3DTADDRESS_CLAMP), device_->sampler_state(0, D3DSAMP_ADDRESSU));
    EXPECT_EQ(uint32_t(D3DTADDRESS_CLAMP), device_->sampler_state(0, D3DSAMP_ADDRESSV));
    EXPECT_EQ(uint32_t(D3DTOP_DISABLE), device_->texture_stage_state(1, D3DTSS_COLOROP));
    EXPECT_EQ(uint32_t(D3DTOP_DISABLE), device_->texture_stage_state(1, D3DTSS_ALPHAOP));
    EXPECT_EQ(uint32_t(D3DTOP_SELECTARG1), device_->texture_stage_state(0, D3DTSS_COLOROP));
    EXPECT_EQ(uint32_t(D3DTOP_MODULATE), device_->texture_stage_state(0, D3DTSS_ALPHAOP));
    EXPECT_EQ(D3DTA_TFACTOR, device_->texture_stage_state(0, D3DTSS_ALPHAARG2));
    Matrix identity;
    identity.set_identity();
    for (auto slot : {D3DTS_VIEW, D3DTS_PROJECTION})
        for (int i = 0; i < 16; ++i) EXPECT_EQ(identity.m[i / 4][i % 4], device_->transform(slot).m[i / 4][i % 4]);
    // World: scale first, then move; a positive offset_y moves the quad down.
    const Matrix& w = device_->transform(D3DTS_WORLD);
    // The quad's corner (1, 1) goes through the world matrix: scaled to (2, 0.5), then moved by
    // (0.5, -0.25), giving (2.5, 0.25).
    const float x = 1 * w.m[0][0] + 1 * w.m[1][0] + w.m[3][0];
    const float y = 1 * w.m[0][1] + 1 * w.m[1][1] + w.m[3][1];
    EXPECT_FLOAT_EQ(2.5f, x);
    EXPECT_FLOAT_EQ(0.25f, y);
    // Untouched.
    EXPECT_EQ(uint32_t(D3DZB_FALSE), device_->render_state(D3DRS_ZENABLE));
    EXPECT_EQ(0u, device_->render_state(D3DRS_ZWRITEENABLE));
    EXPECT_EQ(uint32_t(D3DTEXF_LINEAR), device_->sampler_state(0, D3DSAMP_MAGFILTER));
}
