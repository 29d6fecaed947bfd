// Start-up without a window: the prewarm frames, the default graph of a project without a graph
// file, and "-load_backup". The device is needed for the render context of graph loading and
// for the frames; nothing is presented.
// Sections: the recording node and the fixture; prewarm frames; the default graph (with and
// without a player); -load_backup (graph, timeline and resources); resources and global gradients.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "editor/editor.h"
#include "editor/windows/gradient_manager_window.h"
#include "engine/api/grd_texture.h"
#include "engine/core/data.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/atlas.h"
#include "engine/scene/entity.h"
#include "engine/scene/loaders/resources_file.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/shared_gradients.h"
#include "sequencer/sequencer.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/imgui_harness.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

// A component that is processed every pass and keeps the time steps it was given.
class Recorder : public EngineComponent {
 public:
  Recorder(int typeIndex, const std::string& name) : EngineComponent(typeIndex, name) {}
  CvarTreeNode* GetCvarTree() override { return nullptr; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  bool IsProcessedOnDemand() override { return false; }
  void Process(RenderRegistry*, const FrameContext* frame) override { steps.push_back(frame->timestep); }
  std::vector<Timestep> steps;
};

constexpr int kRaytracerSlot = 4;
constexpr int kVoxelizerSlot = 5;
constexpr int kPostCustomSlot = 46;

// Own projects, a temporary asset base and creatable classes for three registry slots.
class StartupTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    referenceWidth = 64;
    referenceHeight = 32;
    savedBase = assetBasePath;
    dataSetBasePath(assets.str().c_str());
    savedList.swap(projectList);
    savedCurrent = currentProject;
    savedHooks = programHooks();
    for (int slot : {kRaytracerSlot, kVoxelizerSlot, kPostCustomSlot})
      previous.push_back({slot, component_registry_install(slot, [](const std::string& name) -> EngineComponent* {
                            return new Recorder(kPostCustomSlot, name);
                          })});
  }
  void TearDown() override {
    for (auto [slot, fn] : previous) component_registry_install(slot, fn);
    // The frame forgets the projects first: the layer records it put into later projects'
    // resources are its own to delete, and its maps must not keep a freed project's address.
    for (Project* p : projectList) releaseProjectFrameState(p);
    for (Project* p : projectList) freeProject(p);
    projectList.swap(savedList);
    projectMakeCurrent(savedCurrent);
    dataSetBasePath(savedBase.c_str());
    programHooksInstall(savedHooks);
    gpu_finish();
    GpuTest::TearDown();
  }
  Project* addProject(const std::string& name) {
    Project* p = projectCreate(name);
    projectList.push_back(p);
    projectMakeCurrent(p);
    return p;
  }
  // A project of this fixture with what loading gave it: its components and every record of its
  // resources (the null object with its Object; textures stay in the loader's cache for the run,
  // and the shared gradients are the shared list's to free: sharedGradientsRelease).
  static void freeProject(Project* p) {
    for (EngineComponent* c : *p->components) delete c;
    for (auto& [name, record] : p->resources->resources) {
      if (record->type == ResourceType_Gradient) continue;
      if (record->type == ResourceType_Object) delete static_cast<ObjectResource*>(record)->object;
      delete record;
    }
    delete p->components;
    delete p->resources;
    delete p;
  }
  static std::vector<std::string> names(Project* p) {
    std::vector<std::string> out;
    for (EngineComponent* c : *p->components) out.push_back(c->name);
    return out;
  }

  testpaths::TempDir assets;
  std::string savedBase;
  std::vector<Project*> savedList;
  Project* savedCurrent = nullptr;
  ProgramHooks savedHooks;
  std::vector<std::pair<int, ComponentCreateFn>> previous;
  TestCommandLine player{{}};
};

