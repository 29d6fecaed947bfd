// The custom texture generator.
//
//   texts .............. the default program, the vertex text
//   blocks ............. texgencustomTransform, texgencustomImageType, texgencustomSide
//   create ............. Create, the destructor, VariableChanged
//   target ............. rebuild_texture
//   per frame .......... Process, process_frame
//   install ............ install_texgencustomfx
#include "fx/image/texgencustomfx.h"

#include <cmath>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/core/event_log.h"
#include "engine/core/log.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/shader_notes.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "fx/common/program_countdown.h"
#include "fx/image/postprocess_hooks.h"

// ---- texts -----------------------------------------------------------------------------------

namespace {
const char* kTypeOptions[] = {"RGBA8", "RGBA16", "R8", "R16", "R32", nullptr};

const char* const kDefaultProgram =
    "\n"
    "\n"
    "#include <shaders/materials/commons.glsl>\n"
    "\n"
    "struct TexGenCustomParams\n"
    "{\n"
    "\tvec2 resolution;\n"
    "\tvec2 resolutionInv;\n"
    "\tfloat param1;\n"
    "\tfloat param2;\n"
    "\tfloat _pad0;\n"
    "\tfloat _pad1;\n"
    "};\n"
    "\n"
    "\n"
    "in vec2 vTexcoord0;\n"
    "\n"
    "layout(location = 0) out vec4 outColor;\n"
    "\n"
    "layout(std140, row_major) uniform TexGenCustomParamsBuffer{\n"
    "\tTexGenCustomParams params;\n"
    "};\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tvec4 base_color = vec4(1.0, 0.0, 0.5, 1.0);\n"
    "\toutColor = base_color;\n"
    "}\n"
    "\n"
    "\n";

const char* const kVertexText =
    "\n"
    "\n"
    "#include <shaders/materials/commons.glsl>\n"
    "\n"
    "layout(std140, row_major) uniform TransformParamsBuffer{\n"
    "\tEntityTransformParams transform_params;\n"
    "};\n"
    "\n"
    "layout(std430) buffer VTXCoords {\n"
    "\tfloat coords[];\n"
    "} vtx_coords;\n"
    "\n"
    "vec3 vtx_coords_load(uint idx)\n"
    "{\n"
    "\treturn vec3(vtx_coords.coords[idx * 3 + 0], vtx_coords.coords[idx * 3 + 1], vtx_coords.coords[idx * 3 + 2]);\n"
    "}\n"
    "\n"
    "layout(std430) buffer VTXUV0 {\n"
    "\tfloat uv0[];\n"
    "} vtx_uv0;\n"
    "\n"
    "vec2 vtx_uv0_load(uint idx)\n"
    "{\n"
    "\treturn vec2(vtx_uv0.uv0[idx * 2 + 0], vtx_uv0.uv0[idx * 2 + 1]);\n"
    "}\n"
    "\n"
    "out vec2 vTexcoord0;\n"
    "\n"
    "void main() {\n"
    "\tgl_Position = transform_params.mProjection * transform_params.mModelView * "
    "vec4(vtx_coords_load(SYS_VertexIndex), 1.0);\n"
    "\tvTexcoord0.xy = vtx_uv0_load(SYS_VertexIndex).xy;\n"
    "}\n"
    "\n"
    "\n"
    "\n";

// The vertex text for a program that reads no interpolated input: the same quad without the
// vTexcoord0 output, which nothing would consume.
std::string vertexTextWithoutUv() {
  std::string text = kVertexText;
  for (const char* line : {"out vec2 vTexcoord0;\n", "\tvTexcoord0.xy = vtx_uv0_load(SYS_VertexIndex).xy;\n"}) {
    const size_t at = text.find(line);
    if (at != std::string::npos) text.erase(at, std::strlen(line));
  }
  return text;
}

// True when the SPIR-V module's entry points read an input variable at a location.
bool readsLocatedInput(const std::vector<uint32_t>& words) {
  constexpr uint32_t kOpEntryPoint = 15, kOpDecorate = 71, kOpVariable = 59;
  constexpr uint32_t kDecorationLocation = 30, kStorageInput = 1;
  std::unordered_set<uint32_t> interfaceIds, located, inputs;
  for (size_t i = 5; i < words.size();) {
    const uint32_t count = words[i] >> 16, op = words[i] & 0xffffu;
    if (count == 0 || i + count > words.size()) break;
    if (op == kOpEntryPoint && count > 3) {
      // Model, id, a nul-terminated name padded to whole words, then the interface ids.
      size_t at = i + 3;
      while (at < i + count) {
        const uint32_t w = words[at++];
        if ((w & 0xff000000u) == 0 || (w & 0xff0000u) == 0 || (w & 0xff00u) == 0 || (w & 0xffu) == 0) break;
      }
      for (; at < i + count; ++at) interfaceIds.insert(words[at]);
    } else if (op == kOpDecorate && count >= 3 && words[i + 2] == kDecorationLocation) {
      located.insert(words[i + 1]);
    } else if (op == kOpVariable && count >= 4 && words[i + 3] == kStorageInput) {
      inputs.insert(words[i + 2]);
    }
    i += count;
  }
  for (uint32_t id : interfaceIds)
    if (located.count(id) && inputs.count(id)) return true;
  return false;
}
}  // namespace

