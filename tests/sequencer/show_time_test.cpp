// Music and show time against a fake clock and a fake audio device: the cursor with its music
// and timer loops, seeking, the engine time, and starting the music.
// Sections: the fake clock and audio device; cursor and timer loop; following the music and
// seeking; engine time; starting the music; missing, broken and short music.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/timer.h"
#include "sequencer_fixture.h"
#include "support/command_line.h"
#include "support/fake_audio.h"
#include "support/log_capture.h"
#include "system/audio/audio.h"

namespace {

int64_t fakeNow = 0;

class ShowTimeTest : public SequencerTest {
 protected:
  void SetUp() override {
    SequencerTest::SetUp();
    addProject("P");
    audioTrackName = "music.wav";  // the fake device's file, named as a timeline names it
    fakeNow = 1'000'000'000'000;
    System::Timer::timerSetCounterSource([] { return fakeNow; });
    System::Timer::timerReset();
    System::Timer::timerStart();
    previous = audioSetBackend(&audio);
  }
  void TearDown() override {
    audioSetBackend(previous);
    System::Timer::timerSetCounterSource(nullptr);
    System::Timer::timerReset();
    SequencerTest::TearDown();
  }
  static void advance(double seconds) { fakeNow += int64_t(seconds * 1e9); }
  static int update() {
    Sequencer::UpdateCurrentFrame();
    return sequencerFrame;
  }
  // Lets `seconds` pass with the music moving on as a device plays it.
  void play(double seconds) {
    advance(seconds);
    if (audio.playing) audio.position += audioChannelSeconds2Bytes(7, seconds);
  }
  FakeAudio audio;
  AudioBackend* previous = nullptr;
};

TEST_F(ShowTimeTest, CursorOnTheTimer) {
  Sequence& seq = sequencerGet();
  seq.SetCurrentFrame(-5);
  EXPECT_EQ(seq.currentFrame, 0);
  advance(0.123);
  seq.SetCurrentFrame(250);
  EXPECT_EQ(update(), 250);  // the half frame absorbs float error
  advance(1.0);
  EXPECT_EQ(update(), 350);  // 100 frames per second
  advance(0.004);
  EXPECT_EQ(update(), 350);
  // Every frame set lands on itself.
  for (int f : {1, 29, 99, 12345, 26299}) {
    seq.SetCurrentFrame(f);
    EXPECT_EQ(update(), f) << f;
  }
}

TEST_F(ShowTimeTest, TimerLoop) {
  Sequence& seq = sequencerGet();
  seq.loopStart = 100;
  seq.loopEnd = 200;
  seq.loopEnabled = true;
  seq.SetCurrentFrame(150);
  EXPECT_EQ(update(), 150);
  advance(0.49);
  EXPECT_EQ(update(), 199);
  advance(0.01);
  EXPECT_EQ(update(), 100);  // reaching loopEnd jumps back
  advance(0.25);
  EXPECT_EQ(update(), 125);  // and the timer runs on from loopStart
  seq.SetCurrentFrame(50);
  EXPECT_EQ(update(), 100);  // before the loop: to its start

  // While the timer is paused neither the loop nor the cursor moves.
  seq.SetCurrentFrame(300);
  System::Timer::timerPause();
  advance(1.0);
  EXPECT_EQ(update(), 300);
  System::Timer::timerResume();

  seq.loopEnd = seq.loopStart;  // an empty loop is off
  seq.SetCurrentFrame(300);
  EXPECT_EQ(update(), 300);
}

TEST_F(ShowTimeTest, CursorFollowsTheMusicAndItsLoopSeeks) {
  Sequence& seq = sequencerGet();
  audioStream = 7;
  audioActive = true;
  syncToAudio = true;
  audio.setSeconds(1.5);
  EXPECT_EQ(update(), 150);
  audioPaused = true;  // "Pause/Resume": the cursor stays while the timer runs
  audio.setSeconds(2.5);
  advance(1.0);
  EXPECT_EQ(update(), 150);
  audioPaused = false;
  EXPECT_EQ(update(), 250);

  seq.loopStart = 100;
  seq.loopEnd = 200;
  seq.loopEnabled = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(update(), 100);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "BASS:Seek\n");
  ASSERT_EQ(audio.seeks.size(), 1u);
  EXPECT_EQ(audio.seeks[0], 44100u * 4);  // one second
  // The sought position reads back as the loop start, so the loop does not seek again.
  EXPECT_EQ(update(), 100);
  EXPECT_EQ(audio.seeks.size(), 1u);
  for (int f : {29, 57, 113, 199}) {
    seq.loopStart = f;
    seq.loopEnd = f + 1000;
    audio.setSeconds(0);
    testing::internal::CaptureStdout();
    update();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(update(), f) << f;
  }
}

