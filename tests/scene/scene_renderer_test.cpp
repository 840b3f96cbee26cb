// The scene renderer on the recording device: world matrices through a tree
// with a pivot, lights and ambient from the scene, and the draw order.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/device.h"
#include "render/device_backend.h"
#include "render/recording_backend.h"
#include "scene/scene_renderer.h"

namespace {

// Keeps the last value of every light the device passed on, and the world
// matrix in force at each draw.
class WatchingBackend : public RecordingBackend {
public:
    WatchingBackend() : RecordingBackend(800, 600) {}
    void state_changed(const StateChange& change, const Device::State& state) override {
        if (change.kind == StateChange::Light) lights[change.a] = state.lights.at(change.a).light;
        if (change.kind == StateChange::LightEnable) enabled[change.a] = change.value != 0;
        RecordingBackend::state_changed(change, state);
    }
    std::map<uint32_t, D3DLIGHT9> lights;
    std::map<uint32_t, bool> enabled;
};

// A mesh that notes, when drawn, its name and the world matrix and lighting
// in force, then draws.
struct Drawn {
    std::string name;
    Matrix world;
    uint32_t lighting;
};
class ProbeMesh : public Mesh {
public:
    ProbeMesh(std::string name_, std::vector<Drawn>& log_, Material* material) : name(std::move(name_)), log(log_) {
        vertices.push_back(MeshVertex{0, 0, 0, 0, 0, -1, 0xFFFFFFFFu, 0, 0});
        MeshPart part(material);
        part.indices = {0, 0, 0};
        parts.push_back(std::move(part));
    }
    void draw() override {
        log.push_back({name, g_device->transform(D3DTS_WORLD), g_device->render_state(D3DRS_LIGHTING)});
        Mesh::draw();
    }
    std::string name;
    std::vector<Drawn>& log;
};

Vec3 apply(const Matrix& m, Vec3 p) { return scene_transform_point(p, m); }

void expect_point(Vec3 got, Vec3 want) {
    EXPECT_NEAR(got.x, want.x, 1e-5f);
    EXPECT_NEAR(got.y, want.y, 1e-5f);
    EXPECT_NEAR(got.z, want.z, 1e-5f);
}

void expect_same_matrix(const Matrix& a, const Matrix& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(a.m[r][c], b.m[r][c]) << r << "," << c;
}

Matrix identity() {
    Matrix m;
    m.set_identity();
    return m;
}

class SceneRendering : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<WatchingBackend>();
        backend = owned.get();
        g_device = new Device(std::move(owned));
        blend.srcblend = D3DBLEND_SRCALPHA;
        blend.dstblend = D3DBLEND_INVSRCALPHA;
    }
    void TearDown() override {
        scene.release();
        meshes.clear();
        opaque.release();
        blend.release();
        unlit.release();
        g_device->Release();
        g_device = nullptr;
    }

    MeshNode* object(const std::string& name, SceneNode* parent, Material* material = nullptr) {
        meshes.push_back(std::make_unique<ProbeMesh>(name, drawn, material ? material : &opaque));
        scene.objects.push_back(std::make_unique<MeshNode>(meshes.back().get(), parent));
        return scene.objects.back().get();
    }
    LightNode* light(SceneNode* parent) {
        scene.lights.push_back(std::make_unique<LightNode>(parent));
        return scene.lights.back().get();
    }

    WatchingBackend* backend = nullptr;
    Scene scene;
    std::vector<std::unique_ptr<ProbeMesh>> meshes;
    std::vector<Drawn> drawn;
    Material opaque, blend, unlit;
};

