/*
 * Implements the engine's vector, matrix and quaternion math on the row-major Matrix, reading
 * elements by (row, column) through the local at() helpers. Euler angles are turned into a matrix
 * first and quaternions are taken from that matrix, so both forms share one rotation order.
 * Multiplication reads each column of the left operand before writing it, which lets a double as
 * the output; MatrixMultiplyAliasSafe adds a copy for the b case.
 */
#include "engine/core/math.h"

#include <cmath>
#include <numbers>

namespace {

inline float& at(Matrix* m, int r, int c) { return m->m[4 * r + c]; }
inline float at(const Matrix& m, int r, int c) { return m.m[4 * r + c]; }

// Largest-component conversion of a rotation matrix's upper 3x3 into a quaternion.
Quaternion quaternion_from_rotation(const Matrix& m) {
  const float m00 = at(m, 0, 0), m01 = at(m, 0, 1), m02 = at(m, 0, 2);
  const float m10 = at(m, 1, 0), m11 = at(m, 1, 1), m12 = at(m, 1, 2);
  const float m20 = at(m, 2, 0), m21 = at(m, 2, 1), m22 = at(m, 2, 2);
  Quaternion q;
  // Branching on the trace, or else on the largest diagonal element, takes the root of the largest
  // of the four sums, so s never divides by a value near zero. For the identity, t = 4 and s =
  // 0.25, giving w = 1 and x = y = z = 0.
  if (m00 + m11 + m22 >= 0.0f) {
    const float t = 1.0f + m00 + m11 + m22;
    const float s = 0.5f / std::sqrt(t);
    q.w = s * t;
    q.x = (m21 - m12) * s;
    q.y = (m02 - m20) * s;
    q.z = (m10 - m01) * s;
  } else if (m00 >= m11 && m00 >= m22) {
    const float t = 1.0f + m00 - m11 - m22;
    const float s = 0.5f / std::sqrt(t);
    q.x = s * t;
    q.y = (m01 + m10) * s;
    q.z = (m02 + m20) * s;
    q.w = (m21 - m12) * s;
  } else if (m11 >= m22) {
    const float t = 1.0f - m00 + m11 - m22;
    const float s = 0.5f / std::sqrt(t);
    q.y = s * t;
    q.x = (m01 + m10) * s;
    q.z = (m12 + m21) * s;
    q.w = (m02 - m20) * s;
  } else {
    const float t = 1.0f - m00 - m11 + m22;
    const float s = 0.5f / std::sqrt(t);
    q.z = s * t;
    q.x = (m02 + m20) * s;
    q.y = (m12 + m21) * s;
    q.w = (m10 - m01) * s;
  }
  return q;
}

}  // namespace

float Vec3Length(const Vector& v) { return std::sqrt(Vec3Dot(v, v)); }

Vector Vec3Normalize(const Vector& v) {
  const float len = Vec3Length(v);
  if (len == 0.0f) return v;
  return {v.x / len, v.y / len, v.z / len};
}

void MatrixIdentity(Matrix* out) {
  *out = Matrix{};
  out->m[0] = out->m[5] = out->m[10] = out->m[15] = 1.0f;
}

Matrix MatrixTranslation(float x, float y, float z) {
  Matrix m;
  MatrixIdentity(&m);
  m.m[3] = x;
  m.m[7] = y;
  m.m[11] = z;
  return m;
}

void MatrixFromQuaternion(Matrix* out, const Quaternion& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  *out = Matrix{{
      1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - z * w), 2.0f * (x * z + y * w), 0.0f,
      2.0f * (x * y + z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - x * w), 0.0f,
      2.0f * (x * z - y * w), 2.0f * (y * z + x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f,
      0.0f, 0.0f, 0.0f, 1.0f,
  }};
}

void MatrixMultiply(const Matrix& a, Matrix* out, const Matrix& b) {
  // One column at a time, each read from a before it is written: out may alias a.
  for (int c = 0; c < 4; ++c) {
    const float col[4] = {at(a, 0, c), at(a, 1, c), at(a, 2, c), at(a, 3, c)};
    for (int r = 0; r < 4; ++r) {
      // Row r of b dotted with column c of a gives (b * a)(r, c); every row of b is read for each
      // column, so writing into b would corrupt later columns.
      at(out, r, c) = at(b, r, 0) * col[0] + at(b, r, 1) * col[1] + at(b, r, 2) * col[2] +
                      at(b, r, 3) * col[3];
    }
  }
}

void MatrixMultiplyAliasSafe(const Matrix& a, const Matrix& b, Matrix* out) {
  if (out == &b) {
    const Matrix copy = b;
    MatrixMultiply(a, out, copy);
  } else {
    MatrixMultiply(a, out, b);
  }
}