// Before the show, each project's first range start + 1 s and + 10 s are drawn while the state
// they show (the arrangement of layers, which keyed values are on) has been drawn less than twice,
// every frame a first frame (delta 0); a project without a range is skipped.
TEST_F(StartupTest, PrewarmDrawsEachProjectsFirstStartUntilItsStateIsDrawnTwice) {
  Project* a = addProject("a");
  Project* b = addProject("b");
  Project* c = addProject("c");
  Recorder* recA = new Recorder(kPostCustomSlot, "recA");
  Recorder* recB = new Recorder(kPostCustomSlot, "recB");
  a->components->push_back(recA);
  b->components->push_back(recB);
  Sequencer::GetSequenceItemForProject(a)->ranges = {{100, 100000}, {50, 60}};
  Sequencer::GetSequenceItemForProject(b)->ranges = {{300, 100000}};
  Sequencer::GetSequenceItemForProject(c)->ranges = {};
  hotReloadEnabled = true;
  export_variables = false;
  syncToAudio = false;

  testing::internal::CaptureStdout();
  prewarm();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Prewarming fx. 2 frames....\n  . 100\n  . 300\nPrewarming fx.... 100\nPrewarming fx.... 300\n");

  // a is shown from frame 100 on, b only from frame 300: a alone at 2 s (frame 200), both at
  // 11 s; b's start shows a and b again at 4 s, their second frame, and 13 s, not drawn a third
  // time. The show's first frame, where no range holds and a (the first project) is shown alone,
  // gives a alone its second frame.
  auto times = [](const Recorder* r) {
    std::vector<float> out;
    for (const Timestep& s : r->steps) {
      out.push_back(s.time);
      EXPECT_EQ(s.delta, 0.0f) << "at " << s.time;
    }
    return out;
  };
  EXPECT_EQ(times(recA), (std::vector<float>{2.0f, 11.0f, 4.0f, 0.005f}));
  EXPECT_EQ(times(recB), (std::vector<float>{11.0f, 4.0f}));
  EXPECT_FALSE(hotReloadEnabled);
  EXPECT_TRUE(export_variables);
  EXPECT_TRUE(syncToAudio);
  ASSERT_NE(sequence, nullptr);
  EXPECT_TRUE(sequence->export_time_to_global);

  hotReloadEnabled = true;
  export_variables = false;
  syncToAudio = false;
  sequence->export_time_to_global = false;
  for (Project* p : {a, b, c}) Sequencer::GetSequenceItemForProject(p)->ranges = {};
}

// Each arrangement of layers the timeline shows is drawn twice: a and b at the shared start (1 s
// and 10 s), b and c at c's start (51 s and 60 s), then b alone, between a's end and c's start,
// and a alone (the first project) once every range has ended, each at the first frame that shows
// it and at the middle of its stretch.
TEST_F(StartupTest, PrewarmDrawsEachArrangementOfLayersTwiceInARow) {
  Project* a = addProject("a");
  Project* b = addProject("b");
  Project* c = addProject("c");
  Recorder* recA = new Recorder(kPostCustomSlot, "recA");
  Recorder* recB = new Recorder(kPostCustomSlot, "recB");
  Recorder* recC = new Recorder(kPostCustomSlot, "recC");
  a->components->push_back(recA);
  b->components->push_back(recB);
  c->components->push_back(recC);
  Sequencer::GetSequenceItemForProject(a)->ranges = {{0, 3000}};
  Sequencer::GetSequenceItemForProject(b)->ranges = {{0, 6000}};
  Sequencer::GetSequenceItemForProject(c)->ranges = {{5000, 6000}};

  testing::internal::CaptureStdout();
  prewarm();
  testing::internal::GetCapturedStdout();

  auto times = [](const Recorder* r) {
    std::vector<float> out;
    for (const Timestep& s : r->steps) out.push_back(s.time);
    return out;
  };
  // b alone from frame 3001 (a's range holds its end), its stretch's middle at 4000; a alone from
  // frame 6001, the middle of the stretch to the show's end (frame 9600) at 7800.
  const auto at = [](int frame) { return (float(frame) + 0.5f) / 100.0f; };
  EXPECT_EQ(times(recA), (std::vector<float>{1.0f, 10.0f, at(6001), at(7800)}));
  EXPECT_EQ(times(recB), (std::vector<float>{1.0f, 10.0f, 51.0f, 60.0f, at(3001), at(4000)}));
  EXPECT_EQ(times(recC), (std::vector<float>{51.0f, 60.0f}));
  for (const Timestep& s : recB->steps) EXPECT_EQ(s.delta, 0.0f) << "at " << s.time;

  hotReloadEnabled = true;
  export_variables = false;
  syncToAudio = false;
  sequence->export_time_to_global = false;
  for (Project* p : {a, b, c}) Sequencer::GetSequenceItemForProject(p)->ranges = {};
}

