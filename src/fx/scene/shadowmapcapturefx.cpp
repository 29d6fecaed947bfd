// The shadow-map capture node.
// Sections: shared programs; light disposal; construction; variables and light; per frame.
#include "fx/scene/shadowmapcapturefx.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_library.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader.h"
#include "fx/common/resource_readers.h"
#include "fx/common/scene_services.h"
#include "fx/scene/depth_copy.h"
#include "fx/scene/scene_programs.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"

// ---- shared programs ---------------------------------------------------------------------------

namespace {
constexpr const char* kMaskShader = "shaders/deferred/copy_depth_to_mask.comp";
constexpr const char* kDepthRecordName = "shadowmapcapturefx/Texture/Depth";
constexpr const char* kMaskRecordName = "shadowmapcapturefx/Texture/Mask";

// The copy of a shadow map into the node's own depth texture is drawn (depth_copy.h).
ShaderProgram* copyProgram() { return drawnDepthCopyProgram(); }

// The framebuffer the copies are drawn into; its depth slot is set per copy.
GFXAPI::Framebuffer* copyFramebuffer() {
  GFXAPI::Framebuffer*& fb = scenePrograms.copyDepthFramebuffer;
  if (!fb) fb = fbCreate("shadowmapcapturefx:CopyDepth");
  return fb;
}

bool usable(const ShaderProgram* program) { return program && program->error == 0; }

// ---- light disposal ----------------------------------------------------------------------------

// A replaced light goes with its shadow framebuffers and child lights; the node is its only owner.
void disposeLight(Light* light) {
  if (!light) return;
  for (Light* child : light->children) disposeLight(child);
  for (GFXAPI::Framebuffer*& fb : light->shadowFramebuffers) {
    if (!fb) continue;
    if (currentFramebuffer == fb) currentFramebuffer = nullptr;
    delete fb;
    fb = nullptr;
  }
  delete light;
}
}  // namespace

// ---- construction ------------------------------------------------------------------------------

EngineComponent* shadowmapcapturefx::Create(const std::string& name) { return new shadowmapcapturefx(name); }

namespace {
// The texture of the texture record on the component's output of that name, or null.
TextureDesc* outputTexture(const EngineComponent* component, const char* name) {
  for (OutputPin* pin : component->outputs)
    if (pin && pin->name == name && pin->type == ResourceType_Texture && pin->record)
      return static_cast<TextureResource*>(pin->record)->texture;
  return nullptr;
}
}  // namespace

bool shadowmapcapturefx::Published(const EngineComponent* node, SceneShadowCapture* out) {
  if (!node || node->typeIndex != kTypeIndex) return false;
  for (OutputPin* pin : node->outputs)
    if (pin && pin->name == "light" && pin->type == ResourceType_Light && pin->record)
      out->light = static_cast<LightResource*>(pin->record)->light;
  out->depth = outputTexture(node, "smap");
  out->mask = outputTexture(node, "smask");
  return true;
}

void install_shadowmapcapturefx() { component_registry_install(shadowmapcapturefx::kTypeIndex, &shadowmapcapturefx::Create); }

ShaderProgram* shadowmapcapturefx::MaskProgram() { return programLibraryCompute(kMaskShader); }

shadowmapcapturefx::shadowmapcapturefx(const std::string& name) : EngineComponent(kTypeIndex, name) {
  MatrixIdentity(&lastWorld);
  tree = new CvarTreeNode(name, nullptr);
  CvarTreeNode* saved = cvarTreeCurrent;
  cvarTreeCurrent = tree;
  static const char* kTypes[] = {"Spot", "Directional", nullptr};
  static const char* kCulling[] = {"None", "Front", "Back", nullptr};
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterEnum(&type, "type", kTypes, 0);
  CvarTreeRegisterInt(&resolutionVar, "resolution", 1024);
  CvarTreeRegisterEnum(&culling, "culling", kCulling, 0);
  TransformVariables::Registration placement;
  placement.keyable = true;
  transform.Register(placement);
  CvarTreeRegisterFloat3(&dimensions, "dimensions", zero);
  CvarTreeRegisterFloat(&nearPlane, "near", 0.1f, 0.0f, 800.0f);
  CvarTreeRegisterFloat(&farPlane, "far", 200.0f, 0.0f, 800.0f);
  CvarTreeRegisterFloat(&fov, "fov", 90.0f, 5.0f, 90.0f);
  CvarTreeRegisterText(&excludedTags, "excluded tags", "");
  dimensions.animatable = true;
  cvarTreeCurrent = saved;
  tree->owner = this;

  MaskProgram();  // built by the first node

  const int s = resolution();
  light = entCreateLightSpot(fov.value[0], true, (uint32_t)s, (uint32_t)s);
  light->ownerComponent = this;
  lightRecord = new LightResource(name + "/light");
  lightRecord->light = light;
  mask = txtCreate(fmt::format("{0}/light/mask", name).c_str(), TEXTURE_2D, (uint32_t)s, (uint32_t)s, IMAGE_TYPE_R8);
  depthRecord = add_texture_resource(currentResources, kDepthRecordName, nullptr);
  maskRecord = add_texture_resource(currentResources, kMaskRecordName, mask);
  resources = currentResources;
  AddOutputPin("light", ResourceType_Light)->record = lightRecord;
  AddOutputPin("smap", ResourceType_Texture)->record = depthRecord;
  AddOutputPin("smask", ResourceType_Texture)->record = maskRecord;
  UpdateLight();
}

