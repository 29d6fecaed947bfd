#pragma once
// The material node: one reusable surface material in the graph. It owns one MaterialSlot and
// publishes it as a MaterialResource named "Material Nodes/{0}" (the node's name), both in the
// project's resources and on its output "mat". A renderer slot whose "Material Override" names
// that resource takes the groups the node enables from the node's slot.
//
// Changes are announced to the resource manager's modification listeners (the graph's listener
// passes them on to every variable that names the record): at once for "Trigger Resource
// Update", for any change while "Override Shader" is on and for switching "Override Shader";
// 50 frames after the last edit of the slot's "shader" text; on the first frame after loading.
//
// "Export to JSON" hands the node's variables to the export sink (the editor's file-name
// prompt), which writes them as a ".mat.json" file under the assets folder. Main thread only.
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/material_slot.h"

struct CvarTreeNode;
struct ResourceManager;

// What an export asks the user to place: the proposed file name (relative to the assets folder)
// and the node's variables as they were when the button was pressed.
struct MaterialExportRequest {
  std::string nodeName;
  std::string proposedPath;  // "{0}.mat.json" with the node's name
  std::string text;          // the node's branch in the variables format
};
// Receives export requests; the editor registers its prompt. Without a sink an export is
// refused with a warning and nothing is written.
using MaterialExportSink = void (*)(const MaterialExportRequest& request);
// Sets the sink (null removes it) and gives back the one it replaces.
MaterialExportSink materialnodeSetExportSink(MaterialExportSink sink);

class materialnode : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 45;
  // Frames between the last edit of "shader" and the announcement.
  static constexpr int kShaderEditSettleFrames = 50;

  explicit materialnode(const std::string& name);
  ~materialnode() override;
  static EngineComponent* Create(const std::string& name);

  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int inputPinId) override { InputChanged(inputPinId); }
  void VariablesLoaded() override;
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  void VariableChanged(Cvar* variable) override;
  void NameChanged() override;
  // A root of per-frame processing: nothing links to "mat" in a usual graph (renderers name the
  // record), and the countdown must run all the same.
  bool IsProcessedOnDemand() override { return false; }

  // The record name for a node name: "Material Nodes/{0}".
  static std::string ResourceName(const std::string& nodeName);

  Cvar overrideShader;            // "Override Shader"
  Cvar overrideProperties;        // "Override Properties"
  Cvar overrideColor;             // "Override Color"
  Cvar overrideTextures;          // "Override Textures"
  Cvar overrideTextureMapping;    // "Override Texture Mapping"
  MaterialResource* resource = nullptr;
  // Its material is derived from the root "flat"; null when that root is missing (reported).
  MaterialSlot slot;
  int countdown = 0;              // frames until the pending announcement; 0 when idle
  Cvar exportToJson;              // "Export to JSON" (button)
  Cvar triggerResourceUpdate;     // "Trigger Resource Update" (button)

 private:
  // Every modification listener of the current resource manager receives the record.
  void Notify();
  // The record's five override bytes from the five variables (> 0.5).
  void RefreshOverrideFlags();
  void Export();

  CvarTreeNode* tree = nullptr;
  ResourceManager* publishedIn = nullptr;  // the manager the record was entered into
  bool notifying = false;                  // inside Notify
};

// Puts the class's create function into its registry slot.
void install_materialnode();
