// The instance generators' common part.
#include "fx/instancing/instancing_generator.h"

#include <fmt/format.h>

#include "engine/graph/graph_walks.h"
#include "engine/pipeline/program_release.h"
#include "engine/shaders/shader.h"

InstancingGeneratorNode::InstancingGeneratorNode(int typeIndex, const std::string& name)
    : EngineComponent(typeIndex, name) {}

// Runs when the node is deleted, after the derived class's destructor. The instance set, the
// record, the program and the variable branch are all owned by the node. A record pointer the node
// does not own (one another node put on its pin) is left alone.
InstancingGeneratorNode::~InstancingGeneratorNode() {
  // The pin's pointer is cleared only while it still holds this node's record, so no dangling
  // pointer is left behind for anything that reads "inst" during teardown.
  if (instPin && instPin->record == record) instPin->record = nullptr;
  delete record;
  delete buffers;
  // Null when MakeProgram never ran, for example on a node without its own program.
  if (program) grdProgramRelease(program);
  delete tree;
}

// Must be paired with CloseVariables inside the constructor. Every CvarTreeRegister* call between
// the two lands in this node's branch because the branch is the current one.
void InstancingGeneratorNode::OpenVariables() {
  tree = new CvarTreeNode(name, nullptr);
  cvarTreeCurrent = tree;
}

// Restores the root branch so that registrations made after this constructor do not land in this
// node's branch.
void InstancingGeneratorNode::CloseVariables() {
  cvarTreeCurrent = &cvarTreeRoot;
  tree->owner = this;
}

InputPin* InstancingGeneratorNode::AddSpawnInput() {
  spawnPin = AddInputPin("spawn_mf", {ResourceType_ModifierFactor}, true);
  return spawnPin;
}

InputPin* InstancingGeneratorNode::AddModifierInput() {
  imPin = AddInputPin("im", {ResourceType_InstanceModifier, ResourceType_ModifierFactor}, true);
  return imPin;
}

OutputPin* InstancingGeneratorNode::AddInstOutput(uint32_t initialCount) {
  buffers = InstancingBuffers::Create(initialCount);
  record = new InstancingResource(fmt::format("{0}/internal", name), buffers);
  instPin = AddOutputPin("inst", ResourceType_Instancing);
  instPin->record = record;
  return instPin;
}

void InstancingGeneratorNode::MakeProgram(const char* path) { program = shaderProgramCompute(path, {}); }

void InstancingGeneratorNode::RebuildDependencies() {
  // Only an idle countdown (0) is armed. A countdown already at 1 keeps its value, so repeated
  // rebuilds in one frame still give a single regeneration.
  if (regenerate == 0) regenerate = 1;
}

void InstancingGeneratorNode::VariablesLoaded() { regenerate = 1; }

void InstancingGeneratorNode::InputChanged(int inputPinId) {
  RebuildDependencies();
  if (!outputs.empty()) graphNotifyInputChanged(outputs.front()->id);
  // For "im" and "spawn_mf" the countdown is set to 1 outright, even after the rebuild above has
  // armed it.
  if ((imPin && inputPinId == imPin->id) || (spawnPin && inputPinId == spawnPin->id)) regenerate = 1;
}

bool InstancingGeneratorNode::StepModifierText() {
  // Idle: nothing to do, and the program keeps its current modifier code.
  if (regenerate <= 0) return false;
  // Worked example: at 1 this call drops it to 0 and does the work. At 2 it drops to 1 and returns
  // false, and the work happens on the next call.
  if (--regenerate != 0) return false;
  instancingGenerateModifierCode(pinLinkedRecords(spawnPin), pinLinkedRecords(imPin), &blocks);
  // On a generation error the program keeps its previous code. The error stays in `blocks` for
  // ReportModifierStatus.
  if (!blocks.generationError) instancingApplyModifierCode(program, blocks);
  return true;
}

bool InstancingGeneratorNode::RunModifiers(const ResourceSet& extra, const TextureSet& textures) {
  // With no instance set (AddInstOutput not yet called) the count passed is 0.
  return instancingRunModifiers(buffers, program, buffers ? buffers->count : 0, extra, textures, &blocks);
}

void InstancingGeneratorNode::ReportModifierStatus() {
  // Both messages can be reported in the same frame, each with status 2.
  if (blocks.generationError) componentReportStatus(this, 2, blocks.generationMessage);
  if (blocks.runFailed) componentReportStatus(this, 2, blocks.runMessage);
}
