// The GL backend, pixels read back: texture stages and the texture factor,
// texture transforms, samplers, lighting and the camera-space reflection
// vector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../support/gl_device.h"

namespace {

#define NEED_GL(gl)                                                   \
    auto gl = GlTestDevice::create();                                 \
    if (!gl) GTEST_SKIP() << "no GL: " << GlTestDevice::last_error(); \
    Device& d = *gl->device

void expect_near_rgb(uint32_t got, uint32_t want, int tolerance = 1) {
    for (int shift = 16; shift >= 0; shift -= 8) {
        int g = int((got >> shift) & 0xFF), w = int((want >> shift) & 0xFF);
        EXPECT_NEAR(g, w, tolerance) << std::hex << "got 0x" << got << " want 0x" << want;
    }
}

Matrix identity() {
    Matrix m;
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    return m;
}

TEST(DeviceGlStages, OperationsArgumentsAndTheTextureFactor) {
    NEED_GL(gl);
    d.SetRenderState(D3DRS_LIGHTING, 0);
    d.SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // Texture T = (0x80, 0x40, 0xFF, alpha 0x80), diffuse D = (0xFF, 0x80, 0x00, alpha 0xFF),
    // factor F = (0x20, 0x20, 0x20, alpha 0x40).
    DeviceTexture* tex = make_texture(d, 1, 1, {0x808040FFu});
    d.SetTexture(0, tex);
    d.SetTexture(1, tex);
    d.SetRenderState(D3DRS_TEXTUREFACTOR, 0x40202020u);
    const uint32_t diffuse = 0xFFFF8000u;
    struct Stage {
        uint32_t op, arg1, arg2;
    };
    struct Case {
        const char* what;
        Stage s0, s1, s2;
        uint32_t expected;
    } cases[] = {
        {"default modulate: texture x diffuse", {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT},
         {D3DTOP_DISABLE, 0, 0}, {D3DTOP_DISABLE, 0, 0}, 0x802000},
        {"select arg 1 texture", {D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0}, {D3DTOP_DISABLE, 0, 0},
         {D3DTOP_DISABLE, 0, 0}, 0x8040FF},
        {"select arg 2 diffuse", {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE}, {D3DTOP_DISABLE, 0, 0},
         {D3DTOP_DISABLE, 0, 0}, 0xFF8000},
        {"current on stage 0 is diffuse", {D3DTOP_SELECTARG1, D3DTA_CURRENT, 0}, {D3DTOP_DISABLE, 0, 0},
         {D3DTOP_DISABLE, 0, 0}, 0xFF8000},
        {"add saturates", {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE}, {D3DTOP_DISABLE, 0, 0},
         {D3DTOP_DISABLE, 0, 0}, 0xFFC0FF},
        {"texture factor", {D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0}, {D3DTOP_DISABLE, 0, 0}, {D3DTOP_DISABLE, 0, 0},
         0x202020},
        {"stage 1 adds the factor to current", {D3DTOP_SELECTARG1, D3DTA_TEXTURE, 0},
         {D3DTOP_ADD, D3DTA_TFACTOR, D3DTA_CURRENT}, {D3DTOP_DISABLE, 0, 0}, 0xA060FF},
        {"three stages", {D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0}, {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT},
         {D3DTOP_ADD, D3DTA_CURRENT, D3DTA_TFACTOR}, 0xA04020},
        {"a disabled stage ends the cascade", {D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0}, {D3DTOP_DISABLE, 0, 0},
         {D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0}, 0xFF8000},
        {"stage 0 disabled shows diffuse", {D3DTOP_DISABLE, 0, 0}, {D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0},
         {D3DTOP_DISABLE, 0, 0}, 0xFF8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Stage* stages[3] = {&c.s0, &c.s1, &c.s2};
        for (uint32_t i = 0; i < 3; ++i) {
            d.SetTextureStageState(i, D3DTSS_COLOROP, stages[i]->op);
            d.SetTextureStageState(i, D3DTSS_COLORARG1, stages[i]->arg1);
            d.SetTextureStageState(i, D3DTSS_COLORARG2, stages[i]->arg2);
            d.SetTextureStageState(i, D3DTSS_ALPHAOP, stages[i]->op == D3DTOP_DISABLE ? D3DTOP_DISABLE
                                                                                      : D3DTOP_SELECTARG1);
            d.SetTextureStageState(i, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
            d.SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, 0);
        }
        draw_fan(d, clip_rect(-1, -1, 1, 1, 0, diffuse));
        expect_near_rgb(gl->pixel(300, 200), c.expected);
    }
    d.SetTexture(0, nullptr);
    d.SetTexture(1, nullptr);
    tex->Release();
}

// Alpha shows through SRCALPHA blending over white: colour = 255 * (1 - a) + src * a.
TEST(DeviceGlStages, AlphaOperationsAndTexturesWithoutAlpha) {
    NEED_GL(gl);
    d.SetRenderState(D3DRS_LIGHTING, 0);
    d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.SetRenderState(D3DRS_TEXTUREFACTOR, 0x80000000u);  // the image layer's opacity 0.5
    d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    struct Case {
        const char* what;
        D3DFORMAT format;
        uint32_t texel;
        uint32_t expected;
    } cases[] = {
        // Alpha 1 x 0.5 over white: black becomes mid grey.
        {"X8R8G8B8 reads alpha 1 whatever its fourth byte", D3DFMT_X8R8G8B8, 0x00000000u, 0x7F7F7F},
        {"A8R8G8B8 keeps its alpha", D3DFMT_A8R8G8B8, 0x00000000u, 0xFFFFFF},
        {"A8R8G8B8 opaque", D3DFMT_A8R8G8B8, 0xFF000000u, 0x7F7F7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTexture* tex = make_texture(d, 1, 1, {c.texel}, c.format);
        d.SetTexture(0, tex);
        d.Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
        draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0x00FFFFFFu));
        expect_near_rgb(gl->pixel(10, 10), c.expected);
        d.SetTexture(0, nullptr);
        tex->Release();
    }
}

TEST(DeviceGlStages, TextureTransformMovesCoordinatesOnlyWhenEnabled) {
    NEED_GL(gl);
    d.SetRenderState(D3DRS_LIGHTING, 0);
    d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Left texel red, right texel green; u runs 0..1 across the screen.
    DeviceTexture* tex = make_texture(d, 2, 1, {0xFFFF0000u, 0xFF00FF00u});
    d.SetTexture(0, tex);
    // Translation of two-coordinate texcoords sits in row 2: shift u by 0.5.
    Matrix shift = identity();
    shift.m[2][0] = 0.5f;
    d.SetTransform(D3DTS_TEXTURE0, &shift);
    draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0xFFFFFFFFu));
    EXPECT_EQ(gl->pixel(100, 300), 0xFF0000u);  // flags still DISABLE: no effect
    d.SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0xFFFFFFFFu));
    EXPECT_EQ(gl->pixel(100, 300), 0x00FF00u);
    EXPECT_EQ(gl->pixel(700, 300), 0xFF0000u);  // wrapped round

    // A quarter turn about the texture centre, as the image layer builds it:
    // (u, v) -> (v', ...) so that the left and right texels now run top to bottom.
    Matrix turn = identity();
    turn.m[0][0] = 0, turn.m[0][1] = 1, turn.m[1][0] = -1, turn.m[1][1] = 0;  // (u, v) -> (-v, u)
    turn.m[2][0] = 1.0f, turn.m[2][1] = 0.0f;                                 // recentre: (1 - v, u)
    d.SetTransform(D3DTS_TEXTURE0, &turn);
    draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0xFFFFFFFFu));
    EXPECT_EQ(gl->pixel(400, 100), 0x00FF00u);  // top: v small, u' = 1 - v large
    EXPECT_EQ(gl->pixel(400, 500), 0xFF0000u);
    d.SetTexture(0, nullptr);
    tex->Release();
}

