// The texture generator frame.
//
//   class program ...... texgenClassProgram
//   create ............. constructor, BuildFrame, ReferenceShape, the destructor
//   graph .............. Process, NameChanged, RecordName
//   dispatch ........... texgenDispatch
//   G-buffer inputs .... texgenDepthImageBuffer, texgenAddGBufferImages
#include "fx/image/texture_generator.h"

#include <iterator>
#include <utility>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/program_library.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"

// ---- class program ---------------------------------------------------------------------------

ShaderProgram* texgenClassProgram(const char* shaderFile) { return programLibraryCompute(shaderFile); }

// ---- create ----------------------------------------------------------------------------------

TextureGenerator::TextureGenerator(int typeIndex_, const std::string& componentName, const char* className_)
    : EngineComponent(typeIndex_, componentName), className(className_) {}

TextureGenerator::TargetShape TextureGenerator::ReferenceShape(int imageType) {
  return {uint32_t(referenceWidth), uint32_t(referenceHeight), imageType};
}

void TextureGenerator::BuildFrame(const char* pinName, const TargetShape& shape,
                                  const std::function<void()>& registerCvars) {
  // The node's own branch is current while its cvars are registered.
  cvarBranch = new CvarTreeNode(name, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = cvarBranch;
  if (registerCvars) registerCvars();
  // The target, at its final size for the node's whole life.
  const std::string targetName = name + ":Output";
  if (gfxReady()) {
    target = txtCreate(targetName.c_str(), TEXTURE_2D, shape.width, shape.height, shape.imageType);
  } else {
    // No device (graph tests): the description alone, with no image behind it.
    target = new TextureDesc();
    txtDescInit(*target, TEXTURE_2D);
    target->width = shape.width;
    target->height = shape.height;
    target->type = shape.imageType;
    target->name = targetName;
  }
  // Leave the branch; the node owns it.
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  cvarBranch->owner = this;
  // The record, published in the map and on the pin.
  recordManager = currentResources;
  textureRecord = add_texture_resource(recordManager, RecordName(), target);
  outputPin = AddOutputPin(pinName, ResourceType_Texture);
  outputPin->record = textureRecord;
  outputPin->flags |= 1;
  outputPin->flags |= 2;
  UpdatePinLists();
}

TextureGenerator::~TextureGenerator() {
  if (outputPin && outputPin->record == textureRecord) outputPin->record = nullptr;
  if (textureRecord) {
    // Whoever still finds the record between now and its deletion sees no texture, never a
    // freed one.
    textureRecord->texture = nullptr;
    // Out of the map it was published in, whichever project is current now.
    if (recordManager) {
      auto& map = recordManager->resources;
      for (auto it = map.begin(); it != map.end();) it = it->second == textureRecord ? map.erase(it) : std::next(it);
    }
    delete textureRecord;
    textureRecord = nullptr;
  }
  txtRelease(target);
  target = nullptr;
  delete cvarBranch;
  cvarBranch = nullptr;
}

// ---- graph -----------------------------------------------------------------------------------

std::string TextureGenerator::RecordName() const { return std::string(className) + "/" + name + "/Color"; }

void TextureGenerator::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  FunctionRegistration f;
  f.callback = [this](Camera*, const FrameContext& frame) { Generate(frame); };
  f.owner = this;
  f.beforeDraws = readsNothingDrawn;
  registry->functions.push_back(std::move(f));
}

void TextureGenerator::NameChanged() {
  if (!textureRecord) return;
  rename_resource(textureRecord, RecordName());
  if (currentResources) {
    auto it = currentResources->resources.find(textureRecord->name);
    if (it != currentResources->resources.end() && it->second == textureRecord) recordManager = currentResources;
  }
}

// ---- dispatch --------------------------------------------------------------------------------

bool texgenDispatch(TexgenPass& pass) {
  TextureGenerator* node = pass.node;
  if (!node) return false;
  const std::string marker = node->name + ":Generate";
  gpuMarkerBegin(marker.c_str());
  bool dispatched = false;
  DeferredRenderer* renderer = pass.renderer;
  if (node->target && node->target->id && renderer) {
    RenderContext context;
    if (BeginRenderCompute(context, pass.program)) {
      // Timing scope, not on the scope stack.
      const std::string timingName = std::string(node->ClassName()) + ":" + node->name;
      GpuProfilerScope timing;
      GpuProfilerBegin(timing, timingName.c_str(), false);
      // Parameter block, images, buffers.
      const uint32_t w = node->target->width, h = node->target->height;
      ResourceSet buffers = bindSceneMaterialsAndLights();
      if (pass.fillBuffers) pass.fillBuffers(buffers);
      pass.images["imTarget"] = ImageBinding::fromTextureMip(node->target, 0);
      // The view that produced the depth the pass reads, when it is not the renderer's.
      Camera kept;
      const bool keptCut = renderer->cameraCut;
      if (pass.camera) {
        kept.CopyFrom(&renderer->camera);
        deferredSetCamera(pass.camera);
      }
      // Whole tiles over the target; the shader drops the texels past its edges.
      deferredDispatchWithParams(context, w, h, texgenGroupCount(w), texgenGroupCount(h), pass.images, buffers, true);
      dispatched = true;
      // The renderer's camera and projection plane as they were.
      if (pass.camera) {
        deferredSetCamera(&kept);
        renderer->cameraCut = keptCut;
      }
      // The target is read next by whoever samples the texture.
      if (pass.barrierTarget) BarrierImage(context, node->target->id);
      // Close the timing scope.
      GpuProfilerEnd(timing);
    }
    EndRender(context);
  }
  gpuMarkerEnd();
  return dispatched;
}

// ---- G-buffer inputs -------------------------------------------------------------------------

ImageBufferResource* texgenDepthImageBuffer(const Cvar& depthImage) {
  Resource* found = get_by_name_type(depthImage.text, ResourceType_ImageBuffer);
  auto* buffer = static_cast<ImageBufferResource*>(found);
  // A buffer no camera rendered has no view to interpret its depth with.
  if (!buffer || !buffer->depth || !buffer->depth->id || !buffer->activeCamera) return nullptr;
  return buffer;
}

void texgenAddGBufferImages(TextureSet& images, const DeferredRenderer* r, bool currentDepth) {
  if (!r) return;
  auto sampled = [&](const char* name, const TextureDesc* t) {
    if (t && t->id) images[name] = ImageBinding::fromTextureMip0(t, SAMPLER_NEAREST_CLAMP);
  };
  auto storage = [&](const char* name, const TextureDesc* t) {
    if (t && t->id) images[name] = ImageBinding::fromTextureMip(t, 0);
  };
  sampled("sAlbedo", r->color[r->pingPong]);
  sampled("sShadows", r->globalShadows);
  storage("imNormalMaterial", r->normalAttribute);
  storage("imMetalnessRoughnessMaterialTags", r->metalnessRoughnessMaterialTags);
  if (currentDepth) sampled("sTextureDepth", r->currentDepth());
}
