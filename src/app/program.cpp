// Start-up and shutdown.
//
// Sections: command line and projects (checks, prewarm); the default graph and engine
// start-up; project loading; appMain (start-up, the loop, shutdown).
#include "app/program.h"

#include <fmt/format.h>

#include <vulkan/vulkan_core.h>

#include <malloc.h>
#include <strings.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "app/window.h"
#include "editor/editor.h"
#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image.h"
#include "engine/api/render_context.h"
#include "engine/api/texture_upload.h"
#include "engine/core/cmdline.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/strings.h"
#include "engine/core/timer.h"
#include "engine/graph/cvar.h"
#include "engine/graph/cvar_file.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/entity.h"
#include "engine/scene/loaders/resources_file.h"
#include "engine/scene/material.h"
#include "engine/scene/scene_resource.h"
#include "engine/scene/shared_gradients.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader_compile.h"
#include "fx/geometry/fx_geometry.h"
#include "fx/image/fx_image.h"
#include "fx/image/texgenloopbackfx.h"
#include "fx/instancing/fx_instancing.h"
#include "fx/modifiers/fx_modifiers.h"
#include "fx/particles/fx_particles.h"
#include "fx/scene/fx_scene.h"
#include "fx/scene/scene_timeline.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "sequencer/sequencer.h"
#include "system/audio/audio_capture.h"

const char* const kBuiltinProjects[7] = {"intro", "tunnel", "city", "particles", "voxels", "waves", "outro"};
bool hotReloadEnabled = true;

namespace {

// "-project" a "-project" b: every "-project" followed by a value adds that value.
std::vector<std::string> requestedProjects() {
  std::vector<std::string> names;
  for (int i = 1; i < cmdlineCount() - 1; ++i) {
    if (strcasecmp(cmdlineArg(i), "-project") == 0) {
      names.push_back(cmdlineArg(i + 1));
      ++i;
    }
  }
  return names;
}

// A command-line error: logged under "main", printed on standard error, and the exit code.
int commandLineError(const std::string& message) {
  LOG_ERROR_AS("main", "%s", message.c_str());
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return kExitCommandLine;
}

// Why a name given to "-project" cannot be a project: it would write into "projects/" itself
// or outside it, it is an option whose own value follows ("-project -assets x"), or it is not
// UTF-8 text (its bytes beyond ASCII are shown as \xNN). Empty when the name is fine.
std::string projectNameRefusal(const std::string& name) {
  if (!name.empty() && name[0] == '-')
    return fmt::format("-project <{0}>: a project name cannot begin with \"-\" (is the name missing?)", name);
  if (!projectNameIsSafe(name))
    return fmt::format("-project <{0}>: a project name cannot be empty or \".\", nor contain \"/\", \"\\\" or \"..\"",
                       name);
  // The timeline file stores names as UTF-8 text: any other name would not find its own row
  // again, and the project's ranges would be lost at the next save.
  if (!utf8_is_valid(name)) {
    std::string shown;
    for (unsigned char c : name) shown += c < 0x80 ? std::string(1, char(c)) : fmt::format("\\x{0:02X}", c);
    return fmt::format("-project <{0}>: a project name must be UTF-8 text", shown);
  }
  return {};
}

// Why the asset base cannot be used; empty when it is an existing folder.
std::string assetFolderRefusal(const std::string& base) {
  std::error_code ec;
  if (base.empty()) return "-assets: the asset folder cannot be empty";
  if (!std::filesystem::is_directory(base, ec))
    return fmt::format("Asset folder <{0}> {1}", base,
                       std::filesystem::exists(base, ec) ? "is not a folder" : "does not exist");
  return {};
}

void addProject(const std::string& name) {
  Project* project = projectCreate(name);
  projectList.push_back(project);
  projectMakeCurrent(project);
}

}  // namespace

