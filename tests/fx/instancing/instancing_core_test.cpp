// The instance set (growth, the one-element floor, the default set), the modifier text a
// generator splices from its records, and the modifier program run over a replicator's set.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/shaders/shader.h"
#include "fx/geometry/status_log.h"
#include "fx/instancing/replicatorfx.h"
#include "fx/modifiers/instancemodifierfactortoscalefx.h"
#include "inst_core_fixture.h"
#include "support/gpu/current_renderer.h"

namespace {

TEST(InstancingCounts, CountVariablesClampWithSaturation) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    uint32_t count;
  } cases[] = {
      {-5.0, 0},       {std::nan(""), 0}, {0.0, 0}, {2.9, 2}, {9.0, 9}, {1048576.0, 1048576}, {2000000.0, 1048576},
      {1e30, 1048576}, {inf, 1048576},    {-inf, 0}};
  for (const Case& c : cases) EXPECT_EQ(instancingClampCount(c.value), c.count) << c.value;
}

TEST(InstancingText, ReplaceNamePlaceholderLeftToRightAndNotWithAnEmptyName) {
  EXPECT_EQ(instancingReplaceNamePlaceholder("a {Name} b {Name}_params", "VM3"), "a VM3 b VM3_params");
  EXPECT_EQ(instancingReplaceNamePlaceholder("{Name}", "{Name}{Name}"), "{Name}{Name}");
  EXPECT_EQ(instancingReplaceNamePlaceholder("keep {Name}", ""), "keep {Name}");
}

// Records as the generator collects them: spawn factors, then instance modifiers and factors
// on "im". Every record but one has a parameter buffer.
struct Records {
  std::vector<std::unique_ptr<ModifierResource>> owned;
  GpuBuffer buffer;  // a handle without a GPU buffer: only bound, never used
  GpuBuffer* fakeBuffer = &buffer;
  Resource* make(int type, const std::string& name, bool params = true) {
    auto r = std::make_unique<ModifierResource>(type, name);
    r->code = name + "({Name});";
    r->declarations = "decl " + name + " {Name};";
    r->params = params ? fakeBuffer : nullptr;
    owned.push_back(std::move(r));
    return owned.back().get();
  }
};

TEST(InstancingText, FactorsAfterInstanceModifiersReadTheTranslationAndNamesRunOn) {
  Records r;
  const int IM = ResourceType_InstanceModifier, F = ResourceType_ModifierFactor;
  const std::vector<Resource*> spawn = {r.make(F, "s0"), nullptr, r.make(F, "s1", false)};
  const std::vector<Resource*> im = {r.make(IM, "im0"), r.make(F, "f1"), r.make(F, "f2"),
                                     r.make(IM, "im3"), nullptr,         r.make(F, "f4")};
  InstanceModifierCodeBlocks blocks;
  blocks.generationError = 1;  // cleared by a generation that succeeds
  instancingGenerateModifierCode(spawn, im, &blocks);
  EXPECT_EQ(blocks.generationError, 0);
  EXPECT_EQ(blocks.preSpawnBlock, "s0(VM0);s1({Name});");
  const std::string line = kInstanceModifierFactorPrefix;
  EXPECT_EQ(blocks.postSpawnBlock, "im0(VM1);" + line + "f1(VM2);f2(VM3);im3(VM4);" + line + "f4(VM5);");
  EXPECT_EQ(blocks.paramsBlock,
            "decl s0 VM0;decl s1 {Name};decl im0 VM1;decl f1 VM2;decl f2 VM3;decl im3 VM4;decl f4 VM5;");
  EXPECT_EQ(blocks.bindings.size(), 6u);
  for (const char* name : {"VM0", "VM1", "VM2", "VM3", "VM4", "VM5"})
    EXPECT_EQ(blocks.bindings.count(name), 1u) << name;
  EXPECT_EQ(line, "\n\n\tmodifier_factor.position = vec3(instance.m0.w, instance.m1.w, instance.m2.w);\n\n");
}

