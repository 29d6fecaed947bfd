// The scene player's wireframe overlay.
//   matrices ....... scale, translation, rigid inverse, the two parameter blocks
//   entries ........ wireframePlanEntry, wireframePathColour
//   paths .......... the ring, wireframeAppendCvarPath
//   pass ........... wireframeRenderPass, wireframeRenderOverlay, one line-list draw
#include "fx/scene/sceneplayer/sceneplayer_wireframe.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/graph/component.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/target_contents.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "fx/common/transform_variables.h"
#include "fx/scene/camerafx.h"
#include "fx/scene/scene_timeline.h"

// A value of 0 makes wireframeRenderOverlay return before collecting or drawing anything;
// setDisplay overwrites it.
int viewportBBoxMode = 2;
// Vertex where the next path is written into the ring; drawEntry advances it after each path and
// wraps it back to 0.
int pathRingStart = 0;

namespace {
// ---- matrices ------------------------------------------------------------------------------------

Matrix identity() {
  Matrix m;
  MatrixIdentity(&m);
  return m;
}

// Rows are laid out as m[r*4+c] with translation in m[3], m[7] and m[11], so the scale goes on
// indices 0, 5 and 10.
Matrix scaling(float x, float y, float z) {
  Matrix m = identity();
  m[0] = x;
  m[5] = y;
  m[10] = z;
  return m;
}

// b x a: a acts first.
Matrix times(const Matrix& b, const Matrix& a) {
  Matrix out;
  MatrixMultiply(a, &out, b);
  return out;
}

Matrix transposed(const Matrix& m) {
  Matrix t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t[c * 4 + r] = m[r * 4 + c];
  return t;
}

// The inverse of a rotation with translation: the 3x3 part transposed, translation -R^T t.
Matrix rigidInverse(const Matrix& m) {
  // Only correct when the upper 3x3 is a pure rotation. For example, a translation of (1,2,3) with
  // no rotation inverts to a translation of (-1,-2,-3).
  Matrix inv = identity();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) inv[r * 4 + c] = m[c * 4 + r];
  for (int r = 0; r < 3; ++r) inv[r * 4 + 3] = -(inv[r * 4 + 0] * m[3] + inv[r * 4 + 1] * m[7] + inv[r * 4 + 2] * m[11]);
  return inv;
}

// "TransformParamsBuffer": 528 bytes.
struct TransformParams {
  float world[16];
  float view[16];
  float worldInvTranspose[16];
  float modelView[16];
  float modelViewInvTranspose[16];
  float projection[16];
  float reserved[16];
  float cameraWorld[16];
  float cameraPosition[3];
  float padding;
};
static_assert(sizeof(TransformParams) == 528, "TransformParamsBuffer is 528 bytes");

// "BaseMaterialPropertiesBuffer": 36 bytes.
struct BaseMaterialParams {
  float colour[4];
  int32_t params[3];
  int32_t materialIndex;
  uint32_t tagMask;
};
static_assert(sizeof(BaseMaterialParams) == 36, "BaseMaterialPropertiesBuffer is 36 bytes");

void put(float (&out)[16], const Matrix& m) { std::memcpy(out, m.m, sizeof out); }

// The block of an entry drawn with model matrix `model` (a path draws with the identity).
TransformParams transformParams(const Matrix& model, const Camera* camera, bool path) {
  // A null camera gives identity view, projection and camera world, and a zero camera position.
  TransformParams p{};
  const Matrix view = camera ? camera->view : identity();
  put(p.world, model);
  put(p.view, view);
  // A path's points are already in world space, so its model is the identity and model-view
  // reduces to the view.
  if (path) {
    put(p.worldInvTranspose, identity());
    put(p.modelView, view);
  } else {
    Matrix inverse;
    inverse_orthogonal_transform(model, &inverse);
    put(p.worldInvTranspose, transposed(inverse));
    put(p.modelView, times(view, model));
  }
  put(p.modelViewInvTranspose, transposed(rigidInverse(path ? view : times(view, model))));
  put(p.projection, camera ? camera->projection : identity());
  put(p.cameraWorld, camera ? camera->world : identity());
  if (camera) {
    p.cameraPosition[0] = camera->position.x;
    p.cameraPosition[1] = camera->position.y;
    p.cameraPosition[2] = camera->position.z;
  }
  return p;
}