// A keyed value that turns something on or off makes another state of the show, drawn twice in a
// row where it first shows even when the layers stay the same; a value that only moves does not.
TEST_F(StartupTest, PrewarmDrawsAStateAKeyedValueTurnsOnTwice) {
  Project* a = addProject("a");
  Recorder* recA = new Recorder(kPostCustomSlot, "recA");
  a->components->push_back(recA);
  Sequencer::GetSequenceItemForProject(a)->ranges = {{0, 6000}};
  // Off until frame 3000, on from there; the other moves between 1 and 2 all along (both keyed
  // linearly: a spline through the first one's keys would leave it a little on before 3000).
  Cvar switched, moving;
  for (auto [frame, v] : {std::pair{0, 0.0f}, {2999, 0.0f}, {3000, 1.0f}, {6000, 1.0f}})
    Sequencer::SetKeyframeValue(&switched, frame, {v, 0.0f, 0.0f, 0.0f});
  for (auto [frame, v] : {std::pair{0, 1.0f}, {1234, 2.0f}, {6000, 1.0f}})
    Sequencer::SetKeyframeValue(&moving, frame, {v, 0.0f, 0.0f, 0.0f});
  Sequencer::GetTrack(&switched).linear = Sequencer::GetTrack(&moving).linear = true;

  testing::internal::CaptureStdout();
  prewarm();
  testing::internal::GetCapturedStdout();

  std::vector<float> times;
  for (const Timestep& step : recA->steps) times.push_back(step.time);
  const float on = 3000.5f / 100.0f;
  EXPECT_EQ(times, (std::vector<float>{1.0f, 10.0f, on, on + 0.01f}));

  keyframeTracks.erase(&switched);
  keyframeTracks.erase(&moving);
  hotReloadEnabled = true;
  export_variables = false;
  syncToAudio = false;
  sequence->export_time_to_global = false;
  Sequencer::GetSequenceItemForProject(a)->ranges = {};
}

// The programs and pipelines do not depend on the size the frames draw at: the prewarm draws at
// the reference size divided by up to 8 (the shorter side keeps 32 pixels) and puts the reference
// size back after.
TEST_F(StartupTest, PrewarmDrawsAtAFractionOfTheReferenceSize) {
  struct SizeRecorder : Recorder {
    using Recorder::Recorder;
    void Process(RenderRegistry* registry, const FrameContext* frame) override {
      Recorder::Process(registry, frame);
      sizes.push_back({referenceWidth, referenceHeight});
    }
    std::vector<std::pair<int, int>> sizes;
  };
  struct Case {
    int width, height, drawnWidth, drawnHeight;
  };
  for (const Case& c : {Case{1920, 1080, 240, 135}, Case{320, 180, 64, 36}, Case{64, 32, 64, 32}}) {
    Project* p = addProject(fmt::format("p{0}", c.width));
    auto* recorder = new SizeRecorder(kPostCustomSlot, "rec");
    p->components->push_back(recorder);
    Sequencer::GetSequenceItemForProject(p)->ranges = {{0, 3000}};
    referenceWidth = c.width;
    referenceHeight = c.height;
    testing::internal::CaptureStdout();
    prewarm();
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(recorder->sizes.empty());
    for (const auto& [w, h] : recorder->sizes) {
      EXPECT_EQ(w, c.drawnWidth) << c.width;
      EXPECT_EQ(h, c.drawnHeight) << c.height;
    }
    EXPECT_EQ(referenceWidth, c.width);
    EXPECT_EQ(referenceHeight, c.height);
    Sequencer::GetSequenceItemForProject(p)->ranges = {};
  }
  referenceWidth = 64;
  referenceHeight = 32;
  hotReloadEnabled = true;
  export_variables = false;
  syncToAudio = false;
  sequence->export_time_to_global = false;
}

