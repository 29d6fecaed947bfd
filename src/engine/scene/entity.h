#pragma once
// The scene model that loaders build, nodes publish and renderers draw.
//
//   Entity ........ transform (Euler degrees, position, scale), world matrix, bounds, name
//   Camera ........ lens (fov, clip planes, aspect, cascade split blend), projection and view
//   Light ......... a camera describing the shadow projection, plus lighting and shadow set-up
//   Object ........ an entity around a Geometry (not owned)
//   Scene ......... what a scene player draws
//   constructors .. entCreateCamera, entCreateLight*, entCreateObject, entCreateObjectFromGeometry,
//                   entCreateSimplifiedObject
//
// Records are plain data with public fields; other subsystems read and write them directly, so
// names, widths and defaults are a contract. Nothing here destroys entities: they belong to
// whoever keeps the pointer. The world, projection, view and cascade fields are derived and
// rebuilt every frame (engine/scene/transform.h and the renderer).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/math.h"

class EngineComponent;
struct Geometry;
struct GeometryAttribute;
struct ObjectAnimation;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

enum EntityKind : int32_t {
  EntityKind_Object = 0,
  EntityKind_Camera = 1,
  EntityKind_Light = 3,
};

enum LightType : int32_t {
  LightType_Directional = 0,
  LightType_Spot = 1,
  LightType_Point = 2,
};

struct Entity {
  int32_t kind = EntityKind_Object;
  Vector rotation;                  // Euler degrees (x, y, z), see MatrixFromEulerDegrees
  Vector position;
  Vector scale{1.0f, 1.0f, 1.0f};
  Matrix world;                     // translation in elements 3, 7, 11; zero until first rebuilt
  float bounds[6] = {};             // object space: min x, y, z then max x, y, z
  std::string name;

  Entity() = default;
  virtual ~Entity() = default;
};

struct Camera : Entity {
  float fov = 90.0f;        // vertical, degrees; 0 or less selects an orthographic projection
  float nearPlane = 0.1f;
  float farPlane = 10000.0f;
  float aspect = 0.0f;      // width / height
  float splitBlend = 0.75f; // weight of the logarithmic split between shadow cascades
  Matrix projection;
  Matrix view;              // world to camera
  EngineComponent* owner = nullptr;  // graph node whose transform variables mirror this camera

  Camera() { kind = EntityKind_Camera; }

  // Copies every Entity and Camera field of `source` except `kind` (this record keeps its own
  // dynamic type); light fields are not touched. Returns this.
  Camera* CopyFrom(const Camera* source);
};

struct Object;

// A light is a camera whose lens describes the shadow projection (`fov` is a spot cone,
// `farPlane` its range). Shadowed point lights light and shadow through six child spot lights.
struct Light : Camera {
  Matrix cascadeProjection[4];                      // per shadow face or cascade
  GFXAPI::Framebuffer* shadowFramebuffers[4] = {};  // "shadow", one per face when casting
  int32_t lightType = LightType_Directional;
  TextureDesc* projectedImage = nullptr;
  bool lit = false;          // lights the scene itself (false for a shadowed point light)
  bool castsShadow = false;
  bool volumetric = false;
  bool area = false;
  float orthoWidth = 0.0f, orthoHeight = 0.0f;  // orthographic shadow extents (directional)
  uint32_t shadowWidth = 0, shadowHeight = 0;   // shadow map texels
  float roughnessModifier = 1.0f;
  float projectedImageIntensity = 1.0f;
  uint32_t shadowFaceCount = 0;                 // at most 4
  float cascadeFar[4] = {};
  int32_t shadowCulling = 1;                    // 0 front faces, 1 back faces, 2 none
  float dimensions[2] = {};                     // area light width and height
  float intensity = 0.0f;
  std::string excludedTags;
  Vector4 colour{1.0f, 1.0f, 1.0f, 1.0f};
  Object* areaShape = nullptr;
  Light* childLights[6] = {};                   // by cube face, shadowed point lights only
  EngineComponent* ownerComponent = nullptr;
  std::vector<Light*> children;                 // the same child lights in creation order

  Light() { kind = EntityKind_Light; }
};

struct Object : Entity {
  Geometry* geometry = nullptr;          // not owned; null for an empty object
  ObjectAnimation* animation = nullptr;  // glTF hierarchy, animations and skins, or null

  Object() { kind = EntityKind_Object; }
  Object(const Object&) = default;
  Object& operator=(const Object&) = delete;
};

struct Scene {
  std::vector<Object*> objects;
  std::vector<Camera*> cameras;   // a scene player starts on the first
  std::vector<Light*> lights;
  Camera* activeCamera = nullptr;
};

// A camera with the defaults above except `fov` and a far plane of 1000, named
// "Camera::Default".
Camera* entCreateCamera(float fov);

// Light constructors: shadow size gives the aspect; one face; a "shadow" framebuffer per face
// when the light casts shadows.
Light* entCreateLightSpot(float fov, bool castsShadow, uint32_t shadowWidth, uint32_t shadowHeight);
// A shadowed point light does not light or cast by itself: six child spot lights (90 degrees,
// one per cube face) do. Without shadows it lights by itself and has no children.
Light* entCreateLightPoint(float farPlane, bool castsShadow, uint32_t shadowWidth, uint32_t shadowHeight);
Light* entCreateLightDirectional(float orthoWidth, float orthoHeight, bool castsShadow, uint32_t shadowWidth,
                                 uint32_t shadowHeight);
// Sets the clip planes of the light and of each of its child lights.
void entSetLightNearFar(Light* light, float nearPlane, float farPlane);
// One of the six children of a shadowed point light: the only spot light that does not light by
// itself. It lights and shadows the directions of its cube face for its parent.
inline bool entIsPointLightFace(const Light& light) { return light.lightType == LightType_Spot && !light.lit; }

// An object around a new GeometryCreate (vertexCount, 1, 1024, surfaceCount, attributes); null
// when the geometry could not be made.
Object* entCreateObject(uint32_t vertexCount, uint32_t surfaceCount, const std::vector<GeometryAttribute>& attributes);
// An object around an existing geometry (not owned), its bounds those of the geometry (zero for a
// geometry without vertices or a null one).
Object* entCreateObjectFromGeometry(Geometry* geometry);
// An object around a simplified, uploaded copy of the object's geometry keeping about `ratio`
// (0 to 1) of each surface's triangles; borders between surfaces stay in place. Each surface keeps
// its vertices in a range of its own. Null (with a warning) for an object without geometry or
// without "VTXCoords".
Object* entCreateSimplifiedObject(const Object* object, float ratio);
