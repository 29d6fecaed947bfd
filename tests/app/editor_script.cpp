// The editor driven as a user drives it: the steps, the places to aim and the runs.
#include "editor_script.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "editor/cvar_inspector.h"
#include "editor/node_editor.h"
#include "editor/widgets/im_sequencer.h"
#include "editor/widgets/node_canvas.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "sequencer/sequencer.h"
#include "support/imgui_harness.h"
#include "x11_capture.h"
#include "x11_input.h"

extern char** environ;

namespace editor_script {
namespace fs = std::filesystem;

// ---- input steps ---------------------------------------------------------------------------------

// The library reads the pointer's place from the server as its frame begins, but buttons and
// keys from the events of the frame after the one that sent them: a press sent with a move lands
// where the move went, and a move must wait a frame after a release, or the release would be
// seen where the move went.

// A left click (or with modifiers) where `where` says when the click starts: move and press, then
// release, then a frame for the release to be seen where it was made. With `when`, nothing is
// done unless it holds then.
void click(FrameScript& script, const std::string& label, Where where, unsigned mods, std::function<bool()> when) {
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
void drag(FrameScript& script, const std::string& label, Where from, std::function<ImVec2(ImVec2)> to, int buttonNumber,
          int steps) {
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
void tap(FrameScript& script, const std::string& label, unsigned long keysym, unsigned mods,
         std::function<bool()> when) {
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
void waitUntil(FrameScript& script, const std::string& label, std::function<bool()> holds, int budget) {
  script.check(label, std::move(holds), budget);
}

// What the screen shows now (the last frame presented), as <prefix>_NN_<name>.png.
std::string shotPrefix = "editor";
fs::path shotFolder;
void shot(FrameScript& script, const std::string& name) {
  script.check("shot " + name, [name] {
    static int count = 0;
    char file[160];
    std::snprintf(file, sizeof file, "%s_%02d_%s.png", shotPrefix.c_str(), ++count, name.c_str());
    x11WindowShot(eglutState.window, (shotFolder / file).string());
    return true;
  });
}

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
std::optional<ImVec2> labelled(const std::string& window, const std::string& text, float dx) {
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

// The middle of a variable's value widget or of its "K" button in the last frame, when drawn.
std::optional<ImVec2> cvarRow(Cvar* cvar, bool key) {
  if (!cvar) return std::nullopt;
  const CvarRowRects rects = ui_cvar_row_rects(cvar);
  if (!rects.drawn || (key && !rects.keyable)) return std::nullopt;
  const float* r = key ? rects.key : rects.value;
  if (r[2] <= r[0] || r[3] <= r[1]) return std::nullopt;
  return ImVec2((r[0] + r[2]) * 0.5f, (r[1] + r[3]) * 0.5f);
}

// ---- runs -------------------------------------------------------------------------------------

ProgramRun runEditor(const fs::path& root, const std::vector<std::string>& projects, FrameScript& script,
                     int frameLimit, const int referenceSize[2]) {
  referenceSizeOverride[0] = referenceSize[0];
  referenceSizeOverride[1] = referenceSize[1];
  shotFolder = fs::current_path();
  fs::create_directories(root / "home");
  fs::current_path(root / "home");
  std::vector<std::string> args = {"-assets", (root / "assets").string() + "/"};
  for (const std::string& p : projects) args.insert(args.end(), {"-project", p});
  args.insert(args.end(), {"-win", "-ui"});
  const ProgramRun run = runProgram(args, root / "app_log.txt", frameLimit, 2.0f, true, 1.0f / 60.0f,
                                    [&script](int frame) { script.hook(frame); });
  fs::current_path(shotFolder);
  return run;
}

int runSelfAlone(const std::string& filter, const std::vector<std::string>& env, const fs::path& output) {
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + filter, "--gtest_color=no"};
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

}  // namespace editor_script
