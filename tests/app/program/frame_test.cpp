// Layered processing of one frame: time steps, layer order and the three layer records each
// later layer receives.
#include <gtest/gtest.h>

#include "app/program.h"
#include "app/window.h"
#include "engine/core/data.h"
#include "engine/core/poll.h"
#include "engine/core/timer.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/scene/scene_resource.h"
#include "fake_image_node.h"
#include "sequencer/sequencer.h"
#include "support/command_line.h"
#include "support/gpu/gpu_fixture.h"

namespace {

class FrameTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    referenceWidth = 64;
    referenceHeight = 32;
    if (projectList.empty()) {
      for (const char* name : {"a", "b", "c"}) {
        Project* p = projectCreate(name);
        projectList.push_back(p);
        projectMakeCurrent(p);
        const float colors[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
        for (int i = 0; i < 4; ++i) FakeImageNode::nextColor[i] = colors[projectList.size() - 1][i];
        currentComponents->push_back(new FakeImageNode("Image"));
      }
    }
  }
  static FakeImageNode* node(int i) { return FakeImageNode::all[i]; }
  static void setRanges(std::vector<FrameRange> a, std::vector<FrameRange> b, std::vector<FrameRange> c) {
    Sequencer::GetSequenceItemForProject(projectList[0])->ranges = a;
    Sequencer::GetSequenceItemForProject(projectList[1])->ranges = b;
    Sequencer::GetSequenceItemForProject(projectList[2])->ranges = c;
  }
};

TEST_F(FrameTest, DeltaIsZeroOnFirstFrameAndWhenTimeGoesBack) {
  setRanges({{0, 100000}}, {}, {});
  sequence->export_time_to_global = true;
  timestepFirstFrame = true;
  for (float t : {5.0f, 5.5f, 4.0f, 4.25f}) processProjectsFrame(t);
  auto& steps = node(0)->steps;
  ASSERT_GE(steps.size(), 4u);
  size_t n = steps.size();
  EXPECT_EQ(steps[n - 4].time, 5.0f);
  EXPECT_EQ(steps[n - 4].delta, 0.0f);
  EXPECT_EQ(steps[n - 3].delta, 0.5f);
  EXPECT_EQ(steps[n - 2].delta, 0.0f);  // went back
  EXPECT_EQ(steps[n - 1].delta, 0.25f);
  // Prewarming starts over: the next frame has delta 0 again.
  RenderFrame(7.0f, true);
  EXPECT_EQ(steps.back().delta, 0.0f);
  gpu_finish();
}

// A frame whose time does not continue the frame before's is marked: the first, one that goes
// back and one after a seek (however small); frames that step on, however far, are not.
TEST_F(FrameTest, AFrameThatDoesNotContinueTheLastIsMarkedJumped) {
  setRanges({{0, 100000}}, {}, {});
  sequence->export_time_to_global = true;
  timestepFirstFrame = true;
  struct Step {
    float t;
    bool seek, jumped;
  };
  const Step table[] = {{5.0f, false, true},  {5.2f, false, false}, {5.9f, false, false}, {4.0f, false, true},
                        {4.3f, false, false}, {4.5f, true, true},   {4.8f, false, false}, {9.0f, false, false}};
  auto& steps = node(0)->steps;
  for (const Step& s : table) {
    if (s.seek) sequence->SetCurrentFrame(int(s.t * 100.0f));
    processProjectsFrame(s.t);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ((steps.back().flag & kTimestepJumped) != 0, s.jumped) << "at " << s.t;
  }
  gpu_finish();
}