BaseMaterialParams baseParams(const Vector4& colour) {
  // Zero-initialised, so every field other than colour and params[2] stays zero.
  BaseMaterialParams b{};
  b.colour[0] = colour.x;
  b.colour[1] = colour.y;
  b.colour[2] = colour.z;
  b.colour[3] = colour.w;
  b.params[2] = 1;
  return b;
}

bool isCameraNode(const EngineComponent* c) { return c && c->typeIndex == camerafx::kTypeIndex; }

}  // namespace

// ---- entries -------------------------------------------------------------------------------------

WireframeEntryDraw wireframePlanEntry(const DebugDrawItem& entry, const WireframeOverlay& overlay) {
  // Chooses the overlay object, model matrix and colour. Camera nodes are always drawn and are
  // dimmed to alpha 0.25 unless selected; all other entries are drawn only when selected.
  WireframeEntryDraw out;
  const float ext[3] = {entry.bounds[3] - entry.bounds[0], entry.bounds[4] - entry.bounds[1],
                        entry.bounds[5] - entry.bounds[2]};
  // Zero-size bounds give a camera a fixed scale of 100, and leave rings and cones unscaled.
  const bool empty = ext[0] == 0.0f && ext[1] == 0.0f && ext[2] == 0.0f;
  const bool highlighted = entry.selected != 0;
  const Matrix& W = entry.placement;

  if (isCameraNode(entry.component)) {
    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    float p[4] = {}, r[4] = {};
    // The camera's pose comes from the timeline at the cursor, not from entry.placement. Without
    // transform variables, p and r stay zero.
    if (entry.component->GetTransformVariables(position, rotation, scale)) {
      const float frame = (float)sceneTimelineCursor();
      if (position) sceneTimelineEvaluate(position, frame, p);
      if (rotation) sceneTimelineEvaluate(rotation, frame, r);
    }
    const Matrix S = empty ? scaling(100.0f, 100.0f, 100.0f) : scaling(ext[0], ext[1], ext[2]);
    out.model = times(transformMatrix(p, r, nullptr), S);
    out.object = overlay.frustum;
    out.drawn = true;
    out.colour = highlighted ? Vector4(1, 1, 1, 1) : Vector4(1, 1, 1, 0.25f);
    return out;
  }

  out.drawn = highlighted;
  out.colour = Vector4(1, 1, 1, 1);
  switch (entry.shape) {
    case DebugDrawShape_Box: {
      // Min corner (1,2,3) and max (3,2,7) give scale (2,0,4) and translation (1,2,3), applied
      // before the placement.
      Matrix S = scaling(ext[0], ext[1], ext[2]);
      S[3] = entry.bounds[0];
      S[7] = entry.bounds[1];
      S[11] = entry.bounds[2];
      out.model = times(W, S);
      out.object = overlay.box;
      break;
    }
    case DebugDrawShape_Rings:
    case DebugDrawShape_Cone:
      out.model = times(W, empty ? identity() : scaling(ext[0], ext[1], ext[2]));
      out.object = entry.shape == DebugDrawShape_Rings ? overlay.rings : overlay.circles;
      break;
    // Any other shape uses its placement unscaled, drawn with the frustum object.
    default:
      out.model = W;
      out.object = overlay.frustum;
      break;
  }
  return out;
}

Vector4 wireframePathColour(const DebugDrawItem& entry) {
  const bool highlighted = entry.selected != 0;
  if (isCameraNode(entry.component)) return highlighted ? Vector4(0.4f, 0.6f, 1, 1) : Vector4(0.4f, 0.6f, 1, 0.5f);
  // The selected green has a channel above 1; unselected entries are translucent white.
  return highlighted ? Vector4(0.3f, 1.5f, 0.2f, 1) : Vector4(1, 1, 1, 0.4f);
}

// ---- paths ---------------------------------------------------------------------------------------

Geometry* wireframePathRing() {
  // Created on first call and reused. If creation returns null, the next call tries again.
  static Geometry* ring = nullptr;
  if (!ring) ring = GeometryCreate(kPathRingCapacity, 1, 32768, 1, {kGeometryCoords});
  return ring;
}

