// The noise value node.
#include "fx/image/valuenoisefx.h"

#include <cmath>

#include "engine/graph/registry.h"
#include "fx/image/perlin_noise.h"

valuenoisefx::valuenoisefx(const std::string& componentName) : ValueNode(kTypeIndex, componentName, true) {}

EngineComponent* valuenoisefx::Create(const std::string& componentName) {
  auto* node = new valuenoisefx(componentName);
  node->BeginVariables();
  const float zero[3] = {0, 0, 0};
  CvarTreeRegisterFloat(&node->frequency, "Frequency", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&node->scale, "Scale", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat3(&node->phase, "Phase", zero);
  CvarTreeRegisterFloat(&node->base, "Base", 0.0f, -10.0f, 10.0f);
  CvarTreeRegisterBool(&node->absolute, "Absolute Value", 0.0f);
  node->EndVariables();
  return node;
}

std::array<float, 3> valuenoisefx::Compute(float) {
  const float f = frequency.value[0];
  // The time is ignored: the noise is sampled at Phase scaled by Frequency, so the output holds
  // still unless Phase or Frequency change, and a Frequency of 0 samples one fixed point.
  const float n = PerlinNoise::Instance().noise(f * phase.value[0], f * phase.value[1], f * phase.value[2]);
  // Base is added before scaling: noise 0.2, Base 0.3 and Scale 2 give 1.0.
  float v = (n + base.value[0]) * scale.value[0];
  // The absolute value is taken after scaling, so a negative result flips sign.
  if (absolute.value[0] > 0.5f) v = std::fabs(v);
  // One noise sample is copied to all three components.
  return {v, v, v};
}

void install_valuenoisefx() { component_registry_install(valuenoisefx::kTypeIndex, &valuenoisefx::Create); }
