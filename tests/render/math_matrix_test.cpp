#include <gtest/gtest.h>

#include <cmath>

#include "render/math3d.h"

namespace {

Matrix from_rows(std::initializer_list<float> values) {
    Matrix m;
    int i = 0;
    for (float v : values) {
        m.m[i / 4][i % 4] = v;
        ++i;
    }
    return m;
}

Matrix identity() {
    Matrix m;
    m.set_identity();
    return m;
}

// p' = p * M for a row vector (x, y, z, 1).
Vec3 transform_point(const Vec3& p, const Matrix& m) {
    Vec3 r;
    r.x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0];
    r.y = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1];
    r.z = p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2];
    return r;
}

void expect_matrix_near(const Matrix& expected, const Matrix& actual, float tolerance = 1e-6f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected.m[r][c], actual.m[r][c], tolerance) << "element [" << r << "][" << c << "]";
}

void expect_vec_near(const Vec3& expected, const Vec3& actual, float tolerance = 1e-6f) {
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// A matrix with no zeros and no symmetry, so that a transposed or swapped
// product cannot pass by accident.
Matrix irregular(float seed) {
    Matrix m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = seed + float(r * 4 + c) * 0.37f - float(c * c) * 0.11f;
    return m;
}

// Poison every element so that a builder that forgets one is caught.
Matrix poisoned() {
    Matrix m;
    for (auto& row : m.m)
        for (float& v : row) v = 99.0f;
    return m;
}

struct BuilderCase {
    const char* name;
    void (*build)(Matrix&);
    Matrix expected;
};

}  // namespace

TEST(MathMatrix, BuildersOverwriteEveryElementWithTheDocumentedValues) {
    const float a = 0.7f;
    const float ca = std::cos(a), sa = std::sin(a);
    const BuilderCase cases[] = {
        {"identity", [](Matrix& m) { m.set_identity(); }, from_rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
        {"euler zero", [](Matrix& m) { m.set_rotation(Vec3{0, 0, 0}); }, identity()},
        {"euler about z", [](Matrix& m) { m.set_rotation(Vec3{0, 0, 0.7f}); },
         from_rows({ca, sa, 0, 0, -sa, ca, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
        {"quaternion identity", [](Matrix& m) { m.set_rotation_quaternion(Quaternion{0, 0, 0, 1}); }, identity()},
        {"quaternion half turn about x", [](Matrix& m) { m.set_rotation_quaternion(Quaternion{1, 0, 0, 0}); },
         from_rows({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1})},
        {"quaternion not normalised", [](Matrix& m) { m.set_rotation_quaternion(Quaternion{2, 0, 0, 0}); },
         from_rows({1, 0, 0, 0, 0, -7, 0, 0, 0, 0, -7, 0, 0, 0, 0, 1})},
        {"scaling", [](Matrix& m) { m.set_scaling(Vec3{2, 3, 4}); },
         from_rows({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1})},
        {"translation", [](Matrix& m) { m.set_translation(Vec3{5, -6, 7}); },
         from_rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, -6, 7, 1})},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m = poisoned();
        c.build(m);
        expect_matrix_near(c.expected, m);
    }
}

TEST(MathMatrix, EulerRotationTurnsAboutXThenYThenZ) {
    Matrix quarter_x;
    quarter_x.set_rotation(Vec3{float(M_PI / 2), 0, 0});
    expect_vec_near(Vec3{0, 0, 1}, transform_point(Vec3{0, 1, 0}, quarter_x));

    // With all three angles set the result must equal the three single-axis
    // rotations applied one after another in X, Y, Z order.
    const Vec3 angles{0.3f, -1.1f, 2.4f};
    Matrix rx, ry, rz, all;
    rx.set_rotation(Vec3{angles.x, 0, 0});
    ry.set_rotation(Vec3{0, angles.y, 0});
    rz.set_rotation(Vec3{0, 0, angles.z});
    all.set_rotation(angles);
    const Vec3 p{1.5f, -2.0f, 0.25f};
    expect_vec_near(transform_point(transform_point(transform_point(p, rx), ry), rz), transform_point(p, all), 1e-5f);
    // Same thing through the product: rz * ry * rx applies rx first.
    expect_matrix_near(rz * ry * rx, all, 1e-6f);
}

TEST(MathMatrix, UnitQuaternionMatchesTheEquivalentEulerRotation) {
    // A quarter turn about Y as a quaternion (sin, cos of half the angle).
    const float half = float(M_PI / 4);
    Matrix from_quaternion, from_euler;
    from_quaternion.set_rotation_quaternion(Quaternion{0, std::sin(half), 0, std::cos(half)});
    from_euler.set_rotation(Vec3{0, float(M_PI / 2), 0});
    expect_matrix_near(from_euler, from_quaternion, 1e-6f);
}

TEST(MathMatrix, ProductAppliesTheArgumentFirst) {
    Matrix t, s;
    t.set_translation(Vec3{1, 2, 3});
    s.set_scaling(Vec3{2, 2, 2});

    const Matrix ts = t * s;  // scale, then move
    EXPECT_FLOAT_EQ(1, ts.m[3][0]);
    EXPECT_FLOAT_EQ(2, ts.m[3][1]);
    EXPECT_FLOAT_EQ(3, ts.m[3][2]);
    EXPECT_FLOAT_EQ(1, ts.m[3][3]);

    const Matrix st = s * t;  // move, then scale the moved point
    EXPECT_FLOAT_EQ(2, st.m[3][0]);
    EXPECT_FLOAT_EQ(4, st.m[3][1]);
    EXPECT_FLOAT_EQ(6, st.m[3][2]);

    // Row vector through a * b equals through b, then through a.
    const Matrix a = irregular(0.5f), b = irregular(-1.25f);
    const Vec3 p{0.5f, -1.0f, 2.0f};
    const Matrix ab = a * b;
    // transform_point assumes w = 1 and drops w; compare the full 4-vector instead.
    float v[4] = {p.x, p.y, p.z, 1}, vb[4] = {}, vba[4] = {}, vab[4] = {};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) vb[j] += v[i] * b.m[i][j];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) vba[j] += vb[i] * a.m[i][j];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) vab[j] += v[i] * ab.m[i][j];
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(vba[j], vab[j], 1e-4f) << "component " << j;
}

TEST(MathMatrix, IdentityIsNeutralOnBothSides) {
    const Matrix a = irregular(3.0f);
    expect_matrix_near(a, a * identity(), 0);
    expect_matrix_near(a, identity() * a, 0);
}

TEST(MathMatrix, CompoundProductStoresAndReturnsTheProduct) {
    Matrix a = irregular(0.25f);
    const Matrix b = irregular(-2.0f);
    const Matrix expected = a * b;
    const Matrix returned = (a *= b);
    expect_matrix_near(expected, a, 0);
    expect_matrix_near(expected, returned, 0);

    // The argument may be the receiver itself.
    Matrix c = irregular(1.0f);
    const Matrix squared = c * c;
    c *= c;
    expect_matrix_near(squared, c, 0);
}
