// The engine's view space on the C++ side; see view_space.h.
#include "engine/renderer/view_space.h"

#include <cmath>
#include <cstdint>

#include "engine/scene/entity.h"

void viewPlaneParams(float fovDegrees, float aspect, float out[4]) {
  const float t = (float)std::tan((double)fovDegrees * 3.14159265358979323846 / 360.0);
  out[0] = 2.0f * t * aspect;
  out[1] = 2.0f * t;
  out[2] = t * aspect;
  out[3] = t;
}

float viewLinearDepth(float depth, float nearPlane, float farPlane) {
  const float d = farPlane - depth * (farPlane - nearPlane);
  return nearPlane * farPlane / (d > 1e-20f ? d : 1e-20f);
}

Vector viewPositionFromUV(float u, float v, float linearDepth, const float params[4]) {
  return Vector((u * params[0] - params[2]) * linearDepth, (params[3] - v * params[1]) * linearDepth, linearDepth);
}

void viewUVFromPosition(const Vector& view, const float params[4], float* u, float* v) {
  *u = (view.x / view.z + params[2]) / params[0];
  *v = (params[3] - view.y / view.z) / params[1];
}

void viewWorldRay(const Camera& camera, float aspect, float u, float v, Vector* origin, Vector* direction) {
  float params[4];
  viewPlaneParams(camera.fov, aspect, params);
  const Vector p = viewPositionFromUV(u, v, 1.0f, params);
  const Matrix& w = camera.world;
  Vector d(w[0] * p.x + w[1] * p.y + w[2] * p.z, w[4] * p.x + w[5] * p.y + w[6] * p.z,
           w[8] * p.x + w[9] * p.y + w[10] * p.z);
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  *direction = Vector(d.x / length, d.y / length, d.z / length);
  *origin = Vector(w[3], w[7], w[11]);
}

namespace {
constexpr float kViewBoxMargin = 1.01f;
}  // namespace

bool viewBoxMayShow(const float bounds[6], const Matrix& world, const Matrix& view, const Matrix& projection) {
  Matrix viewWorld, clip;
  MatrixMultiply(world, &viewWorld, view);       // view * world
  MatrixMultiply(viewWorld, &clip, projection);  // projection * view * world
  // Bit per side a corner lies outside of; a side all eight share culls the box.
  uint32_t allOutside = 0x1F;
  for (int corner = 0; corner < 8; ++corner) {
    const float p[3] = {bounds[(corner & 1) ? 3 : 0], bounds[(corner & 2) ? 4 : 1], bounds[(corner & 4) ? 5 : 2]};
    float c[4];
    for (int r = 0; r < 4; ++r)
      c[r] = clip[4 * r] * p[0] + clip[4 * r + 1] * p[1] + clip[4 * r + 2] * p[2] + clip[4 * r + 3];
    // Each side moved out by a hundredth of the view, which keeps a sub-pixel jitter of the
    // projection and rounding on the drawn side; the far side as it is (no jitter moves depth).
    const float w = kViewBoxMargin * c[3];
    uint32_t outside = 0;
    if (c[0] < -w) outside |= 1u;
    if (c[0] > w) outside |= 2u;
    if (c[1] < -w) outside |= 4u;
    if (c[1] > w) outside |= 8u;
    if (c[2] > c[3]) outside |= 16u;
    allOutside &= outside;
  }
  return allOutside == 0;
}
