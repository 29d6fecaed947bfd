// Sections: matrix helpers; Euler angles; quaternions and slerp; matrix products, ortho and
// look-at; vectors.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/math.h"

namespace {

constexpr float kEps = 1e-5f;

Matrix euler(float x, float y, float z) {
  Matrix m;
  MatrixFromEulerDegrees(&m, x, y, z);
  return m;
}

Matrix identity() {
  Matrix m;
  MatrixIdentity(&m);
  return m;
}

Matrix translation(float x, float y, float z) {
  Matrix m = identity();
  m[3] = x;
  m[7] = y;
  m[11] = z;
  return m;
}

Matrix scale(float x, float y, float z) {
  Matrix m = identity();
  m[0] = x;
  m[5] = y;
  m[10] = z;
  return m;
}

// Reference product, written plainly: (b * a)(r, c) = sum_k b(r, k) a(k, c).
Matrix product(const Matrix& b, const Matrix& a) {
  Matrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) out[4 * r + c] += b[4 * r + k] * a[4 * k + c];
  return out;
}

Matrix axis_rotation(char axis, float degrees) {
  const float a = degrees * kDegToRad, c = std::cos(a), s = std::sin(a);
  Matrix m = identity();
  if (axis == 'x') { m[5] = c; m[6] = -s; m[9] = s; m[10] = c; }
  if (axis == 'y') { m[0] = c; m[2] = s; m[8] = -s; m[10] = c; }
  if (axis == 'z') { m[0] = c; m[1] = -s; m[4] = s; m[5] = c; }
  return m;
}

void expect_matrix_near(const Matrix& a, const Matrix& b, float eps = kEps) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], eps) << "element " << i;
}

void expect_vector_near(const Vector& a, const Vector& b, float eps = kEps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

float quat_length(const Quaternion& q) {
  return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
}

}  // namespace

