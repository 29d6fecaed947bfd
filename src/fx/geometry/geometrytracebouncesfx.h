#pragma once
// The trace-bounces geometry node ("GeometryTraceBounces", shown as "Geometry: Trace Bounces"):
// the geometry-side member of the trace-bounces pair. It carries the variables, the pins and the
// object record of a node that would build geometry from the bounce paths of an instance set, and
// does no work of its own (the tracing lives in the instancing node of the same name). Its "obj"
// output carries no record, and the record is never entered in the resource map; only its name
// follows the node's. Main thread only.
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/render_registry.h"

struct ObjectResource;

// Puts the class's create function into the component registry.
void install_geometrytracebouncesfx();

class geometrytracebouncesfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 85;
  static constexpr const char* kClassName = "geometrytracebouncesfx";

  static EngineComponent* Create(const std::string& name);
  explicit geometrytracebouncesfx(const std::string& name);
  ~geometrytracebouncesfx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  bool GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) override { return false; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void RebuildDependencies() override {}
  void VariablesLoaded() override {}
  // Pushes one registration (identity matrix, no dependencies) whose callback does nothing.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  void VariableChanged(Cvar*) override {}
  void InputChanged(int) override {}
  // The record takes "{class}/{name}/Object" with the new name; the consumers of "obj" are told.
  void NameChanged() override;
  // False while "Export" is on.
  bool IsProcessedOnDemand() override;

  // "{class}/{name}/Object" for the current node name.
  std::string ObjectRecordName() const;

  Cvar exportObject, sourceInstances, bounces, maxDistance;
  ObjectResource* record = nullptr;  // null objects, empty path; owned, published nowhere
  OutputPin* objOut = nullptr;
  InputPin* instIn = nullptr;
  CvarTreeNode* tree = nullptr;
};
