// The path generator.
#include "fx/instancing/instancingpathfx.h"

#include <algorithm>

#include "engine/graph/registry.h"
#include "engine/renderer/deferred/params.h"
#include "engine/scene/debug_draw.h"
#include "fx/common/timeline_keys.h"

void install_instancingpathfx() { component_registry_install(instancingpathfx::kTypeIndex, &instancingpathfx::Create); }

namespace {
// Keyed values are sampled at 100 timeline frames per second.
constexpr float kFramesPerSecond = 100.0f;
// How far ahead the path's direction is taken, in seconds.
constexpr float kLookAhead = 0.05f;

// Samples a keyed variable at a timeline frame and keeps the first three of the four sampled
// components; at 100 frames per second, t = 0.3 s is frame 30.
Vector evaluateVector(Cvar* cvar, float frame) {
  float v[4];
  sceneTimelineEvaluate(cvar, frame, v);
  return {v[0], v[1], v[2]};
}
}  // namespace

EngineComponent* instancingpathfx::Create(const std::string& name) { return new instancingpathfx(name); }

instancingpathfx::instancingpathfx(const std::string& name) : InstancingGeneratorNode(kTypeIndex, name) {
  OpenVariables();
  TransformVariables::Registration placement;
  placement.capitalised = true;
  placement.keyable = true;
  // Position, rotation and scale are registered keyable because each replica samples them at its
  // own time.
  transform.Register(placement);
  CvarTreeRegisterInt(&replicas, "Replicas", 10);
  CvarTreeRegisterFloat(&timeBase, "Time Base", 0.0f, 0.0f, 500.0f);
  CvarTreeRegisterFloat(&timeStep, "Time Step", 0.1f, 0.0f, 5.0f);
  replicas.animatable = timeBase.animatable = timeStep.animatable = true;
  CloseVariables();
  AddModifierInput();
  // The output's set starts at the clamped Replicas count; PlaceReplicas reserves again every
  // frame.
  AddInstOutput(instancingClampCount(replicas.value[0]));
  MakeProgram("shaders/instance_modifiers/process_modifiers.comp");
  UpdatePinLists();
}

void instancingpathfx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  PassRegistration registration(
      [this](Camera*, Matrix const* world, Renderer::Pass pass, const FrameContext&) {
        // Placement runs only in the Geometry pass; the world matrix, or the local one without it,
        // is used only for the outline.
        if (pass == Renderer::Geometry) Generate(world ? *world : transform.LocalMatrix());
      },
      this, transform.LocalMatrix());
  registration.kind = kPassKindDefault;
  registry->passes.push_back(std::move(registration));
}

uint32_t instancingpathfx::PlaceReplicas() {
  // At least one replica is tried even when Replicas is 0 or negative.
  const uint32_t n = std::max<uint32_t>(instancingClampCount(replicas.value[0]), 1);
  buffers->Reserve(n);
  const float step = timeStep.value[0], base = timeBase.value[0];
  uint32_t placed = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // With Time Step 0.1 and Time Base 0, replica 3 samples frame 30 and looks ahead to frame 35.
    const float t = float(i) * step + base;
    // A negative time skips the replica; records stay packed because `placed`, not i, picks the
    // slot, while i still goes with each record.
    if (t < 0.0f) continue;
    const float frame = t * kFramesPerSecond;
    const Vector p = evaluateVector(&position, frame);
    const Vector r = evaluateVector(&rotation, frame);
    const Vector s = evaluateVector(&scale, frame);
    const Vector ahead = evaluateVector(&position, (t + kLookAhead) * kFramesPerSecond);
    Matrix facing;
    MatrixIdentity(&facing);
    const Vector direction = ahead - p;
    // On a still stretch (under 0.01 units moved in 0.05 s) the facing stays identity instead of
    // looking along a near-zero vector.
    if (Vec3Length(direction) > 0.01f) {
      Matrix look;
      MatrixLookAtRoll(&look, Vector(), direction, r.z);
      // The look-at from the origin along the direction, rolled by the keyed z rotation, is
      // inverted to turn the replica along the path.
      inverse_orthogonal_transform(look, &facing);
    }
    Matrix scaled;
    MatrixIdentity(&scaled);
    scaled[0] = s.x;
    scaled[5] = s.y;
    scaled[10] = s.z;
    Matrix euler, faced, placedMatrix;
    MatrixFromEulerDegrees(&euler, r.x, r.y, r.z);
    MatrixMultiplyAliasSafe(scaled, facing, &faced);
    MatrixMultiplyAliasSafe(faced, euler, &placedMatrix);
    // Scale sits on the diagonal and the position goes into elements 3, 7 and 11 after both
    // products, so neither rotation moves it.
    placedMatrix[3] = p.x;
    placedMatrix[7] = p.y;
    placedMatrix[11] = p.z;
    buffers->WriteRecord(placed++, placedMatrix, i);
  }
  // The set shrinks to the placed count, and both parameter words take it because every record is
  // already written on the CPU.
  buffers->Reserve(placed);
  buffers->SetParams(placed, placed);
  return placed;
}

void instancingpathfx::Generate(const Matrix& world) {
  debugDrawRegister(this, nullptr, world, world, debugBoxHalfUnit, DebugDrawShape_Box);
  PlaceReplicas();
  StepModifierText();
  // Only the placements that moved since the last frame go up.
  buffers->PrepareRecords(ModifiersRewriteRecords());
  RunModifiers(ResourceSet(), TextureSet());
  ReportModifierStatus();
}