TEST_F(FrameTest, LaterLayersReceiveEarlierLayersRecords) {
  setRanges({{0, 100}}, {{50, 200}}, {{90, 95}});
  sequence->export_time_to_global = true;
  // t = 0.92 s is frame 92: all three projects are layers, in list order.
  processProjectsFrame(0.92f);
  gpu_finish();
  Project* a = projectList[0];
  Project* b = projectList[1];
  Project* c = projectList[2];
  EXPECT_EQ(currentProject, c);  // the last layer stays current

  auto has = [](Project* p, const std::string& name) { return p->resources->resources.count(name) > 0; };
  EXPECT_FALSE(has(a, "layer/a"));
  EXPECT_TRUE(has(b, "layer/a"));
  EXPECT_TRUE(has(b, "layer/a/color"));
  EXPECT_TRUE(has(b, "layer/a/depth"));
  EXPECT_FALSE(has(b, "layer/b"));
  for (const char* name : {"layer/a", "layer/a/color", "layer/a/depth", "layer/b", "layer/b/color", "layer/b/depth"})
    EXPECT_TRUE(has(c, name)) << name;

  LayerRecords* recA = layerRecordsFor(a);
  ASSERT_NE(recA, nullptr);
  EXPECT_EQ(recA->image->colour, node(0)->texture);
  EXPECT_EQ(recA->color->texture, node(0)->texture);
  EXPECT_EQ(recA->depth->texture, a->renderer->currentDepth());
  EXPECT_TRUE(recA->image->excludedFromPresentation);
  EXPECT_EQ(recA->image->activeCamera, &recA->image->camera);
  EXPECT_EQ(recA->image->camera.fov, a->renderer->camera.fov);
  // Each project has its own renderer.
  EXPECT_NE(a->renderer, b->renderer);
  EXPECT_NE(b->renderer, c->renderer);
  DeferredRenderer* rendererB = b->renderer;
  // The presented image of the last layer is its own, never a layer record.
  EXPECT_EQ(presentColorImage(), node(2)->texture);

  // A frame where only b is shown: b's resources lose the layer records, c keeps its own.
  processProjectsFrame(1.5f);
  // b is now the first layer but keeps its renderer (and so its targets' history); a and c,
  // not drawn, have none this frame.
  EXPECT_EQ(b->renderer, rendererB);
  EXPECT_EQ(a->renderer, nullptr);
  EXPECT_EQ(c->renderer, nullptr);
  EXPECT_FALSE(has(b, "layer/a"));
  EXPECT_TRUE(has(c, "layer/a"));
  // No project in range: the first project is the only layer.
  processProjectsFrame(50.0f);
  EXPECT_EQ(currentProject, a);
  gpu_finish();
}

// A project about to be freed lets the frame forget it: its records leave the later layers'
// resources (the frame deleting them, nobody else), its renderer goes, and the next frame that
// draws it makes both anew.
TEST_F(FrameTest, ReleasingAProjectsFrameStateTakesItsRecordsOutOfLaterLayers) {
  setRanges({{0, 100}}, {{50, 200}}, {{90, 95}});
  sequence->export_time_to_global = true;
  processProjectsFrame(0.92f);
  gpu_finish();
  Project* a = projectList[0];
  auto has = [](Project* p, const std::string& name) { return p->resources->resources.count(name) > 0; };
  ASSERT_TRUE(has(projectList[1], "layer/a/color"));
  ASSERT_NE(a->renderer, nullptr);

  releaseProjectFrameState(a);
  EXPECT_EQ(layerRecordsFor(a), nullptr);
  EXPECT_EQ(a->renderer, nullptr);
  for (Project* later : {projectList[1], projectList[2]})
    for (const char* name : {"layer/a", "layer/a/color", "layer/a/depth"}) EXPECT_FALSE(has(later, name)) << name;
  EXPECT_TRUE(has(projectList[2], "layer/b"));

  processProjectsFrame(0.92f);
  gpu_finish();
  ASSERT_NE(layerRecordsFor(a), nullptr);
  EXPECT_EQ(layerRecordsFor(a)->color->texture, node(0)->texture);
  EXPECT_TRUE(has(projectList[2], "layer/a/depth"));
  EXPECT_NE(a->renderer, nullptr);
}

// The prewarm's frames draw small: after them every project's renderer lets its targets go, so
// the show's first frame makes them again at the reference size.
TEST_F(FrameTest, ReleasingLayerTargetsLeavesEveryRendererWithout) {
  setRanges({{0, 100}}, {{0, 100}}, {});
  sequence->export_time_to_global = true;
  processProjectsFrame(0.5f);
  Project* a = projectList[0];
  Project* b = projectList[1];
  ASSERT_NE(a->renderer, nullptr);
  ASSERT_NE(b->renderer, nullptr);
  for (Project* p : {a, b}) {
    deferredMakeTargets(p->renderer, kDeferredLayerTargets);
    ASSERT_NE(p->renderer->fbDeep, nullptr);
    ASSERT_NE(p->renderer->color[0], nullptr);
    EXPECT_NE(p->renderer->color[0]->id, 0u);
  }
  releaseLayerTargets();
  for (Project* p : {a, b}) {
    EXPECT_EQ(p->renderer->fbDeep, nullptr);
    EXPECT_EQ(p->renderer->color[0]->id, 0u);
    EXPECT_EQ(p->renderer->depth[0]->id, 0u);
  }
  gpu_finish();
}