// A project without a graph file gets a scene player with one camera looking down +z from
// -100, a voxelizer and a ray tracer, in that order.
TEST_F(StartupTest, AProjectWithoutAGraphFileGetsTheDefaultGraph) {
  static Scene* scene = nullptr;
  static std::string playerName;
  programHooksInstall({[](const std::string& name, Scene* s) -> EngineComponent* {
    playerName = name;
    scene = s;
    return new Recorder(0, name);
  }});
  Project* p = addProject("fresh");
  ProjectLoading();
  EXPECT_EQ(names(p), (std::vector<std::string>{"Sceneplayer", "Voxelizer", "Raytracer"}));
  EXPECT_EQ(playerName, "Sceneplayer");
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(scene->cameras.size(), 1u);
  Camera* camera = scene->cameras[0];
  EXPECT_EQ(scene->activeCamera, camera);
  EXPECT_EQ(camera->fov, 90.0f);
  EXPECT_EQ(camera->aspect, 2.0f) << "the reference size's aspect";
  EXPECT_EQ(camera->farPlane, 500.0f);
  EXPECT_EQ(camera->nearPlane, 0.1f);
  EXPECT_EQ(camera->position.z, -100.0f);
  EXPECT_EQ(camera->position.x, 0.0f);
  EXPECT_EQ(p->path, "projects/fresh");
  // A missing graph file is no broken one: the first save writes the graph without moving
  // anything aside.
  EXPECT_FALSE(dataIsRememberedBroken(dataFullPath("projects/fresh/graph.json")));
}

// A scene player class that makes no player leaves the default graph without one; the scene and
// camera made for it are freed (the sanitizer build checks for leaks).
TEST_F(StartupTest, ADefaultGraphWithoutAPlayerKeepsNoScene) {
  programHooksInstall({[](const std::string&, Scene*) -> EngineComponent* { return nullptr; }});
  Project* p = addProject("noplayer");
  ProjectLoading();
  EXPECT_EQ(names(p), (std::vector<std::string>{"Voxelizer", "Raytracer"}));
}

// "-load_backup" loads each project from its newest backup and restores the project's path.
// The save at close writes the project's own graph file: when the backup loaded only in part,
// the own file is moved aside first, so no node of it is lost; a backup file that does not load
// at all (not JSON, a FIFO) is passed over for the own file, which is then saved as it loaded.
TEST_F(StartupTest, LoadBackupReadsTheNewestBackupAndKeepsTheOwnFileSafe) {
  TestCommandLine loadBackup({"-load_backup"});
  auto node = [](const std::string& type, const std::string& name) {
    return R"({"type": ")" + type + R"(", "id": 1, "name": ")" + name + R"("})";
  };
  const std::string own = "{\"components\": [" + node("PostCustom", "own") + "]}";
  struct Case {
    const char* project;
    std::string newest;  // the newest backup's graph file
    std::vector<std::string> loaded;
    bool ownMovedAside;
  } cases[] = {
      {"whole", "{\"components\": [" + node("PostCustom", "newest") + "]}", {"newest"}, false},
      {"inpart",
       "{\"components\": [" + node("PostCustom", "newest") + ", " + node("Later", "lost") + "]}",
       {"newest"},
       true},
      {"broken", "{\"components\": [", {"own"}, false},
      {"fifo", "", {"own"}, false},
  };
  for (const Case& c : cases) addProject(c.project);
  for (const Case& c : cases) {
    const fs::path folder = assets.path / "projects" / c.project;
    testpaths::write_file(folder / "graph.json", own);
    testpaths::write_file(folder / "backup_202312312359/graph.json",
                          "{\"components\": [" + node("PostCustom", "older") + "]}");
    if (std::string(c.project) == "fifo") {
      fs::create_directories(folder / "backup_202401011200");
      ASSERT_EQ(mkfifo((folder / "backup_202401011200/graph.json").c_str(), 0600), 0);
    } else {
      testpaths::write_file(folder / "backup_202401011200/graph.json", c.newest);
    }
  }
  LogCapture log;
  ProjectLoading();

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.project);
    Project* p = projectList[i];
    EXPECT_EQ(names(p), c.loaded);
    EXPECT_EQ(p->path, std::string("projects/") + c.project);

    projectMakeCurrent(p);
    const fs::path folder = assets.path / "projects" / c.project;
    ASSERT_TRUE(Graph::Save((folder / "graph.json").string()));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind("graph.json.broken-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), c.ownMovedAside ? 1u : 0u);
    if (c.ownMovedAside) {
      EXPECT_EQ(testpaths::read_file(aside[0]), own);
    }
    // A backup file passed over is named with the own file that was loaded instead.
    const bool passedOver = c.loaded == std::vector<std::string>{"own"};
    EXPECT_EQ(log.has("The backup's <" + (folder / "backup_202401011200/graph.json").string() +
                      "> did not load: the project's own <" + (folder / "graph.json").string() + "> is loaded"),
              passedOver);
    // The backups themselves are left as they were.
    if (std::string(c.project) != "fifo") {
      EXPECT_EQ(testpaths::read_file(folder / "backup_202401011200/graph.json"), c.newest);
    }
  }
  player.use();
}

