// The particle emitters and modifiers stepped by a container on lavapipe: how many particles an
// emitter brings to life and where, and what each modifier does to the slots, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/lookup_textures.h"
#include "engine/shaders/shader.h"
#include "fx/common/scene_services.h"
#include "fx/particles/particleemittergeometryfx.h"
#include "fx/particles/particleemitterinstancesfx.h"
#include "fx/particles/particleemitterprimitivefx.h"
#include "fx/particles/particlemodifierattractorfx.h"
#include "fx/particles/particlemodifiercolorizefx.h"
#include "fx/particles/particlemodifiercurlfx.h"
#include "fx/particles/particlemodifierkillfx.h"
#include "fx/particles/particlemodifiernoisekillfx.h"
#include "fx/particles/particlemodifierprimitiveconstraintfx.h"
#include "fx/particles/particlemodifierswirlfx.h"
#include "fx/particles/particlemodifiervelocityfx.h"
#include "support/gpu/particles_fixture.h"

namespace {

using Vec3 = std::array<float, 3>;

constexpr Timestep kStep{0.0f, 0.1f, 0};
constexpr FrameContext kFrame{.timestep = kStep};

Vec3 slotPosition(const ParticleSlots& s, int i) { return {s.x(i), s.y(i), s.z(i)}; }

float distance(const Vec3& a, const Vec3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// The colour a live particle's state keeps in the fraction bits of w (see particle_color.glsl).
std::array<float, 4> decodeColor(float w) {
  const uint32_t k = uint32_t(std::lround((double(w) - 1.0) * 8388608.0));
  const uint32_t code = ~k & 0x7FFFFFu;
  return {float((code >> 17) & 63u) / 63.0f, float((code >> 11) & 63u) / 63.0f, float((code >> 5) & 63u) / 63.0f,
          float(code & 31u) / 31.0f};
}

// An instance generator stand-in: publishes a set on "inst" whose instances are placed at given
// translations (or with all-zero rows), with a chosen placed count.
class SetPublisher : public EngineComponent {
 public:
  explicit SetPublisher(uint32_t capacity)
      : EngineComponent(0, "Set"), set(InstancingBuffers::Create(capacity)), record("Set/internal", set.get()) {
    output = AddOutputPin("inst", ResourceType_Instancing);
    output->record = &record;
    UpdatePinLists();
  }
  ~SetPublisher() override { output->record = nullptr; }
  CvarTreeNode* GetCvarTree() override { return nullptr; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  // Instance i at translations[i] (identity rotation and scale), or all-zero rows; `placed`
  // instances counted as placed.
  void place(const std::vector<Vec3>& translations, bool zeroRows, uint32_t placed) {
    for (uint32_t i = 0; i < translations.size(); ++i) {
      Matrix m;  // all zero
      if (!zeroRows) {
        MatrixIdentity(&m);
        m[3] = translations[i][0];
        m[7] = translations[i][1];
        m[11] = translations[i][2];
      }
      set->WriteRecord(i, m, i);
    }
    set->UploadRecords();
    set->SetParams(uint32_t(translations.size()), placed);
  }

  std::unique_ptr<InstancingBuffers> set;
  InstancingResource record;
  OutputPin* output = nullptr;
};

class ParticleEmitters : public ParticlesTest {
 protected:
  void SetUp() override {
    ParticlesTest::SetUp();
    if (HasFatalFailure()) return;
    lookupTexturesCreate();  // the curve and gradient atlases the swirl and colorize sample
  }

  template <class T>
  T* make(const std::string& name) {
    return add(static_cast<T*>(T::Create(name)));
  }
  // A primitive emitter with a long life and no lifetime randomness, at `rate` per second.
  particleemitterprimitivefx* primitive(float rate) {
    auto* e = make<particleemitterprimitivefx>("Emitter");
    e->emissionRate.value[0] = rate;
    e->lifetimeRandomness.value[0] = 0.0f;
    return e;
  }
  // One frame that emits `rate` x 0.1 particles from a primitive emitter, then the emitter stops.
  ParticleSlots emitOnce(particlecontainerfx* c, particleemitterprimitivefx* e) {
    frame(c, kStep);
    e->emissionRate.value[0] = 0.0f;
    return read(c);
  }
  // The live slots of `before` with their positions there and in `after` (still alive there).
  static std::vector<std::pair<Vec3, Vec3>> moves(const ParticleSlots& before, const ParticleSlots& after) {
    std::vector<std::pair<Vec3, Vec3>> out;
    for (int i = 0; i < before.count; ++i)
      if (before.alive(i) && after.alive(i)) out.push_back({slotPosition(before, i), slotPosition(after, i)});
    return out;
  }
};

// ---- emission ------------------------------------------------------------------------------

TEST_F(ParticleEmitters, PrimitiveEmitsExactlyRateTimesDeltaPerFrame) {
  particlecontainerfx* c = makeContainer("c", 256);
  particleemitterprimitivefx* e = primitive(100.0f);
  link(e, c);
  frame(c, kStep);
  EXPECT_EQ(read(c).live(), 10);
  frame(c, kStep);
  EXPECT_EQ(read(c).live(), 20);
  // Paused: nothing more.
  frame(c, {0.2f, 0.0f, 0});
  EXPECT_EQ(read(c).live(), 20);
  // More pending than dead slots: every slot lives and nothing breaks.
  e->emissionRate.value[0] = 10000.0f;
  frame(c, kStep);
  EXPECT_EQ(read(c).live(), 256);
}

// A point emitter moving 1 unit along x a step (0.1 s) under a rising velocity of 1 unit a second:
// the births of a step are spread over it, each at its own moment, so the particles lie along the
// emitter's path, not in one heap per step, and each has risen by its own age, not by the step.
TEST_F(ParticleEmitters, BirthsOfAStepAreSpreadAlongTheEmittersPath) {
  particlecontainerfx* c = makeContainer("c", 256);
  particleemitterprimitivefx* e = primitive(100.0f);
  for (int a = 0; a < 3; ++a) e->size.value[a] = 0.0f;
  link(e, c);
  auto* v = make<particlemodifiervelocityfx>("Velocity");
  v->velocity.value[1] = 1.0f;
  for (int a = 0; a < 3; ++a) v->radius.value[a] = 100.0f;
  link(v, c);
  constexpr int kSteps = 4;
  for (int i = 0; i < kSteps; ++i) {
    e->position.value[0] = float(i);
    frame(c, {0.1f * float(i), 0.1f, 0});
  }
  const ParticleSlots s = read(c);
  ASSERT_EQ(s.live(), 10 * kSteps);
  std::vector<float> along;
  for (int i = 0; i < s.count; ++i) {
    if (!s.alive(i)) continue;
    const float age = s.states[size_t(i) * 4];
    EXPECT_NEAR(s.y(i), age, 1e-4f) << "risen by its own age";
    EXPECT_LE(age, 0.1f * kSteps + 1e-5f);
    if (age >= 0.1f * (kSteps - 1)) continue;  // the first step's: the emitter had not moved yet
    // Born at the moment the moving emitter passed its place.
    EXPECT_NEAR(s.x(i), float(kSteps - 1) - age * 10.0f, 1e-3f);
    along.push_back(s.x(i));
  }
  ASSERT_EQ(along.size(), size_t(10 * (kSteps - 1)));
  std::sort(along.begin(), along.end());
  EXPECT_LT(along.front(), 0.2f);
  EXPECT_GT(along.back(), float(kSteps - 1) - 0.2f);
  for (size_t i = 1; i < along.size(); ++i) EXPECT_LT(along[i] - along[i - 1], 0.25f) << "a gap in the stream";
}

// Points of the shapes in the world matrix of "position" (3, -1, 2), "rotation" (0, 0, 90) and
// "radius" (2, 1, 0.5): taken back into the emitter's local space, each lies within (or on) the
// unit shape scaled by half the "size".
TEST_F(ParticleEmitters, PrimitiveEmitsInsideOrOnItsShapeInTheWorldMatrix) {
  struct Case {
    const char* name;
    int primitive;  // 0 sphere, 1 cube
    bool perimeter;
  } cases[] = {
      {"sphere volume", 0, false}, {"sphere surface", 0, true}, {"box volume", 1, false}, {"box surface", 1, true}};
  const Vec3 position = {3.0f, -1.0f, 2.0f}, radius = {2.0f, 1.0f, 0.5f}, size = {1.0f, 2.0f, 1.0f};
  Matrix rotation;
  MatrixFromEulerDegrees(&rotation, 0.0f, 0.0f, 90.0f);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    particlecontainerfx* c = makeContainer(k.name, 256);
    particleemitterprimitivefx* e = primitive(2000.0f);
    for (int a = 0; a < 3; ++a) {
      e->position.value[a] = position[a];
      e->radius.value[a] = radius[a];
      e->size.value[a] = size[a];
    }
    e->rotation.value[2] = 90.0f;
    e->primitive.value[0] = float(k.primitive);
    e->perimeterOnly.value[0] = k.perimeter ? 1.0f : 0.0f;
    link(e, c);
    const ParticleSlots s = emitOnce(c, e);
    ASSERT_EQ(s.live(), 200);
    float smallest = 1e9f, largest = 0.0f;
    for (int i = 0; i < s.count; ++i) {
      if (!s.alive(i)) continue;
      // local = S^-1 R^T (world - position), then in units of the half size.
      const Vec3 d = {s.x(i) - position[0], s.y(i) - position[1], s.z(i) - position[2]};
      Vec3 u;
      for (int a = 0; a < 3; ++a)
        u[a] = (rotation[a] * d[0] + rotation[4 + a] * d[1] + rotation[8 + a] * d[2]) / radius[a] / (size[a] * 0.5f);
      const float extent = k.primitive == 0 ? std::hypot(u[0], u[1], u[2])
                                            : std::max({std::fabs(u[0]), std::fabs(u[1]), std::fabs(u[2])});
      smallest = std::min(smallest, extent);
      largest = std::max(largest, extent);
    }
    EXPECT_LE(largest, 1.0f + 1e-4f);
    if (k.perimeter) {
      EXPECT_GE(smallest, 1.0f - 1e-4f);
    } else {
      EXPECT_LT(smallest, 0.7f) << "the volume is filled, not only its surface";
    }
  }
}

TEST_F(ParticleEmitters, InstancesEmitterEmitsAtPlacedInstancesOnly) {
  const std::vector<Vec3> at = {{5, 0, 0}, {0, 5, 0}, {0, 0, 5}, {-5, 0, 0}};
  struct Case {
    const char* name;
    bool linked, zeroRows;
    uint32_t placed;
    int live;
  } cases[] = {{"nothing placed", true, false, 0, 0},
               {"first rows all zero", true, true, 4, 0},
               {"unlinked", false, false, 4, 0},
               {"four placed", true, false, 4, 10}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    particlecontainerfx* c = makeContainer(k.name, 256);
    auto* publisher = add(new SetPublisher(16));
    publisher->place(at, k.zeroRows, k.placed);
    auto* e = make<particleemitterinstancesfx>("Instances");
    e->emissionRate.value[0] = 100.0f;
    if (k.linked) {
      ASSERT_TRUE(e->ConnectInput("inst", publisher->output->id));
    }
    link(e, c);
    frame(c, kStep);
    const ParticleSlots s = read(c);
    EXPECT_EQ(s.live(), k.live);
    for (int i = 0; i < s.count; ++i) {
      if (!s.alive(i)) continue;
      const Vec3 p = slotPosition(s, i);
      EXPECT_TRUE(std::any_of(at.begin(), at.end(), [&](const Vec3& t) { return distance(p, t) < 1e-5f; }))
          << p[0] << " " << p[1] << " " << p[2];
    }
  }
}

TEST_F(ParticleEmitters, EveryInstancesEmitterWriteTakesTheNextCounterValue) {
  auto* a = make<particleemitterinstancesfx>("A");
  auto* b = make<particleemitterinstancesfx>("B");
  a->seed.value[0] = b->seed.value[0] = 0.0f;
  RenderRegistry registry;
  a->Process(&registry, &kFrame);
  b->Process(&registry, &kFrame);
  float seedA, seedB;
  std::memcpy(&seedA, a->Block() + particleemitterinstancesfx::kSeed, 4);
  std::memcpy(&seedB, b->Block() + particleemitterinstancesfx::kSeed, 4);
  EXPECT_EQ(seedB, seedA + 1.0f);
  EXPECT_EQ(float(particleemitterinstancesfx::EmissionCounter()), seedB + 1.0f);
  EXPECT_EQ(registry.functions.size(), 2u);
  // Nothing linked: the default set is bound, nothing pending.
  int32_t pending;
  std::memcpy(&pending, a->Block() + particleemitterinstancesfx::kPending, 4);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(a->ParticleRecord()->extraBuffers.size(), 3u);
}

TEST_F(ParticleEmitters, GeometryEmitterWithoutObjectsEmitsNothing) {
  particlecontainerfx* c = makeContainer("c", 256);
  auto* e = make<particleemittergeometryfx>("Geometry");
  e->emissionRate.value[0] = 100.0f;
  link(e, c);
  frame(c, kStep);
  EXPECT_EQ(c->program ? c->program->error : 1u, 0u);
  EXPECT_EQ(c->stepsDispatched, 1u);
  EXPECT_EQ(read(c).live(), 0);
}

// A scene node stand-in for the geometry emitter: an entity output and fixed object ids.
class ObjectSource : public EngineComponent {
 public:
  explicit ObjectSource(std::vector<int> ids_) : EngineComponent(0, "Source"), ids(std::move(ids_)) {
    output = AddOutputPin("entity", ResourceType_Entity);
    UpdatePinLists();
  }
  CvarTreeNode* GetCvarTree() override { return nullptr; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  std::vector<int> GetObjectIds() override { return ids; }
  std::vector<int> ids;
  OutputPin* output = nullptr;
};

template <class T>
T blockValue(const ParticleFamilyNode* node, uint32_t offset) {
  T v;
  std::memcpy(&v, node->Block() + offset, sizeof v);
  return v;
}

TEST_F(ParticleEmitters, GeometryEmitterTakesItsSourcesObjectRange) {
  auto* e = make<particleemittergeometryfx>("Geometry");
  e->emissionRate.value[0] = 50.0f;
  RenderRegistry registry;
  // No source: nothing pending, the object range stays as it was (zero).
  e->Process(&registry, &kFrame);
  EXPECT_EQ(blockValue<int32_t>(e, particleemittergeometryfx::kPending), 0);
  EXPECT_EQ(blockValue<int32_t>(e, particleemittergeometryfx::kObjectCount), 0);
  EXPECT_TRUE(registry.passes.empty()) << "a registration only while area constrained";
  auto* source = add(new ObjectSource({7, 8, 9}));
  ASSERT_TRUE(e->ConnectInput("fx_ent", source->output->id));
  e->areaConstrained.value[0] = 1.0f;
  e->Process(&registry, &kFrame);
  EXPECT_EQ(blockValue<int32_t>(e, particleemittergeometryfx::kPending), 5);
  EXPECT_FLOAT_EQ(blockValue<float>(e, particleemittergeometryfx::kRateTimesDelta), 5.0f);
  EXPECT_EQ(blockValue<int32_t>(e, particleemittergeometryfx::kFirstObject), 7);
  EXPECT_EQ(blockValue<int32_t>(e, particleemittergeometryfx::kObjectCount), 3);
  EXPECT_EQ(registry.passes.size(), 1u);
  // The source loses its objects: nothing pending, the last range kept.
  source->ids.clear();
  e->Process(&registry, &kFrame);
  EXPECT_EQ(blockValue<int32_t>(e, particleemittergeometryfx::kPending), 0);
  EXPECT_EQ(blockValue<int32_t>(e, particleemittergeometryfx::kFirstObject), 7);
}

TEST_F(ParticleEmitters, BlocksAndWireframesWrittenInTheCallbacks) {
  RenderRegistry registry;
  auto runCallbacks = [&] {
    for (PassRegistration& pass : registry.passes) pass.callback(nullptr, &pass.matrix, Renderer::Deferred, kFrame);
    registry.passes.clear();
  };
  // The primitive emitter: half the size, the emission pair, the wireframe of its shape (key 0).
  auto* e = primitive(100.0f);
  const float size[3] = {2.0f, 4.0f, 6.0f};
  std::copy(size, size + 3, e->size.value);
  for (int shape : {0, 1}) {
    SCOPED_TRACE(shape);
    e->primitive.value[0] = float(shape);
    e->Process(&registry, &kFrame);
    runCallbacks();
    EXPECT_FLOAT_EQ(blockValue<float>(e, particleemitterprimitivefx::kHalfSize + 8), 3.0f);
    EXPECT_EQ(blockValue<int32_t>(e, particleemitterprimitivefx::kPending), 10);
    EXPECT_EQ(blockValue<int32_t>(e, particleemitterprimitivefx::kPrimitive), shape);
    const DebugDrawEntry& outline = debugDrawRegistry.at(e->id);
    EXPECT_EQ(outline.value, nullptr);
    EXPECT_EQ(outline.shape, shape == 1 ? DebugDrawShape_Box : DebugDrawShape_Rings);
    EXPECT_FLOAT_EQ(outline.bounds[3], shape == 1 ? 0.5f : 0.0f);
  }
  // The swirl: degrees to radians, the z axis turned by "Angle".
  auto* w = make<particlemodifierswirlfx>("Swirl");
  w->velocity.value[0] = 180.0f;
  w->angle.value[0] = 90.0f;
  w->Process(&registry, &kFrame);
  runCallbacks();
  EXPECT_EQ(blockValue<float>(w, particlemodifierswirlfx::kVelocity), 3.1415927f);
  Matrix turn;
  MatrixFromEulerDegrees(&turn, 90.0f, 0.0f, 0.0f);
  for (int a = 0; a < 3; ++a)
    EXPECT_FLOAT_EQ(blockValue<float>(w, particlemodifierswirlfx::kAxis + 4 * a), turn[2 + 4 * a]);
  EXPECT_NEAR(std::fabs(blockValue<float>(w, particlemodifierswirlfx::kAxis + 4)), 1.0f, 1e-6f);
  // The colorize modifier without a gradient, or naming none that exists: row -1.
  auto* k = make<particlemodifiercolorizefx>("Colorize");
  for (const char* name : {"", "no such gradient"}) {
    k->colorGradient.text = name;
    k->Process(&registry, &kFrame);
    EXPECT_EQ(blockValue<int32_t>(k, particlemodifiercolorizefx::kGradientRow), -1) << name;
  }
  EXPECT_TRUE(registry.passes.empty());
}

// A hand-made ray-trace partition of two triangles, each its own submitted surface (object id 0
// and 1), read by the geometry emitter as the current project's ray tracer partition.
RaytracePartition* g_twoTriangles = nullptr;
RaytracePartition* twoTriangles() { return g_twoTriangles; }
// The project holds a ray tracer, as the scene nodes would answer.
bool projectTraces() { return true; }

class GeometryEmission : public ParticleEmitters {
 protected:
  // Triangle 0 lies in y = 0, triangle 1 in y = 5 (both wound so their normal is +y).
  static constexpr float kTriangles[2][3][3] = {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 5, 0}, {0, 5, 1}, {1, 5, 0}}};

  void SetUp() override {
    ParticleEmitters::SetUp();
    if (HasFatalFailure()) return;
    partition = std::make_unique<RaytracePartition>();
    auto make = [&](const char* name, const void* data, uint64_t bytes) {
      GpuBuffer* b = gpubufferCreateStorage(name, bytes);
      if (data) gpubufferUpdate(b, 0, bytes, data);
      buffers.push_back(b);
      return b;
    };
    uint32_t bbox[48] = {};
    bbox[8] = 2;  // counts.x: the frame's faces
    const uint32_t indices[6] = {0, 1, 2, 3, 4, 5}, faces[2] = {0, 0};
    uint32_t locations[32] = {};
    for (uint32_t s = 0; s < 2; ++s) {
      locations[16 * s + 0] = 3 * s;  // first vertex
      locations[16 * s + 1] = 3;      // vertices
      locations[16 * s + 2] = s;      // first face
      locations[16 * s + 3] = 1;      // faces
    }
    RaytracePartition& p = *partition;
    p.bboxBuffer = make("BBoxBuffer", bbox, sizeof bbox);
    p.geometryRaytrace = make("GeometryRaytrace", kTriangles, sizeof kTriangles);
    p.transformedDataIndices = make("TransformedDataIndices", indices, sizeof indices);
    p.transformedDataFaces = make("TransformedDataFaces", faces, sizeof faces);
    p.transformedDataLocation = make("TransformedDataLocationBuffer", locations, sizeof locations);
    p.voxelOcclusion = p.rtPartitioning = p.geometryIndicesList = p.geometryIndicesListTails =
        make("Zero", nullptr, 4096);
    g_twoTriangles = partition.get();
    SceneServiceHooks hooks;
    hooks.partition = &twoTriangles;
    hooks.projectTraces = &projectTraces;
    savedHooks = sceneServicesInstall(hooks);
  }
  void TearDown() override {
    freeProject();
    sceneServicesInstall(savedHooks);
    g_twoTriangles = nullptr;
    for (GpuBuffer* b : buffers) gpubufferDestroy(b);
    partition.reset();
    ParticleEmitters::TearDown();
  }

  std::unique_ptr<RaytracePartition> partition;
  std::vector<GpuBuffer*> buffers;
  SceneServiceHooks savedHooks;
};

TEST_F(GeometryEmission, BirthsLieOnTheSourcesFacesLiftedAlongTheirNormal) {
  struct Case {
    const char* name;
    bool constrained;
  } cases[] = {{"whole surface", false}, {"area constrained", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    particlecontainerfx* c = makeContainer(k.name, 256);
    auto* source = add(new ObjectSource({1}));  // the triangle at y = 5 only
    auto* e = make<particleemittergeometryfx>("Geometry");
    ASSERT_TRUE(e->ConnectInput("fx_ent", source->output->id));
    e->emissionRate.value[0] = 100.0f;
    e->lifetime.value[0] = 10.0f;
    e->surfaceDistance.value[0] = 0.25f;
    if (k.constrained) {
      // An ellipsoid around the corner (0, 5, 0): births keep within 0.6 of it; of 100 asked
      // for, those whose candidates all fell outside (or were refused by the falloff) are lost.
      e->areaConstrained.value[0] = 1.0f;
      e->emissionRate.value[0] = 1000.0f;
      const float corner[3] = {0, 5.25f, 0}, radius[3] = {0.6f, 0.6f, 0.6f};
      std::copy(corner, corner + 3, e->position.value);
      std::copy(radius, radius + 3, e->radius.value);
    }
    link(e, c);
    frame(c, kStep);
    const ParticleSlots s = read(c);
    if (k.constrained) {
      EXPECT_GT(s.live(), 10);
      EXPECT_LT(s.live(), 100);
    } else {
      EXPECT_EQ(s.live(), 10);
    }
    for (int i = 0; i < s.count; ++i) {
      if (!s.alive(i)) continue;
      EXPECT_NEAR(std::fabs(s.y(i) - 5.0f), 0.25f, 1e-5f);
      EXPECT_GE(s.x(i), -1e-5f);
      EXPECT_GE(s.z(i), -1e-5f);
      EXPECT_LE(s.x(i) + s.z(i), 1.0f + 1e-5f);
      if (k.constrained) {
        EXPECT_LE(std::hypot(s.x(i), s.z(i)), 0.6f + 1e-4f);
      }
    }
  }
}

// Every kind of emitter spreads the births of a step over it, whether it is linked above or below
// the modifiers: a still emitter under a rise of 1 unit a second, four steps of 0.1 s. Each birth
// is as old as the part of its step it lived, and has risen by exactly that much; a rise linked
// above the emitter (run before it) would leave a step's births where they were born, to go up
// together, a step's rise apart from the next step's. (The hand-made partition serves the
// geometry emitter, whose births lie on the triangle at y = 5.)
TEST_F(GeometryEmission, EveryEmitterSpreadsItsBirthsOverTheStepAboveOrBelowAModifier) {
  enum class Kind { Primitive, Geometry, Instances };
  struct Case {
    const char* name;
    Kind kind;
    bool emitterLinkedFirst;
    float bornAtY;
  } cases[] = {{"primitive above the rise", Kind::Primitive, true, 0.0f},
               {"primitive below the rise", Kind::Primitive, false, 0.0f},
               {"geometry above the rise", Kind::Geometry, true, 5.0f},
               {"geometry below the rise", Kind::Geometry, false, 5.0f},
               {"instances above the rise", Kind::Instances, true, 0.0f},
               {"instances below the rise", Kind::Instances, false, 0.0f}};
  constexpr int kSteps = 4;
  constexpr float kDelta = 0.1f;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    particlecontainerfx* c = makeContainer(k.name, 256);
    auto* rise = make<particlemodifiervelocityfx>("Rise");
    rise->velocity.value[1] = 1.0f;
    EngineComponent* emitter = nullptr;
    switch (k.kind) {
      case Kind::Primitive: {
        particleemitterprimitivefx* e = primitive(100.0f);
        for (int a = 0; a < 3; ++a) e->size.value[a] = 0.0f;
        emitter = e;
        break;
      }
      case Kind::Geometry: {
        auto* source = add(new ObjectSource({1}));
        auto* e = make<particleemittergeometryfx>("Geometry");
        ASSERT_TRUE(e->ConnectInput("fx_ent", source->output->id));
        e->emissionRate.value[0] = 100.0f;
        e->lifetime.value[0] = 10.0f;
        emitter = e;
        break;
      }
      case Kind::Instances: {
        auto* publisher = add(new SetPublisher(4));
        publisher->place({{0.0f, 0.0f, 0.0f}}, false, 1);
        auto* e = make<particleemitterinstancesfx>("Instances");
        ASSERT_TRUE(e->ConnectInput("inst", publisher->output->id));
        e->emissionRate.value[0] = 100.0f;
        e->lifetimeRandomness.value[0] = 0.0f;
        emitter = e;
        break;
      }
    }
    // The container runs its links top to bottom as the editor shows them.
    if (k.emitterLinkedFirst) {
      link(emitter, c);
      link(rise, c);
    } else {
      link(rise, c);
      link(emitter, c);
    }
    for (int i = 0; i < kSteps; ++i) frame(c, {kDelta * float(i), kDelta, 0});
    const ParticleSlots s = read(c);
    ASSERT_EQ(s.live(), 10 * kSteps);
    float youngest = kDelta, oldestOfTheLastStep = 0.0f, worst = 0.0f;
    for (int i = 0; i < s.count; ++i) {
      if (!s.alive(i)) continue;
      const float age = s.states[size_t(i) * 4];
      worst = std::max(worst, std::fabs(s.y(i) - k.bornAtY - age));
      if (age > kDelta) continue;
      youngest = std::min(youngest, age);
      oldestOfTheLastStep = std::max(oldestOfTheLastStep, age);
    }
    EXPECT_LT(worst, 1e-4f) << "a birth risen by more or less than its own age";
    // The last step's ten births lie along the whole step.
    EXPECT_LT(youngest, 0.2f * kDelta);
    EXPECT_GT(oldestOfTheLastStep, 0.8f * kDelta);
  }
}

// The line particle placement ("flat_line_particle"'s vertex stage) hands on the particle's own
// colour as the vertex colour: a program that places each vertex as that material does draws it
// as one point a pixel, in the colour placed, for the slots of a container whose particles an
// orange emitter gave life.
TEST_F(ParticleEmitters, LineParticlesTakeTheParticlesColour) {
  constexpr int kSlots = 64;
  particlecontainerfx* c = makeContainer("c", kSlots);
  particleemitterprimitivefx* e = primitive(200.0f);
  const float orange[4] = {0.8f, 0.4f, 0.1f, 1.0f};
  std::copy(orange, orange + 4, e->color.value);
  link(e, c);
  frame(c, kStep);
  const ParticleSlots s = read(c);
  ASSERT_EQ(s.live(), 20);

  ShaderProgram* program = graphicsProgram("line placement", R"(#version 460
#define PLACEMENT_LINE_PARTICLE 1
#include <shaders/materials/particle_placement.glsl>
layout(location = 0) out vec3 v_albedo;
void main() {
  bool drawn = true;
  VertexInput v = placeVertex(uint(gl_VertexIndex), 0u, drawn);
  v_albedo = v.albedo;
  // Vertex i on pixel i of a one-row target; a particle not drawn falls outside it.
  float x = drawn ? (float(gl_VertexIndex) + 0.5) / float(2 * 64) * 2.0 - 1.0 : 3.0;
  gl_Position = vec4(x, 0.0, 0.0, 1.0);
  gl_PointSize = 1.0;
}
)",
                                           R"(#version 460
layout(location = 0) in vec3 v_albedo;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(v_albedo, 1.0); }
)");
  ASSERT_EQ(program->error, 0u);
  const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  Target target = colorTarget(2 * kSlots, 1, IMAGE_TYPE_RGBA8, clear);
  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  ResourceSet set;
  bindParticleBuffers(&set, c->Buffers());
  BindBuffers(context, set);
  EXPECT_TRUE(Draw(context, DRAW_POINT_LIST, 0, 2 * kSlots, 1));
  EndRender(context);
  const std::vector<uint8_t> pixels = gpu_read_texture(target.texture->id);
  ASSERT_EQ(pixels.size(), size_t(2 * kSlots) * 4);
  int drawn = 0;
  for (int v = 0; v < 2 * kSlots; ++v) {
    const uint8_t* p = &pixels[size_t(v) * 4];
    if (!s.alive(v / 2)) {
      EXPECT_EQ(p[3], 0) << "vertex " << v << " of a dead slot";
      continue;
    }
    ++drawn;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k] / 255.0f, orange[k], 0.02f) << "vertex " << v << ", channel " << k;
  }
  EXPECT_EQ(drawn, 40);
}

