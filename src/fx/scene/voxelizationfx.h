#pragma once
// The voxelizer node: a voxelised copy of the scene's submitted surfaces in the partition's voxel
// textures, which voxel lighting and volumetric fog sample. Every frame the scene player looks up
// the first voxelizer of a graph whose programs built, gives it a material-table entry, runs
// Voxelize while "enabled" is on, then RefreshSettings, and hands `settings` (with its own fog
// values laid over) to the fog and voxel-lighting passes. The node has no pins of its own; its transform is
// the manual voxel volume ("Position" is its centre, "Scale" its size), used while "Automatic
// Bounding Box" is off.
//
//   voxelizationfx ........ the node: settings, materials, cvars, Process, the debug box
//   Voxelize, DebugRender . the GPU passes (voxelization_passes.cpp)
//   install ............... install_voxelizationfx (fx_scene_install calls it)
//
// Main thread only.
#include <cstdint>
#include <string>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/render_registry.h"
#include "engine/shaders/shader.h"
#include "fx/common/transform_variables.h"
#include "fx/scene/scene_programs.h"

struct Camera;
struct Material;
struct RaytracePartition;
struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

class voxelizationfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 5;

  // The registry's create function. A node whose copy or bounce program does not build is made
  // all the same, with programsBuilt false.
  static EngineComponent* Create(const std::string& name);
  ~voxelizationfx() override;

  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  bool IsProcessedOnDemand() override { return false; }
  bool QueryUnused() override { return false; }
  bool VariableResourceReplaced(Cvar*, Resource*, Resource*) override { return false; }

  // Rasterises this frame's submitted surfaces into the voxel grid's surface words (unlit), lights
  // every voxel that holds one into the voxel textures and builds their mips: into the whole grid,
  // or only into the region the partition's voxelRegion asks for (the scene player's request for
  // this voxelization, which it then forgets), the words outside it kept and lit again. Without
  // `lit` (a frame that reads the occupancy alone) the voxels' colours are left black.
  void Voxelize(RaytracePartition* partition, bool lit = true);
  // Lights the surface words the last Voxelize left with this frame's lights and materials into
  // the voxel textures, and builds their mips; no surface is drawn. Nothing before a Voxelize.
  void Relight(RaytracePartition* partition);
  // Draws the voxel grid into `target` while "render_debug" is 1 or more.
  void DebugRender(Camera* camera, RaytracePartition* partition, GFXAPI::Framebuffer* target);
  // Copies the node's cvars into `settings` (the factors, ranges and flag bytes it owns).
  void RefreshSettings();
  // The corners of the manual volume: "Position" -/+ half "Scale".
  void ManualCorners(float minCorner[3], float maxCorner[3]) const;
  // The manual volume as a placement: a scale by "Scale" with "Position" as translation.
  Matrix VolumeMatrix() const;

  VoxelVolumeSettings settings;      // published to the fog and voxel-lighting passes
  Material* voxelizationMaterial = nullptr;  // derived from "voxelization_partitioning", or null
  Material* visualizeMaterial = nullptr;     // derived from "voxelization_partitioning_visualize", or null
  GFXAPI::Framebuffer* framebuffer = nullptr;  // "voxelization": 256 x 256, no attachments

  Cvar position;                     // "Position"
  Cvar scale;                        // "Scale"
  TransformVariables transform{&position, nullptr, &scale};
  Cvar automaticBoundingBox;         // "Automatic Bounding Box"
  Cvar traceMaxRange;                // "trace max range"
  Cvar lightSmoothingPosition;       // "light smoothing position factor"
  Cvar lightSmoothingNormal;         // "light smoothing normaln factor"
  Cvar lightSmoothingColor;          // "light smoothing color factor"
  Cvar lightFalloff;                 // "light falloff"
  Cvar occlusionFalloff;             // "occlusion falloff"
  Cvar lightTraceDistanceScale;      // "light trace distance scale"
  Cvar reprojectionTolerance;        // "reprojection tolerance"
  Cvar materialRaytrace;             // "material_raytrace"
  Cvar renderDebug;                  // "render_debug"
  Cvar renderDebugBounce;            // "render_debug_bounce"
  Cvar enabled;                      // "enabled"
  Cvar diffuse;                      // "diffuse"
  Cvar specular;                     // "specular"

  uint32_t materialIndex = 0;        // the entry the scene player appended this frame
  // False while the programs that failed at creation have not built since: the node then reports
  // the failure as its status in every frame, and the scene player passes it over as if absent.
  bool programsBuilt = true;
  CvarTreeNode* cvarBranch = nullptr;

 protected:
  explicit voxelizationfx(const std::string& name);

 private:
  // Registers the manual volume's box in the frame's debug-draw registry.
  void DrawBoxCallback(Camera* camera, const Matrix* matrix, Renderer::Pass pass, const FrameContext& frame);
};

// The voxelizer's compute programs, from the program library (the bounce program is built, never
// dispatched).
inline constexpr const char* kVoxelCopyShader = "shaders/geometry_partitioning/copy_voxel_color_to_texture.comp";
inline constexpr const char* kVoxelMipShader = "shaders/geometry_partitioning/voxel_texture_build_mips.comp";
inline constexpr const char* kVoxelBounceShader = "shaders/geometry_partitioning/raytrace_voxel_gi_bounce.comp";
// The copy program's two other variants: the size of its indirect dispatch over the listed
// tiles, and the copy of every tile (the first into new textures).
inline ShaderDefines voxelCopyArgumentsDefines() { return {{"VOXEL_COPY_ARGUMENTS", "1"}}; }
inline ShaderDefines voxelCopyAllTilesDefines() { return {{"VOXEL_COPY_ALL_TILES", "1"}}; }
// The copy program's variants that keep listed the tiles outside a remade region, and that empty
// the words of the region's tiles before the draws.
inline ShaderDefines voxelCopyCarryDefines() { return {{"VOXEL_COPY_CARRY", "1"}}; }
inline ShaderDefines voxelCopyClearDefines() { return {{"VOXEL_COPY_CLEAR", "1"}}; }
// The copy program's variant for frames that read the voxels' occupancy alone: nothing lit.
inline ShaderDefines voxelCopyUnlitDefines() { return {{"VOXEL_COPY_UNLIT", "1"}}; }
// The mips' program over the region a voxelization drew (the copy wrote no other tile).
inline ShaderDefines voxelMipsRegionDefines() { return {{"VOXEL_MIPS_REGION", "1"}}; }
// The region a voxelization remakes and the surfaces it draws for it.
inline constexpr const char* kVoxelRegionShader = "shaders/geometry_partitioning/voxel_region.comp";

// The white-albedo override the visualisation material draws with.
extern const char* const kVoxelVisualizeOverride;

void install_voxelizationfx();
