// The displace post effect.
#include "fx/image/postdisplacefx.h"

#include <fmt/format.h>

#include <cstring>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader.h"
#include "fx/image/post_effects_pass.h"
#include "fx/image/postprocess_hooks.h"

postdisplacefx::postdisplacefx(const std::string& componentName) : EngineComponent(kTypeIndex, componentName) {}

// Registrations go to whatever tree cvarTreeCurrent points at, so it is switched to this node's
// tree for the settings and then put back, falling to the root when nothing was current before.
// The generic program built last has no defines and is what variantProgram falls back to.
EngineComponent* postdisplacefx::Create(const std::string& componentName) {
  auto* node = new postdisplacefx(componentName);
  node->tree = new CvarTreeNode(componentName, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->tree;
  const float one[2] = {1, 1}, zero[2] = {0, 0};
  CvarTreeRegisterFloat2(&node->radialStrength, "Radial Strength", one);
  CvarTreeRegisterFloat2(&node->offsetStrength, "Offset Strength", zero);
  CvarTreeRegisterFloat(&node->colorSeparation, "Color Separation", 0.0f, 0.0f, 10.0f);
  CvarTreeRegisterResource(&node->mask, "Mask", "", ResourceType_Texture);
  CvarTreeRegisterResource(&node->displacementImage, "Displacement Image", "", ResourceType_Texture);
  CvarTreeRegisterText(&node->includedTags, "included tags", "");
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->tree->owner = node;
  node->post = addPostOutputPin(node, node->hooks);
  node->UpdatePinLists();
  node->program = shaderProgramFromStageFiles("shaders/basic.vsh", "shaders/post/displace.fsh", "", "", "", {});
  return node;
}

// The generic program and every cached variant are released here, since variantProgram keeps each
// variant it builds for the node's lifetime.
postdisplacefx::~postdisplacefx() {
  removePostHooks(post, hooks);
  grdProgramRelease(program);
  for (auto& [key, p] : variants) grdProgramRelease(p);
  delete tree;
}

// postEffectFramebufferSize fills four floats: the destination's width and height, then their
// reciprocals. Every field is copied straight from the settings, except the tag mask and the two
// flip flags, which come from helpers.
PostDisplaceParams postDisplacePackParams(const postdisplacefx& node, const GFXAPI::Framebuffer* destination,
                                          const TextureDesc* mask, const TextureDesc* displacement) {
  PostDisplaceParams p{};
  float size[4];
  postEffectFramebufferSize(destination, size);
  p.size[0] = size[0];
  p.size[1] = size[1];
  p.invSize[0] = size[2];
  p.invSize[1] = size[3];
  p.offsetStrength[0] = node.offsetStrength.value[0];
  p.offsetStrength[1] = node.offsetStrength.value[1];
  p.radialStrength[0] = node.radialStrength.value[0];
  p.radialStrength[1] = node.radialStrength.value[1];
  p.colorSeparation = node.colorSeparation.value[0];
  p.tagMask = postEffectTagMask(node.includedTags.text);
  p.maskFlip = postEffectFlip(mask);
  p.displacementFlip = postEffectFlip(displacement);
  return p;
}

// The texture is made once and kept in a static for every node. Before the device is ready the
// call returns null and tries again on the next call. The value 0.5 in every channel is the
// displacement image's neutral value.
TextureDesc* postDisplaceNeutralDisplacement() {
  static TextureDesc* neutral = nullptr;
  if (!neutral && gfxReady()) {
    neutral = txtCreate("postdisplacefx:NoDisplacement", TEXTURE_2D, 1, 1, IMAGE_TYPE_RGBA16F);
    const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};  // exact in half precision
    txtClearColor(neutral->id, half);
  }
  return neutral;
}

// The comparisons are exact, so any non-zero separation, however small, makes the step draw. The
// mask is not tested: a mask alone changes nothing when the strengths are neutral.
bool postdisplacefx::PassesThrough() const {
  return radialStrength.value[0] == 1.0f && radialStrength.value[1] == 1.0f && offsetStrength.value[0] == 0.0f &&
         offsetStrength.value[1] == 0.0f && colorSeparation.value[0] == 0.0f && !postEffectTexture(displacementImage);
}

