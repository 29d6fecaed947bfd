#pragma once
// Post effect "SimpleImage2D": one step of the image output node's chain that lays up to two
// project textures over the source, a colour texture and an alpha texture, each placed in
// screen space by its own rotation, scale and translation, and combines them with the source by
// one of five operations ("shaders/post/simple_image_2d.fsh"). Main thread only.
#include <cstdint>
#include <map>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/render_registry.h"
#include "engine/shaders/shader.h"
#include "fx/image/postprocess_hooks.h"

struct ShaderProgram;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

// "PostprocessParamsBuffer" of the simple image effect, std140, 256 bytes.
struct PostSimpleImage2DParams {
  int32_t operation;              //   0 "Operation" index
  int32_t colorAsAlpha;           //   4
  float colorScale;               //   8 "Color Scale" (the scalar)
  float colorBase;                //  12
  float alphaScale;               //  16 "Alpha Scale" (the scalar)
  float alphaBase;                //  20
  int32_t colorRepeat;            //  24
  int32_t alphaRepeat;            //  28
  float colorRotation;            //  32 degrees
  float alphaRotation;            //  36 degrees
  int32_t hasColor;               //  40 a colour texture is bound
  int32_t hasAlpha;               //  44 an alpha texture is bound
  float colorAspect;              //  48 width / height; 1 without texture
  float alphaAspect;              //  52
  int32_t colorFlip;              //  56
  int32_t alphaFlip;              //  60
  float colorTranslation[2];      //  64
  float colorPlacementScale[2];   //  72 the "Transform" scale
  float alphaTranslation[2];      //  80
  float alphaPlacementScale[2];   //  88
  float colorRotationMatrix[16];  //  96 MatrixFromEulerDegrees(0, 0, colour rotation)
  float alphaRotationMatrix[16];  // 160
  float size[2];                  // 224 source framebuffer size in pixels
  float invSize[2];               // 232
  float saturation;               // 240
  uint8_t unused[12];             // 244
};
static_assert(sizeof(PostSimpleImage2DParams) == 256, "PostprocessParamsBuffer is 256 bytes");

// What a frame's settings and textures leave the shader to do.
struct PostSimpleImage2DVariant {
  int operation = 0;         // "Operation" index, 0..4
  bool noColor = false;      // no colour texture named: white
  bool alphaShared = false;  // the colour read is also the alpha read
  bool noAlpha = false;      // no alpha texture named and the colour is not the alpha: 1
  bool sourceFetch = false;  // source and destination have one size
  bool inPlaceAdd = false;   // drawn in place: colour x weight alone, added by blending
  int key() const {
    return operation | (noColor ? 8 : 0) | (alphaShared ? 16 : 0) | (noAlpha ? 32 : 0) | (sourceFetch ? 64 : 0) |
           (inPlaceAdd ? 128 : 0);
  }
};

class postsimpleimage2dfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 52;

  static EngineComponent* Create(const std::string& name);
  ~postsimpleimage2dfx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  // True when the step leaves the source as it is this frame: the weight is 0 everywhere with
  // "Saturation" 1. That is so when "Alpha Scale" is 0 and "Alpha Base" at most 0, or when no
  // colour texture is there (nor an alpha texture it would read), so the weight is the constant
  // "Alpha Scale" + "Alpha Base", and that is at most 0. The chain skips it then.
  bool PassesThrough() const;
  // Below the full cost, with "Add", "Saturation" 1 and a colour texture that does not repeat,
  // the step changes the picture only inside the texture's placement: it adds colour x weight
  // there onto `current` itself (blended), over that rectangle alone, and the chain keeps the image.
  // False when the settings do not allow it (render is called).
  bool RenderInPlace(Camera* camera, GFXAPI::Framebuffer* current, const FrameContext& frame);
  // The rectangle of pixels (x0, y0, x1, y1; rows from the top) of a target of width x height that
  // holds every pixel the colour texture's placement covers, with a pixel to spare, clamped to
  // the target.
  void PlacementRectangle(float width, float height, const TextureDesc* colour, float rect[4]) const;
  bool lastInPlace = false;  // the last frame drew the step in place, over its rectangle alone
  // The step as an overlay the step before draws over its result (each pixel is combined with the
  // source pixel at its own place alone): that variant's defines, its block and textures, for a
  // destination like `destination`. True.
  bool LeaveOverlay(GFXAPI::Framebuffer* destination, PostFoldedStep& overlay);
  // The chain step: the source and the placed textures combined into the destination.
  void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass pass,
              const FrameContext& frame);

  // The node's branch.
  Cvar operation;     // "Operation": "Replace", "Add", "Multiply", "Blend", "Negative"
  Cvar colorTexture;  // "Color Texture"
  Cvar alphaTexture;  // "Alpha Texture"
  Cvar colorAsAlpha;  // "Color As Alpha"
  Cvar colorRepeat;   // "Color Repeat"
  Cvar alphaRepeat;   // "Alpha Repeat"
  Cvar colorScale;    // "Color Scale" -5..5
  Cvar colorBase;     // "Color Base"
  Cvar alphaScale;    // "Alpha Scale"
  Cvar alphaBase;     // "Alpha Base"
  Cvar saturation;    // "Saturation" 0..3
  // The "Transform" branch.
  Cvar colorRotation;     // "Color Rotation", degrees
  Cvar colorPlacement;    // "Color Scale" float2
  Cvar colorTranslation;  // "Color Translation"
  Cvar alphaRotation;     // "Alpha Rotation"
  Cvar alphaPlacement;    // "Alpha Scale" float2
  Cvar alphaTranslation;  // "Alpha Translation"
  Cvar linkAlpha;         // "Link Alpha To Color Transform", default on

  CvarTreeNode* tree = nullptr;
  CvarTreeNode* transformBranch = nullptr;
  PostprocessHooks hooks;
  OutputPin* post = nullptr;
  ShaderProgram* program = nullptr;        // the generic program: every choice made per pixel
  std::map<int, ShaderProgram*> variants;  // by PostSimpleImage2DVariant::key

  ShaderProgram* variantProgram(const PostSimpleImage2DVariant& v);

 protected:
  explicit postsimpleimage2dfx(const std::string& name);

 private:
  // The in-place draw of colour x weight onto `current`, over the placement's rectangle.
  void drawInPlace(GFXAPI::Framebuffer* current, TextureDesc* colour);
};

// The shader variant a frame draws: what the settings leave to compute (simple_image_2d.fsh's
// defines), from settings no key animates and the two framebuffers' sizes.
PostSimpleImage2DVariant postSimpleImage2DVariant(const postsimpleimage2dfx& node, const GFXAPI::Framebuffer* source,
                                                  const GFXAPI::Framebuffer* destination);
ShaderDefines postSimpleImage2DDefines(const PostSimpleImage2DVariant& v);

// The block for a source framebuffer and the two textures (null: absent).
PostSimpleImage2DParams postSimpleImage2DPackParams(const postsimpleimage2dfx& node, const GFXAPI::Framebuffer* source,
                                                    const TextureDesc* colour, const TextureDesc* alpha);
// "sImageColor", "sImageAlpha" (the white fallback for an absent texture) and "sImageSource".
TextureSet postSimpleImage2DImages(const postsimpleimage2dfx& node, const TextureDesc* colour, const TextureDesc* alpha,
                                   const TextureDesc* sourceColour);

void install_postsimpleimage2dfx();
