// The GL backend, pixels read back: coverage and pixel centres, culling,
// depth modes and every blend factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../support/gl_device.h"

namespace {

// Declares `gl` and `d` in the calling test and skips the test when no GL context can be made. The
// last line leaves out its semicolon so that the use site supplies it.
#define NEED_GL(gl)                                                   \
    auto gl = GlTestDevice::create();                                 \
    if (!gl) GTEST_SKIP() << "no GL: " << GlTestDevice::last_error(); \
    Device& d = *gl->device

// A managed 16-bit index buffer holding `indices`; the caller releases it.
IndexBuffer* make_index_buffer(Device& d, const std::vector<uint16_t>& indices) {
    IndexBuffer* ib = nullptr;
    // Two bytes per index, so six indices take 12 bytes.
    const uint32_t bytes = uint32_t(indices.size() * sizeof(uint16_t));
    // Returns nullptr when creation fails, which is why callers ASSERT_NE on the result.
    if (d.CreateIndexBuffer(bytes, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr) != D3D_OK) return nullptr;
    void* p = nullptr;
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, indices.data(), bytes);
    ib->Unlock();
    return ib;
}

TEST(DeviceGl, NewBackBufferIsBlackAndClearFillsIt) {
    NEED_GL(gl);
    // pixel() yields 0xRRGGBB with the alpha dropped, which is why drawn colours are compared
    // without their top byte.
    EXPECT_EQ(gl->pixel(0, 0), 0u);
    EXPECT_EQ(gl->pixel(799, 599), 0u);
    // The depth buffer starts at 1.0: a far quad drawn before any Clear, with
    // the default depth test, shows.
    use_vertex_colour(d);
    // z 0.9 passes the default LESSEQUAL test against the initial depth of 1.0.
    draw_fan(d, clip_rect(-1, -1, 1, 1, 0.9f, 0xFF00FF00u));
    EXPECT_EQ(gl->pixel(400, 300), 0x00FF00u);
    d.Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0);
    EXPECT_EQ(gl->pixel(400, 300), 0x336699u);
}

TEST(DeviceGl, RectanglesCoverPixelsByTheirCentresOnWholeCoordinates) {
    NEED_GL(gl);
    use_vertex_colour(d);
    // x from -1 to 0 is screen 0..400: pixel 399 is in, pixel 400 out.
    // y from 1 to 0.5 is screen rows 0..150: row 149 in, row 150 out.
    draw_fan(d, clip_rect(-1, 0.5f, 0, 1, 0, 0xFFFF0000u));
    // read_back gives RGB rows with the top row first; rgb_at indexes it with the 800-pixel row
    // width.
    std::vector<uint8_t> rgb = gl->read_back();
    EXPECT_EQ(rgb_at(rgb, 800, 0, 0), 0xFF0000u);
    EXPECT_EQ(rgb_at(rgb, 800, 399, 149), 0xFF0000u);
    EXPECT_EQ(rgb_at(rgb, 800, 400, 149), 0u);
    EXPECT_EQ(rgb_at(rgb, 800, 399, 150), 0u);

    // A 2x1 texture point-sampled over the screen switches texel at x = 400.
    DeviceTexture* tex = make_texture(d, 2, 1, {0xFF00FF00u, 0xFF0000FFu});
    d.SetTexture(0, tex);
    // Stage 0 takes its colour from the texture, so the quad's white vertex colour does not show.
    d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0xFFFFFFFFu));
    rgb = gl->read_back();
    EXPECT_EQ(rgb_at(rgb, 800, 399, 300), 0x00FF00u);
    EXPECT_EQ(rgb_at(rgb, 800, 400, 300), 0x0000FFu);
    EXPECT_EQ(rgb_at(rgb, 800, 0, 0), 0x00FF00u);
    EXPECT_EQ(rgb_at(rgb, 800, 799, 599), 0x0000FFu);
    // The texture is unbound before release so that later draws do not sample it.
    d.SetTexture(0, nullptr);
    tex->Release();
}