// Bit 1 of the key adds NO_SEPARATION and bit 2 adds NO_DISPLACEMENT, so key 3 builds the program
// with both. A failed build is cached as well, so it is not retried each frame, and the generic
// program is returned in its place.
ShaderProgram* postdisplacefx::variantProgram(int key) {
  auto found = variants.find(key);
  if (found == variants.end()) {
    ShaderDefines defines;
    if (key & 1) defines["NO_SEPARATION"] = "1";
    if (key & 2) defines["NO_DISPLACEMENT"] = "1";
    found = variants
                .emplace(key, shaderProgramFromStageFiles("shaders/basic.vsh", "shaders/post/displace.fsh", "", "", "",
                                                          defines))
                .first;
  }
  ShaderProgram* p = found->second;
  return p && !p->error ? p : program;
}

void postdisplacefx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass,
                            const FrameContext&) {
  const std::string label = fmt::format("postdisplacefx:{0}", name);
  gpuMarkerBegin(label.c_str());
  TextureDesc* maskTexture = postEffectTexture(mask);
  TextureDesc* displacementTexture = postEffectTexture(displacementImage);
  TextureDesc* colour = source ? source->slots[FB_SLOT_COLOR0].texture : nullptr;
  // "Color Separation" may be keyed: the prewarm draws the variant with the other choice first, so
  // that both exist before the show. A named image not there yet is read (its neutral stand-in).
  const int key = (colorSeparation.value[0] == 0.0f ? 1 : 0) | (displacementImage.text.empty() ? 2 : 0);
  // Only the separation bit is flipped for the prewarm draw. The real key is drawn second, so the
  // destination ends up holding this frame's result.
  if (buildPrewarming() && colour && destination) draw(colour, destination, maskTexture, displacementTexture, key ^ 1);
  draw(colour, destination, maskTexture, displacementTexture, key);
  gpuMarkerEnd();
}

// The key here carries only bit 2, never NO_SEPARATION, so the folded read always separates the
// colours. The images are cleared first so that no bindings are left from an earlier step. The
// block is copied byte for byte into the step's constants.
bool postdisplacefx::LeaveSourceRead(GFXAPI::Framebuffer* destination, PostFoldedStep& read) {
  TextureDesc* maskTexture = postEffectTexture(mask);
  TextureDesc* displacementTexture = postEffectTexture(displacementImage);
  read.defines = {{"SOURCE_READ_DISPLACE", "1"}};
  read.key = displacementImage.text.empty() ? 2 : 0;
  if (read.key & 2) read.defines["NO_DISPLACEMENT"] = "1";
  const PostDisplaceParams params = postDisplacePackParams(*this, destination, maskTexture, displacementTexture);
  read.block = "PostDisplaceParamsBuffer";
  read.constants.resize(sizeof params);
  std::memcpy(read.constants.data(), &params, sizeof params);
  read.images.clear();
  read.images["sImageMask"] =
      ImageBinding::fromTextureMip0(maskTexture ? maskTexture : txtFallbackWhite(), SAMPLER_LINEAR_CLAMP);
  read.images["sImageDisplacement"] = ImageBinding::fromTextureMip0(
      displacementTexture ? displacementTexture : postDisplaceNeutralDisplacement(), SAMPLER_LINEAR_CLAMP);
  return true;
}

void postdisplacefx::draw(TextureDesc* colour, GFXAPI::Framebuffer* destination, TextureDesc* maskTexture,
                          TextureDesc* displacementTexture, int key) {
  const std::string label = fmt::format("postdisplacefx:{0}", name);
  RenderContext context;
  // Nothing is drawn, and the destination is left as it was, without a source colour, without a
  // destination, or when the render cannot begin.
  if (colour && destination && BeginRenderGfx(context, variantProgram(key), destination, postPassRenderState())) {
    GpuProfilerScope scope(label.c_str(), false);
    const PostDisplaceParams params = postDisplacePackParams(*this, destination, maskTexture, displacementTexture);
    ResourceSet buffers;
    buffers["PostDisplaceParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
    // The shader reads both images whatever the settings: absent ones get their neutral stand-ins.
    TextureSet images;
    images["sImageMask"] =
        ImageBinding::fromTextureMip0(maskTexture ? maskTexture : txtFallbackWhite(), SAMPLER_LINEAR_CLAMP);
    images["sImageDisplacement"] = ImageBinding::fromTextureMip0(
        displacementTexture ? displacementTexture : postDisplaceNeutralDisplacement(), SAMPLER_LINEAR_CLAMP);
    BindBuffers(context, buffers);
    BindImages(context, images);
    // DrawQuad binds the source colour itself, so only the block and the two extra images are
    // bound above.
    DrawQuad(context, colour);
    GpuProfilerEnd(scope);
    EndRender(context);
  }
}

// Create is registered under type index 50.
void install_postdisplacefx() { component_registry_install(postdisplacefx::kTypeIndex, &postdisplacefx::Create); }
