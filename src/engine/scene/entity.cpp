// Entities: camera copy and clearing, the light constructors, the object constructors and the
// simplified object (meshoptimizer).
//
// Sections: cameras; lights; objects (the constructors, the simplified object).
#include "engine/scene/entity.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/log.h"
#include "engine/scene/geometry.h"

Camera* Camera::CopyFrom(const Camera* source) {
  if (!source || source == this) return this;
  rotation = source->rotation;
  position = source->position;
  scale = source->scale;
  world = source->world;
  for (int i = 0; i < 6; ++i) bounds[i] = source->bounds[i];
  name = source->name;
  fov = source->fov;
  nearPlane = source->nearPlane;
  farPlane = source->farPlane;
  aspect = source->aspect;
  splitBlend = source->splitBlend;
  projection = source->projection;
  view = source->view;
  owner = source->owner;
  return this;
}

Camera* entCreateCamera(float fov) {
  auto* camera = new Camera();
  camera->fov = fov;
  camera->farPlane = 1000.0f;
  camera->name = "Camera::Default";
  return camera;
}

void entClearCamera(Camera* camera) {
  if (!camera) return;
  camera->rotation = {};
  camera->position = {};
  camera->scale = {};
  camera->world = {};
  for (float& b : camera->bounds) b = 0.0f;
  camera->name.clear();
  camera->fov = 0.0f;
  camera->nearPlane = 0.0f;
  camera->farPlane = 0.0f;
  camera->aspect = 0.0f;
  camera->splitBlend = 0.0f;
  camera->projection = {};
  camera->view = {};
  camera->owner = nullptr;
}

// The part every light constructor shares: a fresh light with the light defaults, one face,
// the aspect of its shadow map.
static Light* newLight(int32_t lightType, uint32_t shadowWidth, uint32_t shadowHeight) {
  auto* light = new Light();
  light->lightType = lightType;
  light->aspect = (float)shadowWidth / (float)shadowHeight;
  light->nearPlane = 0.1f;
  light->farPlane = 1000.0f;
  light->shadowWidth = shadowWidth;
  light->shadowHeight = shadowHeight;
  light->shadowFaceCount = 1;
  light->colour = {1.0f, 1.0f, 1.0f, 1.0f};
  return light;
}

static void createShadowFramebuffers(Light* light) {
  if (!light->castsShadow) return;
  for (uint32_t face = 0; face < light->shadowFaceCount && face < 4; ++face)
    light->shadowFramebuffers[face] = fbCreate("shadow");
}

Light* entCreateLightSpot(float fov, bool castsShadow, uint32_t shadowWidth, uint32_t shadowHeight) {
  Light* light = newLight(LightType_Spot, shadowWidth, shadowHeight);
  light->fov = fov;
  light->lit = true;
  light->castsShadow = castsShadow;
  light->name = "LightSpot";
  createShadowFramebuffers(light);
  return light;
}

Light* entCreateLightPoint(float farPlane, bool castsShadow, uint32_t shadowWidth, uint32_t shadowHeight) {
  Light* light = newLight(LightType_Point, shadowWidth, shadowHeight);
  light->fov = 90.0f;
  light->farPlane = farPlane;
  light->lit = !castsShadow;
  light->castsShadow = false;
  light->name = "LightPoint";
  if (castsShadow) {
    // One child per cube face; the children carry the light and its shadows.
    static const float kFaceRotation[6][3] = {
        {0.0f, -90.0f, 0.0f},  {0.0f, 90.0f, 0.0f}, {90.0f, 0.0f, 180.0f},
        {-90.0f, 0.0f, 180.0f}, {180.0f, 0.0f, 180.0f}, {0.0f, 0.0f, 0.0f},
    };
    for (int face = 0; face < 6; ++face) {
      Light* child = entCreateLightSpot(90.0f, true, shadowWidth, shadowHeight);
      child->lit = false;
      child->rotation = {kFaceRotation[face][0], kFaceRotation[face][1], kFaceRotation[face][2]};
      light->children.push_back(child);
      light->childLights[face] = child;
    }
  }
  return light;
}

Light* entCreateLightDirectional(float orthoWidth, float orthoHeight, bool castsShadow, uint32_t shadowWidth,
                                 uint32_t shadowHeight) {
  Light* light = newLight(LightType_Directional, shadowWidth, shadowHeight);
  light->fov = 0.0f;
  light->lit = true;
  light->castsShadow = castsShadow;
  light->orthoWidth = orthoWidth;
  light->orthoHeight = orthoHeight;
  light->name = "Lightdirectional";
  createShadowFramebuffers(light);
  return light;
}

void entSetLightNearFar(Light* light, float nearPlane, float farPlane) {
  if (!light) return;
  light->nearPlane = nearPlane;
  light->farPlane = farPlane;
  for (Light* child : light->childLights) {
    if (!child) continue;
    child->nearPlane = nearPlane;
    child->farPlane = farPlane;
  }
}

// ---- objects ------------------------------------------------------------------------------------

Object* entCreateObject(uint32_t vertexCount, uint32_t surfaceCount, const std::vector<GeometryAttribute>& attributes) {
  Geometry* geometry = GeometryCreate(vertexCount, 1, 1024, surfaceCount, attributes);
  if (!geometry) return nullptr;
  auto* object = new Object();
  object->geometry = geometry;
  return object;
}

Object* entCreateObjectFromGeometry(Geometry* geometry) {
  auto* object = new Object();
  object->geometry = geometry;
  GeometryComputeBounds(geometry, object->bounds);
  return object;
}

