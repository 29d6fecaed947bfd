// The player on the sample show, in a window on lavapipe with the test PulseAudio server: for
// 30 seconds the show time follows the music the sink receives (recorded from its monitor), also
// through a 2 s stall of the audio server; the layers are those of the timeline file, and a
// keyed variable moves from frame to frame.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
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
#include "system/audio/audio.h"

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

// The audio server's backend, noting when it last answered a position: a frame's show time is
// the position asked after the frame began and answered by then. On a busy machine that can be
// long after the frame began (the player was kept waiting), and the show time then rightly tells
// a later moment of the music.
struct NotingBackend : AudioBackend {
  AudioBackend* real = audioPulseBackend();
  std::atomic<int64_t> answered{0};  // steady-clock ticks of the last position answered

  AudioInitResult Init(int device, int frequency) override { return real->Init(device, frequency); }
  AudioStream StreamCreateFile(const std::string& path) override { return real->StreamCreateFile(path); }
  AudioFileError LastFileError() override { return real->LastFileError(); }
  bool Start() override { return real->Start(); }
  bool ChannelPlay(AudioStream stream, bool restart) override { return real->ChannelPlay(stream, restart); }
  bool ChannelPause(AudioStream stream) override { return real->ChannelPause(stream); }
  uint64_t ChannelGetPosition(AudioStream stream) override {
    const uint64_t bytes = real->ChannelGetPosition(stream);
    answered = sinkprobe::Clock::now().time_since_epoch().count();
    return bytes;
  }
  uint64_t ChannelGetLength(AudioStream stream) override { return real->ChannelGetLength(stream); }
  bool ChannelSetPosition(AudioStream stream, uint64_t bytes) override {
    return real->ChannelSetPosition(stream, bytes);
  }
  bool ChannelIsPlaying(AudioStream stream) override { return real->ChannelIsPlaying(stream); }
  void Free() override { real->Free(); }
};
NotingBackend* notingBackend = nullptr;
std::map<uint32_t, sinkprobe::Clock::time_point> frameAnswered;  // by frameCounter in the frame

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
  void Process(RenderRegistry*, const FrameContext* frame) override {
    if (notingBackend && !frameAnswered.count(frameCounter))
      frameAnswered[frameCounter] = sinkprobe::Clock::time_point(sinkprobe::Clock::duration(notingBackend->answered));
    seen.push_back({frameCounter, currentProject->name, frame->timestep.time, spin.value[0]});
  }
  CvarTreeNode tree;
  Cvar spin;
};