void MatrixFromEulerDegrees(Matrix* out, float x, float y, float z) {
  // The zero case skips the trigonometry and writes the identity directly.
  if (x == 0.0f && y == 0.0f && z == 0.0f) {
    MatrixIdentity(out);
    return;
  }
  const float rx = x * kDegToRad, ry = y * kDegToRad, rz = z * kDegToRad;
  const float cx = std::cos(rx), sx = std::sin(rx);
  const float cy = std::cos(ry), sy = std::sin(ry);
  const float cz = std::cos(rz), sz = std::sin(rz);
  *out = Matrix{{
      cy * cz + sy * sx * sz, sy * sx * cz - cy * sz, sy * cx, 0.0f,
      cx * sz, cx * cz, -sx, 0.0f,
      cy * sx * sz - sy * cz, cy * sx * cz + sy * sz, cy * cx, 0.0f,
      0.0f, 0.0f, 0.0f, 1.0f,
  }};
}

void QuaternionFromEulerDegrees(Quaternion* out, float x, float y, float z) {
  Matrix m;
  MatrixFromEulerDegrees(&m, x, y, z);
  *out = quaternion_from_rotation(m);
}

void QuaternionSlerp(Quaternion* out, float t, const Quaternion& a, const Quaternion& b) {
  Quaternion from = a;
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // q and -q are the same rotation; flipping a when the dot is negative sends the blend along the
  // shorter arc.
  if (d < 0.0f) {
    from = Quaternion(-a.x, -a.y, -a.z, -a.w);
    d = -d;
  }
  float wa, wb;
  // Near d = 1, sin(theta) approaches 0 and the division would blow up, so plain linear weights
  // are used. Example: d = 0.5 gives theta = pi/3, and t = 0.5 gives wa = wb = sin(pi/6) /
  // sin(pi/3), about 0.577.
  if (d < 0.999f) {
    const float theta = std::acos(d);
    const float st = std::sin(theta);
    wa = std::sin((1.0f - t) * theta) / st;
    wb = std::sin(t * theta) / st;
  } else {
    wa = 1.0f - t;
    wb = t;
  }
  *out = Quaternion(wa * from.x + wb * b.x, wa * from.y + wb * b.y, wa * from.z + wb * b.z,
                    wa * from.w + wb * b.w);
}

void VectorRotateAroundAxisDegrees(Vector& v, const Vector& axis, float degrees) {
  // Converts with std::numbers::pi in double instead of kDegToRad.
  const float angle = static_cast<float>(degrees / 180.0 * std::numbers::pi);
  const float c = std::cos(angle), s = std::sin(angle), k = 1.0f - c;
  const float ax = axis.x, ay = axis.y, az = axis.z;
  // Copy of v, because each output component reads all three inputs while v is written in place.
  const Vector in = v;
  v.x = (c + ax * ax * k) * in.x + (ax * ay * k - az * s) * in.y + (ax * az * k + ay * s) * in.z;
  v.y = (ay * ax * k + az * s) * in.x + (c + ay * ay * k) * in.y + (ay * az * k - ax * s) * in.z;
  v.z = (az * ax * k - ay * s) * in.x + (az * ay * k + ax * s) * in.y + (c + az * az * k) * in.z;
}

void MatrixOrtho(Matrix* out, float l, float r, float b, float t, float n, float f) {
  *out = Matrix{};
  // Example: l = -2, r = 2 give m[0] = 0.5 and m[3] = 0, so x = 2 maps to 1; n = 1, f = 3 give
  // m[10] = 0.5 and m[11] = -0.5, so z = 1 maps to depth 0 and z = 3 to depth 1.
  out->m[0] = 2.0f / (r - l);
  out->m[3] = -(l + r) / (r - l);
  out->m[5] = 2.0f / (t - b);
  out->m[7] = -(b + t) / (t - b);
  out->m[10] = 1.0f / (f - n);
  out->m[11] = -n / (f - n);
  out->m[15] = 1.0f;
}

void MatrixLookAtRoll(Matrix* out, const Vector& from, const Vector& to, float roll_degrees) {
  const Vector forward = Vec3Normalize(to - from);
  const float roll = roll_degrees * kDegToRad;
  const Vector up0(std::sin(roll), std::cos(roll), 0.0f);
  // Subtracts from the rolled up vector its part along forward, so up is perpendicular to forward
  // before it is normalised; right then completes the frame as up x forward.
  const Vector up = Vec3Normalize(up0 - forward * Vec3Dot(up0, forward));
  const Vector right = Vec3Cross(up, forward);
  *out = Matrix{{
      right.x, right.y, right.z, 0.0f,
      up.x, up.y, up.z, 0.0f,
      forward.x, forward.y, forward.z, 0.0f,
      0.0f, 0.0f, 0.0f, 1.0f,
  }};
}

Vector MatrixTransformPoint(const Matrix& m, const Vector& p) {
  // Only rows 0 to 2 are used; no w is computed or divided by.
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3],
          m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

Vector MatrixTransformDirection(const Matrix& m, const Vector& d) {
  // The same rows without the translation column, so a direction is not moved by m's offset.
  return {m[0] * d.x + m[1] * d.y + m[2] * d.z,
          m[4] * d.x + m[5] * d.y + m[6] * d.z,
          m[8] * d.x + m[9] * d.y + m[10] * d.z};
}
