#pragma once
// The shadow-map capture node: owns a shadow-casting light that adds no light of its own (intensity
// 0, colour 0). The scene player renders its shadow map like any other light's, from the record on
// the output "light"; once per frame, as a Function pass, the node copies that depth map into a
// texture of its own ("smap") and turns it into an 8-bit mask ("smask") with
// "shaders/deferred/copy_depth_to_mask.comp". In a frame where nothing reads the map or the mask
// (CaptureWanted) the light casts no shadow map and the records keep the last capture.
//
// The copy: the scene player lends the light a depth texture of the frame's render-texture pool and
// hands it back at the end of its frame, after which anyone may take and overwrite it. Readers of
// "smap" must never see another light's map there, so "smap" carries the node's own copy, and the
// light's shadow framebuffer lets go of the pool texture once it is copied (a frame in which the
// light is not rendered then leaves the records as they were instead of copying a stale texture).
//
// Both texture records are entered into the current project's resources under fixed names shared
// by every capture node ("shadowmapcapturefx/Texture/Depth", "shadowmapcapturefx/Texture/Mask");
// the map keeps the first node's, each node's pins carry its own. Main thread only.
#include <string>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "fx/common/transform_variables.h"

struct Camera;
struct Light;
struct LightResource;
struct SceneShadowCapture;
struct ShaderProgram;
struct TextureDesc;
struct TextureResource;

class shadowmapcapturefx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 7;
  // Shadow-map and mask size limits of "resolution".
  static constexpr int kMinResolution = 4;
  static constexpr int kMaxResolution = 8192;

  // The registry's create function.
  static EngineComponent* Create(const std::string& name);
  // The scene services' answer (sceneShadowCaptureOf): what `node` publishes on "light", "smap"
  // and "smask" when it is a capture node; false for any other node.
  static bool Published(const EngineComponent* node, SceneShadowCapture* out);
  explicit shadowmapcapturefx(const std::string& name);
  ~shadowmapcapturefx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  // Position and rotation; no scale.
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void VariablesLoaded() override;
  // A DrawDebugShape registration (kind 1) and a ConvertToMask function, both without
  // dependencies.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  // "resolution" or "type" make a new light and mask; every change updates the light and tells
  // the consumers of "light".
  void VariableChanged(Cvar* variable) override;

  // A new light of the kind "type" names and a new mask, both resolution() texels square; the
  // previous light is disposed of. The records keep their identity.
  void CreateLight();
  // Copies the variables into the light (no light of its own: intensity 0, colour 0).
  void UpdateLight();
  // Rotation times the spot cone's scale, "position" as translation: the outline's matrix.
  Matrix GetLocalMatrix() const;
  // Rotation and "position" alone: the matrix of the node's registration, which the scene
  // player makes the light's world matrix (a scaled one would distort the light's view).
  Matrix GetPlacementMatrix() const;
  // diag(d, d, f) of a spot light's cone (f its far plane, d = 2 f tan(fov / 2)), else identity.
  Matrix ConeScale() const;
  // The registration's callback: keeps the world matrix and registers the outline, the cone's
  // scale applied to it.
  void DrawDebugShape(Camera* camera, const Matrix* world);
  // The frame's conversion: copy of the light's shadow depth into "smap", then the mask.
  void ConvertToMask();
  // Whether anything reads "smap" or "smask" this frame: a link to any output of the node (light,
  // map, mask or entity) but a scene player's and a parent's, which draw or place it, an editor
  // preview of them, or a node naming the records that reads them (a post step that hands its
  // source on unchanged reads nothing). The prewarm always captures.
  bool CaptureWanted() const;

  // "resolution" limited to kMinResolution .. kMaxResolution.
  int resolution() const;
  // Work groups of the mask dispatch for a w x h depth map: 8 x 8 texels each, rounded up.
  static void maskGroups(uint32_t w, uint32_t h, uint32_t* groupsX, uint32_t* groupsY);

  // Variables, in member order.
  Cvar type, position, nearPlane, farPlane, fov, rotation, dimensions, resolutionVar, culling, excludedTags;
  TransformVariables transform{&position, &rotation, nullptr};
  CvarTreeNode* tree = nullptr;
  Light* light = nullptr;
  LightResource* lightRecord = nullptr;
  TextureResource* depthRecord = nullptr;  // "smap": the node's copy of the last shadow map
  TextureResource* maskRecord = nullptr;   // "smask"
  TextureDesc* mask = nullptr;
  Matrix lastWorld;  // world matrix of the last DrawDebugShape
  TextureDesc* depthCopy = nullptr;  // owned; made at the shadow map's size and type
  ResourceManager* resources = nullptr;  // where the two texture records were entered

  // The conversion program shared by every capture node, from the program library (built by the
  // first node).
  static ShaderProgram* MaskProgram();
};

// Puts the class into its registry slot.
void install_shadowmapcapturefx();
