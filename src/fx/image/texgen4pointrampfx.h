#pragma once
// The four-point ramp generator: a 256 x 1 rgba32f lookup texture stepping through, interpolating
// linearly between, or following a cubic Bezier curve over the values "V0" to "V3". The ramp is
// computed on the CPU and uploaded every frame; the node follows the texture generator frame
// (record "texgen4pointrampfx/{node}/Color" on "txt color"), without a program and at its own size.
// Main thread only.
#include <array>
#include <string>

#include "engine/graph/cvar.h"
#include "fx/image/texture_generator.h"

struct CpuImage;

inline constexpr int kRampTexels = 256;

// The ramp's value at each texel. `interpolation` is clamped to 0..2 and truncated (NaN is 0):
// 0 four runs of 64 texels, 1 three linear segments of 85 texels ending on V3 at texel 255,
// 2 the cubic Bezier with V0..V3 as control values over t = k / 255.
std::array<float, kRampTexels> rampValues(float interpolation, const float values[4]);

class texgen4pointrampfx : public TextureGenerator {
 public:
  static constexpr int kTypeIndex = 68;
  static constexpr const char* kClassName = "texgen4pointrampfx";

  static EngineComponent* Create(const std::string& name);
  ~texgen4pointrampfx() override;

  // The ramp of the current values into the CPU image, uploaded into the target.
  void Generate(const FrameContext& frame) override;

  Cvar interpolationType;     // "Interpolation Type"
  Cvar v[4];                  // "V0" .. "V3"
  Cvar baseValue;             // "Base Value", stored only
  Cvar scale;                 // "Scale", stored only
  Cvar colorGradient;         // "Color Gradient", stored only
  CpuImage* image = nullptr;  // 256 x 1 rgba32f, the upload source
  int lastUploaded = 0;       // 1 when the last Generate uploaded the texture

 protected:
  explicit texgen4pointrampfx(const std::string& name);
};

void install_texgen4pointrampfx();