TEST(DeviceGl, CullModesKeepClockwiseFrontFaces) {
    NEED_GL(gl);
    use_vertex_colour(d);
    std::vector<Vertex142> clockwise = clip_rect(-1, -1, 0, 1, 0, 0xFFFF0000u);          // left half
    std::vector<Vertex142> counter = clip_rect(0, -1, 1, 1, 0, 0xFF00FF00u);             // right half
    // Reversing the fan's vertex order flips the winding from clockwise to counterclockwise.
    std::reverse(counter.begin(), counter.end());
    struct Case {
        uint32_t mode;
        bool clockwise_drawn, counter_drawn;
    } cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
    // The back buffer is cleared for each mode so that nothing drawn under an earlier mode
    // survives into the next check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        d.Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        d.SetRenderState(D3DRS_CULLMODE, c.mode);
        draw_fan(d, clockwise);
        draw_fan(d, counter);
        std::vector<uint8_t> rgb = gl->read_back();
        EXPECT_EQ(rgb_at(rgb, 800, 200, 300), c.clockwise_drawn ? 0xFF0000u : 0u);
        EXPECT_EQ(rgb_at(rgb, 800, 600, 300), c.counter_drawn ? 0x00FF00u : 0u);
    }
}

TEST(DeviceGl, DepthModesTestAndWriteAsSet) {
    NEED_GL(gl);
    use_vertex_colour(d);
    struct Case {
        const char* what;
        uint32_t zenable, zwrite, zfunc;
        float second_z;
        uint32_t expected;  // red first at z 0.5, then green at second_z
    } cases[] = {
        {"default: farther fails", D3DZB_TRUE, 1, D3DCMP_LESSEQUAL, 0.7f, 0xFF0000u},
        {"default: nearer passes", D3DZB_TRUE, 1, D3DCMP_LESSEQUAL, 0.3f, 0x00FF00u},
        {"equal depth passes LESSEQUAL", D3DZB_TRUE, 1, D3DCMP_LESSEQUAL, 0.5f, 0x00FF00u},
        {"equal depth fails LESS", D3DZB_TRUE, 1, D3DCMP_LESS, 0.5f, 0xFF0000u},
        {"GREATER lets the farther through", D3DZB_TRUE, 1, D3DCMP_GREATER, 0.7f, 0x00FF00u},
        {"depth off draws everything", D3DZB_FALSE, 1, D3DCMP_LESSEQUAL, 0.7f, 0x00FF00u},
        {"USEW tests like TRUE", D3DZB_USEW, 1, D3DCMP_LESSEQUAL, 0.7f, 0xFF0000u},
        {"NEVER draws nothing", D3DZB_TRUE, 1, D3DCMP_NEVER, 0.3f, 0xFF0000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing depth to 1.0 lets the red quad at 0.5 pass and write 0.5.
        d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        // Both settings are reset because the case before may have left depth disabled or a
        // different comparison in place.
        d.SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d.SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        draw_fan(d, clip_rect(-1, -1, 1, 1, 0.5f, 0xFFFF0000u));
        d.SetRenderState(D3DRS_ZENABLE, c.zenable);
        d.SetRenderState(D3DRS_ZWRITEENABLE, c.zwrite);
        d.SetRenderState(D3DRS_ZFUNC, c.zfunc);
        draw_fan(d, clip_rect(-1, -1, 1, 1, c.second_z, 0xFF00FF00u));
        // The expected colour shows whether the second quad passed against the stored 0.5, for
        // example 0.7 fails LESSEQUAL and leaves red.
        EXPECT_EQ(gl->pixel(400, 300), c.expected);
    }

    // Without depth writes a near quad leaves the depth alone: a farther one
    // drawn after it still passes where the nearer did not write.
    d.SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d.SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    // The blue quad at 0.2 passes but leaves the depth at 1.0, so green at 0.6 passes afterwards
    // and covers it.
    d.SetRenderState(D3DRS_ZWRITEENABLE, 0);
    draw_fan(d, clip_rect(-1, -1, 1, 1, 0.2f, 0xFF0000FFu));
    d.SetRenderState(D3DRS_ZWRITEENABLE, 1);
    draw_fan(d, clip_rect(-1, -1, 1, 1, 0.6f, 0xFF00FF00u));
    EXPECT_EQ(gl->pixel(400, 300), 0x00FF00u);
    // ...and Clear reaches the depth buffer even while writes are off.
    d.SetRenderState(D3DRS_ZWRITEENABLE, 0);
    // Depth is cleared to 0.0 while writes are off. Red at 0.1 then fails LESSEQUAL, and green
    // stays only if the Clear really wrote the depth.
    d.Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
    draw_fan(d, clip_rect(-1, -1, 1, 1, 0.1f, 0xFFFF0000u));
    EXPECT_EQ(gl->pixel(400, 300), 0x00FF00u);
}

// Source S = (51, 153, 255) with alpha 102 over destination D = (200, 100, 0)
// with alpha 51, on a back buffer that keeps alpha. Expected values are the
// blend equation in exact arithmetic; the rasteriser may round either way.
TEST(DeviceGl, EveryBlendFactorBlendsAsDefined) {
    // An A8R8G8B8 back buffer keeps destination alpha, which the DESTALPHA and SRCALPHASAT factors
    // need.
    auto gl = GlTestDevice::create(800, 600, D3DFMT_A8R8G8B8);
    if (!gl) GTEST_SKIP() << "no GL: " << GlTestDevice::last_error();
    Device& d = *gl->device;
    use_vertex_colour(d);
    // Depth testing is off so that every quad reaches the blend stage, whatever depth earlier
    // draws left.
    d.SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // These are the channels of the vertex colour 0x663399FF: alpha 0x66 = 102, red 0x33 = 51,
    // green 0x99 = 153, blue 0xFF = 255.
    const double S[3] = {51 / 255.0, 153 / 255.0, 1.0}, As = 102 / 255.0;
    // These are the channels of the clear colour 0x33C86400: alpha 51, red 200, green 100, blue 0.
    const double D[3] = {200 / 255.0, 100 / 255.0, 0.0}, Ad = 51 / 255.0;
    const double B[3] = {64 / 255.0, 128 / 255.0, 1.0};  // the blend factor 0x004080FF
    enum Term { Zero, One, Sc, InvSc, Sa, InvSa, Da, InvDa, Dc, InvDc, Sat, Bf, InvBf };
    // Gives a term's factor for channel ch (0 red, 1 green, 2 blue). Sat is min(0.4, 0.8) = 0.4
    // here.
    auto factor = [&](Term t, int ch) -> double {
        switch (t) {
        case Zero: return 0;
        case One: return 1;
        case Sc: return S[ch];
        case InvSc: return 1 - S[ch];
        case Sa: return As;
        case InvSa: return 1 - As;
        case Da: return Ad;
        case InvDa: return 1 - Ad;
        case Dc: return D[ch];
        case InvDc: return 1 - D[ch];
        case Sat: return std::min(As, 1 - Ad);
        case Bf: return B[ch];
        case InvBf: return 1 - B[ch];
        }
        // No Term reaches this line. Every enumerator returns inside the switch.
        return -1;
    };
    struct Case {
        uint32_t src, dst;
        Term fs, fd;
    } cases[] = {
        {D3DBLEND_ZERO, D3DBLEND_ONE, Zero, One},
        {D3DBLEND_ONE, D3DBLEND_ONE, One, One},
        {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, Sc, Zero},
        {D3DBLEND_INVSRCCOLOR, D3DBLEND_ZERO, InvSc, Zero},
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, Sa, InvSa},
        {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, InvSa, Sa},
        {D3DBLEND_DESTALPHA, D3DBLEND_ZERO, Da, Zero},
        {D3DBLEND_INVDESTALPHA, D3DBLEND_ZERO, InvDa, Zero},
        {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, Dc, Zero},
        {D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, InvDc, Zero},
        {D3DBLEND_SRCALPHASAT, D3DBLEND_ZERO, Sat, Zero},
        {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, Sa, InvSa},     // the destination factor is overridden
        {D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_ONE, InvSa, Sa},
        {D3DBLEND_BLENDFACTOR, D3DBLEND_ZERO, Bf, Zero},
        {D3DBLEND_ZERO, D3DBLEND_INVBLENDFACTOR, Zero, InvBf},
        {D3DBLEND_SRCALPHA, D3DBLEND_DESTCOLOR, Sa, Dc},        // the show's third layer
        {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, Zero, Sc},
        {D3DBLEND_ONE, D3DBLEND_INVDESTCOLOR, One, InvDc},
    };
    d.SetRenderState(D3DRS_BLENDFACTOR, 0x004080FFu);
    d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "src " << c.src << " dst " << c.dst);
        // The destination is refilled with D before every case so that each blend starts from the
        // same pixel.
        d.Clear(0, nullptr, D3DCLEAR_TARGET, 0x33C86400u, 1.0f, 0);
        d.SetRenderState(D3DRS_SRCBLEND, c.src);
        d.SetRenderState(D3DRS_DESTBLEND, c.dst);
        draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0x663399FFu));
        uint32_t got = gl->pixel(123, 456);
        for (int ch = 0; ch < 3; ++ch) {
            // The result is the blend equation clamped to 1. For example, SRCALPHA/INVSRCALPHA on
            // red gives 51 × 0.4 + 200 × 0.6 = 140.4, and ONE/ONE on blue clamps 255 + 0 at 255.
            // Alpha is not checked.
            double want = std::min(1.0, S[ch] * factor(c.fs, ch) + D[ch] * factor(c.fd, ch)) * 255.0;
            // Shifting by 16, 8 and 0 picks red, green and blue out of the 0xRRGGBB pixel.
            int value = int((got >> (16 - 8 * ch)) & 0xFF);
            EXPECT_NEAR(value, want, 1.0) << "channel " << ch;
        }
    }

    // Blending off ignores the factors.
    d.SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0x663399FFu));
    // With blending off the source is written as it is, even with SRCBLEND set to ZERO.
    EXPECT_EQ(gl->pixel(1, 1), 0x3399FFu);
}