TEST_F(SceneRendering, ThreeLevelTreeComposesParentsAndKeepsThePivotToItsOwnMesh) {
    const float s = std::sqrt(0.5f);
    MeshNode* top = object("top", nullptr);
    top->transform.position = {10, 0, 0};
    MeshNode* middle = object("middle", top);
    middle->transform.rotation = {0, 0, s, s};  // a quarter turn about Z
    Transform pivot;
    pivot.position = {0, 5, 0};
    middle->pivot = pivot.to_matrix();
    MeshNode* leaf = object("leaf", middle);
    leaf->transform.position = {1, 0, 0};
    leaf->transform.scale = {2, 2, 2};
    LightNode* lamp = light(leaf);  // a light at the bottom of the tree follows it too

    SceneRenderer renderer(scene);
    // leaf: scaled (2, 0, 0), moved (3, 0, 0), turned (0, 3, 0), moved (10, 3, 0).
    expect_point(apply(renderer.world(*leaf), {1, 0, 0}), {10, 3, 0});
    // The middle mesh goes through its pivot first: (0, 5, 0), turned (-5, 0, 0), moved (5, 0, 0) ...
    expect_point(apply(renderer.draw_matrix(1), {0, 0, 0}), {5, 0, 0});
    // ... but its world matrix, which the leaf inherits, has no pivot in it.
    expect_point(apply(renderer.world(*middle), {0, 0, 0}), {10, 0, 0});
    expect_point(apply(renderer.world(*lamp), {0, 0, 0}), {10, 1, 0});

    g_device->BeginScene();
    renderer.draw(identity(), identity());
    g_device->EndScene();
    ASSERT_EQ(drawn.size(), 3u);
    for (size_t i = 0; i < 3; ++i) expect_same_matrix(drawn[i].world, renderer.draw_matrix(i));
    EXPECT_EQ(drawn[2].name, "leaf");
}

TEST_F(SceneRendering, LightsBecomePointLightsAtTheirWorldPositionAndAmbientIsSet) {
    scene.ambient = {0.2f, 0.4f, 1.5f, 1.0f};  // components past 1 are clamped
    MeshNode* holder = object("holder", nullptr);
    holder->transform.position = {0, 2, 0};
    LightNode* lamp = light(holder);
    lamp->transform.position = {1, 0, -3};
    lamp->diffuse = {0.5f, 0.25f, 1, 1};
    lamp->specular = {0.1f, 0.1f, 0.1f, 1};
    light(nullptr)->transform.position = {7, 8, 9};

    SceneRenderer renderer(scene);
    renderer.draw(identity(), identity());
    EXPECT_EQ(g_device->render_state(D3DRS_AMBIENT), 0xFF3366FFu);
    EXPECT_EQ(g_device->render_state(D3DRS_LIGHTING), 1u);
    ASSERT_EQ(backend->lights.size(), 2u);
    const D3DLIGHT9& first = backend->lights[0];
    EXPECT_EQ(first.Type, D3DLIGHT_POINT);
    EXPECT_FLOAT_EQ(first.Position.x, 1);
    EXPECT_FLOAT_EQ(first.Position.y, 2);
    EXPECT_FLOAT_EQ(first.Position.z, -3);
    EXPECT_FLOAT_EQ(first.Diffuse.g, 0.25f);
    EXPECT_FLOAT_EQ(first.Specular.r, 0.1f);
    EXPECT_FLOAT_EQ(first.Ambient.r, 0.05f);  // the light node's own default
    EXPECT_FLOAT_EQ(first.Attenuation0, 1);
    EXPECT_FLOAT_EQ(first.Attenuation1, 0);
    EXPECT_GT(first.Range, 1e18f);  // no distance limit
    EXPECT_FLOAT_EQ(backend->lights[1].Position.z, 9);
    EXPECT_TRUE(backend->enabled[0]);
    EXPECT_TRUE(backend->enabled[1]);
}

TEST_F(SceneRendering, LightsPastTheDeviceLimitAreLeftOffAndOldOnesSwitchedOff) {
    for (int i = 0; i < 10; ++i) light(nullptr)->transform.position = {float(i), 0, 0};
    {
        SceneRenderer many(scene);
        many.draw(identity(), identity());
        EXPECT_EQ(backend->lights.size(), size_t(kSceneMaxLights));
        EXPECT_FLOAT_EQ(backend->lights[7].Position.x, 7);
        EXPECT_EQ(backend->enabled.count(kSceneMaxLights), 0u);

        // The same renderer drawing again after nothing changed sends nothing new.
        backend->clear_events();
        many.draw(identity(), identity());
        EXPECT_EQ(backend->count(RecordedEvent::State), 0u);
    }
    // A scene with fewer lights drawn next on the same device (a reload, say)
    // is not lit by what the first one left on.
    scene.lights.resize(1);
    SceneRenderer few(scene);
    few.draw(identity(), identity());
    EXPECT_TRUE(backend->enabled[0]);
    for (uint32_t i = 1; i < kSceneMaxLights; ++i) EXPECT_FALSE(backend->enabled[i]) << "light " << i;
}