namespace {
// The timeline frame a frame at time t shows (as processProjectsFrame reads it while the prewarm
// has the timeline drive time).
int timelineFrame(float t) { return int(t * 100.0f); }

// What the timeline decides of a frame's programs and pipelines: the layers it draws (a project
// draws in the company it is drawn in: its layer position, the layers before it) and, for every
// component of every active keyed variable, whether its value there is zero. A step that a value
// of zero turns off (fog, a light, an emitter, a post effect's strength) changes which variants a
// frame builds; a value that only moves (a camera) changes none, and costs at most a further
// state where it passes zero.
struct ShowState {
  std::vector<Project*> layers;
  std::vector<bool> keyedOn;
  bool operator<(const ShowState& o) const { return std::tie(layers, keyedOn) < std::tie(o.layers, o.keyedOn); }
};

class ShowStates {
 public:
  ShowStates() {
    for (const auto& [cvar, track] : keyframeTracks)
      if (track.active && !track.keys.empty()) keyed_.push_back(cvar);
    std::sort(keyed_.begin(), keyed_.end());  // one order for the run's states
  }
  ShowState At(int frame) const {
    ShowState state;
    state.layers = Sequencer::GetProjectsAtFrame(frame);
    for (Cvar* cvar : keyed_) {
      float value[4];
      Sequencer::EvaluateCvar(cvar, float(frame), value);
      for (float v : value) state.keyedOn.push_back(v != 0.0f);
    }
    return state;
  }
  // Every frame at which a layer or a keyed value may change course: the ends of every project's
  // ranges and every key, with the show's first and last frame.
  std::vector<int> Turns(int lastFrame) const {
    std::vector<int> turns = {0, lastFrame};
    for (Project* project : projectList)
      for (const FrameRange& range : Sequencer::GetSequenceItemForProject(project)->ranges)
        turns.insert(turns.end(), {range.start, range.end});
    for (Cvar* cvar : keyed_)
      for (const Keyframe& key : keyframeTracks.at(cvar).keys) turns.push_back(key.frame);
    std::sort(turns.begin(), turns.end());
    turns.erase(std::unique(turns.begin(), turns.end()), turns.end());
    return turns;
  }

 private:
  std::vector<Cvar*> keyed_;
};

// The frames to try for states not drawn yet, in order: every turn and the frame after it (the
// first frame of what follows the turn), and the middle of every stretch between two consecutive
// turns (where a value keyed between two keys lies between them) and the frame after it.
std::vector<int> stateCandidates(const std::vector<int>& turns) {
  std::vector<int> frames;
  for (size_t i = 0; i < turns.size(); ++i) {
    frames.insert(frames.end(), {turns[i], turns[i] + 1});
    if (i + 1 < turns.size() && turns[i + 1] - turns[i] > 1) {
      const int middle = turns[i] + (turns[i + 1] - turns[i]) / 2;
      frames.insert(frames.end(), {middle, middle + 1});
    }
  }
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}
}  // namespace

namespace {
// The prewarm's frames are the reference size divided by this: up to 8, as long as the shorter
// side keeps 32 pixels (passes that run at a fraction of the size still get pixels to draw), so
// the frames keep the reference's proportions.
int prewarmDivisor(int width, int height) { return std::clamp(std::min(width, height) / 32, 1, 8); }

// A prewarm frame's work runs now, not with the first frame of the show: it is submitted and
// waited for.
void prewarmFrame(float t) {
  RenderFrame(t, true);
  SubmitCurrentRenderContext();
  if (gfxReady()) vkDeviceWaitIdle(gfxDevice());
}
}  // namespace

