#pragma once
// What components tell the renderer about their GPU work for one layer of a frame.
//
//   Renderer::Pass ........ the 22 pass values and renderPassName
//   PassRegistration ...... a draw callback, called per camera, light and pass the scene player
//                           schedules
//   FunctionRegistration .. a callback run once per frame as a Function pass
//   RenderRegistry ........ the frame's three lists; a local of deferredRenderBegin
//   PassInstance .......... one scheduled pass (built and ordered by the frame driver)
//
// Rendering is callback based: components never draw while they are processed; they push
// registrations by copy into the registry handed to EngineComponent::Process, and the frame
// driver (engine/renderer/deferred/deferred.h) calls them back in dependency order. A registration, and
// everything its callback captures, lives until deferredRenderBegin returns. Main thread only.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/math.h"
#include "engine/graph/frame_context.h"

class EngineComponent;
struct Camera;

namespace Renderer {
// Only Deferred, Shadowmap and Geometry mean something to the executor; Function marks the
// instances of FunctionRegistrations. Callbacks compare against the others.
enum Pass : int {
  Deferred = 0,
  Shadowmap = 1,
  Alpha = 2,
  Geometry = 3,
  GeometryPartition = 4,
  Raytrace = 5,
  Voxelization = 6,
  VoxelLighting = 7,
  VolumetricFog = 8,
  ScreenSpaceAmbientOcclusion = 9,
  Background = 10,
  Lighting = 11,
  Composite = 12,
  VoxelizationDebug = 13,
  RenderBegin = 14,
  RenderEnd = 15,
  SceneHierarchy = 16,
  RenderWireframe = 17,
  Function = 18,
  ShadowmapCleanup = 19,
  ShadowmapFinalize = 20,
  ComponentPicking = 21,
};
inline constexpr int kPassCount = 22;
}  // namespace Renderer

// The display name of a pass, which is also its enumerator's name. Callers pass 0..21.
const std::string& renderPassName(Renderer::Pass pass);

// The instances of `owner` for `pass` must run first.
struct PassDependency {
  EngineComponent* owner = nullptr;
  Renderer::Pass pass = Renderer::Deferred;
};

// Registration kinds.
inline constexpr int kPassKindDefault = 1;
// Deferred instances draw into the shared "deferred_particles" framebuffer instead of the
// layer's G-buffer.
inline constexpr int kPassKindBlendedParticles = 2;

struct PassRegistration {
  // (camera or light of the instance, this registration's matrix, pass, the frame's time step).
  // Must not be empty.
  std::function<void(Camera*, Matrix const*, Renderer::Pass, const FrameContext&)> callback;
  EngineComponent* owner = nullptr;
  // The owner's local transform when pushed; the scene hierarchy overwrites the owner's last
  // registration's with its world transform.
  Matrix matrix;
  std::vector<PassDependency> dependencies;
  int kind = kPassKindDefault;
  // When `bounded`, everything the callback draws lies within `bounds` (min x, y, z then max x,
  // y, z) in the space `matrix` places: a scene player leaves the registration out of a shadow
  // map or camera view that the box does not reach. Unbounded registrations are always drawn.
  bool bounded = false;
  float bounds[6] = {};
  // Set by a registration whose callback only places its owner (writes what the world matrix and
  // the time step make of it, the same in every pass, and draws nothing): a scene player runs its
  // Geometry instance alone, once a frame before any shadow or G-buffer draw.
  bool placesOnly = false;
  // Cleared by a registration whose callback draws nothing into the layer's G-buffer in any pass
  // (its depth and stencil, albedo, normals, material tags): it registers debug shapes, or it
  // writes only over surfaces that other registrations drew in the frame, the ray tracer, which
  // leaves a renderer without surface images of its own alone (deferredOwnsSurfaces). A frame
  // whose draw instances all leave the G-buffer alone (these, and placesOnly ones) keeps a
  // renderer on the shared cleared surface images (deferred_renderer.h).
  bool drawsSurfaces = true;
  // Set by a registration whose callback reads the scene's voxel volume (its colour and occupancy
  // textures) in its G-buffer pass: a scene player makes the volume in that frame, whatever its
  // own settings ask for.
  bool readsVoxelVolume = false;
  // Set by a registration that draws into shadow maps what may change from frame to frame where
  // the CPU does not see it (instances or particles placed on the GPU, skinning, vertex modifiers,
  // geometry another node makes) while its matrix stays: a scene player draws the shadow maps it
  // may reach (within its bounds when it has them) again in every frame rather than keep them.
  // What such a registration submits to the partition (surfacesFollowVariables not set) is made
  // again, with the partition's grid and the voxel volume, by the same rule in the same frames.
  bool changesUnseen = false;
  // Set by a registration whose drawing, beyond its owner's variables, its matrix and the geometry
  // it holds, is made by nothing but the components linked into the owner's inputs (an instance
  // generator and the modifiers linked into it, a particle container and its emitters): a scene
  // player counts it still in a frame (not changing unseen, and its surfaces in the partition kept
  // like a plain mesh's) when neither the owner's variables nor those of the components linked in,
  // transitively, nor the matrices of their and the owner's registrations changed over the last
  // two frames (a generator may run after the frame's draws, its instances then drawn a frame
  // later), and each of those components publishes from its variables
  // (EngineComponent::PublishesFromVariables) or, over frames whose time stood, holds while the
  // show's time stands (EngineComponent::HoldsWhileTimeStands).
  bool unseenFollowsInputs = false;
  // Set by a registration whose surfaces in the ray-trace partition (what its Geometry pass
  // submits) are made from nothing but its matrix, its owner's variables, those of the components
  // linked into its inputs and the geometry it holds: no instances, skinning, vertex modifiers or
  // geometry of another node. While none of these changed, a scene player may keep the surfaces
  // it wrote when it makes the partition's grid again.
  bool surfacesFollowVariables = false;
  // Optional, for a registration left unbounded because what holds its drawing is known only
  // once every registration is placed (the vertex modifiers that move it on the GPU): a scene
  // player asks it then, before it culls, and bounds the registration by the box it writes
  // (min x, y, z then max x, y, z, in the space `matrix` places) when it answers true.
  std::function<bool(float box[6])> placedBounds;
  // Optional: called before the first draw of a run of G-buffer passes that draws this
  // registration, outside any rendering instance: work its draw needs first (a compute step and
  // its barrier) then does not split the G-buffer pass. May be called more than once a frame.
  std::function<void()> beforeDeferred;

