// The frame's light list.
#include "engine/renderer/light_list.h"

#include <cmath>
#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/entity.h"
#include "engine/scene/transform.h"

// Lights chosen by the last deferredCollectLights, in the order given. Entry i always pairs with
// lightRecords[i], and lightSamplerEntries walks both in step.
std::vector<Light*> lightList;
std::vector<GpuLightRecord> lightRecords;

namespace {

constexpr float kPi = 3.14159265358979323846f;
// These two flags limit each warning to once per frame. lightListBeginFrame clears them;
// fillRecord sets them when it logs.
bool projectorRefusalLogged = false;
bool shadowFacesLogged = false;

// Copies elements c, 4+c and 8+c of the 16 floats (the first three rows of column c) and zeroes
// the fourth, so the result has w = 0 like a direction.
void column(const Matrix& m, int c, float* out) {
  out[0] = m.m[c];
  out[1] = m.m[4 + c];
  out[2] = m.m[8 + c];
  out[3] = 0.0f;
}

// shadowIndex and projectorIndex are owned by the caller and carried from light to light. Shadow
// faces and projectors are therefore numbered across the whole list in order, not per light.
void fillRecord(const Light& light, GpuLightRecord& r, int& shadowIndex, int& projectorIndex) {
  // Anything not written below stays 0. A light without a projected image keeps projectorIndex 0,
  // a non-caster keeps shadowmapIndex and cascadeSplits at 0, and unused faces keep zero matrices.
  std::memset(&r, 0, sizeof r);
  uint32_t flags = 0;
  switch (light.lightType) {
    case LightType_Directional: flags = GPU_LIGHT_DIRECTIONAL; break;
    case LightType_Spot:
      flags = GPU_LIGHT_SPOT | GPU_LIGHT_LOCAL;
      if (light.volumetric) flags |= GPU_LIGHT_VOLUMETRIC;
      if (entIsPointLightFace(light)) flags |= GPU_LIGHT_CUBE_FACE;
      break;
    case LightType_Point: flags = GPU_LIGHT_POINT | GPU_LIGHT_LOCAL; break;
    // An unknown light type gets no type flag, but shadow, projector and area flags can still be
    // added below.
    default: break;
  }
  if (light.castsShadow) flags |= GPU_LIGHT_SHADOW;
  // With 4 projector slots, the first four lights with an image get 0 to 3 in list order. A fifth
  // gets -1 and no flag.
  if (light.projectedImage) {
    if (projectorIndex < kLightProjectorSlots) {
      flags |= GPU_LIGHT_PROJECTOR;
      r.projectorIndex = projectorIndex++;
    } else {
      r.projectorIndex = -1;  // refused: no element, so the binding writes none for it
    }
    // This runs after the index is chosen, so only a refused light (index -1) can reach the log.
    if (r.projectorIndex < 0 && !projectorRefusalLogged) {
      projectorRefusalLogged = true;
      LOG_WARN_AS("deferredCollectLights", "Light \"%s\": more than %d lights with a projected image, its image is not shown",
                  light.name.c_str(), kLightProjectorSlots);
    }
  }
  if (light.area) flags |= GPU_LIGHT_AREA;
  r.flags = flags;

  std::memcpy(r.view, light.view.m, sizeof r.view);
  // Any count above 1 copies all four cascade matrices. With 2 faces, entries 0 to 3 are still
  // filled; with 1 face, only entry 0 is.
  const uint32_t faces = light.shadowFaceCount > 1 ? 4u : 1u;
  for (uint32_t f = 0; f < faces; ++f) {
    std::memcpy(r.projection[f], light.cascadeProjection[f].m, sizeof r.projection[f]);
    Matrix viewProjection;
    MatrixMultiply(light.view, &viewProjection, light.cascadeProjection[f]);  // projection * view
    std::memcpy(r.viewProjection[f], viewProjection.m, sizeof r.viewProjection[f]);
  }

  const Matrix& w = light.world;
  r.position[0] = w.m[3];
  r.position[1] = w.m[7];
  r.position[2] = w.m[11];
  const Vector direction = Vec3Normalize(Vector(w.m[2], w.m[6], w.m[10]));
  r.direction[0] = direction.x;
  r.direction[1] = direction.y;
  r.direction[2] = direction.z;
  column(w, 1, r.up);
  column(w, 0, r.right);
  r.dimensions[0] = light.dimensions[0];
  r.dimensions[1] = light.dimensions[1];
  r.intensity = light.intensity;
  r.range = light.farPlane;
  // The angle is a full cone in degrees and is halved in radians. A point light's 90 gives cos 45°
  // ≈ 0.707; a spot with fov 60 gives cos 30° ≈ 0.866.
  const float angle = light.lightType == LightType_Point ? 90.0f : light.fov;
  r.coneCos = std::cos(angle / 180.0f * kPi / 2.0f);
  r.roughnessModifier = light.roughnessModifier;
  r.area = light.area ? 1 : 0;
  r.projectorIntensity = light.projectedImageIntensity;
  r.color[0] = light.colour.x;
  r.color[1] = light.colour.y;
  r.color[2] = light.colour.z;
  r.color[3] = light.colour.w;

  if (light.castsShadow) {
    // Each light takes at most 4 consecutive indices. A first caster with 3 faces gets 0, 1, 2,
    // and the next single-face caster gets 3.
    for (uint32_t f = 0; f < light.shadowFaceCount && f < 4; ++f) r.shadowmapIndex[f] = shadowIndex++;
    // Faces past the shaders' array keep their running index, which names no element: the
    // binding writes nothing for them and the shaders read them as lit.
    if (shadowIndex > kLightShadowmapSlots && !shadowFacesLogged) {
      shadowFacesLogged = true;
      LOG_WARN_AS("deferredCollectLights", "Light \"%s\": more than %d shadow-map faces; the faces past them cast no shadow",
                  light.name.c_str(), kLightShadowmapSlots);
    }
    // Only directional casters get split distances; every other light keeps 0.
    if (light.lightType == LightType_Directional)
      for (int k = 0; k < 4; ++k) r.cascadeSplits[k] = light.cascadeFar[k];
  }
}

// Creates a buffer, clears its host copy and uploads all of it. It then clears dirty so no second
// upload is pending, and binds the whole range (size cast to 32 bits).
BufferBinding zeroBuffer(const char* name, uint64_t size) {
  GpuBuffer* buffer = gpubufferCreate(name, size);
  std::memset(buffer->hostCopy, 0, size);
  gpubufferUpdate(buffer, 0, size, buffer->hostCopy);
  buffer->dirty = 0;
  return BufferBinding::range(buffer, 0, (uint32_t)size);
}

}  // namespace

