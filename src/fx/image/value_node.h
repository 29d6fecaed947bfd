#pragma once
// What the six value nodes share: the "value" output and its record, the "OutputX/Y/Z" switches,
// the read-only "Values" text and the frame's work. A class registers its own variables in its
// Create between BeginVariables and EndVariables and gives its formula in Compute. Main thread
// only.
#include <array>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "engine/graph/value_resource.h"

class ValueNode : public EngineComponent {
 public:
  ~ValueNode() override;

  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  // An exposed variable (the first input) was fed anew: the value's consumers follow.
  void InputChanged(int inputPinId) override;
  bool IsProcessedOnDemand() override { return true; }
  // Computes the value, writes the record and its mask and, except for the manual node, the
  // "Values" text.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  // The node's formula at the frame time t (seconds).
  virtual std::array<float, 3> Compute(float t) = 0;

  Cvar outputX;  // "OutputX"
  Cvar outputY;  // "OutputY"
  Cvar outputZ;  // "OutputZ"
  Cvar values;   // "Values": read-only text, never saved; absent in the manual node
  ValueResource* record = nullptr;
  OutputPin* valueOutput = nullptr;  // "value", type 8
  CvarTreeNode* cvarBranch = nullptr;

 protected:
  ValueNode(int typeIndex, const std::string& name, bool showsValues);
  // Makes the node's branch current for its own variables.
  void BeginVariables();
  // Registers the common variables after the node's own, leaves the branch, makes the output.
  void EndVariables();

 private:
  bool showsValues = true;
};

// The "Values" text of (x, y, z).
std::string valueNodeText(float x, float y, float z);
