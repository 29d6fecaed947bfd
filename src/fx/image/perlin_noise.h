#pragma once
// Gradient noise for the noise value node: 256 unit gradients and a doubled permutation, drawn
// once per run from fixed seeds so a given point always gives the same value.
#include <array>
#include <cstdint>

class PerlinNoise {
 public:
  PerlinNoise();
  // The process-wide tables, built on first use (thread-safe) and destroyed at exit.
  static const PerlinNoise& Instance();

  // 0 at every integer lattice point; smooth in between.
  float noise(float x, float y, float z) const;

  std::array<std::array<float, 3>, 256> gradients{};  // (x, y, z), unit length
  std::array<int, 512> permutation{};                 // P[256 + i] = P[i]
};
