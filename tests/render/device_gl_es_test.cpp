// The GL backend's two paths on one rasteriser: a desktop GL 3.3 core context
// and an OpenGL ES 3.0 one (the path the web build takes) must draw the same
// picture to the last bit, so that what differs in a browser is its
// rasteriser alone.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <cstring>
#include <string>

#include "../support/gl_device.h"

namespace {

// Lit and vertex-coloured geometry, two texture stages over an A8R8G8B8 mip
// chain and an X8R8G8B8 texture, a rotated and minified layer blended by its
// alpha with linear filters, and a ramp far from the identity; then the
// textures are locked again, which reads them back from GL.
struct Drawn {
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> texture_level_1;
    std::string version;
};

Drawn draw_everything(GlApi api) {
    Drawn out;
    auto gl = GlTestDevice::create_with(api);
    if (!gl) return out;
    out.version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    Device& d = *gl->device;

    std::vector<uint32_t> pattern(64 * 64);
    for (uint32_t i = 0; i < pattern.size(); ++i) {
        const uint32_t x = i % 64, y = i / 64;
        pattern[i] = (x * 4) << 24 | (((x / 4 + y / 4) % 2) ? 0xE03010u : 0x20C0F0u) | (y * 3) << 8;
    }
    DeviceTexture* chain = make_texture(d, 64, 64, pattern, D3DFMT_A8R8G8B8, 0);
    fill_level(*chain, 1, 0x80FF8000u);
    std::vector<uint32_t> stripes(16 * 16);
    for (uint32_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % 16) < 8 ? 0x00FFFFFFu : 0x12808080u;
    DeviceTexture* opaque = make_texture(d, 16, 16, stripes, D3DFMT_X8R8G8B8, 1);

    d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0);
    // Lit: a directional light at an angle, the vertex colour as diffuse.
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.9f, 0.8f, 0.7f, 1.0f};
    light.Direction = {0.3f, -0.4f, 0.866f};
    d.SetLight(0, &light);
    d.LightEnable(0, 1);
    d.SetRenderState(D3DRS_LIGHTING, 1);
    d.SetRenderState(D3DRS_AMBIENT, 0x00202020u);
    const Vertex152 lit[4] = {{-1, 1, 0.5f, 0, 0, -1, 0xFFFF8040u, 0, 0},
                              {0, 1, 0.5f, 0, 0, -1, 0xFF40FF80u, 1, 0},
                              {0, 0, 0.5f, 0, 0, -1, 0xFF8040FFu, 1, 1},
                              {-1, 0, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 1}};
    VertexBuffer* vb = make_vertex_buffer(d, lit, sizeof lit, 0x152);
    d.SetFVF(0x152);
    d.SetStreamSource(0, vb, 0, sizeof(Vertex152));
    d.SetTexture(0, chain);
    d.SetTexture(1, opaque);
    d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    d.SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d.SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    d.SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    d.DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    d.SetStreamSource(0, nullptr, 0, 0);
    vb->Release();

    // Unlit, a minified rotated layer blended by its alpha.
    d.SetTexture(1, nullptr);
    d.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d.SetRenderState(D3DRS_LIGHTING, 0);
    d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d.SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d.SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d.SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    Matrix turn;
    turn.set_identity();
    turn.m[0][0] = turn.m[1][1] = std::cos(0.4f);
    turn.m[0][1] = std::sin(0.4f);
    turn.m[1][0] = -std::sin(0.4f);
    d.SetTransform(D3DTS_TEXTURE0, &turn);
    d.SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    draw_fan(d, clip_rect(-0.5f, -1, 1, 0.5f, 0, 0xFFFFFFFFu, 0, 0, 7, 5));

    D3DGAMMARAMP ramp{};
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = uint16_t((255 - i) << 8);
        ramp.green[i] = uint16_t((i * i / 255) << 8);
        ramp.blue[i] = uint16_t(((i / 64) * 85) << 8 | 0xFF);
    }
    d.SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    out.rgb = gl->read_back();

    d.SetTexture(0, nullptr);
    D3DLOCKED_RECT locked{};
    if (chain->LockRect(1, &locked, nullptr, 0) == D3D_OK) {
        const auto* bytes = static_cast<const uint8_t*>(locked.pBits);
        out.texture_level_1.assign(bytes, bytes + 32 * 32 * 4);
        chain->UnlockRect(1);
    }
    chain->Release();
    opaque->Release();
    return out;
}

TEST(DesktopAndEsContexts, DrawTheSamePictureAndReadTexturesBackAlike) {
    Drawn desktop = draw_everything(GlApi::desktop_3_3_core);
    if (desktop.rgb.empty()) GTEST_SKIP() << "no desktop GL: " << GlTestDevice::last_error();
    Drawn es = draw_everything(GlApi::es_3_0);
    if (es.rgb.empty()) GTEST_SKIP() << "no OpenGL ES 3.0: " << GlTestDevice::last_error();
    EXPECT_EQ(desktop.version.rfind("OpenGL ES", 0), std::string::npos) << desktop.version;
    EXPECT_EQ(es.version.rfind("OpenGL ES 3.", 0), 0u) << es.version;

    ASSERT_EQ(desktop.rgb.size(), es.rgb.size());
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < desktop.rgb.size(); i += 3)
        if (std::memcmp(&desktop.rgb[i], &es.rgb[i], 3) != 0 && differing++ == 0) first = i / 3;
    EXPECT_EQ(differing, 0u) << "first at x " << first % 800 << ", y " << first / 800;
    // A level filled with one colour reads back as it was filled.
    ASSERT_EQ(es.texture_level_1.size(), 32u * 32 * 4);
    EXPECT_EQ(es.texture_level_1, desktop.texture_level_1);
    const uint8_t filled[4] = {0x00, 0x80, 0xFF, 0x80};  // 0x80FF8000 as B G R A
    EXPECT_EQ(std::memcmp(es.texture_level_1.data(), filled, 4), 0);
}

}  // namespace
