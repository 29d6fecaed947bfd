#pragma once
// The mask-from-tags texture generator: every frame, an r8 mask at the reference render size of
// the current layer's pixels drawn by a component carrying the tag "Tags" (the tag bits of the
// G-buffer's material-tags image, "shaders/post/mask_from_tags.comp"). The frame is
// TextureGenerator's. Main thread only.
#include <cstdint>
#include <string>

#include "fx/image/texture_generator.h"

// "MaskFromTagsParamsBuffer", 32 bytes.
struct MaskFromTagsParamsGPU {
  float size[2] = {};        //  0 target width, height
  float invSize[2] = {};     //  8 1 / width, 1 / height
  uint32_t tagMask = 0;      // 16 the tag's bit
  uint32_t padding[3] = {};  // 20
};
static_assert(sizeof(MaskFromTagsParamsGPU) == 32);

// The bit a component carrying `tag` sets in its tag mask this frame: 1 << (index & 31) with the
// tag's index in componentTagIndices; a tag not in the table (or empty) is entered with index 0
// and gives bit 0, as for the post effects' tag masks.
uint32_t texgenTagMask(const std::string& tag);
MaskFromTagsParamsGPU texgenPackMaskFromTagsParams(uint32_t width, uint32_t height, const std::string& tag);

class texgenmaskfromtagsfx : public TextureGenerator {
 public:
  static constexpr int kTypeIndex = 70;
  static constexpr const char* kClassName = "texgenmaskfromtagsfx";
  static constexpr const char* kShaderFile = "shaders/post/mask_from_tags.comp";

  static EngineComponent* Create(const std::string& name);
  // One dispatch over the current renderer's G-buffer; its camera is left alone.
  void Generate(const FrameContext& frame) override;
  static ShaderProgram* Program();

  Cvar tags;         // "Tags": one tag name, the whole text
  Cvar tagsTexture;  // "Tags Texture", a texture (type 15): kept and saved, not read

 protected:
  explicit texgenmaskfromtagsfx(const std::string& name);
};

void install_texgenmaskfromtagsfx();
