#pragma once
// Small math over 4x4 float matrices, vectors and quaternions.
//
// Conventions the whole engine relies on:
//   - `Matrix` is 16 floats, row-major: element (r, c) lives at index 4r + c.
//   - Points and directions are column vectors multiplied from the right (M * v), so a transform
//     keeps its translation in elements 3, 7 and 11; element 15 is 1 for affine transforms.
//   - Quaternions are (x, y, z, w) with w the scalar part.
//   - Angles are in degrees; rotations are right-handed. Euler angles compose as Ry * Rx * Rz
//     (the z rotation acts on a point first, then x, then y).
//   - Projections map depth to [0, 1] (Vulkan's clip volume).
//
// Records are plain and zero-filled on construction; call MatrixIdentity for an identity.

// Degree-to-radian factor used by every function except VectorRotateAroundAxisDegrees.
inline constexpr float kDegToRad = 0.017453292f;

struct Vector {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  constexpr Vector() = default;
  constexpr Vector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};

struct Vector4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
  constexpr Vector4() = default;
  constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};

struct Quaternion {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
  constexpr Quaternion() = default;
  constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};

struct Matrix {
  float m[16] = {};
  float& operator[](int i) { return m[i]; }
  float operator[](int i) const { return m[i]; }
};

constexpr Vector operator+(Vector a, Vector b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vector operator-(Vector a, Vector b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vector operator*(Vector a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr float Vec3Dot(Vector a, Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vector Vec3Cross(Vector a, Vector b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Vec3Length(const Vector& v);
// v divided by its length; v itself when the length is exactly 0.
Vector Vec3Normalize(const Vector& v);

void MatrixIdentity(Matrix* out);
// A translation by (x, y, z): the identity with the offset in elements 3, 7 and 11.
Matrix MatrixTranslation(float x, float y, float z);
// Rotation of a unit quaternion, no translation. q is not normalised first.
void MatrixFromQuaternion(Matrix* out, const Quaternion& q);
// out = b * a: applied to a point, a acts first and b second. out may be a, never b.
void MatrixMultiply(const Matrix& a, Matrix* out, const Matrix& b);
// out = b * a, also when out is b (or a).
void MatrixMultiplyAliasSafe(const Matrix& a, const Matrix& b, Matrix* out);
// Rotation Ry(y) * Rx(x) * Rz(z) in degrees, no translation; exactly identity for (0, 0, 0).
void MatrixFromEulerDegrees(Matrix* out, float x, float y, float z);
// Unit quaternion of MatrixFromEulerDegrees(x, y, z); w >= 0 whenever that matrix's trace is.
void QuaternionFromEulerDegrees(Quaternion* out, float x, float y, float z);
// From a (t = 0) to b (t = 1) along the shorter arc; linear weights when nearly equal. Not
// normalised.
void QuaternionSlerp(Quaternion* out, float t, const Quaternion& a, const Quaternion& b);
// Rotates v in place, right-handed, about a unit axis (the axis is not normalised).
void VectorRotateAroundAxisDegrees(Vector& v, const Vector& axis, float degrees);
// Orthographic projection: x and y to [-1, 1], depth 0 at near to 1 at far, increasing along +z.
void MatrixOrtho(Matrix* out, float left, float right, float bottom, float top, float near_plane,
                 float far_plane);
// Orientation (no translation) whose rows are right, up and forward: maps world directions into a
// left-handed view frame looking from `from` towards `to`, rolled by `roll_degrees`.
void MatrixLookAtRoll(Matrix* out, const Vector& from, const Vector& to, float roll_degrees);

// M * (x, y, z, 1) and M * (x, y, z, 0).
Vector MatrixTransformPoint(const Matrix& m, const Vector& p);
Vector MatrixTransformDirection(const Matrix& m, const Vector& d);
