#pragma once
// Post effect "Displace": one step of the image output node's chain that redraws the source
// displaced: scaled about the centre, shifted, moved by a displacement image, all weighted by a
// mask, with the colours read apart ("shaders/post/displace.fsh" over "shaders/basic.vsh").
// An absent mask binds white and an absent displacement image a texture of exactly 0.5, so the
// draw always has what the shader reads and the defaults copy the source. Main thread only.
#include <cstdint>
#include <map>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/render_registry.h"
#include "fx/image/postprocess_hooks.h"

struct ShaderProgram;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

// "PostDisplaceParamsBuffer", std140.
struct PostDisplaceParams {
  float size[2];             //  0 destination size in pixels
  float invSize[2];          //  8 its reciprocal
  float offsetStrength[2];   // 16 "Offset Strength"
  float radialStrength[2];   // 24 "Radial Strength"
  float colorSeparation;     // 32 "Color Separation"
  uint32_t tagMask;          // 36 1 << tag index of "included tags"
  int32_t maskFlip;          // 40 the mask texture's flip flag; 0 without a mask
  int32_t displacementFlip;  // 44 the displacement texture's flip flag; 0 without one
};
static_assert(sizeof(PostDisplaceParams) == 48, "PostDisplaceParamsBuffer is 48 bytes");

class postdisplacefx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 50;

  static EngineComponent* Create(const std::string& name);
  ~postdisplacefx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  // True when nothing moves (radial 1, no offset, no separation, no displacement image): the
  // chain skips the step.
  bool PassesThrough() const;
  // The chain step: the displaced source into the destination.
  void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass pass,
              const FrameContext& frame);
  // The step as a source read the step after takes (each pixel taken from the source at its moved
  // place): the variant's defines (always reading the colours apart: a separation of 0 reads one
  // place three times), its block and images for a destination like `destination`. True.
  bool LeaveSourceRead(GFXAPI::Framebuffer* destination, PostFoldedStep& read);

  Cvar radialStrength;     // "Radial Strength" float2, default (1, 1)
  Cvar offsetStrength;     // "Offset Strength" float2, pixels, default (0, 0)
  Cvar colorSeparation;    // "Color Separation" 0..10
  Cvar mask;               // "Mask", a texture resource
  Cvar displacementImage;  // "Displacement Image", a texture resource
  Cvar includedTags;       // "included tags"
  CvarTreeNode* tree = nullptr;
  PostprocessHooks hooks;
  OutputPin* post = nullptr;
  ShaderProgram* program = nullptr;  // the generic program
  // Variants by what the settings leave out (key: 1 no colour separation, 2 no displacement
  // image), built the first time a frame asks for one; the generic program when one fails.
  std::map<int, ShaderProgram*> variants;
  ShaderProgram* variantProgram(int key);

 protected:
  explicit postdisplacefx(const std::string& name);

 private:
  void draw(TextureDesc* colour, GFXAPI::Framebuffer* destination, TextureDesc* maskTexture,
            TextureDesc* displacementTexture, int key);
};

// The block for a destination and the two textures (null: absent).
PostDisplaceParams postDisplacePackParams(const postdisplacefx& node, const GFXAPI::Framebuffer* destination,
                                          const TextureDesc* mask, const TextureDesc* displacement);

// The 1 x 1 rgba16f texture holding exactly 0.5 in every channel, bound for an absent
// displacement image (made on first use; null without a device).
TextureDesc* postDisplaceNeutralDisplacement();

void install_postdisplacefx();
