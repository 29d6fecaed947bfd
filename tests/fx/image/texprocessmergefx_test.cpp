// The texture processor output rule and the merge processor: rename_resource on a manager of its
// own; the "Type" table, the five rebuild conditions and "Export" through the node's events; the
// record a holder keeps across a release; the merge operations in r16f, the feedback accumulator,
// a format override, a target whose sides are not multiples of 8, and a failed build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/graph/resource.h"
#include "engine/renderer/render_registry.h"
#include "engine/shaders/shader.h"
#include "fx/image/texprocessmergefx.h"
#include "support/gpu/current_renderer.h"
#include "texture_processor_fixture.h"

namespace {

// ---- rename_resource -------------------------------------------------------------------------

TEST(RenameResource, MovesOnlyWhatTheMapHolds) {
  // Each case states the map before the call and what the record's name and the map's keys must be
  // after it; when other is "" the second record is built but never entered.
  struct Case {
    const char* what;
    const char* recordName;  // the record's name before the rename
    bool entered;            // the record is in the map under that name
    const char* other;       // another record already in the map under this name ("" none)
    const char* newName;
    const char* nameAfter;  // the record's name after
    bool underNewName;      // the map holds the record under newName after
    bool underOldName;      // the map holds the record under its old name after
  };
  // "absent name" covers a record never entered: the rename leaves it alone and adds no key for
  // it. "same name" keeps the one key. "collision" puts the record under a key another record
  // already held.
  const Case cases[] = {
      {"A to B", "A", true, "", "B", "B", true, false},
      {"absent name: nothing changes", "A", false, "", "B", "A", false, false},
      {"same name", "A", true, "", "A", "A", true, true},
      {"collision overwrites", "A", true, "B", "B", "B", true, false},
  };
  // The global manager is swapped for one owned by each case and put back at the end, so a case
  // sees no records but its own.
  ResourceManager* saved = currentResources;
  for (const Case& c : cases) {
    ResourceManager manager;
    currentResources = &manager;
    // Both records live on the stack for one case and are never freed through the map; other is
    // built even when it has no name, and then it is only compared.
    Resource record(ResourceType_Texture, c.recordName), other(ResourceType_Texture, c.other);
    if (c.entered) {
      ASSERT_TRUE(resInsert(&manager, &record));
    }
    if (*c.other) {
      ASSERT_TRUE(resInsert(&manager, &other));
    }
    // The size before the call is what the collision case measures against.
    const size_t before = manager.resources.size();
    rename_resource(&record, c.newName);
    EXPECT_EQ(record.name, c.nameAfter) << c.what;
    // The key counts only when it maps to this record; a key left pointing at the other record
    // does not.
    auto holds = [&](const std::string& key) {
      auto it = manager.resources.find(key);
      return it != manager.resources.end() && it->second == &record;
    };
    EXPECT_EQ(holds(c.newName), c.underNewName) << c.what;
    // When the new name equals the old one, the old key is the new key and was already checked
    // above.
    if (std::string(c.newName) != c.recordName) {
      EXPECT_EQ(holds(c.recordName), c.underOldName) << c.what;
    }
    // A collision drops the other record from the map (it is not freed: it stays usable here).
    const size_t expected = *c.other ? before - 1 : before;
    // Both entered records share one key after a collision, so the map loses exactly one entry,
    // and the other record's own name stays as it was.
    EXPECT_EQ(manager.resources.size(), expected) << c.what;
    EXPECT_EQ(other.name, c.other) << c.what;
  }
  // The saved manager is restored only here, so a fatal ASSERT inside the loop leaves the test's
  // own manager installed.
  currentResources = saved;
}

// ---- "Type" ----------------------------------------------------------------------------------

TEST(TextureProcessorType, ValueSelectsImageType) {
  // The expected table truncates the value: 0.9 gives what 0 gives, and 5.99 what 5 gives. 0,
  // values below 1 and -1 give R16F, which is also the fallback passed in. 6 and NaN are expected
  // to give RGBA8.
  const struct {
    float value;
    int type;
  } cases[] = {{0, IMAGE_TYPE_R16F},     {0.9f, IMAGE_TYPE_R16F},
               {1, IMAGE_TYPE_RGBA8},    {2.5f, IMAGE_TYPE_RGBA16F},
               {3, IMAGE_TYPE_R8},       {4, IMAGE_TYPE_R16F},
               {5.99f, IMAGE_TYPE_R32F}, {6, IMAGE_TYPE_RGBA8},
               {-1, IMAGE_TYPE_R16F},    {std::numeric_limits<float>::quiet_NaN(), IMAGE_TYPE_RGBA8}};
  // The second argument is the type used when the value selects none; it is R16F for every case
  // here.
  for (const auto& c : cases)
    EXPECT_EQ(textureProcessorImageType(c.value, IMAGE_TYPE_R16F), c.type) << "Type " << c.value;
}

// The offsets pin the C++ struct to the shader's parameter block: operation at 16, the feedback
// word at 20, base2 at 36, scale1 at 48, then each orientation followed by its float one at 76 and
// 92.
TEST(MergeParams, BlockLayout) {
  EXPECT_EQ(offsetof(MergeParams, operation), 16u);
  EXPECT_EQ(offsetof(MergeParams, outputAsSource2), 20u);
  EXPECT_EQ(offsetof(MergeParams, base2), 36u);
  EXPECT_EQ(offsetof(MergeParams, scale1), 48u);
  EXPECT_EQ(offsetof(MergeParams, orientation1), 64u);
  EXPECT_EQ(offsetof(MergeParams, one1), 76u);
  EXPECT_EQ(offsetof(MergeParams, orientation2), 80u);
  EXPECT_EQ(offsetof(MergeParams, one2), 92u);
  // These are factors, bases and scales for the two sources. The texture desc is flipped only for
  // source 1; source 2 gets nullptr.
  const float f[2] = {0.5f, 2}, b[2] = {1, -1}, s1[2] = {2, 3}, s2[2] = {4, 5};
  TextureDesc flipped;
  flipped.previewOrientation = 1;
  const struct {
    float operation, feedback;
    int op, word20;
  } cases[] = {{0, 0, 0, 0}, {1.7f, 0.6f, 1, 1}, {2, 0.5f, 2, 0}, {7, 1, 2, 1}, {-3, 0, 0, 0}};
  // The operation is truncated and held to 0..2 (1.7 gives 1, 7 gives 2, -3 gives 0). The feedback
  // word is set only above 0.5: 0.6 and 1 give 1, 0.5 gives 0.
  for (const auto& c : cases) {
    // Width 10 and height 4, so invWidth must be 1 / 10 = 0.1.
    const MergeParams p = mergePackParams(10, 4, c.operation, c.feedback, f, b, s1, s2, &flipped, nullptr);
    EXPECT_EQ(p.operation, c.op) << c.operation;
    // word20 names the block offset of outputAsSource2, which the feedback value drives.
    EXPECT_EQ(p.outputAsSource2, c.word20) << c.feedback;
    // The orientation of the flipped desc reaches orientation1, and nullptr for source 2 gives 0.
    // The two trailing floats are always 1, whatever the inputs.
    EXPECT_FLOAT_EQ(p.invWidth, 0.1f);
    EXPECT_EQ(p.orientation1, 1u);
    EXPECT_EQ(p.orientation2, 0u);
    EXPECT_FLOAT_EQ(p.scale2[1], 5);
    EXPECT_FLOAT_EQ(p.one1, 1);
    EXPECT_FLOAT_EQ(p.one2, 1);
  }
}

// ---- the output rule through the node --------------------------------------------------------

class MergeRuleTest : public TexMergeTest {
 protected:
  // Each rule test starts from a fresh merge node named "Merge" and checks its pins first: one
  // output with both low flag bits set, and two inputs in order.
  void SetUp() override {
    TexMergeTest::SetUp();
    // A fatal failure in the base SetUp leaves nothing to build on, so setup stops here.
    if (HasFatalFailure()) return;
    merge = static_cast<texprocessmergefx*>(makeNode("TexProcessMerge", "Merge"));
    ASSERT_NE(merge, nullptr);
    ASSERT_NE(merge->output.pin, nullptr);
    EXPECT_EQ(merge->output.pin->name, "txt color");
    EXPECT_EQ(merge->output.pin->flags & 3, 3);
    ASSERT_EQ(merge->inputs.size(), 2u);
    EXPECT_EQ(merge->inputs[0]->name, "txt color 1");
    EXPECT_EQ(merge->inputs[1]->name, "txt color 2");
  }
  // The check reads the current global manager, which is the one the node publishes into.
  bool inMap(const std::string& key) const { return currentResources->resources.count(key) != 0; }