// A seek while the music plays moves the music and the cursor's own source: the timer when the
// cursor follows it (sync off), the music alone when synced. Music and cursor stay together.
TEST_F(ShowTimeTest, SettingTheFrameWithMusicMovesTheMusicAndTheCursor) {
  Sequence& seq = sequencerGet();
  audioStream = 7;
  audioActive = true;
  advance(3.0);  // the timer reads 3 s
  testing::internal::CaptureStdout();
  seq.SetCurrentFrame(250);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "BASS:Seek\n");
  EXPECT_EQ(audio.position, uint64_t(110250 * 4));
  EXPECT_EQ(update(), 250);  // sync off: the timer moved with the music
  advance(1.0);
  EXPECT_EQ(update(), 350);  // and runs on from there

  // The timer loop takes the music back with it.
  seq.loopStart = 100;
  seq.loopEnd = 300;
  seq.loopEnabled = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(update(), 100);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "BASS:Seek\n");
  EXPECT_EQ(audio.position, uint64_t(44100 * 4));
  seq.loopEnabled = false;

  // Synced: the music alone moves and the cursor follows it; the timer is left alone.
  syncToAudio = true;
  const float timerBefore = System::Timer::timerGetTime(1.0f);
  testing::internal::CaptureStdout();
  seq.SetCurrentFrame(400);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(System::Timer::timerGetTime(1.0f), timerBefore);
  EXPECT_EQ(update(), 400);
}

TEST_F(ShowTimeTest, EngineTime) {
  Sequence& seq = sequencerGet();
  EXPECT_EQ(Sequencer::EngineTime(7.0f), 7.0f);  // not exported: the timer
  seq.export_time_to_global = true;
  seq.currentFrame = 250;
  EXPECT_FLOAT_EQ(Sequencer::EngineTime(7.0f), 2.505f);
  syncToAudio = true;
  EXPECT_EQ(Sequencer::EngineTime(7.0f), 7.0f);  // no music stream: the timer keeps time
  audioStream = 7;
  audio.setSeconds(12.0);
  EXPECT_FLOAT_EQ(Sequencer::EngineTime(7.0f), 12.005f);
}

TEST_F(ShowTimeTest, StartAudioOpensOnceAndPlays) {
  audioTrackName = "music/show.wav";
  Sequencer::StartAudio();
  EXPECT_EQ(audio.inits, 1);
  ASSERT_EQ(audio.opened.size(), 1u);
  EXPECT_EQ(audio.opened[0], std::string(assetBasePath) + "music/show.wav");
  EXPECT_TRUE(audioActive);
  EXPECT_TRUE(audio.playing);
  EXPECT_FALSE(audioPaused);
  Sequencer::StartAudio();  // neither the device nor the stream again
  EXPECT_EQ(audio.inits, 1);
  EXPECT_EQ(audio.opened.size(), 1u);
}

// The editor's "Start" puts the music where the show stands before it plays: the timer's time
// when the cursor runs on the timer, the cursor's frame when it follows the music.
TEST_F(ShowTimeTest, StartAtTheCursorPlaysTheMusicFromTheShowsTime) {
  audioTrackName = "music/show.wav";
  Sequence& seq = sequencerGet();
  seq.SetCurrentFrame(1300);
  advance(0.25);
  EXPECT_EQ(update(), 1325);
  testing::internal::CaptureStdout();
  Sequencer::StartAudioAtCursor();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "BASS:Seek\n");
  EXPECT_TRUE(audioActive);
  EXPECT_TRUE(audio.playing);
  double music = 0;
  ASSERT_TRUE(Sequencer::GetMusicPosition(&music));
  EXPECT_NEAR(music, 13.255, 1e-3);  // the timer reads 13.255 s: the half frame of the set cursor
  EXPECT_EQ(update(), 1325);

  // Synced to music that had not played yet, the cursor stood still: the music starts there.
  audioStream = 0;
  audioActive = false;
  audio.playing = false;
  syncToAudio = true;
  seq.currentFrame = 4200;
  advance(3.0);
  Sequencer::StartAudioAtCursor();
  ASSERT_TRUE(Sequencer::GetMusicPosition(&music));
  EXPECT_NEAR(music, 42.0, 1e-3);
  EXPECT_EQ(update(), 4200);
  EXPECT_TRUE(audio.playing);
}