// ---- modifiers -----------------------------------------------------------------------------

TEST_F(ParticleEmitters, VelocityMovesEveryLiveParticleByVelocityTimesStep) {
  particlecontainerfx* c = makeContainer("c", 256);
  particleemitterprimitivefx* e = primitive(100.0f);
  link(e, c);
  auto* v = make<particlemodifiervelocityfx>("Velocity");
  v->velocity.value[0] = 1.0f;
  link(v, c);
  const ParticleSlots before = emitOnce(c, e);
  frame(c, kStep);
  const ParticleSlots after = read(c);
  const auto moved = moves(before, after);
  ASSERT_EQ(moved.size(), 10u);
  for (const auto& [from, to] : moved) {
    EXPECT_NEAR(to[0] - from[0], 0.1f, 1e-5f);
    EXPECT_FLOAT_EQ(to[1], from[1]);
    EXPECT_FLOAT_EQ(to[2], from[2]);
  }
  // Its code has no alive test: the slots that never lived moved as well, from the origin.
  for (int i = 0; i < after.count; ++i) {
    if (before.alive(i)) continue;
    EXPECT_NEAR(after.x(i), 0.2f, 1e-5f) << i;
  }
}

TEST_F(ParticleEmitters, AttractorShortensEveryDistanceToItsPoint) {
  particlecontainerfx* c = makeContainer("c", 256);
  particleemitterprimitivefx* e = primitive(1000.0f);
  link(e, c);
  auto* a = make<particlemodifierattractorfx>("Attractor");
  const Vec3 point = {1.0f, 0.5f, 0.0f};
  for (int i = 0; i < 3; ++i) a->position.value[i] = point[i];
  a->velocity.value[0] = 2.0f;
  a->radius.value[0] = 0.3f;
  link(a, c);
  const ParticleSlots before = emitOnce(c, e);
  frame(c, kStep);
  const auto moved = moves(before, read(c));
  ASSERT_EQ(moved.size(), 100u);
  for (const auto& [from, to] : moved) {
    const float d0 = distance(from, point), d1 = distance(to, point);
    // 0.2 closer per step, never inside the radius (every particle starts outside it).
    EXPECT_NEAR(d1, std::max(d0 - 0.2f, 0.3f), 1e-4f);
    EXPECT_LT(d1, d0);
  }
}

