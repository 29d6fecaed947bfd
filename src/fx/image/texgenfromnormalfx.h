#pragma once
// The from-normal texture generator: every frame, the octahedral packed normals of the current
// layer's G-buffer (or of an r32ui texture of the same encoding named by "Packed Normals")
// decoded and written as n * 0.5 + 0.5 into an rgba8 texture at the reference render size, in
// view space unless "Worldspace Normal" ("shaders/post/from_normals.comp"). The frame is
// TextureGenerator's. Main thread only.
#include <cstdint>
#include <string>

#include "fx/image/texture_generator.h"

// "FromNormalParamsBuffer", 32 bytes.
struct FromNormalParamsGPU {
  float size[2] = {};        //  0 target width, height
  float invSize[2] = {};     //  8 1 / width, 1 / height
  int32_t worldspace = 0;    // 16 "Worldspace Normal", 0 or 1
  uint32_t padding[3] = {};  // 20
};
static_assert(sizeof(FromNormalParamsGPU) == 32);

FromNormalParamsGPU texgenPackFromNormalParams(uint32_t width, uint32_t height, float worldspaceNormal);

class texgenfromnormalfx : public TextureGenerator {
 public:
  static constexpr int kTypeIndex = 71;
  static constexpr const char* kClassName = "texgenfromnormalfx";
  static constexpr const char* kShaderFile = "shaders/post/from_normals.comp";

  static EngineComponent* Create(const std::string& name);
  // One dispatch over the packed normals (PackedNormals()); the renderer's camera is left alone.
  void Generate(const FrameContext& frame) override;
  static ShaderProgram* Program();
  // The packed normals the next Generate reads: the r32ui texture of "Packed Normals", else the
  // renderer's G-buffer normals (null without a renderer). A named texture of another
  // format cannot be read as packed normals: it is passed over with a warning, once per node
  // and name.
  TextureDesc* PackedNormals(const DeferredRenderer* renderer);

  Cvar packedNormals;     // "Packed Normals", a texture (type 15)
  Cvar worldspaceNormal;  // "Worldspace Normal"

 protected:
  explicit texgenfromnormalfx(const std::string& name);

 private:
  std::string warnedFormatOf;  // the "Packed Normals" name last warned about
};

void install_texgenfromnormalfx();