void prewarm() {
  ScopedTimer timer("Prewarm");
  // The prewarm's frames are not timed: they follow each other without a frame's read-back, so
  // their scopes would take the profiler's queries from the frames that are read back.
  const GpuTiming timing = gfxContext().profiler.timing;
  GpuProfilerSetTiming(GpuTiming::Off);
  std::vector<int> starts;
  for (Project* project : projectList) {
    SequenceItem* item = Sequencer::GetSequenceItemForProject(project);
    if (item->ranges.empty()) continue;  // no range, nothing to prewarm at
    starts.push_back(item->ranges.front().start);
  }
  export_variables = true;
  syncToAudio = true;
  sequencerGet().export_time_to_global = true;
  hotReloadEnabled = false;
  std::printf("Prewarming fx. %d frames....\n", int(starts.size()));
  for (int s : starts) std::printf("  . %d\n", s);
  buildSetPrewarming(true);
  // What loading released (upload staging, the sky's filter chain) goes before the prewarm's
  // pipelines are made, and what the prewarm released before the show's full-size targets are.
  gfxReleaseQueuedNow();
  // Programs and pipelines do not depend on the size the frames draw at: the prewarm draws at up
  // to an eighth of the reference size, and the targets its frames made go before the show draws
  // at the full one.
  // With a presentation size, the frames present at that size divided alike and draw at the render
  // scale of it (RenderFrame sets the reference size from it), so the upscale is built too.
  const int width = referenceWidth, height = referenceHeight;
  const int presentedWidth = presentationWidth, presentedHeight = presentationHeight;
  const bool presented = presentedWidth > 0 && presentedHeight > 0;
  const int divisor = presented ? prewarmDivisor(presentedWidth, presentedHeight) : prewarmDivisor(width, height);
  referenceWidth = std::max(width / divisor, 1);
  referenceHeight = std::max(height / divisor, 1);
  if (presented) {
    presentationWidth = std::max(presentedWidth / divisor, 1);
    presentationHeight = std::max(presentedHeight / divisor, 1);
  }
  // The programs and pipelines a frame needs depend on the state of the show it draws (ShowState)
  // and on what the frames before it left: a renderer's first frame builds other variants than
  // the frames after it (histories, kept volumes, programs rebuilt once their inputs settle). So
  // every state is drawn twice in a row, as the show's frames draw it. First the frames a
  // project's first start shows 1 s and 10 s into it...
  const ShowStates states;
  std::map<ShowState, int> drawn;
  const auto draw = [&](float t) {
    ++drawn[states.At(timelineFrame(t))];
    prewarmFrame(t);
  };
  for (int s : starts) {
    std::printf("Prewarming fx.... %d\n", s);
    float base = float(s) / 100.0f;
    for (float t : {base + 1.0f, base + 10.0f})
      if (drawn[states.At(timelineFrame(t))] < 2) draw(t);
  }
  // ... then every other state of the show, at the first frames that show it until it is drawn
  // twice, so that none of them is built while the show plays.
  for (int frame : stateCandidates(states.Turns(timelineFrame(float(kShowEnd))))) {
    if (drawn[states.At(frame)] >= 2) continue;
    LOG_INFO_AS("prewarm", "Prewarming the show as it stands at frame %d", frame);
    draw((float(frame) + 0.5f) / 100.0f);
  }
  referenceWidth = width;
  referenceHeight = height;
  presentationWidth = presentedWidth;
  presentationHeight = presentedHeight;
  GpuProfilerSetTiming(timing);
  // The show's first frame continues none of the prewarm's.
  timestepFirstFrame = true;
  releaseLayerTargets();
  gfxReleaseQueuedNow();
  buildSetPrewarming(false);
  // The show compiles nothing: the compiler's tables go, and with what the prewarm's targets
  // left, their pages go back before the show's full-size targets are made.
  shaderCompilerRelease();
  gpubufferReleaseRingPages();
  malloc_trim(0);
  std::fflush(stdout);
}

namespace {
ProgramHooks installedHooks;
}  // namespace

ProgramHooks programHooksInstall(const ProgramHooks& hooks) {
  const ProgramHooks previous = installedHooks;
  installedHooks = hooks;
  return previous;
}

const ProgramHooks& programHooks() { return installedHooks; }

