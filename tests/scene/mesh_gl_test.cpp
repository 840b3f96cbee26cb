// One mesh drawn through Mesh::draw on the GL device: lit by a directional
// light with the material's diffuse colour, modulated by its base texture, the
// environment map added on top, and back faces culled.
#include <gtest/gtest.h>

#include <cstdlib>

#include "scene/mesh.h"
#include "tests/support/gl_device.h"
#include "tests/support/resource_files.h"
#include "tests/support/scratch_data_dir.h"

namespace {

void expect_near_rgb(uint32_t got, uint32_t want, int tolerance) {
    for (int shift = 16; shift >= 0; shift -= 8) {
        const int g = int((got >> shift) & 0xFF), w = int((want >> shift) & 0xFF);
        EXPECT_NEAR(g, w, tolerance) << std::hex << "got 0x" << got << " want 0x" << want;
    }
}

TEST(MeshOnGl, LitTexturedEnvironmentMappedAndCulled) {
    auto gl = GlTestDevice::create();
    if (!gl) GTEST_SKIP() << "no GL: " << GlTestDevice::last_error();
    Device& d = *gl->device;
    g_device = &d;  // the caches create their textures on the one device

    ScratchDataDir dir;
    dir.write("red.bmp", bmp_picture(2, 2, 255, 0, 0));
    dir.write("blue.bmp", bmp_picture(2, 2, 0, 0, 64));
    dir.write("lit.xml",
              "<material><diffuse r='0.5' g='0.5' b='0.5'/><ambient r='0' g='0' b='0'/>"
              "<texture file='red.bmp'/><envmap file='blue.bmp'/></material>");
    // Two quads in clip space facing the viewer (normal towards -z): the left
    // one clockwise on screen (front), the right one counter-clockwise (back).
    Mesh1Writer w;
    w.magic().u32(8);
    const float quads[2][2] = {{-0.9f, -0.1f}, {0.1f, 0.9f}};
    for (const auto& q : quads) {
        w.vertex(q[0], 0.5f, 0.5f, 0, 0, -1, 0, 0, 0).vertex(q[1], 0.5f, 0.5f, 0, 0, -1, 0, 1, 0);
        w.vertex(q[1], -0.5f, 0.5f, 0, 0, -1, 0, 1, 1).vertex(q[0], -0.5f, 0.5f, 0, 0, -1, 0, 0, 1);
    }
    w.u32(1).part("lit.xml", {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6});
    dir.write("quads.mesh", w.bytes);

    {
        MeshCache cache;
        Mesh* mesh = cache.get("quads.mesh");

        D3DLIGHT9 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 1};
        light.Direction = {0, 0, 1};
        d.SetLight(0, &light);
        d.LightEnable(0, 1);
        d.BeginScene();
        d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00u, 1.0f, 0);
        mesh->draw();
        d.EndScene();

        // diffuse 0.5 x light 1 x texture red = (0.5, 0, 0); + envmap (0, 0, 0.25)
        expect_near_rgb(gl->pixel(200, 300), 0x800040, 2);
        EXPECT_EQ(gl->pixel(600, 300), 0x00FF00u);  // culled: the clear colour shows
        EXPECT_EQ(gl->pixel(20, 300), 0x00FF00u);   // outside the mesh
        EXPECT_EQ(d.stats().dropped_draws, 0u);
    }
    g_device = nullptr;
}

}  // namespace
