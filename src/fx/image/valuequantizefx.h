#pragma once
// Snaps Input + Offset down to a multiple of Step, then takes Offset off again. A component whose step is 0 passes through unchanged.
#include <array>
#include <string>

#include "fx/image/value_node.h"

class valuequantizefx : public ValueNode {
 public:
  static constexpr int kTypeIndex = 34;
  static EngineComponent* Create(const std::string& name);
  std::array<float, 3> Compute(float t) override;

  Cvar input;   // "Input"
  Cvar step;    // "Step"
  Cvar offset;  // "Offset"

 protected:
  explicit valuequantizefx(const std::string& name);
};

void install_valuequantizefx();
