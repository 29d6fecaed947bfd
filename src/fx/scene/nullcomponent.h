#pragma once
// The null node: a named point in space that other nodes reference through its "entity" output.
// It owns an Object entity without geometry that follows its variables whenever one changes (and
// when they are loaded); there is no per-frame copy. Like the scene group it pushes one
// registration a frame carrying its local transform and drawing a marker. Main thread only.
#include <string>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "fx/common/transform_variables.h"

struct Camera;
struct Object;

class nullcomponent : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 9;

  explicit nullcomponent(const std::string& name);
  ~nullcomponent() override;
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);

  CvarTreeNode* GetCvarTree() override { return tree; }
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void VariablesLoaded() override;
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  // Copies the transform into the object and tells the consumers of the first output.
  void VariableChanged(Cvar* variable) override;

  Matrix GetLocalMatrix() const;
  // Registers the marker placed by `world`, with the pass's camera.
  void DrawDebugShape(Camera* camera, const Matrix* world);

  Cvar position;
  Cvar rotation;
  Cvar scale;
  TransformVariables transform{&position, &rotation, &scale};
  CvarTreeNode* tree = nullptr;
  Object* object = nullptr;

 private:
  void copyTransform();
};

// Puts the class into the component registry.
void install_nullcomponent();
