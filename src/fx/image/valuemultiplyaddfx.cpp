// The multiply-add value node.
#include "fx/image/valuemultiplyaddfx.h"

#include "engine/graph/registry.h"

valuemultiplyaddfx::valuemultiplyaddfx(const std::string& componentName) : ValueNode(kTypeIndex, componentName, true) {}

EngineComponent* valuemultiplyaddfx::Create(const std::string& componentName) {
  auto* node = new valuemultiplyaddfx(componentName);
  node->BeginVariables();
  const float zero[3] = {0, 0, 0};
  // All three vectors are animatable, and all start at zero, so the output is (0, 0, 0) until they
  // are set.
  node->multiplyA.animatable = node->multiplyB.animatable = node->add.animatable = true;
  CvarTreeRegisterFloat3(&node->multiplyA, "Multiply A", zero);
  CvarTreeRegisterFloat3(&node->multiplyB, "Multiply B", zero);
  CvarTreeRegisterFloat3(&node->add, "Add", zero);
  node->EndVariables();
  return node;
}

std::array<float, 3> valuemultiplyaddfx::Compute(float) {
  std::array<float, 3> out{};
  // Works component by component: A (2, 3, 4), B (1, 0, 0.5) and Add (0, 1, 0) give (2, 1, 2).
  for (size_t i = 0; i < 3; ++i) out[i] = multiplyA.value[i] * multiplyB.value[i] + add.value[i];
  return out;
}

void install_valuemultiplyaddfx() {
  // Maps the class's type index to Create so that the registry can build the node.
  component_registry_install(valuemultiplyaddfx::kTypeIndex, &valuemultiplyaddfx::Create);
}
