// The editor tried as a new user tries it: "-ui -win" on a copy of the bundled sample under
// xvfb-run, driven through the X server (tests/app/x11_input.h) from the frame hook, so every
// step lands on a known frame. The places to click are read from the editor's own state of the
// last frame (window rectangles, the canvas's node rectangles, the timeline header's frame
// mapping, the drawn texts), never from fixed pixels. A screen shot per step is written beside
// the test output (editor_end_to_end_NN_<step>.png).
//
// The run pauses, selects the light "Spot", keys and moves a frame on the timeline, saves from
// "Sequencer" and "Simple node editor" and closes the window as a window manager does; the files
// are then read, and a second process (this test binary again, the reload half below) starts the
// editor on the same copy and finds every edit again.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/window.h"
#include "editor/cvar_inspector.h"
#include "editor/editor.h"
#include "editor/node_editor.h"
#include "editor/widgets/im_sequencer.h"
#include "editor/widgets/node_canvas.h"
#include "editor/windows/renderer_window.h"
#include "editor/windows/sequencer_window.h"
#include "engine/core/timer.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/graph/resource.h"
#include "engine/scene/resource_records.h"
#include "sequencer/sequencer.h"
#include "support/gpu/program_run.h"
#include "support/imgui_harness.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"
#include "x11_capture.h"
#include "x11_input.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

// The renderer's reference size for both runs (the window keeps its own size).
constexpr int kReferenceWidth = 320, kReferenceHeight = 180;
// No run may take longer than this many frames (a stuck step ends the run, failed).
constexpr int kFrameLimit = 900;
// Names the folder of the reload half's run and the file its findings go to.
constexpr const char* kReloadFolderVar = "DREVLIN_E2E_RELOAD_ROOT";
constexpr const char* kReloadExpectVar = "DREVLIN_E2E_RELOAD_EXPECT";

// ---- the frame script ------------------------------------------------------------------------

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

using Where = std::function<std::optional<ImVec2>()>;

// The library reads the pointer's place from the server as its frame begins, but buttons and
// keys from the events of the frame after the one that sent them: a press sent with a move lands
// where the move went, and a move must wait a frame after a release, or the release would be
// seen where the move went.

// A left click (or with modifiers) where `where` says when the click starts: move and press, then
// release, then a frame for the release to be seen where it was made. With `when`, nothing is
// done unless it holds then.
void click(FrameScript& script, const std::string& label, Where where, unsigned mods = 0,
           std::function<bool()> when = nullptr) {
  auto skip = std::make_shared<bool>(false);
  script.add(
      label + ": press",
      [where, when, skip, mods] {
        *skip = when && !when();
        if (*skip) return true;
        const std::optional<ImVec2> p = where();
        if (!p) return false;
        x11input::pointerTo(eglutState.window, p->x, p->y);
        x11input::modifiers(mods, true);
        x11input::button(1, true);
        return true;
      },
      30);
  script.add(label + ": release", [mods, skip] {
    if (*skip) return true;
    x11input::button(1, false);
    x11input::modifiers(mods, false);
    return true;
  });
  script.add(label + ": settled", [] { return true; });
}

// A drag with a button (1 left, 2 middle) from `from` to `to` (given the start) in `steps` moves,
// a frame each, after a frame held still at the start.
void drag(FrameScript& script, const std::string& label, Where from, std::function<ImVec2(ImVec2)> to,
          int buttonNumber = 1, int steps = 4) {
  auto start = std::make_shared<ImVec2>();
  script.add(
      label + ": press",
      [from, start, buttonNumber] {
        const std::optional<ImVec2> p = from();
        if (!p) return false;
        *start = *p;
        x11input::pointerTo(eglutState.window, p->x, p->y);
        x11input::button(buttonNumber, true);
        return true;
      },
      30);
  script.add(label + ": held", [] { return true; });
  // The end is read once, before the drag changes what it is read from.
  auto end = std::make_shared<ImVec2>();
  for (int i = 1; i <= steps; ++i)
    script.add(label + ": drag", [start, end, to, i, steps] {
      if (i == 1) *end = to(*start);
      const float k = float(i) / float(steps);
      x11input::pointerTo(eglutState.window, start->x + (end->x - start->x) * k, start->y + (end->y - start->y) * k);
      return true;
    });
  script.add(label + ": release", [buttonNumber] {
    x11input::button(buttonNumber, false);
    return true;
  });
  script.add(label + ": settled", [] { return true; });
}

