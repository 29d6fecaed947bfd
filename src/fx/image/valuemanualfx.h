#pragma once
// A value typed by hand: "value 3" plus "value 1" on every component.
#include <array>
#include <string>

#include "fx/image/value_node.h"

class valuemanualfx : public ValueNode {
 public:
  static constexpr int kTypeIndex = 31;
  static EngineComponent* Create(const std::string& name);
  std::array<float, 3> Compute(float t) override;

  Cvar value1;  // "value 1"
  Cvar value3;  // "value 3"

 protected:
  explicit valuemanualfx(const std::string& name);
};

void install_valuemanualfx();
