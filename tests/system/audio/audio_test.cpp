// The music output against the test PulseAudio server's null sink: decoding, playing, pausing,
// seeking, and what reaches the sink (recorded from its monitor).
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/test_paths.h"
#include "system/audio/audio.h"

namespace {

// A sine tone as a 16-bit WAV file.
void writeTone(const std::string& path, double seconds, double hz, int rate, int channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const size_t frames = size_t(seconds * rate);
  std::vector<float> samples(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[i * channels + c] = float(0.5 * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
  sf_writef_float(file, samples.data(), sf_count_t(frames));
  sf_close(file);
}

double seconds(AudioStream s) { return audioChannelBytes2Seconds(s, audioChannelGetPosition(s)); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class AudioTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(audioInit(-1, 44100), AudioInitResult::Ok); }
  void TearDown() override { audioFree(); }
  testpaths::TempDir dir;
};

TEST_F(AudioTest, BytesAndSeconds) {
  EXPECT_EQ(audioChannelSeconds2Bytes(1, 1.0), 44100u * 4);
  EXPECT_EQ(audioChannelBytes2Seconds(1, 44100u * 4), 1.0);
  EXPECT_EQ(audioChannelSeconds2Bytes(1, -3.0), 0u);
  for (int frame = 0; frame < 30000; frame += 7) {  // a frame of the timeline reads back as itself
    const uint64_t bytes = audioChannelSeconds2Bytes(1, double(frame) / 100.0);
    EXPECT_EQ(bytes % 4, 0u);
    EXPECT_EQ(int(100.0 * audioChannelBytes2Seconds(1, bytes) + 1e-6), frame);
  }
}

TEST_F(AudioTest, DecodesTwoSecondsInTheOutputFormat) {
  struct Case {
    int rate, channels;
  } cases[] = {{44100, 2}, {44100, 1}, {22050, 1}, {48000, 2}};
  for (const Case& c : cases) {
    const std::string path = (dir.path / "tone.wav").string();
    writeTone(path, 2.0, 440.0, c.rate, c.channels);
    AudioStream s = audioStreamCreateFile(path);
    ASSERT_NE(s, 0u) << c.rate;
    EXPECT_NEAR(audioChannelBytes2Seconds(s, audioChannelGetLength(s)), 2.0, 1e-4) << c.rate << " " << c.channels;
    EXPECT_EQ(audioChannelGetPosition(s), 0u);
  }
}

TEST_F(AudioTest, AFileThatCannotBeReadGivesNoStream) {
  LogCapture log;
  EXPECT_EQ(audioStreamCreateFile((dir.path / "missing.wav").string()), 0u);
  testpaths::write_file(dir.path / "junk.wav", "not audio at all");
  EXPECT_EQ(audioStreamCreateFile((dir.path / "junk.wav").string()), 0u);
  EXPECT_TRUE(log.has("missing.wav"));
  EXPECT_TRUE(log.has("junk.wav"));
}

TEST_F(AudioTest, PositionAdvancesWhilePlayingAndStaysWhilePaused) {
  const std::string path = (dir.path / "tone.wav").string();
  writeTone(path, 2.0, 440.0, 44100, 2);
  AudioStream s = audioStreamCreateFile(path);
  ASSERT_NE(s, 0u);
  ASSERT_TRUE(audioStart());
  ASSERT_TRUE(audioChannelPlay(s, false));
  EXPECT_TRUE(audioChannelIsPlaying(s));
  const auto start = std::chrono::steady_clock::now();
  sleepMs(500);
  const double played = seconds(s);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(played, 0.25);
  EXPECT_LE(played, wall + 0.01);

  ASSERT_TRUE(audioChannelPause(s));
  sleepMs(50);
  const double paused = seconds(s);
  sleepMs(300);
  EXPECT_NEAR(seconds(s), paused, 1e-9);

  // Seeking while paused: the next query answers the new position, and it stays there.
  ASSERT_TRUE(audioChannelSetPosition(s, audioChannelSeconds2Bytes(s, 1.25)));
  EXPECT_EQ(seconds(s), 1.25);
  sleepMs(100);
  EXPECT_EQ(seconds(s), 1.25);
  // Resuming plays on from there; the end of the music is where the position stops.
  ASSERT_TRUE(audioChannelPlay(s, false));
  sleepMs(250);
  EXPECT_GT(seconds(s), 1.3);
  sleepMs(1000);
  EXPECT_EQ(seconds(s), 2.0);
  // Seeking while playing.
  ASSERT_TRUE(audioChannelSetPosition(s, audioChannelSeconds2Bytes(s, 0.5)));
  EXPECT_EQ(seconds(s), 0.5);
  sleepMs(200);
  EXPECT_GT(seconds(s), 0.55);
  EXPECT_LT(seconds(s), 0.5 + 0.35);
}

// What the sink plays is the file's tone: a recording of its monitor crosses zero 880 times a
// second for a 440 Hz tone.
TEST_F(AudioTest, TheSinkPlaysTheTone) {
  const double hz = 440.0;
  const std::string path = (dir.path / "tone.wav").string();
  writeTone(path, 3.0, hz, 44100, 2);
  AudioStream s = audioStreamCreateFile(path);
  ASSERT_NE(s, 0u);

  pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 1};
  int error = 0;
  pa_simple* rec = pa_simple_new(nullptr, "drevlin-test", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "monitor", &format,
                                 nullptr, nullptr, &error);
  ASSERT_NE(rec, nullptr) << pa_strerror(error);
  ASSERT_TRUE(audioChannelPlay(s, false));
  std::vector<int16_t> samples(44100);  // one second
  ASSERT_EQ(pa_simple_read(rec, samples.data(), samples.size() * 2, &error), 0) << pa_strerror(error);
  ASSERT_EQ(pa_simple_read(rec, samples.data(), samples.size() * 2, &error), 0) << pa_strerror(error);
  pa_simple_free(rec);

  // The second recorded second lies inside the tone.
  int crossings = 0, loud = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    if (std::abs(samples[i]) > 8000) ++loud;
  }
  EXPECT_GT(loud, 10000) << "the monitor heard silence";
  EXPECT_NEAR(crossings, hz, hz * 0.01);
}

}  // namespace