shadowmapcapturefx::~shadowmapcapturefx() {
  // The map keeps the first node's records: only entries holding this node's go.
  if (resources)
    for (Resource* record : {static_cast<Resource*>(depthRecord), static_cast<Resource*>(maskRecord)}) {
      auto it = resources->resources.find(record->name);
      if (it != resources->resources.end() && it->second == record) resources->resources.erase(it);
    }
  for (OutputPin* pin : outputs) pin->record = nullptr;
  delete depthRecord;
  delete maskRecord;
  delete lightRecord;
  disposeLight(light);
  txtRelease(mask);
  txtRelease(depthCopy);
  delete tree;
}

// ---- variables and light -----------------------------------------------------------------------

int shadowmapcapturefx::resolution() const {
  const int r = CvarValueToInt(resolutionVar.value[0]);
  return std::clamp(r, kMinResolution, kMaxResolution);
}

void shadowmapcapturefx::maskGroups(uint32_t w, uint32_t h, uint32_t* groupsX, uint32_t* groupsY) {
  // Rounded up: a map of 4 to 7 texels still gets its group, and the last partial group of any
  // other size its texels; the shader leaves out the invocations past the edge.
  *groupsX = (w + 7) / 8;
  *groupsY = (h + 7) / 8;
}

void shadowmapcapturefx::VariablesLoaded() {
  CreateLight();
  UpdateLight();
  if (!outputs.empty()) outputs[0]->record = lightRecord;
}

void shadowmapcapturefx::VariableChanged(Cvar* variable) {
  if (variable == &resolutionVar || variable == &type) CreateLight();
  UpdateLight();
  if (!outputs.empty()) graphNotifyInputChanged(outputs[0]->id);
}

void shadowmapcapturefx::CreateLight() {
  const int s = resolution();
  const float t = type.value[0];
  Light* made = (t >= 1.0f && t < 2.0f) ? entCreateLightDirectional(10.0f, 10.0f, true, (uint32_t)s, (uint32_t)s)
                                        : entCreateLightSpot(fov.value[0], true, (uint32_t)s, (uint32_t)s);
  made->ownerComponent = this;
  disposeLight(light);
  light = made;
  lightRecord->light = light;
  txtRelease(mask);
  mask = txtCreate(fmt::format("{0}/light/mask", name).c_str(), TEXTURE_2D, (uint32_t)s, (uint32_t)s, IMAGE_TYPE_R8);
  maskRecord->texture = mask;
}

void shadowmapcapturefx::UpdateLight() {
  if (!light) return;
  light->fov = fov.value[0];
  light->position = Vector{position.value[0], position.value[1], position.value[2]};
  light->rotation = Vector{rotation.value[0], rotation.value[1], rotation.value[2]};
  light->colour = Vector4{0.0f, 0.0f, 0.0f, 0.0f};
  light->dimensions[0] = dimensions.value[0];
  light->dimensions[1] = dimensions.value[1];
  light->intensity = 0.0f;
  light->volumetric = false;
  light->roughnessModifier = 0.0f;
  light->area = false;
  light->excludedTags = excludedTags.text;
  const float c = culling.value[0];
  light->shadowCulling = c < 1.0f ? 2 : c < 2.0f ? 0 : c < 3.0f ? 1 : light->shadowCulling;
  if (light->lightType == LightType_Directional) {
    light->fov = 0.0f;
    light->orthoWidth = dimensions.value[0];
    light->orthoHeight = dimensions.value[1];
  }
  entSetLightNearFar(light, nearPlane.value[0], farPlane.value[0]);
}

Matrix shadowmapcapturefx::GetPlacementMatrix() const { return transform.LocalMatrix(); }

Matrix shadowmapcapturefx::ConeScale() const {
  Matrix scale;
  MatrixIdentity(&scale);
  if (type.value[0] < 1.0f && light) {
    const float f = light->farPlane;
    const float d = 2.0f * f * std::tan(light->fov * 3.14159265f / 360.0f);
    scale[0] = d;
    scale[5] = d;
    scale[10] = f;
  }
  return scale;
}

Matrix shadowmapcapturefx::GetLocalMatrix() const {
  Matrix out;
  MatrixMultiply(ConeScale(), &out, GetPlacementMatrix());  // the scale acts first
  return out;
}

// ---- per frame ---------------------------------------------------------------------------------

