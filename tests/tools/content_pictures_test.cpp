/*
 * Checks the generated pictures: their sizes, an exact round trip of content_png through
 * stb_image, where the report's alpha and ink fall, the overlay darkening toward its corners, an
 * opaque loading screen, and writing still produced from a font directory that holds no fonts. The
 * helpers index RGBA texels as (y * width + x) * 4.
 */
#include "tools/content/content.h"

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include "render/stb.h"

#include <algorithm>
#include <functional>

namespace {

struct Decoded {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

Decoded decode(const std::vector<uint8_t>& png) {
    Decoded d;
    // Requesting 4 components makes stb_image expand any stored layout to RGBA, while channels
    // still reports what the file holds.
    stbi_uc* p = stbi_load_from_memory(png.data(), int(png.size()), &d.width, &d.height, &d.channels, 4);
    if (p) {
        // A failed decode leaves pixels empty, so the pixel comparison fails.
        d.pixels.assign(p, p + size_t(d.width) * size_t(d.height) * 4);
        stbi_image_free(p);
    }
    return d;
}

// Texels in a block of rows that are bright ink painted at full alpha.
int ink_texels(const RgbaImage& image, int row0, int rows) {
    int count = 0;
    for (int y = row0; y < row0 + rows; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            // Ink means all three colour bytes are above 200 and alpha is exactly 255; a pale
            // texel at lower alpha does not count.
            if (p[0] > 200 && p[1] > 200 && p[2] > 200 && p[3] == 255) ++count;
        }
    return count;
}

uint8_t alpha(const RgbaImage& image, int x, int y) { return image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4 + 3]; }

TEST(ContentPictures, SizesSuitTheLayerAndThePngsHoldExactlyThePixels) {
    struct Case {
        const char* name;
        std::function<RgbaImage()> make;
        int width, height;
    };
    const Case cases[] = {
        {"load.png", [] { return content_load_picture(); }, 512, 512},
        {"over.png", [] { return content_overlay_picture(); }, 512, 512},
        {"report.png", [] { return content_report_picture(); }, 512, 1024},
        {"icon.png", [] { return content_icon_picture(); }, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage image = c.make();
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        Decoded png = decode(content_png(image));
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        EXPECT_EQ(png.channels, 4) << "written with an alpha channel";
        // Exact equality requires a lossless encoding that keeps every alpha byte as it was.
        EXPECT_TRUE(png.pixels == image.pixels);
    }
}

TEST(ContentPictures, ReportAlphaWeightsInkAboveThePaperOnEveryScreen) {
    RgbaImage report = content_report_picture();
    // Paper in the margin between the cards on the first screen, and under the last.
    EXPECT_LT(alpha(report, 4, 240), 100);
    EXPECT_LT(alpha(report, 500, 760), 100);
    // The 1024 rows are taken as four screens of 256, so screen 2 covers rows 512 to 767.
    for (int screen = 0; screen < 4; ++screen) {
        SCOPED_TRACE(screen);
        EXPECT_GT(ink_texels(report, screen * 256, 256), 300) << "each screen of 256 rows carries writing";
    }
    // The alpha is not one flat value: it ranges from paper to ink.
    std::vector<int> seen(256, 0);
    // Marks each alpha value that occurs, stepping through every fourth byte from the first alpha.
    for (size_t i = 3; i < report.pixels.size(); i += 4) seen[report.pixels[i]] = 1;
    EXPECT_GT(std::count(seen.begin(), seen.end(), 1), 50);
}

TEST(ContentPictures, OverlayDarkensTheEdgesMoreThanTheMiddle) {
    RgbaImage over = content_overlay_picture();
    // The fixed 512 width matches the size checked in the first test.
    auto px = [&](int x, int y) { return &over.pixels[(size_t(y) * 512 + size_t(x)) * 4]; };
    // Row 256 is not a scanline row (every third row is), nor is (257, 256) on the weave.
    const uint8_t* middle = px(257, 256);
    const uint8_t* corner = px(2, 0);
    EXPECT_GT(middle[1], 240) << "the middle of the screen stays almost as it is";
    EXPECT_LT(corner[1], 140);
    EXPECT_LT(middle[3], 30) << "alpha follows the darkening";
    EXPECT_GT(corner[3], 100);
    // The same column two rows up must be darker in green than the middle sample.
    EXPECT_LT(px(257, 254)[1], px(257, 256)[1]) << "scanlines";
}

TEST(ContentPictures, LoadingScreenIsOpaqueAndShowsItsTitle) {
    RgbaImage load = content_load_picture();
    // ASSERT stops at the first translucent texel, so a failure reports one index instead of
    // thousands.
    for (size_t i = 3; i < load.pixels.size(); i += 4) ASSERT_EQ(load.pixels[i], 255) << "texel " << i / 4;
    EXPECT_GT(ink_texels(load, 180, 80), 2000) << "the big title across the middle";
    EXPECT_EQ(ink_texels(load, 0, 100), 0) << "nothing white at the top";
}

TEST(ContentPictures, WithoutTheFontFilesTheBuiltInFontStillWrites) {
    RgbaImage truetype = content_report_picture();
    RgbaImage fallback = content_report_picture("/nonexistent-font-dir");
    // The two reports must differ, so the default call does not already fall back to the built-in
    // font.
    EXPECT_NE(truetype.pixels, fallback.pixels);
    EXPECT_GT(ink_texels(fallback, 0, 56), 300) << "the title in the header band";
    RgbaImage load = content_load_picture("/nonexistent-font-dir");
    EXPECT_GT(ink_texels(load, 150, 140), 1000);
}

}  // namespace
