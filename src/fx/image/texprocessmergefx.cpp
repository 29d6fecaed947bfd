// The merge texture processor.
//
//   block .............. mergePackParams
//   create ............. Create, the destructor
//   wiring ............. InputEvent, UpdateFromInput, RebuildOutput, NameChanged
//   per frame .......... Process (the Function registration), Generate
//   install ............ install_texprocessmergefx
#include "fx/image/texprocessmergefx.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"

namespace {
const char* kTypeOptions[] = {"Inherit",        "Override as RGBA8", "Override as RGBA16F",
                              "Override as R8", "Override as R16F",  "Override as R32F",
                              nullptr};
const char* kOperationOptions[] = {"Replace", "Add", "Multiply", nullptr};

// The texture on the first link of an input, or null.
TextureDesc* linkedTexture(const InputPin* input) { return textureProcessorLinkedTexture(input); }
}  // namespace

// ---- block -----------------------------------------------------------------------------------

MergeParams mergePackParams(uint32_t width, uint32_t height, float operation, float outputAsSource2,
                            const float factors[2], const float bases[2], const float scale1[2], const float scale2[2],
                            const TextureDesc* source1, const TextureDesc* source2) {
  MergeParams p;
  p.width = width;
  p.height = height;
  p.invWidth = width ? 1.0f / float(width) : 0.0f;
  p.invHeight = height ? 1.0f / float(height) : 0.0f;
  // Keyed values may leave the option range; the shader knows three operations.
  p.operation = operation >= 2.0f ? 2 : (operation >= 1.0f ? 1 : 0);
  p.outputAsSource2 = outputAsSource2 > 0.5f ? 1 : 0;
  p.factor1 = factors[0];
  p.factor2 = factors[1];
  p.base1 = bases[0];
  p.base2 = bases[1];
  p.scale1[0] = scale1[0];
  p.scale1[1] = scale1[1];
  p.scale2[0] = scale2[0];
  p.scale2[1] = scale2[1];
  p.orientation1 = source1 ? source1->previewOrientation : 0u;
  p.orientation2 = source2 ? source2->previewOrientation : 0u;
  return p;
}

// ---- create ----------------------------------------------------------------------------------

texprocessmergefx::texprocessmergefx(const std::string& componentName) : EngineComponent(kTypeIndex, componentName) {
  output.className = kClassName;
}

