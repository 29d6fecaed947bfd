// The ray tracer's bindings or their stand-ins.
#include "fx/common/raytrace_bindings.h"

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_texture.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "fx/common/scene_services.h"

namespace {
// One zero-filled stand-in for every partition buffer (each is read as a count or a list that
// is then empty), and a one-texel marker volume.
struct StandIns {
  // Every buffer field points at one 256-byte storage buffer.
  RaytracePartition partition;
  TextureDesc* markers = nullptr;
};

// Made on the first call and never released; all callers share it.
StandIns& standIns() {
  static StandIns* made = nullptr;
  if (!made) {
    made = new StandIns();
    RaytracePartition& p = made->partition;
    GpuBuffer* zero = gpubufferCreateStorage("RaytraceStandIn", 256);
    p.voxelOcclusion = p.bboxBuffer = p.geometryRaytrace = p.transformedDataFaces = zero;
    p.transformedDataIndices = p.rtPartitioning = p.geometryIndicesList = zero;
    p.geometryIndicesListTails = p.transformedDataLocation = p.voxelColors = zero;
    auto* markers = new TextureDesc();
    txtDescInit(*markers, TEXTURE_3D);
    markers->width = markers->height = markers->depth = 1;
    markers->type = IMAGE_TYPE_R32UI;
    markers->name = "GridMarkersStandIn";
    markers->mips = 1;
    txtCreateGPU(*markers);
    made->markers = markers;
  }
  return *made;
}
}  // namespace

RaytracePartition* sceneProjectPartition() {
  RaytracePartition* partition = sceneCurrentPartition();
  return partition && sceneProjectTraces() ? partition : nullptr;
}

void bindPartitionOrStandIns(const RaytracePartition* partition, ResourceSet* buffers, TextureSet* images,
                             const char* gridMarkerName, int samplerType) {
  const RaytracePartition* p = partition ? partition : &standIns().partition;
  TextureDesc* markers = partition && partition->gridMarkers ? partition->gridMarkers : standIns().markers;
  if (buffers) bindRaytracePartitionBuffers(buffers, p);
  // The marker image is bound only when an image set and a binding name are given.
  if (images && gridMarkerName && markers) (*images)[gridMarkerName] = ImageBinding::fromTexture(markers, samplerType);
}