TEST_F(FrameTest, PlayerEndsTheShowAfterItsLastSecond) {
  setRanges({{0, 100000}}, {}, {});
  sequence->export_time_to_global = false;  // the time comes from the (injected) timer
  showEnded = false;
  quitRequested = false;
  float now = kShowEnd;
  frameTimeOverride = [&] { return now; };
  onFrame();
  EXPECT_FALSE(showEnded);
  EXPECT_FALSE(quitRequested);
  // Past the end the loop is told to stop, as a closed window tells it: the process is not
  // ended from inside the frame.
  now = kShowEnd + 0.001f;
  onFrame();
  EXPECT_TRUE(showEnded);
  EXPECT_TRUE(quitRequested);
  // Far past the end nothing is rendered: "Finished!" and the loop is told to stop.
  size_t before = node(0)->steps.size();
  showEnded = false;
  quitRequested = false;
  now = 400.0f;
  testing::internal::CaptureStdout();
  onFrame();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Finished!\n");
  EXPECT_TRUE(quitRequested);
  EXPECT_EQ(node(0)->steps.size(), before);
  quitRequested = false;
  showEnded = false;
  frameTimeOverride = nullptr;
  gpu_finish();
}

// The time of a frame: the timer, unless the timeline drives time; then the timeline's frame
// when time does not follow the music, else the music's position, or the timer while no music
// plays. In frame-number mode ("-record") the timer counts rendered frames at 60 per second.
TEST_F(FrameTest, AFrameTakesItsTimeFromTheChosenSource) {
  setRanges({{0, 100000}}, {}, {});
  ASSERT_NE(sequence, nullptr);
  static int64_t counter = 0;
  System::Timer::timerSetCounterSource([] { return counter; });
  syncToAudio = true;  // the timeline frame is set without moving the timer
  sequence->SetCurrentFrame(123);
  System::Timer::timerReset();
  counter = 5'000'000'000;
  System::Timer::timerStart();
  counter += 7'250'000'000;  // the timer reads 7.25 s
  ASSERT_EQ(audioStream, 0u) << "no music plays in this test";

  struct Case {
    bool timelineDrivesTime, followsMusic;
    float expected;
  } cases[] = {
      {false, false, 7.25f},
      {false, true, 7.25f},
      {true, false, (123 + 0.5f) / 100.0f},
      {true, true, 7.25f},  // no music: the timer keeps the time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "timeline " << c.timelineDrivesTime << ", music " << c.followsMusic);
    sequence->export_time_to_global = c.timelineDrivesTime;
    syncToAudio = c.followsMusic;
    onFrame();
    EXPECT_EQ(node(0)->steps.back().time, c.expected);
  }

  sequence->export_time_to_global = false;
  syncToAudio = false;
  System::Timer::timerIndependentTiming();
  for (int frame = 0; frame < 3; ++frame) {
    onFrame();
    EXPECT_EQ(node(0)->steps.back().time, float(double(frame) / 60.0)) << frame;
  }
  System::Timer::timerReset();
  System::Timer::timerSetCounterSource(nullptr);
  gpu_finish();
}

// The editor polls for changed files at most once per 10 ms, also when the counter has run for
// weeks (it counts from boot). This is the first test of the binary that runs an editor frame,
// so the poll clock starts under the injected counter.
TEST_F(FrameTest, EditorPollsForChangedFilesAtMostEvery10ms) {
  setRanges({{0, 100000}}, {}, {});
  static int64_t counter = 0;
  static int queries = 0;
  counter = int64_t(3.0e6 * 1e9) + 20'000'000;  // 34 days and 20 ms: a float step is 0.25 s here
  queries = 0;
  System::Timer::timerSetCounterSource([] { return counter; });
  resReset();
  resSetStatusQuery([](const std::string&, DataFileStatus& out) {
    ++queries;
    out = DataFileStatus{};
    return true;
  });
  ASSERT_TRUE(resRegister("watched.glsl", [](ResourceWatch*, void*) {}, nullptr));
  queries = 0;
  TestCommandLine editor({"-ui"});
  lastHotReloadPoll = 0;
  const float savedBackup = lastBackupTime;
  lastBackupTime = 1e30f;  // no backups in this test
  frameTimeOverride = [] { return 1.0f; };

  // 20 frames, 2 ms apart: at most 4 polls fit in 40 ms; each poll examines the one watch once.
  for (int frame = 0; frame < 20; ++frame) {
    onFrame();
    counter += 2'000'000;
  }
  EXPECT_LE(queries, 4);
  EXPECT_GE(queries, 1);

  frameTimeOverride = nullptr;
  lastBackupTime = savedBackup;
  static TestCommandLine none({});
  none.use();
  resSetStatusQuery(nullptr);
  resReset();
  System::Timer::timerSetCounterSource(nullptr);
  gpu_finish();
}

}  // namespace