TEST_F(SceneRendering, OpaqueFirstInDocumentOrderThenBlendedBackToFront) {
    // Camera at the origin looking down +z: a larger z is farther away.
    struct Placed {
        const char* name;
        float z;
        bool blended;
    } placed[] = {{"glass-near", 2, true}, {"wall", 9, false}, {"glass-far", 8, true},
                  {"floor", 1, false},     {"glass-mid", 5, true}};
    for (const Placed& p : placed) object(p.name, nullptr, p.blended ? &blend : &opaque)->transform.position = {0, 0, p.z};
    object("empty", nullptr)->mesh = nullptr;  // no mesh: nothing to draw

    SceneRenderer renderer(scene);
    renderer.draw(identity(), identity());
    std::vector<std::string> order;
    for (const Drawn& d : drawn) order.push_back(d.name);
    EXPECT_EQ(order, (std::vector<std::string>{"wall", "floor", "glass-far", "glass-mid", "glass-near"}));

    // The view decides what is far: seen from behind (z turned around), the order flips.
    drawn.clear();
    Matrix behind = scene_look_at({0, 0, 20}, {0, 0, 0}, {0, 1, 0});
    renderer.draw(behind, identity());
    order.clear();
    for (const Drawn& d : drawn) order.push_back(d.name);
    EXPECT_EQ(order, (std::vector<std::string>{"wall", "floor", "glass-near", "glass-mid", "glass-far"}));
}

TEST_F(SceneRendering, AnUnlitMaterialDoesNotLeaveTheNextMeshUnlit) {
    unlit.lit = false;
    object("unlit", nullptr, &unlit);
    object("lit", nullptr);
    g_device->SetRenderState(D3DRS_LIGHTING, 0);  // as something drawn before left it
    SceneRenderer renderer(scene);
    renderer.draw(identity(), identity());
    renderer.draw(identity(), identity());
    ASSERT_EQ(drawn.size(), 4u);
    for (const Drawn& d : drawn) EXPECT_EQ(d.lighting, 1u) << d.name;
}

TEST_F(SceneRendering, BoundsHoldEveryPlacedMesh) {
    EXPECT_TRUE(SceneRenderer(scene).bounds().empty);
    MeshNode* a = object("a", nullptr);
    a->transform.position = {-4, 0, 0};
    MeshNode* b = object("b", a);
    b->transform.position = {0, 3, 1};
    meshes.back()->vertices.push_back(MeshVertex{1, 1, 1, 0, 0, -1, 0, 0, 0});
    SceneBounds box = SceneRenderer(scene).bounds();
    ASSERT_FALSE(box.empty);
    expect_point(box.min, {-4, 0, 0});
    expect_point(box.max, {-3, 4, 2});
}

TEST(SceneCamera, LookAtAndPerspectiveFollowTheDeviceConventions) {
    // Looking from (0, 0, -5) at the origin: the origin is 5 ahead, +x stays right.
    Matrix view = scene_look_at({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
    expect_point(scene_transform_point({0, 0, 0}, view), {0, 0, 5});
    expect_point(scene_transform_point({1, 2, 0}, view), {1, 2, 5});
    // Depth runs 0 at the near plane to 1 at the far plane after the divide.
    Matrix projection = scene_perspective(1.0f, 4.0f / 3.0f, 1.0f, 100.0f);
    auto depth = [&](float z) {
        Vec3 p = scene_transform_point({0, 0, z}, projection);
        float w = z * projection.m[2][3] + projection.m[3][3];
        return p.z / w;
    };
    EXPECT_NEAR(depth(1.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(depth(100.0f), 1.0f, 1e-6f);
}

}  // namespace
