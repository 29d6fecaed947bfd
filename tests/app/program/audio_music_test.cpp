// The real player with music it cannot play through: a header that describes no playable
// stream, a FLAC stream header with no audio after it, and a FLAC cut short. The player goes on
// on the timer, still running when stopped, and says why on standard error.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace {

// 16-bit stereo noise (noise does not compress, so half the file is about half the audio).
std::string noiseFile(double seconds, int format, const std::filesystem::path& path) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = format | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return {};
  std::vector<short> noise(size_t(seconds * 44100) * 2);
  uint32_t seed = 7;
  for (short& v : noise) v = short((seed = seed * 1664525u + 1013904223u) >> 20);
  sf_writef_short(file, noise.data(), sf_count_t(noise.size() / 2));
  sf_close(file);
  return testpaths::read_file(path);
}

TEST(PlayerMusic, BrokenMusicLeavesThePlayerRunningOnTheTimer) {
  testpaths::TempDir scratch;
  std::string wav = noiseFile(1.0, SF_FORMAT_WAV, scratch.path / "a.wav");
  const uint32_t one = 1;
  std::memcpy(&wav[24], &one, 4);  // the sample rate field
  const std::string flac = noiseFile(2.0, SF_FORMAT_FLAC, scratch.path / "b.flac");
  ASSERT_FALSE(wav.empty());
  ASSERT_FALSE(flac.empty());
  struct Case {
    const char* name;
    std::string music;
    std::string message;
  } cases[] = {
      {"sample rate 1", wav, "its header gives a sample rate of 1 Hz (4000 to 384000 Hz are played); the show runs on the timer\n"},
      {"FLAC header only", flac.substr(0, 42), "it holds no audio that can be decoded; the show runs on the timer\n"},
      {"FLAC cut short", flac.substr(0, flac.size() / 2), "; the show goes on on the timer\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testpaths::TempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/sample");
    std::filesystem::copy_file(std::filesystem::path(DREVLIN_SOURCE_DIR) / "assets/projects/sample/sequencer.json",
                               dir.path / "assets/projects/sample/sequencer.json");
    testpaths::write_file(dir.path / "assets/projects/sample/music.flac", c.music);
    // The music is cut at about a second, the null sink may first play 2 s of silence: 12 s
    // leave room for the hand-over to the timer.
    const std::string cmd = "cd '" + dir.path.string() +
                            "' && timeout -k 3 12 '" DREVLIN_BINARY
                            "' -win -project sample -assets assets > /dev/null 2> err.txt";
    const int status = std::system(cmd.c_str());
    const std::string err = testpaths::read_file(dir.path / "err.txt");
    // timeout's code: the player was still running after 12 s (not aborted, not ended).
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_TRUE(WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137) << WEXITSTATUS(status) << "\n" << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("projects/sample/music.flac"), std::string::npos) << err;
  }
}

}  // namespace