TEST(DeviceGl, BackBufferWithoutAlphaReadsDestinationAlphaAsOne) {
    NEED_GL(gl);
    use_vertex_colour(d);
    d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
    d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVDESTALPHA);
    // If destination alpha read as 0, the result would be the cleared colour. Reading it as 1
    // gives factors 1 and 0, so the source colour shows.
    d.Clear(0, nullptr, D3DCLEAR_TARGET, 0x00C86400u, 1.0f, 0);  // alpha 0 is not kept
    draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0x103399FFu));
    EXPECT_EQ(gl->pixel(5, 5), 0x3399FFu);
    // SRCALPHASAT is min(As, 1 - 1): the source adds nothing.
    d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHASAT);
    d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    d.Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0);
    draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0xFFFFFFFFu));
    // With a source factor of 0 and a destination factor of 1, the cleared colour survives
    // unchanged.
    EXPECT_EQ(gl->pixel(5, 5), 0x102030u);
}

TEST(DeviceGl, IndexedDrawsUseTheBaseVertex) {
    NEED_GL(gl);
    use_vertex_colour(d);
    // Vertex 0 is a decoy; the quad is vertices 1..4, reached with base 1.
    std::vector<Vertex142> vertices = clip_rect(-1, -1, 0, 1, 0, 0xFF00FF00u);
    // The red decoy sits at the origin. With base 1, index 0 reaches vertex 1, so the decoy is
    // never drawn.
    vertices.insert(vertices.begin(), Vertex142{0, 0, 0, 0xFFFF0000u, 0, 0});
    VertexBuffer* vb = make_vertex_buffer(d, vertices.data(), uint32_t(vertices.size() * sizeof(Vertex142)), 0x142);
    IndexBuffer* ib = make_index_buffer(d, {0, 1, 2, 0, 2, 3});
    ASSERT_NE(ib, nullptr);
    d.SetFVF(0x142);
    d.SetStreamSource(0, vb, 0, sizeof(Vertex142));
    d.SetIndices(ib);
    // The declared vertex range (min 0, 4 vertices) is counted relative to the base, like the
    // indices.
    EXPECT_EQ(d.DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3D_OK);
    std::vector<uint8_t> rgb = gl->read_back();
    EXPECT_EQ(rgb_at(rgb, 800, 10, 10), 0x00FF00u);
    EXPECT_EQ(rgb_at(rgb, 800, 390, 590), 0x00FF00u);
    // x 410 lies in the right half, where nothing is drawn.
    EXPECT_EQ(rgb_at(rgb, 800, 410, 300), 0u);
    d.SetIndices(nullptr);
    d.SetStreamSource(0, nullptr, 0, 0);
    ib->Release();
    vb->Release();
}

