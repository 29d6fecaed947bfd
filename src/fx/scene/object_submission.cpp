// Surface submission into the ray-trace partition: the object's vertices are transformed into
// the partition's world-space geometry by its material's geometry-pass program (drawn as
// points), then each surface claims its face range and writes its faces with the compute
// entries of raytrace_partition_geometry.comp (layout: partition_common.glsl).
#include "fx/scene/object_submission.h"

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"

namespace {
// "TransformGeometryParamsBuffer": 144 bytes of 32-bit fields (partition_common.glsl).
struct TransformGeometryParams {
  int32_t layoutCounts[4] = {3, 2, 2, 0};
  int32_t normalsOffset = 30'000'000;
  int32_t uvOffset = 50'000'000;
  int32_t reserved0[2] = {};
  int32_t firstSurface = 0;      // 32
  int32_t surfaceInObject = 0;   // 36
  int32_t voxelize = 0;          // 40
  int32_t reflect = 0;           // 44
  int32_t materialIndex = 0;     // 48
  int32_t geometrySurface = 0;   // 52
  int32_t reserved1 = 0;         // 56
  int32_t hasNormals = 0;        // 60
  int32_t reserved2[3] = {};     // 64
  int32_t computeBounds = 0;     // 76
  float rows[4][4] = {};         // 80: reserved, zero
};
static_assert(sizeof(TransformGeometryParams) == 144, "TransformGeometryParamsBuffer is 144 bytes");

// The block with the partition's region offsets (the full-size constants on a full-size device).
TransformGeometryParams paramsFor(const RaytracePartition* set) {
  TransformGeometryParams p;
  p.normalsOffset = int32_t(set->capacity.normalsOffset());
  p.uvOffset = int32_t(set->capacity.uvOffset());
  return p;
}

// The instance parameters given to the indirect builders when nothing is instanced: one
// instance (the builders read word 0). The builders read them from a storage buffer, which the
// constant ring is not, so they live in one small buffer made on first use and kept.
BufferBinding singleInstanceParams() {
  static GpuBuffer* buffer = nullptr;
  if (!buffer) {
    const int32_t params[4] = {1, 3, 0, 1};
    buffer = gpubufferCreate("SingleInstanceParams", sizeof params);
    gpubufferUpdate(buffer, 0, sizeof params, params);
  }
  return bindWholeBuffer(buffer);
}

// The object's instance set, or the one-instance default set without one.
void bindInstancing(ResourceSet* set, InstancingBuffers* instancing) {
  if (instancing) instancing->Bind(set, "");
  else instancingBindDefaultBuffers(set, "");
}

// Runs one compute entry over `set`, directly or through indirect arguments.
void runSubmitPass(ShaderProgram* program, const ResourceSet& set, const BufferBinding* indirect) {
  RenderContext context;
  if (!BeginRenderCompute(context, program)) return;
  BindBuffers(context, set);
  if (indirect) DispatchIndirect(context, *indirect);
  else Dispatch(context, 1, 1, 1);
  BarrierUsedResources(context);
  EndRender(context);
}

bool warnedFull = false;

// Notes that the submission writes into the partition's buffers.
void noteWrite(RaytracePartition* set) {
  ++set->writes;
  ++set->surfacesWritten;
}
}  // namespace