// A key with modifiers: down on one frame, up on the next (the library reads held keys). With
// `when`, nothing is done unless it holds then.
void tap(FrameScript& script, const std::string& label, unsigned long keysym, unsigned mods = 0,
         std::function<bool()> when = nullptr) {
  auto skip = std::make_shared<bool>(false);
  script.add(label + ": down", [keysym, mods, when, skip] {
    *skip = when && !when();
    if (*skip) return true;
    x11input::modifiers(mods, true);
    x11input::key(keysym, true);
    return true;
  });
  script.add(label + ": up", [keysym, mods, skip] {
    if (*skip) return true;
    x11input::key(keysym, false);
    x11input::modifiers(mods, false);
    return true;
  });
}

// Waits (within `budget` frames) until `holds`; the next step follows in the same frame.
void waitUntil(FrameScript& script, const std::string& label, std::function<bool()> holds, int budget = 30) {
  script.check(label, std::move(holds), budget);
}

// What the screen shows now (the last frame presented), as <prefix>_NN_<name>.png.
std::string shotPrefix = "editor_end_to_end";
fs::path shotFolder;  // the test's own working folder (the runs work in the user's folder)
void shot(FrameScript& script, const std::string& name) {
  script.check("shot " + name, [name] {
    static int count = 0;
    char file[160];
    std::snprintf(file, sizeof file, "%s_%02d_%s.png", shotPrefix.c_str(), ++count, name.c_str());
    x11WindowShot(eglutState.window, (shotFolder / file).string());
    return true;
  });
}

// ---- the editor's state, as the last frame left it ---------------------------------------------

EngineComponent* componentNamed(const std::string& name) {
  Project* project = Sequencer::GetCurrentProject();
  if (!project || !project->components) return nullptr;
  for (EngineComponent* c : *project->components)
    if (c->name == name) return c;
  return nullptr;
}

Cvar* cvarOf(EngineComponent* component, const std::string& name) {
  if (!component) return nullptr;
  for (Cvar* cvar : CvarTreeCollectCvars(component->GetCvarTree(), -1))
    if (cvar->name == name) return cvar;
  return nullptr;
}

std::vector<int> keyFrames(Cvar* cvar) {
  std::vector<int> frames;
  if (cvar && Sequencer::HasKeyframes(cvar))
    for (const Keyframe& k : Sequencer::GetTrack(cvar).keys) frames.push_back(k.frame);
  return frames;
}

// The middle of a node's title bar on the canvas, when it is drawn inside the canvas's window.
std::optional<ImVec2> nodeTitle(const std::string& name) {
  EngineComponent* component = componentNamed(name);
  NodeCanvas::EditorContext* context = nodeEditor ? nodeEditor->ContextOf(Sequencer::GetCurrentProject()) : nullptr;
  ImGuiWindow* window = ImGui::FindWindowByName("Simple node editor");
  if (!component || !context || !window) return std::nullopt;
  const int index = context->nodes.find(component->id);
  if (index < 0) return std::nullopt;
  if (!context->nodes.inUse[size_t(index)]) return std::nullopt;  // not drawn last frame
  const ImRect title = context->nodes.records[size_t(index)].titleBarContentRect;
  const ImVec2 p = title.GetCenter();
  if (title.GetWidth() <= 0 || !window->InnerClipRect.Contains(p)) return std::nullopt;
  return p;
}

// The canvas: the node editor's child window.
ImGuiWindow* canvasWindow() {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string(w->Name).rfind("Simple node editor/NodeGraph", 0) == 0) return w;
  return nullptr;
}

// How far the canvas must pan for the node's top-left corner to sit left of the canvas's middle
// (from its grid position and the canvas's panning); zero when it is unknown.
ImVec2 panBringing(const std::string& name) {
  EngineComponent* component = componentNamed(name);
  NodeCanvas::EditorContext* context = nodeEditor ? nodeEditor->ContextOf(Sequencer::GetCurrentProject()) : nullptr;
  ImGuiWindow* canvas = canvasWindow();
  if (!component || !context || !canvas) return ImVec2(0, 0);
  const int index = context->nodes.find(component->id);
  if (index < 0) return ImVec2(0, 0);
  const ImVec2 at = canvas->Pos + context->panning + context->nodes.records[size_t(index)].gridPosition;
  const ImVec2 target = canvas->Rect().GetCenter() - ImVec2(60, 20);
  return target - at;
}

// An empty place of the canvas to start a pan from: its lower middle.
std::optional<ImVec2> canvasGrip() {
  ImGuiWindow* canvas = canvasWindow();
  if (!canvas) return std::nullopt;
  return ImVec2(canvas->Pos.x + canvas->Size.x * 0.5f, canvas->Pos.y + canvas->Size.y * 0.85f);
}

