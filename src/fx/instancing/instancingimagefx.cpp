// The image instancing node. Sections: creation; notifications; the frame's generation.
#include "fx/instancing/instancingimagefx.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_texture.h"
#include "engine/graph/registry.h"
#include "engine/graph/resource.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/resource_records.h"
#include "fx/instancing/gpu_generators.h"

void install_instancingimagefx() {
  // Type index 38 maps to Create.
  component_registry_install(instancingimagefx::kTypeIndex, &instancingimagefx::Create);
}

// An enum's value is its position in the list: YZ 0, XZ 1, XY 2. The trailing null ends the list.
const char* const instancingimagefx::kPlaneOptions[4] = {"YZ", "XZ", "XY", nullptr};
const char* const instancingimagefx::kSamplingOptions[3] = {"Luminance", "Color", nullptr};
const char* const instancingimagefx::kGridOptions[3] = {"Uniform Grid", "Even-Odd Offset Grid", nullptr};

namespace {
// Negative enum values clamp to 0, the first option.
int option(const Cvar& c) { return std::max(0, CvarValueToInt(c.value[0])); }
// A bool variable reads as 1 only above 0.5.
int flag(const Cvar& c) { return c.value[0] > 0.5f ? 1 : 0; }
void copy3(const Cvar& c, float* out, float divisor = 1.0f) {
  // With a divisor of 180, a value of 90 becomes 0.5 and 180 becomes 1.0.
  for (int i = 0; i < 3; ++i) out[i] = c.value[i] / divisor;
}
}  // namespace

// ---- creation --------------------------------------------------------------------------------

EngineComponent* instancingimagefx::Create(const std::string& name) { return new instancingimagefx(name); }

instancingimagefx::instancingimagefx(const std::string& name) : InstancingGeneratorNode(kTypeIndex, name) {
  // The variables, in a branch of the node's own.
  OpenVariables();
  // By default the plane is 10 x 10 with an 8 x 8 grid, which gives 64 instances.
  const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1}, ten[2] = {10, 10}, eight[2] = {8, 8};
  // The const_cast is only so the static lists can be passed to the registration calls.
  const auto options = [](const char* const* list) { return const_cast<const char**>(list); };
  // The default of 2 picks "XY".
  CvarTreeRegisterEnum(&plane, "Plane", options(kPlaneOptions), 2);
  CvarTreeRegisterResource(&scaleImage, "Scale Image", "", ResourceType_Texture);
  CvarTreeRegisterEnum(&scaleSampling, "Scale Sampling", options(kSamplingOptions), 0);
  CvarTreeRegisterResource(&rotationImage, "Rotation Image", "", ResourceType_Texture);
  CvarTreeRegisterEnum(&rotationSampling, "Rotation Sampling", options(kSamplingOptions), 0);
  CvarTreeRegisterBool(&alignRotation, "Align Rotation To Image", 1);
  CvarTreeRegisterResource(&colorImage, "Color Image", "", ResourceType_Texture);
  CvarTreeRegisterEnum(&colorSampling, "Color Sampling", options(kSamplingOptions), 0);
  CvarTreeRegisterFloat(&colorFactor, "Color Factor", 1, 0, 1);
  CvarTreeRegisterResource(&displacementImage, "Displacement Image", "", ResourceType_Texture);
  CvarTreeRegisterEnum(&displacementSampling, "Displacement Sampling", options(kSamplingOptions), 0);
  CvarTreeRegisterResource(&maskImage, "Mask Image", "", ResourceType_Texture);
  CvarTreeRegisterEnum(&gridPattern, "Grid Pattern", options(kGridOptions), 0);
  CvarTreeRegisterFloat2(&dimensions, "Dimmensions", ten);
  CvarTreeRegisterFloat3(&baseScale, "Base Scale", zero);
  CvarTreeRegisterFloat3(&scaleFactor, "Scale Factor", one);
  CvarTreeRegisterFloat3(&baseRotation, "Base Rotation", zero);
  CvarTreeRegisterFloat3(&rotationFactor, "Rotation Factor", one);
  CvarTreeRegisterFloat3(&displacementFactor, "Displacement Factor", one);
  CvarTreeRegisterFloat2(&replicas, "Replicas", eight);
  // Colour Image is the one image that is not given remap settings in the editor.
  for (Cvar* remapped : {&scaleImage, &rotationImage, &displacementImage, &maskImage}) remapped->show_remap = true;
  for (Cvar* keyable : {&colorFactor, &baseScale, &scaleFactor, &baseRotation, &rotationFactor, &displacementFactor})
    keyable->animatable = true;
  CloseVariables();

  // Pins, "inst" with the record and the instance set, the program.
  AddSpawnInput();
  AddModifierInput();
  // Only the set's starting size. Each generation reserves the grid's own count.
  AddInstOutput(kInitialCount);
  UpdatePinLists();
  MakeProgram("shaders/instancing/image_instancing.comp");
}