// The timeline of a backup that does not load must not replace the project's own file either:
// the own one is loaded in its place, as for a backup without a timeline, and saved as it was.
TEST_F(StartupTest, LoadBackupKeepsTheOwnTimelineSafe) {
  TestCommandLine loadBackup({"-load_backup"});
  const std::string own = R"({"projects": [{"name": "own", "ranges": [{"frame_start": 0, "frame_end": 26300}]}]})";
  struct Case {
    const char* project;
    const char* backup;  // the backup's timeline, or null for none
    bool ownMovedAside;
  } cases[] = {
      {"whole", R"({"projects": []})", false},
      {"broken", "{\"projects\": [", false},  // the own file is loaded, and saved back as it was
      {"none", nullptr, false},
  };
  for (const Case& c : cases) {
    addProject(c.project);
    const fs::path folder = assets.path / "projects" / c.project;
    testpaths::write_file(folder / "sequencer.json", own);
    testpaths::write_file(folder / "backup_202401011200/graph.json", "{\"components\": []}");
    if (c.backup) testpaths::write_file(folder / "backup_202401011200/sequencer.json", c.backup);
  }
  ProjectLoading();

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.project);
    projectMakeCurrent(projectList[i]);
    const fs::path folder = assets.path / "projects" / c.project;
    ASSERT_TRUE(SequencerManager::Save((folder / "sequencer.json").string()));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind("sequencer.json.broken-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), c.ownMovedAside ? 1u : 0u);
    if (c.ownMovedAside) {
      EXPECT_EQ(testpaths::read_file(aside[0]), own);
    }
  }
  player.use();
}

// The resources of a backup: a file that loads whole is taken, one that loads in part leaves the
// own file to be moved aside before the save, and one that does not load at all (not JSON, a
// FIFO) is passed over for the own file, which the save then writes back as it was.
TEST_F(StartupTest, LoadBackupKeepsTheOwnResourcesSafe) {
  TestCommandLine loadBackup({"-load_backup"});
  auto entry = [](const char* name) {
    return R"({"name": ")" + std::string(name) + R"(", "path": "images/on_a_missing_disk.png"})";
  };
  const std::string own = "{\"texture_resources\": [" + entry("own") + "]}";
  struct Case {
    const char* project;
    std::string backup;  // the backup's resources file; empty for a FIFO
    const char* loaded;  // the texture record loaded
    bool ownMovedAside;
  } cases[] = {
      {"whole", "{\"texture_resources\": [" + entry("newest") + "]}", "newest", false},
      {"inpart", "{\"texture_resources\": [" + entry("newest") + R"(, {"name": 1}]})", "newest", true},
      {"broken", "{\"texture_resources\": [", "own", false},
      {"fifo", "", "own", false},
  };
  for (const Case& c : cases) {
    addProject(c.project);
    const fs::path folder = assets.path / "projects" / c.project;
    testpaths::write_file(folder / "resources.json", own);
    fs::create_directories(folder / "backup_202401011200");
    if (c.backup.empty()) {
      ASSERT_EQ(mkfifo((folder / "backup_202401011200/resources.json").c_str(), 0600), 0);
    } else {
      testpaths::write_file(folder / "backup_202401011200/resources.json", c.backup);
    }
  }
  LogCapture log;
  ProjectLoading();

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.project);
    Project* p = projectList[i];
    EXPECT_EQ(p->resources->resources.count(c.loaded), 1u);
    projectMakeCurrent(p);
    const fs::path folder = assets.path / "projects" / c.project;
    ASSERT_TRUE(SaveResources((folder / "resources.json").string()));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind("resources.json.broken-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), c.ownMovedAside ? 1u : 0u);
    if (c.ownMovedAside) {
      EXPECT_EQ(testpaths::read_file(aside[0]), own);
    }
    const std::string saved = testpaths::read_file(folder / "resources.json");
    EXPECT_NE(saved.find(std::string("\"") + c.loaded + "\""), std::string::npos) << saved;
    const bool passedOver = std::string(c.loaded) == "own";
    EXPECT_EQ(log.has("The backup's <" + (folder / "backup_202401011200/resources.json").string() +
                      "> did not load: the project's own <" + (folder / "resources.json").string() + "> is loaded"),
              passedOver);
  }
  player.use();
}

