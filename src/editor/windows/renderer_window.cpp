// The "Renderer" window: the viewport with its controls, picking and manipulators.
#include "editor/windows/renderer_window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "editor/layout.h"
#include "editor/node_editor.h"
#include "editor/ui_textures.h"
#include "editor/widgets/manipulator.h"
#include "editor/widgets/node_canvas.h"
#include "engine/api/grd_texture.h"
#include "engine/core/timer.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/ids.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "fx/common/viewport_hooks.h"
#include "sequencer/sequencer.h"

namespace {

// The hooks that mouse() forwards presses, releases and drags to; both pointers start null, and
// each unset one is skipped, so nothing is forwarded until rendererWindowMouseHooksInstall sets
// them.
RendererWindowMouseHooks mouseHooks;
// A copy of the view built by the latest ui_renderer_window call, assigned only after ImGui::End,
// so it includes that frame's manipulators and in-use flag.
RendererWindowView lastView;

// Indexed by settings.bboxMode, which the "BBox" combo writes and viewportSetDisplay receives at
// the end of every window call.
const char* const kBBoxModes[] = {"None", "All", "Selected"};
// Indexed by settings.image through the "Main" combo; the order here is the index the scene player
// receives.
const char* const kImageBuffers[] = {"Composite",
                                     "Albedo",
                                     "Normals",
                                     "Roughness",
                                     "Lighting",
                                     "VXLighting",
                                     "Lighting + VXLighting",
                                     "VXOcclusion",
                                     "Material",
                                     "RTMask",
                                     "Raytrace",
                                     "Raytrace Transparency",
                                     "Volumetric Fog",
                                     "Particles",
                                     "Component Tags",
                                     "Debug Image"};
// Adding or removing a name without changing the header's count stops the build, so saved settings
// cannot index past either list.
static_assert(IM_ARRAYSIZE(kBBoxModes) == kRendererWindowBBoxModes &&
                  IM_ARRAYSIZE(kImageBuffers) == kRendererWindowImages,
              "the state file's ranges are the window's lists");

// The current project with its resources and components, put back when the scope ends.
class ScopedProject {
 public:
  // The three globals are captured before projectMakeCurrent changes them; with a null project
  // they are saved and restored unchanged.
  explicit ScopedProject(Project* project)
      : project_(currentProject), resources_(currentResources), components_(currentComponents) {
    if (project) projectMakeCurrent(project);
  }
  // All three are restored even if making the project current replaced only some of them.
  ~ScopedProject() {
    currentProject = project_;
    currentResources = resources_;
    currentComponents = components_;
  }
  // Copying is deleted so the saved globals are restored exactly once.
  ScopedProject(const ScopedProject&) = delete;
  ScopedProject& operator=(const ScopedProject&) = delete;

