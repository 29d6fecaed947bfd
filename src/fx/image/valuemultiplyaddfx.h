#pragma once
// Multiply A x Multiply B + Add, per component.
#include <array>
#include <string>

#include "fx/image/value_node.h"

class valuemultiplyaddfx : public ValueNode {
 public:
  static constexpr int kTypeIndex = 33;
  static EngineComponent* Create(const std::string& name);
  std::array<float, 3> Compute(float t) override;

  Cvar multiplyA;  // "Multiply A"
  Cvar multiplyB;  // "Multiply B"
  Cvar add;        // "Add"

 protected:
  explicit valuemultiplyaddfx(const std::string& name);
};

void install_valuemultiplyaddfx();
