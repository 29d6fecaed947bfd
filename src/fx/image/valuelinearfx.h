#pragma once
// A ramp over the frame time, optionally wrapped, scaled and offset.
#include <array>
#include <string>

#include "fx/image/value_node.h"

class valuelinearfx : public ValueNode {
 public:
  static constexpr int kTypeIndex = 30;
  static EngineComponent* Create(const std::string& name);
  std::array<float, 3> Compute(float t) override;

  Cvar base;       // "base"
  Cvar frequency;  // "frequency"
  Cvar scale;      // "scale"
  Cvar wrap;       // "wrap ar": wraps the ramp when above 0

 protected:
  explicit valuelinearfx(const std::string& name);
};

void install_valuelinearfx();
