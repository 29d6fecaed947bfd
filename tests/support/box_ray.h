#pragma once
// A CPU ray cast against boxes, for tests that tell what a pixel of a rendered picture shows.
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/core/math.h"

struct Ray {
  Vector o, d;
};

// The nearest hit (t > 0.001) of a ray with the box -half..half of `local`'s space (an affine
// placement: rotation and scale, then the translation), or -1.
inline float hitBox(const Ray& ray, const Matrix& local, float half) {
  // Inverse of the 3x3 part by cofactors.
  const float* m = local.m;
  const float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], k = m[10];
  const float det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
  const float inv[9] = {(e * k - f * h) / det, (c * h - b * k) / det, (b * f - c * e) / det,
                        (f * g - d * k) / det, (a * k - c * g) / det, (c * d - a * f) / det,
                        (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
  const float p[3] = {ray.o.x - m[3], ray.o.y - m[7], ray.o.z - m[11]};
  const float dir[3] = {ray.d.x, ray.d.y, ray.d.z};
  float o[3], v[3];
  for (int r = 0; r < 3; ++r) {
    o[r] = inv[r * 3] * p[0] + inv[r * 3 + 1] * p[1] + inv[r * 3 + 2] * p[2];
    v[r] = inv[r * 3] * dir[0] + inv[r * 3 + 1] * dir[1] + inv[r * 3 + 2] * dir[2];
  }
  float t0 = 0.001f, t1 = 1e30f;
  for (int axis = 0; axis < 3; ++axis) {
    if (std::fabs(v[axis]) < 1e-12f) {
      if (std::fabs(o[axis]) > half) return -1.0f;
      continue;
    }
    float ta = (-half - o[axis]) / v[axis], tb = (half - o[axis]) / v[axis];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  return t0 <= t1 ? t0 : -1.0f;
}
