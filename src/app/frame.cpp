// The frame callback and the layered processing of the projects the timeline shows.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/cmdline.h"
#include "engine/core/poll.h"
#include "engine/core/timer.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/picture_scale.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "sequencer/sequencer.h"

bool timestepFirstFrame = true;
float timestepPreviousTime = 0;
namespace {
uint32_t timestepSeeks = 0;  // the sequencer's seek count when the last frame was processed
}  // namespace
uint32_t frameCounter = 0;
float lastHotReloadPoll = 0;
bool showEnded = false;
std::function<float()> frameTimeOverride;
int presentationWidth = 0;
int presentationHeight = 0;
float renderScaleDefault = 0.75f;

namespace {
std::map<Project*, LayerRecords> layerRecords;
// One renderer per project, kept while the project lives (the whole run): a project keeps its
// targets and their history when layers before it come or go.
std::map<Project*, DeferredRenderer*> projectRenderers;

LayerRecords& makeLayerRecords(Project* project) {
  LayerRecords& records = layerRecords[project];
  if (!records.image) {
    records.image = new ImageBufferResource(fmt::format("layer/{0}", project->name), nullptr);
    records.image->excludedFromPresentation = true;
    records.color = new TextureResource(fmt::format("layer/{0}/color", project->name));
    records.depth = new TextureResource(fmt::format("layer/{0}/depth", project->name));
  }
  return records;
}

// The first entry, in name order, of the project's resources that holds the record.
void eraseRecord(ResourceManager* manager, Resource* record) {
  for (auto it = manager->resources.begin(); it != manager->resources.end(); ++it) {
    if (it->second == record) {
      manager->resources.erase(it);
      return;
    }
  }
}

// Takes a layer's three records out of the project's resources (they stay alive).
void eraseLayerRecords(ResourceManager* manager, const LayerRecords& records) {
  eraseRecord(manager, records.image);
  eraseRecord(manager, records.color);
  eraseRecord(manager, records.depth);
}

// Seconds since the first reading, like a process clock: small enough that the float kept in
// lastHotReloadPoll stays exact to well under the 10 ms poll interval (the counter itself counts
// from boot, where a float's step grows past 10 ms after a day and a half).
double processSeconds() {
  static const int64_t start = System::Timer::timerCounter();
  return double(System::Timer::timerCounter() - start) / 1e9;
}
}  // namespace

namespace {
Cvar renderScaleCvar;
TextureDesc* upscaled = nullptr;      // the last frame's picture at the presentation size
TextureDesc* upscaledFrom = nullptr;  // the picture it was brought up from
}  // namespace

Cvar* renderScaleVariable() { return &renderScaleCvar; }

float renderScale() { return renderScaleCvar.name.empty() ? renderScaleDefault : renderScaleCvar.value[0]; }

void applyRenderScale() {
  if (presentationWidth <= 0 || presentationHeight <= 0) return;
  int width = 0, height = 0;
  renderScaledSize(presentationWidth, presentationHeight, renderScale(), &width, &height);
  if (width == referenceWidth && height == referenceHeight) return;
  releaseLayerTargets();
  referenceWidth = width;
  referenceHeight = height;
}

TextureDesc* presentedPicture() {
  TextureDesc* picture = presentColorImage();
  if (presentationWidth <= 0 || presentationHeight <= 0) return picture;
  return picture && picture == upscaledFrom && upscaled ? upscaled : picture;
}

LayerRecords* layerRecordsFor(Project* project) {
  auto it = layerRecords.find(project);
  return it == layerRecords.end() ? nullptr : &it->second;
}