namespace {
// Triangles of a surface whose indices can be read, or 0 (with a warning) when one of them names
// a vertex the geometry does not have.
uint32_t simplifiableTriangles(const GeometrySurface* s, uint32_t vertexCount) {
  if (!s->indexBuffer || !s->indexBuffer->hostCopy) return 0;
  const uint32_t n = (uint32_t)std::min<uint64_t>(s->triangleCount, s->indexBuffer->size / 12);
  const uint32_t* idx = (const uint32_t*)s->indexBuffer->hostCopy;
  for (uint64_t i = 0; i < (uint64_t)n * 3; ++i)
    if (idx[i] >= vertexCount) {
      LOG_WARN_AS("entCreateSimplifiedObject", "Surface <%s> names vertex %u of %u; it is left empty",
                  s->name.c_str(), idx[i], vertexCount);
      return 0;
    }
  return n;
}

// Numbers the vertices of a simplified index list 0, 1, 2, ... in order of first use; remap
// holds ~0u for every vertex not used. Returns the count.
uint32_t numberVertices(const std::vector<uint32_t>& indices, std::vector<uint32_t>& remap) {
  std::fill(remap.begin(), remap.end(), ~0u);
  uint32_t next = 0;
  for (uint32_t i : indices)
    if (remap[i] == ~0u) remap[i] = next++;
  return next;
}
}  // namespace

// Each surface is simplified on its own (borders locked when there are several, so that the
// surfaces still meet), against the whole source vertex list. Its kept vertices go after those of
// the earlier surfaces in the new geometry; its indices are its vertex numbers plus that base.
Object* entCreateSimplifiedObject(const Object* object, float ratio) {
  const Geometry* source = object ? object->geometry : nullptr;
  if (!source) {
    LOG_WARN("Simplification of an object without geometry");
    return nullptr;
  }
  const int coords = source->coordsIndex;
  GpuBuffer* coordsBuffer =
      coords >= 0 && (size_t)coords < source->attributeBuffers.size() ? source->attributeBuffers[coords] : nullptr;
  const uint32_t stride = coords >= 0 ? GeometryAttributeElementSize(source->attributes[coords]) : 0;
  if (!coordsBuffer || !coordsBuffer->hostCopy || source->attributes[coords].componentType != GEOMETRY_FLOAT32 ||
      stride < 12 || stride > 256) {
    LOG_WARN("Simplification needs \"VTXCoords\" of three floats; the object has none");
    return nullptr;
  }
  const uint32_t vertexCount = (uint32_t)std::min<uint64_t>(source->vertexCount, coordsBuffer->size / stride);
  if (!(ratio >= 0.0f)) ratio = 0.0f;
  ratio = std::min(ratio, 1.0f);
  const float* positions = (const float*)coordsBuffer->hostCopy;
  const size_t surfaceCount = source->surfaces.size();
  const unsigned options = surfaceCount > 1 ? meshopt_SimplifyLockBorder : 0;

  // 1. Simplify every surface; its index list stays in source numbering for now.
  std::vector<std::vector<uint32_t>> kept(surfaceCount);
  std::vector<uint32_t> remap(vertexCount);
  std::vector<uint32_t> keptVertices(surfaceCount, 0);
  uint32_t total = 0;
  for (size_t si = 0; si < surfaceCount; ++si) {
    const GeometrySurface* s = source->surfaces[si];
    const uint32_t n = simplifiableTriangles(s, vertexCount);
    if (n == 0) continue;
    const uint64_t target = (uint64_t)((double)n * 3.0 * (double)ratio);
    kept[si].resize((size_t)n * 3);
    const size_t count = meshopt_simplify(kept[si].data(), (const uint32_t*)s->indexBuffer->hostCopy, (size_t)n * 3,
                                          positions, vertexCount, stride, target, 0.01f, options, nullptr);
    kept[si].resize(count);
    keptVertices[si] = numberVertices(kept[si], remap);
    total += keptVertices[si];
  }

  // 2. The new geometry: per surface, every attribute remapped from the whole source list.
  Geometry* g = GeometryCreate(total, 1, 1024, (uint32_t)surfaceCount, source->attributes);
  uint32_t base = 0;
  for (size_t si = 0; si < surfaceCount; ++si) {
    numberVertices(kept[si], remap);
    for (size_t a = 0; a < source->attributes.size() && a < source->attributeBuffers.size(); ++a) {
      const GpuBuffer* from = source->attributeBuffers[a];
      GpuBuffer* to = g->attributeBuffers[a];
      const uint32_t element = GeometryAttributeElementSize(source->attributes[a]);
      if (!from || !from->hostCopy || !to || element == 0 || keptVertices[si] == 0) continue;
      if (from->size < (uint64_t)vertexCount * element) {
        LOG_WARN_AS("entCreateSimplifiedObject", "Attribute <%s> holds fewer than %u vertices; not copied",
                    source->attributes[a].name.c_str(), vertexCount);
        continue;
      }
      uint8_t* destination = to->hostCopy + (size_t)base * element;
      if (element <= 256) {
        meshopt_remapVertexBuffer(destination, from->hostCopy, vertexCount, element, remap.data());
      } else {
        for (uint32_t v = 0; v < vertexCount; ++v)
          if (remap[v] != ~0u)
            std::memcpy(destination + (size_t)remap[v] * element, from->hostCopy + (size_t)v * element, element);
      }
      to->dirty = 1;
    }
    GeometrySurface* s = g->surfaces[si];
    SurfaceReserve(s, (uint32_t)(kept[si].size() / 3));
    uint32_t* indices = (uint32_t*)s->indexBuffer->hostCopy;
    for (size_t i = 0; i < kept[si].size(); ++i) indices[i] = base + remap[kept[si][i]];
    s->indexBuffer->dirty = 1;
    base += keptVertices[si];
  }
  GeometryUpdate(g);
  return entCreateObjectFromGeometry(g);
}
