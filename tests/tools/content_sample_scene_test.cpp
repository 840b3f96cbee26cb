// The sample scene as the viewer loads it: every file it names is written,
// it has what it is meant to show, and it draws without a refused draw.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "render/device.h"
#include "render/recording_backend.h"
#include "scene/scene_renderer.h"
#include "tests/support/scratch_data_dir.h"
#include "tools/content/content.h"

namespace {

// The flags below each turn true once any light, object or mesh part shows that feature, so all
// six being true means the sample covers every kind at least once.
TEST(SampleScene, LoadsWholeAndShowsEveryKindOfMaterial) {
    ScratchDataDir dir;
    std::string error;
    ASSERT_TRUE(content_write(dir.path(), error)) << error;
    // The recording device is what the dropped-draw stat and the draw count at the end are read
    // from.
    g_device = create_recording_device();
    {
        // This block ends the cache and the renderer before the device is released and cleared
        // below.
        SceneCache scenes;
        Scene* scene = scenes.get("sample.scene.xml");
        EXPECT_EQ(scene->lights.size(), 2u);
        bool nested_light = false, pivot = false, nested_object = false, textured = false, blended = false,
             glowing = false;
        for (const auto& light : scene->lights) nested_light |= light->parent != nullptr;
        for (const auto& object : scene->objects) {
            ASSERT_NE(object->mesh, nullptr);
            nested_object |= object->parent != nullptr;
            // Row 3 of a pivot matrix holds its move, so a nonzero [3][1] is a pivot moved along
            // y.
            pivot |= object->pivot.m[3][1] != 0.0f;
            for (const MeshPart& part : object->mesh->parts) {
                ASSERT_NE(part.material, nullptr);
                textured |= part.material->texture != nullptr;
                // Any source blend other than ONE counts as a blended material.
                blended |= part.material->srcblend != D3DBLEND_ONE;
                glowing |= part.material->emissive.b > 0.0f;
            }
        }
        EXPECT_TRUE(nested_light && pivot && nested_object && textured && blended && glowing);

        SceneRenderer renderer(*scene);
        SceneBounds box = renderer.bounds();
        ASSERT_FALSE(box.empty);
        EXPECT_LT(box.min.y, 0.01f);  // the floor
        g_device->BeginScene();
        renderer.draw(scene_look_at({0, 2, -6}, {0, 0.5f, 0}, {0, 1, 0}), scene_perspective(1.0f, 4.0f / 3, 0.1f, 50));
        g_device->EndScene();
        EXPECT_EQ(g_device->stats().dropped_draws, 0u);
        // One recorded draw per object, and none refused, means every object was drawn.
        EXPECT_EQ(recording_backend(*g_device)->count(RecordedEvent::Draw), scene->objects.size());
    }
    g_device->Release();
    g_device = nullptr;
}

}  // namespace
