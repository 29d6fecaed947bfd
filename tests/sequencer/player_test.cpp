// The player on the sample show, in a window on lavapipe with the test PulseAudio server: for
// 30 seconds the show time follows the music, the layers are those of the timeline file, and a
// keyed variable moves from frame to frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "app/window.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/renderer/timestep.h"
#include "sequencer/sequencer.h"
#include "support/gpu_fixture.h"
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
std::map<uint32_t, double> musicAtFrameStart;  // by frameCounter before the frame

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
  const std::filesystem::path source = std::filesystem::path(DREVLIN_SOURCE_DIR) / "assets";
  ASSERT_TRUE(std::filesystem::exists(source / "projects/sample/music.flac"))
      << "the sample music is made by scripts/setup.sh";
  testpaths::TempDir assets;
  for (const char* project : {"titles", "sample"}) {
    std::filesystem::create_directories(assets.path / "projects" / project);
    std::filesystem::copy_file(source / "projects" / project / "sequencer.json",
                               assets.path / "projects" / project / "sequencer.json");
  }
  std::filesystem::copy_file(source / "projects/sample/music.flac", assets.path / "projects/sample/music.flac");
  // Without graph files each project gets a spin node; the sample's "spin" is keyed 0 at frame
  // 0 and 600 at frame 6000.
  nlohmann::json timeline = nlohmann::json::parse(testpaths::read_file(assets.path / "projects/sample/sequencer.json"));
  timeline["components"] = nlohmann::json::parse(R"([{"uuid": 5001, "cvars": [{"uuid": 5002, "linear": true,
      "keyframes": [{"frame": 0, "v0": 0, "v1": 0, "v2": 0, "v3": 0}, {"frame": 6000, "v0": 600, "v1": 0, "v2": 0, "v3": 0}]}]}])");
  testpaths::write_file(assets.path / "projects/sample/sequencer.json", timeline.dump(2));
  createScenePlayer = [](const std::string&, Scene* scene) -> EngineComponent* {
    static std::vector<Scene*> scenes;  // a scene player owns its scene for the run; so does the fake
    scenes.push_back(scene);
    return new SpinNode("Spin", currentProject->name == "sample" ? 5001 : 7001);
  };

  eglutVulkanExtras.validation = true;
  static VkDebugUtilsMessengerCreateInfoEXT messenger = validation_messenger_info();
  eglutVulkanExtras.messenger = &messenger;
  static std::chrono::steady_clock::time_point started;
  static bool running = false;
  frameTimeOverride = [] {
    if (!running) {
      started = std::chrono::steady_clock::now();
      running = true;
    }
    double position = -1;
    Sequencer::GetMusicPosition(&position);
    musicAtFrameStart[frameCounter + 1] = position;
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) quitRequested = true;
    return 0.0f;
  };
  const std::string base = assets.str();
  const char* argv[] = {"drevlin", "-win", "-project", "titles", "-project", "sample", "-assets", base.c_str()};
  seen.clear();
  ASSERT_EQ(appMain(8, const_cast<char**>(argv)), 0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  frameTimeOverride = nullptr;
  ASSERT_TRUE(audioActive) << "the music did not start";

  // Frames of the show (not the prewarm), by frame number.
  std::map<uint32_t, std::vector<Seen>> frames;
  for (const Seen& s : seen)
    if (musicAtFrameStart.count(s.frame)) frames[s.frame].push_back(s);
  ASSERT_GT(frames.size(), 100u);
  double lastMusic = 0;
  float lastSpin = -1;
  int spinMoves = 0, titleFrames = 0;
  for (const auto& [frame, projects] : frames) {
    const double music = musicAtFrameStart[frame];
    const float time = projects.back().time;
    // The show time is the music's position (plus half a frame), within one frame.
    ASSERT_NEAR(time, music + 0.005, 0.01) << "frame " << frame;
    ASSERT_GE(music, lastMusic);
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
  EXPECT_GT(titleFrames, 10);
  EXPECT_GT(spinMoves, int(frames.size()) / 2);
  // The music really played for the 30 seconds.
  EXPECT_GT(lastMusic, 29.0);
  EXPECT_LT(lastMusic, wall + 0.05);

  // The player changed nothing in the timeline: closing left its file as it was.
  EXPECT_EQ(testpaths::read_file(assets.path / "projects/sample/sequencer.json"), timeline.dump(2));
  EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
}

}  // namespace