bool nodeSelected(const std::string& name) {
  EngineComponent* component = componentNamed(name);
  NodeCanvas::EditorContext* context = nodeEditor ? nodeEditor->ContextOf(Sequencer::GetCurrentProject()) : nullptr;
  if (!component || !context) return false;
  const int index = context->nodes.find(component->id);
  return context->selectedNodeIndices.size() == 1 && context->selectedNodeIndices[0] == index;
}

// A point inside the button (or the box of the checkbox) whose label the last frame drew in
// `window` (or one of its child windows). Labels close together are read as one line of text: the
// label is then found as a word of the line and its place measured with the font. A label the
// window's edge cuts (at least its first 8 characters shown) ends its line.
std::optional<ImVec2> labelled(const std::string& window, const std::string& text, float dx = 2.0f) {
  if (!ImGui::GetDrawData()) return std::nullopt;
  for (const HarnessText& t : imguiDrawnTexts(ImGui::GetDrawData())) {
    if (t.window != window && t.window.rfind(window + "/", 0) != 0) continue;
    for (size_t at = 0; at < t.text.size(); ++at) {
      if (at > 0 && t.text[at - 1] != ' ') continue;
      const std::string rest = t.text.substr(at);
      const bool whole = rest.rfind(text, 0) == 0 && (rest.size() == text.size() || rest[text.size()] == ' ');
      const bool cut =
          rest.size() >= std::min<size_t>(8, text.size()) && rest.size() < text.size() && text.rfind(rest, 0) == 0;
      if (!whole && !cut) continue;
      const float offset = ImGui::CalcTextSize(t.text.substr(0, at).c_str()).x;
      return ImVec2(t.x + offset + dx, t.y + 6.0f);
    }
  }
  return std::nullopt;
}

// The music's "Start" button of "Sequencer" (not the "Start" ending "Set Range Start" or
// "Loop Start", which a line of text may hold too).
std::optional<ImVec2> musicStart() {
  if (!ImGui::GetDrawData()) return std::nullopt;
  for (const HarnessText& t : imguiDrawnTexts(ImGui::GetDrawData())) {
    if (t.window != "Sequencer" && t.window.rfind("Sequencer/", 0) != 0) continue;
    for (size_t at = t.text.find("Start"); at != std::string::npos; at = t.text.find("Start", at + 1)) {
      const std::string before = t.text.substr(0, at);
      const bool word = (at == 0 || t.text[at - 1] == ' ') && (at + 5 == t.text.size() || t.text[at + 5] == ' ');
      const auto endsWith = [&before](const std::string& tail) {
        return before.size() >= tail.size() && before.compare(before.size() - tail.size(), tail.size(), tail) == 0;
      };
      if (!word || endsWith("Range ") || endsWith("Loop ")) continue;
      return ImVec2(t.x + ImGui::CalcTextSize(before.c_str()).x + 2.0f, t.y + 6.0f);
    }
  }
  return std::nullopt;
}

// The frame at `fraction` of the header's visible span.
int headerFrame(float fraction) {
  const ImSequencer::HeaderGeometry& h = ImSequencer::LastHeader();
  return h.firstFrame + int(h.rect.GetWidth() * fraction / h.framePixelWidth);
}

std::optional<ImVec2> headerAt(int frame) {
  const ImSequencer::HeaderGeometry& h = ImSequencer::LastHeader();
  if (!h.drawn) return std::nullopt;
  const ImVec2 p(h.FrameX(frame), h.rect.GetCenter().y);
  if (!h.rect.Contains(p)) return std::nullopt;
  return p;
}

// The manipulator "Renderer" showed on the component last frame, if any.
std::optional<RendererWindowManipulator> manipulatorOn(EngineComponent* component) {
  if (!component) return std::nullopt;
  for (const RendererWindowManipulator& m : rendererWindowLastView().manipulators)
    if (m.componentId == component->id) return m;
  return std::nullopt;
}

// The middle of a variable's value widget or of its "K" button in the last frame, when drawn.
std::optional<ImVec2> cvarRow(Cvar* cvar, bool key) {
  if (!cvar) return std::nullopt;
  const CvarRowRects rects = ui_cvar_row_rects(cvar);
  if (!rects.drawn || (key && !rects.keyable)) return std::nullopt;
  const float* r = key ? rects.key : rects.value;
  if (r[2] <= r[0] || r[3] <= r[1]) return std::nullopt;
  return ImVec2((r[0] + r[2]) * 0.5f, (r[1] + r[3]) * 0.5f);
}

