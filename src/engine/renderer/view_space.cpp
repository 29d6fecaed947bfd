// The engine's view space on the C++ side; see view_space.h.
#include "engine/renderer/view_space.h"

#include <cmath>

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
