// The custom post effect.
//
//   texts .............. the fragment template, the default program, the vertex text
//   create ............. Create, the destructor, VariableChanged
//   hooks .............. setup_frame (the countdown), Render (one full-screen pass)
//   install ............ install_postcustomfx
#include "fx/image/postcustomfx.h"

#include <fmt/format.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/graph/registry.h"
#include "engine/graph/resource.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "fx/common/program_countdown.h"
#include "fx/image/post_effects_pass.h"
#include "fx/image/postprocess_hooks.h"

// ---- texts -----------------------------------------------------------------------------------

namespace {
// The fragment template: the user's text is pasted at the #inline line, after the source was
// sampled into outColor. Tab indentation, as the inspector shows it.
const char* const kFragmentTemplate =
    "\n"
    "\n"
    "in vec2 vTexcoord0;\n"
    "uniform sampler2D s_texture0;\n"
    "\n"
    "// user-provided images\n"
    "uniform sampler2D sImage1;\n"
    "uniform sampler2D sImage2;\n"
    "uniform sampler2D sImage3;\n"
    "\n"
    "struct PostprocessParams\n"
    "{\n"
    "\tvec2  resolution;\n"
    "\tvec2  inv_resolution;\n"
    "\n"
    "\tfloat param1;\n"
    "\tfloat param2;\n"
    "\tfloat _pad0;\n"
    "\tfloat _pad1;\n"
    "\t\n"
    "\tint   txt1_flip_y;\n"
    "\tint   txt2_flip_y;\n"
    "\tint   txt3_flip_y;\n"
    "\tint   _pad2;\n"
    "};\n"
    "\n"
    "layout (std140, row_major) uniform PostprocessParamsBuffer {\n"
    "\tPostprocessParams params;\n"
    "};\n"
    "\n"
    "\n"
    "layout(location = 0) out vec4 outColor;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\toutColor = texture(s_texture0, vTexcoord0);\n"
    "\tvec2 vTexcoord1 = vTexcoord0;\n"
    "\tvec2 vTexcoord2 = vTexcoord0;\n"
    "\tvec2 vTexcoord3 = vTexcoord0;\n"
    "\tif (params.txt1_flip_y != 0)\n"
    "\t\tvTexcoord1.y = 1.0 - vTexcoord1.y;\n"
    "\tif (params.txt2_flip_y != 0)\n"
    "\t\tvTexcoord2.y = 1.0 - vTexcoord2.y;\n"
    "\tif (params.txt3_flip_y != 0)\n"
    "\t\tvTexcoord3.y = 1.0 - vTexcoord3.y;\n"
    "\n"
    "\t// overwrite outColor\n"
    "#inline <INLINE_POSTPROCESS_BLOCK>\n"
    "\n"
    "}\n"
    "\n"
    "\n";

// The default "program": scales the source by "Param1".
const char* const kDefaultProgram =
    "\n"
    "{\n"
    "    outColor *= params.param1;\n"
    "}\n";

// The vertex text: the quad through the quad matrices, handing on its uv flipped so that v = 0
// is the top row of the source, as the fragment stage reads it.
const char* const kVertexText =
    "\n"
    "\n"
    "#version 430\n"
    "\n"
    "#include <shaders/materials/commons.glsl>\n"
    "#include <shaders/materials/commons_deferred.glsl>\n"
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
    "#ifndef SPIRV_ENABLED\n"
    "uniform int vtx_builtin_buffers = 0;\n"
    "#else\n"
    "#define vtx_builtin_buffers geometry_information.builtin_attribute_mask\n"
    "#endif\n"
    "\n"
    "layout(std140, row_major) uniform BasicDeferredParamsBuffer{\n"
    "\tBasicDeferredParams basic_params;\n"
    "};\n"
    "\n"
    "out vec2 vTexcoord0;\n"
    "\n"
    "void main() {\n"
    "\n"
    "\tgl_Position = basic_params.mProjection * basic_params.mModelview * vec4(vtx_coords_load(SYS_VertexIndex), "
    "1.0);\n"
    "\tvTexcoord0.xy = vtx_uv0_load(SYS_VertexIndex).xy;\n"
    "\n"
    "#ifdef SPIRV_VULKAN\n"
    "\tvTexcoord0.y = 1.0 - vTexcoord0.y;\n"
    "#endif\n"
    "}\n"
    "\n"
    "\n";
}  // namespace

