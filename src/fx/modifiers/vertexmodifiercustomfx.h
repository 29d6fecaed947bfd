#pragma once
// The custom vertex modifier ("Vertex Modifier: Custom"): the user's own GLSL, the text of its
// "program" variable, pasted unchanged into every consumer's vertex shader, with three float3
// values reaching that code through a block whose struct the node declares itself
// ("{Name}Params": param0, param1, param2, each padded to 16 bytes).
//
// An edited program is published only once the edits have stopped for kSettleFrames processed
// frames; the node then notifies the consumers linked to "vm", which rebuild their shaders. A
// node loaded from a project publishes its saved program at once, without notifying. The record
// holds the buffer, the program text and the struct from creation on. Main thread only.
#include "fx/modifiers/vertex_modifier.h"

class vertexmodifiercustomfx : public ModifierNode {
 public:
  static constexpr int kTypeIndex = 58;
  // Block "{Name}Params", 48 bytes.
  static constexpr uint32_t kParam0 = 0;
  static constexpr uint32_t kParam1 = 16;
  static constexpr uint32_t kParam2 = 32;
  static constexpr uint32_t kBlockSize = 48;
  // Processed frames without an edit before an edited program is published.
  static constexpr int kSettleFrames = 50;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  // 8: publish the program, notify nobody.
  void VariablesLoaded() override { Publish(); }
  // 9: write and upload the block; advance the edit countdown, publish and notify at its end.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  // 11: an edit of "program" restarts the countdown; other variables need no rebuild.
  void VariableChanged(Cvar* variable) override;

  // Points the record at the buffer, copies the program text and the struct declaration into it.
  void Publish();
  // Processed frames left before the edited program is published; 0 when nothing is pending.
  int Countdown() const { return countdown; }

  Cvar param0;   // "Param 0"
  Cvar param1;   // "Param 1"
  Cvar param2;   // "Param 2"
  Cvar program;  // "program"

 protected:
  explicit vertexmodifiercustomfx(const std::string& name) : ModifierNode(Class(), name) {}
  void RegisterVariables() override;
  friend EngineComponent* modifierCreate<vertexmodifiercustomfx>(const std::string&);

 private:
  int countdown = 0;
};

void install_vertexmodifiercustomfx();
