#pragma once
// The texture generator frame: what every node that makes a texture each frame shares.
//
// A generator owns one target texture and publishes it twice: as the TextureResource
// "{class}/{node}/Color" in the current project's resources, and as the record of its texture
// output pin (preview flags set). Each frame it pushes one Function registration whose callback
// runs the class's Generate: before the frame's draws for a generator that reads nothing the layer
// draws, after them for the others (the G-buffer readers). A name change moves the record with
// rename_resource; the target keeps its "{node}:Output" name. The compute generators that read
// the G-buffer share one dispatch procedure (texgenDispatch): marker, compute context, timing
// scope, the optional camera swap, a dispatch rounded up to whole 8 x 8 tiles, the barrier on the
// target.
// Main thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/pipeline/grd_binding.h"

struct TextureDesc;
struct TextureResource;
struct ImageBufferResource;
struct DeferredRenderer;
struct ShaderProgram;
struct Camera;

// Work groups of `size` texels covering `extent` texels: rounded up, so a target whose side is
// not a multiple of the tile still gets its last partial tile written.
inline uint32_t texgenGroupCount(uint32_t extent, uint32_t size = 8) { return (extent + size - 1) / size; }

// The compute program of one generator class: its file with no defines, from the program library
// (built the first time a node of the class is created, then shared by every node of the class).
// A failed build is kept (the recording layer skips it); a later create never retries, hot reload
// rebuilds it in place.
ShaderProgram* texgenClassProgram(const char* shaderFile);

class TextureGenerator : public EngineComponent {
 public:
  // The target, the record's entry in the map and the branch go with the node; the pin's record
  // is cleared and the record's texture emptied before the record is freed.
  ~TextureGenerator() override;

  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int) override {}
  void InputChanged(int) override {}
  // One Function registration, owner this node, no dependencies: its callback runs Generate. It
  // runs before the layer's draws (FunctionRegistration::beforeDraws) when the class makes its
  // texture from nothing the layer draws (`readsNothingDrawn`).
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  // rename_resource of the texture record to "{class}/{new node name}/Color".
  void NameChanged() override;
  // Every generator is a root, processed whether or not anything reads its texture.
  bool IsProcessedOnDemand() override { return false; }

  // The frame's work for this node, run inside the frame's render context.
  virtual void Generate(const FrameContext& frame) = 0;

  // "{class}/{node}/Color" for the node's current name.
  std::string RecordName() const;
  const char* ClassName() const { return className; }

  TextureResource* textureRecord = nullptr;  // "{class}/{node}/Color"; its texture is `target`
  OutputPin* outputPin = nullptr;            // type 15, flags 1 | 2, record = textureRecord
  TextureDesc* target = nullptr;             // "{node}:Output", made at create (texgencustomfx re-makes it)
  CvarTreeNode* cvarBranch = nullptr;        // the node's branch, owner = the node

 protected:
  TextureGenerator(int typeIndex, const std::string& name, const char* className);

  struct TargetShape {
    uint32_t width = 0;
    uint32_t height = 0;
    int imageType = 0;
  };
  // The create steps after the base: the node's branch made current and `registerCvars` run in
  // it, the 2D target made and debug-named "{node}:Output", the branch left, the record
  // published, the output pin `pinName` added with the record and the preview flags.
  void BuildFrame(const char* pinName, const TargetShape& shape, const std::function<void()>& registerCvars);
  // The reference render size, for the generators that read the G-buffer.
  static TargetShape ReferenceShape(int imageType);
  // Set by a class whose Generate reads nothing the layer draws in the frame (no G-buffer, no
  // scene record): its texture is then made before the frame's draws, which read this frame's.
  bool readsNothingDrawn = false;

 private:
  const char* className;
  ResourceManager* recordManager = nullptr;  // the manager the record was published in
};

// One compute pass of a generator over its target, the procedure every G-buffer generator
// follows. The marker "{node}:Generate" is opened and closed; with a target, the frame's renderer
// and a program that begins, inside a timing scope "{class}:{node}":
// `fillBuffers` adds the class's parameter block to a copy of the scene material and light
// set, the renderer's camera is swapped for `camera` around the dispatch (null: left alone),
// the dispatch covers the target in 8 x 8 tiles rounded up, and with `barrierTarget` a barrier
// is placed on the target after it.
struct TexgenPass {
  TextureGenerator* node = nullptr;
  ShaderProgram* program = nullptr;
  TextureSet images;  // "imTarget" is added by texgenDispatch
  std::function<void(ResourceSet& buffers)> fillBuffers;
  const Camera* camera = nullptr;
  DeferredRenderer* renderer = nullptr;  // the frame's; nothing is dispatched without one
  bool barrierTarget = true;
};
// True when a dispatch was recorded.
bool texgenDispatch(TexgenPass& pass);

// ---- what the G-buffer generators read ---------------------------------------------------------

// The image buffer a "Depth Image" cvar names, when it can be read: it has a depth image and a
// camera rendered into it (the view its depth is interpreted with). Null otherwise; a name of
// another kind of resource gets get_by_name_type's warning.
ImageBufferResource* texgenDepthImageBuffer(const Cvar& depthImage);

// The renderer's G-buffer images under the generator shaders' names, each added when the
// renderer has it (null renderer: none): "sAlbedo" (current colour), "sShadows",
// "imNormalMaterial", "imMetalnessRoughnessMaterialTags" and, with `currentDepth`,
// "sTextureDepth" as the current depth. Sampled ones take the nearest clamp sampler, mip 0.
void texgenAddGBufferImages(TextureSet& images, const DeferredRenderer* renderer, bool currentDepth);
