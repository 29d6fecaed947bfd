#pragma once
// The custom texture processor: a texture processor whose compute program the user types. Once
// per frame it runs that program over the texture linked to its "txt color" input ("sSource")
// into its own target of the same size ("imDest"), whose format "Type" selects ("Inherit" keeps
// the source's). The target follows the texture processor output rule
// (fx/image/texture_processor_output.h) and is published while "Export" is on. The program is
// built with OUTPUT_FORMAT naming the target's format, through the program countdown; a new
// target makes it due again. Its "#note rename" lines relabel "Param1" to "Param4".
//
// The build puts the declaration of TextureResourceParams in front of the text when the text does
// not declare it, so the default program (and copies of it stored in projects) builds. A target
// format that an image2D cannot be written as (an integer or three-channel source under
// "Inherit"), or an integer source that sSource cannot sample, reports status 2 and nothing is
// built or dispatched. Main thread only.
#include <cstdint>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "fx/image/texture_processor_output.h"

struct ShaderProgram;
struct TextureDesc;

// "TextureProcessParamsBuffer": std140, 64 bytes.
struct TexProcessCustomParamsGPU {
  int32_t width = 0;         //  0
  int32_t height = 0;        //  4
  float widthInv = 0;        //  8
  float heightInv = 0;       // 12
  float params[4] = {};      // 16  "Param1".."Param4"
  float paramColor[4] = {};  // 32  "Param Color"
  int32_t flipY = 0;         // 48  the source's flip-y flag (TextureResourceParams)
  int32_t reserved = 0;      // 52
  float zero = 0.0f;         // 56
  float one = 1.0f;          // 60
};
static_assert(sizeof(TexProcessCustomParamsGPU) == 64, "TextureProcessParamsBuffer is 64 bytes");

// The declaration put in front of a program that uses TextureResourceParams without declaring it.
extern const char* const kTextureResourceParamsPrelude;
// The text the compute stage is built from: the prelude and the program, or the program alone
// when it declares the type itself.
std::string texprocesscustomSource(const std::string& program);
// True when a shader can write the ImageType through a float image2D.
bool texprocesscustomStorable(int imageType);

class texprocesscustomfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 80;
  static constexpr const char* kClassName = "texprocesscustomfx";

  static EngineComponent* Create(const std::string& name);
  ~texprocesscustomfx() override;

  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  void InputConnected(int id) override { InputChanged(id); }
  void InputDisconnected(int id) override { InputChanged(id); }
  void InputChanged(int) override { UpdateFromInput(); }
  void VariablesLoaded() override;
  // "Program" starts the countdown; "Type" and "Export" run the input update.
  void VariableChanged(Cvar* variable) override;
  // The output rule again when the source no longer matches the target, then one Function
  // registration whose callback runs process_frame.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  bool IsProcessedOnDemand() override { return !(exportTarget.value[0] > 0.5f); }
  void NameChanged() override;

  // The output rule for the texture on the input's first link (or none).
  void UpdateFromInput();
  void RebuildOutput(const TextureDesc* source);
  // The frame's work: the program when due, one dispatch over the target.
  void process_frame();

  static const char* DefaultProgram();

  Cvar type;                      // "Type"
  Cvar exportTarget;              // "Export"
  Cvar param1;                    // "Param1"
  Cvar param2;                    // "Param2"
  Cvar param3;                    // "Param3"
  Cvar param4;                    // "Param4"
  Cvar paramColor;                // "Param Color"
  Cvar program;                   // "Program"
  TextureProcessorOutput output;  // target, texture record, "txt color" out
  InputPin* input = nullptr;      // "txt color" in
  CvarTreeNode* cvarBranch = nullptr;
  ShaderProgram* builtProgram = nullptr;
  int programCountdown = 1;
  // What the last process_frame did, for tests and the editor.
  int lastDispatched = 0;
  uint32_t lastGroups[2] = {0, 0};
  int status = 0;  // 2 while the program cannot write the target or read the source

 protected:
  explicit texprocesscustomfx(const std::string& name);
};

void install_texprocesscustomfx();
