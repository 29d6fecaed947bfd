// The image output node.
//
//   create ............. Create, the destructor, the output record
//   wiring ............. RebuildDependencies, EnsureInternalTargets, NameChanged
//   per frame .......... Process (the Function registration), Render (source, camera, chain)
//   install ............ install_outputbufferfx
#include "fx/image/outputbufferfx.h"

#include <utility>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image_types.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/build_counts.h"
#include "fx/common/image_buffer_records.h"
#include "fx/image/postprocess_hooks.h"

namespace {
std::string outputName(const std::string& node) {
  return (currentProject ? currentProject->name : std::string()) + "/" + node + "/MainOutput";
}

// The record of the output pin a link names, or null.
Resource* linkedRecord(const InputPin* input) {
  if (!input || input->links.empty()) return nullptr;
  OutputPin* pin = find_output_pin_by_id(input->links.front());
  return pin ? pin->record : nullptr;
}

void attachPair(GFXAPI::Framebuffer* fb, TextureDesc* color, TextureDesc* depth) {
  fb->slots[FB_SLOT_COLOR0].texture = color;
  fb->slots[FB_SLOT_COLOR0].mipShift = 0;
  fb->slots[FB_SLOT_DEPTH].texture = depth;
  fb->slots[FB_SLOT_DEPTH].mipShift = 0;
  fb->dirty = 1;
  setcurrent(fb);  // validates only: the current framebuffer stays what it was
}
}  // namespace

// ---- create ----------------------------------------------------------------------------------

outputbufferfx::outputbufferfx(const std::string& componentName) : EngineComponent(kTypeIndex, componentName) {}

