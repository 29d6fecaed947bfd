#pragma once
// The scene player's wireframe overlay: the outlines nodes registered in the debug-draw registry
// (boxes, light shapes, camera frustums) and the paths their keyed positions follow on the
// timeline, drawn as lines into the shared wireframe target ("fbWireframe"), which the composite
// blends over the picture. The RenderWireframe pass clears that target every frame (also in the
// player, where the overlay stays off) and draws while the player's overlay switch is on and the
// editor's bounding-box mode is not "None".
//
//   pass ........... sceneplayerRenderWireframe (the scene player's pass body), wireframeRenderPass
//   entries ........ wireframePlanEntry: model matrix, shared object, colour, whether drawn
//   paths .......... the path ring, pathRingStart, wireframeAppendCvarPath
//
// The path ring and its start live until exit. Main thread only.
#include <cstdint>

#include "engine/core/math.h"
#include "engine/graph/frame_context.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"

struct Camera;
struct Cvar;
struct DebugDrawItem;
struct Geometry;
struct Material;
struct Object;

// The editor's bounding-box choice in its renderer window: 0 "None", 1 "All", 2 "Selected". The
// overlay draws nothing while it is 0.
extern int viewportBBoxMode;

// Vertices of the path ring; a path starts where the previous one ended.
inline constexpr int kPathRingCapacity = 65536;
// A path starting this close to the ring's end starts at 0 instead, so 1024 vertices stay free.
inline constexpr int kPathRingWrap = 64512;
extern int pathRingStart;

// What the pass draws with: the overlay switch, the wireframe material (none: nothing is drawn,
// the target is still cleared), the camera and the shared helper objects (box spanning 0 .. 1).
struct WireframeOverlay {
  bool enabled = false;
  Material* material = nullptr;
  Camera* camera = nullptr;
  Object* box = nullptr;
  Object* rings = nullptr;
  Object* circles = nullptr;
  Object* frustum = nullptr;
};

// Clears the wireframe target (colour 0, depth 1), then draws the overlay when enabled.
void wireframeRenderPass(const WireframeOverlay& overlay, Timestep timestep);
// Draws every debug-draw entry of the current project and the keyed paths of their owners.
void wireframeRenderOverlay(const WireframeOverlay& overlay, Timestep timestep);

// How one entry is drawn.
struct WireframeEntryDraw {
  Matrix model;
  Object* object = nullptr;
  bool drawn = false;
  Vector4 colour;
};
WireframeEntryDraw wireframePlanEntry(const DebugDrawItem& entry, const WireframeOverlay& overlay);
// The colour of the path of an entry's owner.
Vector4 wireframePathColour(const DebugDrawItem& entry);

// The ring (made on first use): 65536 vertices of "VTXCoords", one surface.
Geometry* wireframePathRing();
// Writes the path of a keyed position variable into the ring from pathRingStart (wrapping at
// `capacity`, which the ring's size bounds): segments every 10 frames from 1000 frames before
// the timeline cursor (not before 0) to 1000 after, each end transformed by `placement`. Uploads
// the ring and returns the vertices written; 0 for a variable without keys.
int wireframeAppendCvarPath(Cvar* position, int capacity, const Matrix& placement);

// The scene player's RenderWireframe pass body, for the camera of the pass.
inline void sceneplayerRenderWireframe(sceneplayerfx* player, Camera* camera, Timestep timestep) {
  WireframeOverlay overlay;
  if (player) {
    overlay.enabled = player->overlayEnabled;
    overlay.material = player->wireframeMaterial;
  }
  overlay.camera = camera;
  overlay.box = sceneHelperObjects.box;
  overlay.rings = sceneHelperObjects.rings;
  overlay.circles = sceneHelperObjects.circles;
  overlay.frustum = sceneHelperObjects.frustum;
  wireframeRenderPass(overlay, timestep);
}