 private:
  Project* project_;
  ResourceManager* resources_;
  std::vector<EngineComponent*>* components_;
};

// Linear search of this branch's own variables only; children are not searched.
bool branchHolds(const CvarTreeNode* node, const Cvar* cvar) {
  return std::find(node->cvars.begin(), node->cvars.end(), cvar) != node->cvars.end();
}

// Depth-first, node before children, so the first branch in pre-order that lists the variable
// wins; a null tree yields null.
CvarTreeNode* branchHolding(CvarTreeNode* node, const Cvar* cvar) {
  if (!node) return nullptr;
  if (branchHolds(node, cvar)) return node;
  for (CvarTreeNode* child : node->children)
    if (CvarTreeNode* found = branchHolding(child, cvar)) return found;
  return nullptr;
}

// The variable's owner (or nearest owning ancestor) in the component's tree; the component itself
// when the variable sits in no branch of it.
EngineComponent* ownerOf(EngineComponent* component, Cvar* cvar) {
  CvarTreeNode* branch = branchHolding(component->GetCvarTree(), cvar);
  // A branch with no owner also falls back to the component, so the result is never null for a
  // non-null component.
  EngineComponent* owner = branch ? CvarTreeFindOwner(branch) : nullptr;
  return owner ? owner : component;
}

// Checks all elements of m.m; a single NaN or infinity makes the whole matrix unusable.
bool finite(const Matrix& m) {
  for (float v : m.m)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

// Returns the old pair by value so a caller can reinstall it later.
RendererWindowMouseHooks rendererWindowMouseHooksInstall(const RendererWindowMouseHooks& hooks) {
  const RendererWindowMouseHooks previous = mouseHooks;
  mouseHooks = hooks;
  return previous;
}

// The reference stays valid across frames, but its contents are replaced at the end of every
// window call.
const RendererWindowView& rendererWindowLastView() { return lastView; }

// The texture size is recorded and image cleared before any check, so a failed placement still
// reports the size and never leaves a stale rectangle.
bool rendererWindowPlaceImage(int tw, int th, float W, float H, float cx, float cy, RendererWindowView& view) {
  view.image = false;
  view.textureWidth = tw;
  view.textureHeight = th;
  if (tw <= 0 || th <= 0) return false;
  // When the region is shorter than the texture, both sides scale by H/th; otherwise both stay
  // native, so the image is never enlarged and keeps its aspect. Example: 1920x1080 in H=720 gives
  // 1280x720; 800x600 in H=720 stays 800x600.
  const float w = std::min(float(tw) * H / float(th), float(tw));
  const float h = std::min(H, float(th));
  // Written as negations so a NaN, zero or negative height (H <= 0) also fails.
  if (!(w > 0.0f) || !(h > 0.0f)) return false;
  view.width = w;
  view.height = h;
  // Centres the rectangle in the region: with W=1280 and w=800 the image starts 240 pixels right
  // of the cursor.
  view.left = cx + W / 2 - w / 2;
  view.top = cy + H / 2 - h / 2;
  view.image = true;
  return true;
}

// Inverts the placement scale. Example: a 1920-wide texture shown 1280 wide at left=100, mouse
// x=740, gives (640)*1920/1280 = 960; y is measured down from the image's top edge.
bool rendererWindowPickPosition(const RendererWindowView& view, float mouseX, float mouseY, int* x, int* y) {
  // Guards both divisions; an unplaced view writes nothing to x and y.
  if (!view.image || !(view.width > 0.0f) || !(view.height > 0.0f)) return false;
  const float px = (mouseX - view.left) * float(view.textureWidth) / view.width;
  const float py = (mouseY - view.top) * float(view.textureHeight) / view.height;
  // A NaN or infinite mouse position returns false rather than writing a meaningless pixel.
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  // Far outside the image the position stays far outside rather than wrapping.
  *x = int(std::clamp(px, -1e9f, 1e9f));
  *y = int(std::clamp(py, -1e9f, 1e9f));
  return true;
}

// Example: position, rotation and scale present with "Transform World Space" on gives translate
// and rotate in world mode, no scale; with it off, all three in local mode.
RendererWindowOperations rendererWindowOperations(const Cvar* position, const Cvar* rotation, const Cvar* scale,
                                                  bool worldSpace) {
  RendererWindowOperations ops;
  ops.translate = position != nullptr;
  ops.rotate = rotation != nullptr;
  ops.scale = scale != nullptr && !worldSpace;
  // Since scale is only offered with world space off, local always equals !worldSpace.
  ops.local = ops.scale || !worldSpace;
  return ops;
}

// Treats m as row-major with translation in the last column; column c of the upper 3x3 is an axis
// whose length is that axis's scale. Example: a diagonal of 2, 3, 4 gives scale 2, 3, 4.
RendererWindowTransform rendererWindowSplitTransform(const Matrix& m) {
  RendererWindowTransform out;
  if (!finite(m)) return out;
  out.position[0] = m[3];
  out.position[1] = m[7];
  out.position[2] = m[11];
  float length[3];
  for (int c = 0; c < 3; ++c) length[c] = std::sqrt(m[c] * m[c] + m[4 + c] * m[4 + c] + m[8 + c] * m[8 + c]);
  // valid is set before the column check, so a finite matrix with a collapsed axis still yields a
  // usable position while turnedAndScaled stays false.
  out.valid = true;
  for (float l : length)
    if (!(l >= kRendererWindowMinColumn) || !std::isfinite(l)) return out;
  Matrix rotation;
  MatrixIdentity(&rotation);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rotation[r * 4 + c] = m[r * 4 + c] / length[c];
  Sequencer::MatrixToEulerDegrees(rotation, out.rotation);
  for (int c = 0; c < 3; ++c) out.scale[c] = length[c];
  // Scale is filled before this test, so only the rotation's finiteness decides whether rotation
  // and scale may be written.
  out.turnedAndScaled =
      std::isfinite(out.rotation[0]) && std::isfinite(out.rotation[1]) && std::isfinite(out.rotation[2]);
  return out;
}

bool rendererWindowInvert(const Matrix& m, Matrix* out) {
  // Cofactors of the 4 by 4 matrix (row-major), then the adjugate over the determinant; in double,
  // so a badly scaled but invertible placement keeps its precision.
  double a[16], inv[16];
  for (int i = 0; i < 16; ++i) a[i] = m[i];
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
           a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
           a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
           a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
            a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
           a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
           a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
           a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
            a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] + a[13] * a[2] * a[7] -
           a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
           a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
            a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
            a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] - a[9] * a[2] * a[7] +
           a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] + a[8] * a[2] * a[7] -
           a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] - a[8] * a[1] * a[7] +
            a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] -
            a[8] * a[2] * a[5];
  // Determinant by expansion along the first row, reusing the cofactors already in inv[0], inv[4],
  // inv[8] and inv[12].
  const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  // A placement scaled to (nearly) nothing has no usable inverse.
  if (!std::isfinite(det) || std::fabs(det) < 1e-18) return false;
  Matrix result;
  // The float conversion can overflow for a nearly singular matrix; the check that follows catches
  // that instead of handing back infinities.
  for (int i = 0; i < 16; ++i) result[i] = float(inv[i] / det);
  if (!finite(result)) return false;
  *out = result;
  return true;
}

