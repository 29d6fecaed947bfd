// The voxelizer node: creation, settings, the manual volume and its debug box.
//
//   programs ........ the three process-wide compute programs
//   create .......... Create, the constructor, the destructor, materials
//   settings ........ RefreshSettings, transform variables
//   per frame ....... Process (partition bounds), DrawBoxCallback (debug box)
//   install ......... install_voxelizationfx
#include "fx/scene/voxelizationfx.h"

#include "engine/api/grd_framebuffer.h"
#include "engine/core/log.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/program_library.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/material.h"
#include "engine/shaders/shader.h"

const char* const kVoxelVisualizeOverride =
    "#define MATERIAL_OVERRIDE_ALBEDO\n"
    "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords, vec3 localCoords, "
    "vec3 worldNormal, vec3 localNormal)\n"
    "{\n\treturn vec4(1.0, 1.0, 1.0, 1.0);\n}\n";

// ---- programs --------------------------------------------------------------------------------

namespace {
// Asks the library for the programs, with `retry` building again those whose last build failed;
// true when the copy programs and the bounce program are built (the bounce program is built,
// never dispatched). Without `retry` it only looks: an edit the file watches saw rebuilds them.
bool voxelProgramsReady(bool retry) {
  auto built = [retry](ShaderProgram* program) { return retry ? programLibraryRetry(program) : !program->error; };
  bool ready = true;
  for (const char* file : {kVoxelCopyShader, kVoxelMipShader, kVoxelBounceShader, kVoxelRegionShader})
    if (!built(programLibraryCompute(file)) && file != kVoxelMipShader) ready = false;
  for (const ShaderDefines& defines : {voxelCopyArgumentsDefines(), voxelCopyAllTilesDefines(), voxelCopyCarryDefines(),
                                       voxelCopyClearDefines(), voxelCopyUnlitDefines()})
    if (!built(programLibraryCompute(kVoxelCopyShader, defines))) ready = false;
  return ready;
}

constexpr const char* kProgramsFailedStatus = "The voxelizer's compute programs did not build: nothing is voxelized";

// A derived material owns its program clones; a shared one only itself.
void destroyNodeMaterial(Material* material) {
  if (!material) return;
  if (material->programsOwned) {
    for (ShaderProgram* p : {material->mainProgram, material->shadowProgram, material->geometryPassProgram})
      if (p) grdProgramRelease(p);
  } else if (material->geometryPassProgram) {
    grdProgramRelease(material->geometryPassProgram);
  }
  delete material;
}

// The clones deriveMaterial makes are the material's own from the start: the destructor releases
// them, and the rebuild that applies the override reloads them in place instead of cloning again.
Material* deriveFromRoot(const char* rootName) {
  Material* root = findRootMaterial(rootName);
  Material* derived = root ? deriveMaterial(root) : nullptr;
  if (derived) derived->programsOwned = true;  // the clones are the node's own to release
  return derived;
}
}  // namespace

// ---- create ----------------------------------------------------------------------------------

voxelizationfx::voxelizationfx(const std::string& componentName) : EngineComponent(kTypeIndex, componentName) {
  settings.lightSmoothingPositionFactor = 5.0f;
  settings.lightSmoothingNormalFactor = 1.0f;
  settings.lightSmoothingColorFactor = 1.0f;
  settings.lightFalloff = 1.0f;
  settings.occlusionFalloff = 1.0f;
  settings.lightTraceDistanceScale = 1.0f;
  settings.reprojectionTolerance = 20.0f;
  settings.temporalAccumulationFactor = 0.75f;
  settings.traceMaxRange = 4096.0f;
  settings.scattering = 1.0f;
  settings.traceStep = 100.0f;
  settings.samplingMip = 3.5f;
  settings.fogOn = 1;
  settings.tintColor[0] = settings.tintColor[1] = settings.tintColor[2] = 1.0f;
  settings.noiseBase = 0.1f;
  settings.noiseStrength = 1.0f;
  settings.enabled = settings.diffuse = settings.specular = 1;
}

