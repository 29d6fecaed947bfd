// The particle container and the family base: the slot and emission counts, the node matrix,
// and the lifecycle step on lavapipe with test-only emitters and modifiers spliced into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "engine/core/event_log.h"
#include "engine/graph/registry.h"
#include "engine/shaders/shader.h"
#include "fx/common/raytrace_bindings.h"
#include "fx/common/scene_services.h"
#include "fx/modifiers/modifierfactormuladdfx.h"
#include "fx/modifiers/modifierfactornoisefx.h"
#include "fx/particles/particlemodifierattractorfx.h"
#include "fx/particles/particlemodifierswirlfx.h"
#include "fx/particles/particlemodifiervelocityfx.h"
#include "particle_test_nodes.h"
#include "support/gpu/particles_fixture.h"
#include "support/log_capture.h"

namespace {

// The device storage range used for lavapipe here: 128 << 20 is 134217728 bytes, and at 16 bytes
// of state per slot that allows 8388608 slots, the cap the count tests below expect.
constexpr uint64_t kLavapipeRange = uint64_t(128) << 20;

// The frame's pending emission is rate times time step truncated toward zero: 27 x 0.1 = 2.7 gives
// 2, 500 / 60 = 8.33 gives 8 and 0.5 x 1 gives 0. An emitter without a source, a zero step, and a
// negative, NaN or infinite rate all give 0, while a finite product past the int32 range saturates
// at its maximum.
TEST(ParticleCounts, PendingIsTheTruncatedProductOrNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float rate, delta;
    bool source;
    int32_t pending;
  } cases[] = {{27.0f, 0.1f, true, 2},
               {500.0f, 1.0f / 60.0f, true, 8},
               {500.0f, 1.0f / 60.0f, false, 0},
               {500.0f, 0.0f, true, 0},
               {100.0f, 0.1f, true, 10},
               {0.5f, 1.0f, true, 0},
               {-100.0f, 0.1f, true, 0},
               {std::nanf(""), 0.1f, true, 0},
               {inf, 0.1f, true, 0},
               {3.0e38f, 1.0f, true, std::numeric_limits<int32_t>::max()}};
  // The streamed rate and delta name the failing case, since several cases share a pending count.
  for (const Case& c : cases)
    EXPECT_EQ(particleEmissionPending(c.rate, c.delta, c.source), c.pending) << c.rate << " x " << c.delta;
}

// Buffers hold at least 64 elements, so -1, 0 and 63 all get 64, while 65 and above are kept as
// they are.
TEST(ParticleCounts, ElementsAreAtLeast64AndSlotsFitOneStorageBinding) {
  for (auto [count, elements] : {std::pair{-1, 64u}, {0, 64u}, {63, 64u}, {64, 64u}, {65, 65u}, {30000, 30000u}})
    EXPECT_EQ(particleElementCount(count), elements) << count;
  EXPECT_EQ(particleMaxCountForRange(kLavapipeRange), 8388608);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int count;
  } cases[] = {{-1.0, 0},      {std::nan(""), 0},    {-inf, 0},           {0.0, 0}, {256.9, 256}, {1e9, 8388608},
               {inf, 8388608}, {8388608.0, 8388608}, {8388609.0, 8388608}};
  // Clamping a requested count maps negative, NaN, -inf and 0 to 0, truncates 256.9 to 256, and
  // caps 1e9, +inf and 8388609 at the range's 8388608.
  for (const Case& c : cases) EXPECT_EQ(particleClampCount(c.value, kLavapipeRange), c.count) << c.value;
}

// Groups are 64 slots wide, with at most 65535 groups in a row before a second row starts. For
// example, 100 slots take ceil(100 / 64) = 2 groups, 4194240 = 65535 x 64 fills exactly one row,
// and one slot more needs a second row. 8388608 / 64 = 131072 groups, which takes three rows.
TEST(ParticleCounts, DispatchCoversEverySlotInRowsTheDeviceAllows) {
  struct Case {
    int count;
    uint32_t x, y;
  } cases[] = {{0, 0, 0},   {-5, 0, 0},      {1, 1, 1},           {64, 1, 1},          {100, 2, 1},
               {256, 4, 1}, {30000, 469, 1}, {4194240, 65535, 1}, {4194241, 65535, 2}, {8388608, 65535, 3}};
  for (const Case& c : cases) {
    uint32_t groups[2];
    particleDispatchGroups(c.count, 64, 1, 65535, groups);
    EXPECT_EQ(groups[0], c.x) << c.count;
    EXPECT_EQ(groups[1], c.y) << c.count;
    // Whatever the shape, groups x rows x 64 must reach the count, so no slot is left unstepped.
    EXPECT_GE(uint64_t(groups[0]) * groups[1] * 64, uint64_t(std::max(c.count, 0))) << c.count;
  }
}

