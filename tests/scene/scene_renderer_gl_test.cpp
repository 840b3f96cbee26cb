// A scene loaded from files and drawn by the scene renderer on the GL device:
// an emissive red cube in front of a green plane lit by a point light.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "scene/mesh_writer.h"
#include "scene/scene_renderer.h"
#include "tests/support/gl_device.h"
#include "tests/support/scratch_data_dir.h"

namespace {

std::string mesh_file(MeshBuilder& builder) {
    std::string bytes;
    EXPECT_TRUE(mesh1_encode(builder.vertices, builder.parts, bytes));
    return bytes;
}

TEST(SceneOnGl, EmissiveCubeBeforeALitPlane) {
    auto gl = GlTestDevice::create();
    if (!gl) GTEST_SKIP() << "no GL: " << GlTestDevice::last_error();
    Device& d = *gl->device;
    g_device = &d;

    ScratchDataDir dir;
    dir.write("red.xml", "<m><emissive r='1' g='0' b='0'/><diffuse r='0' g='0' b='0'/><ambient r='0' g='0' b='0'/></m>");
    dir.write("green.xml", "<m><diffuse r='0' g='1' b='0'/><ambient r='0' g='0' b='0'/></m>");
    MeshBuilder cube, plane;
    cube.part("red.xml").box({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    plane.part("green.xml").quad({0, 0, 0}, {0, 0, -1}, {3, 0, 0}, {0, 3, 0});
    dir.write("cube.mesh", mesh_file(cube));
    dir.write("plane.mesh", mesh_file(plane));
    // The cube hangs from the plane's node by a pivot that brings it 2 units
    // back towards the camera; the light sits at the camera.
    dir.write("test.xml",
              "<scene><ambient r='0' g='0' b='0'/>"
              "<object mesh='plane.mesh'><position z='2'/>"
              "  <object mesh='cube.mesh'><pivot><position z='-2'/></pivot></object></object>"
              "<light><position z='-5'/></light></scene>");

    {
        SceneCache scenes;
        SceneRenderer renderer(*scenes.get("test.xml"));
        d.BeginScene();
        d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FFu, 1.0f, 0);
        renderer.draw(scene_look_at({0, 0, -5}, {0, 0, 0}, {0, 1, 0}),
                      scene_perspective(1.0471976f, 800.0f / 600.0f, 0.1f, 100.0f));
        d.EndScene();

        EXPECT_EQ(gl->pixel(400, 300), 0xFF0000u);  // the cube's front face, emissive only
        // The plane around it: green, lit per vertex, and each corner sees the
        // light (7 ahead, 3 up and 3 aside) at the same angle: 255 * 7 / sqrt(67).
        const int want = int(std::lround(255 * 7 / std::sqrt(67.0)));
        for (auto [x, y] : {std::pair{400, 150}, std::pair{200, 300}, std::pair{600, 450}}) {
            const uint32_t lit = gl->pixel(x, y);
            EXPECT_EQ(lit & 0xFF00FFu, 0u) << std::hex << lit;
            EXPECT_NEAR(int((lit >> 8) & 0xFF), want, 2) << x << "," << y;
        }
        // Outside the plane: the background.
        EXPECT_EQ(gl->pixel(10, 10), 0x0000FFu);
        EXPECT_EQ(gl->pixel(790, 590), 0x0000FFu);
        EXPECT_EQ(d.stats().dropped_draws, 0u);
    }
    g_device = nullptr;
}

}  // namespace