TEST_F(ParticleEmitters, SwirlTurnsAboutItsAxisKeepingTheDistanceToIt) {
  particlecontainerfx* c = makeContainer("c", 256);
  particleemitterprimitivefx* e = primitive(500.0f);
  link(e, c);
  auto* w = make<particlemodifierswirlfx>("Swirl");
  for (int i = 0; i < 3; ++i) w->radius.value[i] = 100.0f;
  w->velocity.value[0] = 90.0f;
  w->velocityRandomness.value[0] = 0.0f;
  link(w, c);
  const ParticleSlots before = emitOnce(c, e);
  frame(c, kStep);
  const auto moved = moves(before, read(c));
  ASSERT_EQ(moved.size(), 50u);
  for (const auto& [from, to] : moved) {
    const float r0 = std::hypot(from[0], from[1]), r1 = std::hypot(to[0], to[1]);
    EXPECT_NEAR(r1, r0, 1e-4f);
    EXPECT_NEAR(to[2], from[2], 1e-5f);
    // 9 degrees a step, counter-clockwise about +z, times a falloff weight of at least 0.995.
    const double turned = std::remainder(std::atan2(to[1], to[0]) - std::atan2(from[1], from[0]), 2 * std::numbers::pi);
    if (r0 > 0.05f) {
      EXPECT_LE(turned, 0.1f * 90.0f * std::numbers::pi / 180.0 + 1e-3);
      EXPECT_GE(turned, 0.995 * 0.1f * 90.0f * std::numbers::pi / 180.0 - 1e-3);
    }
  }
}

