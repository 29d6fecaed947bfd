#pragma once
// A periodic wave over the frame time: sine, triangle or sawtooth, scaled and offset.
#include <array>
#include <string>

#include "fx/image/value_node.h"

class valuewavefx : public ValueNode {
 public:
  static constexpr int kTypeIndex = 29;
  static EngineComponent* Create(const std::string& name);
  std::array<float, 3> Compute(float t) override;

  Cvar frequency;  // "frequency"
  Cvar scale;      // "scale"
  Cvar base;       // "base"
  Cvar waveType;   // "type": 0 Sine, 1 Triangle, 2 Sawtooth

 protected:
  explicit valuewavefx(const std::string& name);
};

void install_valuewavefx();
