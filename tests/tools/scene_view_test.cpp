// The viewer's show on the recording device: R reads every file again, a
// scene broken in the meantime shows nothing until it loads again, and the
// camera starts framed on the scene.
#include "tools/view/scene_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "render/device.h"
#include "render/recording_backend.h"
#include "scene/mesh_writer.h"
#include "tests/support/scratch_data_dir.h"

namespace {

class SceneViewer : public testing::Test {
protected:
    void SetUp() override {
        // The view, the texture cache and frame() all reach the device through the global
        // g_device, so it is set before anything loads and released again in TearDown.
        g_device = create_recording_device();
        MeshBuilder cube;
        // The part is named after the material file, so the box draws with paint.xml's diffuse
        // colour, which SetUp writes with r=1.
        cube.part("paint.xml").box({10, 0, 0}, {1, 2, 1});
        std::string bytes;
        ASSERT_TRUE(mesh1_encode(cube.vertices, cube.parts, bytes));
        dir.write("cube.mesh", bytes);
        dir.write("paint.xml", "<m><diffuse r='1' g='0' b='0'/></m>");
        // One object in the scene gives one Draw event per frame for as long as the scene loads.
        dir.write("view.xml", "<scene><object mesh='cube.mesh'/></scene>");
    }
    void TearDown() override {
        g_device->Release();
        g_device = nullptr;
    }
    // Draws one frame; the diffuse colour the mesh went out with, and how many draws reached the device.
    std::pair<float, size_t> frame(SceneView& view) {
        RecordingBackend& record = *recording_backend(*g_device);
        // Clearing first makes the Draw count cover only this frame, not the frames before it.
        record.clear_events();
        view.update();
        view.draw();
        // The device's current material reads back whatever diffuse the last draw set.
        return {g_device->material().Diffuse.r, record.count(RecordedEvent::Draw)};
    }

    ScratchDataDir dir;
    TextureCache textures;
};

TEST_F(SceneViewer, RReadsEveryFileAgainAndSurvivesABrokenScene) {
    SceneView view(ViewSettings{"view.xml", 0});
    view.load(textures, nullptr);
    view.play();
    EXPECT_EQ(frame(view), std::make_pair(1.0f, size_t(1)));

    dir.write("paint.xml", "<m><diffuse r='0.25' g='1' b='0'/></m>");
    EXPECT_EQ(frame(view).first, 1.0f) << "loaded files stay as they were until R";
    view.key_down('R');
    // After R the rewritten paint.xml gives r=0.25, still with exactly one draw.
    EXPECT_EQ(frame(view), std::make_pair(0.25f, size_t(1)));

    // The object tag is left open, so view.xml no longer parses.
    dir.write("view.xml", "<scene><object mesh='cube.mesh'>");
    view.key_down('R');
    EXPECT_FALSE(view.has_scene());
    EXPECT_EQ(frame(view).second, 0u) << "a scene that no longer loads shows nothing";
    dir.write("view.xml", "<scene><object mesh='cube.mesh'/></scene>");
    view.key_down('R');
    // Restoring the scene and pressing R again brings the single draw back on the same SceneView.
    EXPECT_EQ(frame(view).second, 1u);
}

TEST_F(SceneViewer, CameraFramesTheSceneAndKeysTurnIt) {
    SceneView view(ViewSettings{"view.xml", 0});
    view.load(textures, nullptr);
    const OrbitCamera& camera = view.camera();
    // Both expectations follow from SetUp's box: target x 10 is its first argument, and √6 ≈ 2.449
    // is the length of (1, 2, 1), since 1 + 4 + 1 = 6.
    EXPECT_FLOAT_EQ(camera.target.x, 10);
    EXPECT_NEAR(camera.radius, std::sqrt(6.0f), 1e-5f);
    // The target sits straight ahead, at the camera's distance.
    Vec3 ahead = scene_transform_point(camera.target, camera.view(0));
    EXPECT_NEAR(ahead.x, 0, 1e-4f);
    EXPECT_NEAR(ahead.y, 0, 1e-4f);
    // The depth is checked against distance, not radius: the view matrix puts the target that far
    // along +z.
    EXPECT_NEAR(ahead.z, camera.distance, 1e-4f);
    const float yaw = camera.yaw, pitch = camera.pitch;
    view.key_down(VK_LEFT);
    view.key_down(VK_UP);
    EXPECT_GT(camera.yaw, yaw);
    EXPECT_GT(camera.pitch, pitch);
    // Twenty more Up presses try to carry the pitch past 1.5 radians, just under a quarter turn
    // (about 1.571).
    for (int i = 0; i < 20; ++i) view.key_down(VK_UP);
    EXPECT_LE(camera.pitch, 1.5f) << "never over the top";
}

// A load failure at start comes out as a thrown Failure, unlike the R reload, which leaves the
// view empty.
TEST_F(SceneViewer, ASceneThatDoesNotLoadAtStartFails) {
    SceneView view(ViewSettings{"missing.xml", 0});
    try {
        view.load(textures, nullptr);
        FAIL() << "loaded a missing scene";
    } catch (const Failure& failure) {
        // The message must name the scene file that could not be read.
        EXPECT_NE(failure.text.find("Failed to load missing.xml"), std::string::npos) << failure.text;
    }
}

}  // namespace