// The curl field moves the particles inside its volume and leaves those outside alone.
TEST_F(ParticleEmitters, CurlMovesParticlesInsideItsVolumeOnly) {
  for (float centre : {0.0f, 50.0f}) {
    SCOPED_TRACE(centre);
    particlecontainerfx* c = makeContainer("c" + std::to_string(int(centre)), 256);
    particleemitterprimitivefx* e = primitive(1000.0f);
    link(e, c);
    auto* k = make<particlemodifiercurlfx>("Curl");
    k->position.value[0] = centre;
    for (int i = 0; i < 3; ++i) k->noiseScale.value[i] = 2.0f;
    link(k, c);
    const ParticleSlots before = emitOnce(c, e);
    frame(c, kStep);
    const auto moved = moves(before, read(c));
    ASSERT_EQ(moved.size(), 100u);
    int changed = 0;
    float largest = 0.0f;
    for (const auto& [from, to] : moved) {
      const float d = distance(from, to);
      ASSERT_TRUE(std::isfinite(d));
      changed += d > 1e-6f ? 1 : 0;
      largest = std::max(largest, d);
    }
    if (centre == 0.0f) {
      EXPECT_GE(changed, 95);
      EXPECT_LT(largest, 1.0f) << "a step of 0.1 at strength 1 moves a particle a fraction of a unit";
    } else {
      EXPECT_EQ(changed, 0);
    }
  }
}