  texprocessmergefx* merge = nullptr;
};

// The steps run in order, each on the state the one before left. The last type set is 3 (R8) and
// the last size-bearing link is the 16-wide source, so the end checks read width 16 and R8.
TEST_F(MergeRuleTest, RebuildConditionsAndNoChange) {
  TexMergeSource* small = makeSource("Small", 8, 8, IMAGE_TYPE_R16F, 0.0f);
  TexMergeSource* wide = makeSource("Wide", 16, 8, IMAGE_TYPE_R16F, 0.0f);
  // Until an input is linked the node has no size or type to make a target from.
  EXPECT_EQ(merge->output.target, nullptr) << "no target before a source is known";
  // Each step: what changes, and whether the target is made anew.
  struct Step {
    const char* what;
    std::function<void()> change;
    bool rebuilt;
  };
  // The step "another type" uses Type 3, which the type table maps to R8. The step on input2 links
  // a source of the same size as input1's, and it must not make a new target, because only input1
  // sizes the target.
  const Step steps[] = {
      {"no target", [&] { link(merge, merge->input1, small->txt); }, true},
      {"nothing changed", [&] { merge->InputChanged(merge->input1->id); }, false},
      {"Export on without a record", [&] { set(merge, "Export", {1}); }, true},
      {"nothing changed while exported", [&] { set(merge, "Source1 Factor", {0.5f}); }, false},
      {"Export off with a record", [&] { set(merge, "Export", {0}); }, true},
      {"another size", [&] { link(merge, merge->input1, wide->txt); }, true},
      {"another type", [&] { set(merge, "Type", {3}); }, true},
      {"the second input takes no part", [&] { link(merge, merge->input2, small->txt); }, false},
  };
  // A step counts as a rebuild when the target's id changes; before the first target idBefore is
  // 0, so any target counts.
  for (const Step& s : steps) {
    const TextureDesc* before = merge->output.target;
    const uint32_t idBefore = before ? before->id : 0;
    // The flag is cleared before each step so that a set flag afterwards comes from this step
    // alone.
    merge->programRebuild = 0;
    s.change();
    ASSERT_NE(merge->output.target, nullptr) << s.what;
    const bool rebuilt = merge->output.target->id != idBefore;
    EXPECT_EQ(rebuilt, s.rebuilt) << s.what;
    if (rebuilt) {
      EXPECT_EQ(merge->programRebuild, 1) << s.what << ": a new target rebuilds the program";
    }
  }
  EXPECT_EQ(merge->output.target->width, 16u);
  EXPECT_EQ(merge->output.target->type, IMAGE_TYPE_R8);
  EXPECT_EQ(merge->output.target->name, "Merge:Output");
}

// The key is the class name, the node name and "Color". Two rounds prove Export off returns
// everything to the unpublished state, and that a second Export on works from there.
TEST_F(MergeRuleTest, ExportTogglesEntryPinRecordAndRoot) {
  TexMergeSource* source = makeSource("Source", 8, 8, IMAGE_TYPE_R16F, 0.0f);
  link(merge, merge->input1, source->txt);
  const std::string key = "texprocessmergefx/Merge/Color";
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(inMap(key));
    EXPECT_EQ(merge->output.pin->record, nullptr);
    EXPECT_TRUE(merge->IsProcessedOnDemand());
    set(merge, "Export", {1});
    ASSERT_TRUE(inMap(key));
    // While exported, the map, the pin and the record all point at the same record, whose texture
    // is the live target, and the node stops being processed on demand.
    EXPECT_EQ(currentResources->resources[key], merge->output.record);
    EXPECT_EQ(merge->output.pin->record, merge->output.record);
    EXPECT_EQ(merge->output.record->texture, merge->output.target);
    EXPECT_FALSE(merge->IsProcessedOnDemand());
    set(merge, "Export", {0});
  }
  // A rename moves a published record and leaves an unpublished one alone.
  set(merge, "Export", {1});
  // Only the node name changes. NameChanged must move the published record to the new key without
  // renaming the target texture.
  merge->name = "Renamed";
  merge->NameChanged();
  EXPECT_FALSE(inMap(key));
  EXPECT_TRUE(inMap("texprocessmergefx/Renamed/Color"));
  EXPECT_EQ(merge->output.target->name, "Merge:Output") << "the target keeps its name";
}