// The last vertex a 16-bit index can name is 65535, which WebGL 2 (and so the
// ES path) would take as the end of the primitive; a negative base vertex
// reaches back from higher indices. Each draw must still cover its quad.
TEST(DeviceGl, IndexedDrawsReachVertex65535AndBackFromANegativeBase) {
    NEED_GL(gl);
    use_vertex_colour(d);
    // Every vertex the indices do not name is a red filler, so a wrong lookup shows red instead of
    // green or blue.
    std::vector<Vertex142> vertices(65536, Vertex142{0, 0, 0, 0xFFFF0000u, 0, 0});
    const std::vector<Vertex142> left = clip_rect(-1, -1, 0, 1, 0, 0xFF00FF00u);
    const std::vector<Vertex142> right = clip_rect(0, -1, 1, 1, 0, 0xFF0000FFu);
    // The left quad fills the last four slots, so its last index is 65535.
    std::copy(left.begin(), left.end(), vertices.end() - 4);  // 65532..65535
    std::copy(right.begin(), right.end(), vertices.begin());  // 0..3
    VertexBuffer* vb = make_vertex_buffer(d, vertices.data(), uint32_t(vertices.size() * sizeof(Vertex142)), 0x142);
    IndexBuffer* ib = make_index_buffer(d, {65532, 65533, 65534, 65532, 65534, 65535,  // the left quad, through 65535
                                            10, 11, 12, 10, 12, 13});                  // the right one, with base -10
    ASSERT_NE(ib, nullptr);
    d.SetFVF(0x142);
    d.SetStreamSource(0, vb, 0, sizeof(Vertex142));
    d.SetIndices(ib);
    // The declared range runs from vertex 65532 for 4 vertices.
    EXPECT_EQ(d.DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 65532, 4, 0, 2), D3D_OK);
    // Start 6 picks the second group of indices. Base -10 turns indices 10..13 into vertices 0..3.
    EXPECT_EQ(d.DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -10, 10, 4, 6, 2), D3D_OK);
    std::vector<uint8_t> rgb = gl->read_back();
    // Rows near the top, middle and bottom, and columns just inside each half, would show a quad
    // that was cut short.
    for (int y : {5, 300, 594}) {
        EXPECT_EQ(rgb_at(rgb, 800, 5, y), 0x00FF00u) << "row " << y;
        EXPECT_EQ(rgb_at(rgb, 800, 394, y), 0x00FF00u) << "row " << y;
        EXPECT_EQ(rgb_at(rgb, 800, 405, y), 0x0000FFu) << "row " << y;
        EXPECT_EQ(rgb_at(rgb, 800, 794, y), 0x0000FFu) << "row " << y;
    }
    d.SetIndices(nullptr);
    d.SetStreamSource(0, nullptr, 0, 0);
    ib->Release();
    vb->Release();
}

