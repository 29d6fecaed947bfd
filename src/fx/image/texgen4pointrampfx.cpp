// The four-point ramp generator.
#include "fx/image/texgen4pointrampfx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/texture_upload.h"
#include "engine/graph/registry.h"

namespace {
// The position of each option in this nullptr-terminated list is the value "Interpolation Type"
// stores, which is read as a float in rampValues.
const char* kInterpolationOptions[] = {"Discreete", "Linear", "Bezier", nullptr};
}  // namespace

std::array<float, kRampTexels> rampValues(float interpolation, const float V[4]) {
  int mode = 0;
  // Comparisons with NaN are false, so NaN and anything below 1 fall to mode 0, while anything
  // from 2 upward is mode 2.
  if (interpolation >= 2.0f) mode = 2;
  else if (interpolation >= 1.0f) mode = 1;
  std::array<float, kRampTexels> out{};
  for (int k = 0; k < kRampTexels; ++k) {
    float value = 0.0f;
    if (mode == 0) {
      // k >> 6 spans 0..3 in runs of 64 texels. For example, k = 200 gives 3, which is V3.
      value = V[k >> 6];
    } else if (mode == 1) {
      // Segment s covers 85 texels. For example, k = 100 gives s = 1 and f = 15/85 ≈ 0.18, so the
      // value is 0.82·V1 + 0.18·V2. At k = 255, s = 3 and f = 0, giving V3 exactly; the std::min
      // calls keep s + 1 inside V there.
      const int s = k / 85;
      const float f = float(k % 85) / 85.0f;
      value = (1.0f - f) * V[std::min(s, 3)] + f * V[std::min(s + 1, 3)];
    } else {
      // These are the cubic Bernstein weights: t = 0 gives V0 and t = 1 (k = 255) gives V3, while
      // V1 and V2 only pull the curve.
      const float t = float(k) / 255.0f, t2 = t * t, t3 = t2 * t;
      value =
          (-t3 + 3 * t2 - 3 * t + 1) * V[0] + (3 * t3 - 6 * t2 + 3 * t) * V[1] + (-3 * t3 + 3 * t2) * V[2] + t3 * V[3];
    }
    out[size_t(k)] = value;
  }
  return out;
}

texgen4pointrampfx::texgen4pointrampfx(const std::string& componentName)
    : TextureGenerator(kTypeIndex, componentName, kClassName) {
  readsNothingDrawn = true;  // its ramp follows from its variables alone
}

EngineComponent* texgen4pointrampfx::Create(const std::string& componentName) {
  auto* node = new texgen4pointrampfx(componentName);
  node->BuildFrame("txt color", {uint32_t(kRampTexels), 1, IMAGE_TYPE_RGBA32F}, [node] {
    CvarTreeRegisterEnum(&node->interpolationType, "Interpolation Type", kInterpolationOptions, 0);
    const char* names[4] = {"V0", "V1", "V2", "V3"};
    // Each of V0..V3 defaults to 0 within -1..1.
    for (int i = 0; i < 4; ++i) CvarTreeRegisterFloat(&node->v[i], names[i], 0.0f, -1.0f, 1.0f);
    CvarTreeRegisterFloat(&node->baseValue, "Base Value", 0.0f, -10.0f, 10.0f);
    CvarTreeRegisterFloat(&node->scale, "Scale", 1.0f, -10.0f, 10.0f);
    CvarTreeRegisterResource(&node->colorGradient, "Color Gradient", "", ResourceType_Gradient);
  });
  // The CPU image has the frame's size and format, 256 × 1 rgba32f, and it is freed in the
  // destructor.
  node->image = imgCreate(uint32_t(kRampTexels), 1, IMAGE_TYPE_RGBA32F);
  return node;
}

texgen4pointrampfx::~texgen4pointrampfx() { imgFree(image); }

void texgen4pointrampfx::Generate(const FrameContext&) {
  // The flag is cleared first, so any early path or failed upload leaves it at 0.
  lastUploaded = 0;
  const std::string marker = name + ":Generate";
  gpuMarkerBegin(marker.c_str());
  // Only the first component of each cvar is used.
  const float values[4] = {v[0].value[0], v[1].value[0], v[2].value[0], v[3].value[0]};
  const std::array<float, kRampTexels> ramp = rampValues(interpolationType.value[0], values);
  if (image && image->pixels) {
    auto* texels = reinterpret_cast<float*>(image->pixels);
    for (int k = 0; k < kRampTexels; ++k)
      for (int c = 0; c < 4; ++c) texels[k * 4 + c] = ramp[size_t(k)];
    // The upload is attempted only when a target exists with a nonzero id; otherwise the filled
    // image stays on the CPU.
    if (target && target->id && txtUpdate(target, image)) lastUploaded = 1;
  }
  gpuMarkerEnd();
}

void install_texgen4pointrampfx() {
  component_registry_install(texgen4pointrampfx::kTypeIndex, &texgen4pointrampfx::Create);
}