TEST(DeviceGlStages, SamplerAddressingFiltersAndMipLevels) {
    NEED_GL(gl);
    d.SetRenderState(D3DRS_LIGHTING, 0);
    d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    DeviceTexture* tex = make_texture(d, 2, 1, {0xFFFF0000u, 0xFF00FF00u});
    d.SetTexture(0, tex);
    // u runs 0..2 across the screen; x = 500 is u = 1.25, x = 700 is u = 1.75.
    struct Case {
        uint32_t mode;
        uint32_t at_500, at_700;
    } cases[] = {
        {D3DTADDRESS_WRAP, 0xFF0000, 0x00FF00},
        {D3DTADDRESS_MIRROR, 0x00FF00, 0xFF0000},
        {D3DTADDRESS_CLAMP, 0x00FF00, 0x00FF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        d.SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
        draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0xFFFFFFFFu, 0, 0, 2, 1));
        std::vector<uint8_t> rgb = gl->read_back();
        EXPECT_EQ(rgb_at(rgb, 800, 500, 300), c.at_500);
        EXPECT_EQ(rgb_at(rgb, 800, 700, 300), c.at_700);
    }
    // Linear magnification halfway between the two texel centres (u = 0.5).
    d.SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d.SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0xFFFFFFFFu));
    expect_near_rgb(gl->pixel(400, 300), 0x808000, 2);
    d.SetTexture(0, nullptr);
    tex->Release();

    // Four texels per pixel across: level 2 of an 8x8 chain. Level colours
    // tell which level was read.
    DeviceTexture* chain = make_texture(d, 8, 8, std::vector<uint32_t>(64, 0xFFFF0000u), D3DFMT_A8R8G8B8, 0);
    fill_level(*chain, 1, 0xFF00FF00u);
    fill_level(*chain, 2, 0xFF0000FFu);
    fill_level(*chain, 3, 0xFFFFFFFFu);
    d.SetTexture(0, chain);
    d.SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    d.SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    struct Mip {
        uint32_t min, mip, expected;
    } mips[] = {{D3DTEXF_POINT, D3DTEXF_NONE, 0xFF0000}, {D3DTEXF_POINT, D3DTEXF_POINT, 0x0000FF},
                {D3DTEXF_LINEAR, D3DTEXF_POINT, 0x0000FF}};
    for (const Mip& m : mips) {
        SCOPED_TRACE(m.mip);
        d.SetSamplerState(0, D3DSAMP_MINFILTER, m.min);
        d.SetSamplerState(0, D3DSAMP_MIPFILTER, m.mip);
        draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0xFFFFFFFFu, 0, 0, 400, 300));
        EXPECT_EQ(gl->pixel(401, 301), m.expected);
    }
    d.SetTexture(0, nullptr);
    chain->Release();
}

