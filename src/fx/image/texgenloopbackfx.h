#pragma once
// The audio loopback spectrogram: every frame the newest 1024 samples of what the machine plays
// are transformed (audio_compute_spectrum) and their 512 magnitudes written as half floats into
// row 0 of a CPU image whose older rows move down one row; the whole image is then uploaded into
// the target. "R8" makes the target r8, which stays cleared. The node follows the texture
// generator frame (record "texgenloopbackfx/{node}/Color" on "txt color", preview flag only) but
// re-creates its target at "Width" x "Height" on every Rebuild and tells the pin's consumers.
//
// The capture is opened on the first UpdateSpectrogram of any loopback node in the process,
// through the record the program installs (loopbackCaptureInstall), after the process's ring is
// made; it is tried once. Without a capture the ring stays silent: the node scrolls rows of
// zeros and still uploads every frame. Main thread only.
#include <cstdint>
#include <string>

#include "engine/graph/cvar.h"
#include "fx/image/texture_generator.h"

struct CpuImage;

// How the nodes reach the audio capture, which lives below the program: the program hands its
// start function in at start-up (tests may hand in their own or none). `start` opens the
// capture, true when it runs; without one the process has no capture.
struct LoopbackCapture {
  bool (*start)() = nullptr;
};
// Replaces the record; returns the previous one.
LoopbackCapture loopbackCaptureInstall(const LoopbackCapture& capture);

class texgenloopbackfx : public TextureGenerator {
 public:
  static constexpr int kTypeIndex = 67;
  static constexpr const char* kClassName = "texgenloopbackfx";
  static constexpr uint32_t kDefaultSide = 512;

  static EngineComponent* Create(const std::string& name);
  ~texgenloopbackfx() override;

  void VariablesLoaded() override { Rebuild(); }
  // Rebuild on "Width", "Height" or "Type"; nothing for any other.
  void VariableChanged(Cvar* variable) override;
  void Generate(const FrameContext&) override { UpdateSpectrogram(); }

  // "Width" and "Height" clamped to [1, the device's largest 2D side] and written back; the
  // target and the CPU image re-made at that size and the "Type" format, cleared and uploaded;
  // the record and the pin point at the new target and the pin's consumers are notified.
  void Rebuild();
  // The frame's work: the capture opened once per process, the spectrum of the ring, the scroll
  // (r16f only) and the upload of the whole image.
  void UpdateSpectrogram();

  // The target format for a "Type" value: r16f for [1, 2), r8 otherwise.
  static int FormatForType(float type);

  Cvar type;                  // "Type": "R8", "R16F"
  Cvar width;                 // "Width"
  Cvar height;                // "Height"
  CpuImage* image = nullptr;  // the spectrogram between frames, the target's size and format
  uint64_t uploads = 0;       // uploads that succeeded, for tests and the profiler

 protected:
  explicit texgenloopbackfx(const std::string& name);
};

void install_texgenloopbackfx();
