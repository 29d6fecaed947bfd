#pragma once
// The editor driven as a user drives it, for the tests that run the real program ("-ui -win"
// under xvfb-run) through the X server (x11_input.h): a script of steps run from the frame hook,
// so every step lands on a known frame, the clicks, drags and keys it sends, and where to aim
// them, read from the editor's own state of the last frame (window rectangles, the canvas's node
// rectangles, the timeline header's frame mapping, the drawn texts), never from fixed pixels.
// A test binary starts the program once per process: runSelfAlone runs one of its tests in a
// process of its own.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/window.h"
#include "support/gpu/program_run.h"

class EngineComponent;
struct Cvar;

namespace editor_script {

// Steps run one after the other from the frame hook. A step's action runs once per frame until
// it returns true; one that has not within its frame budget fails the test and ends the run. An
// input step ends its frame; a step that only reads or checks ("instant") lets the next step run
// in the same frame once it holds.
class FrameScript {
 public:
  using Action = std::function<bool()>;
  void add(std::string label, Action action, int budget = 1, bool instant = false) {
    steps_.push_back({std::move(label), std::move(action), budget, -1, instant});
  }
  void check(std::string label, Action action, int budget = 1) {
    add(std::move(label), std::move(action), budget, true);
  }
  void hook(int frame) {
    while (!failed_ && next_ < steps_.size()) {
      Step& step = steps_[next_];
      if (step.started < 0) step.started = frame;
      if (step.action()) {
        ++next_;
        if (step.instant) continue;
      } else if (frame - step.started + 1 >= step.budget) {
        failed_ = true;
        ADD_FAILURE() << "step \"" << step.label << "\" did not complete in " << step.budget << " frame(s)";
        quitRequested = true;
      }
      return;
    }
  }
  bool finished() const { return !failed_ && next_ == steps_.size(); }
  std::string where() const { return next_ < steps_.size() ? steps_[next_].label : "the end"; }

 private:
  struct Step {
    std::string label;
    Action action;
    int budget;
    int started;
    bool instant;
  };
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool failed_ = false;
};

// Where a step aims, read when the step runs; nothing while it cannot be told (the step waits).
using Where = std::function<std::optional<ImVec2>()>;

// ---- input steps ---------------------------------------------------------------------------------

// A left click (with modifiers `mods`) where `where` says: press, release, a frame to settle.
// With `when`, nothing is done unless it holds as the click starts.
void click(FrameScript& script, const std::string& label, Where where, unsigned mods = 0,
           std::function<bool()> when = nullptr);
// A drag with a button (1 left, 2 middle) from `from` to `to` (given the start) in `steps` moves.
void drag(FrameScript& script, const std::string& label, Where from, std::function<ImVec2(ImVec2)> to,
          int buttonNumber = 1, int steps = 4);
// A key with modifiers, down on one frame and up on the next; with `when`, only when it holds.
void tap(FrameScript& script, const std::string& label, unsigned long keysym, unsigned mods = 0,
         std::function<bool()> when = nullptr);
// Waits (within `budget` frames) until `holds`; the next step follows in the same frame.
void waitUntil(FrameScript& script, const std::string& label, std::function<bool()> holds, int budget = 30);
// What the screen shows now, as <shotPrefix>_NN_<name>.png in shotFolder.
void shot(FrameScript& script, const std::string& name);
extern std::string shotPrefix;
extern std::filesystem::path shotFolder;  // the test's own working folder (runs work in the user's)

// ---- the editor's state, as the last frame left it -----------------------------------------------

// The component of that name in the project the editor shows; null when there is none.
EngineComponent* componentNamed(const std::string& name);
// The component's variable of that name (anywhere in its tree); null when there is none.
Cvar* cvarOf(EngineComponent* component, const std::string& name);
// The frames of the variable's keys.
std::vector<int> keyFrames(Cvar* cvar);
// The middle of a node's title bar on the canvas, when drawn inside the canvas's window.
std::optional<ImVec2> nodeTitle(const std::string& name);
// The canvas: the node editor's child window; null before it is drawn.
ImGuiWindow* canvasWindow();
// How far the canvas must pan to bring the node left of the canvas's middle.
ImVec2 panBringing(const std::string& name);
// An empty place of the canvas to start a pan from.
std::optional<ImVec2> canvasGrip();
// True when the node of that name is the canvas's one selected node.
bool nodeSelected(const std::string& name);
// A point inside the button (or checkbox box) labelled `text` drawn in `window` (or its child
// windows) last frame, `dx` pixels into the label.
std::optional<ImVec2> labelled(const std::string& window, const std::string& text, float dx = 2.0f);
// The music's "Start" button of "Sequencer".
std::optional<ImVec2> musicStart();
// The frame at `fraction` of the timeline header's visible span.
int headerFrame(float fraction);
// Where the header shows `frame`, when it is in view.
std::optional<ImVec2> headerAt(int frame);
// The middle of a variable's value widget, or of its "K" button, when drawn last frame.
std::optional<ImVec2> cvarRow(Cvar* cvar, bool key);

// ---- runs -------------------------------------------------------------------------------------

// The editor started on `root`/assets from `root`/home (the user's folder, where it keeps its
// window layout: a first start meets the first-use tiling) with the projects `projects`, the
// script run from every frame's hook, at most `frameLimit` frames, the scenes at `referenceSize`.
ProgramRun runEditor(const std::filesystem::path& root, const std::vector<std::string>& projects, FrameScript& script,
                     int frameLimit, const int referenceSize[2]);
// Runs this test binary again, alone on the test `filter`, with `env` added and its output into
// `output`; its exit status.
int runSelfAlone(const std::string& filter, const std::vector<std::string>& env, const std::filesystem::path& output);

}  // namespace editor_script