// The level of detail belongs to each triangle as it lands on the screen,
// after every transform: a draw shown magnified reads level 0 whatever the
// mip filter, one shrunk to four texels a pixel reads level 2, and one draw
// can hold both. Levels 0..3 of an 8x8 chain are red, green, blue, white.
TEST(DeviceGlStages, MipLevelFollowsEachTrianglesTexelsPerPixel) {
    NEED_GL(gl);
    d.SetRenderState(D3DRS_LIGHTING, 0);
    d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    DeviceTexture* chain = make_texture(d, 8, 8, std::vector<uint32_t>(64, 0xFFFF0000u), D3DFMT_A8R8G8B8, 0);
    fill_level(*chain, 1, 0xFF00FF00u);
    fill_level(*chain, 2, 0xFF0000FFu);
    fill_level(*chain, 3, 0xFFFFFFFFu);
    d.SetTexture(0, chain);
    d.SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    d.SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    const uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;
    Matrix by16 = identity(), small = identity();
    by16.m[0][0] = by16.m[1][1] = 16;           // texture coordinates times 16
    small.m[0][0] = small.m[1][1] = 1.0f / 16;  // a 50x37.5 pixel quad about the centre

    struct Case {
        const char* what;
        float u1, v1;  // the full-screen quad's texture coordinates run 0..u1, 0..v1
        const Matrix* texture;
        const Matrix* world;
        uint32_t expected;
    } cases[] = {
        {"magnified", 1, 1, nullptr, nullptr, kRed},
        {"four texels a pixel", 400, 300, nullptr, nullptr, kBlue},
        {"magnified coordinates, shrunk by the texture transform", 25, 18.75f, &by16, nullptr, kBlue},
        {"magnified coordinates, shrunk by the world transform", 25, 18.75f, nullptr, &small, kBlue},
    };
    const uint32_t filters[][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT},
                                   {D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_POINT},
                                   {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_POINT}};
    for (const uint32_t* f : filters) {
        d.SetSamplerState(0, D3DSAMP_MINFILTER, f[0]);
        d.SetSamplerState(0, D3DSAMP_MAGFILTER, f[1]);
        d.SetSamplerState(0, D3DSAMP_MIPFILTER, f[2]);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", min/mag/mip " + std::to_string(f[0]) + std::to_string(f[1]) +
                         std::to_string(f[2]));
            d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            d.SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.texture ? D3DTTFF_COUNT2 : D3DTTFF_DISABLE);
            if (c.texture) d.SetTransform(D3DTS_TEXTURE0, c.texture);
            Matrix world = c.world ? *c.world : identity();
            d.SetTransform(D3DTS_WORLD, &world);
            draw_fan(d, clip_rect(-1, -1, 1, 1, 0, 0xFFFFFFFFu, 0, 0, c.u1, c.v1));
            EXPECT_EQ(gl->pixel(401, 301), c.expected);
        }
    }
    Matrix plain = identity();
    d.SetTransform(D3DTS_WORLD, &plain);
    d.SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);

    // One list of two quads: the left half magnified, the right half at
    // four texels a pixel.
    std::vector<Vertex142> left = clip_rect(-1, -1, 0, 1, 0, 0xFFFFFFFFu, 0, 0, 0.25f, 0.25f);
    std::vector<Vertex142> right = clip_rect(0, -1, 1, 1, 0, 0xFFFFFFFFu, 0, 0, 200, 300);
    std::vector<Vertex142> list;
    for (const std::vector<Vertex142>* q : {&left, &right})
        for (int i : {0, 1, 2, 0, 2, 3}) list.push_back((*q)[size_t(i)]);
    VertexBuffer* vb = make_vertex_buffer(d, list.data(), uint32_t(list.size() * sizeof(Vertex142)), 0x142);
    d.SetFVF(0x142);
    d.SetStreamSource(0, vb, 0, sizeof(Vertex142));
    d.DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4);
    d.SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
    EXPECT_EQ(gl->pixel(201, 301), kRed);
    EXPECT_EQ(gl->pixel(601, 301), kBlue);
    d.SetTexture(0, nullptr);
    chain->Release();
}

