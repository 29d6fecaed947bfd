// The wave value node.
#include "fx/image/valuewavefx.h"

#include <cmath>

#include "engine/graph/registry.h"

namespace {
// The option texts are listed in the order of their values (0 Sine, 1 Triangle, 2 Sawtooth), and
// the list ends with null.
const char* waveTypes[] = {"Sine", "Triangle", "Sawtooth", nullptr};
}

valuewavefx::valuewavefx(const std::string& componentName) : ValueNode(kTypeIndex, componentName, true) {}

EngineComponent* valuewavefx::Create(const std::string& componentName) {
  auto* node = new valuewavefx(componentName);
  node->BeginVariables();
  const float zero[3] = {0, 0, 0};
  CvarTreeRegisterFloat(&node->frequency, "frequency", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&node->scale, "scale", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat3(&node->base, "base", zero);
  CvarTreeRegisterEnum(&node->waveType, "type", waveTypes, 0);
  node->EndVariables();
  return node;
}

std::array<float, 3> valuewavefx::Compute(float t) {
  const float u = frequency.value[0] * t;
  float w = 0.0f;
  // The option value is truncated to an int; any value other than 1 or 2 falls through to the
  // sine.
  switch (int(waveType.value[0])) {
    case 1: {
      // Triangle with period 2 and range 0 to 1: u 1.5 gives b 1.5, which folds to 0.5.
      const float b = std::fmod(u, 2.0f);
      w = b <= 1.0f ? b : 2.0f - b;
      break;
    }
    case 2:
      // Sawtooth with period 1: u 2.25 gives 0.25.
      w = std::fmod(u, 1.0f);
      break;
    default:
      // The sine takes u in radians, so its period is 2π divided by the frequency, and it swings
      // between -1 and 1.
      w = std::sin(u);
      break;
  }
  // One scaled wave value is shared, and only the per-component base makes the three components
  // differ.
  const float s = w * scale.value[0];
  return {s + base.value[0], s + base.value[1], s + base.value[2]};
}

// Maps the class's type index to Create so that the registry can build the node.
void install_valuewavefx() { component_registry_install(valuewavefx::kTypeIndex, &valuewavefx::Create); }
