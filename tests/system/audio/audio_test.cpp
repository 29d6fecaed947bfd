// The music output against the test PulseAudio server's null sink: decoding, playing, pausing,
// seeking, and what reaches the sink (recorded from its monitor).
// Sections: the fixture; bytes and decoding; unreadable files; position while playing and
// paused; the sink's tone; broken and non-regular files; a server stall.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <numbers>
#include <thread>
#include <vector>

#include "support/audio_sink_probe.h"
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

// The position is what the server plays. A null sink left without streams renders up to 2 s of
// silence ahead, which a fresh stream waits behind: so each step first waits for the position
// to move, then checks how it moves.
bool waitForMoreThan(AudioStream s, double than, int ms = 3000) {
  for (int waited = 0; waited < ms; waited += 5, sleepMs(5))
    if (seconds(s) > than) return true;
  return false;
}

TEST_F(AudioTest, PositionAdvancesWhilePlayingAndStaysWhilePaused) {
  const std::string path = (dir.path / "tone.wav").string();
  writeTone(path, 3.0, 440.0, 44100, 2);
  AudioStream s = audioStreamCreateFile(path);
  ASSERT_NE(s, 0u);
  ASSERT_TRUE(audioStart());
  ASSERT_TRUE(audioChannelPlay(s, false));
  EXPECT_TRUE(audioChannelIsPlaying(s));
  ASSERT_TRUE(waitForMoreThan(s, 0.0));
  const double from = seconds(s);
  const auto start = std::chrono::steady_clock::now();
  sleepMs(500);
  const double played = seconds(s) - from;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NEAR(played, wall, 0.03);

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
  ASSERT_TRUE(waitForMoreThan(s, 1.3));
  ASSERT_TRUE(waitForMoreThan(s, 2.99, 4000));
  sleepMs(200);
  EXPECT_EQ(seconds(s), 3.0);
  // Seeking while playing: answered at once, then played on from there.
  ASSERT_TRUE(audioChannelSetPosition(s, audioChannelSeconds2Bytes(s, 0.5)));
  EXPECT_EQ(seconds(s), 0.5);
  const auto sought = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitForMoreThan(s, 0.55));
  sleepMs(100);
  // The position is read before the time since the seek, so a busy machine that delays the
  // second reading cannot put the position ahead of the bound.
  const double now = seconds(s);
  const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - sought).count();
  EXPECT_GT(now, 0.6);
  EXPECT_LT(now, 0.5 + since + 0.01);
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

// Broken and hostile music files: each is refused with its reason, or plays what it really
// holds; none may abort, block or take memory for what its header claims.
TEST_F(AudioTest, BrokenFilesAreRefusedOrPlayWhatTheyHold) {
  const std::string tone = (dir.path / "tone.wav").string();
  writeTone(tone, 1.0, 440.0, 44100, 2);
  const std::string wav = testpaths::read_file(dir.path / "tone.wav");
  auto patched = [&](size_t at, uint32_t value) {
    std::string bytes = wav;
    std::memcpy(&bytes[at], &value, 4);  // WAV fields are little-endian, as this machine
    return bytes;
  };
  // A FLAC stream header alone (42 bytes): 44.1 kHz, 2 channels, 16 bits, 2^36 - 1 frames.
  std::string flacHeader = std::string("fLaC") + std::string("\x80\x00\x00\x22", 4) +
                           std::string("\x10\x00\x10\x00\x00\x00\x00\x00\x00\x00", 10) +
                           std::string("\x0a\xc4\x42\xff\xff\xff\xff\xff", 8) + std::string(16, '\0');
  const std::string flacPath = (dir.path / "whole.flac").string();
  writeTone(flacPath, 2.0, 440.0, 44100, 2);
  {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(flacPath.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<short> noise(size_t(88200) * 2);
    uint32_t seed = 1;
    for (short& v : noise) v = short((seed = seed * 1664525u + 1013904223u) >> 20);
    sf_writef_short(file, noise.data(), 88200);
    sf_close(file);
  }
  const std::string flac = testpaths::read_file(flacPath);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // refused with this reason; null: plays, shorter than its header says
  } cases[] = {
      {"rate1.wav", patched(24, 1), "sample rate of 1 Hz"},
      {"rate0.wav", patched(24, 0), ""},
      {"huge.flac", flacHeader, "no audio"},
      {"empty.flac", "", "empty"},
      {"half.flac", flac.substr(0, flac.size() / 2), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path / c.name).string();
    testpaths::write_file(dir.path / c.name, c.bytes);
    LogCapture log;
    const AudioStream s = audioStreamCreateFile(path);
    if (c.reason) {
      EXPECT_EQ(s, 0u);
      EXPECT_NE(audioLastFileError().reason.find(c.reason), std::string::npos) << audioLastFileError().reason;
      EXPECT_FALSE(audioLastFileError().missing);
      EXPECT_TRUE(log.has(c.name));
    } else {
      ASSERT_NE(s, 0u) << audioLastFileError().reason;
      const double length = audioChannelBytes2Seconds(s, audioChannelGetLength(s));
      EXPECT_GT(length, 0.1);
      EXPECT_LT(length, 1.9);
      EXPECT_TRUE(log.has("ends after")) << log.text();
    }
  }
}

