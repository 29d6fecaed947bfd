#pragma once
// The light instancing node ("InstancingLight", shown as "Instancing: Light"): places "replicas"
// instances on the surfaces a shadow-map capture node's light sees, by turning masked texels of
// the captured shadow depth back into world points ("shaders/instancing/light_instancing.comp",
// one program shared by every light node), and publishes them on "inst".
//
// Once a frame (a function registration without dependencies) it reserves N = "replicas"
// (clamped to 0 .. 1048576) and resets the parameter words to {N, 3, 0, 0}; when the node linked
// on "fx_ent" is a capture node whose light has a captured depth, and a mask exists (the texture
// linked on "txt mask", else the capture node's own), it fills its 240-byte block from the light
// and records the dispatch. Only then does word 3 become N (every instance counts as placed);
// a generation that does not dispatch leaves it 0, so consumers draw nothing. The "im" links are
// accepted but not applied. Main thread only.
#include <cstdint>
#include <string>

#include "engine/core/math.h"
#include "engine/renderer/render_registry.h"
#include "fx/instancing/instancing_generator.h"

struct GpuBuffer;
struct Light;
struct ShaderProgram;
struct TextureDesc;

// Puts the class's create function into the component registry.
void install_instancinglightfx();

class instancinglightfx : public InstancingGeneratorNode {
 public:
  static constexpr int kTypeIndex = 37;

  // "InstancingGeneratorParamsBuffer": 240 bytes, std140, matrices row-major.
  struct GeneratorBlock {
    Matrix lightProjection;
    Matrix unitToLight;  // directional lights: the unit square to the light's extents
    Matrix captureTransform;
    float capturePosition[3] = {};
    int32_t seed = 0;
    int32_t replicas = 0;
    float surfaceDistance = 0.0f;
    int32_t modulateSizeByMask = 0;
    int32_t onlyOnMaskEdge = 0;
    float nearPlaneScale = 0.0f;
    float farPlaneScale = 1.0f;
    int32_t reserved[2] = {};
  };
  static_assert(sizeof(GeneratorBlock) == 240, "the light generator block is 240 bytes");

  // What the generation found of its source.
  struct Source {
    Light* light = nullptr;        // the capture node's light
    TextureDesc* depth = nullptr;  // its captured shadow depth ("smap")
    TextureDesc* mask = nullptr;   // the linked mask, else the capture node's ("smask")
  };

  static EngineComponent* Create(const std::string& name);
  explicit instancinglightfx(const std::string& name);
  ~instancinglightfx() override;

  bool GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) override { return false; }
  // No regeneration: the "im" records are not applied.
  void RebuildDependencies() override {}
  void VariablesLoaded() override {}
  // Tells the consumers of "inst".
  void InputChanged(int inputPinId) override;
  // One function registration (the generation), without dependencies.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  bool IsProcessedOnDemand() override { return true; }
  std::vector<int> GetObjectIds() override { return {}; }

  // The frame's generation; true when the dispatch was recorded.
  bool Generate();
  // The capture node on "fx_ent" and its textures; all null when the link does not reach one.
  Source FindSource() const;
  // Fills the light's part of the block (projection, capture transform and position, and for a
  // directional light the unit-to-light matrix).
  void FillLight(const Light& light);

  // Variables, in registration order.
  Cvar replicas, surfaceDistance, seed, nearPlaneScale, farPlaneScale, modulateSizeByMask, onlyOnMaskEdge;
  InputPin* sourcePin = nullptr;     // "fx_ent"
  InputPin* maskPin = nullptr;       // "txt mask"
  GpuBuffer* blockBuffer = nullptr;  // "instancinglightfx/{name}", 240 bytes
  GeneratorBlock block;              // its CPU copy
  bool dispatched = false;           // the last generation recorded the dispatch

  // The program every light node runs (made by the first; the node's own `program` stays null).
  static ShaderProgram* SharedProgram();
};
