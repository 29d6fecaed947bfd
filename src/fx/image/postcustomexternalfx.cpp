// The external-shader post effect.
//
//   create ............. Create, the destructor
//   program ............ RebuildDependencies, VariableChanged
//   render ............. the block, the G-buffer images, Render
//   install ............ install_postcustomexternalfx
#include "fx/image/postcustomexternalfx.h"

#include <fmt/format.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/render_helpers.h"
#include "engine/shaders/shader.h"
#include "fx/image/post_effects_pass.h"

// ---- create ----------------------------------------------------------------------------------

postcustomexternalfx::postcustomexternalfx(const std::string& componentName)
    : EngineComponent(kTypeIndex, componentName) {}

EngineComponent* postcustomexternalfx::Create(const std::string& componentName) {
  auto* node = new postcustomexternalfx(componentName);
  node->tree = new CvarTreeNode(componentName, nullptr);
  // The registration calls below add to whichever tree cvarTreeCurrent names, so it is pointed at
  // this node's tree and restored afterwards, to the root when nothing was current.
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->tree;
  static const char* const kParamNames[4] = {"Param 1", "Param 2", "Param 3", "Param 4"};
  for (int i = 0; i < 4; ++i) {
    // Each param defaults to 1 within 0..10 and can be animated.
    CvarTreeRegisterFloat(&node->param[i], kParamNames[i], 1.0f, 0.0f, 10.0f);
    node->param[i].animatable = true;
  }
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterColor(&node->color1, "Color 1", white);
  CvarTreeRegisterColor(&node->color2, "Color 2", white);
  CvarTreeRegisterResource(&node->texture1, "Texture 1", std::string(), ResourceType_Texture);
  CvarTreeRegisterResource(&node->texture2, "Texture 2", std::string(), ResourceType_Texture);
  CvarTreeRegisterResource(&node->texture3, "Texture 3", std::string(), ResourceType_Texture);
  // The path starts at kDefaultPath; RebuildDependencies refuses any path outside the asset
  // folder.
  CvarTreeRegisterText(&node->path, "path", kDefaultPath);
  node->path.multiline = false;
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->tree->owner = node;

  // The pin's record is the hooks object, so whatever reads the pin reaches Render through
  // hooks.render.
  node->post = node->AddOutputPin("post", ResourceType_Post);
  node->hooks.setup = [](Camera*, const FrameContext&) {};
  // setup does nothing; render passes the frame's renderer on, so Render can bind that renderer's
  // G-buffer images.
  node->hooks.render = [node](Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass,
                              const FrameContext& frame) { node->Render(source, destination, frame.renderer); };
  node->post->record = &node->hooks;
  node->UpdatePinLists();
  // A node added in the editor is neither rebuilt nor loaded: it draws from its first frame.
  node->RebuildDependencies();
  return node;
}

postcustomexternalfx::~postcustomexternalfx() {
  // The record is cleared only while it still names this node's hooks, so a record set elsewhere
  // is left alone.
  if (post && post->record == &hooks) post->record = nullptr;
  grdProgramRelease(program);
  delete tree;
}

// ---- program ---------------------------------------------------------------------------------

void postcustomexternalfx::RebuildDependencies() {
  // A replaced program may still be named by the frames in flight.
  grdProgramRelease(program);
  // Cleared first, so every early return leaves no program and Render then draws nothing.
  program = nullptr;
  // The check runs before any build: a path outside the assets logs an error and sets the error
  // status, and nothing is built.
  if (!dataPathIsInsideAssets(path.text)) {
    LOG_ERROR("Post effect <%s>: shader path <%s> is not inside the asset folder; nothing is built", name.c_str(),
              path.text.c_str());
    componentReportStatus(this, kComponentStatusError,
                          fmt::format("Path <{0}> is not inside the asset folder", path.text));
    return;
  }
  // A failed build is reported through the status; Render skips a program whose error flag is set.
  program = shaderProgramFromFiles(kVertexPath, path.text, {});
  if (program->error)
    componentReportStatus(this, kComponentStatusError, fmt::format("Shader <{0}> did not build", path.text));
}

