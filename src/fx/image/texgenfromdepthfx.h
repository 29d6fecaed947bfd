#pragma once
// The from-depth texture generator: every frame, the linear depth of an image buffer's depth
// image, seen through the camera that rendered it and mapped from ["Depth Min", "Depth Max"] to
// [0, 1], into an r16f texture at the reference render size ("shaders/post/from_depth.comp").
// The frame (record, pin, registration, rename) is TextureGenerator's. Main thread only.
#include <cstdint>
#include <string>

#include "fx/image/texture_generator.h"

// "FromDepthParamsBuffer", 28 bytes.
struct FromDepthParamsGPU {
  float size[2] = {};     //  0 target width, height
  float invSize[2] = {};  //  8 1 / width, 1 / height
  float depthMin = 0.0f;  // 16 "Depth Min": the linear depth written as 0
  float depthMax = 0.0f;  // 20 "Depth Max": the linear depth written as 1
  float reserved = 0.0f;  // 24 zero
};
static_assert(sizeof(FromDepthParamsGPU) == 28);

FromDepthParamsGPU texgenPackFromDepthParams(uint32_t width, uint32_t height, float depthMin, float depthMax);

class texgenfromdepthfx : public TextureGenerator {
 public:
  static constexpr int kTypeIndex = 72;
  static constexpr const char* kClassName = "texgenfromdepthfx";
  static constexpr const char* kShaderFile = "shaders/post/from_depth.comp";

  static EngineComponent* Create(const std::string& name);
  // Nothing while "Depth Image" names no image buffer with a depth image and a camera; else one
  // dispatch with that buffer's camera made the renderer's around it.
  void Generate(const FrameContext& frame) override;
  // The class's shared program; null before the first create.
  static ShaderProgram* Program();

  Cvar depthImage;  // "Depth Image", an image buffer (type 14)
  Cvar depthMin;    // "Depth Min"
  Cvar depthMax;    // "Depth Max"

 protected:
  explicit texgenfromdepthfx(const std::string& name);
};

void install_texgenfromdepthfx();
