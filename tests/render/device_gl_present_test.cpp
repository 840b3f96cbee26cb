// Present: the back buffer scaled into the window with black bars, through
// the gamma ramp as a lookup; the present sink and read-back see the same
// picture at back-buffer size.
#include <gtest/gtest.h>

#include <SDL.h>
#include <epoxy/gl.h>

#include <cstring>

#include "../support/gl_device.h"

namespace {

// The window as shown: RGB, top row first. Read as R G B A, which every
// kind of context reads.
std::vector<uint8_t> read_window(SDL_Window* window, int* width, int* height) {
    SDL_GL_GetDrawableSize(window, width, height);
    std::vector<uint8_t> bottom_up(size_t(*width) * *height * 4), rgb(size_t(*width) * *height * 3);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, *width, *height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    for (int y = 0; y < *height; ++y)
        for (int x = 0; x < *width; ++x)
            std::memcpy(&rgb[(size_t(y) * *width + x) * 3], &bottom_up[(size_t(*height - 1 - y) * *width + x) * 4], 3);
    return rgb;
}

// Top half red, bottom half 0x406080.
void draw_halves(Device& d) {
    use_vertex_colour(d);
    draw_fan(d, clip_rect(-1, 0, 1, 1, 0, 0xFFFF0000u));
    draw_fan(d, clip_rect(-1, -1, 1, 0, 0, 0xFF406080u));
}

TEST(DeviceGlPresent, ScalesIntoTheWindowWithBarsAndKeepsTheAspect) {
    struct Case {
        int window_w, window_h;
        int left, top, width, height;  // where the picture lands
    } cases[] = {
        {1000, 600, 100, 0, 800, 600},  // bars left and right
        {400, 400, 0, 50, 400, 300},    // scaled down, bars top and bottom
        {800, 600, 0, 0, 800, 600},     // exact fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window_w << "x" << c.window_h);
        auto gl = GlTestDevice::create(c.window_w, c.window_h);
        if (!gl) GTEST_SKIP() << "no GL: " << GlTestDevice::last_error();
        draw_halves(*gl->device);
        ASSERT_EQ(gl->device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        int w = 0, h = 0;
        std::vector<uint8_t> shown = read_window(gl->window, &w, &h);
        ASSERT_EQ(w, c.window_w);
        ASSERT_EQ(h, c.window_h);
        int mid_x = c.left + c.width / 2;
        EXPECT_EQ(rgb_at(shown, w, mid_x, c.top + 2), 0xFF0000u);
        EXPECT_EQ(rgb_at(shown, w, mid_x, c.top + c.height - 3), 0x406080u);
        EXPECT_EQ(rgb_at(shown, w, c.left + 1, c.top + c.height / 4), 0xFF0000u);
        EXPECT_EQ(rgb_at(shown, w, c.left + c.width - 2, c.top + c.height / 4), 0xFF0000u);
        if (c.left > 0) {
            EXPECT_EQ(rgb_at(shown, w, c.left - 1, h / 4), 0u);
            EXPECT_EQ(rgb_at(shown, w, 0, h / 4), 0u);
            EXPECT_EQ(rgb_at(shown, w, w - 1, h / 4), 0u);
        }
        if (c.top > 0) {
            EXPECT_EQ(rgb_at(shown, w, w / 2, c.top - 1), 0u);
            EXPECT_EQ(rgb_at(shown, w, w / 2, h - 1), 0u);
        }
    }
}

TEST(DeviceGlPresent, GammaRampIsALookupOnEveryPathAndIdentityAtFirst) {
    auto gl = GlTestDevice::create(1000, 600);
    if (!gl) GTEST_SKIP() << "no GL: " << GlTestDevice::last_error();
    Device& d = *gl->device;
    draw_halves(d);
    std::vector<uint8_t> sunk;
    d.set_present_sink([&](const uint8_t* rgb, int w, int h) {
        EXPECT_EQ(w, 800);
        EXPECT_EQ(h, 600);
        sunk.assign(rgb, rgb + size_t(w) * h * 3);
    });

    // Before any SetGammaRamp the ramp is the identity.
    ASSERT_EQ(d.Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(sunk.size(), 800u * 600u * 3u);
    EXPECT_EQ(rgb_at(sunk, 800, 10, 10), 0xFF0000u);
    EXPECT_EQ(rgb_at(sunk, 800, 10, 590), 0x406080u);

    // Red inverted, green halved, blue left alone; only the high byte counts.
    D3DGAMMARAMP ramp{};
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = uint16_t(((255 - i) << 8) | 0xFF);
        ramp.green[i] = uint16_t((i / 2) << 8);
        ramp.blue[i] = uint16_t(i * 257);
    }
    d.SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    ASSERT_EQ(d.Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const uint32_t top = 0x000000u, bottom = 0xBF3080u;  // 0xFF0000 and 0x406080 through the ramp
    EXPECT_EQ(rgb_at(sunk, 800, 10, 10), top);
    EXPECT_EQ(rgb_at(sunk, 800, 10, 590), bottom);
    int w = 0, h = 0;
    std::vector<uint8_t> shown = read_window(gl->window, &w, &h);
    EXPECT_EQ(rgb_at(shown, w, 500, 10), top);
    EXPECT_EQ(rgb_at(shown, w, 500, 590), bottom);
    EXPECT_EQ(rgb_at(shown, w, 50, 300), 0u);  // the bars stay black
    // The sink gets exactly what read-back gives.
    int rw = 0, rh = 0;
    EXPECT_EQ(d.read_back_buffer(&rw, &rh), sunk);
}

// A sink set without showing gets every picture while the window keeps the
// last one shown.
TEST(DeviceGlPresent, ASinkThatIsNotShownLeavesTheWindowAlone) {
    auto gl = GlTestDevice::create(800, 600);
    if (!gl) GTEST_SKIP() << "no GL: " << GlTestDevice::last_error();
    Device& d = *gl->device;
    draw_halves(d);
    ASSERT_EQ(d.Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    std::vector<uint8_t> sunk;
    Device::PresentSinkOptions hidden;
    hidden.also_show = false;
    d.set_present_sink([&](const uint8_t* rgb, int w, int h) { sunk.assign(rgb, rgb + size_t(w) * h * 3); }, hidden);
    ASSERT_EQ(d.Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(d.Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(sunk.size(), 800u * 600u * 3u);
    EXPECT_EQ(rgb_at(sunk, 800, 400, 10), 0x00FF00u);
    int w = 0, h = 0;
    std::vector<uint8_t> shown = read_window(gl->window, &w, &h);
    EXPECT_EQ(rgb_at(shown, w, 400, 10), 0xFF0000u) << "the window still shows the halves";

    d.set_present_sink(nullptr);  // shown again
    ASSERT_EQ(d.Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    shown = read_window(gl->window, &w, &h);
    EXPECT_EQ(rgb_at(shown, w, 400, 10), 0x00FF00u);
}

// One frame late: each picture, with the ramp of its own Present, arrives at
// the next Present; the last one when the sink is replaced.
TEST(DeviceGlPresent, ALateSinkGetsEveryPictureInOrderWithItsOwnRamp) {
    auto gl = GlTestDevice::create(800, 600);
    if (!gl) GTEST_SKIP() << "no GL: " << GlTestDevice::last_error();
    Device& d = *gl->device;
    std::vector<uint32_t> top_left;  // the first pixel of every picture the sink got
    Device::PresentSinkOptions late;
    late.one_frame_late = true;
    d.set_present_sink([&](const uint8_t* rgb, int, int) { top_left.push_back(uint32_t(rgb[0] << 16 | rgb[1] << 8 | rgb[2])); },
                       late);

    draw_halves(d);
    ASSERT_EQ(d.Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_TRUE(top_left.empty()) << "the first picture waits for the next Present";

    D3DGAMMARAMP ramp{};
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = uint16_t((255 - i) << 8);
        ramp.green[i] = uint16_t((i / 2) << 8);
        ramp.blue[i] = uint16_t(i << 8);
    }
    d.SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    ASSERT_EQ(d.Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(d.Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(d.Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0), D3D_OK);
    ASSERT_EQ(d.Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(top_left, (std::vector<uint32_t>{0xFF0000u, 0xFF7F00u}));

    d.set_present_sink(nullptr);
    EXPECT_EQ(top_left, (std::vector<uint32_t>{0xFF0000u, 0xFF7F00u, 0xFF00FFu})) << "the last picture on replacing";
}

}  // namespace
