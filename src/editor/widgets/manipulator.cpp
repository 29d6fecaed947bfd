// The viewport's manipulator; see manipulator.h.
//
//   state ........ the program's one drawing, hover and drag state
//   projection ... clip space onto the rectangle, the mouse ray, clipping a segment
//   handles ...... where each handle shows, how far the mouse is from it
//   drag ......... a press on a handle, the mouse's motion turned into a matrix change
//   drawing ...... handles and grid
//   calls ........ the public functions
#include "editor/widgets/manipulator.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Manipulator {
namespace {

// ---- state ---------------------------------------------------------------------------------------

constexpr int kHandleCount = 10;       // one per single-bit operation, in bit order
constexpr float kHitPixels = 8.0f;     // how near the mouse must be to grab a handle
constexpr float kArmOfHeight = 0.15f;  // an arrow's length as a fraction of the rectangle's height
constexpr float kArmMinPixels = 40.0f;
constexpr float kArmMaxPixels = 160.0f;
constexpr float kArrowStart = 0.2f;         // the shaft starts this far out (of the arm)
constexpr float kRingRadius = 0.75f;        // axis rings (of the arm)
constexpr float kScaleBoxAt = 1.3f;         // scale boxes, on the axis lines past the arrow tips
constexpr float kScreenRingRadius = 1.45f;  // the screen ring, a circle on screen (of the arm)
constexpr float kScaleBoxHalf = 5.0f;       // pixels
constexpr int kRingSegments = 48;
constexpr float kMinAxisLength = 1e-6f;      // shorter columns have no direction of their own
constexpr float kMinScaleRatio = 0.001f;     // a scale drag never reaches zero or turns the axis over
constexpr float kHiddenAxisFraction = 0.2f;  // arrows foreshortened below this are not offered
constexpr float kEdgeOnCosine = 0.08f;       // rings seen nearly edge-on are not offered
constexpr float kRingThickness = 2.0f;       // whole pixels: the library's cheaper textured lines
constexpr float kGridStep = 100.0f;
constexpr float kGridAlpha = 0.25f;

constexpr ImU32 kAxisColours[3] = {IM_COL32(230, 60, 60, 255), IM_COL32(70, 200, 70, 255), IM_COL32(60, 110, 240, 255)};
constexpr ImU32 kScreenRingColour = IM_COL32(225, 225, 225, 255);
constexpr ImU32 kHighlightColour = IM_COL32(255, 220, 40, 255);

enum class Kind { Translate, Rotate, RotateScreen, Scale };

Kind kindOf(int handle) {
  if (handle < 3) return Kind::Translate;
  if (handle < 6) return Kind::Rotate;
  if (handle == 6) return Kind::RotateScreen;
  return Kind::Scale;
}

int axisOf(int handle) {
  switch (kindOf(handle)) {
    case Kind::Translate:
      return handle;
    case Kind::Rotate:
      return handle - 3;
    case Kind::Scale:
      return handle - 7;
    case Kind::RotateScreen:
      break;
  }
  return -1;
}

struct Drag {
  int handle = -1;
  int call = -1;           // the Manipulate call (order in the frame) that owns it
  int lastFrame = -1;      // the last frame that call ran
  Vector axis;             // the grabbed axis (world) as at the press
  Vector startOrigin;      // the matrix's position at the press
  float startParam = 0;    // translate: where the press ray met the axis line
  Vector applied;          // translate: the motion written so far
  Vector lastDirection;    // rotate: from the origin towards the mouse on the ring's plane
  ImVec2 screenAxis;       // scale: the grabbed axis on screen (unit), from the origin's pixel
  float startReach = 1;    // scale: the press's reach along screenAxis (pixels)
  float appliedRatio = 1;  // scale: the ratio written so far
};

struct State {
  ImGuiContext* context = nullptr;
  ImDrawList* drawList = nullptr;  // this frame's; null: the current window's
  bool rectSet = false;
  float x = 0, y = 0, width = 0, height = 0;
  int frame = -1;
  int calls = 0;           // Manipulate calls so far this frame
  bool over = false;       // the mouse is over a handle this frame
  unsigned lastShown = 0;  // handles the most recent call showed (lastGizmo() has them)
  bool dragging = false;
  int releaseFrame = -1;  // the frame a drag ended in
  Drag drag;
};

constexpr ImGuiID kHookOwner = 0x4d616e69;  // marks the manipulator's hook in a context

State& state() {
  static State s;
  return s;
}

// Puts the state on the library's current frame: a new frame forgets the last one's calls and
// hover, and a drag whose call did not run last frame is dropped.
State& sync() {
  State& s = state();
  // Nothing is kept from another context: its windows and draw lists are not this one's. A
  // context that goes takes the state with it (a later one may be made at the same address).
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (s.context != context) {
    s = State{};
    s.context = context;
    bool hooked = false;
    for (const ImGuiContextHook& hook : context->Hooks) hooked = hooked || hook.Owner == kHookOwner;
    if (!hooked) {
      ImGuiContextHook hook;
      hook.Type = ImGuiContextHookType_Shutdown;
      hook.Owner = kHookOwner;
      hook.Callback = [](ImGuiContext* going, ImGuiContextHook*) {
        if (state().context == going) state() = State{};
      };
      ImGui::AddContextHook(context, &hook);
    }
  }
  const int frame = ImGui::GetFrameCount();
  if (s.frame != frame) {
    s.frame = frame;
    s.calls = 0;
    s.drawList = nullptr;
    s.over = false;
    s.lastShown = 0;
    if (s.dragging && s.drag.lastFrame < frame - 1) s.dragging = false;
  }
  return s;
}

ImDrawList* drawList() {
  State& s = state();
  return s.drawList ? s.drawList : ImGui::GetWindowDrawList();
}

void rect(float* x, float* y, float* w, float* h) {
  State& s = state();
  if (s.rectSet) {
    *x = s.x, *y = s.y, *w = s.width, *h = s.height;
    return;
  }
  const ImGuiIO& io = ImGui::GetIO();
  *x = 0, *y = 0, *w = io.DisplaySize.x, *h = io.DisplaySize.y;
}

// ---- projection ------------------------------------------------------------------------------

struct Clip {
  double x = 0, y = 0, z = 0, w = 0;
};

struct Projector {
  double viewProjection[16];  // projection * view, row-major
  double inverse[16];
  bool invertible = false;
  float x = 0, y = 0, width = 0, height = 0;  // the rectangle
};

Vector unit(Vector v) {
  const float l = Vec3Length(v);
  return l > 0 ? v * (1.0f / l) : v;
}

bool invert(const double m[16], double out[16]) {
  double inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] -
           m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] +
           m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] -
           m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] +
            m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
            m[8] * m[2] * m[5];
  const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (!std::isfinite(det) || std::fabs(det) < 1e-30) return false;
  for (int i = 0; i < 16; ++i) out[i] = inv[i] / det;
  return true;
}

