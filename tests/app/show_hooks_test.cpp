/*
 * Show is driven against a Device whose backend is a spy, which records each draw's texture, blend
 * state, texture factor and vertices, each clear, and the number of presents. The fixture swaps
 * the global g_device for the spied device in SetUp. In TearDown it destroys the show, then the
 * texture cache, before restoring the global and releasing the device. Tests load the show from a
 * scratch directory of three PNGs, then check load-time drawing and failure texts, the three-layer
 * composition, key scrolling, and the gamma ramp set on each update.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/show.h"
#include "platform/failure.h"
#include "platform/win32.h"
#include "render/device_backend.h"
#include "render/image_layer.h"
#include "resources/texture_cache.h"
#include "tests/support/picture_bytes.h"
#include "tests/support/scoped_work_dir.h"

namespace {

// What one draw saw: the texture, the blend and opacity state, and the
// vertices of the bound buffer.
struct SeenDraw {
    DeviceTexture* texture;
    // Raw render-state values: the alpha-blend switch, source and destination blend, and the
    // texture factor whose top byte carries opacity.
    uint32_t blend_enabled, source, destination, factor;
    std::vector<LayerVertex> vertices;
};

struct SeenClear {
    uint32_t flags;
    D3DCOLOR color;
    float z;
    uint32_t stencil;
};

// The spy holds pointers into the fixture's records, so what it saw stays readable while the
// Device owns the spy itself.
class SpyBackend : public DeviceBackend {
public:
    std::vector<SeenDraw>* draws;
    std::vector<SeenClear>* clears;
    int* presents;
    SpyBackend(std::vector<SeenDraw>* d, std::vector<SeenClear>* c, int* p) : draws(d), clears(c), presents(p) {}

    void state_changed(const StateChange&, const Device::State&) override {}
    void draw(const DrawCall& call, const Device::State& s) override {
        SeenDraw d{s.textures[0], s.render[D3DRS_ALPHABLENDENABLE], s.render[D3DRS_SRCBLEND],
                   s.render[D3DRS_DESTBLEND], s.render[D3DRS_TEXTUREFACTOR], {}};
        // The bound stream is read as LayerVertex, and element_count vertices are copied. The
        // draws seen here are four-vertex quads, drawn as DrawPrimitive(6, 0, 2), a two-triangle
        // fan.
        const auto* v = reinterpret_cast<const LayerVertex*>(s.stream->contents());
        d.vertices.assign(v, v + call.element_count);
        draws->push_back(d);
    }
    void clear(uint32_t flags, D3DCOLOR color, float z, uint32_t stencil) override {
        clears->push_back({flags, color, z, stencil});
    }
    void present(const Device::State&) override { ++*presents; }
    // Read-back returns a black 800 × 600 RGB buffer.
    std::vector<uint8_t> read_back(const Device::State&, int* width, int* height) override {
        *width = 800;
        *height = 600;
        return std::vector<uint8_t>(800 * 600 * 3);
    }
};

class ShowTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = g_device;
        // The Device takes ownership of the spy, and the spy writes into this fixture's vectors.
        device_ = new Device(std::make_unique<SpyBackend>(&draws_, &clears_, &presents_));
        g_device = device_;
        dir_.write("data/load.png", encode_png(TestPicture(4, 4), 3));
        dir_.write("data/over.png", encode_png(TestPicture(256, 256), 3));
        // report.png is 512 rows tall, which sets the scroll's texture offset: 200 / 512 in the
        // draw test.
        dir_.write("data/report.png", encode_png(TestPicture(8, 512), 4));
    }
    // The show and its pictures go first, while the spied device still exists. The clock override
    // is then cleared so later tests read the real clock.
    void TearDown() override {
        show_.reset();
        textures_.reset();
        g_device = previous_;
        device_->Release();
        platform_set_clock_override(false, 0);
    }

    // Loads the show; the text of the failure, or empty.
    std::string load() {
        try {
            show_->load(*textures_, nullptr);
        } catch (const Failure& f) {
            return f.text;
        }
        return "";
    }

    DeviceTexture* picture(const char* name) {
        // The cache returns null for a name it does not hold, which maps to a null texture here.
        Texture* t = textures_->get(name);
        return t ? t->texture : nullptr;
    }

    ScopedWorkDir dir_;
    Device* device_ = nullptr;
    std::vector<SeenDraw> draws_;
    std::vector<SeenClear> clears_;
    int presents_ = 0;
    std::unique_ptr<TextureCache> textures_ = std::make_unique<TextureCache>();
    std::unique_ptr<Show> show_ = std::make_unique<Show>();

private:
    Device* previous_ = nullptr;
};

}  // namespace

TEST_F(ShowTest, LoadPresentsTheLoadingPictureOnceWithoutClearingOrGamma) {
    std::vector<std::string> log;
    // The call log records each device call as text, in order, while it is set.
    device_->set_call_log(&log);
    ASSERT_EQ("", load());
    device_->set_call_log(nullptr);

    EXPECT_EQ(1, presents_);
    EXPECT_TRUE(clears_.empty());
    ASSERT_EQ(1u, draws_.size());
    EXPECT_EQ(picture("load.png"), draws_[0].texture);
    EXPECT_EQ(0u, draws_[0].blend_enabled);
    EXPECT_EQ(0xFF000000u, draws_[0].factor);
    // 1/1024 × 0.5 × 128 = 0.0625 is the expected v of the second vertex.
    EXPECT_EQ(1.0f / 1024.0f * 0.5f * 128.0f, draws_[0].vertices[1].v) << "a 4-texel picture at scroll 0";

    // A call that is not found gets index log.size(), so the last ordering check also proves
    // Present was called.
    auto at = [&](const std::string& call) { return std::find(log.begin(), log.end(), call) - log.begin(); };
    const long begin = at("BeginScene()"), draw = at("DrawPrimitive(6, 0, 2)"), end = at("EndScene()"),
               present = at("Present()");
    EXPECT_LT(begin, draw);
    EXPECT_LT(draw, end);
    EXPECT_LT(end, present);
    EXPECT_LT(present, long(log.size()));
    // rfind with position 0 is a starts-with test: no gamma ramp and no clear happen during
    // loading.
    for (const std::string& line : log) {
        EXPECT_NE(0u, line.rfind("SetGammaRamp", 0)) << line;
        EXPECT_NE(0u, line.rfind("Clear", 0)) << line;
    }
    // All three pictures are held by the program's cache.
    EXPECT_EQ(3u, ResourceRegistry<Texture>::instance().totals.size());
}

TEST_F(ShowTest, StartUpFailuresCarryTheirTextsAndStopWhereTheyHappen) {
    const struct {
        const char* what;
        const char* remove;   // picture taken away
        const char* garble;   // picture made undecodable
        bool lose_device;
        const char* text;
        int presents;
    } cases[] = {
        {"no loading picture", "data/load.png", nullptr, false, "Failed to load load.png\nfile not found: load.png", 0},
        {"no overlay", "data/over.png", nullptr, false, "Failed to load over.png\nfile not found: over.png", 1},
        {"undecodable report", nullptr, "data/report.png", false, "Failed to load report.png\nfailed to load report.png",
         1},
        {"device lost at the first present", nullptr, nullptr, true, "Lost device.", 0},  // nothing shown
    };
    // Each case uses a fresh scratch directory of 4 × 4 pictures, a fresh cache and a fresh show,
    // so only the named picture or the lost device differs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        dir.write("data/load.png", encode_png(TestPicture(4, 4), 3));
        dir.write("data/over.png", encode_png(TestPicture(4, 4), 3));
        dir.write("data/report.png", encode_png(TestPicture(4, 4), 3));
        if (c.remove) std::remove(c.remove);
        if (c.garble) dir.write(c.garble, "garbled");
        presents_ = 0;
        device_->set_lost(c.lose_device);
        auto textures = std::make_unique<TextureCache>();
        auto show = std::make_unique<Show>();
        try {
            show->load(*textures, nullptr);
            ADD_FAILURE() << "no failure";
        } catch (const Failure& f) {
            EXPECT_EQ(c.text, f.text);
        }
        // Unwinding as the program entry does: the show, then its pictures.
        show.reset();
        textures.reset();
        EXPECT_TRUE(ResourceRegistry<Texture>::instance().totals.empty());
        device_->set_lost(false);
        // Presented only when the loading picture could be drawn.
        EXPECT_EQ(c.presents, presents_);
    }
}

TEST_F(ShowTest, DrawClearsThenComposesThreeLayers) {
    ASSERT_EQ("", load());
    show_->play();
    show_->spectrum[50] = 0.2f;  // overlay opacity
    show_->spectrum[20] = 0.03f;  // second report pass: 1.5, clamped to 1
    // Three downs and one up give 3 × 100 − 100 = 200.
    for (WPARAM key : {WPARAM(VK_DOWN), WPARAM(VK_DOWN), WPARAM(VK_DOWN), WPARAM(VK_UP)}) show_->key_down(key);
    ASSERT_EQ(200, show_->scroll);
    draws_.clear();

    show_->draw();

    ASSERT_EQ(1u, clears_.size());
    // A single clear of target, depth and stencil to black, depth 1 and stencil 0, comes before
    // the layers.
    EXPECT_EQ(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, clears_[0].flags);
    EXPECT_EQ(0u, clears_[0].color);
    EXPECT_EQ(1.0f, clears_[0].z);
    EXPECT_EQ(0u, clears_[0].stencil);

    // The report is drawn opaque, then the overlay multiplies what is below it, then the report is
    // added again at an opacity taken from spectrum[20] × 50.
    ASSERT_EQ(3u, draws_.size());
    DeviceTexture* report = picture("report.png");
    DeviceTexture* over = picture("over.png");
    const struct {
        DeviceTexture* texture;
        uint32_t blend_enabled, source, destination, factor;
        float v_top;
    } expected[] = {
        {report, 0, 0, 0, 0xFF000000u, 401.0f / 1024.0f},       // 200 / 512 + 1 / 1024, span 1
        {over, 1, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, 0x33000000u, 1.0f / 1024.0f},  // 0.2 x 255 = 51
        {report, 1, D3DBLEND_SRCALPHA, D3DBLEND_DESTCOLOR, 0xFF000000u, 401.0f / 1024.0f},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("layer pass " + std::to_string(i));
        EXPECT_EQ(expected[i].texture, draws_[i].texture);
        EXPECT_EQ(expected[i].blend_enabled, draws_[i].blend_enabled);
        // Blend factors are compared only for passes that have blending switched on.
        if (expected[i].blend_enabled) {
            EXPECT_EQ(expected[i].source, draws_[i].source);
            EXPECT_EQ(expected[i].destination, draws_[i].destination);
        }
        EXPECT_EQ(expected[i].factor, draws_[i].factor);
        ASSERT_EQ(4u, draws_[i].vertices.size());
        EXPECT_FLOAT_EQ(expected[i].v_top, draws_[i].vertices[1].v);
    }

    show_->spectrum[20] = 0.01f;  // 0.5 after the factor of 50
    draws_.clear();
    show_->draw();
    ASSERT_EQ(3u, draws_.size());
    // 0.5 × 255 = 127.5 truncates to 0x7F in the top byte.
    EXPECT_EQ(0x7F000000u, draws_[2].factor);
    show_->stop();
}

TEST_F(ShowTest, UpAndDownScrollByAHundredAndOtherKeysDoNothing) {
    const struct {
        std::vector<WPARAM> keys;
        int32_t scroll;
    } cases[] = {
        {{VK_DOWN, VK_DOWN, VK_DOWN, VK_UP}, 200},
        {{VK_UP}, -100},
        {{VK_UP, VK_UP, VK_DOWN}, -100},
        {{VK_LEFT, VK_RIGHT, VK_ESCAPE, VK_SPACE, 'A', VK_PRIOR, VK_NEXT}, 0},
    };
    for (const auto& c : cases) {
        Show show;
        show.play();
        for (WPARAM key : c.keys) show.key_down(key);
        EXPECT_EQ(c.scroll, show.scroll);
        show.stop();
    }
    // No bounds worth meeting in a run, but the count must not overflow.
    Show far;
    // No play() is needed for keys. Near INT32_MAX a down press leaves the scroll where it is
    // instead of wrapping, while up still subtracts 100.
    far.scroll = INT32_MAX - 50;
    far.key_down(VK_DOWN);
    EXPECT_EQ(INT32_MAX - 50, far.scroll);
    far.key_down(VK_UP);
    EXPECT_EQ(INT32_MAX - 150, far.scroll);
    // Starting the music starts the scroll at the top again.
    far.play();
    EXPECT_EQ(0, far.scroll);
    far.stop();
}

TEST_F(ShowTest, UpdateSetsTheRampOfTheClockAndKeepsTheLastSpectrum) {
    ASSERT_EQ("", load());  // no data/quality.xm: the show runs on without music
    show_->play();
    for (float v : show_->spectrum) ASSERT_EQ(0.0f, v) << "starts at zeros";
    show_->spectrum[7] = 0.25f;

    std::vector<std::string> log;
    device_->set_call_log(&log);
    // The clock is pinned at 1234 ms, so the ramp update sets must equal build_gamma_ramp(1234).
    platform_set_clock_override(true, 1234);
    show_->update();
    device_->set_call_log(nullptr);

    // An update makes exactly one device call, the gamma ramp.
    EXPECT_EQ(std::vector<std::string>{"SetGammaRamp(0, 0)"}, log);
    D3DGAMMARAMP expected;
    build_gamma_ramp(1234, &expected);
    EXPECT_EQ(0, std::memcmp(&expected, &device_->gamma_ramp(), sizeof expected));
    EXPECT_EQ(0.25f, show_->spectrum[7]) << "nothing delivered, nothing changed";
    show_->stop();
}