// A quad facing the camera (normal towards -z) at z = 0.5 with identity
// transforms, drawn lit.
std::vector<Vertex152> lit_quad(uint32_t diffuse) {
    return {{-1, 1, 0.5f, 0, 0, -1, diffuse, 0, 0},
            {1, 1, 0.5f, 0, 0, -1, diffuse, 1, 0},
            {1, -1, 0.5f, 0, 0, -1, diffuse, 1, 1},
            {-1, -1, 0.5f, 0, 0, -1, diffuse, 0, 1}};
}

void draw_lit(Device& d, const std::vector<Vertex152>& quad) {
    VertexBuffer* vb = make_vertex_buffer(d, quad.data(), uint32_t(quad.size() * sizeof(Vertex152)), 0x152);
    d.SetFVF(0x152);
    d.SetStreamSource(0, vb, 0, sizeof(Vertex152));
    d.DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    vb->Release();
}

D3DLIGHT9 directional(float x, float y, float z) {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1, 1, 1, 1};
    l.Direction = {x, y, z};
    return l;
}

TEST(DeviceGlLighting, MaterialColoursLightsAndTheGlobalAmbient) {
    NEED_GL(gl);
    d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    const float half_angle = 1.0471976f;  // 60 degrees off the normal: N.L = 0.5
    struct Case {
        const char* what;
        bool light;
        D3DLIGHT9 l;
        uint32_t ambient_rs;
        uint32_t colour_source;
        uint32_t expected;
    } cases[] = {
        {"no light: ambient x global ambient + emissive", false, {}, 0x00404040u, D3DMCS_COLOR1, 0x502010},
        {"head-on white light, vertex colour as diffuse", true, directional(0, 0, 1), 0, D3DMCS_COLOR1, 0xC08040},
        {"material diffuse when the source is MATERIAL", true, directional(0, 0, 1), 0, D3DMCS_MATERIAL, 0x40A040},
        {"light at 60 degrees halves the diffuse", true,
         directional(0, std::sin(half_angle), std::cos(half_angle)), 0, D3DMCS_COLOR1, 0x684020},
        {"light from behind adds nothing", true, directional(0, 0, -1), 0, D3DMCS_COLOR1, 0x100000},
    };
    D3DMATERIAL9 mat{};
    mat.Diffuse = {48 / 255.f, 160 / 255.f, 64 / 255.f, 1};
    mat.Ambient = {1, 0.5f, 0.25f, 0};
    mat.Emissive = {16 / 255.f, 0, 0, 0};
    d.SetMaterial(&mat);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.SetRenderState(D3DRS_AMBIENT, c.ambient_rs);
        d.SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, c.colour_source);
        if (c.light) d.SetLight(0, &c.l);
        d.LightEnable(0, c.light);
        d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        draw_lit(d, lit_quad(0xFFB08040u));  // vertex colour (0xB0, 0x80, 0x40)
        expect_near_rgb(gl->pixel(400, 300), c.expected);
    }

    // With lighting on and no light, alpha is the material's diffuse alpha.
    d.LightEnable(0, 0);
    mat.Diffuse.a = 0.5f;
    mat.Emissive = {1, 1, 1, 0};
    d.SetMaterial(&mat);
    d.SetRenderState(D3DRS_AMBIENT, 0);
    d.SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    draw_lit(d, lit_quad(0x00000000u));
    expect_near_rgb(gl->pixel(400, 300), 0x808080);
}