bool objectSurfacesWritten(ShaderProgram* program, Object* object, RaytracePartition* set,
                           InstancingBuffers* instancing) {
  if (!set || !object || !object->geometry || !program) return false;  // (nothing is handed in)
  Geometry* geometry = object->geometry;
  // The object's part of the records of the slots its surfaces take: its vertex range follows
  // from its vertex count and instancing, what is written there from the geometry as uploaded
  // and the program that places it.
  RaytracePartition::SlotRecord& record = set->currentObject;
  record.owner = set->currentSubmitter;
  set->submissionCount = 0;  // the object's surfaces count from 0, written or not
  Fnv1a shape, content;
  shape.add(geometry->vertexCount);
  shape.add(instancing);
  if (instancing) {
    // Every instance takes the object's vertices again.
    shape.add(instancing->count);
    shape.bytes(instancing->params, sizeof instancing->params);
  }
  content.add(geometry);
  content.add(geometry->uploads);
  content.add(program);
  content.add(set->capacity.vertexCapacity());
  record.objectShape = shape.value;
  record.objectContent = content.value;
  if (!set->writingMovedOnly || set->writingRest) return set->submitting;
  const RaytracePartition::SlotRecord* kept = set->keptSlot(set->surfaceCount);
  const bool startsAsKept = kept && kept->inObject == 0 && kept->objectShape == record.objectShape;
  if (set->submitting) {
    // A moved object: the later slots keep their ranges while its own are those kept. The faces of
    // a moved instanced one follow the instances the GPU placed, unseen here (a kept one's are
    // those the buffers hold: its instances stayed).
    if (!startsAsKept || instancing) set->writeRest();
    return true;
  }
  if (startsAsKept && kept->owner == record.owner && kept->objectContent == record.objectContent) return false;
  set->writeRest();
  return true;
}