// The target is made from the source record's texture, so with no texture neither the link nor the
// first Process makes one.
TEST_F(MergeRuleTest, SourceTextureArrivingLaterIsFollowedAtTheNextFrame) {
  // A record without a texture when linked, as the scene player's is before its first frame.
  TexMergeSource* source = makeSource("Source", 8, 8, IMAGE_TYPE_R16F, 0.0f);
  TextureDesc* texture = source->record.texture;
  // The source's texture is saved and restored at the end so the fixture can release it.
  source->record.texture = nullptr;
  link(merge, merge->input1, source->txt);
  EXPECT_EQ(merge->output.target, nullptr);
  RenderRegistry registry;
  merge->Process(&registry, nullptr);
  EXPECT_EQ(merge->output.target, nullptr);
  // The texture arrives unannounced: the next frame makes the target.
  source->record.texture = texture;
  // The texture is set without any input event, so only Process can notice it. It must make the
  // 8-wide target and flag the program for a rebuild.
  merge->programRebuild = 0;
  merge->Process(&registry, nullptr);
  ASSERT_NE(merge->output.target, nullptr);
  EXPECT_EQ(merge->output.target->width, 8u);
  EXPECT_EQ(merge->programRebuild, 1);
  // It goes again for a frame: the target stays.
  source->record.texture = nullptr;
  // A source texture missing for one frame does not release an existing target.
  merge->Process(&registry, nullptr);
  EXPECT_NE(merge->output.target, nullptr);
  source->record.texture = texture;
}

