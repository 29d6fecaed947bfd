#pragma once
// The time of one processed frame, passed by value to every render callback.
#include <cstdint>

struct Timestep {
  float time = 0;   // seconds
  float delta = 0;  // seconds since the previous processed frame; never negative
  uint8_t flag = 0;
};