TEST(Player, SampleShowFollowsItsMusic) {
  ASSERT_GT(sinkprobe::serverPid(), 0) << "run under scripts/with-pulse.sh";
  testpaths::TempDir assets;
  // In place of the sample's music, music whose every frame carries its number, so the recording
  // of the sink tells which moment of the music it had when.
  ASSERT_TRUE(showrun::writeProjects(assets.path, 40.0));
  // Without graph files each project gets a spin node; the sample's "spin" is keyed 0 at frame
  // 0 and 600 at frame 6000.
  nlohmann::json timeline = nlohmann::json::parse(testpaths::read_file(assets.path / "projects/sample/sequencer.json"));
  timeline["components"] = nlohmann::json::parse(R"([{"uuid": 5001, "cvars": [{"uuid": 5002, "linear": true,
      "keyframes": [{"frame": 0, "v0": 0, "v1": 0, "v2": 0, "v3": 0}, {"frame": 6000, "v0": 600, "v1": 0, "v2": 0, "v3": 0}]}]}])");
  testpaths::write_file(assets.path / "projects/sample/sequencer.json", timeline.dump(2));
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
  seen.clear();
  frameStart.clear();
  frameAnswered.clear();
  NotingBackend backend;
  notingBackend = &backend;
  AudioBackend* previousBackend = audioSetBackend(&backend);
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
  const int status = showrun::play(assets.path, []() -> EngineComponent* {
    return new SpinNode("Spin", currentProject->name == "sample" ? 5001 : 7001);
  });
  stall.join();
  audioSetBackend(previousBackend);
  notingBackend = nullptr;
  ASSERT_EQ(status, 0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  frameTimeOverride = nullptr;
  ASSERT_TRUE(audioActive) << "the music did not start";

  // Frames of the show (not the prewarm), by frame number.
  std::map<uint32_t, std::vector<Seen>> frames;
  for (const Seen& s : seen)
    if (frameStart.count(s.frame)) frames[s.frame].push_back(s);
  // Enough frames to judge: an idle machine draws a few hundred in the 30 s on lavapipe, a busy
  // one a few dozen; the checks below are shares of what was drawn.
  ASSERT_GE(frames.size(), 20u);
  const std::vector<sinkprobe::Clock::time_point> resumed = sink.resumes(1.0);
  ASSERT_EQ(resumed.size(), 1u) << "the audio server did not stall";
  double lastMusic = 0;
  float lastSpin = -1;
  int spinMoves = 0, titleFrames = 0, heardFrames = 0;
  double error = 0;
  int framesOff = 0, framesKeptWaiting = 0, framesDeliveredLate = 0;
  std::string offFrames;
  for (const auto& [frame, projects] : frames) {
    const float time = projects.back().time;
    const double music = double(time) - 0.005;
    // The show time is the music the sink had received at some moment between the frame's start
    // and the answer to its position (plus half a frame): the frame drawn is that of the music or
    // its neighbour. A frame the machine kept waiting between the two (its thread or the audio
    // server's answer was late) may tell any moment in between; only a show time outside what
    // the sink received in that span disagrees with the music. (As the server wakes from its
    // stall, the sink takes in the two seconds it missed in one burst: no moment to compare with.)
    const sinkprobe::Clock::time_point at = frameStart[frame];
    const sinkprobe::Clock::time_point answered =
        frameAnswered.count(frame) && frameAnswered[frame] > at ? frameAnswered[frame] : at;
    const double heardFirst = sink.musicAt(at), heardLast = std::max(heardFirst, sink.musicAt(answered));
    const bool waking =
        answered >= resumed[0] - std::chrono::milliseconds(60) && at < resumed[0] + std::chrono::milliseconds(100);
    if (answered - at > std::chrono::milliseconds(5)) ++framesKeptWaiting;
    // The sink's pieces came late around the frame: the server was kept from its work, and what
    // it had received at the frame's moments is not known closely enough to judge the frame.
    const bool deliveredLate =
        sink.longestWait(at - std::chrono::milliseconds(60), answered + std::chrono::milliseconds(60)) > 0.02;
    if (deliveredLate) ++framesDeliveredLate;
    // The first answer after the music starts is where it was started (0), whatever has played
    // since: a frame the machine reached late tells that start, not the sink's moment.
    const bool startReadBack = music <= 0.0;
    if (heardFirst > 0.05 && !waking && !deliveredLate && !startReadBack) {
      const double away = music < heardFirst ? heardFirst - music : music > heardLast ? music - heardLast : 0.0;
      if (away > 0.01) {
        ++framesOff;
        offFrames += "\n  frame " + std::to_string(frame) + ": show " + std::to_string(music) + " s, the sink had " +
                     std::to_string(heardFirst) + " to " + std::to_string(heardLast) + " s, answered after " +
                     std::to_string(std::chrono::duration<double>(answered - at).count()) + " s";
      }
      EXPECT_LT(away, 0.1) << "frame " << frame << ": show " << music << " s, the sink had " << heardFirst << " to "
                           << heardLast << " s";
      error += away;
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
  EXPECT_GT(heardFrames + framesDeliveredLate, int(frames.size()) * 3 / 4);
  EXPECT_GE(heardFrames, 10) << framesDeliveredLate << " of " << frames.size()
                             << " frames came while the sink was late";
  EXPECT_LT(error / std::max(heardFrames, 1), 0.005) << "on average, seconds";
  EXPECT_LE(framesOff, heardFrames / 50) << "frames more than one frame away from the music (" << framesKeptWaiting
                                         << " of " << frames.size() << " frames were kept waiting, "
                                         << framesDeliveredLate << " came while the sink was late)" << offFrames;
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