// The three accessors hand out the file's constant texts, so a build never depends on what the
// "Template" cvar currently holds.
const char* postcustomfx::FragmentTemplate() { return kFragmentTemplate; }
const char* postcustomfx::VertexText() { return kVertexText; }
const char* postcustomfx::DefaultProgram() { return kDefaultProgram; }

// Fills the PostprocessParamsBuffer block that the template declares, with the source's pixel
// size, its reciprocal, the two parameters and the flip flags. Example: a 1920x1080 source gives
// resolution (1920, 1080) and invResolution (1/1920, 1/1080), about (0.000521, 0.000926).
PostprocessParamsGPU postcustomfxParams(const GFXAPI::Framebuffer* source, float param1, float param2,
                                        const int32_t (&flipY)[3]) {
  PostprocessParamsGPU p;
  const float w = float(fbGetWidth(source)), h = float(fbGetHeight(source));
  p.resolution[0] = w;
  p.resolution[1] = h;
  // A zero or missing size gives an inverse of 0 rather than an infinity.
  p.invResolution[0] = w > 0.0f ? 1.0f / w : 0.0f;
  p.invResolution[1] = h > 0.0f ? 1.0f / h : 0.0f;
  p.param1 = param1;
  p.param2 = param2;
  // Any non-zero flag, for example 5, is stored as 1, and zero stays 0; the template only tests
  // each flag against 0.
  for (int i = 0; i < 3; ++i) p.textureFlipY[i] = flipY[i] ? 1 : 0;
  return p;
}

// ---- create ----------------------------------------------------------------------------------

postcustomfx::postcustomfx(const std::string& componentName) : EngineComponent(kTypeIndex, componentName) {}

