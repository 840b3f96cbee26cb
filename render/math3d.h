// Vectors, quaternions and 4x4 matrices in the layout and convention of the
// graphics device: a Matrix is sixteen floats stored row by row (m[r][c] at
// index 4r + c), points are row vectors multiplied on the left (p' = p * M), so a
// translation sits in row 3 and a Matrix goes to Device::SetTransform unchanged.
//
// Products read like function composition: `a * b` applies b first, then a,
// so `view * world` takes a point through world and then view. In row-vector
// terms it is the matrix product b x a (element [i][j] = sum over k of
// b[i][k] * a[k][j]). This is the only matrix product in the engine.
//
// Every builder overwrites all sixteen elements. No operation allocates,
// checks for NaN or normalises anything.
#pragma once

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

// w is the scalar part; used as given, never normalised.
struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
};

struct Matrix {
    float m[4][4] = {};

    void set_identity();
    // Rotation about X, then Y, then Z (angles in radians).
    void set_rotation(const Vec3& angles);
    void set_rotation_quaternion(const Quaternion& q);
    void set_scaling(const Vec3& s);
    void set_translation(const Vec3& t);

    // b applied first, then *this: the row-vector product b x *this.
    Matrix operator*(Matrix b) const;
    // *this = *this * b (b first, then the old *this); b is taken by value so
    // it may be *this.
    Matrix operator*=(Matrix b);
};