void transformObjectGeometry(ShaderProgram* program, const ResourceSet& bindings, Object* object,
                             RaytracePartition* set, InstancingBuffers* instancing) {
  if (!set || !object || !object->geometry) return;
  Geometry* geometry = object->geometry;
  if (!set->submitting) return;  // the buffers keep the surfaces of the frame that made the grid
  if (set->surfaceCount == 0 && !set->writingMovedOnly) {
    // The first object of the frame: the submission slots start from nothing.
    gpubufferFill(set->transformedDataLocation);
  }
  if (set->surfaceCount >= kRaytraceMaxSurfaces) return;
  ++set->writes;

  BufferBinding instanceParams = instancingArgumentParams(instancing, singleInstanceParams());
  if (GeometryNeedsUpload(geometry)) GeometryUpdate(geometry);
  // Kept while the counts and the parameters' asked-for count hold (only uploads write it).
  const BufferBinding arguments = keptDrawArraysIndirect(geometry->information, instanceParams, true);

  RenderState state = RenderState{};
  state.cull = 2;
  state.depthWrite = 0;
  state.depthTest = 0;
  RenderContext context;
  if (BeginRenderGfx(context, program, set->framebuffer, state)) {
    TransformGeometryParams params = paramsFor(set);
    params.firstSurface = int32_t(set->surfaceCount);
    params.hasNormals = GeometryFindAttribute(geometry, "VTXNormals") ? 1 : 0;
    struct {
      float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
      int32_t ints[5] = {};
    } baseMaterial;
    static_assert(sizeof(baseMaterial) == 36, "BaseMaterialPropertiesBuffer is 36 bytes");
    ResourceSet second = bindSceneMaterialsAndLights();
    bindInstancing(&second, instancing);
    second["TransformedDataLocationBuffer"] = bindWholeBuffer(set->transformedDataLocation);
    second["TransformedDataGeometryBuffer"] = bindWholeBuffer(set->geometryRaytrace);
    second["TransformGeometryParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
    second["BaseMaterialPropertiesBuffer"] = BufferBinding::constants(&baseMaterial, sizeof baseMaterial);
    BindMaterialTextures(context, materialTextureEntries());
    BindBuffers(context, bindings);
    BindBuffers(context, second);
    DrawIndirect(context, arguments);
    BarrierUsedResources(context);
    EndRender(context);
  }
  set->submissionCount = 0;  // the object's surfaces count from 0
}

int32_t drawObjectSurfaces(Object* object, const char* label, int surfaceIndex, RaytracePartition* set,
                           uint32_t materialIndex, InstancingBuffers* instancing, bool voxelize, bool reflect) {
  if (!set) return kRaytraceSurfaceDropped;
  const uint32_t index = set->surfaceCount;
  if (index >= kRaytraceMaxSurfaces) {
    if (!warnedFull)
      LOG_WARN("More than %u surfaces submitted for ray tracing in a frame; <%s> and later surfaces are dropped",
               kRaytraceMaxSurfaces, label ? label : "");
    warnedFull = true;
    return kRaytraceSurfaceDropped;
  }
  Geometry* geometry = object ? object->geometry : nullptr;
  const bool valid = geometry && surfaceIndex >= 0 && size_t(surfaceIndex) < geometry->surfaces.size() &&
                     geometry->surfaces[size_t(surfaceIndex)]->indexBuffer;
  const bool bounds = reflect || (voxelize && set->automaticBounds == 1);
  const bool hasNormals = geometry && GeometryFindAttribute(geometry, "VTXNormals");
  // The slot's record: the object's part (objectSurfacesWritten), then the surface's.
  RaytracePartition::SlotRecord record = set->currentObject;
  record.inObject = set->submissionCount;
  Fnv1a shape, content;
  shape.add(valid ? geometry->surfaces[size_t(surfaceIndex)]->triangleCount : 0u);
  shape.add(valid);
  content.add(surfaceIndex);
  content.add(materialIndex);
  content.add(uint8_t(voxelize) | uint8_t(reflect) << 1 | uint8_t(bounds) << 2 | uint8_t(hasNormals) << 3);
  content.add(instancing);
  record.surfaceShape = shape.value;
  record.surfaceContent = content.value;
  set->slotRecords.push_back(record);
  if (set->writingMovedOnly && !set->writingRest) {
    // Only what moved is written: a kept surface must be the one its slot holds, and a written one
    // must take the ranges its slot had, or the later slots are written too.
    const RaytracePartition::SlotRecord* kept = set->keptSlot(index);
    if (!kept || !(set->submitting ? kept->sameRanges(record) : *kept == record)) set->writeRest();
  }
  // A surface that is only counted keeps the index it had when the grid was made.
  if (valid && set->submitting) {
    noteWrite(set);
    set->writtenSlots.push_back(index);
    GeometrySurface* surface = geometry->surfaces[size_t(surfaceIndex)];
    BufferBinding instanceParams = instancingArgumentParams(instancing, singleInstanceParams());
    if (GeometryNeedsUpload(geometry)) GeometryUpdate(geometry);
    const BufferBinding arguments =
        keptDispatchIndirect(geometry->information, uint32_t(surfaceIndex) + 4, instanceParams, true);

    TransformGeometryParams params = paramsFor(set);
    params.firstSurface = int32_t(index);
    params.surfaceInObject = int32_t(set->submissionCount);
    params.voxelize = voxelize ? 1 : 0;
    params.reflect = reflect ? 1 : 0;
    params.materialIndex = int32_t(materialIndex);
    params.geometrySurface = surfaceIndex;
    params.hasNormals = hasNormals ? 1 : 0;
    params.computeBounds = bounds ? 1 : 0;

    ResourceSet submit = bindSceneMaterialsAndLights();
    bindInstancing(&submit, instancing);
    bindRaytracePartitionBuffers(&submit, set);
    bindGeometryAttributes(geometry, &submit);
    submit["IndexBuffer"] = bindWholeBuffer(surface->indexBuffer);
    submit["TransformedDataLocationBuffer"] = bindWholeBuffer(set->transformedDataLocation);
    submit["TransformGeometryParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
    runSubmitPass(rendererProgram(RendererProgram::PartitionSubmitProlog), submit, nullptr);
    runSubmitPass(rendererProgram(RendererProgram::PartitionSubmit), submit, &arguments);
    if (bounds) {
      ResourceSet box = bindSceneMaterialsAndLights();
      bindRaytracePartitionBuffers(&box, set);
      box["TransformGeometryParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
      runSubmitPass(rendererProgram(RendererProgram::PartitionSurfaceBounds), box, &arguments);
    }
  }
  set->surfaceNames[index] = label ? label : "";
  set->surfaceCount++;
  set->submissionCount++;
  return int32_t(index);
}
