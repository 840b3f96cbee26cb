/*
 * Tests TextureCache, a resource cache that decodes pictures from data/ into textures made on the
 * global g_device. For each test the fixture installs a recording device, then restores the
 * previous one and checks that no texture references are left. failure_of runs a get and returns
 * the text of the Failure it raises, or "(no failure)".
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "render/device.h"
#include "resources/texture_cache.h"
#include "tests/support/picture_bytes.h"
#include "tests/support/scoped_work_dir.h"

namespace {

class TextureCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous device is saved so that TearDown can put it back before releasing the
        // recording device.
        previous_ = g_device;
        device_ = create_recording_device();
        g_device = device_;
    }
    void TearDown() override {
        EXPECT_TRUE(ResourceRegistry<Texture>::instance().totals.empty()) << "references left behind";
        g_device = previous_;
        device_->Release();
    }

    static std::string failure_of(TextureCache& cache, const std::string& name) {
        try {
            cache.get(name);
        } catch (const Failure& f) {
            return f.text;
        }
        return "(no failure)";
    }

    ScopedWorkDir dir_;
    Device* device_ = nullptr;

private:
    Device* previous_ = nullptr;
};

}  // namespace

TEST_F(TextureCacheTest, LoadsAPictureOnceIntoASharedTexture) {
    dir_.write("data/over.png", encode_png(TestPicture(800, 600), 4));
    TextureCache program;
    Texture* first = program.get("over.png");
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, first->texture);
    EXPECT_EQ(1024u, first->texture->height());
    EXPECT_EQ(D3DFMT_A8R8G8B8, first->texture->format());

    {
        TextureCache another;  // e.g. the one inside a material cache
        EXPECT_EQ(first, another.get("over.png"));
        EXPECT_EQ(first, program.get("over.png"));
        EXPECT_EQ(2, program.count(first));
        EXPECT_EQ(1, another.count(first));
        // Three references: two from program's gets and one from another's.
        EXPECT_EQ(3, ResourceRegistry<Texture>::instance().totals[first]);
    }
    // The texture outlived the other cache: still usable, still counted here.
    EXPECT_EQ(2, ResourceRegistry<Texture>::instance().totals[first]);
    D3DSURFACE_DESC desc{};
    EXPECT_EQ(D3D_OK, first->texture->GetLevelDesc(0, &desc));
}

TEST_F(TextureCacheTest, FailuresCarryTheNestedTextsAndCountNothing) {
    dir_.write("data/junk.png", "no picture here");
    dir_.write("data/good.png", encode_png(TestPicture(4, 4), 3));
    TextureCache cache;
    // A missing file and a file that cannot be decoded give different inner texts, each under the
    // same outer line.
    EXPECT_EQ("Failed to load load.png\nfile not found: load.png", failure_of(cache, "load.png"));
    EXPECT_EQ("Failed to load junk.png\nfailed to load junk.png", failure_of(cache, "junk.png"));
    EXPECT_TRUE(ResourceRegistry<Texture>::instance().totals.empty());

    // A name whose file turns up later loads then.
    dir_.write("data/load.png", encode_png(TestPicture(4, 4), 3));
    // A failure is not remembered, so the next request reads the file again.
    EXPECT_NE(nullptr, cache.get("load.png"));
    // Letter case matters for the cache (the directory lookup is case-sensitive too).
    EXPECT_EQ("Failed to load GOOD.PNG\nfile not found: GOOD.PNG", failure_of(cache, "GOOD.PNG"));
}