TextureDesc* instancingimagefx::DummyBlack() {
  // The texture is shared by every image node for the life of the process and is never freed here.
  static TextureDesc* black = nullptr;
  // If creation fails, `black` stays null and the next call tries again.
  if (!black) {
    black = txtCreate("DummyBlack", TEXTURE_2D, 1, 1, IMAGE_TYPE_RGBA8);
    const float zero[4] = {0, 0, 0, 1};
    // The clear to opaque black runs only on a texture with a valid id.
    if (black && black->id) txtClearColor(black->id, zero);
  }
  return black;
}

TextureDesc* instancingimagefx::ImageOr(const Cvar& image, TextureDesc* fallback) {
  // An unset image name gives the fallback without a lookup.
  if (image.text.empty()) return fallback;
  auto* resource = static_cast<TextureResource*>(get_by_name_type(image.text, ResourceType_Texture));
  // A missing resource, or one whose texture has no id, also falls back, so the program always
  // gets a texture where a fallback exists.
  return resource && resource->texture && resource->texture->id ? resource->texture : fallback;
}

// ---- notifications ---------------------------------------------------------------------------

void instancingimagefx::InputChanged(int inputPinId) {
  // Only "spawn_mf" and "im" reach the base reaction. Any other pin id causes no rebuild and no
  // notification.
  if ((spawnPin && inputPinId == spawnPin->id) || (imPin && inputPinId == imPin->id))
    InstancingGeneratorNode::InputChanged(inputPinId);
}

// ---- the frame's generation ------------------------------------------------------------------

void instancingimagefx::Process(RenderRegistry* registry, const FrameContext*) {
  Matrix identity;
  MatrixIdentity(&identity);
  PassRegistration registration(
      [this](Camera*, Matrix const*, Renderer::Pass pass, const FrameContext&) {
        // The registration is called for each pass, but generation happens only in the Geometry
        // pass.
        if (pass == Renderer::Geometry) Generate();
      },
      this, identity);
  registration.kind = kPassKindDefault;
  registry->passes.push_back(std::move(registration));
}