// Where the key of `cvar` at `frame` is drawn on its component's row in "Sequencer", if it is.
std::optional<ImVec2> keyMarker(EngineComponent* component, Cvar* cvar, int frame) {
  const Sequence& seq = sequencerGet();
  int line = 0;
  for (Cvar* v : CvarTreeCollectCvars(component->GetCvarTree(), -1)) {
    if (v == cvar) break;
    if (Sequencer::HasKeyframes(v)) ++line;
  }
  for (const Sequencer::DrawnKeyRow& row : Sequencer::LastDrawnKeyRows()) {
    if (row.row < 0 || row.row >= int(seq.rows.size()) || seq.rows[size_t(row.row)]->component != component) continue;
    // The marker is 4 pixels wide around its x; a press grabs [x - 2, x + 6).
    return ImVec2(Sequencer::KeyframeX(row.rc, frame, seq.frameCount) + 1.0f,
                  row.rc.Min.y + 14.0f * float(line) + 7.0f);
  }
  return std::nullopt;
}

// The mean of r + g + b over the floor's part of the "Renderer" image (its lower part: the
// sample's camera looks down onto the floor the spot light shines on), on the screen now; -1
// without an image.
double floorBrightness() {
  const RendererWindowView& view = rendererWindowLastView();
  if (!view.image) return -1.0;
  const std::vector<Rgb8> pixels =
      x11WindowPixels(eglutState.window, int(view.left), int(view.top + view.height * 0.55f), int(view.width),
                      int(view.height * 0.45f));
  if (pixels.empty()) return -1.0;
  double sum = 0;
  for (const Rgb8& p : pixels) sum += p.r + p.g + p.b;
  return sum / double(pixels.size());
}

// Waits until the floor's brightness holds still from one frame to the next (the picture
// settles over a few frames after a change), then gives it.
void steadyFloor(FrameScript& script, const std::string& label, double* out) {
  auto previous = std::make_shared<double>(-1000.0);
  script.add(
      label,
      [out, previous] {
        const double now = floorBrightness();
        const bool steady = now >= 0 && std::fabs(now - *previous) < 0.5;
        *previous = now;
        if (steady) *out = now;
        return steady;
      },
      30);
}

// ---- files -------------------------------------------------------------------------------------

