// The value nodes' shared frame work and variables.
#include "fx/image/value_node.h"

#include <fmt/format.h>

#include "engine/graph/graph_walks.h"

ValueNode::ValueNode(int typeIndex_, const std::string& componentName, bool showsValues_)
    : EngineComponent(typeIndex_, componentName), showsValues(showsValues_) {}

ValueNode::~ValueNode() {
  // The pin's record is cleared only if it still points at this node's record, so the pin never
  // keeps a pointer to the record freed next.
  if (valueOutput && valueOutput->record == record) valueOutput->record = nullptr;
  delete record;
  record = nullptr;
  delete cvarBranch;
  cvarBranch = nullptr;
}

void ValueNode::BeginVariables() {
  cvarBranch = new CvarTreeNode(name, nullptr);
  cvarBranch->owner = this;
  // Making the branch current sends the class's own registrations, made before EndVariables, into
  // this node's branch.
  cvarTreeCurrent = cvarBranch;
}

void ValueNode::EndVariables() {
  CvarTreeRegisterBool(&outputX, "OutputX", 1.0f);
  CvarTreeRegisterBool(&outputY, "OutputY", 1.0f);
  CvarTreeRegisterBool(&outputZ, "OutputZ", 1.0f);
  if (showsValues) {
    values.read_only = true;
    CvarTreeRegisterText(&values, "Values", "");
  }
  CvarTreePopBranch();
  // The record starts at (0, 0, 0) under "{node}/internal/output" and is filled by the first
  // Process.
  record = new ValueResource(name + "/internal/output", {0.0f, 0.0f, 0.0f});
  valueOutput = AddOutputPin("value", ResourceType_Value);
  valueOutput->record = record;
  UpdatePinLists();
}

void ValueNode::InputChanged(int inputPinId) {
  // Only the first input pin triggers a notification to the consumers of the value output; changes
  // on other inputs are ignored.
  if (!allInputs.empty() && allInputs.front() && allInputs.front()->id == inputPinId && valueOutput)
    graphNotifyInputChanged(valueOutput->id);
}

void ValueNode::Process(RenderRegistry*, const FrameContext* frame) {
  if (!record) return;
  // Without a frame the formula is evaluated at time 0.
  const std::array<float, 3> v = Compute(frame ? frame->timestep.time : 0.0f);
  record->value.assign(v.begin(), v.end());
  // Each switch above 0.5 sets one bit: X is bit 0, Y bit 1 and Z bit 2; with X and Z on and Y off
  // the mask is 1 | 4 = 5.
  record->mask = int(outputX.value[0] > 0.5f) | int(outputY.value[0] > 0.5f) << 1 | int(outputZ.value[0] > 0.5f) << 2;
  if (showsValues) values.text = valueNodeText(v[0], v[1], v[2]);
}

// Each component is printed right-aligned in 7 characters with 3 significant digits, so 1.5 prints
// as "    1.5" and 12.345 as "   12.3".
std::string valueNodeText(float x, float y, float z) { return fmt::format("X:{0:7.3} Y:{1:7.3} Z:{2:7.3}", x, y, z); }
