#pragma once
// The camera node: owns one scene Camera, keeps its lens in step with its variables and publishes
// it on its "cmr" output as a CameraResource (the scene player renders through the camera linked
// to its "cmr" input). Each camera node owns a CameraController linked to its camera; the most
// recently made camera node's controller is its project's active one, the one the editor's
// viewport input moves. The lens follows the variables every frame (at Process); position and
// rotation follow them as soon as they change. Main thread only.
#include <string>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "fx/common/transform_variables.h"

struct Camera;
struct CameraController;
struct CameraResource;

class camerafx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 8;

  explicit camerafx(const std::string& name);
  // Also stops being any project's active controller.
  ~camerafx() override;
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);

  CvarTreeNode* GetCvarTree() override { return tree; }
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  // Places the camera at the loaded "Position" and "Rotation".
  void VariablesLoaded() override;
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  void VariableChanged(Cvar* variable) override;

  // "Rotation" (Euler degrees) with "Position" as translation.
  Matrix GetLocalMatrix() const;
  // Registers the camera's frustum outline placed by `world`.
  void DrawDebugShape(Camera* camera, const Matrix* world);

  Cvar cameraType;  // "Type"
  Cvar position;    // "Position"
  Cvar nearPlane;   // "Near"
  Cvar farPlane;    // "Far"
  Cvar fov;         // "FOV"
  Cvar rotation;    // "Rotation"
  TransformVariables transform{&position, &rotation, nullptr};
  CvarTreeNode* tree = nullptr;
  CameraController* controller = nullptr;
  Camera* camera = nullptr;
  CameraResource* resource = nullptr;
};

// The aspect the camera nodes give their cameras: the render reference width over its height.
float camerafxAspect();

// Puts the class into the component registry.
void install_camerafx();
