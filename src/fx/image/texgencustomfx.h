#pragma once
// The custom texture generator: a texture generator whose fragment program the user types. Every
// frame it draws one full-target quad through that program into its target, whose size ("Width",
// "Height") and format ("Type") the user chooses, and publishes the target like every generator:
// as "texgencustomfx/{node}/Color" and on "txt color". The program is rebuilt through the program
// countdown (fx/common/program_countdown.h); its "#note rename" lines relabel "Param1" and
// "Param2". A re-created target is announced to the consumers of "txt color", so a processor fed
// by it follows the new size and format. Main thread only.
#include <cstdint>
#include <string>

#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "fx/image/texture_generator.h"

struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

// "TexGenCustomParamsBuffer": std140, 32 bytes.
struct TexGenCustomParamsGPU {
  float resolution[2] = {};     //  0  "Width", "Height"
  float resolutionInv[2] = {};  //  8  their reciprocals
  float param1 = 0;             // 16  "Param1"
  float param2 = 0;             // 20  "Param2"
  float pad0 = 0, pad1 = 0;
};
static_assert(sizeof(TexGenCustomParamsGPU) == 32, "TexGenCustomParamsBuffer is 32 bytes");

// "TransformParamsBuffer" as the quad pass fills it (the 528-byte transform record of
// shaders/materials/commons.glsl): identity matrices, the quad's projection, zeros elsewhere.
struct TexGenCustomTransformGPU {
  float matrices[8][16] = {};
  float cameraPosition[3] = {};
  float padding = 0;
};
static_assert(sizeof(TexGenCustomTransformGPU) == 528, "TransformParamsBuffer is 528 bytes");
TexGenCustomTransformGPU texgencustomTransform();

// The ImageType that "Type" selects: below 1 rgba8, below 2 rgba16f, below 3 r8, below 4 r16f,
// below 5 r32f, otherwise rgba8 (NaN too).
int texgencustomImageType(float typeValue);

// A side of the target as the cvar gives it, within [1, maxSide] (NaN gives 1).
uint32_t texgencustomSide(float value, uint32_t maxSide);

class texgencustomfx : public TextureGenerator {
 public:
  static constexpr int kTypeIndex = 66;
  static constexpr const char* kClassName = "texgencustomfx";

  static EngineComponent* Create(const std::string& name);
  ~texgencustomfx() override;

  void VariablesLoaded() override { rebuild_texture(); }
  // "Program" starts the countdown (a due first build stays due); "Width", "Height", "Type"
  // re-create the target.
  void VariableChanged(Cvar* variable) override;
  // One Function registration whose callback runs process_frame with the frame's time step; it
  // runs before the frame's draws (FunctionRegistration::beforeDraws) unless the program reads the
  // scene's material or light table or an image.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  void Generate(const FrameContext& frame) override { process_frame(frame.timestep); }

  // Re-creates the target from "Width", "Height" and "Type" (each side written back within
  // [1, the device's largest 2D image]), re-points the record and tells the consumers of
  // "txt color".
  void rebuild_texture();
  // The frame's work: the program when due, then the quad into the target.
  void process_frame(Timestep timestep);

  static const char* DefaultProgram();
  static const char* VertexText();

  Cvar type;                                   // "Type"
  Cvar width;                                  // "Width"
  Cvar height;                                 // "Height"
  Cvar param1;                                 // "Param1", keyable
  Cvar param2;                                 // "Param2", keyable
  Cvar program;                                // "Program"
  GFXAPI::Framebuffer* framebuffer = nullptr;  // "{node}:Framebuffer", first colour = target
  ShaderProgram* builtProgram = nullptr;
  int programCountdown = 1;
  int lastDrawn = 0;  // 1 when the last process_frame drew
  int lastKept = 0;   // 1 when the last process_frame left the target as it was (drew the same)
  // What the target holds: the picture of the program with this identifier, drawn into the target
  // with this id with these parameters (program 0: nothing known).
  struct Drawn {
    uint32_t program = 0, target = 0;
    TexGenCustomParamsGPU params;
  } drawn;

 protected:
  explicit texgencustomfx(const std::string& name);
};

void install_texgencustomfx();
