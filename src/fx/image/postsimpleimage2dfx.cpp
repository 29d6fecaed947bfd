// The simple image 2D post effect.
#include "fx/image/postsimpleimage2dfx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/render_context.h"
#include "engine/core/math.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader.h"
#include "fx/image/post_effects_pass.h"
#include "fx/image/postprocess_hooks.h"

namespace {
const char* kOperations[] = {"Replace", "Add", "Multiply", "Blend", "Negative", nullptr};

bool on(const Cvar& cvar) { return cvar.value[0] > 0.5f; }
}  // namespace

postsimpleimage2dfx::postsimpleimage2dfx(const std::string& componentName)
    : EngineComponent(kTypeIndex, componentName) {}

EngineComponent* postsimpleimage2dfx::Create(const std::string& componentName) {
  auto* node = new postsimpleimage2dfx(componentName);
  node->tree = new CvarTreeNode(componentName, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->tree;
  CvarTreeRegisterEnum(&node->operation, "Operation", kOperations, 0);
  CvarTreeRegisterResource(&node->colorTexture, "Color Texture", "", ResourceType_Texture);
  CvarTreeRegisterResource(&node->alphaTexture, "Alpha Texture", "", ResourceType_Texture);
  CvarTreeRegisterBool(&node->colorAsAlpha, "Color As Alpha", 0.0f);
  CvarTreeRegisterBool(&node->colorRepeat, "Color Repeat", 0.0f);
  CvarTreeRegisterBool(&node->alphaRepeat, "Alpha Repeat", 0.0f);
  CvarTreeRegisterFloat(&node->colorScale, "Color Scale", 1.0f, -5.0f, 5.0f);
  CvarTreeRegisterFloat(&node->colorBase, "Color Base", 0.0f, -5.0f, 5.0f);
  CvarTreeRegisterFloat(&node->alphaScale, "Alpha Scale", 1.0f, -5.0f, 5.0f);
  CvarTreeRegisterFloat(&node->alphaBase, "Alpha Base", 0.0f, -5.0f, 5.0f);
  CvarTreeRegisterFloat(&node->saturation, "Saturation", 1.0f, 0.0f, 3.0f);
  for (Cvar* keyable : {&node->colorScale, &node->colorBase, &node->alphaScale, &node->alphaBase, &node->saturation})
    keyable->animatable = true;

  node->transformBranch = CvarTreeFindBranch("Transform", 1, nullptr);
  if (!node->transformBranch) {
    CvarTreePushBranch("Transform");
    node->transformBranch = cvarTreeCurrent;
  }
  cvarTreeCurrent = node->transformBranch;
  const float one[2] = {1, 1}, zero[2] = {0, 0};
  CvarTreeRegisterFloat(&node->colorRotation, "Color Rotation", 0.0f, -360.0f, 360.0f);
  CvarTreeRegisterFloat2(&node->colorPlacement, "Color Scale", one);
  CvarTreeRegisterFloat2(&node->colorTranslation, "Color Translation", zero);
  CvarTreeRegisterFloat(&node->alphaRotation, "Alpha Rotation", 0.0f, -360.0f, 360.0f);
  CvarTreeRegisterFloat2(&node->alphaPlacement, "Alpha Scale", one);
  CvarTreeRegisterFloat2(&node->alphaTranslation, "Alpha Translation", zero);
  CvarTreeRegisterBool(&node->linkAlpha, "Link Alpha To Color Transform", 1.0f);
  for (Cvar* placed : {&node->colorRotation, &node->colorPlacement, &node->colorTranslation, &node->alphaRotation,
                       &node->alphaPlacement, &node->alphaTranslation})
    placed->animatable = placed->fine_step = true;
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->tree->owner = node;
  node->transformBranch->owner = node;

  node->post = addPostOutputPin(node, node->hooks);
  node->UpdatePinLists();
  node->program =
      shaderProgramFromStageFiles("shaders/basic_composite.vsh", "shaders/post/simple_image_2d.fsh", "", "", "", {});
  return node;
}

postsimpleimage2dfx::~postsimpleimage2dfx() {
  removePostHooks(post, hooks);
  grdProgramRelease(program);
  for (auto& [key, p] : variants) grdProgramRelease(p);
  delete tree;  // the "Transform" branch with it
}

PostSimpleImage2DParams postSimpleImage2DPackParams(const postsimpleimage2dfx& node, const GFXAPI::Framebuffer* source,
                                                    const TextureDesc* colour, const TextureDesc* alpha) {
  PostSimpleImage2DParams p{};
  p.operation = CvarValueToInt(node.operation.value[0]);
  p.colorAsAlpha = on(node.colorAsAlpha) ? 1 : 0;
  p.colorScale = node.colorScale.value[0];
  p.colorBase = node.colorBase.value[0];
  p.alphaScale = node.alphaScale.value[0];
  p.alphaBase = node.alphaBase.value[0];
  p.colorRepeat = on(node.colorRepeat) ? 1 : 0;
  p.alphaRepeat = on(node.alphaRepeat) ? 1 : 0;
  auto aspect = [](const TextureDesc* t) { return t && t->height ? float(t->width) / float(t->height) : 1.0f; };
  p.hasColor = colour ? 1 : 0;
  p.hasAlpha = alpha ? 1 : 0;
  p.colorAspect = aspect(colour);
  p.alphaAspect = aspect(alpha);
  p.colorFlip = postEffectFlip(colour);
  p.alphaFlip = postEffectFlip(alpha);

  // With the link on, the alpha texture is placed exactly as the colour texture.
  const bool linked = on(node.linkAlpha);
  const Cvar& alphaRotation = linked ? node.colorRotation : node.alphaRotation;
  const Cvar& alphaTranslation = linked ? node.colorTranslation : node.alphaTranslation;
  const Cvar& alphaPlacement = linked ? node.colorPlacement : node.alphaPlacement;
  p.colorRotation = node.colorRotation.value[0];
  p.alphaRotation = alphaRotation.value[0];
  for (int i = 0; i < 2; ++i) {
    p.colorTranslation[i] = node.colorTranslation.value[i];
    p.colorPlacementScale[i] = node.colorPlacement.value[i];
    p.alphaTranslation[i] = alphaTranslation.value[i];
    p.alphaPlacementScale[i] = alphaPlacement.value[i];
  }
  Matrix m;
  MatrixFromEulerDegrees(&m, 0.0f, 0.0f, p.colorRotation);
  std::memcpy(p.colorRotationMatrix, m.m, sizeof m.m);
  MatrixFromEulerDegrees(&m, 0.0f, 0.0f, p.alphaRotation);
  std::memcpy(p.alphaRotationMatrix, m.m, sizeof m.m);

  float size[4];
  postEffectFramebufferSize(source, size);
  p.size[0] = size[0];
  p.size[1] = size[1];
  p.invSize[0] = size[2];
  p.invSize[1] = size[3];
  p.saturation = node.saturation.value[0];
  return p;
}

TextureSet postSimpleImage2DImages(const postsimpleimage2dfx& node, const TextureDesc* colour, const TextureDesc* alpha,
                                   const TextureDesc* sourceColour) {
  TextureSet images;
  // The fallback is sampled with repeat: it is white everywhere, border included.
  images["sImageColor"] =
      ImageBinding::fromTextureMip0(colour ? colour : txtFallbackWhite(),
                                    !colour || on(node.colorRepeat) ? SAMPLER_LINEAR_REPEAT : SAMPLER_LINEAR_BORDER);
  images["sImageAlpha"] =
      ImageBinding::fromTextureMip0(alpha ? alpha : txtFallbackWhite(),
                                    !alpha || on(node.alphaRepeat) ? SAMPLER_LINEAR_REPEAT : SAMPLER_LINEAR_BORDER);
  if (sourceColour) images["sImageSource"] = ImageBinding::fromTextureMip0(sourceColour, SAMPLER_LINEAR_BORDER);
  return images;
}

PostSimpleImage2DVariant postSimpleImage2DVariant(const postsimpleimage2dfx& node, const GFXAPI::Framebuffer* source,
                                                  const GFXAPI::Framebuffer* destination) {
  // Only settings that no key animates choose the variant, so the prewarm's frames build every
  // variant the show draws. A texture named but not there yet is read (the white fallback).
  PostSimpleImage2DVariant v;
  v.operation = std::clamp(CvarValueToInt(node.operation.value[0]), 0, 4);
  const std::string& colourName = node.colorTexture.text;
  const std::string& alphaName = node.alphaTexture.text;
  v.noColor = colourName.empty();
  const bool sharedTexture = !colourName.empty() && alphaName == colourName && on(node.linkAlpha) &&
                             on(node.colorRepeat) == on(node.alphaRepeat);
  v.alphaShared = on(node.colorAsAlpha) || sharedTexture;
  v.noAlpha = !v.alphaShared && alphaName.empty();
  v.sourceFetch = source && destination && fbGetWidth(source) == fbGetWidth(destination) &&
                  fbGetHeight(source) == fbGetHeight(destination);
  return v;
}

ShaderDefines postSimpleImage2DDefines(const PostSimpleImage2DVariant& v) {
  ShaderDefines defines;
  if (v.inPlaceAdd) defines["IN_PLACE_ADD"] = "1";
  defines["OPERATION"] = std::to_string(v.operation);
  if (v.noColor) defines["NO_COLOR"] = "1";
  if (v.alphaShared) defines["ALPHA_SHARED"] = "1";
  if (v.noAlpha) defines["NO_ALPHA"] = "1";
  if (v.sourceFetch) defines["SOURCE_FETCH"] = "1";
  return defines;
}

// The program of a variant, built the first time a frame (the prewarm's, as a rule) asks for it;
// the generic program when it fails to build.
ShaderProgram* postsimpleimage2dfx::variantProgram(const PostSimpleImage2DVariant& v) {
  const int key = v.key();
  auto found = variants.find(key);
  if (found == variants.end()) {
    ShaderProgram* built = shaderProgramFromStageFiles(
        "shaders/basic_composite.vsh", "shaders/post/simple_image_2d.fsh", "", "", "", postSimpleImage2DDefines(v));
    found = variants.emplace(key, built).first;
  }
  ShaderProgram* p = found->second;
  return p && !p->error ? p : program;
}

bool postsimpleimage2dfx::PassesThrough() const {
  if (saturation.value[0] != 1.0f) return false;
  // A weight scale of 0: the weight is the base, whatever the textures hold.
  if (alphaScale.value[0] == 0.0f && std::clamp(alphaBase.value[0], 0.0f, 1.0f) == 0.0f) return true;
  // Without a colour texture (a layer not drawn this frame, say) the colour read is white and
  // covers the image; the alpha read is white as well unless an alpha texture is there. A weight
  // of 0 then leaves every operation at the source, which "Saturation" 1 keeps as it is.
  if (saturation.value[0] != 1.0f || postEffectTexture(colorTexture)) return false;
  if (!on(colorAsAlpha) && postEffectTexture(alphaTexture)) return false;
  return std::clamp(alphaScale.value[0] + alphaBase.value[0], 0.0f, 1.0f) == 0.0f;
}

bool postsimpleimage2dfx::LeaveOverlay(GFXAPI::Framebuffer* destination, PostFoldedStep& overlay) {
  TextureDesc* colour = postEffectTexture(colorTexture);
  TextureDesc* alpha = postEffectTexture(alphaTexture);
  PostSimpleImage2DVariant v = postSimpleImage2DVariant(*this, destination, destination);
  v.sourceFetch = false;  // the step before has the pixel's source value itself
  overlay.defines = postSimpleImage2DDefines(v);
  overlay.defines["OVERLAY_SIMPLE_IMAGE_2D"] = "1";
  overlay.key = v.key();
  // The block's size is the step's source's, which is the destination of the step before.
  const PostSimpleImage2DParams params = postSimpleImage2DPackParams(*this, destination, colour, alpha);
  overlay.block = "PostprocessParamsBuffer";
  overlay.constants.resize(sizeof params);
  std::memcpy(overlay.constants.data(), &params, sizeof params);
  overlay.images = postSimpleImage2DImages(*this, colour, alpha, nullptr);
  return true;
}

void postsimpleimage2dfx::PlacementRectangle(float width, float height, const TextureDesc* colour,
                                             float rect[4]) const {
  // The placement's half extents in the image's square units (height 1), turned by the rotation
  // (its bounding box), then in uv about the placement's centre.
  const float textureAspect = colour && colour->height ? float(colour->width) / float(colour->height) : 1.0f;
  const float imageAspect = height > 0.0f ? width / height : 1.0f;
  const float hx = 0.5f * textureAspect * std::fabs(colorPlacement.value[0]);
  const float hy = 0.5f * std::fabs(colorPlacement.value[1]);
  const float turn = colorRotation.value[0] * 0.017453292519943295f;
  const float c = std::fabs(std::cos(turn)), s = std::fabs(std::sin(turn));
  const float ux = (c * hx + s * hy) / imageAspect, uy = s * hx + c * hy;
  const float cx = 0.5f + colorTranslation.value[0], cy = 0.5f + colorTranslation.value[1];
  rect[0] = std::clamp(std::floor((cx - ux) * width) - 1.0f, 0.0f, width);
  rect[1] = std::clamp(std::floor((cy - uy) * height) - 1.0f, 0.0f, height);
  rect[2] = std::clamp(std::ceil((cx + ux) * width) + 1.0f, 0.0f, width);
  rect[3] = std::clamp(std::ceil((cy + uy) * height) + 1.0f, 0.0f, height);
  if (!(rect[2] > rect[0] && rect[3] > rect[1])) rect[0] = rect[1] = rect[2] = rect[3] = 0.0f;  // NaN too
}

namespace {
// The settings that let the step draw in place ("Add", a colour texture named that does not
// repeat); "Saturation" 1 and the texture's presence are checked each frame.
bool inPlaceSettings(const postsimpleimage2dfx& node) {
  return CvarValueToInt(node.operation.value[0]) == 1 && !node.colorTexture.text.empty() && !on(node.colorRepeat);
}
}  // namespace

bool postsimpleimage2dfx::RenderInPlace(Camera*, GFXAPI::Framebuffer* current, const FrameContext&) {
  lastInPlace = false;
  TextureDesc* colour = postEffectTexture(colorTexture);
  if (renderQuality.fullCost || !inPlaceSettings(*this) || saturation.value[0] != 1.0f || !colour || !current)
    return false;
  drawInPlace(current, colour);
  lastInPlace = true;
  return true;
}

void postsimpleimage2dfx::drawInPlace(GFXAPI::Framebuffer* current, TextureDesc* colour) {
  const std::string label = fmt::format("postsimpleimage2dfx:{0}", name);
  gpuMarkerBegin(label.c_str());
  TextureDesc* alpha = postEffectTexture(alphaTexture);
  const float width = float(fbGetWidth(current)), height = float(fbGetHeight(current));
  float rect[4];
  PlacementRectangle(width, height, colour, rect);
  PostSimpleImage2DVariant v = postSimpleImage2DVariant(*this, current, current);
  v.sourceFetch = false;
  v.inPlaceAdd = true;
  ShaderProgram* drawn = variantProgram(v);
  RenderContext context;
  RenderState state = postPassRenderState();
  state.blendOp = 1;  // add: the destination plus colour x weight
  state.srcBlend = state.dstBlend = 1;
  if (rect[2] > rect[0] && drawn && drawn != program && BeginRenderGfx(context, drawn, current, state)) {
    GpuProfilerScope scope(label.c_str(), false);
    const TextureSet images = postSimpleImage2DImages(*this, colour, alpha, nullptr);
    const PostSimpleImage2DParams params = postSimpleImage2DPackParams(*this, current, colour, alpha);
    ResourceSet buffers;
    buffers["PostprocessParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
    // The quad over the rectangle: the unit quad scaled and moved in clip space (the viewport
    // runs its rows from the bottom, so clip y 1 is the top row).
    float quad[56];
    std::copy_n(drawQuadDefaultParams(), 56, quad);
    const float x0 = 2.0f * rect[0] / width - 1.0f, x1 = 2.0f * rect[2] / width - 1.0f;
    const float y0 = 1.0f - 2.0f * rect[1] / height, y1 = 1.0f - 2.0f * rect[3] / height;
    quad[32] = x1 - x0;
    quad[35] = 0.5f * (x0 + x1);
    quad[37] = y1 - y0;
    quad[39] = 0.5f * (y0 + y1);
    buffers["BasicDeferredParamsBuffer"] = BufferBinding::constants(quad, sizeof quad);
    BindBuffers(context, buffers);
    BindImages(context, images);
    DrawQuad(context, nullptr);
    GpuProfilerEnd(scope);
    EndRender(context);
  }
  gpuMarkerEnd();
}

void postsimpleimage2dfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass,
                                 const FrameContext&) {
  // The prewarm also draws the in-place variant (onto the destination, which the plain draw then
  // covers), so that it is there when the chain draws the step in place.
  if (buildPrewarming() && destination && inPlaceSettings(*this))
    drawInPlace(destination, postEffectTexture(colorTexture) ? postEffectTexture(colorTexture) : txtFallbackWhite());
  const std::string label = fmt::format("postsimpleimage2dfx:{0}", name);
  gpuMarkerBegin(label.c_str());
  TextureDesc* sourceColour = source ? source->slots[FB_SLOT_COLOR0].texture : nullptr;
  if (program && !program->error && sourceColour && destination) {
    TextureDesc* colour = postEffectTexture(colorTexture);
    TextureDesc* alpha = postEffectTexture(alphaTexture);
    const TextureSet images = postSimpleImage2DImages(*this, colour, alpha, sourceColour);
    const PostSimpleImage2DParams params = postSimpleImage2DPackParams(*this, source, colour, alpha);
    ResourceSet buffers = bindSceneMaterialsAndLights();
    buffers["PostprocessParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
    ShaderProgram* drawn = variantProgram(postSimpleImage2DVariant(*this, source, destination));
    RenderContext context;
    if (BeginRenderGfx(context, drawn, destination, postPassRenderState())) {
      GpuProfilerScope scope(label.c_str(), false);
      BindBuffers(context, buffers);
      BindImages(context, images);
      DrawQuad(context, nullptr);
      GpuProfilerEnd(scope);
      EndRender(context);
    }
  }
  gpuMarkerEnd();
}

void install_postsimpleimage2dfx() {
  component_registry_install(postsimpleimage2dfx::kTypeIndex, &postsimpleimage2dfx::Create);
}
