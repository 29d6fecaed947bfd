#pragma once
// The image instancing node ("InstancingImage", shown as "Instancing: Image"): a grid of
// "Replicas" x by y instances over a plane of "Dimmensions", shaped by up to five images (scale,
// rotation, colour, displacement, mask) in "shaders/instancing/image_instancing.comp", published
// on "inst". Cells the mask leaves out (or the spawn factors reject) are not placed: word 3 of the
// set counts the placed ones.
//
// Acts in the Geometry pass of its one pass registration: outlines the plane for the renderers
// it feeds, reserves columns x rows instances (each side at least 1, the product at most
// 1048576), resets the parameter words to {N, 3, 0, 0}, splices the "spawn_mf" and "im" records
// into the program when the regeneration countdown runs out and dispatches it. Missing images
// sample white (colour, scale, mask) or black (rotation, displacement). Main thread only.
#include <cstdint>
#include <string>

#include "engine/renderer/render_registry.h"
#include "fx/instancing/instancing_generator.h"

struct TextureDesc;

// Puts the class's create function into the component registry.
void install_instancingimagefx();

class instancingimagefx : public InstancingGeneratorNode {
 public:
  static constexpr int kTypeIndex = 38;
  static constexpr uint32_t kInitialCount = 32;

  // One image's four words: orientation (the texture's third flag byte), remap from, remap to,
  // clamp to 0..1.
  struct ImageBlock {
    int32_t orientation = 0;
    float remapFrom = 0.0f;
    float remapTo = 1.0f;
    int32_t clamp01 = 0;
  };
  // "InstancingGeneratorParamsBuffer", 224 bytes of inline constants (std140).
  struct GeneratorBlock {
    int32_t reserved0 = 0;
    int32_t scaleSampling = 0;
    int32_t rotationSampling = 0;
    int32_t colorSampling = 0;
    int32_t reserved1 = 0;
    int32_t plane = 0;
    int32_t gridPattern = 0;
    int32_t alignRotation = 0;
    float dimensions[2] = {};
    int32_t columns = 1, rows = 1;
    float baseScale[4] = {};
    float scaleFactor[4] = {};
    float displacementFactor[4] = {};
    float baseRotation[4] = {};    // half turns
    float rotationFactor[4] = {};  // half turns
    float colorFactor[4] = {};
    ImageBlock color, scale, displacement, rotation, mask;
  };
  static_assert(sizeof(GeneratorBlock) == 224, "the image generator block is 224 bytes");

  // Option lists (null-terminated).
  static const char* const kPlaneOptions[4];
  static const char* const kSamplingOptions[3];
  static const char* const kGridOptions[3];

  static EngineComponent* Create(const std::string& name);
  explicit instancingimagefx(const std::string& name);

  bool GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) override { return false; }
  // Reacts to "im" and "spawn_mf" only (the generator base's reaction).
  void InputChanged(int inputPinId) override;
  // One pass registration (identity matrix, kind 1); its callback acts in the Geometry pass.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  bool IsProcessedOnDemand() override { return true; }
  std::vector<int> GetObjectIds() override { return {}; }

  // The generation (the Geometry pass of the registration).
  void Generate();
  // The block from the variables and the five bound textures (colour, scale, displacement,
  // rotation, mask).
  GeneratorBlock Block(const TextureDesc* const textures[5]) const;
  // The texture an image variable names (type 15), or the fallback.
  static TextureDesc* ImageOr(const Cvar& image, TextureDesc* fallback);
  // The shared 1 x 1 black rgba8 texture "DummyBlack" (made on first use).
  static TextureDesc* DummyBlack();

  // Variables, in registration order.
  Cvar plane, scaleImage, scaleSampling, rotationImage, rotationSampling, alignRotation, colorImage, colorSampling,
      colorFactor, displacementImage, displacementSampling, maskImage, gridPattern, dimensions, baseScale, scaleFactor,
      baseRotation, rotationFactor, displacementFactor, replicas;
  uint32_t columns = 1, rows = 1;  // of the last generation
};
