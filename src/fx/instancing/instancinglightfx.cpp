// The light instancing node. Sections: creation; the source; the frame's generation.
#include "fx/instancing/instancinglightfx.h"

#include <fmt/format.h>

#include <cstring>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_texture.h"
#include "engine/api/render_context.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_library.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/entity.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "fx/common/scene_services.h"
#include "fx/instancing/gpu_generators.h"

void install_instancinglightfx() {
  // Type index 39 is not assumed here: the class's kTypeIndex maps to Create.
  component_registry_install(instancinglightfx::kTypeIndex, &instancinglightfx::Create);
}

namespace {
constexpr const char* kProgramPath = "shaders/instancing/light_instancing.comp";
}  // namespace

// Every light node fetches its program from the library by path, not from the base's `program`
// member.
ShaderProgram* instancinglightfx::SharedProgram() { return programLibraryCompute(kProgramPath); }

// ---- creation --------------------------------------------------------------------------------

EngineComponent* instancinglightfx::Create(const std::string& name) { return new instancinglightfx(name); }

instancinglightfx::instancinglightfx(const std::string& name) : InstancingGeneratorNode(kTypeIndex, name) {
  // The variables, in a branch of the node's own.
  OpenVariables();
  // The default of 1000 also sizes the initial set below.
  CvarTreeRegisterInt(&replicas, "replicas", 1000);
  CvarTreeRegisterFloat(&surfaceDistance, "surface distance", 0, 0, 10);
  CvarTreeRegisterFloat(&seed, "seed", 50, 0, 100);
  CvarTreeRegisterFloat(&nearPlaneScale, "near plane scale", 0, 0, 1);
  CvarTreeRegisterFloat(&farPlaneScale, "far plane scale", 1, 0, 1);
  CvarTreeRegisterBool(&modulateSizeByMask, "modulate size by mask", 1);
  CvarTreeRegisterBool(&onlyOnMaskEdge, "only on mask edge", 0);
  CloseVariables();

  // Pins, "inst" with the record and the instance set, the block's buffer, the shared program.
  sourcePin = AddInputPin("fx_ent", {ResourceType_Entity}, false);
  maskPin = AddInputPin("txt mask", {ResourceType_Texture}, false);
  AddModifierInput();
  AddInstOutput(instancingClampCount(replicas.value[0]));
  UpdatePinLists();
  // Sized to the block and rewritten before each dispatch, then destroyed in the destructor.
  blockBuffer = gpubufferCreate(fmt::format("instancinglightfx/{0}", name).c_str(), sizeof(GeneratorBlock));
  // Only FillLight, and only for a directional light, overwrites this identity.
  MatrixIdentity(&block.unitToLight);
  // Requests the program at creation. Generate fetches it again through the same call.
  SharedProgram();
}

instancinglightfx::~instancinglightfx() { gpubufferDestroy(blockBuffer); }

void instancinglightfx::InputChanged(int) {
  // Any pin change only notifies the consumers of "inst". The base's rebuild and regeneration
  // countdown are not touched.
  if (instPin) graphNotifyInputChanged(instPin->id);
}

void instancinglightfx::Process(RenderRegistry* registry, const FrameContext*) {
  // No dependency is added, so nothing orders this generation relative to the capture node.
  FunctionRegistration registration;
  registration.callback = [this](Camera*, const FrameContext&) { Generate(); };
  registration.owner = this;
  registry->functions.push_back(std::move(registration));
}

// ---- the source ------------------------------------------------------------------------------

instancinglightfx::Source instancinglightfx::FindSource() const {
  Source source;
  // The shadow-map capture node is the one source this node reads.
  const SceneShadowCapture capture = sceneShadowCaptureOf(instancingLinkedComponent(sourcePin));
  source.light = capture.light;
  // Without a light, depth and mask stay null and nothing is dispatched.
  if (!source.light) return source;
  source.depth = capture.depth;
  // The linked mask when its record holds a texture, else the capture node's own.
  if (maskPin && !maskPin->links.empty()) {
    OutputPin* linked = find_output_pin_by_id(maskPin->links.front());
    // Only a texture output whose record is set is used. Otherwise the capture's own mask is the
    // fallback.
    if (linked && linked->type == ResourceType_Texture && linked->record)
      source.mask = static_cast<TextureResource*>(linked->record)->texture;
  }
  if (!source.mask) source.mask = capture.mask;
  return source;
}