TEST_F(ParticleEmitters, ColorizeSetsTheColourOfLiveParticles) {
  particlecontainerfx* c = makeContainer("c", 256);
  particleemitterprimitivefx* e = primitive(100.0f);
  link(e, c);
  auto* k = make<particlemodifiercolorizefx>("Colorize");
  const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  std::copy(orange, orange + 4, k->color.value);
  k->randomness.value[0] = 0.0f;
  link(k, c);
  const ParticleSlots s = emitOnce(c, e);
  ASSERT_EQ(s.live(), 10);
  for (int i = 0; i < s.count; ++i) {
    if (!s.alive(i)) continue;
    const std::array<float, 4> rgba = decodeColor(s.states[size_t(i) * 4 + 3]);
    for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(rgba[ch], orange[ch], 1.0f / 62.0f) << ch;
  }
}

TEST_F(ParticleEmitters, NoiseKillEndsParticlesBelowItsRange) {
  struct Case {
    float range;
    int least, most;  // live particles left of 200
  } cases[] = {{0.0f, 200, 200}, {0.5f, 1, 199}, {1.0f, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.range);
    particlecontainerfx* c = makeContainer("c" + std::to_string(k.range), 256);
    particleemitterprimitivefx* e = primitive(2000.0f);
    for (int i = 0; i < 3; ++i) e->radius.value[i] = 4.0f;
    link(e, c);
    auto* n = make<particlemodifiernoisekillfx>("NoiseKill");
    for (int i = 0; i < 3; ++i) {
      n->radius.value[i] = 1000.0f;
      n->noiseScale.value[i] = 1.0f;
    }
    n->noiseKillRange.value[0] = k.range;
    link(n, c);
    const ParticleSlots born = emitOnce(c, e);  // the noise kill already ran on them in that step
    frame(c, kStep);
    const int live = read(c).live();
    EXPECT_GE(live, k.least);
    EXPECT_LE(live, k.most);
    EXPECT_LE(live, born.live());
  }
}

