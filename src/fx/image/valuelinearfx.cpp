// The linear value node.
#include "fx/image/valuelinearfx.h"

#include <cmath>

#include "engine/graph/registry.h"

valuelinearfx::valuelinearfx(const std::string& componentName) : ValueNode(kTypeIndex, componentName, true) {}

EngineComponent* valuelinearfx::Create(const std::string& componentName) {
  auto* node = new valuelinearfx(componentName);
  node->BeginVariables();
  const float zero[3] = {0, 0, 0};
  // Only "base" and "scale" are marked animatable, and the flag is set before registration.
  node->base.animatable = node->scale.animatable = true;
  CvarTreeRegisterFloat3(&node->base, "base", zero);
  CvarTreeRegisterFloat(&node->frequency, "frequency", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&node->scale, "scale", 1.0f, 0.0f, 10.0f);
  // The default wrap of 0 leaves the ramp unwrapped.
  CvarTreeRegisterFloat(&node->wrap, "wrap ar", 0.0f, 0.0f, 100.0f);
  node->EndVariables();
  return node;
}

std::array<float, 3> valuelinearfx::Compute(float t) {
  // Example: frequency 2 at t 3.5 gives 7; a wrap of 5 brings it to 2, a scale of 0.5 to 1, and a
  // base of (0, 1, 2) gives (1, 2, 3).
  float s = frequency.value[0] * t;
  if (wrap.value[0] > 0.0f) s = std::fmod(s, wrap.value[0]);
  s *= scale.value[0];
  return {s + base.value[0], s + base.value[1], s + base.value[2]};
}

// Maps the class's type index to Create so that the registry can build the node.
void install_valuelinearfx() { component_registry_install(valuelinearfx::kTypeIndex, &valuelinearfx::Create); }