namespace {
// A camera looking down +z from -100, the scene player drawing it, a voxelizer and a ray
// tracer; each only when its node class is present.
void createDefaultGraph() {
  Scene* scene = new Scene();
  Camera* camera = entCreateCamera(90.0f);
  camera->aspect = float(referenceWidth) / float(referenceHeight);
  camera->farPlane = 500.0f;
  camera->nearPlane = 0.1f;
  camera->position.z = -100.0f;
  scene->cameras.push_back(camera);
  scene->activeCamera = camera;
  // The player takes the scene with its camera; without a player nothing would hold them.
  auto* create = installedHooks.createScenePlayer;
  if (EngineComponent* player = create ? create("Sceneplayer", scene) : nullptr) {
    currentComponents->push_back(player);
  } else {
    delete camera;
    delete scene;
  }
  for (const char* type : {"Voxelizer", "Raytracer"}) {
    const ComponentTypeInfo* info = component_registry_find(type);
    if (EngineComponent* component = info ? component_registry_create(*info, type) : nullptr)
      currentComponents->push_back(component);
  }
}
}  // namespace

void engineInit() {
  fx_scene_install();       // the scene nodes' create functions, before any graph is loaded
  fx_image_install();       // the image nodes' create functions
  fx_modifiers_install();   // the modifier nodes' create functions
  fx_geometry_install();    // the geometry nodes' create functions
  fx_instancing_install();  // the instance generators' create functions
  fx_particles_install();   // the particle nodes' create functions
  sceneTimelineInstall({&Sequencer::HasKeyframes, &Sequencer::EvaluateCvar, [] { return sequencerFrame; }});
  // The spectrogram nodes open the loopback capture through this on their first frame.
  // A capture a test installed is kept.
  if (const LoopbackCapture own = loopbackCaptureInstall({&audioCaptureStart}); own.start) loopbackCaptureInstall(own);
  // The default graph's scene player, and the timeline's project for picking and the debug
  // view; a hook already set (a test's own) is kept.
  if (!installedHooks.createScenePlayer) programHooksInstall({&sceneplayerCreateOwningScene});
  if (!compositeHooks().timelineProject) compositeHooksInstall({&Sequencer::GetCurrentProject});
  initBuiltinMaterials();  // lookup textures and the built-in materials, before any cvar names one
  // Every project's variables, the current (last) project's last; one tree is saved into all.
  loadProjectVariables(projectList);
  CvarTreePushBranch("globals");
  CvarTreeRegisterFloat(renderScaleVariable(), "Render Scale", renderScaleDefault, 0.5f, 1.0f);
  CvarTreePopBranch();
}

namespace {
// The picture the player shows while the projects load, or null: a file that is missing or does
// not decode is reported by the image loader, one the device cannot show is reported here by its
// path and why (never left to a message about a texture the user did not name).
TextureDesc* loadLoadingPicture() {
  const char* const path = "ruvev_images/dummy.png";
  CpuImage* image = GFXAPI::imgLoad(path);
  if (!image) return nullptr;
  TextureDesc* loader = nullptr;
  const uint32_t side = txtMaxSide2D();
  if (image->width > side || image->height > side) {
    LOG_ERROR("Loading picture <%s> is not shown: it is %u x %u pixels, and the device shows at most %u a side",
              dataFullPath(path).c_str(), image->width, image->height, side);
  } else {
    loader = txtCreateWithMips("loader", TEXTURE_2D, image->width, image->height, image->type);
    if (loader && loader->id) {
      txtUpdate(loader, image);
    } else {
      LOG_ERROR("Loading picture <%s> is not shown: the device could not make its texture of %u x %u pixels",
                dataFullPath(path).c_str(), image->width, image->height);
      txtRelease(loader);
      loader = nullptr;
    }
  }
  imgFree(image);
  return loader;
}
}  // namespace