bool shadowmapcapturefx::CaptureWanted() const {
  if (buildPrewarming() || !currentComponents) return true;
  // Read through a link to any of the node's outputs ("smap", "smask", "light" or the "entity"
  // pin, through which a light-instancing node reads the light, its map and its mask), or shown
  // as a preview in the editor. Two links read nothing: a scene player's link to "light" or to
  // the entity, which draws the light's map for the capture or places the node, and a parent's
  // child pin, which places it.
  std::vector<int> read, placement;
  for (const OutputPin* pin : allOutputs) {
    if (!pin) continue;
    if ((pin->name == "smap" || pin->name == "smask") && (pin->flags & 1)) return true;
    read.push_back(pin->id);
    if (pin->name == "light" || pin == entityPin) placement.push_back(pin->id);
  }
  for (const EngineComponent* c : *currentComponents) {
    if (!c) continue;
    const bool player = c->typeIndex == sceneplayerfx::kTypeIndex;
    for (const InputPin* in : c->allInputs) {
      if (!in) continue;
      const bool places = in == c->childPin || player;
      for (int link : in->links)
        if (std::find(read.begin(), read.end(), link) != read.end() &&
            !(places && std::find(placement.begin(), placement.end(), link) != placement.end()))
          return true;
    }
  }
  // Read by name.
  return resourceReadThisFrame(*currentComponents, {kDepthRecordName, kMaskRecordName});
}

void shadowmapcapturefx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  // Nothing reads the map or the mask this frame: the light's shadow map is not drawn (the scene
  // player hands its texture back) and the records keep what the last capture made.
  if (light) light->castsShadow = CaptureWanted();
  // The scene player takes this registration's world matrix as the light's own: it must stay
  // free of the outline's cone scale, which DrawDebugShape applies.
  PassRegistration pass([this](Camera* camera, Matrix const* world, Renderer::Pass,
                               const FrameContext&) { DrawDebugShape(camera, world); },
                        this, GetPlacementMatrix());
  pass.kind = kPassKindDefault;
  registry->passes.push_back(pass);
  FunctionRegistration function;
  function.callback = [this](Camera*, const FrameContext&) { ConvertToMask(); };
  function.owner = this;
  registry->functions.push_back(function);
}

void shadowmapcapturefx::DrawDebugShape(Camera*, const Matrix* world) {
  if (world) lastWorld = *world;
  const float f = light ? light->farPlane : 0.0f;
  if (type.value[0] >= 1.0f) {
    const float w = dimensions.value[0], h = dimensions.value[1];
    const float bounds[6] = {-w / 2, -h / 2, 0.0f, w / 2, h / 2, f};
    debugDrawRegister(this, nullptr, GetLocalMatrix(), lastWorld, bounds, DebugDrawShape_Box);
  } else {
    Matrix cone;
    MatrixMultiply(ConeScale(), &cone, lastWorld);
    debugDrawRegister(this, nullptr, GetLocalMatrix(), cone, nullptr, DebugDrawShape_Cone);
  }
}

void shadowmapcapturefx::ConvertToMask() {
  GFXAPI::Framebuffer* shadow = light ? light->shadowFramebuffers[0] : nullptr;
  TextureDesc* source = shadow ? shadow->slots[FB_SLOT_DEPTH].texture : nullptr;
  // Nothing rendered for the light since the last conversion: the records keep their textures.
  if (!source || !source->id || !mask || !usable(MaskProgram()) || !usable(copyProgram())) return;

  const std::string marker = fmt::format("ShadowmapCaptureConvertToMask:{0}", name);
  gpuMarkerBegin(marker.c_str());
  GpuProfilerScope scope(marker.c_str(), false);  // the copy and the mask, timed together

  if (!depthCopy || depthCopy->width != source->width || depthCopy->height != source->height ||
      depthCopy->type != source->type) {
    txtRelease(depthCopy);
    depthCopy = txtCreate(fmt::format("{0}/light/depth", name).c_str(), TEXTURE_2D, source->width, source->height,
                          source->type);
  }

  // The copy: the pool texture goes back to the scene player's pool, the copy stays ours.
  bool copied = false;
  {
    GFXAPI::Framebuffer* fb = copyFramebuffer();
    fbAttach(fb, FB_SLOT_DEPTH, depthCopy);
    copied = drawDepthCopy(fb, source);
    fbAttach(fb, FB_SLOT_DEPTH, nullptr);
  }
  if (copied) {
    depthRecord->texture = depthCopy;
    // Let go of the pool texture: a frame that does not render the light must not copy it again.
    fbAttach(shadow, FB_SLOT_DEPTH, nullptr);
  }

  RenderContext context;
  if (copied && BeginRenderCompute(context, MaskProgram())) {
    static const uint32_t kTransferParams = 0;
    ResourceSet buffers = bindSceneMaterialsAndLights();
    buffers["DepthToMaskTransferParams"] = BufferBinding::constants(&kTransferParams, sizeof kTransferParams);
    TextureSet images;
    images["sTextureDepth"] = ImageBinding::fromTextureMip0(depthCopy, SAMPLER_NEAREST_CLAMP);
    images["imMask"] = ImageBinding::fromTextureMip(mask, 0);
    BindBuffers(context, buffers);
    BindImages(context, images);
    uint32_t gx = 0, gy = 0;
    maskGroups(depthCopy->width, depthCopy->height, &gx, &gy);
    Dispatch(context, gx, gy, 1);
    BarrierUsedResources(context);
    EndRender(context);
  }
  GpuProfilerEnd(scope);
  gpuMarkerEnd();
}