TEST(DeviceGl, BuffersAndTexturesRewrittenBetweenDrawsShowTheirNewContents) {
    NEED_GL(gl);
    use_vertex_colour(d);
    std::vector<Vertex142> left = clip_rect(-1, -1, 0, 1, 0, 0xFFFF0000u);
    std::vector<Vertex142> right = clip_rect(0, -1, 1, 1, 0, 0xFF0000FFu);
    // 96 bytes is four 24-byte vertices.
    VertexBuffer* vb = make_vertex_buffer(d, left.data(), 96, 0x142);
    d.SetFVF(0x142);
    d.SetStreamSource(0, vb, 0, 24);
    d.DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    void* p = nullptr;
    // The buffer is rewritten between draws and the screen is not cleared, so red on the left
    // proves the first draw used the old contents.
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, right.data(), 96);
    vb->Unlock();
    d.DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    std::vector<uint8_t> rgb = gl->read_back();
    EXPECT_EQ(rgb_at(rgb, 800, 100, 300), 0xFF0000u);
    EXPECT_EQ(rgb_at(rgb, 800, 700, 300), 0x0000FFu);

    DeviceTexture* tex = make_texture(d, 1, 1, {0xFF112233u});
    d.SetTexture(0, tex);
    d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // The same right quad, now textured, redraws over the blue.
    d.DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    EXPECT_EQ(gl->pixel(700, 300), 0x112233u);
    // fill_level rewrites level 0 after the texture has already been drawn, so the next draw must
    // see the new colour.
    fill_level(*tex, 0, 0xFF445566u);
    d.DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    EXPECT_EQ(gl->pixel(700, 300), 0x445566u);
    // Evicting drops the GL copies; the next draw uploads again.
    d.EvictManagedResources();
    // Clearing first means the colour can only come from the texture uploaded again after
    // eviction.
    d.Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    d.DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    EXPECT_EQ(gl->pixel(700, 300), 0x445566u);
    d.SetTexture(0, nullptr);
    d.SetStreamSource(0, nullptr, 0, 0);
    tex->Release();
    vb->Release();
}