TEST(DeviceGlLighting, PointLightFallsOffWithDistanceAndStopsAtItsRange) {
    NEED_GL(gl);
    d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    D3DLIGHT9 point{};
    point.Type = D3DLIGHT_POINT;
    point.Diffuse = {1, 1, 1, 1};
    point.Position = {0, 0, -1.5f};
    point.Range = 10;
    point.Attenuation0 = 0;
    point.Attenuation1 = 1;
    d.SetLight(3, &point);
    d.LightEnable(3, 1);
    draw_lit(d, lit_quad(0xFFFFFFFFu));
    // Lit per vertex: each corner is sqrt(6) away, attenuation 1/sqrt(6) times
    // N.L = 2/sqrt(6) gives 1/3 at every corner, and so everywhere between.
    expect_near_rgb(gl->pixel(400, 300), 0x555555);
    point.Range = 2.4f;  // just short of the corners
    d.SetLight(3, &point);
    d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    draw_lit(d, lit_quad(0xFFFFFFFFu));
    EXPECT_EQ(gl->pixel(400, 300), 0u);
}

TEST(DeviceGlLighting, CameraSpaceReflectionVectorMapsQuadrants) {
    NEED_GL(gl);
    d.SetRenderState(D3DRS_LIGHTING, 0);
    d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    // R = (x, y, -0.5) / |P| for a point P = (x, y, 0.5) on the quad; map
    // u = 0.5 + 0.5 Rx, v = 0.5 - 0.5 Ry.
    Matrix map = identity();
    map.m[0][0] = 0.5f, map.m[1][1] = -0.5f, map.m[3][0] = 0.5f, map.m[3][1] = 0.5f;
    d.SetTransform(D3DTS_TEXTURE0, &map);
    d.SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    d.SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d.SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    DeviceTexture* tex = make_texture(d, 2, 2, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu});
    d.SetTexture(0, tex);
    draw_lit(d, lit_quad(0xFFFFFFFFu));
    std::vector<uint8_t> rgb = gl->read_back();
    EXPECT_EQ(rgb_at(rgb, 800, 100, 100), 0xFF0000u);  // up-left
    EXPECT_EQ(rgb_at(rgb, 800, 700, 100), 0x00FF00u);  // up-right
    EXPECT_EQ(rgb_at(rgb, 800, 100, 500), 0x0000FFu);  // down-left
    EXPECT_EQ(rgb_at(rgb, 800, 700, 500), 0xFFFFFFu);  // down-right

    // The exact value at one point: linear filtering of a 2-texel ramp reads u.
    DeviceTexture* ramp = make_texture(d, 2, 1, {0xFF000000u, 0xFFFF0000u});
    d.SetTexture(0, ramp);
    d.SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // u = 0.25 + 0.5 * (0.5 + 0.5 Rx) maps Rx in [-1, 1] onto texel centres.
    map.m[0][0] = 0.25f, map.m[3][0] = 0.5f;
    d.SetTransform(D3DTS_TEXTURE0, &map);
    d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    draw_lit(d, lit_quad(0xFFFFFFFFu));
    // Generated per vertex: at the corners (+-1, +-1, 0.5) Rx = +-1/1.5, and
    // pixel 600 lies halfway between the centre and the right edge.
    double rx = 0.5 * (1.0 / 1.5);
    int want = int(std::lround(255.0 * (0.5 + 0.5 * rx)));
    uint32_t got = gl->pixel(600, 300);
    EXPECT_NEAR(int(got >> 16), want, 2);
    d.SetTexture(0, nullptr);
    ramp->Release();
    tex->Release();
}

}  // namespace
