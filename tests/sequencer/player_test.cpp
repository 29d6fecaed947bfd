// The player on the sample show, in a window on lavapipe with the test PulseAudio server: for
// 30 seconds the show time follows the music the sink receives (recorded from its monitor), also
// through a 2 s stall of the audio server; the layers are those of the timeline file, and a
// keyed variable moves from frame to frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <thread>

#include "app/program.h"
#include "app/window.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/renderer/timestep.h"
#include "sequencer/sequencer.h"
#include "support/audio_sink_probe.h"
#include "support/gpu/gpu_fixture.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {

// One processed frame of one project.
struct Seen {
  uint32_t frame;
  std::string project;
  float time;
  float spin;
};
std::vector<Seen> seen;
std::map<uint32_t, sinkprobe::Clock::time_point> frameStart;  // by frameCounter before the frame

// A node with one variable, "spin", keyed in the sample's timeline file.
class SpinNode : public EngineComponent {
 public:
  SpinNode(const std::string& name, uint64_t id) : EngineComponent(66, name), tree(name, nullptr) {
    tree.owner = this;
    uuid = id;
    spin.uuid = id + 1;
    CvarTreeRegisterFloat(&spin, "spin", 0.0f, 0.0f, 1000.0f, 2, &tree);
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  bool IsProcessedOnDemand() override { return false; }
  void Process(RenderRegistry*, const Timestep* step) override {
    seen.push_back({frameCounter, currentProject->name, step->time, spin.value[0]});
  }
  CvarTreeNode tree;
  Cvar spin;
};

TEST(Player, SampleShowFollowsItsMusic) {
  ASSERT_GT(sinkprobe::serverPid(), 0) << "run under scripts/with-pulse.sh";
  const std::filesystem::path source = std::filesystem::path(DREVLIN_SOURCE_DIR) / "assets";
  testpaths::TempDir assets;
  for (const char* project : {"titles", "sample"}) {
    std::filesystem::create_directories(assets.path / "projects" / project);
    std::filesystem::copy_file(source / "projects" / project / "sequencer.json",
                               assets.path / "projects" / project / "sequencer.json");
  }
  // In place of the sample's music, music whose every frame carries its number, so the recording
  // of the sink tells which moment of the music it had when.
  ASSERT_TRUE(sinkprobe::writeCountingMusic((assets.path / "projects/sample/music.flac").string(), 40.0, SF_FORMAT_FLAC));
  // Without graph files each project gets a spin node; the sample's "spin" is keyed 0 at frame
  // 0 and 600 at frame 6000.
  nlohmann::json timeline = nlohmann::json::parse(testpaths::read_file(assets.path / "projects/sample/sequencer.json"));
  timeline["components"] = nlohmann::json::parse(R"([{"uuid": 5001, "cvars": [{"uuid": 5002, "linear": true,
      "keyframes": [{"frame": 0, "v0": 0, "v1": 0, "v2": 0, "v3": 0}, {"frame": 6000, "v0": 600, "v1": 0, "v2": 0, "v3": 0}]}]}])");
  testpaths::write_file(assets.path / "projects/sample/sequencer.json", timeline.dump(2));
  const ProgramHooks previousHooks = programHooksInstall({[](const std::string&, Scene* scene) -> EngineComponent* {
    static std::vector<Scene*> scenes;  // a scene player owns its scene for the run; so does the fake
    scenes.push_back(scene);
    return new SpinNode("Spin", currentProject->name == "sample" ? 5001 : 7001);
  }});

  eglutVulkanExtras.validation = true;
  static VkDebugUtilsMessengerCreateInfoEXT messenger = validation_messenger_info();
  eglutVulkanExtras.messenger = &messenger;
  static std::chrono::steady_clock::time_point started;
  static std::atomic<bool> running = false;
  frameTimeOverride = [] {
    if (!running) {
      started = std::chrono::steady_clock::now();
      running = true;
    }
    frameStart[frameCounter + 1] = sinkprobe::Clock::now();
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) quitRequested = true;
    return 0.0f;
  };
  const std::string base = assets.str();
  const char* argv[] = {"drevlin", "-win", "-project", "titles", "-project", "sample", "-assets", base.c_str()};
  seen.clear();
  sinkprobe::Recorder sink;
  ASSERT_TRUE(sink.ok()) << sink.error();
  // The audio server stops for 2 s a third of the way in.
  std::thread stall([] {
    for (int waited = 0; !running; waited += 10) {
      if (waited > 120000) return;  // the player never drew a frame
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_until(started + std::chrono::seconds(10));
    sinkprobe::stallServer(2.0);
  });
  const int status = appMain(8, const_cast<char**>(argv));
  stall.join();
  programHooksInstall(previousHooks);
  ASSERT_EQ(status, 0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  frameTimeOverride = nullptr;
  ASSERT_TRUE(audioActive) << "the music did not start";

  // Frames of the show (not the prewarm), by frame number.
  std::map<uint32_t, std::vector<Seen>> frames;
  for (const Seen& s : seen)
    if (frameStart.count(s.frame)) frames[s.frame].push_back(s);
  ASSERT_GT(frames.size(), 100u);
  const std::vector<sinkprobe::Clock::time_point> resumed = sink.resumes(1.0);
  ASSERT_EQ(resumed.size(), 1u) << "the audio server did not stall";
  double lastMusic = 0;
  float lastSpin = -1;
  int spinMoves = 0, titleFrames = 0, heardFrames = 0;
  double error = 0;
  int framesOff = 0;
  for (const auto& [frame, projects] : frames) {
    const float time = projects.back().time;
    const double music = double(time) - 0.005;
    // The show time is the music the sink had received when the frame began (plus half a
    // frame): the frame drawn is that of the music or its neighbour, but for a rare moment when a
    // busy machine keeps the server's answers waiting. (As the server wakes, the sink takes in
    // the two seconds it missed in one burst: no moment to compare with.)
    const sinkprobe::Clock::time_point at = frameStart[frame];
    const double heard = sink.musicAt(at);
    const bool waking = at >= resumed[0] - std::chrono::milliseconds(60) && at < resumed[0] + std::chrono::milliseconds(100);
    if (heard > 0.05 && !waking) {
      if (std::abs(int(music * 100.0) - int(heard * 100.0)) > 1) ++framesOff;
      EXPECT_NEAR(music, heard, 0.1) << "frame " << frame;
      error += std::fabs(music - heard);
      ++heardFrames;
    }
    ASSERT_GE(music, lastMusic - 1e-6);
    lastMusic = music;
    // Layers: the titles over the first 16 seconds, the sample throughout (frame boundaries
    // are left out: the frame is (int)(t * 100)).
    std::vector<std::string> names;
    for (const Seen& s : projects) names.push_back(s.project);
    if (time < 15.9f) {
      EXPECT_EQ(names, (std::vector<std::string>{"titles", "sample"})) << time;
      ++titleFrames;
    } else if (time > 16.1f) {
      EXPECT_EQ(names, (std::vector<std::string>{"sample"})) << time;
    }
    // The keyed variable follows its track at the frame's time: 10 per second.
    const Seen& sample = projects.back();
    EXPECT_NEAR(sample.spin, sample.time * 10.0f, 0.02f) << time;
    if (lastSpin >= 0 && sample.spin != lastSpin) ++spinMoves;
    lastSpin = sample.spin;
  }
  EXPECT_GT(heardFrames, int(frames.size()) * 3 / 4);
  EXPECT_LT(error / std::max(heardFrames, 1), 0.005) << "on average, seconds";
  EXPECT_LE(framesOff, heardFrames / 50) << "frames more than one frame away from the music";
  EXPECT_GT(titleFrames, 10);
  EXPECT_GT(spinMoves, int(frames.size()) / 2);
  // The music really played (the null sink may first play out 2 s of silence it had rendered).
  EXPECT_GT(lastMusic, 25.0);
  EXPECT_LT(lastMusic, wall + 0.05);

  // The player changed nothing in the timeline: closing left its file as it was.
  EXPECT_EQ(testpaths::read_file(assets.path / "projects/sample/sequencer.json"), timeline.dump(2));
  EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
}

}  // namespace
