// The player's start on the sample show, in a window on lavapipe with the test PulseAudio server:
// the music starts with the show's first picture. Its first frame is made slow on purpose (as
// a full-size first frame is on lavapipe): the music must not play while it is drawn, so the
// first frames' show times, and the music the sink has received when the second frame begins,
// are all near the start of the music.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/program.h"
#include "app/window.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "engine/graph/project.h"
#include "sequencer/sequencer.h"
#include "show_player_run.h"
#include "support/audio_sink_probe.h"
#include "support/gpu/gpu_fixture.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {

std::atomic<bool> running = false;
std::map<uint32_t, float> showTime;                           // by frameCounter
std::map<uint32_t, sinkprobe::Clock::time_point> frameStart;  // by frameCounter
bool slept = false;
sinkprobe::Clock::time_point firstPresented;

// A node whose first frame of the show (not of the prewarm) takes two seconds.
class SlowFirstFrameNode : public EngineComponent {
 public:
  explicit SlowFirstFrameNode(const std::string& name) : EngineComponent(66, name), tree(name, nullptr) {
    tree.owner = this;
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  bool IsProcessedOnDemand() override { return false; }
  void Process(RenderRegistry*, const FrameContext* frame) override {
    if (!running) return;
    showTime[frameCounter] = frame->timestep.time;
    if (!slept) {
      slept = true;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  }
  CvarTreeNode tree;
};

TEST(PlayerStart, TheMusicStartsWithTheFirstPicture) {
  ASSERT_GT(sinkprobe::serverPid(), 0) << "run under scripts/with-pulse.sh";
  testpaths::TempDir assets;
  ASSERT_TRUE(showrun::writeProjects(assets.path, 20.0));
  static sinkprobe::Clock::time_point started;
  frameTimeOverride = [] {
    if (!running) {
      started = sinkprobe::Clock::now();
      running = true;
      // The moment the first frame has been presented, noted before what the player does then.
      static void (*playerAfterPresent)() = nullptr;
      playerAfterPresent = eglutAfterPresent;
      eglutAfterPresent = [] {
        firstPresented = sinkprobe::Clock::now();
        eglutAfterPresent = playerAfterPresent;
        if (playerAfterPresent) playerAfterPresent();
      };
    }
    frameStart[frameCounter + 1] = sinkprobe::Clock::now();
    if (sinkprobe::Clock::now() - started > std::chrono::seconds(7)) quitRequested = true;
    return 0.0f;
  };
  sinkprobe::Recorder sink;
  ASSERT_TRUE(sink.ok()) << sink.error();
  const int status = showrun::play(assets.path, []() -> EngineComponent* { return new SlowFirstFrameNode("Slow"); });
  frameTimeOverride = nullptr;
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(audioActive) << "the music did not start";
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the sink's last pieces

  ASSERT_GE(showTime.size(), 3u);
  auto frame = showTime.begin();
  const uint32_t first = frame->first;
  // The first picture is the start of the show.
  EXPECT_LT(frame->second, 0.5f);
  // When it was presented, after its slow drawing, the sink had received (almost) no music.
  ASSERT_NE(firstPresented, sinkprobe::Clock::time_point());
  EXPECT_LT(sink.musicAt(firstPresented), 0.5);
  // The second frame, after the first picture, is still at the music's start.
  ++frame;
  ASSERT_EQ(frame->first, first + 1);
  EXPECT_LT(frame->second, 0.5f);
  // The show then follows the music.
  EXPECT_GT(showTime.rbegin()->second, 1.0f);
  EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
}

}  // namespace