bool rendererWindowWriteBack(EngineComponent* component, const DebugDrawEntry& entry, const Matrix& manipulated,
                             Cvar* position, Cvar* rotation, Cvar* scale, bool autoKeys, int frame) {
  if (!component) return false;
  Matrix inverseWorld;
  // Either failure returns before any variable is touched, so a bad frame leaves the component as
  // it was.
  if (!finite(manipulated) || !rendererWindowInvert(entry.placement, &inverseWorld)) return false;
  Matrix change;  // manipulated * inverse(world)
  // If the manipulator did not move, manipulated equals the placement and change is the identity,
  // so the result below is just the local matrix.
  MatrixMultiply(inverseWorld, &change, manipulated);
  // The local matrix the change is applied to; for a camera node it is replaced just below.
  Matrix base = entry.firstMatrix;
  if (viewportPosedByTracks(component) && position && rotation) {
    // A camera node's pose comes from its tracks at the cursor, not from last frame's matrix.
    float p[4], r[4];
    // Only the first three channels of each evaluated track are used.
    Sequencer::EvaluateCvar(position, float(frame), p);
    Sequencer::EvaluateCvar(rotation, float(frame), r);
    Matrix turn;
    MatrixFromEulerDegrees(&turn, r[0], r[1], r[2]);
    MatrixMultiply(turn, &base, MatrixTranslation(p[0], p[1], p[2]));
  }
  Matrix result;  // change * base
  MatrixMultiply(base, &result, change);
  RendererWindowTransform parts = rendererWindowSplitTransform(result);
  if (!parts.valid) return false;

  // At most three variables: position, rotation, scale.
  Cvar* written[3] = {};
  int count = 0;
  // Copies the three values into the variable and records it for the notifications and keys below.
  const auto write = [&](Cvar* cvar, const float(&values)[3]) {
    if (!cvar) return;
    for (int i = 0; i < 3; ++i) cvar->value[i] = values[i];
    written[count++] = cvar;
  };
  write(position, parts.position);
  // Without a usable rotation and scale only position is written, so a collapsed axis cannot write
  // zeros into rotation or scale.
  if (parts.turnedAndScaled) {
    write(rotation, parts.rotation);
    // A change that scales no axis (a move or a turn) keeps the scale as it was: taken back out
    // of the matrix it would come out a float step off (0.99999988 for 1).
    bool scales = false;
    for (int c = 0; c < 3; ++c) {
      const float length =
          std::sqrt(change[c] * change[c] + change[4 + c] * change[4 + c] + change[8 + c] * change[8 + c]);
      // An axis counts as scaled when its length differs from 1 by more than 1e-5: a drag from 1
      // to 1.00002 scales, 1.000001 does not.
      scales = scales || std::fabs(length - 1.0f) > 1e-5f;
    }
    if (!scales && scale) std::copy_n(scale->value, 3, parts.scale);
    write(scale, parts.scale);
  }
  // Owners are told only after every value is written, so each notification sees the complete new
  // transform.
  for (int i = 0; i < count; ++i) ownerOf(component, written[i])->VariableChanged(written[i]);
  if (autoKeys)
    for (int i = 0; i < count; ++i) {
      // Keys are added only to variables that already have keyframes; an unkeyed variable changes
      // without gaining a track.
      if (!written[i]->animatable || !Sequencer::HasKeyframes(written[i])) continue;
      // A variable without an id gets a fresh one before the sequencer keys it.
      if (written[i]->uuid == 0) written[i]->uuid = uuidNext();
      Sequencer::SetKeyframe(written[i], frame);
    }
  // False when nothing was written, such as no position variable and an unusable split.
  return count > 0;
}

