// The custom texture processor.
//
//   texts .............. the default program, the TextureResourceParams prelude
//   create ............. Create, the destructor, VariablesLoaded, VariableChanged
//   wiring ............. UpdateFromInput, RebuildOutput, NameChanged
//   per frame .......... Process, process_frame
//   install ............ install_texprocesscustomfx
#include "fx/image/texprocesscustomfx.h"

#include <memory>
#include <utility>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/shader_notes.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "fx/common/program_countdown.h"
#include "fx/image/texture_generator.h"

// ---- texts -----------------------------------------------------------------------------------

namespace {
const char* kTypeOptions[] = {"Inherit",        "Override as RGBA8", "Override as RGBA16",
                              "Override as R8", "Override as R16F",  "Override as R32F",
                              nullptr};

const char* const kDefaultProgram =
    "\n"
    "\n"
    "#version 460\n"
    "\n"
    "layout (local_size_x = 8, local_size_y = 8) in;\n"
    "\n"
    "struct TextureProcessParams\n"
    "{\n"
    "\tint width;\n"
    "\tint height;\n"
    "\tfloat width_inv;\n"
    "\tfloat height_inv;\n"
    "\n"
    "\tfloat param1;\n"
    "\tfloat param2;\n"
    "\tfloat param3;\n"
    "\tfloat param4;\n"
    "\tvec4  param_color;\n"
    "\tTextureResourceParams txt_params;\n"
    "};\n"
    "\n"
    "layout(std140, row_major) uniform TextureProcessParamsBuffer {\n"
    "\tTextureProcessParams texture_process_params;\n"
    "};\n"
    "\n"
    "// Format will be replaced by caller/preprocessor based on actual output texture\n"
    "uniform sampler2D                     sSource;\n"
    "layout(OUTPUT_FORMAT) uniform image2D imDest;\n"
    "\n"
    "void main() {\n"
    "\n"
    "\tuvec2 tile_pos = gl_WorkGroupID.xy;\n"
    "\tuvec2 pixel_pos = tile_pos.xy * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy;\n"
    "\n"
    "\tfloat depth = texelFetch(sSource, ivec2(pixel_pos), 0).r;\n"
    "\timageStore(imDest, ivec2(pixel_pos), vec4(depth));\n"
    "}\n"
    "\n"
    "\n";
}  // namespace

// One line, so the program's own line numbers in compile errors are off by one only.
const char* const kTextureResourceParamsPrelude =
    "struct TextureResourceParams { int flip_y; int reserved; float zero; float one; };\n";

std::string texprocesscustomSource(const std::string& text) {
  if (text.find("struct TextureResourceParams") != std::string::npos) return text;
  return kTextureResourceParamsPrelude + text;
}

bool texprocesscustomStorable(int t) {
  switch (t) {
    case IMAGE_TYPE_RGBA8:
    case IMAGE_TYPE_RGBA32F:
    case IMAGE_TYPE_RGBA16F:
    case IMAGE_TYPE_R8:
    case IMAGE_TYPE_R16F:
    case IMAGE_TYPE_R32F:
    case IMAGE_TYPE_RG8:
    case IMAGE_TYPE_RG16F:
      return true;
    default:
      return false;  // integer, three-channel, depth and stencil formats
  }
}

const char* texprocesscustomfx::DefaultProgram() { return kDefaultProgram; }

// ---- create ----------------------------------------------------------------------------------

texprocesscustomfx::texprocesscustomfx(const std::string& componentName) : EngineComponent(kTypeIndex, componentName) {
  output.className = kClassName;
}

