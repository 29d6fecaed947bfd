// The programs and targets the scene player and its nodes share.
#include "fx/scene/scene_programs.h"

#include "engine/api/grd_framebuffer.h"
#include "engine/shaders/shader.h"

ScenePrograms scenePrograms;

void sceneProgramsRelease() {
  ScenePrograms& s = scenePrograms;
  for (ShaderProgram* p : {s.sceneBackgroundProgram, s.sceneFetchProgram, s.voxelCopyProgram, s.voxelMipProgram,
                           s.voxelBounceProgram, s.maskProgram, s.copyDepthProgram})
    shaderProgramRelease(p);
  // The copy framebuffer only points at the nodes' own depth textures.
  if (s.copyDepthFramebuffer) {
    if (currentFramebuffer == s.copyDepthFramebuffer) currentFramebuffer = nullptr;
    delete s.copyDepthFramebuffer;
  }
  s = ScenePrograms{};
}
