// The targets the scene player and its nodes share.
#include "fx/scene/scene_programs.h"

#include "engine/api/grd_framebuffer.h"

ScenePrograms scenePrograms;

void sceneProgramsRelease() {
  ScenePrograms& s = scenePrograms;
  // The copy framebuffer only points at the nodes' own depth textures.
  if (s.copyDepthFramebuffer) {
    if (currentFramebuffer == s.copyDepthFramebuffer) currentFramebuffer = nullptr;
    delete s.copyDepthFramebuffer;
  }
  s = ScenePrograms{};
}