const char* texgencustomfx::DefaultProgram() { return kDefaultProgram; }
const char* texgencustomfx::VertexText() { return kVertexText; }

// ---- blocks ----------------------------------------------------------------------------------

TexGenCustomTransformGPU texgencustomTransform() {
  TexGenCustomTransformGPU t;
  for (int m : {0, 1, 2, 3, 4, 7})
    for (int i = 0; i < 4; ++i) t.matrices[m][i * 5] = 1.0f;
  float* p = t.matrices[5];  // rows (2 0 0 0) (0 -2 0 0) (0 0 .5 .5) (0 0 0 1)
  p[0] = 2.0f;
  p[5] = -2.0f;
  p[10] = 0.5f;
  p[11] = 0.5f;
  p[15] = 1.0f;
  return t;
}

int texgencustomImageType(float v) {
  if (v < 1.0f) return IMAGE_TYPE_RGBA8;
  if (v < 2.0f) return IMAGE_TYPE_RGBA16F;
  if (v < 3.0f) return IMAGE_TYPE_R8;
  if (v < 4.0f) return IMAGE_TYPE_R16F;
  if (v < 5.0f) return IMAGE_TYPE_R32F;
  return IMAGE_TYPE_RGBA8;  // past the last option, and NaN
}

uint32_t texgencustomSide(float value, uint32_t maxSide) {
  if (!(value > 1.0f)) return 1;  // NaN too
  if (value >= float(maxSide)) return maxSide;
  return uint32_t(value);
}

// ---- create ----------------------------------------------------------------------------------

texgencustomfx::texgencustomfx(const std::string& componentName)
    : TextureGenerator(kTypeIndex, componentName, kClassName) {}

EngineComponent* texgencustomfx::Create(const std::string& componentName) {
  auto* node = new texgencustomfx(componentName);
  node->BuildFrame("txt color", {256, 256, IMAGE_TYPE_RGBA8}, [node] {
    CvarTreeRegisterEnum(&node->type, "Type", kTypeOptions, 0);
    CvarTreeRegisterInt(&node->width, "Width", 256);
    CvarTreeRegisterInt(&node->height, "Height", 256);
    CvarTreeRegisterFloat(&node->param1, "Param1", 0.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&node->param2, "Param2", 0.0f, 0.0f, 100.0f);
    CvarTreeRegisterText(&node->program, "Program", kDefaultProgram);
    node->param1.animatable = node->param2.animatable = true;
  });
  const std::string fbName = componentName + ":Framebuffer";
  node->framebuffer = fbCreate(fbName.c_str());
  if (node->framebuffer) {
    node->framebuffer->slots[FB_SLOT_COLOR0].texture = node->target;
    node->framebuffer->slots[FB_SLOT_COLOR0].mipShift = 0;
    node->framebuffer->dirty = 1;
    if (currentFramebuffer == node->framebuffer) setcurrent(node->framebuffer);
  }
  return node;
}

texgencustomfx::~texgencustomfx() {
  // The framebuffer goes with the node, before the base frees the target it names.
  if (currentFramebuffer == framebuffer) currentFramebuffer = nullptr;
  delete framebuffer;
  framebuffer = nullptr;
  grdProgramRelease(builtProgram);
}

