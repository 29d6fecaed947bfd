// Entities: camera copy and clearing, the light constructors, the object constructors and the
// simplified object (meshoptimizer).
//
// Sections: cameras; lights; objects (the constructors, the simplified object).
#include "engine/scene/entity.h"

#include <algorithm>
#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/log.h"
#include "engine/scene/geometry.h"
#include "engine/scene/simplify.h"

Camera* Camera::CopyFrom(const Camera* source) {
  // A null source, or the camera itself, returns this unchanged.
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
  // The owner pointer is shared rather than duplicated, so both cameras then name the same node.
  owner = source->owner;
  return this;
}

Camera* entCreateCamera(float fov) {
  auto* camera = new Camera();
  camera->fov = fov;
  // Apart from fov and name, only the far plane departs from the Camera defaults.
  camera->farPlane = 1000.0f;
  camera->name = "Camera::Default";
  return camera;
}

// The part every light constructor shares: a fresh light with the light defaults, one face,
// the aspect of its shadow map.
static Light* newLight(int32_t lightType, uint32_t shadowWidth, uint32_t shadowHeight) {
  auto* light = new Light();
  light->lightType = lightType;
  // The shadow map's proportions give the aspect: 1024 by 512 gives 2.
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
  // Capped at the four framebuffer slots; newLight sets one face, so a shadowed light gets one
  // framebuffer.
  for (uint32_t face = 0; face < light->shadowFaceCount && face < 4; ++face)
    light->shadowFramebuffers[face] = fbCreate("shadow");
}

Light* entCreateLightSpot(float fov, bool castsShadow, uint32_t shadowWidth, uint32_t shadowHeight) {
  Light* light = newLight(LightType_Spot, shadowWidth, shadowHeight);
  light->fov = fov;
  light->lit = true;
  // castsShadow must be set before createShadowFramebuffers, which makes nothing while it is
  // false.
  light->castsShadow = castsShadow;
  light->name = "LightSpot";
  createShadowFramebuffers(light);
  return light;
}

Light* entCreateLightPoint(float farPlane, bool castsShadow, uint32_t shadowWidth, uint32_t shadowHeight) {
  Light* light = newLight(LightType_Point, shadowWidth, shadowHeight);
  light->fov = 90.0f;
  light->farPlane = farPlane;
  // With shadows the parent neither lights nor casts; its six children take over both, and no
  // framebuffer is made for the parent.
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
      // The child is made lit and casting, with its own framebuffer; clearing lit afterwards marks
      // it as a cube face for entIsPointLightFace.
      child->lit = false;
      child->rotation = {kFaceRotation[face][0], kFaceRotation[face][1], kFaceRotation[face][2]};
      light->children.push_back(child);
      // children and childLights hold the same six pointers, one list in creation order and one
      // indexed by face.
      light->childLights[face] = child;
    }
  }
  return light;
}

Light* entCreateLightDirectional(float orthoWidth, float orthoHeight, bool castsShadow, uint32_t shadowWidth,
                                 uint32_t shadowHeight) {
  Light* light = newLight(LightType_Directional, shadowWidth, shadowHeight);
  // An fov of 0 selects the orthographic projection, whose shadow extents are orthoWidth and
  // orthoHeight.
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
  // Only childLights are walked; they hold the same lights as children.
  for (Light* child : light->childLights) {
    if (!child) continue;
    child->nearPlane = nearPlane;
    child->farPlane = farPlane;
  }
}

// ---- objects ------------------------------------------------------------------------------------

Object* entCreateObject(uint32_t vertexCount, uint32_t surfaceCount, const std::vector<GeometryAttribute>& attributes) {
  Geometry* geometry = GeometryCreate(vertexCount, 1, 1024, surfaceCount, attributes);
  // The object is made only after the geometry exists, so a failed geometry leaves no half-made
  // object behind.
  if (!geometry) return nullptr;
  auto* object = new Object();
  object->geometry = geometry;
  return object;
}

Object* entCreateObjectFromGeometry(Geometry* geometry) {
  auto* object = new Object();
  object->geometry = geometry;
  // Bounds are taken from the geometry as it is at this moment.
  GeometryComputeBounds(geometry, object->bounds);
  return object;
}

// The two halves in a row (engine/scene/simplify.h).
Object* entCreateSimplifiedObject(const Object* object, float ratio) {
  // entSimplifyMesh's result is handed straight to entObjectFromSimplifiedMesh with no check in
  // between.
  return entObjectFromSimplifiedMesh(entSimplifyMesh(object, ratio));
}
