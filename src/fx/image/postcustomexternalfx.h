#pragma once
// The external-shader post effect: a post effect whose whole fragment shader is a GLSL file of
// the asset folder, named by "path", drawn over "shaders/custom/post/default.vsh". It publishes a
// PostprocessHooks record on "post" (empty setup, render = Render); the image output node runs it
// as one step of its chain. The shader gets four parameters, two colours, three user textures
// and the G-buffer of the renderer drawing the frame the chain runs in.
//
// The program is built at creation, when the graph rebuilds dependencies, when the variables
// are loaded and at once on every change of "path"; the shader layer rebuilds it in place when
// the file (or one it includes) is saved. A path outside the asset folder (absolute, or with a
// ".." part) is refused with a logged error before any file is opened; the node then has no
// program. Without a program, or with a failed one, the step draws nothing and the destination
// keeps what it held. A replaced program is released after the frames in flight. Main thread only.
#include <cstdint>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/render_registry.h"
#include "fx/image/postprocess_hooks.h"

struct DeferredRenderer;
struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

// "CustomPostprocessParamsBuffer": std140, 64 bytes.
struct CustomPostprocessParams {
  float param[4] = {};           //  0  "Param 1" .. "Param 4"
  float color1[4] = {};          // 16  "Color 1" rgba
  float color2[4] = {};          // 32  "Color 2" rgba
  int32_t textureFlipY[3] = {};  // 48  flip flag of "Texture 1" .. "Texture 3" (0 without one)
  int32_t unused = 0;            // 60
};
static_assert(sizeof(CustomPostprocessParams) == 64, "CustomPostprocessParamsBuffer is 64 bytes");

class postcustomexternalfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 47;
  static constexpr const char* kVertexPath = "shaders/custom/post/default.vsh";
  static constexpr const char* kDefaultPath = "shaders/custom/post/template.fsh";

  static EngineComponent* Create(const std::string& name);
  ~postcustomexternalfx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  bool IsProcessedOnDemand() override { return true; }
  // Builds the program from "path" (the previous one released); refuses a path outside the
  // asset folder.
  void RebuildDependencies() override;
  void VariablesLoaded() override { RebuildDependencies(); }
  // A change of "path" rebuilds at once; the other values are read at every render.
  void VariableChanged(Cvar* variable) override;

  // The render hook: one full-screen pass from the source's first colour attachment into the
  // destination's; nothing without a built, successful program.
  void Render(GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, const DeferredRenderer* renderer);

  Cvar param[4];  // "Param 1" .. "Param 4", 0 to 10, keyable
  Cvar color1;    // "Color 1"
  Cvar color2;    // "Color 2"
  Cvar texture1;  // "Texture 1": a texture resource, sampled as sImage1
  Cvar texture2;  // "Texture 2": sImage2
  Cvar texture3;  // "Texture 3": sImage3
  Cvar path;      // "path": the fragment shader file, relative to the asset folder
  CvarTreeNode* tree = nullptr;
  PostprocessHooks hooks;
  OutputPin* post = nullptr;
  ShaderProgram* program = nullptr;

 protected:
  explicit postcustomexternalfx(const std::string& name);
};

// The block of the node's current values and the three flip flags.
CustomPostprocessParams postCustomExternalPackParams(const postcustomexternalfx& node, const int32_t (&flipY)[3]);

void install_postcustomexternalfx();
