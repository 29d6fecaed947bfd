#pragma once
// The scene group node: a parent transform for the scene nodes linked to its "child" input. It
// pushes one registration a frame carrying its local transform; the frame's scene-hierarchy step
// turns that into its world matrix and multiplies its children's local matrices by it. The scene
// import makes one per imported scene. Main thread only.
#include <string>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "fx/common/transform_variables.h"

struct Camera;

class scenegroupfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 73;

  explicit scenegroupfx(const std::string& name);
  ~scenegroupfx() override;
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);

  CvarTreeNode* GetCvarTree() override { return tree; }
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int) override {}
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  // Rotation after scale, "position" as translation.
  Matrix GetLocalMatrix() const;
  // Registers the group's marker placed by `world`.
  void DrawDebugShape(Camera* camera, const Matrix* world);

  Cvar rotation;
  Cvar position;
  Cvar scale;
  TransformVariables transform{&position, &rotation, &scale};
  CvarTreeNode* tree = nullptr;
};

// Puts the class into the component registry.
void install_scenegroupfx();
