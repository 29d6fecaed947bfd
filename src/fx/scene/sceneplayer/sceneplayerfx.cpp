// The scene player node: creation, settings, scene lists, published records, teardown.
//
//   globals ........ lastScenePlayer, the live players (for the deleted-component listener)
//   creation ....... the constructor, Create, CreateWithDefaultScene, the settings
//   scene lists .... VariablesLoaded, FindRaytracer, FindVoxelizer
//   settings ....... GetShadingSettings, ChooseCameraIndex
//   teardown ....... the destructor
//   install ........ install_sceneplayerfx (also fills the scene services)
// Per-frame work is in sceneplayer_frame.cpp, the pass schedule in sceneplayer_passes.cpp.
#include "fx/scene/sceneplayer/sceneplayerfx.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/entity.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "fx/common/scene_services.h"
#include "fx/scene/object_submission.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/sceneplayer/sceneplayer_internal.h"
#include "fx/scene/shadowmapcapturefx.h"
#include "fx/scene/voxelizationfx.h"

// ---- globals ---------------------------------------------------------------------------------

sceneplayerfx* lastScenePlayer = nullptr;

namespace {
std::vector<sceneplayerfx*>& livePlayers() {
  static std::vector<sceneplayerfx*> players;
  return players;
}

// A picked component that is deleted must not stay behind in any player.
void forgetDeletedComponent(EngineComponent* component) {
  for (sceneplayerfx* player : livePlayers())
    if (player->pickedComponent == component) player->pickedComponent = nullptr;
}

const char* kBlendModeOptions[] = {"Additive", "Alpha Blend", nullptr};
}  // namespace

// ---- creation --------------------------------------------------------------------------------

sceneplayerfx::sceneplayerfx(const std::string& componentName, Scene* drawnScene)
    : EngineComponent(kTypeIndex, componentName), scene(drawnScene) {
  static bool listening = false;
  if (!listening) {
    componentAddDeletedListener(&forgetDeletedComponent);
    listening = true;
  }
  livePlayers().push_back(this);
}

sceneplayerfx* sceneplayerfx::Create(const std::string& componentName, Scene* drawnScene) {
  // The node over the drawn scene
  auto* player = new sceneplayerfx(componentName, drawnScene);
  // The component's own branch, current while the settings are registered
  player->cvarBranch = new CvarTreeNode(componentName, nullptr);
  cvarTreeCurrent = player->cvarBranch;
  // Shared programs and overlay objects, once per run
  sceneFetchProgram();
  sceneHelperObjectsInit();
  // The overlay's material
  if (Material* root = findRootMaterial("wireframe")) {
    player->wireframeMaterial = new Material(root->name, root->kind, root->mainProgram, root->shadowProgram);
    player->wireframeMaterial->root = root;
  }
  // The scene's first camera is the initial one
  player->initialCamera = drawnScene && !drawnScene->cameras.empty() ? drawnScene->cameras.front() : nullptr;
  // The free-flying camera the editor moves
  player->controller = new CameraController("controller", float(referenceWidth) / float(referenceHeight));
  player->controller->linkedCamera = player->initialCamera;
  if (currentProject) currentProject->cameraController = player->controller;
  // The settings registered into the branch
  player->registerSettings();
  // The branch belongs to the player
  player->cvarBranch->owner = player;
  // The pins and their records
  player->createPinsAndRecords();
  // The ray tracer and the voxelizer are looked up when needed (FindRaytracer, FindVoxelizer)
  // The newest player is the one the editor reaches
  lastScenePlayer = player;
  return player;
}

EngineComponent* sceneplayerfx::CreateWithDefaultScene(const std::string& componentName) {
  Scene* newScene = new Scene();
  Camera* camera = entCreateCamera(90.0f);
  camera->aspect = float(referenceWidth) / float(referenceHeight);
  newScene->cameras.push_back(camera);
  newScene->activeCamera = camera;
  sceneplayerfx* player = Create(componentName, newScene);
  player->ownsScene = true;
  return player;
}