json readJson(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

// The graph file's variable of the named node (its value object), or null.
json graphVariable(const json& graph, const std::string& node, const std::string& variable) {
  if (!graph.is_object() || !graph.contains("components")) return nullptr;
  for (const json& n : graph["components"]) {
    if (n.value("name", "") != node) continue;
    for (const json& v : n["variables"]["variables"])
      if (v.value("name", "") == variable) return v;
  }
  return nullptr;
}

// The frames of the keys the timeline file holds for the variable of that uuid.
std::vector<int> fileKeyFrames(const json& timeline, uint64_t cvarUuid) {
  std::vector<int> frames;
  if (!timeline.is_object() || !timeline.contains("components")) return frames;
  for (const json& c : timeline["components"])
    if (c.contains("cvars"))
      for (const json& v : c["cvars"])
        if (v.value("uuid", uint64_t(0)) == cvarUuid)
          for (const json& k : v["keyframes"]) frames.push_back(k.value("frame", -1));
  return frames;
}

// The editor started on `root`/assets from `root`/home, the user's folder where it keeps its
// window layout: the first start meets the first-use tiling, the second what the first left.
ProgramRun runEditor(const fs::path& root, FrameScript& script) {
  referenceSizeOverride[0] = kReferenceWidth;
  referenceSizeOverride[1] = kReferenceHeight;
  shotFolder = fs::current_path();
  fs::create_directories(root / "home");
  fs::current_path(root / "home");
  const ProgramRun run = runProgram({"-assets", (root / "assets").string() + "/", "-project", "sample", "-win", "-ui"},
                                    root / "app_log.txt", kFrameLimit, 2.0f, true, 1.0f / 60.0f,
                                    [&script](int frame) { script.hook(frame); });
  fs::current_path(shotFolder);
  return run;
}

// Runs this test binary again, alone on the reload half, with `env` added; its exit status.
int runReloadHalf(const std::vector<std::string>& env, const fs::path& output) {
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=EditorEndToEnd.ReloadHalf", "--gtest_color=no"};
  std::vector<std::string> vars(env);
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- the run -----------------------------------------------------------------------------------

// What the first run leaves for the files and the second run to show.
struct Edits {
  int pausedFrame = -1;  // f
  float positionBefore[3] = {}, position[3] = {};
  double floorBefore = -1, floorAfter = -1;  // before and after step 3
  int keyFrom = -1;                          // a
  int keyTo = -1;                            // b
  std::vector<int> keysBefore;               // the sample's own keys of "intensity"
};

// `keys` with a key at `frame` too, in frame order.
std::vector<int> withKey(std::vector<int> keys, int frame) {
  if (std::find(keys.begin(), keys.end(), frame) == keys.end()) keys.push_back(frame);
  std::sort(keys.begin(), keys.end());
  return keys;
}

Cvar* spotCvar(const char* name) { return cvarOf(componentNamed("Spot"), name); }

// The steps that pause the show at `frame`: Space, then the header pressed at the frame and the
// "<" and ">" buttons until the cursor is exactly there.
void pauseAt(FrameScript& script, std::function<int()> frame) {
  tap(script, "Space", x11input::kSpace);
  waitUntil(script, "paused", [] { return System::Timer::timeSource.paused != 0; });
  click(script, "the header at the frame", [frame] { return headerAt(frame()); });
  // Then "<" or ">" pressed, released and let go of, until the cursor is there.
  auto phase = std::make_shared<int>(0);
  script.check(
      "frame steps",
      [frame, phase] {
        switch ((*phase)++ % 3) {
          case 0: {
            if (sequencerGet().currentFrame == frame()) return true;
            const std::optional<ImVec2> p = labelled("Sequencer", sequencerGet().currentFrame < frame() ? ">" : "<");
            if (!p) return false;
            x11input::pointerTo(eglutState.window, p->x, p->y);
            x11input::button(1, true);
            return false;
          }
          case 1:
            x11input::button(1, false);
            return false;
          default:
            return false;
        }
      },
      30);
}

TEST(EditorEndToEnd, EditSaveCloseAndFindEveryEditAgain) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  testpaths::TempDir root;  // assets/: the copy of the sample; home/: the user's folder
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", root.path / "assets", fs::copy_options::recursive);
  Edits edits;
  FrameScript script;

  // The editor is up: its windows are placed, the light's node and the timeline's header exist.
  // The event log and GPU timings are later put away with their chords (Ctrl+L, Ctrl+G).
  waitUntil(
      script, "the editor's first frames",
      [] {
        return x11input::available() && ImGui::FindWindowByName("Sequencer") && canvasWindow() &&
               componentNamed("Spot") && ImSequencer::LastHeader().drawn && rendererWindowLastView().image;
      },
      60);
  shot(script, "start");

  // Every window's controls lie in reach on the first-use tiling (the headless layout test
  // goes through all of them): here the sequencer's music controls, at the far end of its rows.
  // "Start" plays the music with "Sync To Audio" off, as a new user finds it; the header pressed
  // while the show plays puts the cursor there, and the show plays on from it, the music with it.
  click(script, "Start", [] { return musicStart(); });
  waitUntil(script, "the music's controls", [] {
    return audioActive && labelled("Sequencer", "Pause/Resume") && labelled("Sequencer", "Sync To Audio");
  });
  // The header is pressed far from where the show is, so a cursor left on the timer shows.
  auto seekTo = std::make_shared<int>(-1);
  auto seekFrom = std::make_shared<int>(-1);
  click(script, "the header while playing", [seekTo, seekFrom] {
    *seekFrom = sequencerGet().currentFrame;
    *seekTo = *seekFrom < headerFrame(0.5f) ? headerFrame(0.85f) : headerFrame(0.15f);
    return headerAt(*seekTo);
  });
  auto seekFrames = std::make_shared<int>(0);
  waitUntil(
      script, "the show plays on from the header's frame",
      [seekTo, seekFrom, seekFrames] {
        // The music and the timer the cursor follows, read at one moment, tell the same time, but
        // for the sink's refill after the seek (0.4 to 0.7 s measured on a busy machine); a cursor
        // left behind would be the seek's whole distance away.
        const int cursor = sequencerGet().currentFrame;
        const double timer = System::Timer::timerGetTime(1.0f) * 100.0;
        double music = 0;
        if (Sequencer::GetMusicPosition(&music)) {
          const double apart = std::min(150.0, 0.5 * std::abs(*seekTo - *seekFrom));
          EXPECT_NEAR(music * 100.0, timer, apart) << "the music and the cursor's timer went apart";
        }
        // The first frame after the press: the cursor at the press, give or take that frame.
        if ((*seekFrames)++ == 0) {
          EXPECT_GE(cursor, *seekTo - 2) << "the cursor is not where the header was pressed";
          EXPECT_LE(cursor, *seekTo + 300) << "the cursor is not where the header was pressed";
        }
        return *seekFrames >= 5 && cursor > *seekTo;
      },
      30);
  shot(script, "sought_while_playing");

  // A gradient made in "Gradient Manager" ("Add"): the close saves it into the global project's
  // file, a folder the bundled assets do not have yet.
  click(script, "Add a gradient", [] { return labelled("ResourcesPanel", "Add"); });
  waitUntil(script, "a new gradient", [] {
    for (Resource* r : get_resources_of_type(currentResources, ResourceType_Gradient))
      if (r->name == "Unnamed Gradient 1") return true;
    return false;
  });
  shot(script, "gradient_added");

  tap(script, "Ctrl+L", 'l', x11input::kCtrl, [] { return uiState().showEventLog; });
  tap(script, "Ctrl+G", 'g', x11input::kCtrl, [] { return uiState().showGpuQueries; });

  // Space pauses the show at a frame f; "Export Variables" off (the sample's keyed tracks
  // then leave every variable as stored); the canvas panned to "Spot" and a click selects it:
  // "Node Configuration Editor" shows its variables and "Renderer" the manipulator on it.
  // Where the show pauses depends on how fast the frames come: the paused cursor is then put on
  // a frame f of the header's visible span, so the second start finds it on the same header.
  tap(script, "Space", x11input::kSpace);
  waitUntil(script, "paused", [] {
    return System::Timer::timeSource.paused != 0 && !uiState().showEventLog && !uiState().showGpuQueries;
  });
  click(script, "the header at f", [] { return headerAt(headerFrame(0.25f)); });
  waitUntil(script, "the cursor at f", [&edits] {
    edits.pausedFrame = sequencerGet().currentFrame;
    return std::abs(edits.pausedFrame - headerFrame(0.25f)) <= 4;
  });
  click(
      script, "Export Variables off", [] { return labelled("Sequencer", "Export Variables", -10); }, 0,
      [] { return export_variables; });
  drag(
      script, "the canvas panned to Spot", [] { return canvasGrip(); },
      [](ImVec2 start) { return start + panBringing("Spot"); }, 2);
  click(script, "the Spot node", [] { return nodeTitle("Spot"); });
  waitUntil(script, "Spot selected, configured and manipulated", [&edits] {
    if (!nodeSelected("Spot") || export_variables || !cvarRow(spotCvar("intensity"), false) ||
        !manipulatorOn(componentNamed("Spot")))
      return false;
    EXPECT_TRUE(manipulatorOn(componentNamed("Spot"))->translate);
    EXPECT_EQ(rendererWindowLastView().manipulators.size(), 1u);
    EXPECT_TRUE(labelled("Node Configuration Editor", "Spot")) << "the configuration does not name the node";
    EXPECT_EQ(sequencerGet().currentFrame, edits.pausedFrame) << "the show did not stay paused";
    std::copy_n(spotCvar("position")->value, 3, edits.positionBefore);
    return true;
  });
  shot(script, "spot_selected");

  // A drag on the manipulator's X arrow moves the light along X only.
  drag(
      script, "the X arrow",
      []() -> std::optional<ImVec2> {
        const std::optional<RendererWindowManipulator> m = manipulatorOn(componentNamed("Spot"));
        if (!m || !m->translate) return std::nullopt;
        return ImVec2(m->arrowTip[0][0], m->arrowTip[0][1]);
      },
      [](ImVec2 start) {
        // 30 pixels further along the arrow, away from the manipulator's origin.
        const std::optional<RendererWindowManipulator> m = manipulatorOn(componentNamed("Spot"));
        ImVec2 along = start - ImVec2(m->origin[0], m->origin[1]);
        const float length = std::sqrt(along.x * along.x + along.y * along.y);
        if (length > 0) along = along * (30.0f / length);
        return start + along;
      });
  waitUntil(script, "the light moved along X", [&edits] {
    const float* p = spotCvar("position")->value;
    if (std::fabs(p[0] - edits.positionBefore[0]) <= 0.01f) return false;
    std::copy_n(p, 3, edits.position);
    EXPECT_FLOAT_EQ(p[1], edits.positionBefore[1]);
    EXPECT_FLOAT_EQ(p[2], edits.positionBefore[2]);
    return true;
  });
  shot(script, "moved_along_x");

  // Ctrl+click on "intensity", 400 typed, Enter: the light holds 400 and the floor is brighter.
  steadyFloor(script, "the floor before", &edits.floorBefore);
  click(
      script, "Ctrl+click on intensity", [] { return cvarRow(spotCvar("intensity"), false); }, x11input::kCtrl);
  script.add("400 typed", [] {
    x11input::type("400");
    return true;
  });
  shot(script, "typed_400");
  tap(script, "Enter", x11input::kReturn);
  waitUntil(script, "intensity 400", [] { return spotCvar("intensity")->value[0] == 400.0f; });
  steadyFloor(script, "the floor after", &edits.floorAfter);
  script.check("brighter", [&edits] {
    EXPECT_GT(edits.floorAfter, edits.floorBefore + 20) << "before " << edits.floorBefore;
    return true;
  });
  shot(script, "intensity_400");

  // The header pressed at a frame a; "K" on "intensity" keys it there; its marker dragged to b.
  click(script, "the header at a", [] { return headerAt(headerFrame(0.75f)); });
  waitUntil(script, "the cursor at a", [&edits] {
    if (sequencerGet().currentFrame == edits.pausedFrame) return false;
    edits.keyFrom = sequencerGet().currentFrame;
    edits.keysBefore = keyFrames(spotCvar("intensity"));
    return true;
  });
  click(script, "K on intensity", [] { return cvarRow(spotCvar("intensity"), true); });
  waitUntil(script, "a key at a",
            [&edits] { return keyFrames(spotCvar("intensity")) == withKey(edits.keysBefore, edits.keyFrom); });
  shot(script, "keyed_at_a");
  drag(
      script, "the key's marker",
      [&edits] { return keyMarker(componentNamed("Spot"), spotCvar("intensity"), edits.keyFrom); },
      [](ImVec2 start) {
        // To the middle of the header's visible span, the other side of f from a.
        const ImSequencer::HeaderGeometry& h = ImSequencer::LastHeader();
        return ImVec2(h.rect.GetCenter().x, start.y);
      });
  waitUntil(script, "the key at b", [&edits] {
    const std::vector<int> keys = keyFrames(spotCvar("intensity"));
    if (keys == withKey(edits.keysBefore, edits.keyFrom)) return false;  // not moved yet
    for (int k : keys)
      if (std::find(edits.keysBefore.begin(), edits.keysBefore.end(), k) == edits.keysBefore.end()) edits.keyTo = k;
    EXPECT_GT(std::abs(edits.keyTo - edits.keyFrom), 20) << "the marker did not follow the drag";
    EXPECT_EQ(keys, withKey(edits.keysBefore, edits.keyTo));
    EXPECT_FLOAT_EQ(spotCvar("intensity")->value[0], 400.0f);
    return true;
  });
  shot(script, "key_moved_to_b");

  // "Save" in "Sequencer", "SaveGraphLayout" in "Simple node editor", each writing its file,
  // then the window closed.
  const fs::path graphFile = root.path / "assets/projects/sample/graph.json";
  const fs::path timelineFile = root.path / "assets/projects/sample/sequencer.json";
  auto writtenBefore = std::make_shared<fs::file_time_type>();
  script.check("before Save", [timelineFile, writtenBefore] {
    *writtenBefore = fs::last_write_time(timelineFile);
    return true;
  });
  click(script, "Save", [] { return labelled("Sequencer", "Save"); });
  waitUntil(script, "Save wrote the timeline", [timelineFile, graphFile, writtenBefore] {
    if (fs::last_write_time(timelineFile) == *writtenBefore) return false;
    *writtenBefore = fs::last_write_time(graphFile);
    return true;
  });
  click(script, "SaveGraphLayout", [] { return labelled("Simple node editor", "SaveGraphLayout"); });
  waitUntil(script, "SaveGraphLayout wrote the graph",
            [graphFile, writtenBefore] { return fs::last_write_time(graphFile) != *writtenBefore; });
  shot(script, "saved");
  script.add("close", [] {
    x11input::closeWindow(eglutState.window);
    return true;
  });

  const ProgramRun run = runEditor(root.path, script);
  EXPECT_TRUE(script.finished()) << "stopped at " << script.where();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err.find("Not saved"), std::string::npos) << run.err;
  EXPECT_LT(run.frames, kFrameLimit) << "the window's close did not end the run";
  const fs::path gradients = root.path / "assets/projects/global/resources.json";
  EXPECT_NE(testpaths::read_file(gradients).find("\"Unnamed Gradient 1\""), std::string::npos)
      << "the new gradient was not saved";
  validation_expect_none_taken();
  ASSERT_TRUE(script.finished());

  // The copy's graph file holds the new position and intensity 400; its timeline file a key
  // at b and none at a, on the variable the graph file names by its uuid.
  const json graph = readJson(graphFile);
  const json timeline = readJson(timelineFile);
  ASSERT_TRUE(graph.is_object());
  ASSERT_TRUE(timeline.is_object());
  EXPECT_FALSE(timeline["global"].value("export_variables", true));
  const json position = graphVariable(graph, "Spot", "position");
  const json intensity = graphVariable(graph, "Spot", "intensity");
  ASSERT_TRUE(position.is_object() && intensity.is_object()) << graph.dump(1);
  EXPECT_FLOAT_EQ(position["value"].value("x", 0.0f), edits.position[0]);
  EXPECT_FLOAT_EQ(position["value"].value("y", 0.0f), edits.positionBefore[1]);
  EXPECT_FLOAT_EQ(position["value"].value("z", 0.0f), edits.positionBefore[2]);
  EXPECT_FLOAT_EQ(intensity["value"].value("v", 0.0f), 400.0f);
  const uint64_t uuid = intensity.value("uuid", uint64_t(0));
  EXPECT_NE(uuid, 0u) << "the keyed variable has no uuid in the graph file";
  EXPECT_EQ(fileKeyFrames(timeline, uuid), withKey(edits.keysBefore, edits.keyTo));

  // A second process on the same copy finds them again.
  const fs::path expectations = root.path / "reload_expect.json";
  {
    std::ofstream out(expectations);
    out << json{{"paused_frame", edits.pausedFrame},
                {"position", {edits.position[0], edits.position[1], edits.position[2]}},
                {"key_from", edits.keyFrom},
                {"key_to", edits.keyTo},
                {"keys_before", edits.keysBefore},
                {"floor_before", edits.floorBefore},
                {"floor_after", edits.floorAfter}}
               .dump();
  }
  const fs::path output = fs::absolute("editor_end_to_end_reload.txt");
  const int status = runReloadHalf({std::string(kReloadFolderVar) + "=" + root.path.string(),
                                    std::string(kReloadExpectVar) + "=" + expectations.string()},
                                   output);
  EXPECT_EQ(status, 0) << testpaths::read_file(output);
}