void processProjectsFrame(float t) {
  // The first frame (of the run, after the prewarm), a seek, a loop or a step back in time does not
  // continue the frame before: what frames keep for the next (histories) is dropped.
  const uint32_t seeks = Sequencer::SeekCount();
  const bool jumped = timestepFirstFrame || timestepPreviousTime > t || seeks != timestepSeeks;
  timestepSeeks = seeks;
  if (timestepFirstFrame) {
    timestepPreviousTime = t;
    timestepFirstFrame = false;
  }
  if (timestepPreviousTime > t) timestepPreviousTime = t;
  Timestep step{t, t - timestepPreviousTime, jumped ? kTimestepJumped : uint8_t(0)};
  frameCounter += 1;
  renderFrameCounter += 1;
  timestepPreviousTime = t;

  for (Project* project : projectList) project->renderer = nullptr;
  cachedTexturesReleaseAll();
  debugDrawClear();

  bool timeFromTimeline = (sequence && sequence->export_time_to_global) || cmdlineHasArg("-record");
  int frame = timeFromTimeline ? int(t * 100.0f) : sequencerFrame;
  std::vector<Project*> layers = Sequencer::GetProjectsAtFrame(frame);
  const auto drawn = [](const std::vector<Project*>& list, Project* p) {
    return std::find(list.begin(), list.end(), p) != list.end();
  };
  // What the editor shows or edits off the timeline: processed on its own, before the layers, so
  // the last layer stays the project the frame leaves current.
  std::vector<Project*> alone;
  for (Project* p : projectsAlsoProcessed)
    if (p && drawn(projectList, p) && !drawn(layers, p) && !drawn(alone, p)) alone.push_back(p);
  // A project not drawn in this frame lets its targets go (before a drawn one makes its own).
  for (auto& [project, renderer] : projectRenderers)
    if (!drawn(layers, project) && !drawn(alone, project)) deferredReleaseTargets(renderer);

  // One project's processing; the layers before it in this frame give it their records.
  const auto process = [&](Project* project, const std::vector<Project*>& earlierLayers, bool givesRecords) {
    gpuMarkerBegin(fmt::format("Project:{0}", project->name).c_str());
    LayerRecords& own = makeLayerRecords(project);
    projectMakeCurrent(project);
    std::string scopeName = fmt::format("Graph Processing: {0}", project->name);
    GpuProfilerScope scope;
    GpuProfilerBegin(scope, scopeName.c_str(), true);
    if (export_variables) Sequencer::ApplyToProjects(double(t * 100.0f));

    ResourceManager* manager = project->resources;
    for (auto& [owner, records] : layerRecords) eraseLayerRecords(manager, records);
    for (Project* earlierProject : earlierLayers) {
      LayerRecords& earlier = layerRecords[earlierProject];
      resInsert(manager, earlier.image);
      resInsert(manager, earlier.color);
      resInsert(manager, earlier.depth);
      resNotifyModified(manager, earlier.image);
      resNotifyModified(manager, earlier.color);
      resNotifyModified(manager, earlier.depth);
    }

    // The renderer's targets are made when its project first draws a scene (deferredRenderBegin),
    // and let go in a frame where the project draws none.
    DeferredRenderer*& renderer = projectRenderers[project];
    if (!renderer) renderer = deferredCreateRenderer();
    currentDeferredRenderer = renderer;
    project->renderer = renderer;
    deferredRenderBegin(step);
    if (!currentDeferredRenderer->drewScene) deferredReleaseTargets(currentDeferredRenderer);

    if (givesRecords) {
      TextureDesc* color = presentColorImage();
      TextureDesc* depth = currentDeferredRenderer->fbDeep ? currentDeferredRenderer->currentDepth() : nullptr;
      own.image->colour = color;
      own.image->depth = depth;
      own.image->camera.CopyFrom(&currentDeferredRenderer->camera);
      own.image->activeCamera = &own.image->camera;
      own.color->texture = color;
      own.depth->texture = depth;
    }
    gpuMarkerEnd();
    GpuProfilerEnd(scope);
  };
  for (Project* project : alone) process(project, {}, false);
  for (size_t i = 0; i < layers.size(); ++i)
    process(layers[i], std::vector<Project*>(layers.begin(), layers.begin() + long(i)), i + 1 < layers.size());
  deferredEndFrameTargets();
}

void releaseLayerTargets() {
  for (auto& [project, renderer] : projectRenderers) deferredReleaseTargets(renderer);
  deferredEndFrameTargets();
}

void releaseProjectFrameState(Project* project) {
  auto records = layerRecords.find(project);
  if (records != layerRecords.end()) {
    LayerRecords& own = records->second;
    for (Project* p : projectList)
      if (p->resources) eraseLayerRecords(p->resources, own);
    delete own.image;
    delete own.color;
    delete own.depth;
    layerRecords.erase(records);
  }
  auto renderer = projectRenderers.find(project);
  if (renderer != projectRenderers.end()) {
    if (project->renderer == renderer->second) project->renderer = nullptr;
    deferredDestroyRenderer(renderer->second);
    projectRenderers.erase(renderer);
  }
}

bool RenderFrame(float t, bool prewarm) {
  bool editor = cmdlineHasArg("-ui");
  if (!editor && !prewarm && double(t) > 309.3) {
    std::printf("Finished!\n");
    std::fflush(stdout);
    return true;
  }
  if (prewarm) {
    timestepFirstFrame = true;
    timestepPreviousTime = 0;
  }
  const bool scaled = presentationWidth > 0 && presentationHeight > 0;
  if (scaled) applyRenderScale();
  renderPictureScale = scaled ? float(referenceWidth) / float(presentationWidth) : 1.0f;
  {
    GpuProfilerScope scope;
    GpuProfilerBegin(scope, "RenderFrame", true);
    processProjectsFrame(t);
    if (scaled) {
      // A picture of the drawn size is brought up to the presented size; one of any other size
      // (a project's own) is presented as it is, with its own proportions.
      TextureDesc* picture = presentColorImage();
      const bool drawnSize =
          picture && picture->width == uint32_t(referenceWidth) && picture->height == uint32_t(referenceHeight);
      upscaled =
          drawnSize ? pictureUpscale(picture, uint32_t(presentationWidth), uint32_t(presentationHeight)) : nullptr;
      upscaledFrom = upscaled ? picture : nullptr;
    }
    GpuProfilerEnd(scope);
  }
  currentFramebuffer = nullptr;
  setcurrent(nullptr);
  if (System::Timer::timeSource.frameNumberMode) System::Timer::timerAdvanceFrame();
  return false;
}

void onFrame() {
  float t = Sequencer::EngineTime(frameTimeOverride ? frameTimeOverride() : System::Timer::timerGetTime(1.0f));
  const char* nodeName = System::Timer::timerGetNodeName();
  TimerNode* node = System::Timer::timerFindNode(nodeName);
  if (!node) node = System::Timer::timerCreateNode();
  if (node) node->start = System::Timer::timerCounterSeconds();

  if (RenderFrame(t, false)) quitRequested = true;

  if (cmdlineHasArg("-ui")) {
    double now = processSeconds();
    if (hotReloadEnabled && now - double(lastHotReloadPoll) > 0.01) {
      resUpdateAll();
      lastHotReloadPoll = float(now);
    }
    UpdateBackups(projectList);
  } else if (t > kShowEnd) {
    // The end of the show closes the program as closing its window does: the loop ends, the
    // device goes idle, the closing report is written and the projects are saved.
    showEnded = true;
    quitRequested = true;
  }
  if (node) System::Timer::timernodeAddValue(node, float(System::Timer::timerCounterSeconds() - node->start));
}