Projector makeProjector(const Matrix& view, const Matrix& projection) {
  Projector c;
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += (double)projection[r * 4 + k] * (double)view[k * 4 + col];
      c.viewProjection[r * 4 + col] = v;
    }
  c.invertible = invert(c.viewProjection, c.inverse);
  rect(&c.x, &c.y, &c.width, &c.height);
  return c;
}

Clip toClip(const Projector& c, Vector p) {
  const double* m = c.viewProjection;
  Clip out;
  out.x = m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
  out.y = m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7];
  out.z = m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11];
  out.w = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
  return out;
}

// In front of the near plane (Vulkan's clip volume: depth 0 at the near plane).
bool inFront(const Clip& c) { return c.w > 1e-9 && c.z >= 0.0; }

// Clip space onto the rectangle: x = -1 its left edge, y = +1 its top edge.
ImVec2 toScreen(const Projector& c, const Clip& p) {
  const double nx = p.x / p.w, ny = p.y / p.w;
  return ImVec2(c.x + (float)((nx * 0.5 + 0.5) * c.width), c.y + (float)((0.5 - ny * 0.5) * c.height));
}

// The world ray under a screen pixel: a point on the near plane and a unit direction.
bool mouseRay(const Projector& c, ImVec2 pixel, Vector* origin, Vector* direction) {
  if (!c.invertible || c.width <= 0 || c.height <= 0) return false;
  const double nx = ((double)pixel.x - c.x) / c.width * 2.0 - 1.0;
  const double ny = 1.0 - ((double)pixel.y - c.y) / c.height * 2.0;
  double p[2][3];
  for (int k = 0; k < 2; ++k) {
    const double z = k == 0 ? 0.0 : 1.0;
    const double* m = c.inverse;
    double o[4];
    for (int r = 0; r < 4; ++r) o[r] = m[r * 4 + 0] * nx + m[r * 4 + 1] * ny + m[r * 4 + 2] * z + m[r * 4 + 3];
    if (std::fabs(o[3]) < 1e-30) return false;
    for (int r = 0; r < 3; ++r) p[k][r] = o[r] / o[3];
  }
  const double d[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(l > 0) || !std::isfinite(l)) return false;
  *origin = Vector((float)p[0][0], (float)p[0][1], (float)p[0][2]);
  *direction = Vector((float)(d[0] / l), (float)(d[1] / l), (float)(d[2] / l));
  return true;
}