namespace {

// The arrows move the shown project's camera controller.
void cameraKeys() {
  const ImGuiIO& io = ImGui::GetIO();
  Project* shown = Sequencer::GetCurrentProject();
  if (!shown) return;
  // The controller is moved with the shown project current; the scope restores the previous one on
  // each return below.
  const ScopedProject scope(shown);
  CameraController* controller = shown->cameraController;
  // Keys typed into a widget and Ctrl chords, such as Ctrl+D for attaching the camera, do not move
  // the camera.
  if (!controller || io.WantCaptureKeyboard || io.KeyCtrl) return;
  const float s = io.KeyShift ? 5.0f : 1.0f;
  const struct {
    ImGuiKey key;
    Vector move;
  } keys[] = {{ImGuiKey_DownArrow, {0, 0, -s}},
              {ImGuiKey_UpArrow, {0, 0, s}},
              {ImGuiKey_LeftArrow, {-s, 0, 0}},
              {ImGuiKey_RightArrow, {s, 0, 0}}};
  // Each held arrow moves the camera once per frame, so two arrows combine and speed follows the
  // frame rate.
  for (const auto& k : keys) {
    if (!ImGui::IsKeyDown(ImGui::GetKeyIndex(k.key))) continue;
    Vector move = k.move;
    controller->MoveLocal(move);
  }
}

// The line of controls.
void controlsLine(RendererWindowSettings& settings, const ImageBufferResource* shown) {
  const ImGuiIO& io = ImGui::GetIO();
  // The line wraps where the window ends, so every control stays within reach.
  UiFlow flow;
  // snprintf truncates an over-long buffer name instead of overflowing.
  char text[160];
  std::snprintf(text, sizeof text, "Qualifier:%d Ctrl:%d", io.KeyAlt ? 1 : 0, io.KeyCtrl ? 1 : 0);
  flow.next(UiFlow::textWidth(text));
  ImGui::TextUnformatted(text);
  flow.next(UiFlow::labelledWidth(100, "BBox"));
  ImGui::SetNextItemWidth(100);
  // The combo writes the chosen index straight into the settings that viewportSetDisplay receives.
  ImGui::Combo("BBox", &settings.bboxMode, kBBoxModes, IM_ARRAYSIZE(kBBoxModes));
  flow.next(UiFlow::labelledWidth(100, "Main"));
  ImGui::SetNextItemWidth(100);
  // The final 20 is the popup height in items, enough to list all sixteen buffers without
  // scrolling.
  ImGui::Combo("Main", &settings.image, kImageBuffers, IM_ARRAYSIZE(kImageBuffers), 20);
  flow.next(UiFlow::checkboxWidth("Transform World Space"));
  ImGui::Checkbox("Transform World Space", &settings.worldSpace);
  flow.next(UiFlow::checkboxWidth("Grid"));
  ImGui::Checkbox("Grid", &settings.grid);
  flow.next(UiFlow::checkboxWidth("Gizmos"));
  ImGui::Checkbox("Gizmos", &settings.gizmos);
  std::snprintf(text, sizeof text, "Image Buffer:%s", shown ? shown->name.c_str() : "<None>");
  // 150 pixels of space before it on the same line (the gap counts item spacing on both sides).
  flow.next(UiFlow::textWidth(text), 150.0f - ImGui::GetStyle().ItemSpacing.x);
  ImGui::TextUnformatted(text);
}

// The manipulators over the selected registry entries; true when one is in use.
bool manipulators(const RendererWindowSettings& settings, RendererWindowView& view) {
  // Manipulators need the image rectangle to draw in, so without an image none are shown or used.
  if (debugDrawRegistry.empty() || !view.image) return false;
  Manipulator::BeginFrame();
  bool used = false;
  bool first = true;
  // Auto keys only apply while the show's timer is paused.
  const bool autoKeys = autoKeyframes && System::Timer::timeSource.paused != 0;
  for (const auto& [id, entry] : debugDrawRegistry) {
    // Only selected, flagged entries of the current project get a manipulator.
    if (entry.project != currentProject || !entry.flag || !entry.selected) continue;
    EngineComponent* component = nodeEditorFindComponent(id);
    if (!component) continue;
    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    if (!component->GetTransformVariables(position, rotation, scale)) continue;
    const RendererWindowOperations ops = rendererWindowOperations(position, rotation, scale, settings.worldSpace);
    if (!ops.any()) continue;
    // An entry's value is used as its camera; entries without one use the project's renderer
    // camera.
    const Camera* camera = static_cast<const Camera*>(entry.value);
    if (!camera && currentProject && currentProject->renderer) camera = &currentProject->renderer->camera;
    if (!camera) continue;

    // Separates each manipulator's widget ids by component id.
    ImGui::PushID(id);
    Manipulator::SetDrawlist(ImGui::GetWindowDrawList());
    Manipulator::SetRect(view.left, view.top, view.width, view.height);
    // The grid is drawn once, with the first manipulated entry's camera, so with nothing
    // manipulable selected no grid appears.
    if (first && settings.grid) {
      Matrix identity;
      MatrixIdentity(&identity);
      Manipulator::DrawGrid(camera->view, camera->projection, identity, 10000.0f);  // a line every 100
    }
    first = false;
    // Works on a copy, leaving entry.placement intact as the world matrix that write-back inverts.
    Matrix matrix = entry.placement;
    unsigned operation = 0;
    if (ops.translate) operation |= Manipulator::TRANSLATE;
    if (ops.rotate) operation |= Manipulator::ROTATE;
    if (ops.scale) operation |= Manipulator::SCALE;
    const bool changed = Manipulator::Manipulate(camera->view, camera->projection, operation,
                                                 ops.local ? Manipulator::LOCAL : Manipulator::WORLD, matrix);
    RendererWindowManipulator shown;
    shown.componentId = id;
    shown.translate = ops.translate;
    shown.rotate = ops.rotate;
    shown.scale = ops.scale;
    shown.local = ops.local;
    // The reported origin comes from the unmoved placement, not from this frame's manipulated
    // matrix.
    Manipulator::WorldToScreen(camera->view, camera->projection,
                               Vector(entry.placement[3], entry.placement[7], entry.placement[11]), &shown.origin[0],
                               &shown.origin[1]);
    const unsigned arrows[3] = {Manipulator::TRANSLATE_X, Manipulator::TRANSLATE_Y, Manipulator::TRANSLATE_Z};
    // Arrow tips are filled only when translating; otherwise they stay zero.
    for (int axis = 0; axis < 3; ++axis)
      if (ops.translate)
        Manipulator::HandleScreenPoint(arrows[axis], &shown.arrowTip[axis][0], &shown.arrowTip[axis][1]);
    // Every manipulator shown this frame is reported, whether in use or not.
    view.manipulators.push_back(shown);
    // The kit's in-use state is one for all calls: only the call whose matrix moved writes back,
    // so the other selected nodes are neither told nor keyed.
    if (Manipulator::IsUsing()) {
      used = true;
      if (changed)
        rendererWindowWriteBack(component, entry, matrix, position, rotation, scale, autoKeys, sequencerFrame);
    }
    ImGui::PopID();
  }
  return used;
}

// Ctrl+release over the image picks the component under the picking position.
void pick() {
  // Picking runs with the shown project current so the viewport answers for it; the scope restores
  // the previous project on return.
  Project* shown = Sequencer::GetCurrentProject();
  if (!shown) return;
  const ScopedProject scope(shown);
  EngineComponent* picked = viewportPickedComponent();
  if (!picked) return;
  if (nodeEditor) {
    // The editor's selection is emptied before the debug-draw selection is cleared and the picked
    // component selected, so the pick replaces rather than adds.
    nodeEditor->MakeProjectContextCurrent();
    NodeCanvas::ClearSelection();
    nodeEditor->selectedNodeIds.clear();
  }
  debugDrawClear();
  if (nodeEditor) nodeEditor->SelectComponent(picked);
}

// The mouse over the image (or held by the viewport).
void mouse(RendererWindowSettings& settings, const RendererWindowView& view) {
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 m = io.MousePos;
  // Half-open bounds: the pixel at left+width is outside the image.
  const bool over = view.image && ImGui::IsWindowHovered() && m.x >= view.left && m.y >= view.top &&
                    m.x < view.left + view.width && m.y < view.top + view.height;
  // Once a press started over the image, the drag keeps being forwarded after the mouse leaves it,
  // until release.
  if (!over && !settings.holdsMouse) return;
  const bool released = ImGui::IsMouseReleased(ImGuiMouseButton_Left) || ImGui::IsMouseReleased(ImGuiMouseButton_Right);
  // With Ctrl nothing is forwarded; a left release picks, and any release ends a hold.
  if (io.KeyCtrl) {
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) pick();
    if (released) settings.holdsMouse = false;
    return;
  }
  const struct {
    ImGuiMouseButton button;
    int forwarded;
  } buttons[] = {{ImGuiMouseButton_Left, 0}, {ImGuiMouseButton_Right, 2}};
  for (const auto& b : buttons) {
    if (ImGui::IsMouseClicked(b.button)) {
      settings.holdsMouse = true;
      if (mouseHooks.button) mouseHooks.button(b.forwarded, 4, int(m.x), int(m.y));
    }
    if (ImGui::IsMouseReleased(b.button)) {
      settings.holdsMouse = false;
      // The release is reported at the press position, not where the mouse is now.
      const ImVec2 at = io.MouseClickedPos[b.button];
      if (mouseHooks.button) mouseHooks.button(b.forwarded, 3, int(at.x), int(at.y));
    }
  }
  // Motion is forwarded every frame while held, even when the mouse has not moved.
  if (settings.holdsMouse && mouseHooks.motion) mouseHooks.motion(int(m.x), int(m.y));
}

}  // namespace