void sceneplayerfx::registerSettings() {
  const float ambientDefault[4] = {0.3f, 0.3f, 0.3f, 1.0f};
  const float fillDefault[4] = {0.1f, 0.1f, 0.1f, 1.0f};
  const float fogDefault[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const float tintDefault[4] = {1.0f, 1.0f, 1.0f, 0.0f};
  const float zero3[3] = {0.0f, 0.0f, 0.0f};
  const float cameraCount = scene ? float(scene->cameras.size()) : 0.0f;

  CvarTreeRegisterText(&debugString, "debug_string", "");
  CvarTreeRegisterFloat(&cameraIdx, "camera_idx", 0.0f, 0.0f, cameraCount);
  CvarTreeRegisterFloat(&fov, "fov", 45.0f, 5.0f, 120.0f);
  CvarTreeRegisterFloat(&nearPlane, "near", 0.01f, 0.01f, 10.0f);
  CvarTreeRegisterFloat(&farPlane, "far", 500.0f, 1.0f, 1000.0f);
  ambient.has_alpha = fill.has_alpha = fogColor.has_alpha = fogTintColor.has_alpha = false;
  CvarTreeRegisterColor(&ambient, "ambient", ambientDefault);
  CvarTreeRegisterColor(&fill, "fill", fillDefault);
  CvarTreeRegisterColor(&fogColor, "fog color", fogDefault);
  CvarTreeRegisterFloat(&fogRange, "fog range", 1000.0f, 10.0f, 10000.0f);
  CvarTreeRegisterFloat(&fogHeight, "fog height", 1000.0f, 10.0f, 10000.0f);
  CvarTreeRegisterFloat(&fogHeightDensity, "fog height density", 0.2f, 0.0f, 1.0f);
  CvarTreeRegisterResource(&envmap, "envmap", defaultEnvMapName, ResourceType_EnvMap);
  CvarTreeRegisterFloat(&envmapIntensity, "envmap intensity", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&shadowSplit, "shadowsplit", 0.75f, 0.1f, 0.995f);
  CvarTreeRegisterBool(&ssrEnabled, "Screen Space Reflections", 0.0f);
  CvarTreeRegisterFloat(&ssrDepthThickness, "SSR Depth Thickness", 0.1f, 0.0f, 5.0f);
  CvarTreeRegisterFloat(&ssrStrength, "SSR Strength", 0.1f, 0.0f, 5.0f);
  CvarTreeRegisterBool(&ssaoEnabled, "Screen Space Ambient Occlusion", 0.0f);
  CvarTreeRegisterFloat(&ssaoIntensity, "SSAO Intensity", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&ssaoBias, "SSAO Bias", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&ssaoRadius, "SSAO Radius", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&ssaoSpecularFromDiffuse, "SSAO Specular From Diffuse", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&vxOcclusionStrength, "VX Occlusion Strength", 0.1f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&vxIlluminationStrength, "VX Illumination Strength", 0.1f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&vxIlluminationBaseStrength, "VX Illumination Base Strength", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&rtStrength, "RT Strength", 1.0f, 0.0f, 10.0f);
  // Cost of the screen passes: grids reduced by these divisors (upsampled following depth and
  // normals) and fewer samples; the defaults favour speed, 1 / 64 / 6 / 4 / 6 are full cost.
  CvarTreeRegisterFloat(&vxResolutionDivisor, "VX Lighting Resolution Divisor", 3.0f, 1.0f, 4.0f);
  CvarTreeRegisterFloat(&vxConeSteps, "VX Cone Steps", 24.0f, 4.0f, 64.0f);
  CvarTreeRegisterFloat(&vxDiffuseCones, "VX Diffuse Cones", 3.0f, 3.0f, 6.0f);
  // The voxel occlusion's grid and steps while the voxel light does not show (its strengths at 0).
  CvarTreeRegisterFloat(&vxOcclusionResolutionDivisor, "VX Occlusion Resolution Divisor", 4.0f, 1.0f, 4.0f);
  CvarTreeRegisterFloat(&vxOcclusionConeSteps, "VX Occlusion Cone Steps", 16.0f, 4.0f, 64.0f);
  CvarTreeRegisterFloat(&partitionUpdateInterval, "Partition Update Interval", 8.0f, 1.0f, 8.0f);
  CvarTreeRegisterFloat(&shadowMapUpdateInterval, "Shadow Map Update Interval", 4.0f, 1.0f, 8.0f);
  CvarTreeRegisterFloat(&ssaoResolutionDivisor, "SSAO Resolution Divisor", 2.0f, 1.0f, 4.0f);
  CvarTreeRegisterFloat(&ssaoSlices, "SSAO Slices", 2.0f, 1.0f, 4.0f);
  CvarTreeRegisterFloat(&ssaoSteps, "SSAO Steps", 3.0f, 1.0f, 6.0f);

  CvarTreePushBranch("Volumetric Fog", 2, cvarBranch);
  CvarTreeRegisterFloat(&volumetricFogStrength, "Strength", 0.1f, 0.0f, 3.0f);
  CvarTreeRegisterFloat(&volumetricFogIntensity, "Intensity", 0.1f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&fogScattering, "Scattering", 10.0f, 0.0f, 50.0f);
  CvarTreeRegisterFloat(&fogSamplingMip, "Sampling Mip", 3.5f, 0.0f, 4.0f);
  CvarTreeRegisterFloat(&fogTraceStep, "Trace Step", 50.0f, 10.0f, 500.0f);
  CvarTreeRegisterColor(&fogTintColor, "Tint Color", tintDefault);
  CvarTreeRegisterFloat(&fogNoiseBase, "Noise Base", 0.1f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&fogNoiseStrength, "Noise Strength", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&fogTemporalAccumulation, "Temporal Accumulation Factor", 0.75f, 0.0f, 1.0f);
  CvarTreeRegisterFloat3(&fogNoiseOffset, "Noise Offset", zero3);
  CvarTreeRegisterFloat(&fogResolutionDivisor, "Resolution Divisor", 2.0f, 1.0f, 4.0f);
  // The most march steps a ray takes. 256 (the default, and the full cost) lets "Trace Step"
  // alone set them; a project that stores fewer trades the fog's detail for speed.
  CvarTreeRegisterFloat(&fogMaxSteps, "Max Steps", 256.0f, 4.0f, 256.0f);
  cvarTreeCurrent = cvarBranch;

  CvarTreePushBranch("TAA", 2, cvarBranch);
  CvarTreeRegisterFloat(&taaNewFrameBlend, "New Frame Blend Factor", 0.25f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&taaNeighborhoodClamp, "Neighborhood Clamp Gamma", 0.75f, 0.0f, 1.0f);
  cvarTreeCurrent = cvarBranch;

  CvarTreePushBranch("Transparencies", 2, cvarBranch);
  CvarTreeRegisterEnum(&blendMode, "Blend Mode", kBlendModeOptions, 0);
  cvarTreeCurrent = cvarBranch;
  CvarTreePopBranch();  // a parentless component branch returns to the root

  for (Cvar* keyable : {&cameraIdx, &fov, &fogRange, &ssaoEnabled, &ssaoIntensity, &ssaoRadius, &vxOcclusionStrength,
                        &vxIlluminationStrength, &vxIlluminationBaseStrength, &rtStrength, &volumetricFogStrength,
                        &volumetricFogIntensity, &fogSamplingMip, &fogNoiseOffset, &blendMode})
    keyable->animatable = true;
  debugString.read_only = true;
}

void sceneplayerfx::createPinsAndRecords() {
  fxInput = AddInputPin("fx", {ResourceType_Object, ResourceType_Light, ResourceType_Entity}, true);
  cmrInput = AddInputPin("cmr", {ResourceType_Camera}, true);
  imgOutput = AddOutputPin("img", ResourceType_ImageBuffer);
  txtDepthOutput = AddOutputPin("txt depth", ResourceType_Texture);
  txtTagsOutput = AddOutputPin("txt tags", ResourceType_Texture);
  txtColorOutput = AddOutputPin("txt color", ResourceType_Texture);
  txtNormalOutput = AddOutputPin("txt normal", ResourceType_Texture);

  recordsManager = currentResources;
  outputImage = add_image_buffer_resource("Scene Output Color Depth");
  outputImage->excludedFromPresentation = true;  // the main loop never presents it
  imgOutput->record = outputImage;
  outputDepth = add_texture_resource(recordsManager, "Scene Output Depth", nullptr);
  outputTags = add_texture_resource(recordsManager, "Scene Output Tags", nullptr);
  outputColor = add_texture_resource(recordsManager, "Scene Output Color", nullptr);
  outputNormal = add_texture_resource(recordsManager, "Scene Output Normal", nullptr);
  txtDepthOutput->record = outputDepth;
  txtTagsOutput->record = outputTags;
  txtColorOutput->record = outputColor;
  txtNormalOutput->record = outputNormal;
}


// ---- scene lists -----------------------------------------------------------------------------

namespace {
// The first output pin with that id among the current project's components, in list order.
OutputPin* firstOutputWithId(int id) {
  if (!currentComponents) return nullptr;
  for (EngineComponent* component : *currentComponents)
    for (OutputPin* pin : component->allOutputs)
      if (pin->id == id) return pin;
  return nullptr;
}
}  // namespace

void sceneplayerfx::VariablesLoaded() {
  if (scene) {
    // The scene lists start again from the initial camera
    scene->objects.clear();
    scene->lights.clear();
    scene->cameras.clear();
    if (initialCamera) scene->cameras.push_back(initialCamera);
    scene->activeCamera = initialCamera;
    // Objects and lights linked to "fx"
    for (int id : fxInput->links) {
      OutputPin* pin = firstOutputWithId(id);
      if (!pin || !pin->record) continue;
      if (pin->record->type == ResourceType_Object) {
        if (auto* record = dynamic_cast<ObjectResource*>(pin->record); record && record->object)
          scene->objects.push_back(record->object);
      } else if (pin->record->type == ResourceType_Light) {
        if (auto* record = dynamic_cast<LightResource*>(pin->record); record && record->light) {
          scene->lights.push_back(record->light);
          // A shadowed point light lights and casts through its children, listed after it.
          for (Light* child : record->light->children)
            if (child) scene->lights.push_back(child);
        }
      }
    }
    // Cameras linked to "cmr"; the last one is active
    for (int id : cmrInput->links) {
      OutputPin* pin = firstOutputWithId(id);
      if (!pin || !pin->record || pin->record->type != ResourceType_Camera) continue;
      if (auto* record = dynamic_cast<CameraResource*>(pin->record); record && record->camera) {
        scene->cameras.push_back(record->camera);
        scene->activeCamera = record->camera;
      }
    }
    // The camera index's range follows the cameras
    cameraIdx.max = float(scene->cameras.empty() ? 0 : scene->cameras.size() - 1);
  }
  // Nothing to cache: the ray tracer and the voxelizer are looked up when needed
  // The re-wired player is the one the editor reaches
  lastScenePlayer = this;
}

EngineComponent* sceneplayerfx::FindRaytracerComponent() {
  for (EngineComponent* c : find_engine_components_of_type(raytracerfx::kTypeIndex)) {
    const auto* raytracer = dynamic_cast<const raytracerfx*>(c);
    if (!raytracer || raytracer->programsBuilt) return c;
  }
  return nullptr;
}

EngineComponent* sceneplayerfx::FindVoxelizerComponent() {
  for (EngineComponent* c : find_engine_components_of_type(voxelizationfx::kTypeIndex)) {
    const auto* voxelizer = dynamic_cast<const voxelizationfx*>(c);
    if (!voxelizer || voxelizer->programsBuilt) return c;
  }
  return nullptr;
}

raytracerfx* sceneplayerfx::FindRaytracer() const { return dynamic_cast<raytracerfx*>(FindRaytracerComponent()); }

voxelizationfx* sceneplayerfx::FindVoxelizer() const {
  return dynamic_cast<voxelizationfx*>(FindVoxelizerComponent());
}

// ---- settings --------------------------------------------------------------------------------

SceneShadingSettings sceneplayerfx::GetShadingSettings() const {
  SceneShadingSettings s;
  for (int i = 0; i < 4; ++i) {
    s.ambient[i] = ambient.value[i];
    s.fill[i] = fill.value[i];
    s.fogColor[i] = fogColor.value[i];
  }
  s.fogRange = fogRange.value[0];
  s.fogHeight = fogHeight.value[0];
  s.fogHeightDensity = fogHeightDensity.value[0];
  s.vxOcclusionStrength = vxOcclusionStrength.value[0];
  s.ssaoSpecularFromDiffuse = ssaoSpecularFromDiffuse.value[0];
  s.vxIlluminationStrength = vxIlluminationStrength.value[0];
  s.vxIlluminationBaseStrength = vxIlluminationBaseStrength.value[0];
  s.ssrStrength = ssrStrength.value[0];
  s.ssaoIntensity = ssaoIntensity.value[0];
  s.volumetricFogStrength = volumetricFogStrength.value[0];
  s.volumetricFogIntensity = volumetricFogIntensity.value[0];
  s.rtStrength = rtStrength.value[0];
  s.envmapIntensity = envmapIntensity.value[0];
  s.newFrameBlendFactor = taaNewFrameBlend.value[0];
  s.neighborhoodClampGamma = taaNeighborhoodClamp.value[0];
  s.blendMode = std::clamp(CvarValueToInt(blendMode.value[0]), 0, 2);
  return s;
}

int sceneplayerfx::ChooseCameraIndex(float value, size_t cameraCount) {
  if (cameraCount == 0) return 0;
  const double floored = std::floor(double(value));
  if (!(floored > 0.0)) return 0;  // negative values and NaN
  const double last = double(cameraCount - 1);
  return int(std::min(floored, last));
}

// ---- teardown --------------------------------------------------------------------------------

sceneplayerfx::~sceneplayerfx() {
  auto& players = livePlayers();
  players.erase(std::remove(players.begin(), players.end(), this), players.end());
  if (lastScenePlayer == this) lastScenePlayer = nullptr;
  scenePassFunctionsForget(this);
  ReleaseShadowMaps();

  // Records: out of the project's map (only where the map holds this player's own), then freed.
  Resource* own[] = {outputImage, outputDepth, outputTags, outputColor, outputNormal};
  if (recordsManager) {
    auto& map = recordsManager->resources;
    for (auto it = map.begin(); it != map.end();) {
      if (std::find(std::begin(own), std::end(own), it->second) != std::end(own))
        it = map.erase(it);
      else
        ++it;
    }
  }
  for (OutputPin* pin : outputs) pin->record = nullptr;
  for (Resource* record : own) delete record;

  if (controller) {
    for (Project* project : projectList)
      if (project && project->cameraController == controller) project->cameraController = nullptr;
    if (currentProject && currentProject->cameraController == controller) currentProject->cameraController = nullptr;
    if (globalProject && globalProject->cameraController == controller) globalProject->cameraController = nullptr;
    delete controller;  // before the branch that holds its settings
  }
  delete cvarBranch;
  delete wireframeMaterial;
  if (ownsScene && scene) {
    for (Camera* camera : ownedCameras()) delete camera;
    delete scene;
  }
}

std::vector<Camera*> sceneplayerfx::ownedCameras() const {
  // Only the camera this player's scene was made with belongs to it; linked cameras belong to
  // their nodes.
  std::vector<Camera*> cameras;
  if (initialCamera) cameras.push_back(initialCamera);
  return cameras;
}

// ---- install ---------------------------------------------------------------------------------

namespace {
// The scene services' answers for the other node libraries (fx/common/scene_services.h).
RaytracePartition* servicePartition() { return lastScenePlayer ? currentRaytracePartition : nullptr; }

SceneVoxelTextures serviceVoxelTextures() {
  RaytracePartition* partition = servicePartition();
  if (!partition || !sceneplayerfx::FindVoxelizerComponent()) return {};
  return {partition->voxelColorsTexture, partition->voxelOccupancy, partition->voxelBounceColors};
}

bool serviceProjectTraces() { return sceneplayerfx::FindRaytracerComponent() != nullptr; }

bool serviceProjectVoxelizes() { return sceneplayerfx::FindVoxelizerComponent() != nullptr; }
}  // namespace

void install_sceneplayerfx() {
  component_registry_install(sceneplayerfx::kTypeIndex, &sceneplayerfx::CreateWithDefaultScene);
  SceneServiceHooks hooks;
  hooks.partition = &servicePartition;
  hooks.voxelTextures = &serviceVoxelTextures;
  hooks.objectWritten = &objectSurfacesWritten;
  hooks.transformObject = &transformObjectGeometry;
  hooks.submitSurface = &drawObjectSurfaces;
  hooks.projectTraces = &serviceProjectTraces;
  hooks.projectVoxelizes = &serviceProjectVoxelizes;
  hooks.shadowCapture = &shadowmapcapturefx::Published;
  sceneServicesInstall(hooks);
}

EngineComponent* sceneplayerCreateOwningScene(const std::string& componentName, Scene* drawnScene) {
  sceneplayerfx* player = sceneplayerfx::Create(componentName, drawnScene);
  player->ownsScene = true;
  return player;
}