instancingimagefx::GeneratorBlock instancingimagefx::Block(const TextureDesc* const textures[5]) const {
  GeneratorBlock b;
  b.scaleSampling = option(scaleSampling);
  b.rotationSampling = option(rotationSampling);
  b.colorSampling = option(colorSampling);
  b.plane = option(plane);
  b.gridPattern = option(gridPattern);
  b.alignRotation = flag(alignRotation);
  b.dimensions[0] = dimensions.value[0];
  b.dimensions[1] = dimensions.value[1];
  uint32_t c = 1, r = 1;
  // Sides are truncated and at least 1. Example: Replicas (8.7, 0) gives 8 columns and 1 row.
  instancingGeneratorGridCount(replicas.value[0], replicas.value[1], &c, &r);
  b.columns = int32_t(c);
  b.rows = int32_t(r);
  copy3(baseScale, b.baseScale);
  copy3(scaleFactor, b.scaleFactor);
  copy3(displacementFactor, b.displacementFactor);
  // The rotations are sent in half turns (the value divided by 180).
  copy3(baseRotation, b.baseRotation, 180.0f);
  copy3(rotationFactor, b.rotationFactor, 180.0f);
  // Only the first component is used. The other three stay 0.
  b.colorFactor[0] = colorFactor.value[0];
  // This order must match `textures` (colour, scale, displacement, rotation, mask), because both
  // are indexed by the same i.
  const Cvar* images[5] = {&colorImage, &scaleImage, &displacementImage, &rotationImage, &maskImage};
  ImageBlock* blocks[5] = {&b.color, &b.scale, &b.displacement, &b.rotation, &b.mask};
  for (int i = 0; i < 5; ++i) {
    // A null texture gives orientation 0.
    blocks[i]->orientation = textures[i] ? int32_t(textures[i]->previewOrientation) : 0;
    // The remap settings come from the variable even when its texture fell back to white or black.
    blocks[i]->remapFrom = images[i]->texture.remap_from;
    blocks[i]->remapTo = images[i]->texture.remap_to;
    blocks[i]->clamp01 = images[i]->texture.clip_01 ? 1 : 0;
  }
  return b;
}

void instancingimagefx::Generate() {
  // The plane's outline where the renderers it feeds draw.
  const float bounds[6] = {-0.5f * dimensions.value[0], -0.5f * dimensions.value[1], 0.0f,
                           0.5f * dimensions.value[0],  0.5f * dimensions.value[1],  0.0f};
  // One outline is drawn for each renderer transform fed by "inst", so an unconnected node draws
  // none.
  for (const Matrix& world : graphCollectRendererTransforms(instPin->id))
    debugDrawRegisterNoFlags(this, nullptr, world, world, bounds);

  // Marker and timing scope.
  const std::string marker = fmt::format("Instancing:Image: {0}", name);
  gpuMarkerBegin(marker.c_str());
  // The scope closes when the function returns, so its timing also covers the gpuMarkerEnd call
  // below.
  GpuProfilerScope timing(fmt::format("Instancing:Image:{0}", name).c_str());

  // The images (with their fallbacks), the count, reserved and reset.
  TextureDesc* white = txtFallbackWhite();
  TextureDesc* black = DummyBlack();
  const TextureDesc* textures[5] = {ImageOr(colorImage, white), ImageOr(scaleImage, white),
                                    ImageOr(displacementImage, black), ImageOr(rotationImage, black),
                                    ImageOr(maskImage, white)};
  // Also stores the whole sides in `columns` and `rows` for later reads.
  const uint32_t count = instancingGeneratorGridCount(replicas.value[0], replicas.value[1], &columns, &rows);
  buffers->Reserve(count);
  buffers->SetParams(count, 0);

  // The modifier text when the countdown runs out.
  StepModifierText();

  // Bindings and the run.
  const GeneratorBlock block = Block(textures);
  // The scene's materials and lights are bound alongside the generator's own block.
  ResourceSet extra = bindSceneMaterialsAndLights();
  extra["InstancingGeneratorParamsBuffer"] = BufferBinding::constants(&block, sizeof block);
  TextureSet images;
  const char* names[5] = {"sColorImage", "sScaleImage", "sDisplacementImage", "sRotationImage", "sMaskImage"};
  // A null texture (for example a DummyBlack that could not be created) leaves its sampler
  // unbound.
  for (int i = 0; i < 5; ++i)
    if (textures[i]) images[names[i]] = ImageBinding::fromTexture(textures[i], SAMPLER_LINEAR_CLAMP);
  // The result is not used. Failures surface through the run message in ReportModifierStatus.
  RunModifiers(extra, images);
  ReportModifierStatus();

  // The marker's end (the timing scope ends with this call).
  gpuMarkerEnd();
}
