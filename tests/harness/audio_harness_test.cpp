// The audio test environment: a PulseAudio server with a null sink is reachable.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <vector>

TEST(AudioHarness, NullSinkAcceptsPlayback) {
  // Two channels of 32-bit little-endian floats at 44100 Hz.
  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 44100, 2};
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "drevlin-test", PA_STREAM_PLAYBACK, nullptr, "harness",
                               &format, nullptr, nullptr, &error);
  ASSERT_NE(s, nullptr) << pa_strerror(error);
  // 4410 frames of two interleaved channels: a tenth of a second of zeros.
  std::vector<float> silence(4410 * 2, 0.0f);
  EXPECT_EQ(pa_simple_write(s, silence.data(), silence.size() * sizeof(float), &error), 0)
      << pa_strerror(error);
  // Draining blocks until the server has played what was written, so a sink that accepts data but
  // never consumes it fails here.
  EXPECT_EQ(pa_simple_drain(s, &error), 0) << pa_strerror(error);
  pa_simple_free(s);
}