// Returns the number of vertices written, two per segment, or 0 when there are no keyframes, no
// ring, or no host-side coordinate storage.
int wireframeAppendCvarPath(Cvar* position, int capacity, const Matrix& placement) {
  if (!position || !sceneTimelineHasKeyframes(position)) return 0;
  Geometry* ring = wireframePathRing();
  if (!ring || ring->coordsIndex < 0) return 0;
  GpuBuffer* coords = ring->attributeBuffers[(size_t)ring->coordsIndex];
  // Never past the ring's own storage, whatever the caller asks for.
  const int c = std::min(capacity, (int)ring->vertexCount);
  if (c <= 0 || !coords || !coords->hostCopy) return 0;
  auto* xyz = reinterpret_cast<float*>(coords->hostCopy);
  // Normalised into [0,c) even when negative: -3 with c = 100 gives 97.
  const int start = ((pathRingStart % c) + c) % c;

  const int cursor = sceneTimelineCursor();
  // A window of 1000 frames on each side of the cursor, clamped at frame 0. A cursor at 400 spans
  // frames 0 to 1400.
  const int first = cursor > 1000 ? cursor - 1000 : 0;
  const int last = cursor + 1000;
  auto at = [&](int frame) {
    float v[4];
    sceneTimelineEvaluate(position, (float)frame, v);
    return MatrixTransformPoint(placement, Vector(v[0], v[1], v[2]));
  };
  auto write = [&](int index, const Vector& p) {
    float* dst = xyz + (size_t)index * 3;
    dst[0] = p.x;
    dst[1] = p.y;
    dst[2] = p.z;
  };
  Vector q = at(first);
  int segments = 0;
  // Samples every 10 frames. Each segment writes both of its endpoints, so cursor 400 gives 140
  // segments and 280 vertices. Indices wrap modulo c, so a long path overwrites its own first
  // vertices.
  for (int frame = first + 10; frame <= last; frame += 10) {
    const Vector r = at(frame);
    write((start + 2 * segments) % c, q);
    write((start + 2 * segments + 1) % c, r);
    q = r;
    ++segments;
  }
  // Marks the host copy as changed so that GeometryUpdate uploads the new points.
  coords->dirty = 1;
  GeometryUpdate(ring);
  return 2 * segments;
}

// ---- pass ----------------------------------------------------------------------------------------

namespace {
// One line-list draw of `count` vertices of the geometry from `first` into the current
// framebuffer.
void drawLines(Material* material, const Geometry* geometry, uint32_t first, uint32_t count,
               const TransformParams& transform, const BaseMaterialParams& base, Timestep timestep) {
  // Draws nothing if BeginRenderGfx fails. Otherwise it binds materials, geometry, instancing
  // defaults, time, and the two constant blocks, then issues one draw of a single instance.
  RenderContext context;
  if (!BeginRenderGfx(context, material, MaterialPassDeferred, currentFramebuffer, currentRenderState())) return;
  ResourceSet set = bindSceneMaterialsAndLights();
  bindGeometryAttributes(geometry, &set);
  instancingBindDefaultBuffers(&set, "");
  const float pair[2] = {timestep.time, timestep.delta};
  bindGlobalVariables(&set, pair);
  set["TransformParamsBuffer"] = BufferBinding::constants(&transform, sizeof transform);
  set["BaseMaterialPropertiesBuffer"] = BufferBinding::constants(&base, sizeof base);
  BindMaterialTextures(context, materialTextureEntries());
  BindBuffers(context, set);
  Draw(context, DRAW_LINE_LIST, first, count, 1);
  EndRender(context);
}

void drawEntry(const DebugDrawItem& entry, const WireframeOverlay& overlay, Timestep timestep) {
  // Uploads pending geometry even when no material is set, then draws the entry's shape and after
  // that its motion path.
  const WireframeEntryDraw plan = wireframePlanEntry(entry, overlay);
  Geometry* geometry = plan.object ? plan.object->geometry : nullptr;
  if (GeometryNeedsUpload(geometry)) GeometryUpdate(geometry);
  if (!overlay.material) return;

  if (plan.drawn && geometry)
    drawLines(overlay.material, geometry, 0, geometry->vertexCount,
              transformParams(plan.model, overlay.camera, false), baseParams(plan.colour), timestep);

  EngineComponent* owner = entry.component;
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  // There is no path without an owner, transform variables and a position.
  if (!owner || !owner->GetTransformVariables(position, rotation, scale) || !position) return;
  Matrix W = entry.placement;
  // For a camera, W is rebuilt from the current position and rotation values instead of the stored
  // placement.
  if (isCameraNode(owner) && rotation) W = transformMatrix(position->value, rotation->value, nullptr);
  Matrix inverseLocal;
  // Undoing firstMatrix on the right of W gives the matrix that takes keyframed positions into
  // world space.
  inverse_orthogonal_transform(entry.firstMatrix, &inverseLocal);
  const Matrix parentWorld = times(W, inverseLocal);
  const int n = wireframeAppendCvarPath(position, kPathRingCapacity, parentWorld);
  // Drawing starts at pathRingStart, which is where wireframeAppendCvarPath began writing, and
  // uses an identity model.
  if (n > 0)
    drawLines(overlay.material, wireframePathRing(), (uint32_t)pathRingStart, (uint32_t)n,
              transformParams(identity(), overlay.camera, true), baseParams(wireframePathColour(entry)), timestep);
  pathRingStart = (pathRingStart + n) % kPathRingCapacity;
  // Once the start reaches kPathRingWrap it goes back to 0, so the next path begins at vertex 0.
  if (pathRingStart >= kPathRingWrap) pathRingStart = 0;
}

}  // namespace

