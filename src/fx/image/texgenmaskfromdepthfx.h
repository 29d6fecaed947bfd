#pragma once
// The mask-from-depth texture generator: every frame, an r8 mask at the reference render size of
// the pixels of an image buffer whose depth lies in a band ("Base Depth" +- "Depth Range" / 2,
// repeated every "Depth Range Repeat Intereval" when asked), the depth seen through the camera
// that rendered the buffer ("shaders/post/mask_from_depth.comp"). The frame is
// TextureGenerator's. Main thread only.
#include <cstdint>
#include <string>

#include "fx/image/texture_generator.h"

// "MaskFromDepthParamsBuffer", 64 bytes; bools as 32-bit integers 0 or 1 (the value truncated).
struct MaskFromDepthParamsGPU {
  float size[2] = {};             //  0 target width, height
  float invSize[2] = {};          //  8 1 / width, 1 / height
  float baseDepth = 0.0f;         // 16 "Base Depth"
  float depthRange = 0.0f;        // 20 "Depth Range"
  int32_t repeat = 0;             // 24 "Depth Range Repeat"
  float repeatInterval = 0.0f;    // 28 "Depth Range Repeat Intereval"
  float depthMin = 0.0f;          // 32 "Depth Min"
  float depthMax = 0.0f;          // 36 "Depth Max"
  int32_t worldspaceDepth = 0;    // 40 "Worldspace Depth"
  int32_t invert = 0;             // 44 "Invert"
  int32_t includeBackground = 0;  // 48 "Include Background"
  uint32_t padding[3] = {};       // 52
};
static_assert(sizeof(MaskFromDepthParamsGPU) == 64);

class texgenmaskfromdepthfx;
MaskFromDepthParamsGPU texgenPackMaskFromDepthParams(uint32_t width, uint32_t height,
                                                     const texgenmaskfromdepthfx& node);

class texgenmaskfromdepthfx : public TextureGenerator {
 public:
  static constexpr int kTypeIndex = 69;
  static constexpr const char* kClassName = "texgenmaskfromdepthfx";
  static constexpr const char* kShaderFile = "shaders/post/mask_from_depth.comp";

  static EngineComponent* Create(const std::string& name);
  // As the from-depth generator: nothing without an image buffer that has a depth image and a
  // camera; else one dispatch with that camera made the renderer's around it.
  void Generate(const FrameContext& frame) override;
  static ShaderProgram* Program();

  Cvar depthImage;         // "Depth Image", an image buffer (type 14)
  Cvar baseDepth;          // "Base Depth"
  Cvar depthRange;         // "Depth Range"
  Cvar repeat;             // "Depth Range Repeat"
  Cvar repeatInterval;     // "Depth Range Repeat Intereval"
  Cvar depthMin;           // "Depth Min"
  Cvar depthMax;           // "Depth Max"
  Cvar worldspaceDepth;    // "Worldspace Depth"
  Cvar invert;             // "Invert"
  Cvar includeBackground;  // "Include Background"

 protected:
  explicit texgenmaskfromdepthfx(const std::string& name);
};

void install_texgenmaskfromdepthfx();
