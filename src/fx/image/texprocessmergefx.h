#pragma once
// The merge texture processor: joins two textures on the GPU once per frame. Each source has a
// factor, a base and an image scale; "Operation" replaces, adds or multiplies the second into the
// first. With "Use Output As Source2" the second source is the node's own previous output, which
// makes it a feedback accumulator. Its target follows "txt color 1" (size; format by "Type") and is
// published as "texprocessmergefx/{node}/Color" and on "txt color" while "Export" is on. Main
// thread only.
#include <cstdint>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "fx/image/texture_processor_output.h"

struct ShaderProgram;
struct TextureDesc;

// "TextureProcessParamsBuffer" of the merge shader (std140, 96 bytes).
struct MergeParams {
  uint32_t width = 0;
  uint32_t height = 0;
  float invWidth = 0;
  float invHeight = 0;
  int32_t operation = 0;        // 0 replace, 1 add, 2 multiply
  int32_t outputAsSource2 = 0;  // 1: source 2 is the target itself
  float factor1 = 1;
  float factor2 = 1;
  float base1 = 0;
  float base2 = 0;
  uint32_t reserved0[2] = {0, 0};
  float scale1[2] = {1, 1};
  float scale2[2] = {1, 1};
  uint32_t orientation1 = 0;  // 1: the source's rows are stored bottom up
  uint32_t reserved1[2] = {0, 0};
  float one1 = 1.0f;
  uint32_t orientation2 = 0;
  uint32_t reserved2[2] = {0, 0};
  float one2 = 1.0f;
};
static_assert(sizeof(MergeParams) == 96);

// The block for a target of that size. "Operation" is truncated (and kept within 0..2); the word at
// offset 20 is 1 when `outputAsSource2` is above 0.5. The orientations are the sources'
// `previewOrientation` bytes (0 for a missing source or the fallback).
MergeParams mergePackParams(uint32_t width, uint32_t height, float operation, float outputAsSource2,
                            const float factors[2], const float bases[2], const float scale1[2], const float scale2[2],
                            const TextureDesc* source1, const TextureDesc* source2);

class texprocessmergefx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 81;
  static constexpr const char* kClassName = "texprocessmergefx";
  static constexpr const char* kShader = "shaders/texture_processing/texproc_merge.comp";

  static EngineComponent* Create(const std::string& name);
  ~texprocessmergefx() override;

  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  void InputConnected(int) override { InputEvent(); }
  void InputDisconnected(int) override { InputEvent(); }
  void InputChanged(int) override { InputEvent(); }
  void VariablesLoaded() override { InputEvent(); }
  // Any cvar: the input update ("Type" and "Export" reach the output rule through it).
  void VariableChanged(Cvar*) override { UpdateFromInput(); }
  // The output rule again when the linked texture no longer matches the target, then one Function
  // registration whose callback runs Generate.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  // An exported processor is a root of processing; otherwise it runs when something needs it.
  bool IsProcessedOnDemand() override { return !(exportTarget.value[0] > 0.5f); }
  // Moves the texture record to "texprocessmergefx/{new name}/Color" (nothing while unpublished).
  void NameChanged() override;

  // The output rule for the texture on the first link of "txt color 1" (or none).
  void UpdateFromInput();
  // The output rule for that source texture (null: none); a new target marks the program for
  // rebuilding.
  void RebuildOutput(const TextureDesc* source);
  // The frame's work: the program when due, the sources, one dispatch over the target.
  void Generate();

  Cvar type;                      // "Type"
  Cvar exportTarget;              // "Export"
  Cvar operation;                 // "Operation"
  Cvar outputAsSource2;           // "Use Output As Source2"
  Cvar source1Factor;             // "Source1 Factor"
  Cvar source1Base;               // "Source1 Base"
  Cvar source1Scale;              // "Source1 Image Scale"
  Cvar source2Factor;             // "Source2 Factor"
  Cvar source2Base;               // "Source2 Base"
  Cvar source2Scale;              // "Source2 Image Scale"
  TextureProcessorOutput output;  // target, texture record, "txt color"
  InputPin* input1 = nullptr;     // "txt color 1"
  InputPin* input2 = nullptr;     // "txt color 2"
  CvarTreeNode* cvarBranch = nullptr;
  // The program of the last frame: OUTPUT_FORMAT = the target's format, MERGE_OPERATION and
  // MERGE_FEEDBACK = the frame's "Operation" and "Use Output As Source2". One variant per pair is
  // built when first used and kept (a failed one too) until the target's format changes.
  ShaderProgram* program = nullptr;
  ShaderProgram* variants[3][2] = {};
  int programRebuild = 1;      // 1: the variants are built anew from the next frame on
  int programFormat = -1;      // the target's ImageType the variants were built for (-1: none yet)
  uint64_t programBuilds = 0;  // variant builds so far, for tests and the editor
  // What the last Generate did, for tests and the editor: 1 when it dispatched.
  int lastDispatched = 0;
  uint32_t lastGroups[2] = {0, 0};
  MergeParams lastParams;
  const TextureDesc* lastSource2 = nullptr;  // the texture bound as "sSource2"

 protected:
  explicit texprocessmergefx(const std::string& name);

 private:
  // Link, unlink, load, changed input: the input update (the program is due again only when the
  // target's format changes).
  void InputEvent();
};

void install_texprocessmergefx();