// A backup that a kill left half written is never loaded, and a file that a backup lacks is read
// from the project's own folder: after "-load_backup" and the save, every project file holds what
// it held. "killed": the backup was ended after its first file (the handlers' run broke off);
// "lacking": a backup folder holding a graph file only.
TEST_F(StartupTest, LoadBackupTakesOnlyAWholeBackupAndKeepsWhatABackupLacks) {
  auto graph = [](const std::string& name) {
    return R"({"components": [{"type": "PostCustom", "id": 1, "name": ")" + name + R"("}]})";
  };
  const std::string resources = R"({"texture_resources": [{"name": "tex", "path": "images/on_a_missing_disk.png"}]})";
  const std::string timeline = R"({"projects": [{"name": "own", "ranges": [{"frame_start": 0, "frame_end": 26300}]}]})";
  struct Case {
    const char* project;
    std::vector<std::string> loaded;
  } cases[] = {{"killed", {"own"}}, {"lacking", {"newest"}}};
  for (const Case& c : cases) {
    Project* p = addProject(c.project);
    const fs::path folder = assets.path / "projects" / c.project;
    testpaths::write_file(folder / "graph.json", graph("own"));
    testpaths::write_file(folder / "resources.json", resources);
    testpaths::write_file(folder / "sequencer.json", timeline);
    if (std::string(c.project) == "lacking") {
      testpaths::write_file(folder / "backup_202401011200/graph.json", graph("newest"));
      continue;
    }
    // The first handler writes its file into the backup; the run breaks off in the second.
    const std::vector<SaveHandler> savedHandlers = saveHandlers;
    saveHandlers = {
        [&] { dataSaveFile(dataFullPath(fmt::format("{0}/graph.json", currentProject->path)), graph("partial")); },
        [] { throw std::runtime_error("killed"); }};
    lastBackupTime = 0.0f;
    EXPECT_THROW(UpdateBackupsAt({p}, 1000.0f, 1700000000), std::runtime_error);
    saveHandlers = savedHandlers;
    lastBackupTime = 0.0f;
    p->path = std::string("projects/") + c.project;
  }
  TestCommandLine loadBackup({"-load_backup"});
  ProjectLoading();

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.project);
    Project* p = projectList[i];
    EXPECT_EQ(names(p), c.loaded);
    projectMakeCurrent(p);
    const fs::path folder = assets.path / "projects" / c.project;
    ASSERT_TRUE(SaveResources((folder / "resources.json").string()));
    ASSERT_TRUE(SequencerManager::Save((folder / "sequencer.json").string()));
    const std::string saved = testpaths::read_file(folder / "resources.json");
    EXPECT_NE(saved.find("\"images/on_a_missing_disk.png\""), std::string::npos) << saved;
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().find(".broken-"), std::string::npos) << e.path();
  }
  player.use();
}

