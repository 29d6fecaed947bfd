#pragma once
// Nothing in the engine destroys lights; tests clean up after themselves.
#include "engine/api/grd_framebuffer.h"
#include "engine/scene/entity.h"

inline void destroyLight(Light* light) {
  if (!light) return;
  for (Light* child : light->children) destroyLight(child);
  for (auto* fb : light->shadowFramebuffers) delete fb;
  delete light;
}
