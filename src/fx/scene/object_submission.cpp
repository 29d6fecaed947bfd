// Surface submission into the ray-trace partition. Until the partition passes exist nothing is
// transformed; each surface still takes its index.
#include "fx/scene/object_submission.h"

#include "engine/renderer/raytrace_partition.h"

void transformObjectGeometry(ShaderProgram* program, const ResourceSet& bindings, Object* object,
                             RaytracePartition* set, InstancingBuffers* instancing) {}

uint32_t drawObjectSurfaces(Object* object, const char* label, int surfaceIndex, RaytracePartition* set,
                            uint32_t materialIndex, InstancingBuffers* instancing, bool voxelize, bool reflect) {
  if (!set) return 0;
  uint32_t index = set->surfaceCount;
  set->surfaceCount++;
  set->submissionCount++;
  return index;
}