void postcustomexternalfx::VariableChanged(Cvar* variable) {
  // Only a change of path rebuilds; params, colours and textures are read fresh at each draw.
  if (variable == &path) RebuildDependencies();
}

// ---- render ----------------------------------------------------------------------------------

CustomPostprocessParams postCustomExternalPackParams(const postcustomexternalfx& node, const int32_t (&flipY)[3]) {
  CustomPostprocessParams p;
  for (int i = 0; i < 4; ++i) {
    // Only the first component of each param is used, and all four components of each colour.
    p.param[i] = node.param[i].value[0];
    p.color1[i] = node.color1.value[i];
    p.color2[i] = node.color2.value[i];
  }
  // Any nonzero flip becomes exactly 1 for the shader's integer fields.
  for (int i = 0; i < 3; ++i) p.textureFlipY[i] = flipY[i] ? 1 : 0;
  return p;
}

namespace {
// The G-buffer of the renderer drawing the frame the chain runs in, and its shadow image, by the names
// the shaders declare (nearest clamp, mip 0). Without a renderer or before its layer targets
// exist nothing is added: a shader that reads them is refused at the draw ("Missing:<...>").
void addGBufferImages(TextureSet& images, const DeferredRenderer* r) {
  // Without a renderer, no G-buffer names are bound.
  if (!r) return;
  auto add = [&images](const char* name, const GFXAPI::Framebuffer* fb, int slot) {
    const TextureDesc* t = fb ? fb->slots[slot].texture : nullptr;
    // A slot without a texture, or with a texture of id 0, is skipped rather than bound.
    if (t && t->id) images[name] = ImageBinding::fromTextureMip0(t, SAMPLER_NEAREST_CLAMP);
  };
  add("sAlbedo", r->fbDeep, FB_SLOT_COLOR0);
  add("sTextureDepth", r->fbDeep, FB_SLOT_DEPTH);
  add("sNormalMaterial", r->fbDeep, FB_SLOT_COLOR1);
  add("sMetalnessRoughnessMaterialTags", r->fbDeep, FB_SLOT_COLOR2);
  // The shadow image comes from the separate shadow framebuffer, from its COLOR0 slot.
  add("sShadow", r->fbDeepShadow, FB_SLOT_COLOR0);
}
}  // namespace

void postcustomexternalfx::Render(GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                                  const DeferredRenderer* renderer) {
  const std::string label = fmt::format("{0}:{1}", "postcustomexternalfx", name);
  gpuMarkerBegin(label.c_str());
  TextureDesc* sourceColour = source ? source->slots[FB_SLOT_COLOR0].texture : nullptr;
  // With no usable program, destination or source colour, only the GPU marker is emitted, and it
  // is closed before returning.
  if (!program || program->error || !destination || !sourceColour) {
    gpuMarkerEnd();
    return;
  }

  TextureSet images;
  int32_t flips[3] = {0, 0, 0};
  const Cvar* const names[3] = {&texture1, &texture2, &texture3};
  // User images are added first, then the G-buffer names; the names differ, so neither overwrites
  // the other.
  postEffectUserImages(names, images, flips);
  addGBufferImages(images, renderer);

  // The block takes the flips that postEffectUserImages just computed, so the flags match the
  // textures bound in this draw.
  const CustomPostprocessParams params = postCustomExternalPackParams(*this, flips);
  ResourceSet buffers = bindSceneMaterialsAndLights();
  // The parameter block is added on top of the scene materials and lights bindings.
  buffers["CustomPostprocessParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  postEffectUserPass(label, program, sourceColour, destination, buffers, images);
  gpuMarkerEnd();
}

// ---- install ---------------------------------------------------------------------------------

void install_postcustomexternalfx() {
  // Registers Create under kTypeIndex, so the registry can build this node from its type index.
  component_registry_install(postcustomexternalfx::kTypeIndex, &postcustomexternalfx::Create);
}
