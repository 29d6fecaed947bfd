#pragma once
// The light node: owns one Light entity, keeps it in step with its variables and publishes it on
// its "light" output as a LightResource. The record stays the same for the node's life; the light
// it points to is replaced when "type", "shadowcasting" or "shadowmap resolution" changes and
// when the variables are loaded. Every frame the node pushes one registration whose matrix is its
// local transform (the scene player reads each light's world transform from it) and whose
// callback registers the light's outline with the debug-draw registry. Main thread only.
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "fx/common/transform_variables.h"

struct Camera;
struct Light;
struct LightResource;

class lightcomponent : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 6;
  // Shadow-map edge lengths by "shadowmap resolution" index.
  static constexpr int kShadowmapSizes[6] = {512, 1024, 2048, 4096, 6144, 8192};

  explicit lightcomponent(const std::string& name);
  ~lightcomponent() override;
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);

  CvarTreeNode* GetCvarTree() override { return tree; }
  // Position, rotation, and as scale "dimensions" while "area" is on (else none).
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void VariablesLoaded() override;
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  void VariableChanged(Cvar* variable) override;

  // Replaces the light by a new one of the kind, shadow flag and shadow size the variables give;
  // the record points to the new light.
  void CreateLight();
  // Copies the variables into the light.
  void UpdateLight();
  // Rotation after the area scale, "position" as translation.
  Matrix GetLocalMatrix() const;
  // Registers the light's outline placed by `world`.
  void DrawDebugShape(Camera* camera, const Matrix* world);

  // The edge length for a "shadowmap resolution" value: the index clamped to 0..5.
  static int ShadowmapSize(float value);

  Cvar type;
  Cvar culling;
  Cvar position;
  Cvar range;
  Cvar rangeNear;
  Cvar fov;
  Cvar rotation;
  Cvar intensity;
  Cvar dimensions;
  Cvar area;
  TransformVariables transform{&position, &rotation, &dimensions, &area};
  Cvar volumetric;
  Cvar color;
  Cvar shadowcasting;
  Cvar roughnessModifier;
  Cvar shadowmapResolution;
  Cvar excludedTags;
  Cvar projectedImage;
  Cvar projectedImageIntensity;
  CvarTreeNode* tree = nullptr;
  Light* light = nullptr;
  LightResource* resource = nullptr;

 private:
  // Lights replaced since the last frame: consumers are told at the change and read the record
  // again, so a replaced light is freed at the next Process (or with the node).
  std::vector<Light*> retired;
};

// Puts the class into the component registry.
void install_lightcomponent();