// Picture and music go on together: "Start" pressed while the show is paused (Space) plays the
// show, and Space resuming the show puts music that played on ("Pause/Resume" pressed while the
// picture stood) or stood (paused while the timer ran) where the picture stands. The picture is
// the timer, or the cursor while it follows the music.
TEST_F(ShowTimeTest, MusicAndPictureGoOnTogether) {
  enum Step { Start, Space, MusicButton, Play };
  struct Case {
    const char* name;
    bool sync;
    std::vector<Step> steps;
  } cases[] = {
      {"Start while paused", false, {Space, Play, Start, Play}},
      {"Start while paused, then Space twice", false, {Space, Start, Play, Space, Play, Space, Play}},
      {"the music resumed alone while paused", false, {Start, Play, Space, MusicButton, Play, Space, Play}},
      {"the music paused alone while the show ran", false, {Start, MusicButton, Play, Space, Play, Space, Play}},
      {"synced: Start while paused", true, {Space, Play, Start, Play}},
      {"synced: the music resumed alone while paused", true, {Start, Play, Space, MusicButton, Play, Space, Play}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sequencer::Reset();
    System::Timer::timerReset();
    System::Timer::timerStart();
    audio = FakeAudio();
    audioTrackName = "music/show.wav";
    syncToAudio = c.sync;
    Sequence& seq = sequencerGet();
    seq.SetCurrentFrame(1000);
    testing::internal::CaptureStdout();  // "BASS:Seek"
    for (Step step : c.steps) {
      if (step == Start) Sequencer::StartAudioAtCursor();
      if (step == Space) Sequencer::TogglePause();
      if (step == MusicButton) Sequencer::ToggleMusicPause();
      if (step == Play) play(16.0);
      update();
    }
    testing::internal::GetCapturedStdout();
    // Both run, from one time, and stay together.
    EXPECT_FALSE(System::Timer::timeSource.paused);
    EXPECT_TRUE(audio.playing);
    EXPECT_FALSE(audioPaused);
    for (int i = 0; i < 2; ++i) {
      double music = 0;
      ASSERT_TRUE(Sequencer::GetMusicPosition(&music));
      if (c.sync) {
        EXPECT_NEAR(double(update()) / 100.0, music, 0.01) << "the cursor follows the music";
      } else {
        EXPECT_NEAR(double(System::Timer::timerGetTime(1.0f)), music, 1e-3) << "the timer and the music";
      }
      play(1.0);
    }
  }
}

TEST_F(ShowTimeTest, MissingMusicRunsOnTheTimerAndRetriesOnlyTheStream) {
  audio.fileExists = false;
  Sequencer::StartAudio();
  EXPECT_FALSE(audioActive);
  EXPECT_FALSE(audio.playing);
  audio.fileExists = true;
  Sequencer::StartAudio();
  EXPECT_EQ(audio.inits, 1);
  EXPECT_EQ(audio.opened.size(), 2u);
  EXPECT_TRUE(audioActive);
}

// A timeline that names no music opens nothing (not the asset folder) and says nothing wrong.
TEST_F(ShowTimeTest, NoMusicNamedRunsOnTheTimerAndOpensNothing) {
  LogCapture log;
  audioTrackName.clear();
  Sequencer::StartAudio();
  EXPECT_TRUE(audio.opened.empty());
  EXPECT_FALSE(audioActive);
  EXPECT_FALSE(log.has("Cannot play the music")) << log.text();
}

TEST_F(ShowTimeTest, AMusicPathPastTheLimitIsRefused) {
  LogCapture log;
  audioTrackName = std::string(kMusicPathMax, 'm');
  Sequencer::StartAudio();
  EXPECT_TRUE(audio.opened.empty());
  EXPECT_FALSE(audioActive);
  EXPECT_TRUE(log.has("Music path is"));
  // Just within the limit it is opened, whole.
  audioTrackName = std::string(kMusicPathMax - std::string(assetBasePath).size(), 'm');
  Sequencer::StartAudio();
  ASSERT_EQ(audio.opened.size(), 1u);
  EXPECT_EQ(audio.opened[0].size(), kMusicPathMax);
}

TEST_F(ShowTimeTest, EditorWithoutAudioRunsOnTheTimer) {
  TestCommandLine editor({"-ui"});
  LogCapture log;
  audio.initResult = AudioInitResult::NoServer;
  Sequencer::StartAudio();  // no exit
  EXPECT_TRUE(log.has("Failed to init bass!"));
  EXPECT_FALSE(audioInitialized);
  EXPECT_FALSE(audioActive);
  static TestCommandLine none({});
  none.use();
}

TEST_F(ShowTimeTest, PlayerWhoseServerAnswersRunsOnTheTimer) {
  LogCapture log;
  audio.initResult = AudioInitResult::Failed;
  Sequencer::StartAudio();
  EXPECT_TRUE(log.has("Failed to init bass!"));
  EXPECT_FALSE(audioActive);
}

// The player logs only to its file, so the reason is said on standard error as well.
TEST_F(ShowTimeTest, PlayerWithoutAnyAudioServerExitsWith10SayingWhy) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  audio.initResult = AudioInitResult::NoServer;
  const bool console = consoleLogging;
  consoleLogging = false;  // as in the player
  EXPECT_EXIT(Sequencer::StartAudio(), testing::ExitedWithCode(10), "^Failed to init bass!\n$");
  EXPECT_EXIT(die("Failed to init bass!"), testing::ExitedWithCode(10), "^Failed to init bass!\n$");
  consoleLogging = console;
}

