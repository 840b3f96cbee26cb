// The image layer drawn for real (GL on llvmpipe): which picture rows end up
// on which screen rows for a given scroll.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "render/device.h"
#include "render/image_layer.h"
#include "resources/texture_cache.h"
#include "tests/support/gl_device.h"

namespace {

// Picture row r as a colour that names it: red the low eight bits, green 0x80
// for rows from 256 on.
uint32_t row_colour(uint32_t r) { return 0xFF000000u | (r & 0xFF) << 16 | (r >= 256 ? 0x8000u : 0u); }

int row_of(uint32_t rgb) { return int(rgb >> 16 & 0xFF) + ((rgb >> 8 & 0xFF) >= 0x40 ? 256 : 0); }

class ImageLayerGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl_ = GlTestDevice::create();
        if (!gl_) GTEST_SKIP() << "no GL device: " << GlTestDevice::last_error();
        previous_ = g_device;
        g_device = gl_->device;
        std::vector<uint32_t> texels;
        for (uint32_t r = 0; r < 512; ++r)
            for (int x = 0; x < 8; ++x) texels.push_back(row_colour(r));
        picture_.texture = make_texture(*gl_->device, 8, 512, texels, D3DFMT_X8R8G8B8);
    }
    void TearDown() override {
        if (!gl_) return;
        if (picture_.texture) picture_.texture->Release();
        g_device = previous_;
    }

    // The picture row shown on each screen row (read in the middle column).
    std::vector<int> rows_shown(int32_t scroll) {
        ImageLayer layer(&picture_);
        Device& d = *gl_->device;
        d.BeginScene();
        d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
        layer.draw(D3DBLEND_ONE, D3DBLEND_ZERO, 1.0f, 0.0f, scroll);
        d.EndScene();
        const std::vector<uint8_t> rgb = gl_->read_back();
        std::vector<int> rows;
        for (int y = 0; y < 600; ++y) rows.push_back(row_of(rgb_at(rgb, 800, 400, y)));
        return rows;
    }

    std::unique_ptr<GlTestDevice> gl_;
    Texture picture_;

private:
    Device* previous_ = nullptr;
};

}  // namespace

TEST_F(ImageLayerGlTest, ScreenRowsShowThePictureFromTheScrollDownClampedAtItsEdges) {
    for (int32_t scroll : {0, 100, -100, 200}) {
        SCOPED_TRACE("scroll " + std::to_string(scroll));
        const std::vector<int> rows = rows_shown(scroll);
        for (int y = 0; y < 600; ++y) {
            // 512 picture rows over 600 screen rows, starting half a row in.
            const double ideal = scroll + 0.5 + (y + 0.5) * 512.0 / 600.0;
            const int expected = ideal < 0 ? 0 : ideal >= 511 ? 511 : int(ideal);
            ASSERT_LE(std::abs(rows[y] - expected), 1) << "screen row " << y << " shows " << rows[y] << " expected " << expected;
        }
        EXPECT_EQ(scroll <= 0 ? 0 : scroll, rows[0]);
    }
}

TEST_F(ImageLayerGlTest, PastTheEndEveryScreenRowRepeatsTheLastPictureRow) {
    const std::vector<int> rows = rows_shown(100);
    // From about screen row 483 on the window has left the picture.
    for (int y = 490; y < 600; ++y) ASSERT_EQ(511, rows[y]) << "screen row " << y;
    const std::vector<int> above = rows_shown(-100);
    for (int y = 0; y < 110; ++y) ASSERT_EQ(0, above[y]) << "screen row " << y;
}
