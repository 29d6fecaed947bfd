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
#include "engine/api/grd_texture.h"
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
    // One drawn step from the current image into the destination, with the steps folded into
    // its pass when `folds` is not null; then the two swap. False when the step could not draw
    // them and drew nothing. The source image's own textures are never written: the first step
    // takes a pooled texture.
    auto drawStep = [&](PostprocessHooks* hooks, const PostFolds* folds) {
      if (!destColor) destColor = get_cached_texture(w, h, IMAGE_TYPE_RGBA16F);
      attachPair(sourceFramebuffer, currentColor, source->depth);
      attachPair(destinationFramebuffer, destColor, nullptr);
      if (folds && !folds->read && !folds->overlay && hooks->renderAdding) {
        if (!hooks->renderAdding(chainCamera, sourceFramebuffer, destinationFramebuffer, Renderer::Deferred, frame,
                                 *folds->added))
          return false;
      } else if (folds) {
        if (!hooks->renderFolded || !hooks->renderFolded(chainCamera, sourceFramebuffer, destinationFramebuffer,
                                                         Renderer::Deferred, frame, *folds))
          return false;
      } else if (hooks->render) {
        hooks->render(chainCamera, sourceFramebuffer, destinationFramebuffer, Renderer::Deferred, frame);
      }
      TextureDesc* written = destColor;
      destColor = currentColor != source->colour ? currentColor : nullptr;
      currentColor = written;
      return true;
    };
    // The destination framebuffer over a chain-sized texture, for a step that sizes what it leaves.
    auto destinationSized = [&]() {
      if (!destColor) destColor = get_cached_texture(w, h, IMAGE_TYPE_RGBA16F);
      attachPair(destinationFramebuffer, destColor, nullptr);
      return destinationFramebuffer;
    };
    const std::vector<int>& links = postInput->links;
    // The next step after `i` that draws this frame, and its index.
    auto nextDrawing = [&](size_t i, size_t* index) -> PostprocessHooks* {
      for (size_t j = i + 1; j < links.size(); ++j) {
        PostprocessHooks* candidate = hooksOf(links[j]);
        if (candidate && !(candidate->passesThrough && candidate->passesThrough())) {
          if (index) *index = j;
          return candidate;
        }
      }
      return nullptr;
    };
    // The prewarm draws, besides each step as it is, each step that takes folded steps with every
    // earlier step that may leave it a source read and every later one that may be its overlay,
    // with and without an added image, so that those variants are there when keys fold them.
    auto prewarmFolds = [&](size_t i, PostprocessHooks* hooks) {
      std::vector<PostFoldedStep> reads(1), overlays(1);
      std::vector<bool> hasRead{false}, hasOverlay{false};
      for (size_t j = 0; j < links.size(); ++j) {
        PostprocessHooks* other = j == i ? nullptr : hooksOf(links[j]);
        if (!other) continue;
        PostFoldedStep step;
        if (j < i && other->leaveSourceRead && other->leaveSourceRead(destinationSized(), step)) {
          reads.push_back(step);
          hasRead.push_back(true);
        } else if (j > i && other->leaveOverlay && other->leaveOverlay(destinationSized(), step)) {
          overlays.push_back(step);
          hasOverlay.push_back(true);
        }
      }
      PostAddedImage nothing;
      nothing.image = txtFallbackWhite();
      for (size_t r = 0; r < reads.size(); ++r)
        for (size_t o = 0; o < overlays.size(); ++o) {
          if (!hasRead[r] && !hasOverlay[o]) continue;  // the step's own draw
          for (const PostAddedImage* adding :
               {static_cast<const PostAddedImage*>(&nothing), static_cast<const PostAddedImage*>(nullptr)}) {
            PostFolds folds;
            folds.added = adding;
            folds.read = hasRead[r] ? &reads[r] : nullptr;
            folds.overlay = hasOverlay[o] ? &overlays[o] : nullptr;
            attachPair(sourceFramebuffer, currentColor, source->depth);
            hooks->renderFolded(chainCamera, sourceFramebuffer, destinationSized(), Renderer::Deferred, frame, folds);
          }
        }
    };
    // Below the full cost, a step that only adds an image to its source leaves it to the next
    // step that draws, when that one can add it where it reads its source; a step that only moves
    // its source's pixels leaves that read to the next step, when that one works on each pixel
    // alone; and a step that works on each pixel alone is drawn by the step before, over that
    // step's result. One full-size pass fewer each. A step that changes only part of the picture
    // draws there, onto the image itself. The prewarm draws every step as it is, and the folded
    // variants beside.
    const bool fold = foldSteps && !renderQuality.fullCost && !buildPrewarming();
    PostAddedImage added;
    PostFoldedStep read;
    PostprocessHooks* leaver = nullptr;    // the step whose addition is pending
    PostprocessHooks* reader = nullptr;    // the step whose source read is pending
    PostprocessHooks* consumer = nullptr;  // the step that takes either
    size_t overlaidStep = size_t(-1);      // the step drawn over the one before
    for (size_t i = 0; i < links.size(); ++i) {
      if (i == overlaidStep) continue;  // drawn over the step before
      PostprocessHooks* hooks = hooksOf(links[i]);
      if (!hooks) continue;
      if (hooks->setup) hooks->setup(chainCamera, frame);
      // A step that would copy its source draws nothing: the next one reads the same image. The
      // prewarm draws it all the same, so its pipelines are there when a key turns it on.
      if (!buildPrewarming() && hooks->passesThrough && hooks->passesThrough()) continue;
      if (buildPrewarming() && hooks->renderFolded) prewarmFolds(i, hooks);
      if ((leaver || reader) && hooks != consumer) {
        // Not the step expected: what was left is drawn after all.
        if (leaver) drawStep(leaver, nullptr);
        if (reader) drawStep(reader, nullptr);
        leaver = reader = consumer = nullptr;
      }
      if (!consumer && fold && (hooks->leaveAddition || hooks->leaveSourceRead)) {
        PostprocessHooks* next = nextDrawing(i, nullptr);
        attachPair(sourceFramebuffer, currentColor, source->depth);
        if (next && hooks->leaveAddition && (next->renderAdding || next->renderFolded) &&
            hooks->leaveAddition(chainCamera, sourceFramebuffer, frame, added)) {
          leaver = hooks;
          consumer = next;
          continue;  // the current image stays the next step's source
        }
        if (next && hooks->leaveSourceRead && next->renderFolded && hooks->leaveSourceRead(destinationSized(), read)) {
          reader = hooks;
          consumer = next;
          continue;
        }
      }
      // A step that changes only part of the picture draws there onto the chain's own image.
      if (fold && !consumer && hooks->renderInPlace && currentColor != source->colour) {
        attachPair(destinationFramebuffer, currentColor, nullptr);
        if (hooks->renderInPlace(chainCamera, destinationFramebuffer, frame)) continue;
      }
      PostFolds folds;
      folds.added = leaver ? &added : nullptr;
      folds.read = reader ? &read : nullptr;
      PostFoldedStep overlay;
      size_t overlayIndex = size_t(-1);
      if (fold && hooks->renderFolded) {
        size_t j = 0;
        PostprocessHooks* next = nextDrawing(i, &j);
        if (next && next->leaveOverlay) {
          if (next->setup) next->setup(chainCamera, frame);
          if (next->leaveOverlay(destinationSized(), overlay)) {
            folds.overlay = &overlay;
            overlayIndex = j;
          }
        }
      }
      bool drawn = false;
      if (folds.added || folds.read || folds.overlay) {
        drawn = drawStep(hooks, &folds);
        if (!drawn && folds.overlay && (folds.added || folds.read)) {
          folds.overlay = nullptr;  // the overlay draws on its own
          overlayIndex = size_t(-1);
          drawn = drawStep(hooks, &folds);
        }
      }
      if (drawn) {
        overlaidStep = overlayIndex;
      } else {
        // This step cannot take what was left: each is drawn as it is.
        if (leaver) drawStep(leaver, nullptr);
        if (reader) drawStep(reader, nullptr);
        drawStep(hooks, nullptr);
      }
      leaver = reader = consumer = nullptr;
    }
    if (leaver) drawStep(leaver, nullptr);
    if (reader) drawStep(reader, nullptr);
    cachedTextureHandBack(destColor);
    output->colour = currentColor;
  } else if (imgInput && !imgInput->links.empty()) {
    // No chain: the source image is the output.
    output->colour = source->colour;
  }
}

// ---- install ---------------------------------------------------------------------------------

void install_outputbufferfx() { component_registry_install(outputbufferfx::kTypeIndex, &outputbufferfx::Create); }