TEST(MathEuler, SingleAxisQuarterTurnsMapTheExpectedAxes) {
  struct Case {
    float x, y, z;
    Vector in, out;
  };
  const Case cases[] = {
      {90, 0, 0, {0, 1, 0}, {0, 0, 1}},   {0, 90, 0, {0, 0, 1}, {1, 0, 0}},
      {0, 0, 90, {1, 0, 0}, {0, 1, 0}},   {-90, 0, 0, {0, 1, 0}, {0, 0, -1}},
      {0, -90, 0, {0, 0, 1}, {-1, 0, 0}}, {0, 0, -90, {1, 0, 0}, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
    expect_vector_near(MatrixTransformDirection(euler(c.x, c.y, c.z), c.in), c.out);
  }
}

TEST(MathEuler, ZeroIsExactIdentityAndFullTurnIsNearIdentity) {
  const Matrix zero = euler(0, 0, 0);
  const Matrix id = identity();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(zero[i], id[i]) << "element " << i;
  expect_matrix_near(euler(360, 0, 0), id);
  expect_matrix_near(euler(0, -360, 720), id, 1e-4f);
}

TEST(MathEuler, ComposesAsYThenXThenZ) {
  // Ry * Rx * Rz: on a point the z rotation acts first, then x, then y.
  const float angles[][3] = {{30, 45, 60}, {90, 90, 0}, {-90, 30, 90}, {90, -90, 90},
                             {10, 180, -170}, {-45, -90, 33}};
  for (const auto& a : angles) {
    SCOPED_TRACE(testing::Message() << a[0] << "," << a[1] << "," << a[2]);
    const Matrix expected =
        product(axis_rotation('y', a[1]), product(axis_rotation('x', a[0]), axis_rotation('z', a[2])));
    expect_matrix_near(euler(a[0], a[1], a[2]), expected);
  }
}

TEST(MathQuaternion, FromEulerKnownValues) {
  struct Case {
    float x, y, z;
    Quaternion q;
  };
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {0, 0, 0, {0, 0, 0, 1}},   {0, 0, 90, {0, 0, h, h}},   {90, 0, 0, {h, 0, 0, h}},
      {0, 90, 0, {0, h, 0, h}},  {0, 180, 0, {0, 1, 0, 0}},  {180, 0, 0, {1, 0, 0, 0}},
      {0, 0, 180, {0, 0, 1, 0}}, {0, 0, -90, {0, 0, -h, h}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
    Quaternion q;
    QuaternionFromEulerDegrees(&q, c.x, c.y, c.z);
    EXPECT_NEAR(q.x, c.q.x, 1e-4f);
    EXPECT_NEAR(q.y, c.q.y, 1e-4f);
    EXPECT_NEAR(q.z, c.q.z, 1e-4f);
    EXPECT_NEAR(q.w, c.q.w, 1e-4f);
  }
}

// Euler -> quaternion -> matrix reproduces Euler -> matrix, through every branch of the
// conversion (non-negative trace, and the x, y and z largest-diagonal cases) and at the
// +-90 degree pitch where Euler angles lose a degree of freedom.
TEST(MathQuaternion, EulerQuaternionMatrixRoundTrip) {
  const float angles[][3] = {
      {0, 0, 0},     {90, 0, 0},    {-90, 0, 0},   {0, 90, 0},     {0, -90, 0},   {0, 0, 90},
      {0, 0, -90},   {90, 90, 0},   {90, 0, 90},   {-90, 45, 30},  {90, -45, -30}, {90, 90, 90},
      {-90, -90, -90}, {180, 0, 0}, {0, 180, 0},   {0, 0, 180},    {180, 180, 0}, {170, 10, -5},
      {12, 175, 3},  {-3, 8, 179},  {30, 45, 60},  {-120, 200, 75}, {45, 135, -150}};
  for (const auto& a : angles) {
    SCOPED_TRACE(testing::Message() << a[0] << "," << a[1] << "," << a[2]);
    Quaternion q;
    QuaternionFromEulerDegrees(&q, a[0], a[1], a[2]);
    EXPECT_NEAR(quat_length(q), 1.0f, 1e-5f);
    const Matrix m = euler(a[0], a[1], a[2]);
    if (m[0] + m[5] + m[10] >= 0.0f) {
      EXPECT_GE(q.w, 0.0f);
    }
    Matrix back;
    MatrixFromQuaternion(&back, q);
    expect_matrix_near(back, m, 2e-5f);
  }
}

TEST(MathQuaternion, MatrixFromQuaternionIsNotNormalised) {
  // A quaternion of length 2 does not give a rotation: the formula is applied as written.
  Matrix m;
  MatrixFromQuaternion(&m, Quaternion(0, 0, 0, 2));
  expect_matrix_near(m, identity());
  MatrixFromQuaternion(&m, Quaternion(2, 0, 0, 0));
  EXPECT_FLOAT_EQ(m[5], 1.0f - 8.0f);
}

TEST(MathQuaternion, Slerp) {
  const float h = std::sqrt(0.5f);
  Quaternion q;
  QuaternionFromEulerDegrees(&q, 20, 40, 60);
  Quaternion out;

  // From q to -q: a is negated, d becomes 1, weights are linear: the result is -q.
  QuaternionSlerp(&out, 0.5f, q, Quaternion(-q.x, -q.y, -q.z, -q.w));
  EXPECT_NEAR(out.x, -q.x, kEps);
  EXPECT_NEAR(out.y, -q.y, kEps);
  EXPECT_NEAR(out.z, -q.z, kEps);
  EXPECT_NEAR(out.w, -q.w, kEps);

  // Ends and the middle of a quarter turn about z.
  const Quaternion a(0, 0, 0, 1), b(0, 0, h, h);
  QuaternionSlerp(&out, 0.0f, a, b);
  EXPECT_NEAR(out.w, 1.0f, kEps);
  QuaternionSlerp(&out, 1.0f, a, b);
  EXPECT_NEAR(out.z, h, kEps);
  EXPECT_NEAR(out.w, h, kEps);
  QuaternionSlerp(&out, 0.5f, a, b);
  const float eighth = 22.5f * kDegToRad;
  EXPECT_NEAR(out.z, std::sin(eighth), kEps);
  EXPECT_NEAR(out.w, std::cos(eighth), kEps);
  EXPECT_NEAR(quat_length(out), 1.0f, kEps);

  // Nearly equal (d = 0.9995): linear weights, so the midpoint is slightly shorter than 1.
  const float c = 0.9995f, s = std::sqrt(1.0f - c * c);
  QuaternionSlerp(&out, 0.5f, Quaternion(0, 0, 0, 1), Quaternion(0, 0, s, c));
  EXPECT_NEAR(out.z, 0.5f * s, 1e-7f);
  EXPECT_NEAR(out.w, 0.5f * (1.0f + c), 1e-7f);
  EXPECT_LT(quat_length(out), 1.0f);

  // Opposite hemisphere takes the shorter arc: -b is the same rotation as b.
  QuaternionSlerp(&out, 0.5f, a, Quaternion(0, 0, -h, -h));
  EXPECT_NEAR(out.z, -std::sin(eighth), kEps);
  EXPECT_NEAR(out.w, -std::cos(eighth), kEps);
}

TEST(MathMatrix, MultiplyOrderAndAliasing) {
  const Matrix a = translation(1, 2, 3);
  const Matrix b = scale(2, 3, 4);
  expect_matrix_near(MatrixTranslation(1, 2, 3), a);

  // out = b * a: the point is translated first, then scaled.
  Matrix out;
  MatrixMultiply(a, &out, b);
  expect_vector_near(MatrixTransformPoint(out, {0, 0, 0}), {2, 6, 12});
  expect_matrix_near(out, product(b, a));

  // out may be a.
  const Matrix r = euler(30, -60, 90);
  Matrix in_place = a;
  MatrixMultiply(in_place, &in_place, r);
  expect_matrix_near(in_place, product(r, a));

  // The alias-safe product also accepts out == b (and out == a).
  Matrix bb = r;
  MatrixMultiplyAliasSafe(a, bb, &bb);
  expect_matrix_near(bb, product(r, a));
  Matrix aa = a;
  MatrixMultiplyAliasSafe(aa, r, &aa);
  expect_matrix_near(aa, product(r, a));
}

TEST(MathMatrix, OrthoMapsTheBoxToClipSpaceWithDepthZeroToOne) {
  Matrix m;
  MatrixOrtho(&m, -4, 6, -1, 3, 2, 10);
  struct Case {
    Vector in, out;
  };
  const Case cases[] = {
      {{-4, -1, 2}, {-1, -1, 0}}, {{6, 3, 10}, {1, 1, 1}}, {{1, 1, 6}, {0, 0, 0.5f}},
      {{6, -1, 2}, {1, -1, 0}},
  };
  for (const Case& c : cases) expect_vector_near(MatrixTransformPoint(m, c.in), c.out);
  EXPECT_EQ(m[12], 0.0f);
  EXPECT_EQ(m[14], 0.0f);
  EXPECT_EQ(m[15], 1.0f);
}

TEST(MathMatrix, LookAtRoll) {
  Matrix m;
  // Looking down +z with no roll is the identity orientation.
  MatrixLookAtRoll(&m, {0, 0, 0}, {0, 0, 5}, 0);
  expect_matrix_near(m, identity());

  // The view direction maps to +z and the rolled up vector to +y; the rows stay orthonormal.
  struct Case {
    Vector from, to;
    float roll;
  };
  const Case cases[] = {{{1, 2, 3}, {4, -2, 7}, 0},
                        {{0, 0, 0}, {1, 0, 0}, 30},
                        {{0, 5, 0}, {0, 0, 1}, -90},
                        {{-2, 0, 1}, {3, 1, -4}, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roll);
    MatrixLookAtRoll(&m, c.from, c.to, c.roll);
    expect_vector_near(MatrixTransformDirection(m, Vec3Normalize(c.to - c.from)), {0, 0, 1});
    const Vector rows[3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(Vec3Dot(rows[i], rows[j]), i == j ? 1.0f : 0.0f, kEps);
    // right = up x forward: a left-handed view frame.
    expect_vector_near(Vec3Cross(rows[1], rows[2]), rows[0]);
  }
  // Roll 90 with forward +z: up becomes +x, right becomes -y.
  MatrixLookAtRoll(&m, {0, 0, 0}, {0, 0, 1}, 90);
  expect_vector_near({m[4], m[5], m[6]}, {1, 0, 0});
  expect_vector_near({m[0], m[1], m[2]}, {0, -1, 0});

  // from == to: forward is zero, so the right and forward rows are zero.
  MatrixLookAtRoll(&m, {1, 1, 1}, {1, 1, 1}, 0);
  for (int i : {0, 1, 2, 8, 9, 10}) EXPECT_EQ(m[i], 0.0f) << i;
  EXPECT_EQ(m[5], 1.0f);
  // Forward parallel to the rolled up vector: up and right are zero.
  MatrixLookAtRoll(&m, {0, 0, 0}, {0, 3, 0}, 0);
  for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(m[i], 0.0f) << i;
  expect_vector_near({m[8], m[9], m[10]}, {0, 1, 0});
}

TEST(MathVector, NormalizeAndRotateAroundAxis) {
  expect_vector_near(Vec3Normalize({3, 0, 4}), {0.6f, 0, 0.8f});
  const Vector zero = Vec3Normalize({0, 0, 0});
  EXPECT_EQ(zero.x, 0.0f);
  EXPECT_EQ(zero.y, 0.0f);
  EXPECT_EQ(zero.z, 0.0f);
  const Vector tiny = Vec3Normalize({1e-20f, 0, 0});
  EXPECT_NEAR(tiny.x, 1.0f, kEps);

  // Right-handed: counter-clockwise seen from the tip of the axis, agreeing with the Euler matrix.
  struct Case {
    Vector v, axis;
    float degrees;
    Vector out;
  };
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {{1, 0, 0}, {0, 0, 1}, 90, {0, 1, 0}},   {{0, 1, 0}, {1, 0, 0}, 90, {0, 0, 1}},
      {{0, 0, 1}, {0, 1, 0}, 90, {1, 0, 0}},   {{1, 0, 0}, {0, 0, 1}, -90, {0, -1, 0}},
      {{1, 0, 0}, {0, 0, 1}, 180, {-1, 0, 0}}, {{1, 0, 0}, {0, 0, 1}, 45, {h, h, 0}},
      {{2, 3, 4}, {0, 1, 0}, 360, {2, 3, 4}},  {{1, 0, 0}, {1, 0, 0}, 77, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    Vector v = c.v;
    VectorRotateAroundAxisDegrees(v, c.axis, c.degrees);
    expect_vector_near(v, c.out);
  }
  // A general axis agrees with the Euler matrix of the same single-axis turn.
  Vector v(0.3f, -0.7f, 0.2f);
  VectorRotateAroundAxisDegrees(v, {1, 0, 0}, -90);
  expect_vector_near(v, MatrixTransformDirection(euler(-90, 0, 0), {0.3f, -0.7f, 0.2f}));
}

TEST(MathVector, Vector4KeepsComponentOrder) {
  const Vector4 v(1, 2, 3, 4);
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.y, 2.0f);
  EXPECT_EQ(v.z, 3.0f);
  EXPECT_EQ(v.w, 4.0f);
}
