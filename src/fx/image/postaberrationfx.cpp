// The aberration post effect.
#include "fx/image/postaberrationfx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/program_library.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/shaders/shader.h"
#include "fx/image/post_effects_pass.h"
#include "fx/image/postprocess_hooks.h"

postaberrationfx::postaberrationfx(const std::string& componentName) : EngineComponent(kTypeIndex, componentName) {}

EngineComponent* postaberrationfx::Create(const std::string& componentName) {
  auto* node = new postaberrationfx(componentName);
  node->tree = new CvarTreeNode(componentName, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->tree;
  CvarTreeRegisterFloat(&node->strength, "Strength", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&node->spread, "Spread", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterText(&node->includedTags, "included tags", "");
  CvarTreeRegisterFloat(&node->taps, "Taps", 8.0f, 2.0f, 12.0f);
  node->strength.animatable = node->spread.animatable = true;
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->tree->owner = node;
  node->post = addPostOutputPin(node, node->hooks);
  node->UpdatePinLists();
  node->program = shaderProgramFromStageFiles("shaders/basic_composite.vsh", "shaders/blur/radial.fsh", "", "", "", {});
  return node;
}

postaberrationfx::~postaberrationfx() {
  removePostHooks(post, hooks);
  grdProgramRelease(program);
  delete tree;
}

PostAberrationParams postAberrationPackParams(const postaberrationfx& node, const GFXAPI::Framebuffer* destination) {
  PostAberrationParams p{};
  float size[4];
  postEffectFramebufferSize(destination, size);
  p.size[0] = size[0];
  p.size[1] = size[1];
  p.invSize[0] = size[2];
  p.invSize[1] = size[3];
  p.strength = node.strength.value[0];
  p.spread = node.spread.value[0];
  p.tagMask = postEffectTagMask(node.includedTags.text);
  return p;
}

int postAberrationTaps(float taps) {
  const int wanted = taps == taps ? int(std::lround(taps)) : 12;  // NaN: all taps
  return renderSampleCount(std::clamp(wanted, 2, 12), 12);
}

bool postaberrationfx::PassesThrough() const { return strength.value[0] == 0.0f; }

void postaberrationfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass,
                              const FrameContext& frame) {
  const std::string label = fmt::format("postaberrationfx:{0}", name);
  gpuMarkerBegin(label.c_str());
  TextureDesc* colour = source ? source->slots[FB_SLOT_COLOR0].texture : nullptr;
  // Fewer taps than the full 12: that variant from the shared library.
  const int n = postAberrationTaps(taps.value[0]);
  ShaderProgram* drawn = n < 12 ? programLibraryGraphics("shaders/basic_composite.vsh", "shaders/blur/radial.fsh",
                                                         {{"ABERRATION_TAPS", std::to_string(n)}})
                                : program;
  RenderContext context;
  if (colour && destination && drawn && BeginRenderGfx(context, drawn, destination, postPassRenderState())) {
    GpuProfilerScope scope(label.c_str(), false);
    const PostAberrationParams params = postAberrationPackParams(*this, destination);
    ResourceSet buffers = bindSceneMaterialsAndLights();
    const float pair[2] = {frame.timestep.time, frame.timestep.delta};
    bindGlobalVariables(&buffers, pair);
    buffers["PostAberrationParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
    BindBuffers(context, buffers);
    DrawQuad(context, colour);
    if (TextureDesc* written = destination->slots[FB_SLOT_COLOR0].texture) BarrierImage(context, written->id);
    GpuProfilerEnd(scope);
    EndRender(context);
  }
  gpuMarkerEnd();
}

void install_postaberrationfx() { component_registry_install(postaberrationfx::kTypeIndex, &postaberrationfx::Create); }
