// Node transforms and the defaults of new nodes and scenes.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/scene.h"

namespace {

// Compares all sixteen entries within 1e-6.
void expect_rows(const Matrix& m, const float (&rows)[4][4]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], rows[r][c], 1e-6f) << "m[" << r << "][" << c << "]";
}

// Treats p as the row vector (x, y, z, 1) times m, so translation sits in row 3.
Vec3 transform_point(const Matrix& m, Vec3 p) {
    return Vec3{p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

TEST(TransformMatrix, Examples) {
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    expect_rows(Transform{}.to_matrix(), identity);

    Transform scaled;
    scaled.position = {1, 2, 3};
    scaled.scale = {2, 2, 2};
    // Scale sits on the diagonal and position in the last row.
    const float scaled_rows[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 1}};
    expect_rows(scaled.to_matrix(), scaled_rows);

    // A quarter turn about Z, then a shift along X: (1, 0, 0) lands on (1, 1, 0).
    const float s = std::sqrt(0.5f);
    Transform turned;
    turned.position = {1, 0, 0};
    // Components run x, y, z, w, so (0, 0, √½, √½) is a turn about Z with a half-angle of 45°.
    turned.rotation = {0, 0, s, s};
    // Rotating (1, 0, 0) gives (0, 1, 0), and adding the position then gives (1, 1, 0).
    Vec3 p = transform_point(turned.to_matrix(), {1, 0, 0});
    EXPECT_NEAR(p.x, 1.0f, 1e-6f);
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);
    EXPECT_NEAR(p.z, 0.0f, 1e-6f);

    // Scale first, then rotate: (1, 0, 0) scaled by (2, 1, 1), a quarter turn -> (0, 2, 0).
    Transform ordered;
    ordered.rotation = {0, 0, s, s};
    ordered.scale = {2, 1, 1};
    // Scaling first gives (2, 0, 0), which the quarter turn takes to (0, 2, 0); rotating first
    // would have given (0, 1, 0).
    p = transform_point(ordered.to_matrix(), {1, 0, 0});
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, 2.0f, 1e-6f);
}

TEST(SceneNodes, DefaultsAndLocalMatrixIgnoresTheParent) {
    LightNode light(nullptr);
    EXPECT_EQ(light.ambient.r, 0.05f);
    EXPECT_EQ(light.ambient.a, 1.0f);
    EXPECT_EQ(light.diffuse.g, 1.0f);
    EXPECT_EQ(light.specular.b, 0.0f);
    EXPECT_EQ(light.specular.a, 1.0f);

    Scene scene;
    EXPECT_TRUE(scene.objects.empty());
    EXPECT_TRUE(scene.lights.empty());
    EXPECT_EQ(scene.ambient.r, 0.1f);
    EXPECT_EQ(scene.ambient.a, 1.0f);

    MeshNode parent(nullptr, nullptr);
    parent.transform.position = {5, 5, 5};
    MeshNode child(nullptr, &parent), orphan(nullptr, nullptr);
    child.transform.position = orphan.transform.position = {1, 2, 3};
    child.transform.scale = orphan.transform.scale = {2, 3, 4};
    // local_matrix uses the node's own transform only, so the parent at (5, 5, 5) leaves the
    // child's matrix equal to the orphan's.
    Matrix a = child.local_matrix(), b = orphan.local_matrix();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(a.m[r][c], b.m[r][c]);
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // A new node's pivot is the identity.
    expect_rows(child.pivot, identity);
}

}  // namespace