// The record pointer is held as an outside consumer would hold it. Across Export off and on it
// stays the same object, and its texture is either nullptr or the current target.
TEST_F(MergeRuleTest, HolderOfTheRecordNeverSeesAFreedTexture) {
  TexMergeSource* source = makeSource("Source", 8, 8, IMAGE_TYPE_R16F, 0.0f);
  link(merge, merge->input1, source->txt);
  set(merge, "Export", {1});
  // This is the pin's record, not a lookup in the map, so it keeps pointing at the object after
  // the map drops it.
  auto* held = static_cast<TextureResource*>(merge->output.pin->record);
  ASSERT_NE(held, nullptr);
  // Export off: the record leaves the map and the pin, and its texture is cleared.
  set(merge, "Export", {0});
  EXPECT_EQ(held->texture, nullptr);
  // Export on again: the same record, with the new target.
  set(merge, "Export", {1});
  // Re-export reuses the held record rather than making a new one.
  EXPECT_EQ(merge->output.pin->record, held);
  EXPECT_EQ(held->texture, merge->output.target);
  // The source goes: the target is released and the consumers are told.
  unlink(merge, merge->input1);
  // Unlinking the only sizing source releases the target. The pin, the map and the held record
  // then all drop it, so the holder reads nullptr instead of a released texture.
  EXPECT_EQ(merge->output.target, nullptr);
  EXPECT_EQ(merge->output.pin->record, nullptr);
  EXPECT_EQ(held->texture, nullptr);
  EXPECT_FALSE(inMap("texprocessmergefx/Merge/Color"));
}

// ---- merge on the GPU ------------------------------------------------------------------------

class MergeGpuTest : public MergeRuleTest {
 protected:
  // One frame of the node as the frame driver runs it (its one Function registration); every
  // texel of the target, as floats (r16f).
  std::vector<float> generate() {
    // Process must register exactly one function, owned by the node and with no dependencies. The
    // test then calls that callback itself and reads the result back after gpu_finish.
    RenderRegistry registry;
    merge->Process(&registry, nullptr);
    EXPECT_EQ(registry.functions.size(), 1u);
    // An empty vector makes the caller's size check fail instead of indexing a missing
    // registration.
    if (registry.functions.size() != 1) return {};
    EXPECT_EQ(registry.functions[0].owner, merge);
    EXPECT_TRUE(registry.functions[0].dependencies.empty());
    registry.functions[0].callback(nullptr, frameContextOfGlobals());
    gpu_finish();
    return readR16f(merge->output.target);
  }
  // This counts texels further than 1e-3 from value, a tolerance wide enough for r16f rounding of
  // sums such as 0.75 or 0.4.
  static int countNot(const std::vector<float>& texels, float value) {
    int n = 0;
    for (float t : texels)
      if (std::fabs(t - value) > 1e-3f) ++n;
    return n;
  }
};