EngineComponent* texprocessmergefx::Create(const std::string& componentName) {
  auto* node = new texprocessmergefx(componentName);
  node->cvarBranch = new CvarTreeNode(componentName, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->cvarBranch;
  const float one[2] = {1, 1};
  CvarTreeRegisterEnum(&node->type, "Type", kTypeOptions, 0);
  CvarTreeRegisterBool(&node->exportTarget, "Export", 0.0f);
  CvarTreeRegisterEnum(&node->operation, "Operation", kOperationOptions, 0);
  CvarTreeRegisterBool(&node->outputAsSource2, "Use Output As Source2", 0.0f);
  CvarTreeRegisterFloat(&node->source1Factor, "Source1 Factor", 1.0f, -2.0f, 2.0f);
  CvarTreeRegisterFloat(&node->source1Base, "Source1 Base", 0.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat2(&node->source1Scale, "Source1 Image Scale", one);
  CvarTreeRegisterFloat(&node->source2Factor, "Source2 Factor", 1.0f, -2.0f, 2.0f);
  CvarTreeRegisterFloat(&node->source2Base, "Source2 Base", 0.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat2(&node->source2Scale, "Source2 Image Scale", one);
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->cvarBranch->owner = node;

  OutputPin* pin = node->AddOutputPin("txt color", ResourceType_Texture);
  pin->flags |= 1;
  pin->flags |= 2;
  node->output.pin = pin;
  node->input1 = node->AddInputPin("txt color 1", {ResourceType_Texture}, false);
  node->input2 = node->AddInputPin("txt color 2", {ResourceType_Texture}, false);
  node->UpdatePinLists();
  return node;
}

texprocessmergefx::~texprocessmergefx() {
  // The output (target and record) goes with the node's members; the program may still be named
  // by this frame's work.
  for (auto& row : variants)
    for (ShaderProgram* variant : row) grdProgramRelease(variant);
  delete cvarBranch;
}

// ---- wiring ----------------------------------------------------------------------------------

void texprocessmergefx::InputEvent() {
  // The program depends on the target's format alone: a source that only points at another image
  // (a double-buffered one does so every frame) must not cost a rebuild.
  UpdateFromInput();
}

void texprocessmergefx::UpdateFromInput() { RebuildOutput(linkedTexture(input1)); }

void texprocessmergefx::RebuildOutput(const TextureDesc* source) {
  if (output.rebuild(name, source, type.value[0], exportTarget.value[0] > 0.5f, true) && output.target &&
      output.target->type != programFormat)
    programRebuild = 1;
}

void texprocessmergefx::NameChanged() {
  if (output.record) rename_resource(output.record, std::string(kClassName) + "/" + name + "/Color");
}

// ---- per frame -------------------------------------------------------------------------------

void texprocessmergefx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  // A source record that had no texture when it was linked (the scene player's, before its first
  // frame) gets one without telling its consumers, and may change its size later: the target
  // follows it here too. A source that loses its texture for a frame keeps the target.
  const TextureDesc* source = linkedTexture(input1);
  if (source && output.needsRebuild(source, type.value[0], exportTarget.value[0] > 0.5f)) RebuildOutput(source);
  FunctionRegistration f;
  f.callback = [this](Camera*, const FrameContext&) { Generate(); };
  f.owner = this;
  registry->functions.push_back(std::move(f));
}

void texprocessmergefx::Generate() {
  lastDispatched = 0;
  lastSource2 = nullptr;
  // The source as it is now: a renderer's target gets its image at the frame's size when its
  // layer first draws, after Process looked at it (the first frame after a change of size).
  if (const TextureDesc* source = linkedTexture(input1);
      source && output.needsRebuild(source, type.value[0], exportTarget.value[0] > 0.5f))
    RebuildOutput(source);
  // Nothing to write into.
  TextureDesc* target = output.target;
  if (!target) return;
  // The marker; every later exit closes it.
  const std::string label = name + ":Generate";
  gpuMarkerBegin(label.c_str());
  // The program for the target's format and the frame's operation. A failed build stays (error
  // flag set) and is not tried again each frame: the shader layer's hot reload rebuilds it when the
  // file is fixed.
  if (programRebuild == 1 || target->type != programFormat) {
    for (auto& row : variants)
      for (ShaderProgram*& variant : row) {
        grdProgramRelease(variant);
        variant = nullptr;
      }
    programRebuild = 0;
    programFormat = target->type;
  }
  const float noFactors[2] = {0, 0};
  const MergeParams choice = mergePackParams(0, 0, operation.value[0], outputAsSource2.value[0], noFactors, noFactors,
                                             noFactors, noFactors, nullptr, nullptr);
  ShaderProgram*& variant = variants[choice.operation][choice.outputAsSource2];
  if (!variant) {
    ++programBuilds;
    variant = shaderProgramCompute(kShader, {{"OUTPUT_FORMAT", GFXAPI::imgGetInternalImageTypeName(target->type)},
                                             {"MERGE_OPERATION", std::to_string(choice.operation)},
                                             {"MERGE_FEEDBACK", std::to_string(choice.outputAsSource2)}});
  }
  program = variant;
  const bool feedback = outputAsSource2.value[0] > 0.5f;
  // The sources: the first link of each input; source 2 only without feedback.
  TextureDesc* source1 = linkedTexture(input1);
  const bool hasSource2 = !feedback && input2 && !input2->links.empty();
  TextureDesc* source2 = hasSource2 ? linkedTexture(input2) : nullptr;
  // Ready to dispatch.
  const bool linked = input1 && !input1->links.empty() && (feedback || hasSource2);
  if (!linked || !program || program->error || !source1 || !source1->id || !target->id) {
    gpuMarkerEnd();
    return;
  }
  // A second source without a texture, and feedback mode, bind the white fallback.
  const TextureDesc* bound2 = source2 && source2->id ? source2 : txtFallbackWhite();
  // One dispatch over the target.
  RenderContext context;
  if (BeginRenderCompute(context, program)) {
    GpuProfilerScope scope;
    GpuProfilerBegin(scope, (std::string(kClassName) + ":" + name).c_str(), false);
    const float factors[2] = {source1Factor.value[0], source2Factor.value[0]};
    const float bases[2] = {source1Base.value[0], source2Base.value[0]};
    lastParams =
        mergePackParams(target->width, target->height, operation.value[0], outputAsSource2.value[0], factors, bases,
                        source1Scale.value, source2Scale.value, source1, bound2 == source2 ? source2 : nullptr);
    ResourceSet buffers = bindSceneMaterialsAndLights();
    buffers["TextureProcessParamsBuffer"] = BufferBinding::constants(&lastParams, sizeof lastParams);
    BindBuffers(context, buffers);
    TextureSet images;
    images["sSource1"] = ImageBinding::fromTextureMip0(source1, SAMPLER_LINEAR_REPEAT);
    images["sSource2"] = ImageBinding::fromTextureMip0(bound2, SAMPLER_LINEAR_REPEAT);
    images["imDest"] = ImageBinding::fromTextureMip(target, 0);
    BindImages(context, images);
    // Whole groups over the target, the last ones partly outside it: the shader bounds-checks.
    lastGroups[0] = (target->width + 7) / 8;
    lastGroups[1] = (target->height + 7) / 8;
    if (Dispatch(context, lastGroups[0], lastGroups[1], 1)) {
      lastDispatched = 1;
      lastSource2 = bound2;
    }
    BarrierImage(context, target->id);
  }
  EndRender(context);
  // The marker closes.
  gpuMarkerEnd();
}

// ---- install ---------------------------------------------------------------------------------

void install_texprocessmergefx() {
  component_registry_install(texprocessmergefx::kTypeIndex, &texprocessmergefx::Create);
}