EngineComponent* outputbufferfx::Create(const std::string& componentName) {
  auto* node = new outputbufferfx(componentName);
  node->cvarBranch = new CvarTreeNode(componentName, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->cvarBranch;
  CvarTreeRegisterBool(&node->display, "Display", 1.0f);
  CvarTreeRegisterBool(&node->applyPostprocess, "Apply Postprocess", 1.0f);
  node->makeOutputRecord();
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->cvarBranch->owner = node;
  node->imgInput = node->AddInputPin("img", {ResourceType_ImageBuffer}, false);
  node->postInput = node->AddInputPin("post", {ResourceType_Post}, true);
  node->imgOutput = node->AddOutputPin("img", ResourceType_ImageBuffer);
  node->imgOutput->record = node->output;
  node->UpdatePinLists();
  return node;
}

void outputbufferfx::makeOutputRecord() {
  const std::string name = outputName(this->name);
  output = add_image_buffer_resource(name);
  outputManager = currentResources;
  outputInMap = outputManager && outputManager->resources.count(name) && outputManager->resources[name] == output;
}

void outputbufferfx::dropOutputRecord() {
  if (!output) return;
  if (outputInMap && outputManager) {
    for (auto it = outputManager->resources.begin(); it != outputManager->resources.end(); ++it)
      if (it->second == output) {
        outputManager->resources.erase(it);
        break;
      }
  }
  if (imgOutput && imgOutput->record == output) imgOutput->record = nullptr;
  delete output;
  output = nullptr;
  outputInMap = false;
}

outputbufferfx::~outputbufferfx() {
  dropOutputRecord();
  releaseInternalTargets();
  for (GFXAPI::Framebuffer* fb : {sourceFramebuffer, destinationFramebuffer}) {
    if (currentFramebuffer == fb) currentFramebuffer = nullptr;
    delete fb;
  }
  delete cvarBranch;
}

// ---- wiring ----------------------------------------------------------------------------------

void outputbufferfx::releaseInternalTargets() {
  // The output may still name the stand-in colour (a frame without a usable source): it must not
  // be presented once the texture is gone.
  if (output && internalColor && output->colour == internalColor) output->colour = nullptr;
  txtRelease(internalColor);
  internalColor = nullptr;
}

void outputbufferfx::EnsureInternalTargets() {
  if (!gfxReady()) return;
  const uint32_t w = uint32_t(referenceWidth), h = uint32_t(referenceHeight);
  if (!internalColor)
    internalColor = txtCreate((name + "/temp/internal/color").c_str(), TEXTURE_2D, w, h, IMAGE_TYPE_RGBA16F);
}

void outputbufferfx::RebuildDependencies() {
  if (linkedRecord(imgInput)) releaseInternalTargets();
  else EnsureInternalTargets();
}

void outputbufferfx::NameChanged() {
  if (!output) return;
  // The record stays the same object (consumers hold it); only its name moves.
  const std::string newName = outputName(this->name);
  ResourceManager* manager = currentResources;
  auto holds = [&](const std::string& key) {
    if (!manager) return false;
    auto it = manager->resources.find(key);
    return it != manager->resources.end() && it->second == output;
  };
  if (holds(output->name)) {
    rename_resource(output, newName);
  } else {
    output->name = newName;
    if (manager) resInsert(manager, output);
  }
  outputManager = manager;
  outputInMap = holds(newName);
  if (imgOutput) {
    imgOutput->record = output;
    graphNotifyInputChanged(imgOutput->id);
  }
}

// ---- per frame -------------------------------------------------------------------------------

void outputbufferfx::Process(RenderRegistry* registry, const FrameContext* frame) {
  if (!registry) return;
  FunctionRegistration f;
  f.callback = [this](Camera*, const FrameContext& frame) { Render(frame); };
  f.owner = this;
  registry->functions.push_back(std::move(f));
}

void outputbufferfx::Render(const FrameContext& frame) {
  if (!output) return;
  // Presentation: with exactly one output node its image is always offered.
  const size_t outputNodes = find_engine_components_of_type(kTypeIndex).size();
  output->activeCamera = nullptr;
  output->excludedFromPresentation = outputNodes != 1 && !(display.value[0] > 0.5f);
  // The framebuffer pair of the chain, made once.
  if (!sourceFramebuffer) {
    sourceFramebuffer = fbCreate((name + "/src").c_str());
    destinationFramebuffer = fbCreate((name + "/dst").c_str());
  }
  // The source, or a stand-in over the internal targets with the renderer's camera.
  Resource* linked = linkedRecord(imgInput);
  ImageBufferResource* source =
      linked && linked->type == ResourceType_ImageBuffer ? static_cast<ImageBufferResource*>(linked) : nullptr;
  ImageBufferResource fallback("FallbackImageBuffer", frame.renderer ? &frame.renderer->camera : nullptr);
  if (!source || !source->colour) {
    EnsureInternalTargets();
    fallback.colour = internalColor;
    source = &fallback;
  }
  // The output's camera is the source's.
  output->camera.CopyFrom(&source->camera);
  output->activeCamera = source->activeCamera ? &output->camera : nullptr;
  Camera* chainCamera = source->activeCamera;

  // The chain of post effects, ping-ponging between two pooled colour textures. Post steps
  // neither test nor write depth: every step sees the source's depth, and the destinations have
  // none. A texture is taken when a step first draws into it, and the one the output does not
  // name goes back to the pool after the chain, for the frame's later layers.
  const bool chain = postInput && !postInput->links.empty() && applyPostprocess.value[0] > 0.5f;
  if (chain && sourceFramebuffer && destinationFramebuffer) {
    const uint32_t w = uint32_t(referenceWidth), h = uint32_t(referenceHeight);
    TextureDesc* currentColor = source->colour;
    TextureDesc* destColor = nullptr;
    auto hooksOf = [](int link) -> PostprocessHooks* {
      OutputPin* pin = find_output_pin_by_id(link);
      if (!pin || !pin->record || pin->type != ResourceType_Post) return nullptr;
      return static_cast<PostprocessHooks*>(pin->record);
    };
    // One drawn step from the current image into the destination; then the two swap. The
    // source image's own textures are never written: the first step takes a pooled texture.
    auto drawStep = [&](PostprocessHooks* hooks, const PostAddedImage* adding) {
      if (!destColor) destColor = get_cached_texture(w, h, IMAGE_TYPE_RGBA16F);
      attachPair(sourceFramebuffer, currentColor, source->depth);
      attachPair(destinationFramebuffer, destColor, nullptr);
      if (adding)
        hooks->renderAdding(chainCamera, sourceFramebuffer, destinationFramebuffer, Renderer::Deferred, frame, *adding);
      else if (hooks->render)
        hooks->render(chainCamera, sourceFramebuffer, destinationFramebuffer, Renderer::Deferred, frame);
      TextureDesc* written = destColor;
      destColor = currentColor != source->colour ? currentColor : nullptr;
      currentColor = written;
    };
    // Below the full cost, a step that only adds an image to its source leaves it to the next
    // step that draws, when that one can add it where it reads its source: one full-size pass
    // fewer. The prewarm draws every step as it is.
    const bool fold = !renderQuality.fullCost && !buildPrewarming();
    PostAddedImage added;
    PostprocessHooks* leaver = nullptr;    // the step whose addition is pending
    PostprocessHooks* consumer = nullptr;  // the step that adds it
    const std::vector<int>& links = postInput->links;
    for (size_t i = 0; i < links.size(); ++i) {
      PostprocessHooks* hooks = hooksOf(links[i]);
      if (!hooks) continue;
      if (hooks->setup) hooks->setup(chainCamera, frame);
      // A step that would copy its source draws nothing: the next one reads the same image. The
      // prewarm draws it all the same, so its pipelines are there when a key turns it on.
      if (!buildPrewarming() && hooks->passesThrough && hooks->passesThrough()) continue;
      if (leaver && hooks != consumer) {
        drawStep(leaver, nullptr);  // not the step expected: the addition is drawn after all
        leaver = consumer = nullptr;
      }
      if (leaver) {
        drawStep(hooks, &added);
        leaver = consumer = nullptr;
        continue;
      }
      if (fold && hooks->leaveAddition) {
        PostprocessHooks* next = nullptr;
        for (size_t j = i + 1; j < links.size() && !next; ++j) {
          PostprocessHooks* candidate = hooksOf(links[j]);
          if (candidate && !(candidate->passesThrough && candidate->passesThrough())) next = candidate;
        }
        attachPair(sourceFramebuffer, currentColor, source->depth);
        if (next && next->renderAdding && hooks->leaveAddition(chainCamera, sourceFramebuffer, frame, added)) {
          leaver = hooks;
          consumer = next;
          continue;  // the current image stays the next step's source
        }
      }
      drawStep(hooks, nullptr);
    }
    if (leaver) drawStep(leaver, nullptr);
    cachedTextureHandBack(destColor);
    output->colour = currentColor;
  } else if (imgInput && !imgInput->links.empty()) {
    // No chain: the source image is the output.
    output->colour = source->colour;
  }
}

// ---- install ---------------------------------------------------------------------------------

void install_outputbufferfx() { component_registry_install(outputbufferfx::kTypeIndex, &outputbufferfx::Create); }