// The sources are 0.25 and 0.5. Add gives 0.75, Multiply gives 0.125, and Replace (Operation 0)
// gives source 1 alone, 0.25.
TEST_F(MergeGpuTest, OperationsInR16f) {
  TexMergeSource* a = makeSource("A", 16, 8, IMAGE_TYPE_R16F, 0.25f);
  TexMergeSource* b = makeSource("B", 16, 8, IMAGE_TYPE_R16F, 0.5f);
  link(merge, merge->input1, a->txt);
  link(merge, merge->input2, b->txt);
  const struct {
    const char* operation;
    float value;
    float expected;
  } cases[] = {{"Add", 1, 0.75f}, {"Multiply", 2, 0.125f}, {"Replace", 0, 0.25f}};
  // One program per operation: the define MERGE_OPERATION is the integer Operation value, so
  // changing it selects another shader variant.
  for (const auto& c : cases) {
    set(merge, "Operation", {c.value});
    const std::vector<float> texels = generate();
    // lastDispatched tells whether the last Generate dispatched anything; it must be 1 before the
    // texels mean anything.
    ASSERT_EQ(merge->lastDispatched, 1) << c.operation;
    ASSERT_NE(merge->program, nullptr);
    EXPECT_EQ(merge->program->error, 0u) << "texproc_merge.comp did not build";
    EXPECT_EQ(merge->program->defines.at("OUTPUT_FORMAT"), "r16f");
    EXPECT_EQ(merge->program->defines.at("MERGE_OPERATION"), std::to_string(int(c.value))) << "the operation's variant";
    EXPECT_EQ(merge->program->defines.at("MERGE_FEEDBACK"), "0");
    ASSERT_EQ(texels.size(), 16u * 8u);
    EXPECT_EQ(countNot(texels, c.expected), 0) << c.operation << ": first texel " << texels[0];
  }
  // Factor and base per source: (0.25 x 2 + 0.1) + (0.5 x -1 + 0.3) = 0.4.
  set(merge, "Operation", {1});
  set(merge, "Source1 Factor", {2});
  set(merge, "Source1 Base", {0.1f});
  set(merge, "Source2 Factor", {-1});
  set(merge, "Source2 Base", {0.3f});
  // Each source is multiplied by its factor and its base added before Add combines them, so the
  // expected value is 0.6 + (-0.2) = 0.4.
  EXPECT_EQ(countNot(generate(), 0.4f), 0);
  // No second link without feedback: nothing is dispatched.
  unlink(merge, merge->input2);
  // Without feedback, source 2 is required: with input2 unlinked Generate dispatches nothing.
  merge->Generate();
  EXPECT_EQ(merge->lastDispatched, 0);
}

// Feedback with Add and a 0.25 source: the target starts at 0, and frame n reads the previous
// output, so frame 1 gives 0.25, frame 2 gives 0.5 and frame 3 gives 0.75.
TEST_F(MergeGpuTest, FeedbackAccumulatesFromAClearedTarget) {
  TexMergeSource* a = makeSource("A", 16, 8, IMAGE_TYPE_R16F, 0.25f);
  set(merge, "Use Output As Source2", {1});
  set(merge, "Export", {1});
  set(merge, "Operation", {1});
  link(merge, merge->input1, a->txt);
  EXPECT_FALSE(merge->IsProcessedOnDemand());
  // Each frame's expected value is 0.25 times the frame number.
  for (int frame = 1; frame <= 3; ++frame) {
    const std::vector<float> texels = generate();
    ASSERT_EQ(merge->lastDispatched, 1) << frame;
    // In feedback, source 2 is not the output bound as a sampled texture: the white fallback is
    // bound, orientation2 is 0, and the shader is built with MERGE_FEEDBACK 1.
    EXPECT_EQ(merge->lastSource2, txtFallbackWhite());
    EXPECT_EQ(merge->lastParams.outputAsSource2, 1);
    EXPECT_EQ(merge->lastParams.orientation2, 0u);
    EXPECT_EQ(merge->program->defines.at("MERGE_FEEDBACK"), "1");
    EXPECT_EQ(countNot(texels, 0.25f * float(frame)), 0) << "frame " << frame << ": first texel " << texels[0];
  }
}