// The second start on the first run's copy (run by the test above in a process of its own): the
// variables read back, the key sits at b, and paused at frame f the floor is as bright as after
// step 3 of the first run.
TEST(EditorEndToEnd, ReloadHalf) {
  const char* folder = std::getenv(kReloadFolderVar);
  const char* expectPath = std::getenv(kReloadExpectVar);
  if (!folder || !expectPath) GTEST_SKIP() << "the reload half of EditSaveCloseAndFindEveryEditAgain runs from it";
  const json expect = readJson(expectPath);
  ASSERT_TRUE(expect.is_object());
  const int pausedFrame = expect["paused_frame"].get<int>();
  shotPrefix = "editor_end_to_end_reload";
  FrameScript script;
  waitUntil(
      script, "the editor's first frames",
      [] {
        return x11input::available() && ImGui::FindWindowByName("Sequencer") && componentNamed("Spot") &&
               ImSequencer::LastHeader().drawn && rendererWindowLastView().image;
      },
      60);
  script.check("the edits read back", [&expect] {
    EXPECT_FALSE(export_variables);
    const float* p = spotCvar("position")->value;
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(p[i], expect["position"][size_t(i)].get<float>()) << i;
    EXPECT_FLOAT_EQ(spotCvar("intensity")->value[0], 400.0f);
    EXPECT_EQ(keyFrames(spotCvar("intensity")),
              withKey(expect["keys_before"].get<std::vector<int>>(), expect["key_to"].get<int>()));
    return true;
  });
  tap(script, "Ctrl+L", 'l', x11input::kCtrl, [] { return uiState().showEventLog; });
  tap(script, "Ctrl+G", 'g', x11input::kCtrl, [] { return uiState().showGpuQueries; });
  pauseAt(script, [pausedFrame] { return pausedFrame; });
  auto floor = std::make_shared<double>(-1.0);
  steadyFloor(script, "the floor at f", floor.get());
  script.check("as bright as after the edit", [&expect, floor] {
    const double before = expect["floor_before"].get<double>(), after = expect["floor_after"].get<double>();
    EXPECT_NEAR(*floor, after, (after - before) * 0.1) << "before the edit " << before;
    return true;
  });
  shot(script, "paused_at_f");
  script.add("close", [] {
    x11input::closeWindow(eglutState.window);
    return true;
  });
  const ProgramRun run = runEditor(folder, script);
  EXPECT_TRUE(script.finished()) << "stopped at " << script.where();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err.find("Not saved"), std::string::npos) << run.err;
  validation_expect_none_taken();
}

}  // namespace
