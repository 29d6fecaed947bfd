#pragma once
// The animation baker node ("GeometryAnimationBaker", shown as "Geometry: Animation Baker"):
// turns a skinned, animated object into a static object whose geometry holds 16 copies ("cards")
// of the vertex data, copy i skinned every frame at its own sample time
//   t_i = "Time" + i x "Time Delta", wrapped into [0, "Time Repeat") when the period is not 0.
// A consumer that draws a chosen copy gets the animation at 16 points in time without skinning
// it itself. The source's reduced copy (the record's simplified object), when it has one, is
// baked and skinned beside it.
//
// The baked objects and geometries are replaced at every refresh and owned by the node; between
// refreshes only their copies change, on the GPU. Main thread only.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/render_registry.h"

struct Geometry;
struct Object;
struct ObjectResource;

// Puts the class's create function into the component registry.
void install_geometryanimationbakerfx();

// The copies a baked geometry holds and the samples taken each frame.
inline constexpr int bakeSampleCount = 16;

// A new geometry of g's vertex count, attributes and surfaces holding 16 copies of the vertex
// data, copy 0 filled with g's vertices (the others zero), each surface's triangles copied.
// Null for null.
Geometry* geometryBakeCopy(const Geometry* g);

// The 16 sample times for a start time, a step and a period (0: no wrapping).
std::array<float, bakeSampleCount> geometryBakeSampleTimes(float time, float delta, float repeat);

class geometryanimationbakerfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 84;

  static EngineComponent* Create(const std::string& name);
  explicit geometryanimationbakerfx(const std::string& name);
  ~geometryanimationbakerfx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override { Refresh(); }
  void InputDisconnected(int) override { Refresh(); }
  void VariablesLoaded() override { Refresh(); }
  void InputChanged(int) override { Refresh(); }
  // Refreshes for "Object" only.
  void VariableChanged(Cvar* variable) override;
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  void NameChanged() override;
  bool IsProcessedOnDemand() override { return !(exportOutput.value[0] > 0.5f); }

  // (object, second object) of the linked record (first link of "obj"), else of the object
  // resource "Object" names; an object without a geometry counts as none.
  std::pair<Object*, Object*> ResolveSourceObjects();
  // Replaces the baked objects with copies of `object` and `second` (null: none) and tells the
  // consumers of "obj".
  void Rebuild(Object* object, Object* second);
  // Resolve, rebuild, publish the record on "obj".
  void Refresh();
  // The registration's callback: the 16 skinning steps, in the Geometry pass only.
  void EvaluateSkeletons(Renderer::Pass pass);

  // Variables, in registration order below the node's branch.
  Cvar exportOutput, objectName, replicas, time, timeRepeat, timeDelta;

  Object* bakedObject = nullptr;        // owned, with its geometry
  Object* bakedSecondObject = nullptr;  // owned, with its geometry when it has one
  ObjectResource* record = nullptr;     // "geometryanimationbakerfx/{name}/Object" on "obj"
  CvarTreeNode* tree = nullptr;
  OutputPin* objOut = nullptr;
  InputPin* objIn = nullptr;

 private:
  void releaseBaked();
  std::string recordName() const;
};