void ProjectLoading() {
  ScopedTimer timer("ProjectLoading");
  eglutPostRedisplay();
  bool fromBackup = cmdlineHasArg("-load_backup");
  Project* remembered = currentProject;
  bool editor = cmdlineHasArg("-ui");

  TextureDesc* loader = loadLoadingPicture();

  // The gradients every project shares are read once, into one list for the run.
  if (globalProject) LoadGradientResources(fmt::format("{0}/resources.json", globalProject->path));

  for (Project* project : projectList) {
    if (!editor) eglutState.presentOverride = loader;
    eglutPostRedisplay();
    projectMakeCurrent(project);
    std::string savedPath = project->path;
    if (fromBackup) {
      project->path = FindLatestBackup(project);
      LOG_INFO_AS("fx_setup_ctx", "Loading project from backup: %s", project->path.c_str());
    }
    // Each project file comes from the backup when the backup holds it and it loads; a file the
    // backup lacks, or holds but cannot load, is read from the project's own folder, so the save
    // at close writes back what the project held, never an empty file over it. A backup file that
    // loads only in part leaves the own file to be moved aside before the save replaces it.
    auto loadProjectFile = [&](const char* file, const auto& load) {
      const std::string own = fmt::format("{0}/{1}", savedPath, file);
      if (project->path == savedPath) return load(own);
      const std::string inBackup = fmt::format("{0}/{1}", project->path, file);
      DataFileStatus status;
      if (!dataFileStat(inBackup, status)) {
        LOG_WARN_AS("fx_setup_ctx", "The backup <%s> holds no %s: the project's own is loaded", project->path.c_str(),
                    file);
        return load(own);
      }
      if (load(inBackup)) {
        // The own file was not read: the save moves it aside for the backup's sake, and every
        // message names the backup's file as the one that loaded in part.
        if (dataIsRememberedBroken(dataFullPath(inBackup))) {
          LOG_WARN_AS("fx_setup_ctx",
                      "The backup's <%s> loaded only in part: the project's own <%s> is moved aside before it is "
                      "saved over",
                      dataFullPath(inBackup).c_str(), dataFullPath(own).c_str());
          dataRememberMoveAside(
              dataFullPath(own),
              fmt::format("the backup's <{}> was read in its place and loaded only in part", dataFullPath(inBackup)));
        }
        return true;
      }
      LOG_WARN_AS("fx_setup_ctx", "The backup's <%s> did not load: the project's own <%s> is loaded",
                  dataFullPath(inBackup).c_str(), dataFullPath(own).c_str());
      return load(own);
    };
    loadProjectFile("resources.json", [](const std::string& path) { return LoadResources(currentResources, path); });
    sharedGradientsShareInto(currentResources);
    add_object_resource(currentResources, "global/null_object", new Object());

    RenderContext ctx;
    BeginRender(ctx);
    if (!loadProjectFile("graph.json", [](const std::string& path) { return Graph::Load(path); })) createDefaultGraph();
    loadProjectFile("sequencer.json", [](const std::string& path) { return SequencerManager::Load(path); });
    project->path = savedPath;
    EndRender(ctx);
  }
  // The loader image is shown only while loading; the release ring keeps its GPU image until
  // the presents that may still read it are done.
  if (eglutState.presentOverride == loader) eglutState.presentOverride = nullptr;
  txtRelease(loader);
  // Only the editor changes a timeline: the player, which turns on its own switches (variables
  // and time written out) and moves the cursor, leaves every timeline file as it found it.
  if (editor) saveHandlerAdd(saveProjectSequencer);
  projectMakeCurrent(remembered);
}

namespace {
// Runs after the player's first present: once that frame's work is done (its picture is on the
// screen), the music starts and the timer counts from 0.
void startShowAtFirstPicture() {
  eglutAfterPresent = nullptr;
  if (gfxReady()) vkDeviceWaitIdle(gfxDevice());
  if (audioStream) Sequencer::StartAudio();  // a missing music file was told of when opened
  System::Timer::timerStart();
}
}  // namespace