// A FIFO or a folder where the music should be is refused at once (reading a FIFO would wait
// for a writer for ever).
TEST_F(AudioTest, OnlyRegularFilesAreRead) {
  const std::string fifo = (dir.path / "music.wav").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(dir.path / "folder.wav");
  for (const std::string& path : {fifo, (dir.path / "folder.wav").string()}) {
    auto opened = std::async(std::launch::async, [&] { return audioStreamCreateFile(path); });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "opening " << path << " blocks";
      std::FILE* writer = std::fopen(fifo.c_str(), "wb");  // lets the reader go
      if (writer) std::fclose(writer);
    }
    EXPECT_EQ(opened.get(), 0u) << path;
    EXPECT_FALSE(audioLastFileError().reason.empty());
  }
  EXPECT_TRUE(audioLastFileError().missing == false);
  EXPECT_EQ(audioStreamCreateFile((dir.path / "none.wav").string()), 0u);
  EXPECT_TRUE(audioLastFileError().missing);
}

// The position is what the sink has received: counting music (each frame carries its number) is
// recorded from the sink's monitor while the audio server is stopped for 2 s mid-play. The
// position never steps back, keeps within half a frame of the show (5 ms) of the music the sink
// had at the same moment on average, and within a tenth of a second at worst (a busy machine may
// keep the server's answers waiting), before, during and after the stall. Moments around which the
// sink's pieces came late (a busy machine) are not judged. All that while the server is asked for
// the stream's timing at most 50 times a second.
TEST_F(AudioTest, PositionFollowsTheSinkThroughAServerStall) {
  ASSERT_GT(sinkprobe::serverPid(), 0) << "run under scripts/with-pulse.sh";
  const std::string path = (dir.path / "count.wav").string();
  ASSERT_TRUE(sinkprobe::writeCountingMusic(path, 10.0, SF_FORMAT_WAV));
  AudioStream s = audioStreamCreateFile(path);
  ASSERT_NE(s, 0u);
  sinkprobe::Recorder sink;
  ASSERT_TRUE(sink.ok()) << sink.error();
  const uint64_t requestsBefore = audioTimingRequests();
  ASSERT_TRUE(audioChannelPlay(s, false));
  const auto start = sinkprobe::Clock::now();
  std::thread stall([start] {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(3500));
    sinkprobe::stallServer(2.0);
  });
  // Each answer with the moments just before the question and just after the answer.
  struct Asked {
    sinkprobe::Clock::time_point before, after;
    double position;
  };
  std::vector<Asked> positions;
  double last = 0;
  while (sinkprobe::Clock::now() - start < std::chrono::milliseconds(8500)) {
    sleepMs(10);
    const auto before = sinkprobe::Clock::now();
    const double position = seconds(s);
    positions.push_back({before, sinkprobe::Clock::now(), position});
    ASSERT_GE(position, last);
    last = position;
  }
  const uint64_t requests = audioTimingRequests() - requestsBefore;
  const double played = std::chrono::duration<double>(sinkprobe::Clock::now() - start).count();
  EXPECT_LE(double(requests), 50.0 * played + 2.0);
  EXPECT_GT(requests, 0u);
  stall.join();
  sleepMs(50);  // the pieces after the last position
  const std::vector<sinkprobe::Clock::time_point> resumed = sink.resumes(1.0);
  ASSERT_EQ(resumed.size(), 1u) << "the server did not stall";
  double worst = 0, worstAt = 0, error = 0;
  int compared = 0;
  for (const auto& [before, after, position] : positions) {
    const double heardFirst = sink.musicAt(before), heardLast = sink.musicAt(after);
    if (heardFirst < 0.05) continue;  // the sink has not begun
    // The sink takes in the two seconds it missed in one burst as the server wakes.
    if (after >= resumed[0] - std::chrono::milliseconds(60) && before < resumed[0] + std::chrono::milliseconds(100))
      continue;
    // Pieces that came late around the question: a busy machine kept the server from its work,
    // and what the sink had at that moment is not known closely enough to judge the answer.
    if (sink.longestWait(before - std::chrono::milliseconds(60), after + std::chrono::milliseconds(60)) > 0.02)
      continue;
    // The answer is right anywhere between what the sink had when asked and when it answered.
    const double away = position < heardFirst  ? position - heardFirst
                        : position > heardLast ? position - heardLast
                                               : 0.0;
    ++compared;
    error += std::fabs(away);
    if (std::fabs(away) > std::fabs(worst))
      worst = away, worstAt = std::chrono::duration<double>(before - start).count();
  }
  EXPECT_GT(compared, 100);
  EXPECT_LT(error / compared, 0.005) << "on average, seconds";
  EXPECT_LT(std::fabs(worst), 0.1) << "at " << worstAt << " s";
  EXPECT_GT(last, 4.0);
}

}  // namespace