// By lifetime window and factor: particles aged 0.1 to 0.2 s at a factor of 1.
TEST_F(ParticleEmitters, KillEndsParticlesInItsLifetimeWindowAtItsFactor) {
  struct Case {
    const char* name;
    float base, minLife, maxLife;
    int live;
  } cases[] = {{"defaults empty the container", 1.0f, 0.0f, 10.0f, 0},
               {"window not reached", 1.0f, 5.0f, 10.0f, 10},
               {"window passed", 1.0f, 0.0f, 0.05f, 10},
               {"factor below the base", 1.5f, 0.0f, 10.0f, 10}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    particlecontainerfx* c = makeContainer(k.name, 256);
    particleemitterprimitivefx* e = primitive(100.0f);
    link(e, c);
    EXPECT_EQ(emitOnce(c, e).live(), 10);
    auto* kill = make<particlemodifierkillfx>("Kill");
    kill->factorBase.value[0] = k.base;
    kill->minLifetime.value[0] = k.minLife;
    kill->maxLifetime.value[0] = k.maxLife;
    link(kill, c);
    frame(c, kStep);
    EXPECT_EQ(read(c).live(), k.live);
  }
}

// Every emitter and modifier spliced into one program: it builds, steps, and the inert primitive
// constraint contributes nothing.
TEST_F(ParticleEmitters, AllEmittersAndModifiersBuildIntoOneProgram) {
  particlecontainerfx* c = makeContainer("c", 256);
  link(primitive(100.0f), c);
  link(make<particleemittergeometryfx>("Geometry"), c);
  link(make<particleemitterinstancesfx>("Instances"), c);
  link(make<particlemodifierattractorfx>("Attractor"), c);
  link(make<particlemodifierswirlfx>("Swirl"), c);
  link(make<particlemodifiervelocityfx>("Velocity"), c);
  link(make<particlemodifiercurlfx>("Curl"), c);
  link(make<particlemodifiernoisekillfx>("NoiseKill"), c);
  link(make<particlemodifiercolorizefx>("Colorize"), c);
  auto* constraint = make<particlemodifierprimitiveconstraintfx>("Constraint");
  c->modifierPin->links.push_back(constraint->output->id);
  c->InputConnected(c->modifierPin->id);
  frame(c, kStep);
  ASSERT_NE(c->program, nullptr);
  EXPECT_EQ(c->program->error, 0u);
  EXPECT_EQ(c->stepsDispatched, 1u);
  EXPECT_EQ(c->paramsBuffers.size(), 9u);
  EXPECT_EQ(constraint->output->record, nullptr);
  EXPECT_EQ(read(c).live(), 10);
  // The constraint's own program builds and it finds the container downstream.
  ASSERT_NE(particlemodifierprimitiveconstraintfx::Program(), nullptr);
  EXPECT_EQ(particlemodifierprimitiveconstraintfx::Program()->error, 0u);
  RenderRegistry registry;
  constraint->Process(&registry, &kFrame);
  EXPECT_EQ(constraint->downstream, std::vector<EngineComponent*>{c});
}

}  // namespace
