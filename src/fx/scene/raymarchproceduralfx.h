#pragma once
// The custom ray-marcher: a unit cube placed below a parent in the scene hierarchy whose faces
// are rasterised, in the G-buffer and shadow-map passes, with a fragment shader read from the
// GLSL file named by "path" (under the asset folder). The shader marches rays through the box
// and writes the G-buffer (and, with "Output Depth", the depth) as a surface would; the box's
// material is slot 0 of the node's 16 material slots, entered into the frame's material table.
//
// Programs: "shaders/materials/0texture.vsh" with the file at "path", once with the deferred and
// once with the shadow-map defines (BuildDefines). They are built by RebuildDependencies (graph
// loading, a change of "path" or "Output Depth"); the shader layer's hot reload rebuilds them in
// place when the file or an include changes, and a broken edit keeps the last good build. The
// program's "#note rename ParamN ..." lines label the parameters after every build.
//
// With "Output Depth" off the shader compares its hits with the G-buffer depth it reads as
// "sDepth": the box is then drawn into the G-buffer's colour targets only (a texture cannot be
// sampled and be the depth attachment of the same draw), and the depth stays as it was.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/material_slot.h"
#include "engine/renderer/render_registry.h"
#include "engine/shaders/shader.h"
#include "fx/common/transform_variables.h"

struct Camera;
struct Geometry;
struct InstancingBuffers;
struct Object;
namespace GFXAPI {
struct Framebuffer;
}

// "RaymarchParamsBuffer", std140.
struct RaymarchParamsGPU {
  float functionScale[3];     //  0
  int32_t showBoundingBox;    // 12
  float functionOrigin[3];    // 16
  int32_t clampToVolume;      // 28
  float params[4];            // 32  Param1 .. Param4
  int32_t useInstanceOrigin;  // 48
  int32_t texture1FlipY;      // 52
  int32_t texture2FlipY;      // 56
  int32_t gradientRow;        // 60  -1: no gradient
  float nearPlane;            // 64
  float farPlane;             // 68
  float twoNearFar;           // 72
  float farMinusNear;         // 76
  int32_t traceInside;        // 80
  int32_t padding[3];         // 84  zero
};
static_assert(sizeof(RaymarchParamsGPU) == 96, "RaymarchParamsBuffer is 96 bytes");

// "TransformParamsBuffer" (EntityTransformParams of shaders/materials/material_inputs.glsl).
struct RaymarchTransformGPU {
  float world[16];                  //   0
  float view[16];                   //  64
  float worldInvTranspose[16];      // 128
  float modelView[16];              // 192  view x world
  float modelViewInvTranspose[16];  // 256
  float projection[16];             // 320
  float inverseWorld[16];           // 384  inverse of the world matrix, not transposed
  float cameraWorld[16];            // 448
  float cameraPosition[3];          // 512
  float padding;                    // 524
};
static_assert(sizeof(RaymarchTransformGPU) == 528, "TransformParamsBuffer is 528 bytes");

class raymarchproceduralfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 55;
  static constexpr int kSlotCount = 16;
  static constexpr const char* kDefaultPath = "shaders/custom/raymarch/template.fsh";
  static constexpr const char* kVertexPath = "shaders/materials/0texture.vsh";

  static EngineComponent* Create(const std::string& name);
  explicit raymarchproceduralfx(const std::string& name);
  ~raymarchproceduralfx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  void InputConnected(int pin) override { InputChanged(pin); }
  void InputDisconnected(int pin) override { InputChanged(pin); }
  // Builds both programs.
  void RebuildDependencies() override;
  void VariablesLoaded() override;
  // "path" and "Output Depth" rebuild; other changes wait for the next rebuild.
  void VariableChanged(Cvar* variable) override;
  // With a parent: slot 0's entry in the material table and one registration of Draw.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  // Creates the 16 slots (once) with materials derived from the root material "flat".
  void AddMaterial();
  void CopySurfaceMaterials();
  void DescribeMaterialBranches();
  // diag(Scale), then the rotation; "Position" as translation.
  Matrix LocalMatrix() const;
  // The registration's callback, into the frame's target.
  void Draw(Camera* camera, const Matrix* world, Renderer::Pass pass, const FrameContext& frame);
  // The cube's upload when it needs one and the frame's indirect arguments (once a frame, again
  // when the "inst" link changed); the Geometry pass makes them ahead of the draws.
  void PrepareDraws(InstancingBuffers* instancing);

  // Lines of "name" or "name value" (further words ignored, empty lines skipped) into `defines`;
  // later lines overwrite earlier entries of the same name.
  static void ParseDefines(const std::string& text, ShaderDefines& defines);
  // The define map of the deferred (false) or shadow-map (true) program.
  ShaderDefines BuildDefines(bool shadowmap) const;
  // The parameter block for a pass seen by `camera` (may be null: clip planes 0).
  void FillParams(const Camera* camera, RaymarchParamsGPU* out) const;
  // The transform block for the camera and the world matrix the pass received.
  static void FillTransform(const Camera* camera, const Matrix& world, RaymarchTransformGPU* out);
  // True when "path" names a file inside the asset folder (dataPathIsInsideAssets).
  static bool PathIsInsideAssets(const std::string& path);

  // Variables, in registration order.
  Cvar scale, rotation, position, functionOrigin, functionScale, param[4], texture1, texture2, gradient1, outputDepth,
      useInstanceOrigin, clampToVolume, shadowCast, shadowReceive, hidden, showBoundingBox, transparent, traceInside,
      path, definesDeferred, definesShadowmap;
  TransformVariables transform{&position, &rotation, &scale};

  CvarTreeNode* tree = nullptr;
  CvarTreeNode* materialsBranch = nullptr;
  std::vector<MaterialSlot> slots;
  Geometry* cubeGeometry = nullptr;
  Object* cube = nullptr;
  std::vector<int> materialIndices;  // per surface: this frame's entry in the material table
  ShaderProgram* deferredProgram = nullptr;
  ShaderProgram* shadowmapProgram = nullptr;
  InputPin* instancingPin = nullptr;  // "inst"
  bool materialsReady = false;        // every slot has its material (the root "flat" was found)
  uint32_t labelledProgram = 0;       // identifier of the deferred build the labels were taken from
  // The programs were built for a linked instance set (the fragment stage then marches each box
  // in its instance's space); a change of the "inst" link rebuilds them.
  bool programsInstanced = false;
  GFXAPI::Framebuffer* colourTargets = nullptr;  // the pass's colour targets without the depth
  // The box's per-surface indexed-draw arguments, built once a frame (by its first pass that
  // draws) for the shadow-map and G-buffer draws of that frame.
  BufferBinding indirectArguments;
  KeptDrawElementsArguments keptArguments;  // where they are kept across frames
  int argumentsPass = -1;                   // processing pass in which they were built
  bool argumentsInstanced = false;          // built for a linked instance set
};

// Puts the class into its registry slot.
void install_raymarchproceduralfx();