void ui_renderer_window(RendererWindowSettings& settings, const char* title) {
  RendererWindowView view;
  // Camera keys.
  cameraKeys();
  // The window, 1280 x 720 on first use.
  if (!(GImGui->NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSize))
    ImGui::SetNextWindowSize(ImVec2(1280, 720), ImGuiCond_FirstUseEver);
  // Without docking the viewport stands for the dock space's main view: it stays behind every
  // window that floats over it, also when it is clicked.
  ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Pushed to the back every frame, so floating windows stay in front of the viewport even after
  // it is clicked.
  ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
  ImGui::BeginGroup();
  const std::vector<ImageBufferResource*> records = get_image_buffer_resources();
  if (!records.empty()) {
    // The last record the player may present.
    ImageBufferResource* shown = nullptr;
    // Later records win, so the last one not excluded from presentation is shown.
    for (ImageBufferResource* record : records)
      if (!record->excludedFromPresentation) shown = record;
    TextureDesc* texture = shown ? shown->colour : nullptr;
    // The line of controls.
    controlsLine(settings, shown);
    // Without an image, or without room for it, neither it nor the picking position.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const ImVec2 far = ImGui::GetWindowContentRegionMax();
    if (texture &&
        rendererWindowPlaceImage(int(texture->width), int(texture->height), far.x, far.y, cursor.x, cursor.y, view)) {
      // Reserves layout space for the drawn image so later items go below it.
      ImGui::Dummy(ImVec2(float(view.textureWidth) * far.y / float(view.textureHeight), far.y));
      // The UVs run from (0,1) to (1,0), drawing the texture flipped vertically.
      ui_draw_texture(ImGui::GetWindowDrawList(), texture, ImVec2(view.left, view.top),
                      ImVec2(view.left + view.width, view.top + view.height), ImVec2(0, 1), ImVec2(1, 0));
      // The picking position and the overlay switch.
      const ImGuiIO& io = ImGui::GetIO();
      // Picking position, Ctrl+D and the overlay switch reach the viewport only when the shown
      // project is the current one.
      if (Sequencer::GetCurrentProject() == currentProject) {
        int x = 0, y = 0;
        if (rendererWindowPickPosition(view, io.MousePos.x, io.MousePos.y, &x, &y)) viewportSetPickPosition(x, y);
        // The false stops key repeat, so holding Ctrl+D attaches the camera once.
        if (io.KeyCtrl && !io.WantCaptureKeyboard && ImGui::IsKeyPressed(GLFW_KEY_D, false)) viewportAttachCamera();
        viewportSetOverlay(settings.gizmos);
      }
    }
    // Manipulators.
    view.manipulating = manipulators(settings, view);
    // The mouse over the image, unless a manipulator holds it.
    if (!view.manipulating) mouse(settings, view);
  }
  // The window closes.
  ImGui::EndGroup();
  ImGui::End();
  // Copied after End so the stored view is complete, manipulators and in-use flag included.
  lastView = view;
  // The frames from here on show the viewport's display choices.
  viewportSetDisplay(settings.bboxMode, settings.image);
}