// The point (1, 1, 1) scaled by the radius (2, 1, 1) becomes (2, 1, 1), and the position (5, 0, 0)
// moves it to (7, 1, 1), which shows the scale is applied before the translation.
TEST(ParticleFamily, ScaledTransformScalesByRadiusThenTranslates) {
  const float position[3] = {5.0f, 0.0f, 0.0f}, radius[3] = {2.0f, 1.0f, 1.0f};
  const Matrix m = modifierNodeTransformScaled(position, radius);
  const float p[3] = {1.0f, 1.0f, 1.0f};
  float out[3];
  // The matrix is read row-major with the translation in the fourth column of each row, so each
  // row is dotted with (p, 1).
  for (int r = 0; r < 3; ++r) out[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
  EXPECT_FLOAT_EQ(out[0], 7.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  EXPECT_FLOAT_EQ(out[2], 1.0f);
  EXPECT_FLOAT_EQ(m[15], 1.0f);
}

// A modifier's code runs only for a live particle. An emitter's code runs only for a dead slot,
// and only after that slot takes one from the shared pending count with atomicAdd, so exactly the
// pending number of dead slots are filled. The {Name} placeholder is left for the container to
// fill in.
TEST(ParticleFamily, SnippetFramesTestLifeAndTakeFromPending) {
  EXPECT_EQ(particleModifierCodeSnippet("particle_modifier_swirl({Name}_params, p, id);"),
            "\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\tparticle_modifier_swirl({Name}_params, p, id);\n\t}\n}\n\n");
  EXPECT_EQ(particleEmitterCodeSnippet("emit();"),
            "\n\n{\n\tif (!prt_is_alive(p.state))\n\t{\n\t\tint pending = atomicAdd({Name}_params.pending, -1);\n"
            "\t\tif (pending > 0)\n\t\t{\n\t\t\temit();\n\t\t}\n\t}\n}\n\n");
  EXPECT_EQ(snippetDeclarations({"a.glsl", "b.glsl"}, "KillParams", SnippetBlockKind::Uniform),
            "\n\n#include <a.glsl>\n#include <b.glsl>\n\nlayout (std140, row_major) uniform {Name}\n{\n\t"
            "KillParams {Name}_params;\n};\n\n");
  // The storage kind declares a buffer block instead of the std140 uniform block shown above.
  EXPECT_NE(snippetDeclarations({}, "P", SnippetBlockKind::Storage).find(") buffer {Name}"), std::string::npos);
}

// A non-null address that the test only compares against; no real partition stands behind it.
RaytracePartition* fakePartition() { return reinterpret_cast<RaytracePartition*>(uintptr_t(0x1000)); }
RaytracePartition* noPartition() { return nullptr; }
// Read through the projectTraces hook, so flipping it between the checks changes what the hook
// reports.
bool fakeTraces = false;
bool fakeProjectTraces() { return fakeTraces; }

TEST(ParticleRaytrace, OnlyAProjectWithARaytracerReadsThePlayersPartition) {
  SceneServiceHooks hooks;
  hooks.partition = &fakePartition;
  hooks.projectTraces = &fakeProjectTraces;
  // The install returns the hooks it replaced, so the test can put them back at the end and leave
  // later tests unaffected.
  const SceneServiceHooks saved = sceneServicesInstall(hooks);
  fakeTraces = false;
  EXPECT_EQ(sceneProjectPartition(), nullptr);  // the player's partition belongs to another project
  fakeTraces = true;
  EXPECT_EQ(sceneProjectPartition(), fakePartition());
  // The project traces, but the player reports no partition, so the lookup must still give null.
  hooks.partition = &noPartition;
  sceneServicesInstall(hooks);
  EXPECT_EQ(sceneProjectPartition(), nullptr) << "a project that traces with no player has no partition";
  fakeTraces = false;
  sceneServicesInstall(saved);
}

// Builds test-only family nodes through the family's create function and registers each with the
// fixture's add.
class ParticleContainer : public ParticlesTest {
 protected:
  template <class T>
  T* node(const std::string& name) {
    return add(static_cast<T*>(particleFamilyCreate<T>(name)));
  }
};

TEST_F(ParticleContainer, CreationPublishesTheRecordAndSizesTheBuffers) {
  auto* c = add(static_cast<particlecontainerfx*>(particlecontainerfx::Create("Smoke")));
  ASSERT_NE(c->LifecycleProgram(), nullptr);
  EXPECT_EQ(c->LifecycleProgram()->error, 0u);
  ASSERT_NE(particlecontainerfx::StatisticsProgram(), nullptr);
  EXPECT_EQ(particlecontainerfx::StatisticsProgram()->error, 0u);
  ASSERT_EQ(c->outputs.size(), 1u);
  EXPECT_EQ(c->outputs[0]->name, "particles");
  ASSERT_EQ(c->outputs[0]->record, c->Record());
  EXPECT_EQ(c->Record()->name, "Smoke/internal/output");
  EXPECT_EQ(c->Record()->container, c);
  EXPECT_EQ(c->modifierPin->acceptedTypes,
            (std::vector<int>{ResourceType_ParticleModifier, ResourceType_ModifierFactor}));

  // "max particles" (and "Position History") recreate the buffers; the value is written back
  // when it had to change.
  struct Case {
    // The fields are: the requested "max particles", the "Position History" flag, the value
    // expected to be written back, the expected slot count, and the buffer elements after the
    // minimum of 64 is applied.
    float value, history;
    float written;
    int count;
    uint64_t elements;
  } cases[] = {{30000, 0, 30000, 30000, 30000},      {-1, 0, 0, 0, 64},      {0, 1, 0, 0, 64}, {100, 1, 100, 100, 100},
               {1e9f, 0, 8388608, 8388608, 8388608}, {256, 0, 256, 256, 256}};
  for (const Case& k : cases) {
    // History is set before the change to "max particles" is signalled, so the same recreate
    // decides whether the previous-positions buffer exists.
    c->positionHistory.value[0] = k.history;
    c->maxParticles.value[0] = k.value;
    c->VariableChanged(&c->maxParticles);
    const ParticleBuffers& b = c->Buffers();
    EXPECT_EQ(c->maxParticles.value[0], k.written) << k.value;
    EXPECT_EQ(b.count, k.count) << k.value;
    ASSERT_TRUE(b.positions && b.states) << k.value;
    // Positions take 12 bytes per element (three floats) and states take 16 (four floats), counted
    // over elements rather than slots. For example, a count of 0 still gives 64 x 16 bytes of
    // state.
    EXPECT_EQ(b.positions->size, k.elements * 12) << k.value;
    EXPECT_EQ(b.states->size, k.elements * 16) << k.value;
    EXPECT_EQ(b.prevPositions != nullptr, k.history > 0.5f) << k.value;
    if (b.prevPositions) {
      EXPECT_EQ(b.prevPositions->size, k.elements * 12);
    }
  }
}

// At 100 per second and a 0.1 s step, 10 particles are born each frame, all at the emitter's
// origin x = 1.
TEST_F(ParticleContainer, EmittersFillExactlyTheirPendingCountOfDeadSlots) {
  particlecontainerfx* c = makeContainer("c", 256);
  auto* emitter = node<TestEmitter>("e");
  emitter->origin[0] = 1.0f;
  emitter->rate = 100.0f;
  link(emitter, c);

  frame(c, {0.0f, 0.1f});
  ParticleSlots s = read(c);
  EXPECT_EQ(s.live(), 10);
  for (int i = 0; i < s.count; ++i)
    if (s.alive(i)) {
      EXPECT_EQ(s.x(i), 1.0f) << i;
    }
  frame(c, {0.1f, 0.1f});
  EXPECT_EQ(read(c).live(), 20);
  // The step counter still rises to 3 here, because the step runs even when nothing is emitted.
  frame(c, {0.2f, 0.0f});  // paused: the step runs, nothing is emitted
  EXPECT_EQ(read(c).live(), 20);
  EXPECT_EQ(c->stepsDispatched, 3u);
  emitter->hasSource = false;
  // Without a source the pending count is 0, so the live count stays at 20.
  frame(c, {0.2f, 0.1f});
  EXPECT_EQ(read(c).live(), 20);

  // More pending than dead slots: every slot lives, the rest is lost.
  emitter->hasSource = true;
  emitter->rate = 10000.0f;
  // 10000 x 0.1 = 1000 are pending, but only 236 slots are dead, so the surplus goes unused.
  frame(c, {0.3f, 0.1f});
  EXPECT_EQ(read(c).live(), 256);
}

// 100 slots are one full group of 64 plus 36 more. With 500 pending, all 100 coming alive shows
// that the partial second group was stepped.
TEST_F(ParticleContainer, EverySlotIsSteppedWhenTheCountIsNoWholeNumberOfWorkgroups) {
  particlecontainerfx* c = makeContainer("c", 100);
  auto* emitter = node<TestEmitter>("e");
  emitter->rate = 5000.0f;
  link(emitter, c);
  frame(c, {0.0f, 0.1f});
  EXPECT_EQ(read(c).live(), 100);
}

// 1e9 is clamped to the device's cap, and a rate of 1e9 over 0.1 s leaves more pending than slots,
// so every slot must come alive.
TEST_F(ParticleContainer, TheLargestContainerStepsEverySlot) {
  particlecontainerfx* c = makeContainer("c", 0);
  c->maxParticles.value[0] = 1e9f;
  c->VariableChanged(&c->maxParticles);
  ASSERT_EQ(c->Buffers().count, particleMaxCountForRange(particleDeviceStorageRange()));
  auto* emitter = node<TestEmitter>("e");
  emitter->rate = 1e9f;
  link(emitter, c);
  frame(c, {0.0f, 0.1f});
  EXPECT_EQ(read(c).live(), c->Buffers().count);
}

// The broken node is linked last, so popping the last link removes it. InputDisconnected then lets
// the next frame rebuild without it, and the step resumes.
TEST_F(ParticleContainer, ASpliceThatDoesNotBuildStopsTheStepUntilOneDoes) {
  particlecontainerfx* c = makeContainer("c", 64);
  auto* emitter = node<TestEmitter>("e");
  link(emitter, c);
  frame(c, {0.0f, 0.1f});
  EXPECT_EQ(c->stepsDispatched, 1u);

  auto* broken = node<TestBroken>("broken");
  link(broken, c);
  frame(c, {0.1f, 0.1f});
  frame(c, {0.2f, 0.1f});
  EXPECT_TRUE(c->spliceFailed);
  EXPECT_EQ(c->stepsDispatched, 1u);

  c->modifierPin->links.pop_back();
  c->InputDisconnected(c->modifierPin->id);
  frame(c, {0.3f, 0.1f});
  EXPECT_FALSE(c->spliceFailed);
  EXPECT_EQ(c->stepsDispatched, 2u);
}

// With two consumers in a frame, the step still runs only once per frame. With "external update"
// set, frames do not step at all and only drive does. The count of 5 is the three earlier frames
// plus the two driven steps.
TEST_F(ParticleContainer, ConsumersStepOnceAFrameAndExternalUpdateLeavesItToTheDriver) {
  particlecontainerfx* c = makeContainer("c", 256);
  auto* emitter = node<TestEmitter>("e");
  emitter->rate = 100.0f;
  link(emitter, c);
  for (int f = 0; f < 3; ++f) frame(c, {0.1f * float(f), 0.1f}, /*consumers=*/2);
  EXPECT_EQ(c->stepsDispatched, 3u);
  EXPECT_EQ(read(c).live(), 30);

  c->externalUpdate.value[0] = 1.0f;
  for (int f = 3; f < 6; ++f) frame(c, {0.1f * float(f), 0.1f}, 2);
  EXPECT_EQ(c->stepsDispatched, 3u);
  EXPECT_EQ(read(c).live(), 30);

  // The driver's steps: its own times, the first one resetting.
  drive(c, {10.0f, 0.1f}, /*reset=*/true);
  EXPECT_EQ(read(c).live(), 10);  // reset, then the frame's pending count emitted
  drive(c, {10.1f, 0.1f});
  EXPECT_EQ(c->stepsDispatched, 5u);
  EXPECT_EQ(read(c).live(), 10);  // the count is restored only by the next upload
}

// Four links made in one frame give four "initiated" lines but a single injection after the last
// of them. Each node is named VM0 to VM3 in link order, and its params buffer is listed in that
// same order.
TEST_F(ParticleContainer, ModifiersAreSplicedInLinkOrderWithOneRebuild) {
  particlecontainerfx* c = makeContainer("c", 256);
  frame(c, {0.0f, 0.1f});  // the creation's rebuild
  ui_event_log_clear(event_log());
  const uint32_t rebuilds = c->rebuildsRun;

  auto* emitter = node<TestEmitter>("e");
  emitter->origin[0] = 1.0f;
  auto* twice = node<TestModifier>("twice");
  twice->scale = 2.0f;
  auto* plusOne = node<TestModifier>("plus one");
  plusOne->offset = 1.0f;
  auto* thrice = node<TestModifier>("thrice");
  thrice->scale = 3.0f;
  link(emitter, c);
  for (TestModifier* m : {twice, plusOne, thrice}) link(m, c);

  LogCapture log;
  frame(c, {0.1f, 0.1f});
  EXPECT_EQ(c->rebuildsRun, rebuilds + 1);
  const std::string& events = event_log().text;
  const auto occurrences = [&](const std::string& needle) {
    int n = 0;
    for (size_t at = events.find(needle); at != std::string::npos; at = events.find(needle, at + 1)) ++n;
    return n;
  };
  // The log was cleared above, so the first thing logged must be a rebuild request.
  EXPECT_EQ(events.find("Rebuild program initiated\n"), 0u);
  EXPECT_EQ(occurrences("Rebuild program initiated\n"), 4);  // a line per link made
  EXPECT_EQ(occurrences("Rebuild shader. Inject particle modifiers\n"), 1);
  EXPECT_GT(events.find("Rebuild shader. Inject particle modifiers\n"), events.rfind("Rebuild program initiated\n"));
  EXPECT_EQ(log.count("current modifier block:<"), 1);
  const std::string& block = c->transformBlock;
  const size_t vm[4] = {block.find("VM0_params.pending"), block.find("VM1_params.scale"), block.find("VM2_params"),
                        block.find("VM3_params.offset")};
  for (size_t at : vm) EXPECT_NE(at, std::string::npos);
  EXPECT_TRUE(vm[0] < vm[1] && vm[1] < vm[2] && vm[2] < vm[3]);
  EXPECT_EQ(block.find("{Name}"), std::string::npos);
  EXPECT_EQ(c->paramsBuffers,
            (std::vector<GpuBuffer*>{emitter->params, twice->params, plusOne->params, thrice->params}));

  // Emitted at x = 1, then ((1 * 2) + 1) * 3 within the same step.
  ParticleSlots s = read(c);
  EXPECT_EQ(s.live(), 10);
  for (int i = 0; i < s.count; ++i)
    if (s.alive(i)) {
      EXPECT_FLOAT_EQ(s.x(i), 9.0f) << i;
    }

  // A later frame without a change on the input does not rebuild.
  frame(c, {0.2f, 0.1f});
  EXPECT_EQ(c->rebuildsRun, rebuilds + 1);
}

TEST_F(ParticleContainer, ThreeFamilyModifiersAreNamedVM0ToVM2InOneRecompile) {
  particlecontainerfx* c = makeContainer("c", 256);
  frame(c, {0.0f, 0.1f});
  const uint32_t rebuilds = c->rebuildsRun;
  ui_event_log_clear(event_log());
  link(add(particlemodifiervelocityfx::Create("velocity")), c);
  link(add(particlemodifierattractorfx::Create("attractor")), c);
  link(add(particlemodifierswirlfx::Create("swirl")), c);
  frame(c, {0.1f, 0.1f});
  frame(c, {0.2f, 0.1f});
  EXPECT_EQ(c->rebuildsRun, rebuilds + 1);
  EXPECT_FALSE(c->spliceFailed);
  EXPECT_EQ(c->stepsDispatched, 3u);
  const std::string& block = c->transformBlock;
  const size_t at[3] = {block.find("VM0_params.velocity"), block.find("particle_modifier_attractor(VM1_params"),
                        block.find("particle_modifier_swirl(VM2_params")};
  for (size_t a : at) EXPECT_NE(a, std::string::npos) << block;
  EXPECT_TRUE(at[0] < at[1] && at[1] < at[2]);
  EXPECT_EQ(block.find("VM3"), std::string::npos);
  const std::string& events = event_log().text;
  EXPECT_LT(events.rfind("Rebuild program initiated\n"), events.find("Rebuild shader. Inject particle modifiers\n"));
  EXPECT_EQ(events.find("Rebuild shader. Inject particle modifiers\n"),
            events.rfind("Rebuild shader. Inject particle modifiers\n"));
}

// The noise factor is linked before the mul-add factor, so its override to 1 is replaced by the
// mul-add's 0.5 before the velocity modifier reads the factor.
TEST_F(ParticleContainer, ModifierFactorsScaleTheModifiersThatFollowThem) {
  particlecontainerfx* c = makeContainer("c", 64);
  auto* emitter = node<TestEmitter>("e");
  auto* half = add(static_cast<modifierfactormuladdfx*>(modifierfactormuladdfx::Create("half")));
  half->multiply.value[0] = 0.5f;
  half->add.value[0] = 0.0f;
  auto* velocity = add(static_cast<particlemodifiervelocityfx*>(particlemodifiervelocityfx::Create("v")));
  velocity->velocity.value[0] = 1.0f;
  // The noise factor reads the transforms; with a value scale of 0 it overrides the factor with 1.
  auto* noise = add(static_cast<modifierfactornoisefx*>(modifierfactornoisefx::Create("noise")));
  noise->modifierFunction.value[0] = float(ModifierFunction_Override);
  noise->valueScale.value[0] = 0.0f;
  noise->valueOffset.value[0] = 1.0f;
  link(emitter, c);
  link(noise, c);
  link(half, c);
  link(velocity, c);
  // The test emitter's births are 0 s old (born at the step's end): the velocity moves them over
  // the whole of the next step.
  frame(c, {0.0f, 0.1f});
  ASSERT_FALSE(c->spliceFailed);
  // With a rate of 0, the second frame adds no births, so only the first frame's 10 are moved.
  emitter->rate = 0.0f;
  frame(c, {0.1f, 0.1f});
  const ParticleSlots s = read(c);
  ASSERT_EQ(s.live(), 10);
  for (int i = 0; i < s.count; ++i) {
    if (s.alive(i)) {
      EXPECT_FLOAT_EQ(s.x(i), 1.0f * 0.1f * 0.5f) << i;  // velocity x time step x factor
    }
  }
}

TEST_F(ParticleContainer, ARebuildOfDependenciesWaitsTenStepsAndLoadingOne) {
  particlecontainerfx* c = makeContainer("c", 64);
  frame(c, {0.0f, 0.1f});
  ASSERT_EQ(c->rebuildCountdown, 0);
  const uint32_t first = c->rebuildsRun;
  c->RebuildDependencies();
  EXPECT_EQ(c->rebuildCountdown, 10);
  for (int f = 1; f <= 9; ++f) {
    frame(c, {0.1f * float(f), 0.1f}, /*consumers=*/3);  // calls after the first of a frame do not count
    if (f == 5) c->RebuildDependencies();                // already counting: left as it is
  }
  EXPECT_EQ(c->rebuildsRun, first);
  frame(c, {1.0f, 0.1f});
  EXPECT_EQ(c->rebuildsRun, first + 1);
  c->VariablesLoaded();
  frame(c, {1.1f, 0.1f});
  EXPECT_EQ(c->rebuildsRun, first + 2);
}

// Births start at age 0, so two steps later they are 0.2 s old, below the 0.25 s lifetime. The
// next step takes them to 0.3 s, and they die.
TEST_F(ParticleContainer, ParticlesDieByKillOrPastTheirLifetimeAndAResetClearsAll) {
  particlecontainerfx* c = makeContainer("c", 256);
  auto* emitter = node<TestEmitter>("e");
  emitter->rate = 100.0f;
  link(emitter, c);
  c->maxLifetime.value[0] = 0.25f;
  frame(c, {0.0f, 0.1f});
  emitter->rate = 0.0f;
  frame(c, {0.1f, 0.1f});
  frame(c, {0.2f, 0.1f});
  ParticleSlots s = read(c);
  EXPECT_EQ(s.live(), 10);
  for (int i = 0; i < s.count; ++i)
    if (s.alive(i)) {
      // The first float of a slot's state is its age.
      EXPECT_NEAR(s.states[size_t(i) * 4], 0.2f, 1e-5f) << i;
    }
  frame(c, {0.3f, 0.1f});
  EXPECT_EQ(read(c).live(), 0);

  emitter->rate = 100.0f;
  frame(c, {0.4f, 0.1f});
  EXPECT_EQ(read(c).live(), 10);
  emitter->rate = 0.0f;
  drive(c, {0.5f, 0.1f}, /*reset=*/true);
  s = read(c);
  EXPECT_EQ(s.live(), 0);
  // A reset zeroes every state float, not just the alive flag.
  for (float v : s.states) EXPECT_EQ(v, 0.0f);

  auto* kill = node<TestKill>("kill");
  link(kill, c);
  emitter->rate = 100.0f;
  frame(c, {0.6f, 0.1f});
  // The seven steps are the five frames from 0.0 to 0.4, the driven reset, and the frame at 0.6.
  // The kill modifier removes the same step's births, so none stay alive.
  EXPECT_EQ(c->stepsDispatched, 7u);
  EXPECT_EQ(read(c).live(), 0);
}

// One +1 modifier moves each particle per step. The frame at 0.0 emits at 1 and moves it to 2, and
// the next step keeps 2 as the previous position while moving to 3.
TEST_F(ParticleContainer, HistoryHoldsThePositionsOfTheStepBeforeAndSwapsOnlyWhenTimeMoves) {
  particlecontainerfx* c = makeContainer("c", 64);
  c->positionHistory.value[0] = 1.0f;
  c->VariableChanged(&c->positionHistory);
  auto* emitter = node<TestEmitter>("e");
  emitter->origin[0] = 1.0f;
  emitter->rate = 100.0f;
  auto* plusOne = node<TestModifier>("plus one");
  plusOne->offset = 1.0f;
  link(emitter, c);
  link(plusOne, c);

  frame(c, {0.0f, 0.1f});  // emitted at 1, moved to 2
  emitter->rate = 0.0f;
  frame(c, {0.1f, 0.1f});  // 3, the step before 2
  ParticleSlots s = read(c);
  ASSERT_EQ(s.live(), 10);
  for (int i = 0; i < s.count; ++i)
    if (s.alive(i)) {
      EXPECT_EQ(s.x(i), 3.0f) << i;
      EXPECT_EQ(s.previous[size_t(i) * 3], 2.0f) << i;
    }
  // A zero time step still runs the modifier, giving 4, but keeps the previous position at 2.
  frame(c, {0.2f, 0.0f});  // paused: the step runs in place, no swap
  s = read(c);
  for (int i = 0; i < s.count; ++i)
    if (s.alive(i)) {
      EXPECT_EQ(s.x(i), 4.0f) << i;
      EXPECT_EQ(s.previous[size_t(i) * 3], 2.0f) << i;
    }
}

TEST_F(ParticleContainer, WithoutARaytracerInTheProjectTheStepReadsStandIns) {
  particlecontainerfx* c = makeContainer("c", 64);
  link(node<TestRaytraceReader>("reader"), c);
  frame(c, {0.0f, 0.1f});
  frame(c, {0.1f, 0.1f});
  EXPECT_EQ(c->stepsDispatched, 2u);
  const ParticleSlots s = read(c);
  for (int i = 0; i < s.count; ++i) EXPECT_EQ(s.y(i), 0.0f) << i;
}

// Zero slots dispatch no step, yet the creation rebuild still runs, and the state buffer keeps its
// 64-element minimum.
TEST_F(ParticleContainer, NoSlotsDispatchNothing) {
  particlecontainerfx* c = makeContainer("c", 0);
  link(node<TestEmitter>("e"), c);
  frame(c, {0.0f, 0.1f});
  EXPECT_EQ(c->stepsDispatched, 0u);
  EXPECT_EQ(c->rebuildsRun, 1u);  // the countdown still runs
  EXPECT_EQ(c->Buffers().states->size, 64u * 16u);
}

}  // namespace
