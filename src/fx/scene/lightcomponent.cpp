// The light node.
//   construction and records ... constructor, destructor, Create, install
//   light ...................... CreateLight, UpdateLight, the replaced lights
//   frame ...................... Process, GetLocalMatrix, DrawDebugShape
#include "fx/scene/lightcomponent.h"

#include <algorithm>
#include <cmath>

#include "engine/api/grd_framebuffer.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/resource_records.h"

namespace {
const char* kTypeOptions[] = {"Point (No Shadows)", "Spot", "Directional", nullptr};
const char* kResolutionOptions[] = {"512x512", "1024x1024", "2048x2048", "4096x4096", "6144x6144", "8192x8192", nullptr};
// UpdateLight maps these indices to shadowCulling: "None" (0) gives 2, "Front" (1) gives 0 and
// "Back (Default)" (2) gives 1.
const char* kCullingOptions[] = {"None", "Front", "Back (Default)", nullptr};

// A light with its child lights and the framebuffer records made for it. The textures attached
// to those framebuffers belong to whoever attached them.
void releaseLight(Light* light) {
  // Children are released before the light that lists them, and each framebuffer slot is nulled
  // once it is deleted.
  if (!light) return;
  for (Light* child : light->children) releaseLight(child);
  for (GFXAPI::Framebuffer*& fb : light->shadowFramebuffers) {
    // A framebuffer still recorded as current is forgotten before it is deleted, so
    // currentFramebuffer never names a freed record.
    if (fb && fb == currentFramebuffer) currentFramebuffer = nullptr;
    delete fb;
    fb = nullptr;
  }
  delete light;
}

void keyable(Cvar& cvar) { cvar.animatable = true; }
}  // namespace

// ---- construction and records ------------------------------------------------------------------