// A loading picture the player cannot show is reported by its path and why, and none is shown.
TEST_F(StartupTest, ALoadingPictureThatCannotBeShownIsReportedByItsPath) {
  const fs::path picture = assets.path / "ruvev_images/dummy.png";
  fs::create_directories(picture.parent_path());
  const uint32_t wide = txtMaxSide2D() + 1;
  const struct {
    const char* label;
    std::function<void()> write;
    std::string reported;
  } cases[] = {
      {"5 GB that are no picture",
       [&] {
         testpaths::write_file(picture, "");
         fs::resize_file(picture, 5ull << 30);  // sparse: nothing is written
       },
       "Unable to decode PNG <ruvev_images/dummy.png>: not a PNG file"},
      {"wider than the device shows",
       [&] { ASSERT_TRUE(writePng(picture.string(), std::vector<uint8_t>(size_t(wide) * 4, 255), wide, 1)); },
       fmt::format("Loading picture <{0}> is not shown: it is {1} x 1 pixels, and the device shows at most {2} a side",
                   picture.string(), wide, wide - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case loads a project of its own: loading one project twice would add its resources twice.
    for (Project* p : projectList) releaseProjectFrameState(p);
    for (Project* p : projectList) freeProject(p);
    projectList.clear();
    addProject("a");
    c.write();
    LogCapture log;
    ProjectLoading();
    EXPECT_TRUE(log.has(c.reported)) << log.text();
    EXPECT_EQ(eglutState.presentOverride, nullptr);
    fs::remove(picture);
  }
}

// Every project loads its own resources file and the gradients of the global project's file; a
// broken resources file is reported and loading goes on.
TEST_F(StartupTest, ResourcesAndGlobalGradientsLoadForEveryProject) {
  Project* a = addProject("a");
  Project* b = addProject("b");
  Project* c = addProject("c");
  Project* savedGlobal = globalProject;
  globalProject = projectCreate("global");
  fs::create_directories(assets.path / "images");
  fs::copy_file(testpaths::data_dir() / "scene/gltf/uri.png", assets.path / "images/tex.png");
  testpaths::write_file(assets.path / "projects/a/resources.json",
                        R"({"texture_resources": [{"name": "tex", "path": "images/tex.png"}]})");
  testpaths::write_file(assets.path / "projects/c/resources.json", "{broken");
  testpaths::write_file(assets.path / "projects/global/resources.json",
                        R"({"gradient_resources": [{"name": "sky", "interpolation": 1}]})");
  ProjectLoading();
  auto* tex = a->resources->resources.count("tex") ? a->resources->resources["tex"] : nullptr;
  ASSERT_NE(tex, nullptr);
  EXPECT_NE(static_cast<TextureResource*>(tex)->texture, nullptr);
  EXPECT_EQ(b->resources->resources.count("tex"), 0u);
  for (Project* p : {a, b, c}) {
    EXPECT_EQ(p->resources->resources.count("sky"), 1u) << p->name;
    EXPECT_EQ(p->resources->resources.count("global/null_object"), 1u) << p->name;
  }
  EXPECT_TRUE(dataIsRememberedBroken(dataFullPath("projects/c/resources.json")));
  // One record for the run, shared by every project.
  EXPECT_EQ(a->resources->resources["sky"], c->resources->resources["sky"]);
  sharedGradientsRelease();
  freeProject(globalProject);
  globalProject = savedGlobal;
}

// The editor's "Add" in the "Gradient Manager" while each of two projects is current: both
// gradients are in the one shared list, so the save at close writes both into the global
// project's file, and the next run loads both into every project.
TEST_F(StartupTest, GradientsAddedInTwoProjectsAreSavedAndReloadedTogether) {
  TestCommandLine editor({"-ui"});
  Project* savedGlobal = globalProject;
  globalProject = projectCreate("global");
  testpaths::write_file(assets.path / "projects/global/resources.json",
                        R"({"gradient_resources": [{"name": "sky", "interpolation": 1}]})");
  Project* a = addProject("a");
  Project* b = addProject("b");
  ProjectLoading();

  ImGuiHarness ui;
  GradientManagerState state;
  auto draw = [&] {
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(700, 700));
      ImGui::Begin("Gradient Manager");
      ui_gradient_manager_window(state);
      ImGui::End();
    });
  };
  for (Project* p : {a, b}) {
    projectMakeCurrent(p);
    draw();
    const HarnessText* add = ui.find("Add");
    ASSERT_NE(add, nullptr) << ui.dump();
    ui.click(add->x + 2, add->y + 4);
    draw();
    draw();
  }
  // The save at close: the editor's handler for every project in turn.
  const std::vector<SaveHandler> savedHandlers = saveHandlers;
  saveHandlers = {ui_save_project_files};
  saveAllProjects();
  saveHandlers = savedHandlers;
  const std::string file = testpaths::read_file(assets.path / "projects/global/resources.json");
  for (const char* name : {"sky", "Unnamed Gradient 1", "Unnamed Gradient 2"})
    EXPECT_NE(file.find(std::string("\"") + name + "\""), std::string::npos) << name << "\n" << file;

  // The next run.
  sharedGradientsRelease();
  for (Project* p : projectList) releaseProjectFrameState(p);
  for (Project* p : projectList) freeProject(p);
  projectList.clear();
  freeProject(globalProject);
  globalProject = projectCreate("global");
  Project* a2 = addProject("a");
  Project* b2 = addProject("b");
  ProjectLoading();
  for (Project* p : {a2, b2})
    for (const char* name : {"sky", "Unnamed Gradient 1", "Unnamed Gradient 2"})
      EXPECT_EQ(p->resources->resources.count(name), 1u) << p->name << " " << name;
  sharedGradientsRelease();
  freeProject(globalProject);
  globalProject = savedGlobal;
  player.use();
}

}  // namespace