// Cuts a clip-space segment to the view volume (near to far, the rectangle's edges); false when
// nothing of it is inside.
bool clipSegment(Clip& a, Clip& b) {
  double t0 = 0, t1 = 1;
  auto plane = [&](double da, double db) {
    if (da < 0 && db < 0) return false;
    if (da < 0) t0 = std::max(t0, da / (da - db));
    else if (db < 0) t1 = std::min(t1, da / (da - db));
    return t0 <= t1;
  };
  const bool inside = plane(a.z, b.z) && plane(a.w - a.z, b.w - b.z) && plane(a.w - a.x, b.w - b.x) &&
                      plane(a.w + a.x, b.w + b.x) && plane(a.w - a.y, b.w - b.y) && plane(a.w + a.y, b.w + b.y);
  if (!inside) return false;
  auto at = [&](double t) {
    return Clip{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
  };
  const Clip ca = at(t0), cb = at(t1);
  if (!(ca.w > 1e-9) || !(cb.w > 1e-9)) return false;
  a = ca, b = cb;
  return true;
}

float distanceToSegment(ImVec2 p, ImVec2 a, ImVec2 b) {
  const ImVec2 ab(b.x - a.x, b.y - a.y), ap(p.x - a.x, p.y - a.y);
  const float l2 = ab.x * ab.x + ab.y * ab.y;
  const float t = l2 > 0 ? std::clamp((ap.x * ab.x + ap.y * ab.y) / l2, 0.0f, 1.0f) : 0.0f;
  const float dx = ap.x - ab.x * t, dy = ap.y - ab.y * t;
  return std::sqrt(dx * dx + dy * dy);
}

float distance(ImVec2 a, ImVec2 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }

// ---- handles ---------------------------------------------------------------------------------

struct Handle {
  bool shown = false;
  ImVec2 base, tip;                // translate: the shaft; scale: the line out to the box
  ImVec2 grab;                     // a point on the handle that a press takes
  ImVec2 ring[kRingSegments + 1];  // rotate: the ring, closed (ringShown points)
  bool ringVisible[kRingSegments + 1] = {};
};

struct Gizmo {
  Projector camera;
  Vector origin;
  ImVec2 originPixel;
  Vector axes[3];  // unit, world
  Vector sight;    // unit, from the eye through the origin
  float arm = 0;   // world length of an arrow
  float armPixels = 0;
  Handle handles[kHandleCount];
};

Vector column(const Matrix& m, int i) { return Vector(m[i], m[4 + i], m[8 + i]); }

// The ring's angles, once.
struct RingTable {
  float cosine[kRingSegments + 1], sine[kRingSegments + 1];
};
const RingTable& ringTable() {
  static const RingTable table = [] {
    RingTable t;
    for (int k = 0; k <= kRingSegments; ++k) {
      const double phi = 6.283185307179586 * (double)(k % kRingSegments) / (double)kRingSegments;
      t.cosine[k] = (float)std::cos(phi), t.sine[k] = (float)std::sin(phi);
    }
    return t;
  }();
  return table;
}

// Eight directions on screen, between the four straight ones and the four diagonals.
constexpr float kDiagonals[8][2] = {{0.92387953f, 0.38268343f},   {0.38268343f, 0.92387953f},
                                    {-0.38268343f, 0.92387953f},  {-0.92387953f, 0.38268343f},
                                    {-0.92387953f, -0.38268343f}, {-0.38268343f, -0.92387953f},
                                    {0.38268343f, -0.92387953f},  {0.92387953f, -0.38268343f}};

// Two unit vectors across `axis`, square to it and to each other.
void across(Vector axis, Vector* u, Vector* v) {
  const Vector helper = std::fabs(axis.x) < 0.9f ? Vector(1, 0, 0) : Vector(0, 1, 0);
  *u = unit(Vec3Cross(axis, helper));
  *v = unit(Vec3Cross(axis, *u));
}

bool project(const Projector& c, Vector p, ImVec2* out) {
  const Clip q = toClip(c, p);
  if (!inFront(q)) return false;
  *out = toScreen(c, q);
  return true;
}

// The camera-facing geometry at `matrix`: false when its position is behind the near plane or
// the view has no sense.
bool buildGizmo(const Matrix& view, const Matrix& projection, const Matrix& matrix, Mode mode, Gizmo& g) {
  g.camera = makeProjector(view, projection);
  const Projector& c = g.camera;
  if (c.width <= 0 || c.height <= 0) return false;
  g.origin = Vector(matrix[3], matrix[7], matrix[11]);
  if (!project(c, g.origin, &g.originPixel)) return false;
  Vector rayOrigin;
  if (!mouseRay(c, g.originPixel, &rayOrigin, &g.sight)) return false;
  // The arm's world length: so many pixels measured across the view at the origin's depth.
  const Vector right = unit(Vector(view[0], view[1], view[2]));
  ImVec2 aside;
  if (Vec3Length(right) < 0.5f || !project(c, g.origin + right, &aside)) return false;
  const float pixelsPerUnit = distance(aside, g.originPixel);
  if (!(pixelsPerUnit > 1e-12f) || !std::isfinite(pixelsPerUnit)) return false;
  g.armPixels = std::clamp(kArmOfHeight * c.height, kArmMinPixels, kArmMaxPixels);
  g.arm = g.armPixels / pixelsPerUnit;
  for (int i = 0; i < 3; ++i) {
    const Vector world(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f);
    const Vector own = column(matrix, i);
    const float length = Vec3Length(own);
    g.axes[i] = mode == LOCAL && length > kMinAxisLength && std::isfinite(length) ? own * (1.0f / length) : world;
  }
  return true;
}

// The scale boxes sit on the matrix's own columns (see Mode); world axes stand in for columns
// without a length.
Vector scaleAxis(const Matrix& matrix, int i) {
  const Vector own = column(matrix, i);
  const float length = Vec3Length(own);
  if (length > kMinAxisLength && std::isfinite(length)) return own * (1.0f / length);
  return Vector(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f);
}

void layOut(Gizmo& g, const Matrix& matrix, unsigned operation) {
  const Projector& c = g.camera;
  const float hidden = kHiddenAxisFraction * g.armPixels;
  for (int h = 0; h < kHandleCount; ++h) {
    Handle& handle = g.handles[h];
    handle = Handle{};
    if (!(operation & (1u << h))) continue;
    const int a = axisOf(h);
    switch (kindOf(h)) {
      case Kind::Translate: {
        const Vector axis = g.axes[a];
        ImVec2 tip;
        if (!project(c, g.origin + axis * (kArrowStart * g.arm), &handle.base) ||
            !project(c, g.origin + axis * g.arm, &tip) || distance(tip, g.originPixel) < hidden)
          break;
        handle.tip = tip;
        handle.grab =
            ImVec2(handle.base.x + (tip.x - handle.base.x) * 0.6f, handle.base.y + (tip.y - handle.base.y) * 0.6f);
        handle.shown = true;
        break;
      }
      case Kind::Scale: {
        const Vector axis = scaleAxis(matrix, a);
        ImVec2 box;
        if (!project(c, g.origin + axis * g.arm, &handle.base) ||
            !project(c, g.origin + axis * (kScaleBoxAt * g.arm), &box) || distance(box, g.originPixel) < hidden)
          break;
        handle.tip = box;
        handle.grab = box;
        handle.shown = true;
        break;
      }
      case Kind::Rotate: {
        const Vector axis = g.axes[a];
        if (std::fabs(Vec3Dot(axis, g.sight)) < kEdgeOnCosine) break;
        const Vector u = g.axes[(a + 1) % 3], v = g.axes[(a + 2) % 3];
        Vector pu, pv;
        across(axis, &pu, &pv);
        // Square axes (world, or a rotation's columns) keep the ring's start on the other two
        // arrows; sheared columns fall back to any two directions across the axis.
        const bool square = std::fabs(Vec3Dot(u, axis)) < 1e-3f && std::fabs(Vec3Dot(v, axis)) < 1e-3f;
        const Vector ru = square ? u : pu, rv = square ? unit(Vec3Cross(axis, ru)) : pv;
        bool any = false;
        const RingTable& table = ringTable();
        for (int k = 0; k <= kRingSegments; ++k) {
          const Vector p = g.origin + (ru * table.cosine[k] + rv * table.sine[k]) * (kRingRadius * g.arm);
          handle.ringVisible[k] = project(c, p, &handle.ring[k]);
          any = any || handle.ringVisible[k];
        }
        if (!any) break;
        // Grab the diagonal point nearest the eye: it is in front and away from the arrows.
        double nearest = 0;
        bool found = false;
        for (int k = 0; k < 4; ++k) {
          const float su = (k & 1) ? -1.0f : 1.0f, sv = (k & 2) ? -1.0f : 1.0f;
          const Vector p = g.origin + (ru * su + rv * sv) * (kRingRadius * g.arm * 0.70710678f);
          const Clip q = toClip(c, p);
          // Depth after the division grows with distance for perspective and orthographic lenses.
          if (!inFront(q) || (found && q.z / q.w >= nearest)) continue;
          nearest = q.z / q.w;
          found = true;
          handle.grab = toScreen(c, q);
        }
        handle.shown = found;
        break;
      }
      case Kind::RotateScreen: {
        // The point of the circle farthest from the arrow tips and boxes.
        ImVec2 marks[6];
        int markCount = 0;
        for (int i = 0; i < 3; ++i)
          for (float at : {1.0f, kScaleBoxAt})
            if (project(c, g.origin + g.axes[i] * (at * g.arm), &marks[markCount])) ++markCount;
        const float radius = kScreenRingRadius * g.armPixels;
        float best = -1;
        for (int k = 0; k < 8; ++k) {
          const ImVec2 p(g.originPixel.x + radius * kDiagonals[k][0], g.originPixel.y + radius * kDiagonals[k][1]);
          float nearest = 1e30f;
          for (int m = 0; m < markCount; ++m) nearest = std::min(nearest, distance(p, marks[m]));
          if (nearest > best) best = nearest, handle.grab = p;
        }
        handle.shown = true;
        break;
      }
    }
  }
}

// How far `mouse` is from a shown handle (pixels); 0 inside a scale box.
float handleDistance(const Gizmo& g, int h, ImVec2 mouse) {
  const Handle& handle = g.handles[h];
  switch (kindOf(h)) {
    case Kind::Translate:
      return distanceToSegment(mouse, handle.base, handle.tip);
    case Kind::Scale: {
      const float dx = std::max(0.0f, std::fabs(mouse.x - handle.tip.x) - kScaleBoxHalf);
      const float dy = std::max(0.0f, std::fabs(mouse.y - handle.tip.y) - kScaleBoxHalf);
      return std::sqrt(dx * dx + dy * dy);
    }
    case Kind::Rotate: {
      float best = 1e30f;
      for (int k = 0; k < kRingSegments; ++k)
        if (handle.ringVisible[k] && handle.ringVisible[k + 1])
          best = std::min(best, distanceToSegment(mouse, handle.ring[k], handle.ring[k + 1]));
      return best;
    }
    case Kind::RotateScreen:
      return std::fabs(distance(mouse, g.originPixel) - kScreenRingRadius * g.armPixels);
  }
  return 1e30f;
}

// The handle under the mouse, or -1. Boxes first, then the nearest of the rest.
int hitTest(const Gizmo& g, ImVec2 mouse) {
  static constexpr int kOrder[kHandleCount] = {7, 8, 9, 0, 1, 2, 3, 4, 5, 6};
  int best = -1;
  float bestDistance = kHitPixels;
  for (int h : kOrder) {
    if (!g.handles[h].shown) continue;
    const float d = handleDistance(g, h, mouse);
    if (d < bestDistance) best = h, bestDistance = d;
    if (bestDistance == 0.0f) break;
  }
  return best;
}

// The most recent call's handles, for HandleScreenPoint.
Gizmo& lastGizmo() {
  static Gizmo g;
  return g;
}

// A point of handle h that a press takes for h (other handles can lie over parts of it): the
// laid-out grab point when it does, else the first of a few more along the handle.
bool grabPoint(const Gizmo& g, int h, ImVec2* out) {
  const Handle& handle = g.handles[h];
  if (!handle.shown) return false;
  // Whole pixels, as the library keeps the mouse position.
  auto takes = [&](ImVec2 p) {
    p = ImVec2(std::floor(p.x), std::floor(p.y));
    if (hitTest(g, p) != h) return false;
    *out = p;
    return true;
  };
  if (takes(handle.grab)) return true;
  switch (kindOf(h)) {
    case Kind::Translate:
      for (float t : {0.8f, 0.4f, 0.95f, 0.25f, 0.05f})
        if (takes(ImVec2(handle.base.x + (handle.tip.x - handle.base.x) * t,
                         handle.base.y + (handle.tip.y - handle.base.y) * t)))
          return true;
      return false;
    case Kind::Scale:
      for (float dx : {-3.0f, 3.0f})
        for (float dy : {-3.0f, 3.0f})
          if (takes(ImVec2(handle.tip.x + dx, handle.tip.y + dy))) return true;
      return false;
    case Kind::Rotate:
      for (int k = 0; k < kRingSegments; ++k)
        if (handle.ringVisible[k] && handle.ringVisible[k + 1] &&
            takes(ImVec2((handle.ring[k].x + handle.ring[k + 1].x) * 0.5f,
                         (handle.ring[k].y + handle.ring[k + 1].y) * 0.5f)))
          return true;
      return false;
    case Kind::RotateScreen: {
      const float radius = kScreenRingRadius * g.armPixels;
      const RingTable& table = ringTable();
      for (int k = 0; k < kRingSegments; ++k)
        if (takes(ImVec2(g.originPixel.x + radius * table.cosine[k], g.originPixel.y + radius * table.sine[k])))
          return true;
      return false;
    }
  }
  return false;
}

// ---- drag ------------------------------------------------------------------------------------

// Where along the line (origin + axis t) the ray passes nearest; false when they run parallel
// or the nearest place is behind the eye (the mouse beyond the axis's vanishing point).
bool nearestOnLine(Vector origin, Vector axis, Vector rayOrigin, Vector rayDirection, float* t) {
  const Vector w = origin - rayOrigin;
  const double a = Vec3Dot(axis, axis), b = Vec3Dot(axis, rayDirection), c = Vec3Dot(rayDirection, rayDirection);
  const double d = Vec3Dot(axis, w), e = Vec3Dot(rayDirection, w);
  const double denominator = a * c - b * b;
  if (std::fabs(denominator) < 1e-9 * a * c) return false;
  const double along = (a * e - b * d) / denominator;
  *t = (float)((b * e - c * d) / denominator);
  return along >= 0.0 && std::isfinite(*t);
}

// Where the ray meets the plane through `origin` square to `normal`, in front of the eye.
bool onPlane(Vector origin, Vector normal, Vector rayOrigin, Vector rayDirection, Vector* hit) {
  const float along = Vec3Dot(normal, rayDirection);
  if (std::fabs(along) < 1e-6f) return false;
  const float s = Vec3Dot(normal, origin - rayOrigin) / along;
  if (!(s >= 0.0f)) return false;
  *hit = rayOrigin + rayDirection * s;
  return std::isfinite(hit->x) && std::isfinite(hit->y) && std::isfinite(hit->z);
}

void setIdentity(Matrix& m) { MatrixIdentity(&m); }

// Right-handed rotation by `radians` about the unit `axis` through `pivot`.
Matrix rotationAbout(Vector axis, float radians, Vector pivot) {
  const float c = std::cos(radians), s = std::sin(radians), t = 1.0f - c;
  const float x = axis.x, y = axis.y, z = axis.z;
  Matrix r;
  setIdentity(r);
  r[0] = c + t * x * x, r[1] = t * x * y - s * z, r[2] = t * x * z + s * y;
  r[4] = t * x * y + s * z, r[5] = c + t * y * y, r[6] = t * y * z - s * x;
  r[8] = t * x * z - s * y, r[9] = t * y * z + s * x, r[10] = c + t * z * z;
  // Translation that keeps the pivot where it is: pivot - R pivot.
  r[3] = pivot.x - (r[0] * pivot.x + r[1] * pivot.y + r[2] * pivot.z);
  r[7] = pivot.y - (r[4] * pivot.x + r[5] * pivot.y + r[6] * pivot.z);
  r[11] = pivot.z - (r[8] * pivot.x + r[9] * pivot.y + r[10] * pivot.z);
  return r;
}

float signedAngle(Vector from, Vector to, Vector axis) {
  return std::atan2(Vec3Dot(Vec3Cross(from, to), axis), Vec3Dot(from, to));
}

// Starts the drag of handle h at the press; false when the press gives no reference to drag from.
bool beginDrag(const Gizmo& g, const Matrix& matrix, int h, ImVec2 mouse, Drag& drag) {
  drag = Drag{};
  drag.handle = h;
  drag.startOrigin = g.origin;
  Vector rayOrigin, rayDirection;
  if (!mouseRay(g.camera, mouse, &rayOrigin, &rayDirection)) return false;
  switch (kindOf(h)) {
    case Kind::Translate:
      drag.axis = g.axes[axisOf(h)];
      return nearestOnLine(g.origin, drag.axis, rayOrigin, rayDirection, &drag.startParam);
    case Kind::Rotate:
    case Kind::RotateScreen: {
      drag.axis = kindOf(h) == Kind::Rotate ? g.axes[axisOf(h)] : g.sight;
      Vector hit;
      if (!onPlane(g.origin, drag.axis, rayOrigin, rayDirection, &hit)) return false;
      drag.lastDirection = unit(hit - g.origin);
      return Vec3Length(drag.lastDirection) > 0.5f;
    }
    case Kind::Scale: {
      drag.axis = scaleAxis(matrix, axisOf(h));
      const ImVec2 box = g.handles[h].tip;
      ImVec2 along(box.x - g.originPixel.x, box.y - g.originPixel.y);
      const float length = std::sqrt(along.x * along.x + along.y * along.y);
      if (!(length > 0)) return false;
      drag.screenAxis = ImVec2(along.x / length, along.y / length);
      const float reach =
          (mouse.x - g.originPixel.x) * drag.screenAxis.x + (mouse.y - g.originPixel.y) * drag.screenAxis.y;
      drag.startReach = std::max(reach, 1.0f);
      drag.appliedRatio = 1.0f;
      return true;
    }
  }
  return false;
}

// Moves `matrix` on by the mouse's motion since the last frame of the drag; `delta` gets the
// change (identity when there is none or it cannot be written as one).
bool continueDrag(const Gizmo& g, Drag& drag, ImVec2 mouse, Matrix& matrix, Matrix& delta) {
  setIdentity(delta);
  Vector rayOrigin, rayDirection;
  if (!mouseRay(g.camera, mouse, &rayOrigin, &rayDirection)) return false;
  switch (kindOf(drag.handle)) {
    case Kind::Translate: {
      float t;
      if (!nearestOnLine(drag.startOrigin, drag.axis, rayOrigin, rayDirection, &t)) return false;
      const Vector total = drag.axis * (t - drag.startParam);
      const Vector step = total - drag.applied;
      if (step.x == 0 && step.y == 0 && step.z == 0) return false;
      drag.applied = total;
      delta[3] = step.x, delta[7] = step.y, delta[11] = step.z;
      matrix[3] += step.x, matrix[7] += step.y, matrix[11] += step.z;
      return true;
    }
    case Kind::Rotate:
    case Kind::RotateScreen: {
      Vector hit;
      if (!onPlane(g.origin, drag.axis, rayOrigin, rayDirection, &hit)) return false;
      const Vector direction = unit(hit - g.origin);
      if (Vec3Length(direction) < 0.5f) return false;
      const float angle = signedAngle(drag.lastDirection, direction, drag.axis);
      drag.lastDirection = direction;
      if (angle == 0.0f || !std::isfinite(angle)) return false;
      delta = rotationAbout(drag.axis, angle, g.origin);
      Matrix turned;
      MatrixMultiplyAliasSafe(matrix, delta, &turned);
      // The pivot stays exactly where it was.
      turned[3] = matrix[3], turned[7] = matrix[7], turned[11] = matrix[11];
      matrix = turned;
      return true;
    }
    case Kind::Scale: {
      const float reach =
          (mouse.x - g.originPixel.x) * drag.screenAxis.x + (mouse.y - g.originPixel.y) * drag.screenAxis.y;
      const float ratio = std::max(reach / drag.startReach, kMinScaleRatio);
      const float factor = ratio / drag.appliedRatio;
      if (factor == 1.0f || !std::isfinite(factor)) return false;
      drag.appliedRatio = ratio;
      const int a = axisOf(drag.handle);
      double before[16], inverse[16];
      for (int i = 0; i < 16; ++i) before[i] = matrix[i];
      for (int r = 0; r < 3; ++r) matrix[r * 4 + a] *= factor;
      if (invert(before, inverse))
        for (int r = 0; r < 4; ++r)
          for (int col = 0; col < 4; ++col) {
            double v = 0;
            for (int k = 0; k < 4; ++k) v += (double)matrix[r * 4 + k] * inverse[k * 4 + col];
            delta[r * 4 + col] = (float)v;
          }
      return true;
    }
  }
  return false;
}

// ---- drawing ---------------------------------------------------------------------------------

ImU32 handleColour(int h, int highlighted) {
  if (h == highlighted) return kHighlightColour;
  const int a = axisOf(h);
  return a < 0 ? kScreenRingColour : kAxisColours[a];
}

void drawHandles(const Gizmo& g, int highlighted) {
  ImDrawList* list = drawList();
  // Rings behind arrows and boxes.
  for (int h : {6, 3, 4, 5}) {
    const Handle& handle = g.handles[h];
    if (!handle.shown) continue;
    const ImU32 colour = handleColour(h, highlighted);
    if (h == 6) {
      list->AddCircle(g.originPixel, kScreenRingRadius * g.armPixels, colour, kRingSegments, 2.0f);
      continue;
    }
    bool whole = true;
    for (int k = 0; k <= kRingSegments; ++k) whole = whole && handle.ringVisible[k];
    if (whole) {
      list->AddPolyline(handle.ring, kRingSegments + 1, colour, 0, kRingThickness);
      continue;
    }
    for (int k = 0; k < kRingSegments; ++k)
      if (handle.ringVisible[k] && handle.ringVisible[k + 1])
        list->AddLine(handle.ring[k], handle.ring[k + 1], colour, kRingThickness);
  }
  for (int h : {7, 8, 9}) {
    const Handle& handle = g.handles[h];
    if (!handle.shown) continue;
    const ImU32 colour = handleColour(h, highlighted);
    list->AddLine(handle.base, handle.tip, colour, 1.5f);
    list->AddRectFilled(ImVec2(handle.tip.x - kScaleBoxHalf, handle.tip.y - kScaleBoxHalf),
                        ImVec2(handle.tip.x + kScaleBoxHalf, handle.tip.y + kScaleBoxHalf), colour);
  }
  for (int h : {0, 1, 2}) {
    const Handle& handle = g.handles[h];
    if (!handle.shown) continue;
    const ImU32 colour = handleColour(h, highlighted);
    list->AddLine(handle.base, handle.tip, colour, 3.0f);
    const ImVec2 d(handle.tip.x - handle.base.x, handle.tip.y - handle.base.y);
    const float l = std::sqrt(d.x * d.x + d.y * d.y);
    if (l <= 0) continue;
    // The head ends at the tip, so it stays clear of the scale box further out.
    const ImVec2 u(d.x / l, d.y / l), n(-u.y, u.x);
    const float head = std::min(12.0f, l);
    const ImVec2 back(handle.tip.x - u.x * head, handle.tip.y - u.y * head);
    list->AddTriangleFilled(handle.tip, ImVec2(back.x + n.x * 6.0f, back.y + n.y * 6.0f),
                            ImVec2(back.x - n.x * 6.0f, back.y - n.y * 6.0f), colour);
  }
}

ImU32 withAlpha(ImU32 colour, float alpha) {
  return (colour & ~IM_COL32_A_MASK) | ((ImU32)(alpha * 255.0f + 0.5f) << IM_COL32_A_SHIFT);
}

ImGuiID callId(int call) { return ImHashData(&call, sizeof(call), ImHashStr("##Manipulator")); }

// The mouse may reach the handles: over the window that draws them (or over none), with no other
// widget hovered or held. Handles drawn beside the rectangle (a node just outside the camera's
// view) are grabbed there too: a press on them must not fall through to the window, which would
// move instead.
bool mouseFree(ImGuiID id) {
  const ImGuiContext& context = *GImGui;
  if (context.ActiveId != 0 && context.ActiveId != id) return false;
  if (context.HoveredId != 0 && context.HoveredId != id) return false;
  const ImGuiWindow* hovered = context.HoveredWindow;
  const ImGuiWindow* current = context.CurrentWindow;
  return !hovered || (current && hovered->RootWindow == current->RootWindow);
}

}  // namespace