// Once drawn, a managed texture lives only in GL; whatever needs its pixels
// again (a lock, an eviction, the device's end) gets them back unchanged.
TEST(DeviceGl, ADrawnTextureKeepsOneCopyAndGetsItsPixelsBackWhenNeeded) {
    NEED_GL(gl);
    use_vertex_colour(d);
    d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // The texels mix alpha 0, partial and full, so a read-back that dropped or changed any byte
    // would show.
    const std::vector<uint32_t> top = {0xFF010203u, 0x80102030u, 0x00A0B0C0u, 0xFFFFFFFFu,
                                       0x7F7F7F7Fu, 0x12345678u, 0xFEDCBA98u, 0x00000000u};
    DeviceTexture* tex = make_texture(d, 4, 2, top, D3DFMT_A8R8G8B8, 2);
    fill_level(*tex, 1, 0xC0D0E0F0u);
    // The expected bytes are taken from the CPU copy before any draw uploads it.
    std::vector<std::vector<uint8_t>> expected;
    for (uint32_t level = 0; level < 2; ++level) {
        const uint8_t* p = tex->level_pixels(level);
        expected.emplace_back(p, p + tex->width(level) * tex->height(level) * 4);
    }
    auto draw = [&] {
        d.SetTexture(0, tex);
        draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0xFFFFFFFFu));
        d.SetTexture(0, nullptr);
    };
    // The ASSERT leaves only this lambda, so the checks after it are skipped for that call while
    // the test goes on.
    auto pixels_intact = [&](const char* after) {
        SCOPED_TRACE(after);
        ASSERT_TRUE(tex->has_cpu_copy());
        for (uint32_t level = 0; level < 2; ++level) {
            const uint8_t* p = tex->level_pixels(level);
            EXPECT_TRUE(std::equal(expected[level].begin(), expected[level].end(), p)) << "level " << level;
        }
    };

    draw();
    EXPECT_FALSE(tex->has_cpu_copy()) << "GL holds the uploaded levels";
    // With the levels held only in GL, there is no CPU pointer to return.
    EXPECT_EQ(tex->level_pixels(0), nullptr);
    D3DLOCKED_RECT locked{};
    // Locking level 1 brings both levels back, and pixels_intact checks both of them.
    ASSERT_EQ(tex->LockRect(1, &locked, nullptr, 0), D3D_OK);
    pixels_intact("a lock");
    tex->UnlockRect(1);

    draw();
    EXPECT_FALSE(tex->has_cpu_copy());
    d.EvictManagedResources();
    pixels_intact("an eviction");

    draw();
    EXPECT_FALSE(tex->has_cpu_copy());
    // Destroying the device while the test still holds the texture forces the pixels back before
    // GL goes away.
    gl.reset();  // the device goes while the texture is still held
    pixels_intact("the device's end");
    // The test's reference is the last one, so the texture is released only after its pixels have
    // been checked.
    tex->Release();
}

}  // namespace
