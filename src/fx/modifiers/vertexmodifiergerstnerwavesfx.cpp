// The Gerstner waves vertex modifier.
#include "fx/modifiers/vertexmodifiergerstnerwavesfx.h"

#include <cmath>
#include <cstdint>

#include "engine/graph/registry.h"

namespace {
// Option names for "Override Mode", ending in a null entry; WriteFields writes nothing from that
// variable.
const char* kOverrideModes[] = {"X-Y Plane", "Y-Z Plane", "X-Z Plane", "Radial", nullptr};

// Marsaglia's xorshift with three 32-bit words.
struct Xorshift96 {
  // The seed is fixed in the members, so each new generator repeats the same sequence from its
  // first call.
  uint32_t x = 124242u, y = 1190164922u, z = 362560311u;
  uint32_t next() {
    uint32_t t = x ^ (x << 16);
    t ^= t >> 5;
    t ^= t << 1;
    x = y;
    y = z;
    z = t ^ x ^ y;
    return z;
  }
};
}  // namespace

// Fills pairs 2k and 2k+1 for k from 0 to 63, so the table needs 2 x kDirections = 128 floats. The
// angle a lies in [-R pi, R pi]. With r & 32767 = 32767 and R = 1, a = (1 x 2 - 1) x 1 x pi = pi,
// which gives about (0, -1); with R = 0 every pair is (0, 1).
void gerstnerDirectionTable(float randomization, float (&table)[128]) {
  // A fresh generator per call makes the table depend only on randomization, never on earlier
  // calls.
  Xorshift96 generator;
  const float pi = 3.1415927f;
  for (int k = 0; k < vertexmodifiergerstnerwavesfx::kDirections; ++k) {
    const uint32_t r = generator.next();
    // One rounding per step, in this order.
    volatile float a = float(r & 32767u) / 32767.0f;
    a = a * 2.0f;
    a = a - 1.0f;
    a = a * randomization;
    a = a * pi;
    table[2 * k] = std::sin(float(a));
    table[2 * k + 1] = std::cos(float(a));
  }
}

// Clamps to 1..128 and truncates: 0.5 gives 1, 4.9 gives 4 and 300 gives 128.
int gerstnerOctaveCount(float stored) {
  // Written as a negated >= so that a NaN, which fails every comparison, also takes this branch.
  if (!(stored >= 1.0f)) return 1;  // NaN too
  if (stored > 128.0f) return 128;
  return int(stored);
}

const ModifierClass& vertexmodifiergerstnerwavesfx::Class() {
  static const ModifierClass c = vertexModifierClass(
      "vertexmodifiergerstnerwavesfx", kTypeIndex, kBlockSize,
      "vertex_modifier_gerstner_waves_apply({Name}_params, modifier_factor, vtx_input);",
      {"shaders/vertex_modifiers/gerstner_waves_modifier.glsl"}, "VertexModifierGerstnerWavesParams");
  return c;
}

EngineComponent* vertexmodifiergerstnerwavesfx::Create(const std::string& name) {
  return modifierCreate<vertexmodifiergerstnerwavesfx>(name);
}

void vertexmodifiergerstnerwavesfx::RegisterVariables() {
  const float zero3[3] = {0.0f, 0.0f, 0.0f}, one3[3] = {1.0f, 1.0f, 1.0f};
  const float zero2[2] = {0.0f, 0.0f};
  CvarTreeRegisterFloat3(&position, "Position", zero3);
  CvarTreeRegisterFloat3(&scale, "Scale", one3);
  CvarTreeRegisterFloat3(&rotation, "Rotation", zero3);
  CvarTreeRegisterFloat3(&domainScale, "Domain Scale", one3);
  CvarTreeRegisterFloat(&phase, "Phase", 0.0f, 0.0f, 1000.0f);
  CvarTreeRegisterFloat3(&strength, "Strength", one3);
  CvarTreeRegisterFloat2(&shift, "Shift", zero2);
  CvarTreeRegisterFloat(&waveLength, "Wave Length", 0.01f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&waveSteepness, "Wave Steepness", 0.5f, 0.0f, 1.0f);
  CvarTreeRegisterInt(&waveOctaves, "Wave Octaves", 4);
  CvarTreeRegisterFloat(&waveOctaveScale, "Wave Octave Scale", 0.7173f, 0.001f, 2.0f);
  CvarTreeRegisterFloat(&randomization, "Wave Direction Randomization", 0.1f, 0.0f, 1.0f);
  CvarTreeRegisterBool(&overrideOriginal, "Override Original", 0.0f);
  CvarTreeRegisterEnum(&overrideMode, "Override Mode", kOverrideModes, 0);
  for (Cvar* c : {&position, &scale, &rotation, &domainScale, &phase, &strength, &shift, &waveLength, &waveSteepness,
                  &waveOctaves, &waveOctaveScale, &randomization, &overrideOriginal, &overrideMode})
    c->animatable = false;
}

// Both matrices go unused here, and nothing is written from shift or the two override settings.
void vertexmodifiergerstnerwavesfx::WriteFields(const Matrix&, const Matrix&) {
  float table[2 * kDirections];
  gerstnerDirectionTable(randomization.value[0], table);
  // Float i goes to 384 + 4i. The last one, i = 127, sits at 892 and ends at 896, where the phase
  // vec4 begins.
  for (int i = 0; i < 2 * kDirections; ++i) PutFloat(kDirectionTable + 4u * uint32_t(i), table[i]);
  for (uint32_t i = 0; i < 4; ++i) PutFloat(kPhase + 4u * i, phase.value[0]);
  PutVec3(kDomainScale, domainScale.value);
  PutVec3(kStrength, strength.value);
  PutVec3(kPosition, position.value);
  PutFloat(kWaveLength, waveLength.value[0]);
  PutFloat(kWaveSteepness, waveSteepness.value[0]);
  // The octave count is stored as a float, so it is clamped and truncated before it goes in as an
  // int.
  PutInt(kWaveOctaves, gerstnerOctaveCount(waveOctaves.value[0]));
  PutFloat(kWaveOctaveScale, waveOctaveScale.value[0]);
}

void install_vertexmodifiergerstnerwavesfx() {
  component_registry_install(vertexmodifiergerstnerwavesfx::kTypeIndex, &vertexmodifiergerstnerwavesfx::Create);
}