// ---- calls -------------------------------------------------------------------------------------

void BeginFrame() {
  State& s = sync();
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("gizmo", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoInputs |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                   ImGuiWindowFlags_NoMove);
  s.drawList = ImGui::GetWindowDrawList();
  ImGui::End();
  ImGui::PopStyleVar(3);
  s.rectSet = true;
  s.x = 0, s.y = 0, s.width = io.DisplaySize.x, s.height = io.DisplaySize.y;
}

void SetDrawlist(ImDrawList* list) { sync().drawList = list ? list : ImGui::GetWindowDrawList(); }

void SetRect(float x, float y, float width, float height) {
  State& s = sync();
  s.rectSet = true;
  s.x = x, s.y = y, s.width = width, s.height = height;
}

bool WorldToScreen(const Matrix& view, const Matrix& projection, const Vector& point, float* x, float* y) {
  sync();
  const Projector c = makeProjector(view, projection);
  ImVec2 p;
  if (!project(c, point, &p)) return false;
  *x = p.x, *y = p.y;
  return true;
}

void DrawGrid(const Matrix& view, const Matrix& projection, const Matrix& model, float gridSize) {
  if (!(gridSize > 0) || !std::isfinite(gridSize)) return;
  sync();
  // The model goes into the projection once: grid points go from the plane straight to clip space.
  const Projector world = makeProjector(view, projection);
  if (world.width <= 0 || world.height <= 0) return;
  Projector c = world;
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += world.viewProjection[r * 4 + k] * (double)model[k * 4 + col];
      c.viewProjection[r * 4 + col] = v;
    }
  ImDrawList* list = drawList();
  const int lines = (int)std::min(std::floor(gridSize / kGridStep), 10000.0f);
  const ImU32 grey = withAlpha(IM_COL32(160, 160, 160, 255), kGridAlpha);
  auto line = [&](Vector a, Vector b, ImU32 colour) {
    Clip ca = toClip(c, a), cb = toClip(c, b);
    if (!clipSegment(ca, cb)) return;
    list->AddLine(toScreen(c, ca), toScreen(c, cb), colour, 1.0f);
  };
  for (int i = -lines; i <= lines; ++i) {
    const float at = (float)i * kGridStep;
    // Lines along z at each x, then along x at each z; the two through the origin in the axis
    // colours.
    line(Vector(at, 0, -gridSize), Vector(at, 0, gridSize), i == 0 ? withAlpha(kAxisColours[2], kGridAlpha) : grey);
    line(Vector(-gridSize, 0, at), Vector(gridSize, 0, at), i == 0 ? withAlpha(kAxisColours[0], kGridAlpha) : grey);
  }
}