TEST(InstancingText, RecordsOfAWrongTypeStopTheGeneration) {
  const int IM = ResourceType_InstanceModifier, F = ResourceType_ModifierFactor, VM = ResourceType_VertexModifier;
  struct Case {
    const char* what;
    int spawnType, imType;
    const char* message;
  } cases[] = {
      {"an instance modifier on spawn_mf", IM, F, "Resource <bad> in not a ModifierFactor resource"},
      {"a vertex modifier on im", F, VM, "Resource <bad> in not an InstanceModifier or ModifierFactor resource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records r;
    const bool badSpawn = c.spawnType != F;
    InstanceModifierCodeBlocks blocks;
    instancingGenerateModifierCode({r.make(c.spawnType, badSpawn ? "bad" : "s0")},
                                   {r.make(c.imType, badSpawn ? "i0" : "bad")}, &blocks);
    EXPECT_EQ(blocks.generationError, 1);
    EXPECT_EQ(blocks.generationMessage, c.message);
    EXPECT_TRUE(blocks.postSpawnBlock.empty());
  }
}

class InstancingSet : public InstancingTest {};

TEST_F(InstancingSet, ReserveGrowsByATenthNeverShrinksAndAnEmptySetHoldsOneElement) {
  std::unique_ptr<InstancingBuffers> set(InstancingBuffers::Create(8));
  EXPECT_EQ(set->capacity, 8u);
  uint32_t readBack[4] = {9, 9, 9, 9};
  set->ReadParams(readBack);
  EXPECT_EQ(std::vector<uint32_t>(readBack, readBack + 4), (std::vector<uint32_t>{0, 0, 0, 0})) << "before any run";
  struct Step {
    uint32_t reserve, count, capacity;
    bool sameBuffers;
  } steps[] = {{10, 10, 11, false}, {11, 11, 11, true}, {5, 5, 11, true}, {1000, 1000, 1100, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.reserve);
    const GpuBuffer* before = set->transforms;
    set->Reserve(s.reserve);
    EXPECT_EQ(set->count, s.count);
    EXPECT_EQ(set->capacity, s.capacity);
    EXPECT_EQ(set->transforms == before, s.sameBuffers);
    EXPECT_EQ(set->transforms->size, uint64_t(s.capacity) * 48);
    EXPECT_EQ(set->colors->size, uint64_t(s.capacity) * 8);
    EXPECT_EQ(set->hash->size, uint64_t(s.capacity) * 4);
    EXPECT_EQ(set->flipbook->size, uint64_t(s.capacity) * 4);
  }
  gpu_finish();
  EXPECT_EQ(gpuWords(set->paramsBuffer, 4), (std::vector<uint32_t>{1000, 3, 0, 0})) << "uploaded on growth";

  std::unique_ptr<InstancingBuffers> empty(InstancingBuffers::Create(0));
  EXPECT_EQ(empty->count, 0u);
  EXPECT_EQ(empty->transforms->size, 48u);
  EXPECT_EQ(empty->colors->size, 8u);
  EXPECT_EQ(empty->hash->size, 4u);
  EXPECT_EQ(empty->flipbook->size, 4u);
  empty->Reserve(0);
  EXPECT_EQ(empty->transforms->size, 48u);
  ResourceSet bound;
  empty->Bind(&bound, "Source");
  for (const char* name : {"SourceInstanceParamsBuffer", "SourceInstanceTransformBuffer", "SourceInstanceColorBuffer",
                           "SourceInstanceHashBuffer", "SourceInstanceFlipbookCardBuffer"})
    EXPECT_EQ(bound.count(name), 1u) << name;
}

TEST_F(InstancingSet, DefaultSetIsOneWhiteInstanceAtTheIdentityWithInlineParams) {
  ResourceSet set;
  instancingBindDefaultBuffers(&set, "");
  const BufferBinding params = set["InstanceParamsBuffer"];
  ASSERT_EQ(params.kind, 0) << "inline data, not a GPU buffer";
  ASSERT_EQ(params.size, 16u);
  const uint32_t* words = static_cast<const uint32_t*>(params.source);
  EXPECT_EQ(std::vector<uint32_t>(words, words + 4), (std::vector<uint32_t>{1, 0, 0, 1}));
  InstancingBuffers* d = instancingDefaultBuffers();
  EXPECT_EQ(gpuTransforms(d, 1), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(gpuWords(d->colors, 2), (std::vector<uint32_t>{0x3C003C00u, 0x3C003C00u}));
  // Nothing linked: consumers find no set and bind the default one.
  EXPECT_EQ(instancingLinkedBuffers(nullptr), nullptr);
  InputPin unlinked;
  EXPECT_EQ(instancingBindLinkedBuffers(&unlinked, &set, ""), d);
}

// ---- the modifier program over a replicator's set ---------------------------------------------

class ReplicatorRun : public InstancingTest {
 protected:
  replicatorfx* grid(float nx, float ny, float nz) {
    auto* node = add(static_cast<replicatorfx*>(replicatorfx::Create("Replicator")));
    const float replicas[3] = {nx, ny, nz}, spacing[3] = {2, 2, 2};
    for (int i = 0; i < 3; ++i) {
      node->replicas.value[i] = replicas[i];
      node->instancePosition.value[i] = spacing[i];
    }
    node->VariableChanged(&node->replicas);
    return node;
  }
  instancemodifierfactortoscalefx* scaleBy(float s) {
    auto* node = add(static_cast<instancemodifierfactortoscalefx*>(instancemodifierfactortoscalefx::Create("Scale")));
    for (int i = 0; i < 3; ++i) node->scale.value[i] = s;
    node->mixingMode.value[0] = 0;  // "Override"
    RenderRegistry registry;
    node->Process(&registry, nullptr);  // writes and uploads the block
    return node;
  }
  // The generator's frame as its registration runs it.
  static void frame(replicatorfx* node) {
    RenderRegistry registry;
    node->Process(&registry, nullptr);
    ASSERT_EQ(registry.functions.size(), 1u);
    registry.functions[0].callback(nullptr, frameContextOfGlobals());
  }
  // The scale of each instance: the length of the first column of its rows.
  static std::vector<float> scales(const std::vector<float>& t) {
    std::vector<float> out;
    for (size_t i = 0; i + 12 <= t.size(); i += 12) out.push_back(std::hypot(t[i], t[i + 4], t[i + 8]));
    return out;
  }
};

TEST_F(ReplicatorRun, FactorToScaleOverridesTheScaleOfEveryReplica) {
  replicatorfx* node = grid(3, 3, 1);
  ASSERT_EQ(node->program->error, 0u);
  ASSERT_TRUE(node->ConnectInput("im", scaleBy(2)->output->id));
  node->InputChanged(node->imPin->id);
  StatusLog status;
  for (int i = 0; i < 4; ++i) frame(node);  // the readback is copied by every run
  gpu_finish();
  EXPECT_EQ(status.count(node->uuid, 2), 0) << (status.entries.empty() ? "" : status.entries[0].message);
  EXPECT_EQ(node->blocks.runFailed, 0) << node->blocks.runMessage;
  EXPECT_EQ(node->buffers->count, 9u);
  const std::vector<float> t = gpuTransforms(node->buffers, 9);
  ASSERT_EQ(t.size(), 9u * 12);
  for (float s : scales(t)) EXPECT_NEAR(s, 2.0f, 1e-5f);
  // The translations are the grid's, centred: x and y in {-2, 0, 2}.
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_NEAR(t[i * 12 + 3], 2.0f * float(i % 3) - 2.0f, 1e-5f) << i;
    EXPECT_NEAR(t[i * 12 + 7], 2.0f * float(i / 3) - 2.0f, 1e-5f) << i;
  }
  uint32_t params[4];
  node->buffers->ReadParams(params);
  EXPECT_EQ(std::vector<uint32_t>(params, params + 4), (std::vector<uint32_t>{9, 3, 0, 9}));
  EXPECT_EQ(gpuWords(node->buffers->hash, 9), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// A record of another type on "im" stands until the next regeneration: status 2 every frame and
// the program never runs (the scale modifier linked before it changes nothing).
TEST_F(ReplicatorRun, WrongRecordTypeReportsEveryFrameAndRunsNothing) {
  replicatorfx* node = grid(3, 3, 1);
  ASSERT_TRUE(node->ConnectInput("im", scaleBy(2)->output->id));
  auto* vertexModifier = add(new FakeRecordNode("Twist", ResourceType_VertexModifier, "twist({Name});"));
  vertexModifier->editorY = 100;  // linked after the scale
  ASSERT_TRUE(node->ConnectInput("im", vertexModifier->out->id));
  node->InputChanged(node->imPin->id);
  StatusLog status;
  for (int i = 0; i < 3; ++i) frame(node);
  gpu_finish();
  EXPECT_EQ(status.count(node->uuid, 2), 3);
  ASSERT_FALSE(status.entries.empty());
  EXPECT_EQ(status.entries[0].message, "Resource <Twist> in not an InstanceModifier or ModifierFactor resource");
  for (float s : scales(gpuTransforms(node->buffers, 9))) EXPECT_NEAR(s, 1.0f, 1e-5f);
}

// A frame uploads only what changed: nothing while the replicator's variables stay as they are,
// its records when a change moved them. With a modifier linked each run starts again from the
// records as placed (a copy on the GPU, not an upload), so the modifier does not add up from frame
// to frame. No upload waits for the GPU.
TEST_F(ReplicatorRun, AFrameUploadsOnlyWhatChanged) {
  replicatorfx* node = grid(1000, 100, 1);  // 100,000 instances: 4.8 MB of transforms
  auto* lift = add(new FakeRecordNode("Lift", ResourceType_InstanceModifier, "instance.m2.w += 1.0;"));
  const uint64_t records = 100'000ull * (kInstanceTransformBytes + kInstanceColorBytes + kInstanceHashBytes);
  const uint64_t params = sizeof(node->buffers->params);
  auto tell = [node](Cvar& v, float x) {
    v.value[0] = x;
    node->VariableChanged(&v);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    uint64_t uploaded;  // UINT64_MAX: at least every record
    float x, z;         // the first instance's translation after the frame
  } cases[] = {
      {"the first layout", [] {}, UINT64_MAX, -999, 0},
      {"nothing changed", [] {}, 0, -999, 0},
      {"nothing changed again", [] {}, 0, -999, 0},
      {"the spacing changed", [&] { tell(node->instancePosition, 3); }, records + params, -1498.5f, 0},
      {"told of a change that moves nothing", [&] { tell(node->instancePosition, 3); }, params, -1498.5f, 0},
      {"a modifier linked",
       [&] {
         ASSERT_TRUE(node->ConnectInput("im", lift->out->id));
         node->InputChanged(node->imPin->id);
       },
       UINT64_MAX, -1498.5f, 1},
      {"nothing changed, the modifier linked", [] {}, 0, -1498.5f, 1},
      {"nothing changed again, the modifier linked", [] {}, 0, -1498.5f, 1},
      {"the spacing changed, the modifier linked", [&] { tell(node->instancePosition, 2); }, records + params, -999, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const uint64_t before = gpubufferUploadedBytes();
    const uint64_t waits = gfxContext().hostWaits;
    frame(node);
    const uint64_t uploaded = gpubufferUploadedBytes() - before;
    EXPECT_EQ(gfxContext().hostWaits, waits) << "an upload waited for the GPU";
    if (c.uploaded == UINT64_MAX) {
      EXPECT_GE(uploaded, records);
    } else {
      EXPECT_EQ(uploaded, c.uploaded);
    }
    gpu_finish();
    EXPECT_EQ(node->blocks.runFailed, 0) << node->blocks.runMessage;
    const std::vector<float> t = gpuTransforms(node->buffers, 100'000);
    ASSERT_EQ(t.size(), 1'200'000u);
    EXPECT_FLOAT_EQ(t[3], c.x);
    EXPECT_FLOAT_EQ(t[11], c.z);
    EXPECT_FLOAT_EQ(t[12 * 99'999 + 3], -c.x) << "the last instance";
    EXPECT_FLOAT_EQ(t[12 * 99'999 + 11], c.z) << "the last instance";
  }
}

// A program that cannot be bound reports its first compile message and keeps the records.
TEST_F(ReplicatorRun, ProgramThatDoesNotBuildReportsStatusTwo) {
  replicatorfx* node = grid(2, 1, 1);
  auto* broken = add(new FakeRecordNode("Broken", ResourceType_InstanceModifier, "this is not glsl;"));
  ASSERT_TRUE(node->ConnectInput("im", broken->out->id));
  node->InputChanged(node->imPin->id);
  StatusLog status;
  frame(node);  // the program was never built with text: the rebuild fails, the old program runs
  frame(node);
  gpu_finish();
  EXPECT_EQ(status.count(node->uuid, 2), 0) << "the previous build keeps running";
  EXPECT_EQ(node->blocks.runFailed, 0);

  replicatorfx* fresh = grid(2, 1, 1);
  frame(fresh);
  fresh->program->error = 1;  // a program that cannot begin
  StatusLog failing;
  frame(fresh);
  EXPECT_EQ(fresh->blocks.runFailed, 1);
  EXPECT_EQ(failing.count(fresh->uuid, 2), 1);
  ASSERT_FALSE(failing.entries.empty());
  EXPECT_EQ(failing.entries[0].message, "Shader generated from modifiers could not be executed");
  fresh->program->error = 0;
  frame(fresh);
  EXPECT_EQ(fresh->blocks.runFailed, 0) << "cleared by the next run";
}

// The run binds the current project's ray-trace partition (what the renderer's hook answers), and
// zeroed stand-ins when the project has none: never a partition of another project.
RaytracePartition* hookedPartition = nullptr;

TEST_F(ReplicatorRun, PartitionBuffersAreTheCurrentProjectsOrEmptyStandIns) {
  const RendererHooks saved = rendererHooksInstall({[] { return hookedPartition; }});
  RaytracePartition partition;
  partition.bboxBuffer = gpubufferCreate("BBoxBuffer", 256);
  const uint32_t marker[4] = {7, 0, 0, 0};
  gpubufferUpdate(partition.bboxBuffer, 0, sizeof marker, marker);

  replicatorfx* node = grid(2, 1, 1);
  // Copies the partition's first word into every replica's z translation.
  auto* reader = add(new FakeRecordNode("Reader", ResourceType_InstanceModifier,
                                        "instance.m2.w = float(instancing_test_bbox.words[0]);"));
  reader->record.declarations = "layout(std430) readonly buffer BBoxBuffer { uint words[]; } instancing_test_bbox;\n";
  ASSERT_TRUE(node->ConnectInput("im", reader->out->id));
  node->InputChanged(node->imPin->id);
  struct Case {
    const char* what;
    RaytracePartition* partition;
    float z;
  } cases[] = {{"a ray tracer in the project", &partition, 7}, {"none", nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hookedPartition = c.partition;
    frame(node);
    gpu_finish();
    EXPECT_EQ(node->blocks.runFailed, 0) << node->blocks.runMessage;
    const std::vector<float> t = gpuTransforms(node->buffers, 2);
    ASSERT_EQ(t.size(), 24u);
    EXPECT_EQ(t[11], c.z);
    EXPECT_EQ(t[23], c.z);
  }
  rendererHooksInstall(saved);
  hookedPartition = nullptr;
  gpubufferDestroy(partition.bboxBuffer);
}

}  // namespace