// A music file that is there but cannot be played (a broken header, say) is reported on standard
// error and the show runs on the timer; a missing one is not reported.
TEST_F(ShowTimeTest, BrokenMusicRunsOnTheTimerWithAMessage) {
  audioTrackName = "music/show.wav";
  audio.fileExists = false;
  testing::internal::CaptureStderr();
  Sequencer::StartAudio();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  audio.fileError = {false, "its header gives a sample rate of 1 Hz"};
  LogCapture log;
  testing::internal::CaptureStderr();
  Sequencer::StartAudio();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Cannot play the music <" + std::string(assetBasePath) +
                     "music/show.wav>: its header gives a sample rate of 1 Hz; the show runs on the timer\n");
  EXPECT_TRUE(log.has("sample rate of 1 Hz"));
  EXPECT_FALSE(audioActive);
  sequencerGet().export_time_to_global = true;
  syncToAudio = true;
  EXPECT_EQ(Sequencer::EngineTime(7.0f), 7.0f);
}

// Music shorter than the show: where it ends, the timer takes over the show time (and the
// cursor), once, with a message; a seek back into the music gives the time back to it.
TEST_F(ShowTimeTest, MusicThatEndsEarlyHandsTheTimeToTheTimer) {
  auto engineTime = [] { return Sequencer::EngineTime(System::Timer::timerGetTime(1.0f)); };
  audioTrackName = "short.flac";
  audio.length = audioChannelSeconds2Bytes(7, 10.0);
  Sequencer::StartAudio();
  ASSERT_TRUE(audioActive);
  sequencerGet().export_time_to_global = true;
  syncToAudio = true;
  advance(100.0);
  audio.setSeconds(9.5);
  EXPECT_FLOAT_EQ(engineTime(), 9.505f);
  LogCapture log;
  testing::internal::CaptureStderr();
  audio.setSeconds(10.0);
  EXPECT_FLOAT_EQ(engineTime(), 10.005f);
  advance(2.5);
  EXPECT_FLOAT_EQ(engineTime(), 12.505f);
  EXPECT_EQ(update(), 1250);  // the cursor goes on with the timer too
  advance(27.5);
  EXPECT_FLOAT_EQ(engineTime(), 40.005f);
  EXPECT_EQ(update(), 4000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("short.flac> ends at 10.00 s; the show goes on on the timer"), std::string::npos) << err;
  EXPECT_EQ(log.count("the show goes on on the timer"), 1);
  // Seeking back plays the music again.
  audio.setSeconds(3.0);
  EXPECT_FLOAT_EQ(engineTime(), 3.005f);
  EXPECT_EQ(update(), 300);
}

// Music that lasts to the end of the show says nothing as it ends (the show ends with it); music
// shorter than the show still says it hands over to the timer.
TEST_F(ShowTimeTest, MusicEndingWithTheShowSaysNothing) {
  struct Case {
    const char* name;
    double music, showEnd;
    bool said;
  } cases[] = {
      {"music as long as the show", 96.0, 96.0, false},
      {"music a little longer than the show", 96.5, 96.0, false},
      {"music a frame shorter than the show", 95.99, 96.0, true},
      {"music far shorter than the show", 60.0, 96.0, true},
      {"no end of show (the editor)", 96.0, 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sequencer::Reset();
    audioTrackName = "show.flac";
    audio.length = audioChannelSeconds2Bytes(7, c.music);
    audio.position = 0;
    showEndSeconds = c.showEnd;
    Sequencer::StartAudio();
    ASSERT_TRUE(audioActive);
    sequencerGet().export_time_to_global = true;
    syncToAudio = true;
    LogCapture log;
    testing::internal::CaptureStderr();
    audio.setSeconds(c.music);
    Sequencer::EngineTime(System::Timer::timerGetTime(1.0f));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("the show goes on on the timer") != std::string::npos, c.said) << err;
    EXPECT_EQ(log.count("the show goes on on the timer"), c.said ? 1 : 0);
  }
  showEndSeconds = 0;
}

}  // namespace
