#pragma once
// The scene player node: turns a Scene into a picture. It gathers the objects and lights linked
// to "fx" and the cameras linked to "cmr", chooses the frame's camera, owns the editor's
// free-flying CameraController, carries the deferred renderer's scene settings as cvars and
// publishes the rendered frame under five fixed resource names. It is the only component that
// answers CollectRenderPasses: it lays out the whole frame of the deferred renderer.
//
//   sceneplayerfx ........... the node (records, cvars, pins, published outputs)
//   lastScenePlayer ......... the most recently created or re-wired scene player
//   shared helpers .......... sceneHelperObjectsInit (add_image_buffer_resource is in fx/common)
//   install ................. install_sceneplayerfx (fx_scene_install calls it)
//
// The ray tracer and the voxelizer are looked up in the current graph whenever they are needed
// (never kept across frames), so deleting either node never leaves the player pointing at it.
// Main thread only.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "engine/renderer/deferred/params.h"
#include "fx/common/image_buffer_records.h"
#include "fx/common/transform_variables.h"

struct Camera;
struct CameraController;
struct ImageBufferResource;
struct Light;
struct Material;
struct Object;
struct PassRegistration;
struct RaytracePartition;
struct Scene;
struct TextureDesc;
struct TextureResource;
namespace GFXAPI {
struct Framebuffer;
}
class raytracerfx;
class voxelizationfx;

class sceneplayerfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 0;

  // A new scene player drawing `scene` (kept, not owned). Sets lastScenePlayer.
  static sceneplayerfx* Create(const std::string& name, Scene* scene);
  // The registry's create function: a new Scene with one camera (fov 90, reference aspect),
  // which the new player owns, then Create.
  static EngineComponent* CreateWithDefaultScene(const std::string& name);

  ~sceneplayerfx() override;

  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  // No placement of its own, but it answers (and so takes children).
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  void InputConnected(int inputPinId) override { VariablesLoaded(); }
  void InputDisconnected(int inputPinId) override { VariablesLoaded(); }
  void InputChanged(int inputPinId) override { VariablesLoaded(); }
  void VariablesLoaded() override;
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  void CollectRenderPasses(RenderRegistry* registry, std::vector<PassInstance>& passes) override;
  bool IsProcessedOnDemand() override { return false; }
  bool VariableResourceReplaced(Cvar*, Resource*, Resource*) override { return false; }
  bool QueryUnused() override { return true; }

  // The shading settings of the deferred passes from the current cvar values.
  SceneShadingSettings GetShadingSettings() const;
  // The index "camera_idx" selects among `cameraCount` cameras (floor, clamped to the list).
  static int ChooseCameraIndex(float value, size_t cameraCount);
  // Whether a bounded caster's box reaches any shadow face of `light` as the shadow pass draws it
  // (the light's view, each face's projection); always true for an unbounded caster.
  static bool ShadowCasterReachesLight(const PassRegistration& caster, const Light& light);
  // The faces of `light` a caster's box reaches, bit f for face f (0xF for an unbounded caster or
  // a light without faces).
  static uint8_t ShadowCasterFaces(const PassRegistration& caster, const Light& light);
  // The first ray tracer / voxelizer of the current graph, or null; looked up at every call. One
  // whose programs have not built is passed over (it reports that as its status).
  static EngineComponent* FindRaytracerComponent();
  static EngineComponent* FindVoxelizerComponent();
  raytracerfx* FindRaytracer() const;
  voxelizationfx* FindVoxelizer() const;

  // ---- the pass functions' own work (the schedule calls them; tests may call them alone) ----
  // Each draws with the renderer and partition of the frame it is handed.
  void RenderBegin(Camera* camera, const FrameContext& frame);
  void ShadowmapFinalize();
  // Copies each split light's still image into its maps (attached to its framebuffers in their
  // place), over which the moving casters are then drawn. Runs after the still casters' draws.
  void ShadowmapCombine();
  void ShadowmapCleanup();
  void GeometryPartition(const FrameContext& frame);
  void Voxelization(const FrameContext& frame);
  void ComponentPicking(const FrameContext& frame);  // FetchMaterialForPosition
  void VolumetricFog(const FrameContext& frame);
  void VoxelLighting(const FrameContext& frame);
  void ScreenSpaceAmbientOcclusion(const FrameContext& frame);
  void Background(const FrameContext& frame);
  void VoxelizationDebug(Camera* camera, const FrameContext& frame);
  void Lighting(const FrameContext& frame);
  void RenderWireframe(Camera* camera, const FrameContext& frame);
  void Composite();
  // The settings handed to fog and voxel lighting: the voxelizer's copy with the fog cvars laid
  // over it.
  VoxelVolumeSettings HandedVolumeSettings(const VoxelVolumeSettings& voxelizerCopy) const;
  // Logs once when the fog marches fewer steps than "Trace Step" asks ("Max Steps" or the march's
  // own limit of 256 cutting them).
  void NoteFogStepCap(const VoxelVolumeSettings& settings);
  std::pair<float, int> fogStepCapLogged{-1.0f, -1};  // the "Trace Step" and cap last logged
  // The voxel light or the voxel occlusion counts in this frame's picture (a strength above 0).
  bool VoxelLightingContributes() const;
  // The editor's viewport shows this project's voxel light ("VXLighting", "Lighting +
  // VXLighting") or its voxel occlusion ("VXOcclusion"), which are traced for it then whatever
  // their strengths.
  static bool VoxelLightShown();
  static bool VoxelOcclusionShown();
  // The voxel lighting pass traces this frame: its result counts in the picture or is shown.
  bool VoxelLightingTraced() const;
  // The voxel light itself (not only its occlusion) counts in the picture or is shown.
  bool VoxelLightRead() const;
  // Something reads the voxel volume this frame: the voxel lighting, the fog, the voxelizer's own
  // debug view or a registration of the frame (readsVoxelVolume, kept in voxelVolumeReadByPass
  // by CollectRenderPasses).
  bool VoxelVolumeWanted(const voxelizationfx& voxelizer) const;
  // Something reads the voxels' lit colours this frame: all of the above but the voxel occlusion,
  // which reads their occupancy alone (its trace without the light, its view).
  bool VoxelColoursRead(const voxelizationfx& voxelizer) const;
  bool voxelVolumeReadByPass = false;
  // A hash of what the partition and the voxel volume are made from: every registration's owner,
  // kind and matrix, every light's shadow view and projection, and every variable of the
  // project's components (but the read-only ones the frames write), and the frame's show time:
  // what moves with time alone (particles, modifiers driven by time, the ray marcher) changes no
  // variable, so a playing show counts as moving and only a held moment keeps the results.
  // Without `withVariables` the variables are left out (a frame in which no schedule compares or
  // keeps it). PlanPartitionFrame keeps it in `sceneSignature` for the frame's passes.
  uint64_t SceneSignature(const RenderRegistry* registry, bool withVariables) const;
  uint64_t sceneSignature = 0;
  float signatureTime = 0.0f;  // the show time Process was given
  // Whether this frame makes the partition's grid (and the voxel volume) again: decided before
  // the geometry passes, which submit the surfaces only then (RaytracePartition::submitting).
  void PlanPartitionFrame(const RenderRegistry* registry);
  // For each of `submitters` (the components that put surfaces into the partition), in order, a
  // hash of where it is placed this frame and of its variables: the matrices of its registrations
  // and its cvar tree (but the read-only variables), and the cvar trees of the components linked
  // into its inputs, and into those components' inputs in turn (a vertex modifier that bends a
  // primitive). CombinedPlacement: one hash of such a list.
  // A hash of `component`'s variables (but the read-only ones) and of those of the components
  // linked into its inputs, and into theirs in turn: what it draws follows from them.
  static uint64_t DrawingVariables(EngineComponent* component);
  static std::vector<uint64_t> SubmitterPlacements(const RenderRegistry* registry,
                                                   const std::vector<const void*>& submitters);
  static uint64_t CombinedPlacement(const std::vector<uint64_t>& placements);
  bool partitionMadeThisFrame = false;
  bool partitionMovedThisFrame = false;             // made because what it holds moved (or came or went)
  const RenderRegistry* plannedRegistry = nullptr;  // the registry of the frame PlanPartitionFrame planned
  bool surfacesSubmittedThisFrame = true;
  bool voxelsMadeThisFrame = false;
  // What the frame draws, the view aside, for the renderer's content count (deferredSetContent,
  // at RenderBegin): every registration's owner, kind, placement and bounds, every variable of
  // the project's components, the lights, the material table and its textures and the shading
  // settings. ContentChangedUnseen: something drawn may have changed where none of that shows it,
  // which is what moves on the GPU with the show's time (instances, vertex modifiers, skinning,
  // particles, textures drawn on the GPU) in a frame whose time moved.
  uint64_t ContentSignature(const FrameContext& frame) const;
  bool ContentChangedUnseen(const FrameContext& frame) const;
  float contentTime = -1.0f;  // the show's time of the last frame the content was set for

  // What the voxel volume was last made or lit from, for the next voxelization to draw only what
  // may have changed since, and for a frame without one to tell whether the volume must be lit
  // again: where each component that draws or submits stood (its placement, as
  // SubmitterPlacements hashes it, and the world box of its registrations' bounds), and hashes of
  // the lights, the material table's layout (which component's material sits at each index) and
  // contents, and the voxelizer's variables.
  struct VoxelKeptOwner {
    uint64_t placement = 0;
    bool bounded = false;
    bool submits = false;  // it put surfaces into the partition
    float box[6] = {};
  };
  struct VoxelKeptState {
    bool valid = false;
    uint32_t stamp = 0;  // the partition's voxelStamp after that voxelization
    uint32_t resolution = 0;
    const void* textures[2] = {};
    uint64_t lights = 0, materialLayout = 0, materials = 0, voxelizer = 0;
    std::unordered_map<const void*, VoxelKeptOwner> owners;
    // Against the state kept before: whether the voxels' lighting may differ (the lights, the
    // materials, or a component that draws moved or draws what changes unseen), and whether
    // their surfaces may (the request is not an empty region).
    bool lightingChanged = true, surfacesChanged = true;
    // The voxel textures hold colours lit with `lights`, `materials` and the owners' placements;
    // false: black (made in a frame that read the occupancy alone), lit again when next read.
    bool lit = true;
  };
  VoxelKeptState voxelKept;
  // Off: every voxelization remakes the whole volume. For comparisons; on by default.
  bool voxelizeRegionOnly = true;
  // Before a voxelization of `partition`: what it must draw (RaytracePartition::voxelRegion) from
  // what moved since voxelKept. It draws the whole volume on the first voxelization, or when the
  // material table's layout, the voxelizer, resolution, textures or the set of components differ,
  // when a component that submits and moved has no bounds then or now, and under the prewarm and
  // the voxelizer's debug view; else the boxes of the submitting components that moved. Lights
  // and casters only light the voxels: the copy lights every voxel in every voxelization. Returns
  // this frame's state, which becomes voxelKept once the volume is made. Without `drawing` (a
  // frame that may only light the voxels again) the debug view asks for nothing.
  VoxelKeptState PlanVoxelRegion(const voxelizationfx& voxelizer, RaytracePartition* partition, bool drawing);

  // The shadow maps of each shadow-casting light, kept from frame to frame: the pool's depth
  // textures a light's faces are drawn into, held until the light goes or its maps change size.
  struct KeptShadowMaps {
    TextureDesc* depth[4] = {};                       // held pool textures, one a face
    const GFXAPI::Framebuffer* framebuffers[4] = {};  // the light's framebuffers they were made for
    uint64_t signature = 0;                           // the light's view, projections and sizes drawn with
    uint32_t framesSince = 0;                         // frames since they were last drawn
    bool due = true;                                  // drawn (cleared, then the casters) this frame
    // While casters that move (see shadowCasterMoves) reach the light beside still ones: the still
    // casters alone, one held pool texture a face. A frame that draws the maps copies these into
    // them and draws only the moving casters over the copy; they are drawn again when the light's
    // view or sizes or the still casters (which, where, their bounds) changed, and on the light's
    // turn (every "Shadow Map Update Interval" frames, as kept maps are).
    TextureDesc* still[4] = {};
    uint64_t stillSignature = 0;  // the light's view and the still casters `still` was drawn with
    bool split = false;           // drawn this frame as the still images plus the moving casters
    bool stillDue = false;        // the still images drawn (cleared, then the still casters) this frame
  };
  std::unordered_map<const Light*, KeptShadowMaps> keptShadowMaps;
  // What the components upstream of a registration that changes unseen through its inputs
  // (PassRegistration::unseenFollowsInputs) publish from, by owner: a hash of the owner's matrices
  // and variables and of each upstream component's variables and registration matrices, and for
  // how many frames in a row it stayed while what it stands for could not change otherwise (0
  // while a component upstream neither publishes from its variables alone nor holds while the
  // show's time stands, or the time moved on and one of them changes with it).
  struct UnseenSources {
    uint64_t hash = 0;
    int stamp = -1;       // the processing pass it was taken in
    uint32_t stayed = 0;  // frames since the hash last changed, at most 2
    bool pure = false;    // every component upstream publishes from its variables
    bool holds = false;   // every component upstream holds while the show's time stands
  };
  std::unordered_map<const EngineComponent*, UnseenSources> unseenSources;
  // Per registration of the frame's registry (by index): 1 when it changes unseen only through its
  // inputs, and what those publish is what they published in the frame before (their hash stayed
  // two frames, and each of them publishes from its variables or holds while the show's time
  // stands and it stood): the registration then counts as still, for the shadow maps as for the
  // partition and the voxel volume. 2 while such a registration's hash changed within the last two
  // frames, or what upstream of it changes with time alone while the time moves: what it draws
  // may change in this frame. 0 for one that may change unseen in any frame. Set by
  // TrackUnseenChanges.
  std::vector<uint8_t> unseenKept;
  void TrackUnseenChanges(const RenderRegistry* registry);
  // Per registration of the frame's registry (by index): whether it counts as moving for the
  // shadow maps this frame, i.e. it changes unseen or its matrix or bounds differ from the frame
  // before's. Set by PlanShadowMaps.
  std::vector<uint8_t> shadowCasterMoves;
  // Each caster's matrix and bounds in the last frame planned, by owner and the registration's
  // number among its owner's.
  std::unordered_map<uint64_t, uint64_t> shadowCasterPlaces, shadowCasterPlacesBefore;
  // Off: every map drawn this frame is cleared and drawn with all its casters (the still images
  // are not used). For comparisons; on by default.
  bool keepStillShadowCasters = true;
  // Decides for each shadow-casting light whether its maps are drawn this frame: when the light's
  // view, projections or map sizes changed, when a caster of `registry` that reaches the light
  // (drawn into its maps; an unbounded one reaches every light) moved, came or went, in every frame
  // while a caster that changes unseen (PassRegistration::changesUnseen, unless unseenKept counts
  // it still) may reach it, when a map
  // the light pass reads is missing, during
  // the prewarm, and otherwise once every "Shadow Map Update Interval" frames (every frame under
  // the full-cost switch). Lights gone from the scene hand their maps back. A light drawn while
  // moving and still casters reach it is split (KeptShadowMaps::still). Called by
  // CollectRenderPasses once the lights' views are set.
  void PlanShadowMaps(const RenderRegistry* registry = nullptr);
  // The frame within the interval at which the `index`th of `count` shadow-casting lights redraws
  // its maps, counted from the frame the partition is made in (0 there): the lights spread
  // evenly over the other frames of the interval, or over all of them without a partition (the
  // first light then at 0). At least 0, below `interval`.
  static int ShadowRedrawOffset(int index, int count, int interval, bool partitioned);
  // The frames the maps of the light drawn now at `offset` are kept before their next redraw:
  // until the partition's age (`partitionAge` frames since it was made, this frame counted)
  // reaches the offset again, at most `interval`.
  static int ShadowFramesToNextRedraw(int offset, int interval, int partitionAge);
  // Whether `light`'s maps are drawn this frame (true for a light PlanShadowMaps did not see).
  bool ShadowMapsDue(const Light* light) const;
  // Hands every kept map back to the pool.
  void ReleaseShadowMaps();
  // Hands the still images of `kept` back and forgets what they held.
  static void ReleaseStillShadowImages(KeptShadowMaps& kept);
  // The light draws no shadow this frame (no view for it): its maps, if due, are cleared and drawn
  // whole rather than split.
  void DropShadowSplit(const Light* light);
  // Takes, attaches and clears the maps of the lights drawn this frame (RenderBegin).
  void ClearDueShadowMaps();

  // The camera "camera_idx" chose in the last Process, and whether this frame's choice differs
  // from the frame before's: a new shot, whose first frame shows nothing kept from the last one.
  const Camera* lastChosenCamera = nullptr;
  bool newShot = false;
  // The show's time of this frame does not continue the frame before's (Timestep::flag): what is
  // kept for an interval is made again.
  bool timeJumped = false;
  // The show's time of this frame is that of the frame before (a still frame, a paused show; a
  // step of 0 that is no jump): what changes with time alone has not moved since.
  bool timeStood = false;

  // ---- state (the editor and the overlay read and write these) ----
  bool overlayEnabled = false;   // draw the wireframe overlay in the RenderWireframe pass
  int pickX = -1, pickY = -1;    // pixel of the output image to identify; -1: none asked
  int pickedMaterialIndex = -1;  // material-table index found at the pick position
  EngineComponent* pickedComponent = nullptr;
  Material* wireframeMaterial = nullptr;  // derived from the root "wireframe", or null
  Scene* scene = nullptr;                 // drawn scene
  Camera* initialCamera = nullptr;        // the scene's camera 0 at creation

  // ---- settings (registration order) ----
  Cvar debugString;                 // "debug_string"
  Cvar cameraIdx;                   // "camera_idx"
  Cvar fov;                         // "fov"
  Cvar nearPlane;                   // "near"
  Cvar farPlane;                    // "far"
  Cvar ambient;                     // "ambient"
  Cvar fill;                        // "fill"
  Cvar fogColor;                    // "fog color"
  Cvar fogRange;                    // "fog range"
  Cvar fogHeight;                   // "fog height"
  Cvar fogHeightDensity;            // "fog height density"
  Cvar envmap;                      // "envmap"
  Cvar shadowSplit;                 // "shadowsplit"
  Cvar ssrEnabled;                  // "Screen Space Reflections"
  Cvar ssrDepthThickness;           // "SSR Depth Thickness"
  Cvar ssrStrength;                 // "SSR Strength"
  Cvar ssaoEnabled;                 // "Screen Space Ambient Occlusion"
  Cvar ssaoIntensity;               // "SSAO Intensity"
  Cvar ssaoBias;                    // "SSAO Bias"
  Cvar ssaoRadius;                  // "SSAO Radius"
  Cvar ssaoSpecularFromDiffuse;     // "SSAO Specular From Diffuse"
  Cvar vxOcclusionStrength;         // "VX Occlusion Strength"
  Cvar vxIlluminationStrength;      // "VX Illumination Strength"
  Cvar vxIlluminationBaseStrength;  // "VX Illumination Base Strength"
  Cvar rtStrength;                  // "RT Strength"
  Cvar vxResolutionDivisor;         // "VX Lighting Resolution Divisor"
  Cvar vxConeSteps;                 // "VX Cone Steps"
  Cvar vxDiffuseCones;              // "VX Diffuse Cones"
  Cvar ssaoResolutionDivisor;       // "SSAO Resolution Divisor"
  Cvar ssaoSlices;                  // "SSAO Slices"
  Cvar ssaoSteps;                   // "SSAO Steps"
  // The voxel occlusion's cost while the voxel light does not show.
  Cvar vxOcclusionResolutionDivisor;  // "VX Occlusion Resolution Divisor"
  Cvar vxOcclusionConeSteps;          // "VX Occlusion Cone Steps"
  // "Partition Update Interval" (default 8): the ray-trace partition and the voxel volume are made
  // again in every frame in which a component that puts surfaces into them moved or changed a
  // variable (SubmitterPlacements); for what moves with time alone (a playing show's time is part
  // of the scene's signature), at most every this many frames; while the scene stands still they
  // are kept. Every frame under the full-cost switch.
  Cvar partitionUpdateInterval;
  // "Shadow Map Update Interval": while its light and the casters that reach it stand still, a
  // light's shadow maps are drawn again every this many frames and kept in between; a caster that
  // moves has them drawn in its frame, and one whose instances or particles move on the GPU in
  // every frame it may reach the light (but while what makes its instances stayed,
  // TrackUnseenChanges). Every frame under the full-cost switch. The lights take turns:
  // each redraws in its own frame of the interval, none in the frame the partition is made in
  // (ShadowRedrawOffset), so the periodic work spreads over the frames.
  Cvar shadowMapUpdateInterval;
  // "Volumetric Fog" branch
  Cvar volumetricFogStrength;    // "Strength"
  Cvar volumetricFogIntensity;   // "Intensity"
  Cvar fogScattering;            // "Scattering"
  Cvar fogSamplingMip;           // "Sampling Mip"
  Cvar fogTraceStep;             // "Trace Step"
  Cvar fogTintColor;             // "Tint Color"
  Cvar fogNoiseBase;             // "Noise Base"
  Cvar fogNoiseStrength;         // "Noise Strength"
  Cvar fogTemporalAccumulation;  // "Temporal Accumulation Factor"
  Cvar fogNoiseOffset;           // "Noise Offset"
  Cvar fogResolutionDivisor;     // "Resolution Divisor"
  Cvar fogMaxSteps;              // "Max Steps"
  // "TAA" branch
  Cvar taaNewFrameBlend;      // "New Frame Blend Factor"
  Cvar taaNeighborhoodClamp;  // "Neighborhood Clamp Gamma"
  // "Transparencies" branch
  Cvar blendMode;  // "Blend Mode"
  std::string defaultEnvMapName = "env_texture::default";
  Cvar envmapIntensity;  // "envmap intensity"

  CameraController* controller = nullptr;  // owned, "controller"

  InputPin* fxInput = nullptr;           // "fx"
  InputPin* cmrInput = nullptr;          // "cmr"
  OutputPin* imgOutput = nullptr;        // "img"
  OutputPin* txtDepthOutput = nullptr;   // "txt depth"
  OutputPin* txtTagsOutput = nullptr;    // "txt tags"
  OutputPin* txtColorOutput = nullptr;   // "txt color"
  OutputPin* txtNormalOutput = nullptr;  // "txt normal"

  ImageBufferResource* outputImage = nullptr;  // "Scene Output Color Depth"
  TextureResource* outputDepth = nullptr;      // "Scene Output Depth"
  TextureResource* outputTags = nullptr;       // "Scene Output Tags"
  TextureResource* outputColor = nullptr;      // "Scene Output Color"
  TextureResource* outputNormal = nullptr;     // "Scene Output Normal"

  CvarTreeNode* cvarBranch = nullptr;  // own branch, owner = this
  TransformVariables transform;        // nothing bound

  // Set by CreateWithDefaultScene: the player then frees the scene and its camera.
  bool ownsScene = false;

 protected:
  sceneplayerfx(const std::string& name, Scene* scene);

 private:
  void registerSettings();
  void createPinsAndRecords();
  std::vector<Camera*> ownedCameras() const;

  ResourceManager* recordsManager = nullptr;  // where the five records were entered
};

// The most recently created or re-wired scene player; null when none (or after it was deleted).
extern sceneplayerfx* lastScenePlayer;

// The five shared overlay objects, built on the first call (later calls do nothing).
void sceneHelperObjectsInit();
struct SceneHelperObjects {
  Object* unitCube = nullptr;  // spans 1 on each axis, white albedo; also the area-light shape
  Object* circles = nullptr;
  Object* frustum = nullptr;
  Object* box = nullptr;  // spans 0 .. 1
  Object* rings = nullptr;
};
extern SceneHelperObjects sceneHelperObjects;

// Puts sceneplayerfx::CreateWithDefaultScene into the registry's "Sceneplayer" slot.
void install_sceneplayerfx();
// sceneplayerfx::Create for a scene built by the caller that the player then owns (the scene and
// its first camera are freed with the player): the default graph's scene player.
EngineComponent* sceneplayerCreateOwningScene(const std::string& name, Scene* scene);