void texgencustomfx::VariableChanged(Cvar* variable) {
  if (variable == &program) programCountdownEdited(programCountdown, true);
  else if (variable == &width || variable == &height || variable == &type) rebuild_texture();
}

// ---- target ----------------------------------------------------------------------------------

void texgencustomfx::rebuild_texture() {
  LOG_WARN_AS("rebuild_texture", "Rebuild Texture");
  // Each side within what the device makes, written back so the inspector shows what was made.
  const uint32_t maxSide = txtMaxSide2D();
  const uint32_t w = texgencustomSide(width.value[0], maxSide);
  const uint32_t h = texgencustomSide(height.value[0], maxSide);
  width.value[0] = float(w);
  height.value[0] = float(h);
  const int imageType = texgencustomImageType(type.value[0]);
  // Nobody may reach the old image once it is released.
  if (textureRecord) textureRecord->texture = nullptr;
  if (framebuffer) {
    framebuffer->slots[FB_SLOT_COLOR0].texture = nullptr;
    framebuffer->dirty = 1;
  }
  txtRelease(target);
  const std::string targetName = name + ":Output";
  if (gfxReady()) {
    target = txtCreate(targetName.c_str(), TEXTURE_2D, w, h, imageType);
  } else {
    target = new TextureDesc();
    txtDescInit(*target, TEXTURE_2D);
    target->width = w;
    target->height = h;
    target->type = imageType;
    target->name = targetName;
  }
  if (textureRecord) textureRecord->texture = target;
  if (outputPin) {
    outputPin->record = textureRecord;
    // Consumers sized their own targets from the old texture.
    graphNotifyInputChanged(outputPin->id);
  }
}

// ---- per frame -------------------------------------------------------------------------------

namespace {
// True when the program's stages read nothing but the quad, the transform and the generator's own
// parameters: the same parameters then draw the same picture. A program that reads the frame's
// time, the scene's tables or any image draws anew every frame.
bool readsOnlyItsParameters(const ShaderProgram* program) {
  static const std::unordered_set<std::string> kConstant = {"TransformParamsBuffer", "TexGenCustomParamsBuffer",
                                                            "VTXCoords", "VTXUV0"};
  for (const ShaderStagePtr& stage : {program->vertex, program->fragment}) {
    if (!stage) continue;
    const SpirvCompilationOutput& out = stage->output;
    if (!out.image_resources.empty() || !out.sampled_resources.empty()) return false;
    for (const auto& [name, resource] : out.buffer_resources)
      if (!kConstant.count(name)) return false;
    for (const auto& [name, resource] : out.uniform_buffer_resources)
      if (!kConstant.count(name)) return false;
  }
  return !program->geometry && !program->tessellation;
}

// True when the program reads what the layer's scene fills in the frame: the material or the light
// table (uploaded when the scene player begins its frame), or an image.
bool readsTheScene(const ShaderProgram* program) {
  static const std::unordered_set<std::string> kSceneTables = {"MaterialPropertiesDataBuffer", "LightPropertiesBuffer"};
  if (program->geometry || program->tessellation) return true;
  for (const ShaderStagePtr& stage : {program->vertex, program->fragment}) {
    if (!stage) continue;
    const SpirvCompilationOutput& out = stage->output;
    for (const auto& [name, resource] : out.image_resources)
      if (resource.referenced) return true;
    for (const auto& [name, resource] : out.sampled_resources)
      if (resource.referenced) return true;
    for (const auto& [name, resource] : out.buffer_resources)
      if (resource.referenced && kSceneTables.count(name)) return true;
    for (const auto& [name, resource] : out.uniform_buffer_resources)
      if (resource.referenced && kSceneTables.count(name)) return true;
  }
  return false;
}
}  // namespace

void texgencustomfx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  FunctionRegistration f;
  f.callback = [this](Camera*, const FrameContext& frame) { process_frame(frame.timestep); };
  f.owner = this;
  // A program that reads nothing of the scene draws before the frame's draws, which then show
  // what it drew for this frame.
  f.beforeDraws = !builtProgram || !readsTheScene(builtProgram);
  registry->functions.push_back(std::move(f));
}

