#pragma once
// The Gerstner waves vertex modifier ("Vertex Modifier: Gerstner Waves"): displaces vertices by a
// sum of Gerstner waves, one per octave, in the node's local x-z plane. A spatial node: its block
// (the transform block, then a table of 64 wave directions and the wave settings) is written in
// the draw callback. The direction table is drawn afresh at every write from a fixed-seed xorshift
// generator, so it depends only on "Wave Direction Randomization". Main thread only.
#include "fx/modifiers/vertex_modifier.h"

// The 64 unit directions as (sin a, cos a) pairs, in generation order, for a randomization R:
// a = (((r & 32767) / 32767) x 2 - 1) x R x pi in single precision, r the outputs of Marsaglia's
// three-word xorshift generator from its fixed seed. R = 0 gives (0, 1) everywhere.
void gerstnerDirectionTable(float randomization, float (&table)[128]);
// "Wave Octaves" as written: below 1 gives 1, above 128 gives 128, then truncated.
int gerstnerOctaveCount(float stored);

class vertexmodifiergerstnerwavesfx : public SpatialVertexModifier {
 public:
  static constexpr int kTypeIndex = 62;
  static constexpr int kDirections = 64;
  // Block "VertexModifierGerstnerWavesParams", 988 bytes, after the transform block at 0.
  static constexpr uint32_t kDirectionTable = 384;  // 32 x vec4
  static constexpr uint32_t kPhase = 896;           // vec4, "Phase" four times
  static constexpr uint32_t kDomainScale = 912;
  static constexpr uint32_t kStrength = 928;
  static constexpr uint32_t kPosition = 944;
  static constexpr uint32_t kWaveLength = 972;  // 956 .. 971 stay zero
  static constexpr uint32_t kWaveSteepness = 976;
  static constexpr uint32_t kWaveOctaves = 980;
  static constexpr uint32_t kWaveOctaveScale = 984;
  static constexpr uint32_t kBlockSize = 988;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  Cvar scale;             // "Scale": the gizmo's scale target; feeds nothing
  Cvar domainScale;       // "Domain Scale"
  Cvar phase;             // "Phase"
  Cvar strength;          // "Strength"
  Cvar shift;             // "Shift": saved, feeds nothing
  Cvar waveLength;        // "Wave Length"
  Cvar waveSteepness;     // "Wave Steepness"
  Cvar waveOctaves;       // "Wave Octaves"
  Cvar waveOctaveScale;   // "Wave Octave Scale"
  Cvar randomization;     // "Wave Direction Randomization"
  Cvar overrideOriginal;  // "Override Original": saved, feeds nothing
  Cvar overrideMode;      // "Override Mode": saved, feeds nothing

 protected:
  explicit vertexmodifiergerstnerwavesfx(const std::string& name) : SpatialVertexModifier(Class(), name) {}
  void RegisterVariables() override;
  Cvar* ScaleVariable() override { return &scale; }
  void WriteFields(const Matrix& world, const Matrix& local) override;
  friend EngineComponent* modifierCreate<vertexmodifiergerstnerwavesfx>(const std::string&);
};

void install_vertexmodifiergerstnerwavesfx();
