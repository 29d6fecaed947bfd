#pragma once
// The custom post effect: a post effect whose fragment program the user types. Its text is
// pasted into a fixed fragment template (after the source was sampled into outColor) and the
// node publishes a PostprocessHooks record on "post"; the image output node runs it as one step
// of its chain (setup, then render). The node does no frame work of its own.
//
// The program is rebuilt through the program countdown (fx/common/program_countdown.h): on the
// first chain step, and kProgramRebuildDelay steps after the last edit of "program". A failed
// build draws nothing (the destination keeps what it held) until the next edit. A replaced
// program is released after the frames in flight. Main thread only.
#include <cstdint>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"

struct PostprocessHooks;
struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

// "PostprocessParamsBuffer": std140, 48 bytes.
struct PostprocessParamsGPU {
  float resolution[2] = {};     //  0  the source's size in pixels (limited size when set)
  float invResolution[2] = {};  //  8  1 / size
  float param1 = 0.0f;          // 16  "Param1"
  float param2 = 0.0f;          // 20  "Param2"
  float pad0 = 0.0f, pad1 = 0.0f;
  int32_t textureFlipY[3] = {};  // 32  flip-y flag of "Texture1".."Texture3" (0 without one)
  int32_t pad2 = 0;
};
static_assert(sizeof(PostprocessParamsGPU) == 48, "PostprocessParamsBuffer is 48 bytes");

// The block for a source framebuffer (its width and height as fbGetWidth / fbGetHeight give
// them), the two parameters and the three flip flags.
PostprocessParamsGPU postcustomfxParams(const GFXAPI::Framebuffer* source, float param1, float param2,
                                        const int32_t (&flipY)[3]);

class postcustomfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 46;

  static EngineComponent* Create(const std::string& name);
  ~postcustomfx() override;

  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int) override {}
  // An edit of "program" restarts the countdown; the other values are read at every render.
  void VariableChanged(Cvar* variable) override;
  bool IsProcessedOnDemand() override { return true; }

  // The setup hook: builds the program when the countdown says so.
  void setup_frame();
  // The render hook: one full-screen pass from the source's first colour attachment into the
  // destination's; nothing without a built, successful program.
  void Render(GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination);

  // The texts every build uses, whatever "Template" holds.
  static const char* FragmentTemplate();
  static const char* VertexText();
  static const char* DefaultProgram();

  Cvar param1;        // "Param1", 0 to 10, keyable
  Cvar param2;        // "Param2", 0 to 10, keyable
  Cvar texture1;      // "Texture1": a texture resource, sampled as sImage1
  Cvar texture2;      // "Texture2": sImage2
  Cvar texture3;      // "Texture3": sImage3
  Cvar templateText;  // "Template": the fragment template, read-only, never saved
  Cvar program;       // "program": the text pasted into the template
  CvarTreeNode* cvarBranch = nullptr;
  OutputPin* postOutput = nullptr;    // "post"
  PostprocessHooks* hooks = nullptr;  // the record of "post", owned
  ShaderProgram* builtProgram = nullptr;
  int programCountdown = 1;

 protected:
  explicit postcustomfx(const std::string& name);
};

void install_postcustomfx();