lightcomponent::lightcomponent(const std::string& name_) : EngineComponent(kTypeIndex, name_) {
  tree = new CvarTreeNode(name_, nullptr);
  cvarTreeCurrent = tree;
  const float white[4] = {1.0f, 1.0f, 1.0f, 0.0f};
  color.has_alpha = false;
  CvarTreeRegisterEnum(&type, "type", kTypeOptions, 1);
  CvarTreeRegisterEnum(&shadowmapResolution, "shadowmap resolution", kResolutionOptions, 2);
  CvarTreeRegisterEnum(&culling, "culling", kCullingOptions, 2);
  TransformVariables::Registration placement;
  placement.scaleName = "dimensions";
  // The scale triple is registered as "dimensions" with a default of 200 by 200 and 0 in depth.
  // Only its first two values are read: by UpdateLight as the area extent and the directional
  // width and height, and by DrawDebugShape.
  placement.scale[0] = placement.scale[1] = 200.0f;
  placement.scale[2] = 0.0f;
  transform.Register(placement);
  CvarTreeRegisterColor(&color, "color", white);
  CvarTreeRegisterFloat(&intensity, "intensity", 100.0f, 0.0f, 1000.0f);
  CvarTreeRegisterFloat(&roughnessModifier, "roughness modifier", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&range, "range", 200.0f, 0.0f, 800.0f);
  CvarTreeRegisterFloat(&rangeNear, "range near", 0.1f, 0.001f, 800.0f);
  CvarTreeRegisterFloat(&fov, "fov", 90.0f, 5.0f, 90.0f);
  CvarTreeRegisterBool(&area, "area", 0.0f);
  CvarTreeRegisterBool(&shadowcasting, "shadowcasting", 0.0f);
  CvarTreeRegisterBool(&volumetric, "volumetric", 0.0f);
  CvarTreeRegisterResource(&projectedImage, "projected image", "", ResourceType_Texture);
  CvarTreeRegisterFloat(&projectedImageIntensity, "projected image intensity", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterText(&excludedTags, "excluded tags", "");
  for (Cvar* c : {&position, &rotation, &dimensions, &intensity, &range, &rangeNear, &fov, &shadowcasting,
                  &projectedImageIntensity})
    keyable(*c);
  CvarTreePopBranch();
  tree->owner = this;

  // The resource must exist before CreateLight, which stores each new light in it.
  resource = new LightResource(name_ + "/light");
  // A node made outside graph loading (the toolbox) gets no VariablesLoaded: build the light its
  // variables describe now, so it lights the scene before its first edit.
  CreateLight();
  UpdateLight();
  AddOutputPin("light", ResourceType_Light)->record = resource;
}

lightcomponent::~lightcomponent() {
  // Lights replaced since the last Process are released together with the current one.
  for (Light* old : retired) releaseLight(old);
  releaseLight(light);
  delete resource;
  delete tree;
}

EngineComponent* lightcomponent::Create(const std::string& name) { return new lightcomponent(name); }

void install_lightcomponent() { component_registry_install(lightcomponent::kTypeIndex, &lightcomponent::Create); }

void lightcomponent::VariablesLoaded() {
  CreateLight();
  UpdateLight();
  if (!outputs.empty()) outputs[0]->record = resource;
}

void lightcomponent::VariableChanged(Cvar* variable) {
  // Only type, shadow casting and resolution are passed when a light is created, so only they
  // replace it. Every other variable is written into the current light in place.
  if (variable == &shadowcasting || variable == &type || variable == &shadowmapResolution) CreateLight();
  UpdateLight();
  if (!outputs.empty()) graphNotifyInputChanged(outputs[0]->id);
}

// ---- light ---------------------------------------------------------------------------------------

int lightcomponent::ShadowmapSize(float value) {
  // An index outside 0 to 5 is clamped to the nearest end, so a stored 7 reads entry 5 of
  // kShadowmapSizes.
  return kShadowmapSizes[std::clamp(CvarValueToInt(value), 0, 5)];
}

void lightcomponent::CreateLight() {
  const float t = type.value[0];
  const bool casts = shadowcasting.value[0] > 0.5f;
  const uint32_t size = (uint32_t)ShadowmapSize(shadowmapResolution.value[0]);
  Light* made = nullptr;
  // Example: t = 0 gives a point light, 1.5 a spot light and 2 a directional one. A value of 3 or
  // more also falls back to a point light.
  if (t < 1.0f || !(t < 3.0f))  // also NaN
    made = entCreateLightPoint(range.value[0], casts, size, size);
  else if (t < 2.0f)
    made = entCreateLightSpot(fov.value[0], casts, size, size);
  else
    made = entCreateLightDirectional(10.0f, 10.0f, casts, size, size);
  made->ownerComponent = this;
  // The replaced light is not freed here. It waits in retired until the start of the next Process
  // or the destructor.
  if (light) retired.push_back(light);
  light = made;
  resource->light = made;
}

void lightcomponent::UpdateLight() {
  if (!light) return;
  light->fov = fov.value[0];
  light->position = {position.value[0], position.value[1], position.value[2]};
  light->rotation = {rotation.value[0], rotation.value[1], rotation.value[2]};
  light->colour = {color.value[0], color.value[1], color.value[2], 0.0f};
  light->intensity = intensity.value[0];
  light->dimensions[0] = dimensions.value[0];
  light->dimensions[1] = dimensions.value[1];
  light->volumetric = volumetric.value[0] > 0.5f;
  light->roughnessModifier = roughnessModifier.value[0];
  light->area = area.value[0] > 0.5f;
  light->excludedTags = excludedTags.text;
  light->projectedImageIntensity = projectedImageIntensity.value[0];

  // A value of 3 or more, or NaN, matches no branch and leaves shadowCulling as it was.
  const float c = culling.value[0];
  if (c < 1.0f)
    light->shadowCulling = 2;
  else if (c < 2.0f)
    light->shadowCulling = 0;
  else if (c < 3.0f)
    light->shadowCulling = 1;

  // A directional light gets no fov. Its orthographic extent comes from the dimensions, which
  // replace the 10 by 10 it was created with.
  if (light->lightType == LightType_Directional) {
    light->fov = 0.0f;
    light->orthoWidth = dimensions.value[0];
    light->orthoHeight = dimensions.value[1];
  }
  entSetLightNearFar(light, rangeNear.value[0], range.value[0]);

  // A name that finds no texture resource clears the projected image instead of keeping the old
  // one.
  auto* texture = static_cast<TextureResource*>(get_by_name_type(projectedImage.text, ResourceType_Texture));
  light->projectedImage = texture ? texture->texture : nullptr;
}

// ---- frame ---------------------------------------------------------------------------------------

void lightcomponent::Process(RenderRegistry* registry, const FrameContext*) {
  // Retired lights are released at the start of every frame, also when there is no registry to
  // register with.
  for (Light* old : retired) releaseLight(old);
  retired.clear();
  if (!registry) return;
  registry->passes.emplace_back([this](Camera* camera, Matrix const* world, Renderer::Pass,
                                       const FrameContext&) { DrawDebugShape(camera, world); },
                                this, GetLocalMatrix());
}

Matrix lightcomponent::GetLocalMatrix() const {
  // The area's extent as the light holds it, not the cvar: the outline matches what is lit.
  float areaScale[3] = {1.0f, 1.0f, 1.0f};
  // Example: with area on and the light's dimensions at 200 by 100, the scale is (200, 100, 1).
  // Without area, the scale stays 1 on every axis.
  if (area.value[0] > 0.5f && light) {
    areaScale[0] = light->dimensions[0];
    areaScale[1] = light->dimensions[1];
  }
  return transform.LocalMatrix(areaScale);
}

void lightcomponent::DrawDebugShape(Camera*, const Matrix* world) {
  if (!light || !world) return;
  const Matrix local = GetLocalMatrix();
  const float f = light->farPlane;
  float bounds[6] = {};
  int shape = DebugDrawShape_Box;
  if (area.value[0] > 0.5f) {
    // Example: dimensions of 200 by 200 give a box of ±100 in x and y and ±0.5 in depth.
    const float ax = light->dimensions[0] * 0.5f, ay = light->dimensions[1] * 0.5f;
    const float box[6] = {-ax, -ay, -0.5f, ax, ay, 0.5f};
    std::copy(box, box + 6, bounds);
    shape = DebugDrawShape_Box;
  } else if (light->lightType == LightType_Spot) {
    // The cone's base width at the far plane is 2·f·tan(fov/2), with degrees turned to radians.
    // Example: fov 90 and f = 200 give d = 400, so the bounds are ±200 across and 0 to 200 deep.
    const float d = 2.0f * f * std::tan(light->fov * 3.14159265f / 360.0f);
    const float cone[6] = {-d / 2, -d / 2, 0.0f, d / 2, d / 2, f};
    std::copy(cone, cone + 6, bounds);
    shape = DebugDrawShape_Cone;
  } else if (light->lightType == LightType_Point) {
    // The rings fit a cube of side f centred on the light.
    const float ball[6] = {-f / 2, -f / 2, -f / 2, f / 2, f / 2, f / 2};
    std::copy(ball, ball + 6, bounds);
    shape = DebugDrawShape_Rings;
  } else {
    // A directional light, or any other type, takes its slab width and height from the variables,
    // not from the light, and its depth from the far plane.
    const float w = dimensions.value[0], h = dimensions.value[1];
    const float slab[6] = {-w / 2, -h / 2, 0.0f, w / 2, h / 2, f};
    std::copy(slab, slab + 6, bounds);
    shape = DebugDrawShape_Box;
  }
  debugDrawRegister(this, nullptr, local, *world, bounds, shape);
}