void instancinglightfx::FillLight(const Light& light) {
  block.lightProjection = light.projection;
  block.captureTransform = light.world;
  // Indices 3, 7 and 11 are the translation column of the row-major world matrix.
  block.capturePosition[0] = light.world[3];
  block.capturePosition[1] = light.world[7];
  block.capturePosition[2] = light.world[11];
  if (light.lightType == LightType_Directional) {
    // scale (width, height, far) times translation (-0.5, -0.5, 0).
    Matrix m;
    MatrixIdentity(&m);
    // Maps the unit cube onto the light's box. With width 20, x = 0 gives -10 and x = 1 gives 10,
    // while z = 1 reaches the far plane.
    m[0] = light.orthoWidth;
    m[5] = light.orthoHeight;
    m[10] = light.farPlane;
    m[3] = -0.5f * light.orthoWidth;
    m[7] = -0.5f * light.orthoHeight;
    block.unitToLight = m;
  }
}

// ---- the frame's generation ------------------------------------------------------------------

bool instancinglightfx::Generate() {
  // The source; the count into the block, reserved, nothing placed yet.
  const Source source = FindSource();
  const uint32_t count = instancingClampCount(replicas.value[0]);
  const float s = seed.value[0];
  // Same seed rule as the geometry node: the value is truncated, and negative values, NaN or
  // values of 2e9 and above give 0.
  block.seed = s >= 0.0f && s < 2.0e9f ? int32_t(s) : 0;
  block.replicas = int32_t(count);
  block.surfaceDistance = surfaceDistance.value[0];
  block.modulateSizeByMask = modulateSizeByMask.value[0] > 0.5f ? 1 : 0;
  block.onlyOnMaskEdge = onlyOnMaskEdge.value[0] > 0.5f ? 1 : 0;
  block.nearPlaneScale = nearPlaneScale.value[0];
  block.farPlaneScale = farPlaneScale.value[0];
  buffers->Reserve(count);
  // Each frame starts with 0 placed, so a frame that returns early publishes no instances.
  buffers->SetParams(count, 0);
  dispatched = false;

  // The light's placement.
  if (!source.light) return false;
  FillLight(*source.light);

  // The dispatch, only with a captured depth and a mask.
  if (!source.depth || !source.depth->id || !source.mask || !source.mask->id || count == 0) return false;
  // Uploaded after FillLight, so the GPU sees this frame's light.
  gpubufferUpdate(blockBuffer, 0, sizeof block, &block);
  RenderContext context;
  if (!BeginRenderCompute(context, SharedProgram())) {
    EndRender(context);
    return false;
  }
  ResourceSet set = bindSceneMaterialsAndLights();
  buffers->Bind(&set, std::string());
  set["InstancingGeneratorParamsBuffer"] = bindWholeBuffer(blockBuffer);
  // The instance count is passed as inline constants for the program's bounds.
  set["ProcessInstanceModifiersParamsBuffer"] = BufferBinding::constants(&buffers->count, sizeof buffers->count);
  TextureSet images;
  images["sDepth"] = ImageBinding::fromTexture(source.depth, SAMPLER_LINEAR_CLAMP);
  images["sMask"] = ImageBinding::fromTexture(source.mask, SAMPLER_LINEAR_CLAMP);
  BindBuffers(context, set);
  BindImages(context, images);
  // Groups of 64 are rounded up: 1000 instances give 16 groups, or 1024 threads.
  const bool recorded = Dispatch(context, (count + 63) / 64, 1, 1);
  BarrierUsedResources(context);
  EndRender(context);
  // A dispatch that was not recorded leaves the placed count at 0.
  if (!recorded) return false;

  // Recorded: every instance counts as placed.
  buffers->SetParams(count, count);
  dispatched = true;
  return true;
}