void texgencustomfx::process_frame(Timestep timestep) {
  lastDrawn = 0;
  lastKept = 0;
  const std::string marker = name + ":Generate";
  gpuMarkerBegin(marker.c_str());
  // The program when the countdown says so.
  if (programCountdownStep(programCountdown, builtProgram != nullptr)) {
    // A replaced program may still be named by the frames in flight.
    grdProgramRelease(builtProgram);
    builtProgram = shaderProgramFromText(name, kVertexText, program.text, {});
    // A vertex output the program does not read is an interface mismatch for the validation
    // layer: such a program gets the quad without it.
    if (builtProgram && !builtProgram->error && builtProgram->fragment &&
        !readsLocatedInput(builtProgram->fragment->output.words)) {
      shaderProgramRelease(builtProgram);
      builtProgram = shaderProgramFromText(name, vertexTextWithoutUv(), program.text, {});
    }
    if (programBuilt(builtProgram)) {
      LOG_INFO_AS("process_frame", "Compiled shader for <%s> from:<%s>", name.c_str(), program.text.c_str());
      ui_event_log_add_line(event_log(), "Compiled shader for: %s", name.c_str());
    } else {
      // The shader layer told what went wrong, just above.
      LOG_WARN_AS("process_frame", "Shader for <%s> did not compile from:<%s>", name.c_str(), program.text.c_str());
      ui_event_log_add_line(event_log(), "Shader for %s did not compile", name.c_str());
    }
    shader_notes_update_labels(builtProgram, cvarBranch, {"Param1", "Param2"});
  }
  programReportBuildStatus(this, builtProgram);
  TexGenCustomParamsGPU params;
  params.resolution[0] = width.value[0];
  params.resolution[1] = height.value[0];
  params.resolutionInv[0] = width.value[0] > 0.0f ? 1.0f / width.value[0] : 0.0f;
  params.resolutionInv[1] = height.value[0] > 0.0f ? 1.0f / height.value[0] : 0.0f;
  params.param1 = param1.value[0];
  params.param2 = param2.value[0];
  // The target already holds what this frame would draw: nothing to do.
  if (builtProgram && !builtProgram->error && target && target->id && drawn.program == builtProgram->identifier &&
      drawn.target == target->id && std::memcmp(&drawn.params, &params, sizeof params) == 0 &&
      readsOnlyItsParameters(builtProgram)) {
    lastKept = 1;
    gpuMarkerEnd();
    return;
  }
  drawn = Drawn{};
  // The quad into the target.
  if (builtProgram && target && target->id && framebuffer) {
    const std::string timingName = std::string(kClassName) + ":" + name;
    GpuProfilerScope timing;
    GpuProfilerBegin(timing, timingName.c_str(), false);
    framebuffer->slots[FB_SLOT_COLOR0].texture = target;
    framebuffer->slots[FB_SLOT_COLOR0].mipShift = 0;
    framebuffer->dirty = 1;
    if (currentFramebuffer == framebuffer) {
      setcurrent(framebuffer);
    } else {
      fbPush();
      setcurrent(framebuffer);
      fbPop();
    }
    RenderContext context;
    if (BeginRenderGfx(context, builtProgram, framebuffer, postPassRenderState())) {
      const TexGenCustomTransformGPU transform = texgencustomTransform();
      ResourceSet buffers = bindSceneMaterialsAndLights();
      const float pair[2] = {timestep.time, timestep.delta};
      bindGlobalVariables(&buffers, pair);
      buffers["TransformParamsBuffer"] = BufferBinding::constants(&transform, sizeof transform);
      buffers["TexGenCustomParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
      BindBuffers(context, buffers);
      if (DrawQuad(context)) {
        lastDrawn = 1;
        drawn = Drawn{builtProgram->identifier, target->id, params};
      }
      // Left in the layout the surfaces sample it in: the draws that read it as a material texture
      // then need no barrier of their own in the middle of the G-buffer pass.
      TextureGpuRecord* record = txtTableFind(target->id);
      if (record && (record->usage & VK_IMAGE_USAGE_SAMPLED_BIT))
        ImageTransition(context, *record, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
      else BarrierImage(context, target->id);
      target->previewOrientation = 0;
    }
    EndRender(context);
    GpuProfilerEnd(timing);
  }
  gpuMarkerEnd();
}

// ---- install ---------------------------------------------------------------------------------

void install_texgencustomfx() { component_registry_install(texgencustomfx::kTypeIndex, &texgencustomfx::Create); }