EngineComponent* voxelizationfx::Create(const std::string& componentName) {
  // A node whose programs do not build is made all the same, so that the project keeps it with
  // its place, variables and links; it voxelizes nothing until they build.
  const bool built = voxelProgramsReady(true);
  if (!built)
    LOG_ERROR("Voxelizer \"%s\": its compute programs did not build; it voxelizes nothing until they do",
              componentName.c_str());
  auto* node = new voxelizationfx(componentName);
  node->programsBuilt = built;
  node->cvarBranch = new CvarTreeNode(componentName, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->cvarBranch;

  node->voxelizationMaterial = deriveFromRoot("voxelization_partitioning");
  node->visualizeMaterial = deriveFromRoot("voxelization_partitioning_visualize");
  if (Material* m = node->visualizeMaterial; m && m->overrideText != kVoxelVisualizeOverride) {
    m->rebuildCountdown = m->overrideText.empty() ? 1 : 50;
    m->overrideText = kVoxelVisualizeOverride;
  }

  TransformVariables::Registration placement;
  placement.capitalised = true;
  placement.scale[0] = placement.scale[1] = placement.scale[2] = 100.0f;
  node->transform.Register(placement);
  CvarTreeRegisterBool(&node->automaticBoundingBox, "Automatic Bounding Box", 1.0f);
  CvarTreeRegisterFloat(&node->traceMaxRange, "trace max range", 512.0f, 10.0f, 4096.0f);
  CvarTreeRegisterFloat(&node->lightSmoothingPosition, "light smoothing position factor", 25.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&node->lightSmoothingNormal, "light smoothing normaln factor", 1.0f, 0.0f, 5.0f);
  CvarTreeRegisterFloat(&node->lightSmoothingColor, "light smoothing color factor", 1.0f, 0.0f, 5.0f);
  CvarTreeRegisterFloat(&node->lightFalloff, "light falloff", 0.01f, 0.001f, 0.1f);
  CvarTreeRegisterFloat(&node->occlusionFalloff, "occlusion falloff", 0.01f, 0.001f, 0.1f);
  CvarTreeRegisterFloat(&node->lightTraceDistanceScale, "light trace distance scale", 1.0f, 0.1f, 5.0f);
  CvarTreeRegisterFloat(&node->reprojectionTolerance, "reprojection tolerance", 20.0f, 0.1f, 50.0f);
  CvarTreeRegisterMaterial(&node->materialRaytrace, "material_raytrace", node->voxelizationMaterial);
  CvarTreeRegisterFloat(&node->renderDebug, "render_debug", 0.0f, 0.0f, 2.0f);
  CvarTreeRegisterBool(&node->renderDebugBounce, "render_debug_bounce", 0.0f);
  CvarTreeRegisterBool(&node->enabled, "enabled", 1.0f);
  CvarTreeRegisterBool(&node->diffuse, "diffuse", 1.0f);
  CvarTreeRegisterBool(&node->specular, "specular", 1.0f);
  for (Cvar* keyable : {&node->position, &node->scale, &node->traceMaxRange, &node->diffuse, &node->specular,
                        &node->enabled})
    keyable->animatable = true;

  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->framebuffer = fbCreate("voxelization");
  if (node->framebuffer) {
    node->framebuffer->width = kPartitionFramebufferSize;
    node->framebuffer->height = kPartitionFramebufferSize;
    node->framebuffer->dirty = 0;
  }
  node->cvarBranch->owner = node;
  return node;
}

voxelizationfx::~voxelizationfx() {
  delete framebuffer;
  delete cvarBranch;  // before the cvars it lists go with the members
  destroyNodeMaterial(voxelizationMaterial);
  destroyNodeMaterial(visualizeMaterial);
}

// ---- settings --------------------------------------------------------------------------------

void voxelizationfx::RefreshSettings() {
  settings.lightSmoothingPositionFactor = lightSmoothingPosition.value[0];
  settings.lightSmoothingNormalFactor = lightSmoothingNormal.value[0];
  settings.lightSmoothingColorFactor = lightSmoothingColor.value[0];
  settings.lightFalloff = lightFalloff.value[0];
  settings.occlusionFalloff = occlusionFalloff.value[0];
  settings.lightTraceDistanceScale = lightTraceDistanceScale.value[0];
  settings.traceMaxRange = traceMaxRange.value[0];
  settings.reprojectionTolerance = reprojectionTolerance.value[0];
  settings.enabled = enabled.value[0] > 0.5f ? 1 : 0;
  settings.diffuse = diffuse.value[0] > 0.5f ? 1 : 0;
  settings.specular = specular.value[0] > 0.5f ? 1 : 0;
}

void voxelizationfx::ManualCorners(float minCorner[3], float maxCorner[3]) const {
  for (int i = 0; i < 3; ++i) {
    minCorner[i] = position.value[i] - 0.5f * scale.value[i];
    maxCorner[i] = position.value[i] + 0.5f * scale.value[i];
  }
}

Matrix voxelizationfx::VolumeMatrix() const { return transform.LocalMatrix(); }

// ---- per frame -------------------------------------------------------------------------------

void voxelizationfx::Process(RenderRegistry* registry, const FrameContext* frame) {
  // Programs that failed at creation are looked at again each frame (an edit of their files
  // rebuilds them); until then the node stands aside, shown failed on the node.
  if (!programsBuilt) programsBuilt = voxelProgramsReady(false);
  if (!programsBuilt) {
    componentReportStatus(this, kComponentStatusError, kProgramsFailedStatus);
    return;
  }
  const bool automatic = automaticBoundingBox.value[0] > 0.5f;
  if (RaytracePartition* partition = frame ? frame->partition : nullptr) {
    partition->automaticBounds = automatic ? 1 : 0;
    ManualCorners(partition->bboxParams[2], partition->bboxParams[3]);
  }
  if (automatic || !registry) return;
  PassRegistration box([this](Camera* camera, const Matrix* matrix, Renderer::Pass pass,
                              const FrameContext& frame) { DrawBoxCallback(camera, matrix, pass, frame); },
                       this, VolumeMatrix());
  box.drawsSurfaces = false;  // its box is a debug shape, drawn with the overlay
  registry->passes.push_back(std::move(box));
}

void voxelizationfx::DrawBoxCallback(Camera* camera, const Matrix* matrix, Renderer::Pass, const FrameContext&) {
  static const float kUnitBox[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  debugDrawRegisterNoFlags(this, camera, VolumeMatrix(), matrix ? *matrix : VolumeMatrix(), kUnitBox);
}

// ---- install ---------------------------------------------------------------------------------

void install_voxelizationfx() { component_registry_install(voxelizationfx::kTypeIndex, &voxelizationfx::Create); }