EngineComponent* texprocesscustomfx::Create(const std::string& componentName) {
  auto* node = new texprocesscustomfx(componentName);
  node->cvarBranch = new CvarTreeNode(componentName, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->cvarBranch;
  const float white[4] = {1, 1, 1, 1};
  CvarTreeRegisterEnum(&node->type, "Type", kTypeOptions, 0);
  CvarTreeRegisterBool(&node->exportTarget, "Export", 0.0f);
  CvarTreeRegisterFloat(&node->param1, "Param1", 0.0f, -100.0f, 100.0f);
  CvarTreeRegisterFloat(&node->param2, "Param2", 0.0f, -100.0f, 100.0f);
  CvarTreeRegisterFloat(&node->param3, "Param3", 0.0f, -100.0f, 100.0f);
  CvarTreeRegisterFloat(&node->param4, "Param4", 0.0f, -100.0f, 100.0f);
  CvarTreeRegisterColor(&node->paramColor, "Param Color", white);
  CvarTreeRegisterText(&node->program, "Program", kDefaultProgram);
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->cvarBranch->owner = node;

  OutputPin* pin = node->AddOutputPin("txt color", ResourceType_Texture);
  pin->flags |= 1;
  pin->flags |= 2;
  node->output.pin = pin;
  node->input = node->AddInputPin("txt color", {ResourceType_Texture}, false);
  node->UpdatePinLists();
  return node;
}

texprocesscustomfx::~texprocesscustomfx() {
  // The output (target and record) goes with the members; the program may still be named by
  // this frame's work.
  grdProgramRelease(builtProgram);
  delete cvarBranch;
}

void texprocesscustomfx::VariablesLoaded() {
  UpdateFromInput();
  programCountdown = 1;
}

void texprocesscustomfx::VariableChanged(Cvar* variable) {
  if (variable == &program) programCountdownEdited(programCountdown);
  else if (variable == &type || variable == &exportTarget) UpdateFromInput();
}

// ---- wiring ----------------------------------------------------------------------------------

void texprocesscustomfx::UpdateFromInput() { RebuildOutput(textureProcessorLinkedTexture(input)); }

void texprocesscustomfx::RebuildOutput(const TextureDesc* source) {
  // Without a source the consumers are not told: they find no record when they look.
  if (output.rebuild(name, source, type.value[0], exportTarget.value[0] > 0.5f, false)) programCountdown = 1;
}

void texprocesscustomfx::NameChanged() {
  if (output.record) rename_resource(output.record, std::string(kClassName) + "/" + name + "/Color");
}

// ---- per frame -------------------------------------------------------------------------------

void texprocesscustomfx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  // A source that changed size or format without telling its consumers is followed here.
  const TextureDesc* source = textureProcessorLinkedTexture(input);
  if (source && output.needsRebuild(source, type.value[0], exportTarget.value[0] > 0.5f)) RebuildOutput(source);
  FunctionRegistration f;
  f.callback = [this](Camera*, const FrameContext&) { process_frame(); };
  f.owner = this;
  registry->functions.push_back(std::move(f));
}