int appMain(int argc, char** argv) {
  // From here on, an interrupt or a termination request is a close: what is loaded and edited
  // is saved once the loop sees it.
  eglutInstallCloseSignals();
  cmdlineSet(argc, argv);
  buildCountsReset();  // a run's own counts, also when a process runs the program twice
  bool editor = cmdlineHasArg("-ui");
  if (!editor) consoleLogging = false;

  globalProject = projectCreate("global");
  if (cmdlineHasArg("-project")) {
    if (!cmdlineFindArg("-project")) return commandLineError("-project param requires a value");
    for (const std::string& name : requestedProjects()) {
      const std::string refusal = projectNameRefusal(name);
      if (!refusal.empty()) return commandLineError(refusal);
      addProject(name);
    }
  } else {
    for (const char* name : kBuiltinProjects) addProject(name);
  }

  if (cmdlineHasArg("-assets")) {
    int index = cmdlineFindArg("-assets");
    if (!index) return commandLineError("-assets param requires a value");
    const std::string refusal = assetFolderRefusal(cmdlineArg(index));
    if (!refusal.empty()) return commandLineError(refusal);
    if (!dataSetBasePath(cmdlineArg(index))) return commandLineError("-assets: the asset folder's path is too long");
  } else {
    const char* base = editor ? "../../Drevlin1/assets/" : "assets/";
    const std::string refusal = assetFolderRefusal(base);
    if (!refusal.empty()) return commandLineError(refusal);
    dataSetBasePath(base);
  }
  // A save that was killed before its rename left its temporary file beside the project's files.
  projectRemoveSaveLeftovers(globalProject);
  for (Project* project : projectList) projectRemoveSaveLeftovers(project);

  bool windowOpened = appSetupWindow();
  eglutState.display = onFrame;
  if (!windowOpened) {
    // Without a window nothing can be shown: the exit code of a device that cannot be made.
    std::fprintf(stderr, "The window could not be opened; nothing can be shown\n");
    return int(VK_ERROR_INITIALIZATION_FAILED);
  }
  deferredCreateGlobalTargets();  // prewarms the renderer's programs too
  LOG_INFO_AS("main", "Initialize marrowdeck...");
  engineInit();
  ProjectLoading();
  System::Timer::timerStart();

  if (!editor || cmdlineHasArg("-prewarm")) {
    prewarm();
    // Whatever is compiled from here on is met too late: logged, and counted for the exit report.
    buildMarkPrewarmDone();
  }
  saveHandlerAdd(saveProjectVariables);

  if (!editor) {
    // The player shows no GPU timings: its passes write no timestamps, which cost the CPU driver
    // a third of the frame.
    GpuProfilerSetTiming(GpuTiming::Off);
    hotReloadEnabled = false;
    export_variables = true;
    showEndSeconds = kShowEnd;
    if (!cmdlineHasArg("-record")) {
      syncToAudio = true;
      sequencerGet().export_time_to_global = true;
      // The device and the music are opened now; the music plays from the first frame of the
      // show the screen shows, and the show's clock counts from there (the first frame is drawn
      // at the music's start).
      Sequencer::OpenAudio();
      System::Timer::timerStart();
      eglutAfterPresent = startShowAtFirstPicture;
    } else {
      syncToAudio = false;
      sequencerGet().export_time_to_global = false;
      System::Timer::timerIndependentTiming();
    }
  }

  eglutRunLoop();
  eglutAfterPresent = nullptr;
  if (const int signal = eglutCloseSignal())
    LOG_INFO_AS("main", "Closing on signal %d (%s)", signal, signal == SIGINT ? "SIGINT" : "SIGTERM");
  if (buildPrewarmDone()) {
    const BuildCounts counts = buildCounts();
    LOG_INFO_AS("main", "After the prewarm: %llu programs compiled, %llu pipelines created",
                (unsigned long long)counts.programsLate, (unsigned long long)counts.pipelinesLate);
  }
  saveAllProjects();
  // Each failed save was printed with its path and reason; the exit status says so too.
  return dataSaveFailureCount() > 0 ? kExitNotSaved : 0;
}
