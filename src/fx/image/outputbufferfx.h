#pragma once
// The image output node: the end of a project's graph. It takes one image buffer (usually the
// scene player's "Scene Output Color Depth"), runs the post effects linked to "post" in link order
// as a ping-pong chain, and publishes the result as "{project}/{node}/MainOutput", the image the
// main loop presents. Its work runs as the frame's Function pass, after the scene player's
// passes. Main thread only.
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"

struct ImageBufferResource;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

class outputbufferfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 54;

  static EngineComponent* Create(const std::string& name);
  ~outputbufferfx() override;

  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  void InputConnected(int) override { RebuildDependencies(); }
  void InputDisconnected(int) override {}
  void InputChanged(int) override { RebuildDependencies(); }
  void VariablesLoaded() override { RebuildDependencies(); }
  void RebuildDependencies() override;
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  bool IsProcessedOnDemand() override { return false; }
  // Keeps the output record (consumers hold it), moves it to "{project}/{new name}/MainOutput"
  // and tells the consumers of "img".
  void NameChanged() override;

  // The frame's work: presentation flag, source, camera, chain.
  void Render(const FrameContext& frame);
  // Makes the internal colour texture when it is missing (the source of a chain without an
  // image input; post steps need no depth of their own).
  void EnsureInternalTargets();

  Cvar display;           // "Display"
  Cvar applyPostprocess;  // "Apply Postprocess"
  // Below the full cost the chain folds steps into their neighbours' passes (an added image, an
  // overlay); off, every step draws its own pass as under the full cost (the pixel tests compare
  // the two).
  bool foldSteps = true;
  GFXAPI::Framebuffer* sourceFramebuffer = nullptr;       // "{node}/src"
  GFXAPI::Framebuffer* destinationFramebuffer = nullptr;  // "{node}/dst"
  ImageBufferResource* output = nullptr;                  // "{project}/{node}/MainOutput"
  CvarTreeNode* cvarBranch = nullptr;
  TextureDesc* internalColor = nullptr;  // "{node}/temp/internal/color", rgba16f, reference size
  OutputPin* imgOutput = nullptr;        // "img"
  InputPin* postInput = nullptr;         // "post", several links
  InputPin* imgInput = nullptr;          // "img", one link

 protected:
  explicit outputbufferfx(const std::string& name);

 private:
  // Releases the internal textures; an output record naming one of them lets go of it first.
  void releaseInternalTargets();
  void makeOutputRecord();
  void dropOutputRecord();
  bool outputInMap = false;  // the record was entered in `outputManager`'s map
  ResourceManager* outputManager = nullptr;
};

void install_outputbufferfx();
