#pragma once
// The engine-wide lookup textures every shader can sample under a global name:
//   "LTC1", "LTC2"     s_LTC1, s_LTC2    the GGX tables of the linearly transformed cosines
//                                        area-light method (assets/internal/ltc, see its README)
//   "BRDF"             s_BRDF            split-sum GGX table, uv = (NdotV, roughness)
//   "noiseR"           s_NoiseR          random bytes
//   "noiseRGBA"        s_NoiseRGBA       random red, blue, alpha; green is red moved by
//                                        (17 rows, 37 columns)
//   "BlueNoiseArray"   s_BlueNoise       16 layers of 128 x 128 blue noise
// plus the gradient and curve atlases (atlas.h) as s_Gradients and s_Curves.
//
// Made once at start-up by initBuiltinMaterials and kept until exit. A data file that is
// missing or too short is reported (path and reason) and its texture holds neutral content.
// Main thread only.
#include <cstdint>

struct TextureDesc;

// Creates and uploads the six textures and installs lookupTextureFind as the binding layer's
// source of the engine-wide textures. A second call does nothing.
void lookupTexturesCreate();
// Texture name -> texture ("LTC1", ..., "BlueNoiseArray", "ColorGradientTexture", "CurveTexture");
// the atlases are made on first request. Null for other names or before lookupTexturesCreate.
TextureDesc* lookupTextureFind(const char* textureName);

// The deterministic noise fill: 256 x 256 bytes of "noiseR" and 256 x 256 rgba8 pixels of
// "noiseRGBA" from a three-word xorshift generator.
void lookupNoiseFill(uint8_t* noiseR, uint8_t* noiseRGBA);

// Data files, relative to the asset base.
inline constexpr const char* kLtc1Path = "internal/ltc/ltc1_64x64_rgba32f.raw";
inline constexpr const char* kLtc2Path = "internal/ltc/ltc2_64x64_rgba32f.raw";
inline constexpr const char* kBrdfPath = "internal/brdf_256_256_halffloat.raw";
inline constexpr const char* kBlueNoisePattern = "internal/textures/bluenoise/128/LDR_RGBA_{0}.png";
