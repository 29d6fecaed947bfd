// The manual value node: no "Values" text.
#include "fx/image/valuemanualfx.h"

#include "engine/graph/registry.h"

// Passing false leaves out the "Values" text for this node.
valuemanualfx::valuemanualfx(const std::string& componentName) : ValueNode(kTypeIndex, componentName, false) {}

EngineComponent* valuemanualfx::Create(const std::string& componentName) {
  auto* node = new valuemanualfx(componentName);
  node->BeginVariables();
  const float zero[3] = {0, 0, 0};
  node->value1.animatable = node->value3.animatable = true;
  CvarTreeRegisterFloat(&node->value1, "value 1", 0.0f, 0.0f, 1000.0f);
  CvarTreeRegisterFloat3(&node->value3, "value 3", zero);
  node->EndVariables();
  return node;
}

// The time is ignored, so the output changes only when the variables change; value 1 of 2 with
// value 3 of (1, 0, -1) gives (3, 2, 1).
std::array<float, 3> valuemanualfx::Compute(float) {
  const float v = value1.value[0];
  return {value3.value[0] + v, value3.value[1] + v, value3.value[2] + v};
}

// Maps the class's type index to Create so that the registry can build the node.
void install_valuemanualfx() { component_registry_install(valuemanualfx::kTypeIndex, &valuemanualfx::Create); }