void deferredCollectLights(const std::vector<Light*>& lights) {
  lightList.clear();
  lightList.reserve(lights.size());
  for (Light* light : lights) {
    // The cap is checked before the filter, so skipped lights don't count toward it. Once 16 are
    // kept, the rest of the input is ignored.
    if ((int)lightList.size() >= kLightListSize) break;
    // Null entries are dropped, and so are lights that neither light directly nor cast shadows.
    if (light && (light->lit || light->castsShadow)) lightList.push_back(light);
  }
  // The vector only grows on the first call. Later calls keep the 16 records and overwrite the
  // first lightList.size() of them.
  lightRecords.resize(kLightListSize);
  // Both counters restart at 0 for each collection, so numbering begins anew every frame.
  int shadowIndex = 0, projectorIndex = 0;
  for (size_t i = 0; i < lightList.size(); ++i) fillRecord(*lightList[i], lightRecords[i], shadowIndex, projectorIndex);
  // All 16 records are uploaded whatever the count, matching the size of the zeroed table bound by
  // lightListReset.
  lightPropertiesBinding = gpubufferAllocConstant(lightRecords.data(), sizeof(GpuLightRecord) * kLightListSize);
}

void sceneUpdateShadowProjections(Scene* scene, const Camera* viewCamera) {
  if (!scene) return;
  for (Light* light : scene->lights) {
    if (!light || !light->castsShadow) continue;
    // fillRecord copies cascadeProjection and cascadeFar, so this has to run before the frame's
    // deferredCollectLights for the records to hold current matrices. Non-directional lights and
    // single-face directional lights only copy their projection into face 0.
    if (light->lightType != LightType_Directional || light->shadowFaceCount == 1) {
      light->cascadeProjection[0] = light->projection;
      continue;
    }
    // Faces past 4 are skipped, matching the four cascade entries fillRecord reads.
    for (uint32_t j = 0; j < light->shadowFaceCount && j < 4; ++j)
      entComputeShadowCascade(light, viewCamera, (int)j, (int)light->shadowFaceCount, &light->cascadeProjection[j],
                              &light->cascadeFar[j]);
  }
}

std::vector<LightSamplerEntry> lightSamplerEntries() {
  std::vector<LightSamplerEntry> entries;
  entries.reserve(lightList.size());
  // Both sizes bound the loop, so before any collection (lightRecords empty) this returns no
  // entries.
  for (size_t i = 0; i < lightList.size() && i < lightRecords.size(); ++i) {
    const Light* light = lightList[i];
    const GpuLightRecord& record = lightRecords[i];
    LightSamplerEntry entry;
    // The flag is tested rather than projectedImage alone, so a refused projector (index -1, no
    // flag) gets no texture.
    entry.projector = (record.flags & GPU_LIGHT_PROJECTOR) ? light->projectedImage : nullptr;
    if (light->castsShadow) {
      entry.shadowFaces = std::min<uint32_t>(light->shadowFaceCount, 4);
      for (uint32_t f = 0; f < entry.shadowFaces; ++f) {
        GFXAPI::Framebuffer* fb = light->shadowFramebuffers[f];
        // A face without a framebuffer gets a null depth texture.
        entry.shadowDepth[f] = fb ? fb->slots[FB_SLOT_DEPTH].texture : nullptr;
      }
    }
    // Points into lightRecords itself, so an entry reflects whatever the next
    // deferredCollectLights writes there.
    entry.properties = reinterpret_cast<const int32_t*>(&record);
    entries.push_back(entry);
  }
  return entries;
}

void lightListReset() {
  lightList.clear();
  // These statics are created only on the first call; later resets rebind the same zeroed buffers.
  static BufferBinding emptyLights, emptyMaterials;
  if (!emptyLights.source) emptyLights = zeroBuffer("EmptyLightProperties", sizeof(GpuLightRecord) * kLightListSize);
  if (!emptyMaterials.source)
    emptyMaterials = zeroBuffer("EmptyMaterialProperties", (uint64_t)sizeof(GpuMaterialRecord) * kMaterialTableSize);
  lightPropertiesBinding = emptyLights;
  materialPropertiesBinding = emptyMaterials;
}

void lightListBeginFrame() {
  projectorRefusalLogged = false;
  shadowFacesLogged = false;
}
