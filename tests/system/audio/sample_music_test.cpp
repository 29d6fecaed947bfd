// The sample show's music as setup makes it (scripts/assets/music.sh): its length, and in each of
// its six 16-second sections the parts a listener should hear. Measured on the decoded file with
// two one-pole filters: the kick is the low band's energy at the start of each beat against the
// rest of the beat, the hats the high band's energy on the off-beat against the beat's start.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace {

constexpr int kRate = 44100;
constexpr double kBeat = 0.5;      // 120 beats a minute
constexpr double kSection = 16.0;  // 8 bars

std::filesystem::path musicPath() {
  return testpaths::data_dir().parent_path().parent_path() / "assets/projects/sample/music.flac";
}

// The file as mono samples; empty when it cannot be read.
std::vector<float> decodeMono(const std::filesystem::path& path, SF_INFO& info) {
  info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
  const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<size_t>(got));
  for (size_t i = 0; i < mono.size(); ++i) {
    float sum = 0;
    for (int c = 0; c < info.channels; ++c) sum += interleaved[i * size_t(info.channels) + size_t(c)];
    mono[i] = sum / float(info.channels);
  }
  return mono;
}

// One-pole low-pass at `hz`; the high band is the signal less a low-pass.
std::vector<float> lowPass(const std::vector<float>& in, double hz) {
  const float a = float(1.0 - std::exp(-2.0 * M_PI * hz / kRate));
  std::vector<float> out(in.size());
  float y = 0;
  for (size_t i = 0; i < in.size(); ++i) out[i] = y += a * (in[i] - y);
  return out;
}
std::vector<float> highPass(const std::vector<float>& in, double hz) {
  std::vector<float> out = lowPass(in, hz);
  for (size_t i = 0; i < in.size(); ++i) out[i] = in[i] - out[i];
  return out;
}

// Mean square of `signal` over the part [from, to) (seconds within the beat) of every beat of the
// section's seconds [start, end).
double beatWindowEnergy(const std::vector<float>& signal, double start, double end, double from, double to) {
  double sum = 0;
  size_t count = 0;
  for (double beat = start; beat + kBeat <= end + 1e-9; beat += kBeat)
    for (size_t i = size_t((beat + from) * kRate); i < size_t((beat + to) * kRate) && i < signal.size(); ++i) {
      sum += double(signal[i]) * signal[i];
      ++count;
    }
  return count ? sum / double(count) : 0.0;
}

double rmsDb(const std::vector<float>& signal, double start, double end) {
  return 10.0 * std::log10(beatWindowEnergy(signal, start, end, 0.0, kBeat) + 1e-20);
}

struct Section {
  const char* name;
  bool kick;
  bool hats;
};
constexpr Section kSections[] = {{"intro", false, false}, {"A", true, false},   {"B", true, true},
                                 {"break", false, false}, {"drop", true, true}, {"outro", true, false}};

TEST(SampleMusic, HasTheShowsLengthAndItsSectionsCanBeHeard) {
  SF_INFO info;
  const std::vector<float> music = decodeMono(musicPath(), info);
  ASSERT_FALSE(music.empty()) << musicPath() << " is missing or unreadable: scripts/setup.sh makes it";
  EXPECT_EQ(info.samplerate, kRate);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(music.size(), size_t(96 * kRate));

  const std::vector<float> low = lowPass(music, 120.0), high = highPass(music, 6000.0);
  for (int s = 0; s < 6; ++s) {
    const Section& section = kSections[s];
    // The outro's last 6 seconds fade out: its beats are judged before the fade.
    const double start = s * kSection, end = s == 5 ? start + 10.0 : start + kSection;
    const double onBeat = beatWindowEnergy(low, start, end, 0.0, 0.12);
    const double afterBeat = beatWindowEnergy(low, start, end, 0.3, 0.5);
    const double hatTime = beatWindowEnergy(high, start, end, 0.25, 0.29);
    const double beatTime = beatWindowEnergy(high, start, end, 0.05, 0.2);
    const double kickRatio = onBeat / (afterBeat + 1e-12), hatRatio = hatTime / (beatTime + 1e-12);
    if (section.kick) EXPECT_GT(kickRatio, 4.0) << section.name << ": no kick on the beat";
    else EXPECT_LT(kickRatio, 1.5) << section.name << ": a kick where there should be none";
    if (section.hats) EXPECT_GT(hatRatio, 10.0) << section.name << ": no off-beat hats";
    else EXPECT_LT(hatRatio, 2.0) << section.name << ": hats where there should be none";
  }
  // The drop is louder than the sections with the same parts; the end has faded out.
  EXPECT_GT(rmsDb(music, 64, 80), rmsDb(music, 32, 48) + 1.5);
  EXPECT_GT(rmsDb(music, 64, 80), rmsDb(music, 16, 32) + 1.5);
  EXPECT_LT(rmsDb(music, 95.5, 96), rmsDb(music, 80, 88) - 30.0);
}

}  // namespace