bool Manipulate(const Matrix& view, const Matrix& projection, unsigned operation, Mode mode, Matrix& matrix,
                Matrix* delta) {
  State& s = sync();
  const int call = s.calls++;
  Matrix change;
  setIdentity(change);
  if (delta) *delta = change;
  s.lastShown = 0;
  const bool mine = s.dragging && s.drag.call == call;
  Gizmo g;
  if (!buildGizmo(view, projection, matrix, mode, g)) {
    if (mine) s.dragging = false;
    return false;
  }
  layOut(g, matrix, operation);
  for (int h = 0; h < kHandleCount; ++h)
    if (g.handles[h].shown) s.lastShown |= 1u << h;
  if (s.lastShown) lastGizmo() = g;

  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiID id = callId(call);
  const Matrix before = matrix;
  int highlighted = -1;
  if (mine) {
    s.drag.lastFrame = s.frame;
    ImGui::KeepAliveID(id);
    continueDrag(g, s.drag, io.MousePos, matrix, change);
    highlighted = s.drag.handle;
    s.over = true;
    if (!io.MouseDown[0]) {
      s.dragging = false;
      s.releaseFrame = s.frame;
      if (GImGui->ActiveId == id) ImGui::ClearActiveID();
    }
  } else if (!s.dragging && mouseFree(id)) {
    const int hovered = hitTest(g, io.MousePos);
    if (hovered >= 0) {
      s.over = true;
      highlighted = hovered;
      ImGui::SetHoveredID(id);
      if (io.MouseClicked[0] && beginDrag(g, matrix, hovered, io.MousePos, s.drag)) {
        s.dragging = true;
        s.drag.call = call;
        s.drag.lastFrame = s.frame;
        ImGui::SetActiveID(id, GImGui->CurrentWindow);
      }
    }
  }
  drawHandles(g, highlighted);
  const bool changed = std::memcmp(before.m, matrix.m, sizeof(before.m)) != 0;
  if (!changed) setIdentity(change);
  if (delta) *delta = change;
  return changed;
}

bool IsUsing() {
  const State& s = sync();
  return s.dragging || s.releaseFrame == s.frame;
}

bool IsOver() { return sync().over; }

bool HandleScreenPoint(unsigned operation, float* x, float* y) {
  const State& s = sync();
  for (int h = 0; h < kHandleCount; ++h)
    if (operation == (1u << h)) {
      ImVec2 at;
      if (!(s.lastShown & operation) || !grabPoint(lastGizmo(), h, &at)) return false;
      *x = at.x, *y = at.y;
      return true;
    }
  return false;
}

}  // namespace Manipulator
