// Programs released after the frames in flight.
#include "engine/pipeline/program_release.h"

#include "engine/api/grd_context.h"
#include "engine/shaders/shader.h"

void grdProgramRelease(ShaderProgram* program) {
  if (!program) return;
  shaderProgramUnwatch(program);
  gfxReleaseAfterFrames([](void* object) { shaderProgramRelease(static_cast<ShaderProgram*>(object)); }, program);
}