// The rgba8 sources first give an rgba8 target and program. Setting Type 4 must remake the target
// as r16f and flag a rebuild, which the next frame consumes.
TEST_F(MergeGpuTest, OverrideAsR16fRecreatesAndRebuilds) {
  TexMergeSource* a = makeSource("A", 16, 8, IMAGE_TYPE_RGBA8, 0.5f);
  TexMergeSource* b = makeSource("B", 16, 8, IMAGE_TYPE_RGBA8, 0.25f);
  link(merge, merge->input1, a->txt);
  link(merge, merge->input2, b->txt);
  set(merge, "Operation", {1});
  merge->Generate();
  gpu_finish();
  ASSERT_NE(merge->program, nullptr);
  EXPECT_EQ(merge->program->defines.at("OUTPUT_FORMAT"), "rgba8");
  EXPECT_EQ(merge->output.target->type, IMAGE_TYPE_RGBA8);
  set(merge, "Type", {4});  // "Override as R16F"
  // Type 4 acts at once, with no frame in between, on both the target type and the rebuild flag.
  EXPECT_EQ(merge->output.target->type, IMAGE_TYPE_R16F);
  EXPECT_EQ(merge->programRebuild, 1);
  const std::vector<float> texels = generate();
  // The flag returns to 0 once the frame rebuilds the program with OUTPUT_FORMAT r16f.
  EXPECT_EQ(merge->programRebuild, 0);
  EXPECT_EQ(merge->program->defines.at("OUTPUT_FORMAT"), "r16f");
  EXPECT_EQ(merge->program->error, 0u);
  // rgba8 0.5 and 0.25 are 128 / 255 and 64 / 255.
  EXPECT_EQ(countNot(texels, (128.0f + 64.0f) / 255.0f), 0) << texels[0];
}

// With 8 x 8 groups, 13 needs ceil(13 / 8) = 2 groups per axis. Texels 8..12 fall in a partial
// group and must still get 0.5 + 0.25 = 0.75.
TEST_F(MergeGpuTest, PartialTilesAreWritten) {
  TexMergeSource* a = makeSource("A", 13, 13, IMAGE_TYPE_R16F, 0.5f);
  TexMergeSource* b = makeSource("B", 13, 13, IMAGE_TYPE_R16F, 0.25f);
  link(merge, merge->input1, a->txt);
  link(merge, merge->input2, b->txt);
  set(merge, "Operation", {1});
  // Pre-filled: a texel left unwritten keeps 1.
  const float one[4] = {1, 1, 1, 1};
  // The target is cleared to 1, which differs from 0.75, so any texel the dispatch skips is
  // caught.
  txtClearColor(merge->output.target->id, one);
  const std::vector<float> texels = generate();
  EXPECT_EQ(merge->lastGroups[0], 2u);
  EXPECT_EQ(merge->lastGroups[1], 2u);
  ASSERT_EQ(texels.size(), 13u * 13u);
  for (int i = 0; i < 13; ++i) {
    // The row check reads index 12 x 13 + i, and the column check reads i x 13 + 12.
    EXPECT_NEAR(texels[size_t(12 * 13 + i)], 0.75f, 1e-3f) << "last row, x " << i;
    EXPECT_NEAR(texels[size_t(i * 13 + 12)], 0.75f, 1e-3f) << "last column, y " << i;
  }
  EXPECT_EQ(countNot(texels, 0.75f), 0);
}

// The shader file in the test assets is overwritten with invalid GLSL before the first build, so
// the node's program fails with error 1 and nothing is dispatched.
TEST_F(MergeGpuTest, FailedBuildIsNotRetriedEveryFrame) {
  namespace fs = std::filesystem;
  const fs::path shader = assets.path / texprocessmergefx::kShader;
  ASSERT_TRUE(fs::exists(shader));
  // The truncating stream is a temporary, so the file is closed and complete before the build
  // reads it.
  std::ofstream(shader, std::ios::trunc) << "#version 460\nthis is not glsl\n";
  TexMergeSource* a = makeSource("A", 8, 8, IMAGE_TYPE_R16F, 0.5f);
  link(merge, merge->input1, a->txt);
  link(merge, merge->input2, a->txt);
  // The capture keeps the build's error log within this test.
  LogCapture log;
  merge->Generate();
  ShaderProgram* failed = merge->program;
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, 1u);
  EXPECT_EQ(merge->lastDispatched, 0);
  // The same program object with the same identifier after three more frames shows the failure was
  // kept, not rebuilt.
  const uint32_t identifier = failed->identifier;
  for (int frame = 0; frame < 3; ++frame) merge->Generate();
  EXPECT_EQ(merge->program, failed) << "no new build each frame";
  EXPECT_EQ(merge->program->identifier, identifier);
  EXPECT_EQ(merge->lastDispatched, 0);
}

}  // namespace