void wireframeRenderOverlay(const WireframeOverlay& overlay, Timestep timestep) {
  // The ring is created before the mode check, so it exists even while the overlay is off.
  wireframePathRing();
  if (viewportBBoxMode == 0) return;
  // Kept across frames and refilled by debugDrawCollect each time.
  static std::vector<DebugDrawItem> entries;
  debugDrawCollect(entries);
  gpuMarkerBegin("Wireframe Rendering: Lights and Entities");
  for (const DebugDrawItem& entry : entries) drawEntry(entry, overlay, timestep);
  gpuMarkerEnd();
}

void wireframeRenderPass(const WireframeOverlay& overlay, Timestep timestep) {
  // State and framebuffer are pushed here and popped in reverse order at the end, even when there
  // is no wireframe framebuffer.
  RenderState state;
  state.depthCompare = 3;
  pushRenderState(state);
  // The overlay draws at the reference size; without it the targets only hold their clear.
  if (overlay.enabled) deferredSizeWireframeTargets();
  fbPush();
  currentFramebuffer = rendererShared.wireframeFramebuffer;
  setcurrent(rendererShared.wireframeFramebuffer);
  TextureDesc* colour = rendererShared.wireframeFramebuffer
                            ? rendererShared.wireframeFramebuffer->slots[FB_SLOT_COLOR0].texture
                            : nullptr;
  // Without the overlay the target only has to hold its clear, which it may hold already.
  const bool keep = !overlay.enabled && colour && targetContentsOf(colour) == TargetValue::Zero;
  if (rendererShared.wireframeFramebuffer && !keep) {
    TextureDesc* depth = rendererShared.wireframeFramebuffer->slots[FB_SLOT_DEPTH].texture;
    RenderContext context;
    BeginRender(context);
    std::vector<uint32_t> cleared;
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (colour && colour->id) {
      ClearColor(context, colour->id, zero);
      cleared.push_back(colour->id);
    }
    if (depth && depth->id) {
      ClearDepth(context, depth->id, 1.0f);
      cleared.push_back(depth->id);
    }
    BarrierImages(context, cleared);
    EndRender(context);
    // Recording the clear lets the next disabled frame skip it. targetContentsDrawn then marks the
    // target as no longer zero before the overlay draws into it.
    if (colour && colour->id) targetContentsCleared(colour, TargetValue::Zero);
    if (overlay.enabled) {
      targetContentsDrawn(colour);
      wireframeRenderOverlay(overlay, timestep);
    }
  }
  fbPop();
  popRenderState();
}