void texprocesscustomfx::process_frame() {
  lastDispatched = 0;
  // The source as it is now: a renderer's target gets its image at the frame's size when its
  // layer first draws, after Process looked at it (the first frame after a change of size).
  if (const TextureDesc* source = textureProcessorLinkedTexture(input);
      source && output.needsRebuild(source, type.value[0], exportTarget.value[0] > 0.5f))
    RebuildOutput(source);
  // Nothing to write into: no marker either.
  TextureDesc* target = output.target;
  if (!target) return;
  const std::string marker = name + ":Generate";
  gpuMarkerBegin(marker.c_str());
  // A target image2D cannot be written as, or an integer source sampler2D cannot read: reported
  // once, nothing built or dispatched.
  const TextureDesc* linked = textureProcessorLinkedTexture(input);
  const bool integerSource = linked && GFXAPI::imgIsImageTypeInteger(linked->type);
  if (!texprocesscustomStorable(target->type) || integerSource) {
    if (status != kComponentStatusError) {
      status = kComponentStatusError;
      const int shown = integerSource ? linked->type : target->type;
      componentReportStatus(this, status,
                            std::string("The program cannot ") + (integerSource ? "read" : "write") + " the format " +
                                GFXAPI::imgGetInternalImageTypeName(shown));
    }
    gpuMarkerEnd();
    return;
  }
  if (status != 0) {
    status = 0;
    componentReportStatus(this, 0, std::string());
  }
  // The program for the target's format when the countdown says so.
  if (programCountdownStep(programCountdown, builtProgram != nullptr)) {
    ShaderDefines defines = {{"OUTPUT_FORMAT", GFXAPI::imgGetInternalImageTypeName(target->type)}};
    ShaderStagePtr stage =
        shaderBuildGenericFromString(name, texprocesscustomSource(program.text), SHADER_STAGE_COMPUTE, defines);
    // A replaced program may still be named by the frames in flight.
    grdProgramRelease(builtProgram);
    builtProgram = nullptr;
    if (stage) {
      builtProgram = new ShaderProgram();
      builtProgram->compute = stage;
      builtProgram->error = stage->error;
      builtProgram->defines = std::move(defines);
      shaderProgramWatchStages(builtProgram);
    }
    if (programBuilt(builtProgram) && builtProgram->compute)
      LOG_INFO_AS("process_frame", "Compiled shader from:<%s>", program.text.c_str());
    else LOG_WARN_AS("process_frame", "Shader for <%s> did not compile from:<%s>", name.c_str(), program.text.c_str());
    if (!builtProgram || builtProgram->error || !builtProgram->compute) {
      for (const char* n : {"Param1", "Param2", "Param3", "Param4"})
        if (Cvar* cvar = CvarTreeFindVariable(n, cvarBranch)) cvar->label.clear();
    } else {
      shader_notes_apply_renames(builtProgram->compute->notes, cvarBranch);
    }
  }
  programReportBuildStatus(this, builtProgram);
  // One dispatch over the target.
  const TextureDesc* source = textureProcessorLinkedTexture(input);
  if (builtProgram && source && source->id && target->id) {
    RenderContext context;
    if (BeginRenderCompute(context, builtProgram)) {
      GpuProfilerScope timing;
      GpuProfilerBegin(timing, (std::string(kClassName) + ":" + name).c_str(), false);
      TexProcessCustomParamsGPU params;
      params.width = int32_t(target->width);
      params.height = int32_t(target->height);
      params.widthInv = target->width ? 1.0f / float(target->width) : 0.0f;
      params.heightInv = target->height ? 1.0f / float(target->height) : 0.0f;
      params.params[0] = param1.value[0];
      params.params[1] = param2.value[0];
      params.params[2] = param3.value[0];
      params.params[3] = param4.value[0];
      for (int i = 0; i < 4; ++i) params.paramColor[i] = paramColor.value[i];
      params.flipY = source->previewOrientation ? 1 : 0;
      ResourceSet buffers = bindSceneMaterialsAndLights();
      buffers["TextureProcessParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
      BindBuffers(context, buffers);
      TextureSet images;
      images["sSource"] = ImageBinding::fromTextureMip0(source, SAMPLER_LINEAR_CLAMP);
      images["imDest"] = ImageBinding::fromTextureMip(target, 0);
      BindImages(context, images);
      // Whole tiles over the target: a side that is not a multiple of 8 still gets its last
      // partial tile (the lanes past the edge store nothing: image stores out of range are
      // dropped).
      lastGroups[0] = texgenGroupCount(target->width);
      lastGroups[1] = texgenGroupCount(target->height);
      if (Dispatch(context, lastGroups[0], lastGroups[1], 1)) lastDispatched = 1;
      BarrierImage(context, target->id);
      GpuProfilerEnd(timing);
    }
    EndRender(context);
    if (output.record) target->previewOrientation = source->previewOrientation;
  }
  gpuMarkerEnd();
}

// ---- install ---------------------------------------------------------------------------------

void install_texprocesscustomfx() {
  component_registry_install(texprocesscustomfx::kTypeIndex, &texprocesscustomfx::Create);
}
