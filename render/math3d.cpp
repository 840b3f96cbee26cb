/*
 * Implements the Matrix builders and the product. set_translation builds on set_identity and
 * operator*= builds on operator*, so both keep the product's order.
 */
#include "render/math3d.h"

#include <cmath>

void Matrix::set_identity() {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

// With angles (0, 0, a), as ImageLayer passes them, cx = cy = 1 and sx = sy = 0, which leaves only
// cos a and sin a in the top-left 2x2. The row vector (1, 0) then goes to (cos a, sin a).
void Matrix::set_rotation(const Vec3& angles) {
    const float cx = std::cos(angles.x), sx = std::sin(angles.x);
    const float cy = std::cos(angles.y), sy = std::sin(angles.y);
    const float cz = std::cos(angles.z), sz = std::sin(angles.z);

    m[0][0] = cy * cz;
    m[0][1] = cy * sz;
    m[0][2] = -sy;
    m[0][3] = 0;

    m[1][0] = sx * sy * cz - cx * sz;
    m[1][1] = sx * sy * sz + cx * cz;
    m[1][2] = sx * cy;
    m[1][3] = 0;

    m[2][0] = cx * sy * cz + sx * sz;
    m[2][1] = cx * sy * sz - sx * cz;
    m[2][2] = cx * cy;
    m[2][3] = 0;

    m[3][0] = 0;
    m[3][1] = 0;
    m[3][2] = 0;
    m[3][3] = 1;
}

// The identity quaternion (0, 0, 0, 1) zeroes every product here and gives the identity matrix.
void Matrix::set_rotation_quaternion(const Quaternion& q) {
    // Built from the doubled components; a non-unit quaternion is used as it is.
    const float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
    const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;

    m[0][0] = 1 - (yy + zz);
    m[0][1] = xy + wz;
    m[0][2] = xz - wy;
    m[0][3] = 0;

    m[1][0] = xy - wz;
    m[1][1] = 1 - (xx + zz);
    m[1][2] = yz + wx;
    m[1][3] = 0;

    m[2][0] = xz + wy;
    m[2][1] = yz - wx;
    m[2][2] = 1 - (xx + yy);
    m[2][3] = 0;

    m[3][0] = 0;
    m[3][1] = 0;
    m[3][2] = 0;
    m[3][3] = 1;
}

void Matrix::set_scaling(const Vec3& s) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = 0;
    m[0][0] = s.x;
    m[1][1] = s.y;
    m[2][2] = s.z;
    m[3][3] = 1;
}

void Matrix::set_translation(const Vec3& t) {
    set_identity();
    m[3][0] = t.x;
    m[3][1] = t.y;
    m[3][2] = t.z;
}

Matrix Matrix::operator*(Matrix b) const {
    // The conventional product b x a: a row vector meets b first.
    Matrix c;
    // Element [i][j] is row i of b against column j of *this. c is a separate matrix, so neither
    // operand changes while it is filled.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            c.m[i][j] = b.m[i][0] * m[0][j] + b.m[i][1] * m[1][j] + b.m[i][2] * m[2][j] + b.m[i][3] * m[3][j];
    return c;
}

Matrix Matrix::operator*=(Matrix b) {
    *this = *this * b;
    return *this;
}
