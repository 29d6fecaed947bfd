#pragma once
// The small helpers scene tests share: a project's node by name, frames of the player one after
// another, where a world point lands in a camera's picture, and the G-buffer's albedo.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/program.h"
#include "engine/core/half.h"
#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/entity.h"
#include "support/gpu/gpu_fixture.h"

// The node called `name` in `project` (the current one unless given), as a T; null when there is
// none or it is of another type.
template <class T>
T* findNode(const std::string& name, Project* project = currentProject) {
  if (!project || !project->components) return nullptr;
  for (EngineComponent* c : *project->components)
    if (c->name == name) return dynamic_cast<T*>(c);
  return nullptr;
}

// `n` frames of the player, 1/60 s apart, on one clock that starts at 2 s and goes on from where
// the test binary's previous call left it; then waits for the device.
inline void renderFrames(int n) {
  static float t = 2.0f;
  for (int i = 0; i < n; ++i) {
    RenderFrame(t, false);
    t += 1.0f / 60.0f;
  }
  gpu_finish();
}

// Where world point `p` lands in `camera`'s picture of `width` x `height`, in pixels (rows from the
// top, not rounded); false behind the camera.
inline bool cameraPoint(const Camera& camera, Vector p, int width, int height, float* x, float* y) {
  const Vector v = MatrixTransformPoint(camera.view, p);
  const Matrix& m = camera.projection;
  const float cx = m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3];
  const float cy = m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7];
  const float cw = m[12] * v.x + m[13] * v.y + m[14] * v.z + m[15];
  if (cw <= 0) return false;
  *x = (cx / cw * 0.5f + 0.5f) * float(width);
  *y = (1.0f - (cy / cw * 0.5f + 0.5f)) * float(height);
  return true;
}

// The pixel where world point `p` lands in `camera`'s picture of `width` x `height` (rows from the
// top); false behind the camera or outside the picture.
inline bool cameraPixel(const Camera* camera, Vector p, int width, int height, int* x, int* y) {
  float fx = 0, fy = 0;
  if (!cameraPoint(*camera, p, width, height, &fx, &fy)) return false;
  *x = int(fx);
  *y = int(fy);
  return *x >= 0 && *x < width && *y >= 0 && *y < height;
}

// The albedo the current project's G-buffer holds after the last frame, three floats a pixel,
// rows from the top; empty without a renderer.
inline std::vector<float> gbufferAlbedo() {
  DeferredRenderer* r = currentProject ? currentProject->renderer : nullptr;
  std::vector<float> out;
  if (!r) return out;
  const std::vector<uint8_t> bytes = gpu_read_texture(r->color[r->pingPong]->id);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    uint16_t h[3];
    std::memcpy(h, bytes.data() + i, 6);
    for (uint16_t c : h) out.push_back(HalfToFloat(c));
  }
  return out;
}
