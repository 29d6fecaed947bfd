// The quantize value node.
#include "fx/image/valuequantizefx.h"

#include <cmath>

#include "engine/graph/registry.h"

valuequantizefx::valuequantizefx(const std::string& componentName) : ValueNode(kTypeIndex, componentName, true) {}

EngineComponent* valuequantizefx::Create(const std::string& componentName) {
  auto* node = new valuequantizefx(componentName);
  node->BeginVariables();
  const float zero[3] = {0, 0, 0};
  const float one[3] = {1, 1, 1};
  node->step.animatable = node->offset.animatable = true;
  CvarTreeRegisterFloat3(&node->input, "Input", zero);
  CvarTreeRegisterFloat3(&node->step, "Step", one);
  CvarTreeRegisterFloat3(&node->offset, "Offset", zero);
  node->EndVariables();
  return node;
}

std::array<float, 3> valuequantizefx::Compute(float) {
  std::array<float, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    const float s = step.value[i];
    // A zero step has no multiples to snap to: the component passes through (dividing by it would
    // hand inf or NaN to the consumer and its saved file).
    out[i] = s == 0.0f ? input.value[i] : std::floor((input.value[i] + offset.value[i]) / s) * s - offset.value[i];
  }
  return out;
}

void install_valuequantizefx() { component_registry_install(valuequantizefx::kTypeIndex, &valuequantizefx::Create); }
