/*
 * Records the GPU half of skinning and the object-level entry points that pose a loaded glTF
 * animation before it. Each dispatch fills one shared parameter buffer: a 16-byte header (vertex
 * count, clamped copy index, joint count) and then 64 bytes per joint matrix. It binds the buffer
 * with the geometry's attributes, dispatches, and barriers before the draws that read the result.
 * skinningTooManyJoints keeps oversized skins from being dispatched at all and warns once per
 * skin.
 */
#include "engine/renderer/skinning.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/loaders/gltf_loader.h"
#include "engine/shaders/shader.h"

namespace {
// Created by the first dispatch and reused by every later one; each upload rewrites only the
// header and the current skin's joints.
GpuBuffer* skinningParams = nullptr;
}  // namespace

bool skinningTooManyJoints(const void* skin, size_t jointCount) {
  if (jointCount <= kSkinningMaxJoints) return false;
  // Keyed by the skin's address, so each oversized skin warns once for the whole run.
  static std::unordered_set<const void*> warned;
  if (warned.insert(skin).second)
    LOG_WARN("Skin with %zu joints is not skinned: at most %u joints fit the skinning block", jointCount,
             kSkinningMaxJoints);
  return true;
}

bool skinningDispatch(Geometry* geometry, uint32_t copyIndex, const Matrix* joints, uint32_t jointCount) {
  if (!geometry || jointCount > kSkinningMaxJoints) return false;
  ShaderProgram* program = rendererProgram(RendererProgram::Skinning);
  programLibraryRetry(program);  // a failed build is tried again at every dispatch
  if (!skinningParams) skinningParams = gpubufferCreate("ApplySkinningParamsBuffer", kSkinningParamsSize);
  RenderContext context;
  if (!BeginRenderCompute(context, program)) return false;
  ResourceSet set = bindSceneMaterialsAndLights();
  bindGeometryAttributes(geometry, &set);
  set["ApplySkinningParamsBuffer"] = bindWholeBuffer(skinningParams);
  // Static, so the 65,552-byte staging block is not placed on the stack at each call.
  static uint8_t block[kSkinningParamsSize];
  // Vertex count, clamped copy index, and the joint count so the shader never reads matrices
  // left from an earlier, larger skin.
  const uint32_t header[3] = {geometry->vertexCount,
                              std::min(copyIndex, geometry->cardCount > 0 ? geometry->cardCount - 1 : 0u),
                              jointCount};
  std::memcpy(block, header, sizeof header);
  std::memcpy(block + 16, joints, (size_t)jointCount * 64);
  // Only the used prefix is uploaded: 3 joints upload 16 + 3 x 64 = 208 bytes.
  gpubufferUpdateRange(context, skinningParams, 0, 16 + (uint64_t)jointCount * 64, block);
  BindBuffers(context, set);
  Dispatch(context, skinningGroups(geometry->vertexCount), 1, 1);
  BarrierUsedResources(context);  // the deformed vertices before the draws that read them
  EndRender(context);
  // What was made from the vertices (a mirror's output) is made again.
  for (GpuBuffer* b : geometry->attributeBuffers)
    if (b) b->writes += 1;
  return true;
}

bool objectSkinned(const Object* object) {
  return object && object->animation && !object->animation->skins.empty() && !object->animation->animations.empty();
}

void apply_skinning(Object* object, uint32_t copyIndex, float time) {
  if (!object || !object->animation || !object->geometry) return;
  // The loader's sampler is passed through, and `time` reaches it unchanged as `seconds`.
  apply_skinning(object->animation, object->geometry, copyIndex, time, cgltf_sample_animation);
}
