#pragma once
// What every instance generator node shares: its instance set and the record on "inst", the
// "spawn_mf" and "im" inputs (on the nodes that have them), the modifier text spliced into its
// compute program, the regeneration countdown and the slots that arm it.
//
// A derived class creates its variables and pins in its own order in its constructor (pins are
// matched by position in graph files), calling AddSpawnInput, AddModifierInput and AddInstOutput
// where its pin list has them, then MakeProgram. Each generation calls, in this order:
// Reserve/SetParams on `buffers`, StepModifierText, PrepareRecords on `buffers` (generators that
// place on the CPU), instancingRunModifiers (through RunModifiers) and ReportModifierStatus.
//
// Main thread only.
#include <cstdint>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/instancing.h"

struct ShaderProgram;

class InstancingGeneratorNode : public EngineComponent {
 public:
  ~InstancingGeneratorNode() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int inputPinId) override { InputChanged(inputPinId); }
  // Arms the countdown when it is idle; a running countdown is left alone.
  void RebuildDependencies() override;
  void VariablesLoaded() override;
  // Rebuild, tell the consumers of the first output, and arm the countdown for "im"/"spawn_mf".
  void InputChanged(int inputPinId) override;

  // Counts the regeneration down; in the frame it reaches 0 from 1 collects the linked records,
  // generates the modifier text and rebuilds the program with it. True in that frame.
  bool StepModifierText();
  // Whether the program carries modifier code, which rewrites the records in place (without it
  // a run leaves them as placed).
  bool ModifiersRewriteRecords() const { return !blocks.preSpawnBlock.empty() || !blocks.postSpawnBlock.empty(); }
  // instancingRunModifiers over the set's count with the generator's own bindings and images.
  bool RunModifiers(const ResourceSet& extra, const TextureSet& textures);
  // Status 2 with the generation message and/or the run message; nothing when all went well.
  void ReportModifierStatus();

  int regenerate = 1;  // regeneration countdown; work happens in the frame it goes from 1 to 0
  CvarTreeNode* tree = nullptr;
  InputPin* spawnPin = nullptr;  // "spawn_mf", or null
  InputPin* imPin = nullptr;     // "im", or null
  OutputPin* instPin = nullptr;  // "inst"
  InstancingBuffers* buffers = nullptr;
  InstancingResource* record = nullptr;  // "{name}/internal", built once
  InstanceModifierCodeBlocks blocks;
  ShaderProgram* program = nullptr;

 protected:
  InstancingGeneratorNode(int typeIndex, const std::string& name);

  // Opens the node's own variable branch (the current branch until the constructor closes it
  // with CloseVariables).
  void OpenVariables();
  void CloseVariables();
  // "spawn_mf": factors, many links.
  InputPin* AddSpawnInput();
  // "im": instance modifiers and factors, many links.
  InputPin* AddModifierInput();
  // "inst" with the record, and the set for `initialCount` instances (clamped).
  OutputPin* AddInstOutput(uint32_t initialCount);
  // The node's compute program from `path`, with no defines.
  void MakeProgram(const char* path);
};
