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
#include <gtest/gtest.h>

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
#include "editor_script.h"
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

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace editor_script;

// The renderer's reference size for both runs (the window keeps its own size).
constexpr int kReferenceSize[2] = {320, 180};
// No run may take longer than this many frames (a stuck step ends the run, failed).
constexpr int kFrameLimit = 900;
// Names the folder of the reload half's run and the file its findings go to.
constexpr const char* kReloadFolderVar = "DREVLIN_E2E_RELOAD_ROOT";
constexpr const char* kReloadExpectVar = "DREVLIN_E2E_RELOAD_EXPECT";

// ---- the editor's state, as the last frame left it ---------------------------------------------

// The manipulator "Renderer" showed on the component last frame, if any.
std::optional<RendererWindowManipulator> manipulatorOn(EngineComponent* component) {
  if (!component) return std::nullopt;
  for (const RendererWindowManipulator& m : rendererWindowLastView().manipulators)
    if (m.componentId == component->id) return m;
  return std::nullopt;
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
  shotPrefix = "editor_end_to_end";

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

  const ProgramRun run = runEditor(root.path, {"sample"}, script, kFrameLimit, kReferenceSize);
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
  const int status = runSelfAlone("EditorEndToEnd.ReloadHalf",
                                  {std::string(kReloadFolderVar) + "=" + root.path.string(),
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
  const ProgramRun run = runEditor(folder, {"sample"}, script, kFrameLimit, kReferenceSize);
  EXPECT_TRUE(script.finished()) << "stopped at " << script.where();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err.find("Not saved"), std::string::npos) << run.err;
  validation_expect_none_taken();
}

}  // namespace