  // Bounds the registration by `box` (min x, y, z then max x, y, z) when it is one: finite, each
  // minimum at most its maximum, and not all zero (bounds never computed). Else it stays unbounded.
  void SetBounds(const float box[6]) {
    bool zero = true;
    for (int i = 0; i < 3; ++i) {
      if (!std::isfinite(box[i]) || !std::isfinite(box[i + 3]) || box[i] > box[i + 3]) return;
      zero = zero && box[i] == 0.0f && box[i + 3] == 0.0f;
    }
    if (zero) return;
    for (int i = 0; i < 6; ++i) bounds[i] = box[i];
    bounded = true;
  }

  PassRegistration() = default;
  PassRegistration(std::function<void(Camera*, Matrix const*, Renderer::Pass, const FrameContext&)> cb,
                   EngineComponent* o, const Matrix& m)
      : callback(std::move(cb)), owner(o), matrix(m) {}
};

struct FunctionRegistration {
  std::function<void(Camera*, const FrameContext&)> callback;
  EngineComponent* owner = nullptr;
  std::vector<PassDependency> dependencies;
  // Whether the callback may draw into the layer's G-buffer (as PassRegistration::drawsSurfaces):
  // a component's function may draw anywhere; the scene player's steps clear it but for the one
  // that draws the voxel volume's debug view into the G-buffer while that view is on.
  bool drawsSurfaces = true;
  // Set by a function that reads nothing the layer draws or fills in the frame (none of the
  // renderer's targets, the scene player's records or its material and light tables): a texture
  // made from its node's variables, the time or the sound. Without dependencies it runs before
  // the scene player's instances, so the draws and functions that read what it makes, by name or
  // through a link, read what it made for this frame; with dependencies it waits for them as any
  // function does.
  bool beforeDraws = false;
};

// The frame's registrations. Components append by copy and never remove.
struct RenderRegistry {
  std::vector<PassRegistration> passes;
  std::vector<FunctionRegistration> functions;
  // Appended to `passes` when the instances are built, after the scene hierarchy, so their
  // matrices are used as pushed.
  std::vector<PassRegistration> appendedPasses;

  RenderRegistry() = default;
  RenderRegistry(const RenderRegistry&) = delete;
  RenderRegistry& operator=(const RenderRegistry&) = delete;
  // Also forgets the scene-hierarchy matrices that refer into this registry.
  ~RenderRegistry();
};

// One scheduled pass. An instance with a `function` is a Function instance whatever its `pass`;
// one with a `registration` is a draw instance. Instances point into the frame's registry (or
// into records that outlive the frame) and live only during deferredRenderBegin.
struct PassInstance {
  Matrix view;
  Matrix projection;
  Camera* camera = nullptr;  // the Light of a Shadowmap instance; null for the frame's functions
  PassRegistration* registration = nullptr;
  FunctionRegistration* function = nullptr;
  Renderer::Pass pass = Renderer::Deferred;
  uint8_t visited = 0;  // set by the ordering
  // For a Shadowmap instance: bit f set draws the registration into the light's face f (its
  // cascade or cube face); a face its bounds cannot reach is left out.
  uint8_t shadowFaces = 0xF;
};
