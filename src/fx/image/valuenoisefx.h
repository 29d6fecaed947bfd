#pragma once
// 3D gradient noise at Frequency x Phase; moves only when "Phase" moves.
#include <array>
#include <string>

#include "fx/image/value_node.h"

class valuenoisefx : public ValueNode {
 public:
  static constexpr int kTypeIndex = 32;
  static EngineComponent* Create(const std::string& name);
  std::array<float, 3> Compute(float t) override;

  Cvar frequency;  // "Frequency"
  Cvar scale;      // "Scale"
  Cvar phase;      // "Phase"
  Cvar base;       // "Base"
  Cvar absolute;   // "Absolute Value"

 protected:
  explicit valuenoisefx(const std::string& name);
};

void install_valuenoisefx();