// The cvars are registered into whatever cvarTreeCurrent points at, so the node's own branch is
// made current for the registrations and the previous one is restored afterwards.
EngineComponent* postcustomfx::Create(const std::string& componentName) {
  auto* node = new postcustomfx(componentName);
  node->cvarBranch = new CvarTreeNode(componentName, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->cvarBranch;
  // Both parameters default to 1 in the range 0 to 10; with the default program (outColor *=
  // param1) a new node passes its source through unchanged.
  CvarTreeRegisterFloat(&node->param1, "Param1", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&node->param2, "Param2", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterResource(&node->texture1, "Texture1", std::string(), ResourceType_Texture);
  CvarTreeRegisterResource(&node->texture2, "Texture2", std::string(), ResourceType_Texture);
  CvarTreeRegisterResource(&node->texture3, "Texture3", std::string(), ResourceType_Texture);
  // "Template" only shows the template and is read-only; setup_frame builds from kFragmentTemplate
  // directly, so this cvar's text never reaches a build.
  CvarTreeRegisterText(&node->templateText, "Template", kFragmentTemplate);
  CvarTreeRegisterText(&node->program, "program", kDefaultProgram);
  node->param1.animatable = node->param2.animatable = true;
  node->templateText.read_only = true;
  // If no branch was current before, the root becomes current rather than leaving the pointer
  // null.
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->cvarBranch->owner = node;

  node->postOutput = node->AddOutputPin("post", ResourceType_Post);
  node->hooks = new PostprocessHooks();
  // Both hooks capture the raw node pointer, which stays valid because the destructor detaches the
  // record from the pin before deleting it; the setup hook ignores the camera and frame.
  node->hooks->setup = [node](Camera*, const FrameContext&) { node->setup_frame(); };
  // The render hook drops the camera, the pass and the frame context and forwards only the two
  // framebuffers.
  node->hooks->render = [node](Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass,
                               const FrameContext&) { node->Render(source, destination); };
  node->postOutput->record = node->hooks;
  node->UpdatePinLists();
  return node;
}

// The pin's record is cleared only while it is still this node's hooks, so a record set by other
// code stays in place.
postcustomfx::~postcustomfx() {
  if (postOutput && postOutput->record == hooks) postOutput->record = nullptr;
  delete hooks;
  // The built program goes through the deferred release, not a direct delete, because frames in
  // flight may still use it.
  grdProgramRelease(builtProgram);
  delete cvarBranch;
}

void postcustomfx::VariableChanged(Cvar* variable) {
  // Only edits of "program" restart the countdown; the parameters and textures are read again at
  // every render, so they need no rebuild.
  if (variable == &program) programCountdownEdited(programCountdown);
}

// ---- hooks -----------------------------------------------------------------------------------

void postcustomfx::setup_frame() {
  // Returns early unless the countdown, which is told whether a program already exists, says that
  // this step should build.
  if (!programCountdownStep(programCountdown, builtProgram != nullptr)) return;
  // The user's text becomes the INLINE_POSTPROCESS_BLOCK define, which the template's #inline line
  // pastes in after outColor has been sampled.
  const ShaderDefines defines = {{"INLINE_POSTPROCESS_BLOCK", program.text}};
  // A replaced program may still be named by the frames in flight.
  grdProgramRelease(builtProgram);
  // Releasing first and then assigning leaves builtProgram always holding the newest build, failed
  // or not; Render checks its error flag.
  builtProgram = shaderProgramFromText(name, kVertexText, kFragmentTemplate, defines);
  if (programBuilt(builtProgram)) LOG_INFO_AS("setup_frame", "Compiled shader from:<%s>", program.text.c_str());
  else LOG_WARN_AS("setup_frame", "Shader for <%s> did not compile from:<%s>", name.c_str(), program.text.c_str());
}

// The profiler label is "postcustomfx:<node name>", for example "postcustomfx:Blur" for a node
// named Blur.
void postcustomfx::Render(GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination) {
  const std::string label = fmt::format("{0}:{1}", "postcustomfx", name);
  gpuMarkerBegin(label.c_str());
  // A null source yields no colour texture, which the check below turns into an empty step.
  TextureDesc* sourceColor = source ? source->slots[FB_SLOT_COLOR0].texture : nullptr;
  // This call comes before the early return, so it runs on every step, including one with a
  // missing or failed program.
  programReportBuildStatus(this, builtProgram);
  // Each early exit closes the GPU marker opened above, keeping the begin and end calls paired.
  if (!builtProgram || builtProgram->error || !destination || !sourceColor) {
    gpuMarkerEnd();
    return;
  }

  // The user's images: white where a name gives no texture.
  TextureSet images;
  // The flags start at 0, so a slot that gets no texture keeps 0, as the header's block comment
  // states.
  int32_t flips[3] = {0, 0, 0};
  const Cvar* const names[3] = {&texture1, &texture2, &texture3};
  postEffectUserImages(names, images, flips);

  // Only the first component of each parameter cvar is read.
  const PostprocessParamsGPU params = postcustomfxParams(source, param1.value[0], param2.value[0], flips);
  // The scene's material and light bindings come first; the node's block is then added under the
  // uniform block name the template declares.
  ResourceSet buffers = bindSceneMaterialsAndLights();
  // params is a local of this call and stays alive through the pass below, which is the only draw
  // that uses it.
  buffers["PostprocessParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  postEffectUserPass(label, builtProgram, sourceColor, destination, buffers, images);
  gpuMarkerEnd();
}

// ---- install ---------------------------------------------------------------------------------

void install_postcustomfx() { component_registry_install(postcustomfx::kTypeIndex, &postcustomfx::Create); }
