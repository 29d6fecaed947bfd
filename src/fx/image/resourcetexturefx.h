#pragma once
// Brings a texture record of the project's resource map into the graph: "txt" publishes the
// record "Texture" names (a loaded image, a generator's "{class}/{node}/Color", a layer texture).
// The record is not owned. It is looked up when the variables are loaded and when "Texture"
// changes, and checked again each processed frame: a record that left the map (its producer
// was deleted or re-created it) is dropped or replaced, and the consumers are told. Main thread
// only.
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"

class resourcetexturefx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 86;

  static EngineComponent* Create(const std::string& name);
  ~resourcetexturefx() override;

  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void VariablesLoaded() override;
  void VariableChanged(Cvar* variable) override;
  bool IsProcessedOnDemand() override { return true; }
  // Re-resolves "txt" (telling its consumers when the record changed) and pushes an empty
  // Function registration.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  Cvar texture;  // "Texture": resource reference to a texture (type 15)
  CvarTreeNode* cvarBranch = nullptr;
  OutputPin* txtOutput = nullptr;  // "txt"

 protected:
  explicit resourcetexturefx(const std::string& name);
};

void install_resourcetexturefx();
