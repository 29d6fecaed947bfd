#pragma once
// The record a value node publishes on its "value" output (type 8). The graph copies it into
// the variables bound to linked inputs before the consumer is processed, so it is defined here,
// below the value nodes that build it.

#include <string>
#include <utility>
#include <vector>

#include "engine/graph/resource.h"

struct ValueResource : Resource {
  // Copies the name and the initial values; every component is delivered (mask 7).
  ValueResource(std::string n, std::vector<float> initial)
      : Resource(ResourceType_Value, std::move(n)), value(std::move(initial)) {}
  std::vector<float> value;
  int mask = 7;  // bit i: value[i] is delivered to a bound variable (i < 3)
};
