#pragma once
// The program: start-up, the frame callback and shutdown.
//
//   appMain ............... the whole run; main() only calls it
//   engineInit ............ built-in data, the global cvar tree, the "globals" branch
//   ProjectLoading ........ every project's resources, graph and timeline
//   onFrame / RenderFrame . one frame: time, layered processing, per-mode housekeeping
//   processProjectsFrame .. the projects the timeline shows, as layers that hand on images
#include <cstdint>
#include <functional>
#include <map>
#include <string>

class EngineComponent;
struct Project;
struct Scene;
struct ImageBufferResource;
struct TextureResource;
struct TextureDesc;

// Exit codes of appMain besides 0 (README.md lists them all).
inline constexpr int kExitCommandLine = 10;  // a command-line error, also on standard error
inline constexpr int kExitNotSaved = 11;     // the window closed, but a file could not be saved

int appMain(int argc, char** argv);
void engineInit();
void ProjectLoading();
// Two frames per project at its first range start + 1 s and + 10 s, before the show plays; then
// one frame for each other arrangement of layers the timeline shows, so that the programs and
// pipelines of every frame of the show exist before it plays. The frames draw at the reference size
// divided by up to 8 (the shorter side keeps 32 pixels); the renderers' targets they made are let
// go after.
void prewarm();

// The seven projects played when no "-project" is given, in order.
extern const char* const kBuiltinProjects[7];

extern bool hotReloadEnabled;  // on before main; cleared in player mode and when prewarming
extern bool timestepFirstFrame;
extern float timestepPreviousTime;
extern uint32_t frameCounter;
extern float lastHotReloadPoll;

void onFrame();
// One frame: with a presentation size set, first applyRenderScale, and after the layers the
// presented picture brought up to the presentation size (presentedPicture).
bool RenderFrame(float t, bool prewarm);
void processProjectsFrame(float t);
// Lets every project's renderer targets go (they are made again, at the reference size, by the
// next frame that draws the project): the prewarm's frames drew at a smaller size.
void releaseLayerTargets();
// What the frame keeps for `project`, for whoever frees the project (the player keeps its
// projects for the run): its layer records, taken out of every project's resources and deleted,
// and its renderer with its targets.
void releaseProjectFrameState(Project* project);

// The size the player presents its picture at (appSetupWindow sets the reference size's 1920 x
// 1080, or the override; tests and benches that play as the player does set their own). While it
// is 0 x 0 the picture is presented at the size it was drawn at and the reference size is left as
// it was set (the editor, and the tests that size it themselves).
extern int presentationWidth;
extern int presentationHeight;
// "Render Scale" of the "globals" branch (engineInit registers it; default 0.75, 0.5 to 1): the
// drawn size's share of the presentation size in the player (renderScaledSize; 1 under the
// full-cost switch).
extern float renderScaleDefault;
float renderScale();
struct Cvar;
Cvar* renderScaleVariable();  // the variable engineInit registers
// Sets the reference size to the presentation size at the render scale; when that changes it, the
// renderers' targets are let go first (releaseLayerTargets). Nothing without a presentation size.
void applyRenderScale();
// What the player presents: the current project's picture (presentColorImage), brought up to the
// presentation size when it has the drawn (reference) size and that is smaller; the picture
// itself otherwise, and without a presentation size.
TextureDesc* presentedPicture();

// The show ends at this time in the player (seconds).
inline constexpr float kShowEnd = 96.0f;

// The three records a project gets the first time it is drawn as a layer.
struct LayerRecords {
  ImageBufferResource* image = nullptr;
  TextureResource* color = nullptr;
  TextureResource* depth = nullptr;
};
LayerRecords* layerRecordsFor(Project* project);  // null before the project was a layer

// What start-up asks of the node libraries. engineInit installs the scene nodes' own unless a
// test installed its own first.
struct ProgramHooks {
  // Makes the scene player of the default graph (a graph file that does not load), or null.
  EngineComponent* (*createScenePlayer)(const std::string& name, Scene* scene) = nullptr;
};
// Makes `hooks` the ones answering from now on; returns the previous ones (for a test to put back).
ProgramHooks programHooksInstall(const ProgramHooks& hooks);
const ProgramHooks& programHooks();

// Set when the player's show reached its end (kShowEnd): the frame loop then ends, and the
// program closes through the same path as when its window is closed.
extern bool showEnded;
// Time source override for tests: when set, onFrame reads the time from it.
extern std::function<float()> frameTimeOverride;
