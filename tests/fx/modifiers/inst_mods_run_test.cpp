// The instance modifiers run on the GPU as a generator runs them (mod_base_factor_run.h,
// runInstances): each include spliced into an instance program compiles with the block layout
// its node writes, and each modifier does what it says to a few instance records with known
// results. The incoming factor comes from factors linked before the modifier, as in a graph.
#include <gtest/gtest.h>

#include <spirv_cross/spirv_cross.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/graph/frame_context.h"
#include "engine/graph/registry.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/atlas.h"
#include "engine/scene/resource_records.h"
#include "fx/modifiers/fx_modifiers.h"
#include "fx/modifiers/instancemodifierfactortocolorfx.h"
#include "fx/modifiers/instancemodifierfactortoflipbookfx.h"
#include "fx/modifiers/instancemodifierfactortoscalefx.h"
#include "fx/modifiers/instancemodifierlookatfx.h"
#include "fx/modifiers/instancemodifierrandomizer2fx.h"
#include "fx/modifiers/instancemodifierrandomizerfx.h"
#include "mod_base_factor_run.h"
#include "support/gpu/current_renderer.h"

namespace {

using Instance = ModifierRunInstance;
using Setting = std::pair<const char*, std::vector<float>>;

// Checks that the instance modifier nodes, made from the component registry and processed once,
// compile into the GPU instance program with the block layout their headers give and change
// instance records as their settings say. The fixture owns every node it makes. `node` creates a
// node, writes its variables and processes it, and `factor` makes a multiply-add node with
// multiply 0, so it hands on a constant. `runInstances` takes records in chain order, so a factor
// listed first feeds the modifier after it. `reflectVM0` reads the compiled block back through
// SPIRV-Cross so its layout can be compared with the writer's constants.
Vector sub(Vector a, Vector b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// Index 0 gives x and 1 gives y; any other index gives z.
float component(Vector v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }
// Divides each component by the Euclidean length from `Vec3Dot`.
Vector normalized(Vector v) {
  const float l = std::sqrt(Vec3Dot(v, v));
  return {v.x / l, v.y / l, v.z / l};
}

// Rows 3, 7 and 11 are the last column of the three rows of four. The scale test's rows {.., 7,
// .., 8, .., 9} for at(7, 8, 9) show this is the translation, and the other entries keep the
// defaults.
Instance at(float x, float y, float z) {
  Instance i;
  i.rows[3] = x;
  i.rows[7] = y;
  i.rows[11] = z;
  return i;
}

// Each test builds its nodes through `node`, and they live until `TearDown`, so returned raw
// pointers stay valid for the whole test.
class InstModsRunTest : public ModifierShaderTest {
 protected:
  void SetUp() override {
    ModifierShaderTest::SetUp();
    // Registers the modifier types so `component_registry_find` can find them by name.
    fx_modifiers_install();
    // Clears the curve atlas rows so each test starts without rows from an earlier test.
    curveAtlasResetRows();
  }
  void TearDown() override {
    // The nodes are destroyed before the base fixture tears down, while its state is still up.
    nodes.clear();
    ModifierShaderTest::TearDown();
  }

  // A node of the type with the variables set, processed once (and its draw item run, which is
  // where the look-at and the instance id factor write their blocks).
  ModifierNode* node(const char* typeName, const std::vector<Setting>& settings) {
    const ComponentTypeInfo* info = component_registry_find(typeName);
    // EXPECT rather than ASSERT, because this helper returns a pointer; the null return lets the
    // caller's ASSERT_NE stop the test.
    EXPECT_NE(info, nullptr) << typeName;
    if (!info) return nullptr;
    // The name "n0", "n1", … is made unique from the count of nodes so far. A created component
    // that is not a ModifierNode casts to null and is still stored.
    auto* n = dynamic_cast<ModifierNode*>(component_registry_create(*info, "n" + std::to_string(nodes.size())));
    nodes.emplace_back(n);
    // Values fill the variable's slots from 0 in order, so a shorter list leaves the later slots
    // at their defaults. An unknown name fails the test but the other settings are still written.
    for (const auto& [name, values] : settings) {
      Cvar* v = CvarTreeFindVariable(name, n->GetCvarTree());
      EXPECT_NE(v, nullptr) << name;
      if (!v) continue;
      for (size_t k = 0; k < values.size(); ++k) v->value[k] = values[k];
    }
    // Processing comes after the settings so the record and blocks reflect them. A caller that
    // changes variables later must call `process` again, as the colour test does.
    process(n);
    return n;
  }
  // A fresh registry each call, so only this node's passes run.
  static void process(ModifierNode* n) {
    RenderRegistry registry;
    // Process registers draw passes in the registry. Each one is then called with the Geometry
    // pass and the global frame context, which runs the callbacks that write some blocks.
    n->Process(&registry, nullptr);
    for (const PassRegistration& item : registry.passes)
      item.callback(nullptr, &item.matrix, Renderer::Geometry, frameContextOfGlobals());
  }
  // A factor node that hands on `value` to whatever follows it.
  ModifierNode* factor(float value) { return node("ModifierFactorMulAdd", {{"Multiply", {0}}, {"Add", {value}}}); }

  // Owns every node a test makes, factors included.
  std::vector<std::unique_ptr<ModifierNode>> nodes;
};

// ---- every include in the instance program ------------------------------------------------

// The block "VM0" of a program by SPIR-V reflection: member names and offsets, storage or not.
struct Reflected {
  // Set only when a buffer resource named "VM0" is found.
  bool found = false;
  // True when the block came from the storage buffer list rather than the uniform list.
  bool storage = false;
  // (member name, byte offset) pairs in declaration order, the order the test tables list their
  // fields.
  std::vector<std::pair<std::string, uint32_t>> members;
  // Size of the parameter struct by its declared layout, compared with the node's `blockSize`.
  size_t declaredSize = 0;
};
// The block "VM0" wraps one struct as its first member, and names, offsets and size are read from
// that inner struct, not from the block itself.
Reflected reflectVM0(const std::vector<uint32_t>& words) {
  Reflected out;
  spirv_cross::Compiler compiler(words);
  const spirv_cross::ShaderResources resources = compiler.get_shader_resources();
  auto scan = [&](const spirv_cross::SmallVector<spirv_cross::Resource>& list, bool storage) {
    for (const spirv_cross::Resource& r : list) {
      if (r.name != "VM0") continue;
      // `base_type_id` gives the block type, and its member 0 is the parameter struct whose layout
      // the headers' constants describe.
      const spirv_cross::SPIRType& params = compiler.get_type(compiler.get_type(r.base_type_id).member_types[0]);
      out.found = true;
      out.storage = storage;
      out.declaredSize = compiler.get_declared_struct_size(params);
      for (uint32_t i = 0; i < params.member_types.size(); ++i)
        out.members.emplace_back(compiler.get_member_name(params.self, i),
                                 compiler.type_struct_member_offset(params, i));
    }
  };
  scan(resources.uniform_buffers, false);
  // Storage buffers are scanned after uniform buffers.
  scan(resources.storage_buffers, true);
  return out;
}

// Each class's fields must come back in the same order and at the same offsets as its header
// constants. The storage qualifier and total size must match what the node's class text and
// `blockSize` say.
TEST_F(InstModsRunTest, EveryIncludeSplicesAndItsBlockMatchesTheWriter) {
  using R = instancemodifierrandomizerfx;
  using R2 = instancemodifierrandomizer2fx;
  using C = instancemodifierfactortocolorfx;
  using S = instancemodifierfactortoscalefx;
  using F = instancemodifierfactortoflipbookfx;
  using L = instancemodifierlookatfx;
  // Each field list is in declaration order, because the comparison goes index by index.
  const struct {
    const char* typeName;
    std::vector<std::pair<const char*, uint32_t>> fields;
  } classes[] = {
      {"InstanceModifierRandomizer",
       {{"position", R::kPosition},
        {"curve_row", R::kCurveRow},
        {"falloff_half", R::kFalloffHalf},
        {"inverse_falloff", R::kInverseFalloff},
        {"position_base", R::kPositionBase},
        {"reserved", R::kReserved},
        {"position_range", R::kPositionRange},
        {"replace_rotation_scale", R::kReplaceRotationScale},
        {"rotation_base", R::kRotationBase},
        {"replace_position", R::kReplacePosition},
        {"rotation_range", R::kRotationRange},
        {"randomization_input", R::kRandomizationInput},
        {"scale_base", R::kScaleBase},
        {"gradient_row", R::kGradientRow},
        {"scale_range", R::kScaleRange},
        {"randomness", R::kRandomness}}},
      {"InstanceModifierRandomizer2",
       {{"replace_rotation_scale", R2::kReplaceRotationScale},
        {"reserved", R2::kReserved},
        {"replace_position", R2::kReplacePosition},
        {"randomization_input", R2::kRandomizationInput},
        {"position_base", R2::kPositionBase},
        {"position_base_factor", R2::kPositionBaseFactor},
        {"position_range", R2::kPositionRange},
        {"position_range_factor", R2::kPositionRangeFactor},
        {"rotation_base", R2::kRotationBase},
        {"rotation_base_factor", R2::kRotationBaseFactor},
        {"rotation_range", R2::kRotationRange},
        {"rotation_range_factor", R2::kRotationRangeFactor},
        {"scale_base", R2::kScaleBase},
        {"scale_base_factor", R2::kScaleBaseFactor},
        {"scale_range", R2::kScaleRange},
        {"scale_range_factor", R2::kScaleRangeFactor}}},
      {"InstanceModifierFactorToColor",
       {{"color", C::kColor},
        {"use_gradient", C::kUseGradient},
        {"gradient_row", C::kGradientRow},
        {"mixing_mode", C::kMixingMode}}},
      {"InstanceModifierFactorToScale", {{"scale", S::kScale}, {"mixing_mode", S::kMixingMode}}},
      {"InstanceModifierFactorToFlipbook", {{"scale", F::kScale}, {"cards", F::kCards}}},
      {"InstanceModifierLookAt", {{"position", L::kPosition}, {"look_away", L::kLookAway}, {"axis", L::kAxis}}},
  };
  const size_t count = std::size(classes);
  for (size_t k = 0; k < count; ++k) {
    SCOPED_TRACE(classes[k].typeName);
    // Default settings, since only the layout is under test.
    ModifierNode* alone = node(classes[k].typeName, {});
    ASSERT_NE(alone, nullptr);
    // A result of one instance shows the program compiled and ran. `programs.back()` is then the
    // program just built for this one-record chain.
    ASSERT_EQ(runInstances({alone->record}, {Instance{}}).size(), 1u);
    const Reflected block = reflectVM0(programs.back()->compute->output.words);
    ASSERT_TRUE(block.found);
    // The block must be a storage buffer exactly when the class declarations contain the text ")
    // buffer {Name}".
    EXPECT_EQ(block.storage, alone->modifierClass.declarations.find(") buffer {Name}") != std::string::npos);
    ASSERT_EQ(block.members.size(), classes[k].fields.size());
    for (size_t i = 0; i < block.members.size(); ++i) {
      EXPECT_EQ(block.members[i].first, classes[k].fields[i].first) << i;
      EXPECT_EQ(block.members[i].second, classes[k].fields[i].second) << classes[k].fields[i].first;
    }
    // The declared struct size must equal the size the node writes.
    EXPECT_EQ(block.declaredSize, alone->modifierClass.blockSize);
    // With the next class and a factor between them: both blocks, each include once.
    ModifierNode* next = node(classes[(k + 1) % count].typeName, {});
    // (k + 1) % count wraps, so the last class is paired with the first and every class is also
    // run next to another with a factor between them.
    EXPECT_EQ(runInstances({alone->record, factor(0.5f)->record, next->record}, {Instance{}}).size(), 1u);
  }
}

// ---- randomizers ----------------------------------------------------------------------------

// Eight instances: index k, positions shared by pairs (0, 1), (2, 3), ... and spawn hashes
// shared by pairs (0, 7), (1, 6), ...; the randomizer moves them by base + range * u.
TEST_F(InstModsRunTest, RandomizerOffsetsLieWithinBaseAndRangeAndFollowTheirInput) {
  // x is 0.01 * (k / 2), so k = 0, 1 share x = 0 and k = 6, 7 share x = 0.03. The hash is 100 +
  // min(k, 7 - k), so k = 0 and 7 both get 100, and k = 1 and 6 both get 101.
  std::vector<Instance> in;
  for (uint32_t k = 0; k < 8; ++k) {
    Instance i = at(0.01f * float(k / 2), 0.0f, 0.0f);
    i.hash = 100u + std::min(k, 7u - k);
    in.push_back(i);
  }
  // By the predicates, input 0 draws per instance, input 1 per position pair and input 2 per hash
  // pair.
  const struct {
    int input;
    bool (*same)(uint32_t, uint32_t);  // which instances must get the same offset
  } cases[] = {
      {0, [](uint32_t a, uint32_t b) { return a == b; }},
      {1, [](uint32_t a, uint32_t b) { return a / 2 == b / 2; }},
      {2, [](uint32_t a, uint32_t b) { return a + b == 7 || a == b; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Randomization Input " + std::to_string(c.input));
    // A falloff radius of 1000 gives near full weight at every position. Zero rotation and scale
    // ranges keep the axes at unit length, so only the position draw varies.
    ModifierNode* r = node("InstanceModifierRandomizer", {{"Falloff Radius", {1000, 1000, 1000}},
                                                          {"Randomization Input", {float(c.input)}},
                                                          {"Position Modifier Base", {1, -2, 3}},
                                                          {"Position Modifier Range", {2, 2, 0.5f}},
                                                          {"Rotation Modifier Range", {0, 0, 0}},
                                                          {"Scale Modifier Range", {0, 0, 0}}});
    const std::vector<Instance> out = runInstances({r->record}, in);
    ASSERT_EQ(out.size(), in.size());
    // A second run must give instance 5 the same y offset, so draws do not change between runs.
    EXPECT_EQ(runInstances({r->record}, in)[5].position().y, out[5].position().y) << "the same draws every run";
    // Each offset component must lie in [base, base + range] to within 1e-3: x in [1, 3], y in
    // [-2, 0], z in [3, 3.5].
    const float base[3] = {1, -2, 3}, range[3] = {2, 2, 0.5f};
    for (uint32_t a = 0; a < 8; ++a) {
      const Vector d = sub(out[a].position(), in[a].position());
      for (int k = 0; k < 3; ++k) {
        EXPECT_GE(component(d, k), base[k] - 1e-3f) << a;
        EXPECT_LE(component(d, k), base[k] + range[k] + 1e-3f) << a;
      }
      // The default instance axes have length 1, and zero scale range must keep them so.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(Vec3Length(out[a].axis(k)), 1.0f, 1e-5f) << "no scale drawn";
      for (uint32_t b = a + 1; b < 8; ++b) {
        const Vector e = sub(out[b].position(), in[b].position());
        // Equal draws differ only by the falloff's change over 0.03 of a radius of 1000.
        const bool same = std::fabs(d.x - e.x) < 1e-3f && std::fabs(d.y - e.y) < 1e-3f;
        EXPECT_EQ(same, c.same(a, b)) << a << " and " << b;
      }
    }
  }
}

// The falloff, "Randomness", "Replace Position" and the rotation and scale draws of the
// randomizer on one instance, with ranges of zero where a value must come out exact.
TEST_F(InstModsRunTest, RandomizerFalloffRandomnessAndReplacement) {
  // Each case runs one instance through a randomizer with the given settings. Randomness 0 or a
  // zero range makes the expected position exact.
  const struct {
    const char* label;
    std::vector<Setting> settings;
    Instance in;
    Vector position;           // expected
    std::vector<Vector> axes;  // expected, when given
  } cases[] = {
      {"outside the falloff nothing moves",
       {{"Falloff Radius", {2, 2, 2}}, {"Position Modifier Base", {5, 5, 5}}},
       at(10, 0, 0),
       {10, 0, 0},
       {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"inverse falloff: only outside it",
       {{"Falloff Radius", {2, 2, 2}},
        {"Inverse Falloff", {1}},
        {"Randomness", {0}},
        {"Position Modifier Base", {5, 5, 5}}},
       at(10, 0, 0),
       {15, 5, 5},
       {}},
      {"half way to the edge of the falloff, half the offset",
       {{"Falloff Radius", {4, 4, 4}}, {"Randomness", {0}}, {"Position Modifier Base", {0, 2, 0}}},
       at(1, 0, 0),
       {1, 1, 0},
       {}},
      {"randomness 0 gives the base",
       {{"Falloff Radius", {100, 100, 100}}, {"Randomness", {0}}, {"Position Modifier Base", {1, 2, 3}}},
       at(0, 0, 0),
       {1, 2, 3},
       {}},
      {"replace position",
       {{"Falloff Radius", {1e6f, 1e6f, 1e6f}},
        {"Replace Position", {1}},
        {"Randomness", {0}},
        {"Position Modifier Base", {-4, 0, 7}}},
       at(0.0f, 0.5f, 0.0f),
       {-4, 0, 7},
       {}},
      {"rotation 90 degrees about Z and scale 2 within the instance's frame",
       {{"Falloff Radius", {100, 100, 100}},
        {"Position Modifier Range", {0, 0, 0}},
        {"Rotation Modifier Base", {0, 0, 90}},
        {"Rotation Modifier Range", {0, 0, 0}},
        {"Scale Modifier Base", {2, 2, 2}},
        {"Scale Modifier Range", {0, 0, 0}}},
       at(0, 0, 0),
       {0, 0, 0},
       {{0, 2, 0}, {-2, 0, 0}, {0, 0, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ModifierNode* r = node("InstanceModifierRandomizer", c.settings);
    const std::vector<Instance> out = runInstances({r->record}, {c.in});
    ASSERT_EQ(out.size(), 1u);
    // Position is always checked to 1e-3, while axes are checked only for cases that list them.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(component(out[0].position(), k), component(c.position, k), 1e-3f) << k;
    for (size_t a = 0; a < c.axes.size(); ++a)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(component(out[0].axis(int(a)), k), component(c.axes[a], k), 1e-4f) << "axis " << a << "." << k;
  }
}

// V2: base * base factor + range * range factor * u, weighted by the incoming factor; "None"
// draws nothing, so every instance gets the bases alone.
TEST_F(InstModsRunTest, RandomizerV2BasesRangesAndTheIncomingFactor) {
  // Four instances along x, one unit apart, so input 0 (by id) can give each a different draw.
  const std::vector<Instance> in = {at(0, 0, 0), at(1, 0, 0), at(2, 0, 0), at(3, 0, 0)};
  // With these settings the base offset is (1, 2, 3) * 2 = (2, 4, 6) and the range is 1 * 3 = 3 on
  // every axis.
  const std::vector<Setting> common = {{"Position Base", {1, 2, 3}},
                                       {"Position Base Factor", {2}},
                                       {"Position Range", {1, 1, 1}},
                                       {"Position Range Factor", {3}}};
  const struct {
    const char* label;
    int input;
    float incoming;
    // Exact cases draw nothing (input 3) or have incoming factor 0. Their offset is then base *
    // incoming, e.g. (1, 2, 3) for "none at half weight" and zero for weight 0.
    bool exact;  // every instance moved by exactly base * factor * incoming
  } cases[] = {
      {"by id", 0, 1.0f, false},
      {"none", 3, 1.0f, true},
      {"none at half weight", 3, 0.5f, true},
      {"by id at weight 0", 0, 0.0f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Setting> settings = common;
    settings.push_back({"Randomization Input", {float(c.input)}});
    ModifierNode* r = node("InstanceModifierRandomizer2", settings);
    // The factor record comes first so its value is the incoming factor the randomizer reads.
    const std::vector<Instance> out = runInstances({factor(c.incoming)->record, r->record}, in);
    ASSERT_EQ(out.size(), in.size());
    const float base[3] = {2, 4, 6};
    float distinctX = 0.0f;
    for (size_t i = 0; i < in.size(); ++i) {
      const Vector d = sub(out[i].position(), in[i].position());
      for (int k = 0; k < 3; ++k) {
        if (c.exact) {
          EXPECT_NEAR(component(d, k), base[k] * c.incoming, 1e-4f) << i;
        } else {
          // Only the incoming factor 1 case is inexact, so these bounds are unscaled: x in [2, 5],
          // y in [4, 7], z in [6, 9].
          EXPECT_GE(component(d, k), base[k] - 1e-4f) << i;
          EXPECT_LE(component(d, k), base[k] + 3.0f + 1e-4f) << i;
        }
      }
      // Sums how far each instance's x offset is from instance 0's. It is checked only when draws
      // are expected to differ.
      if (i > 0) distinctX += std::fabs(d.x - (out[0].position().x - in[0].position().x));
    }
    if (!c.exact) {
      EXPECT_GT(distinctX, 0.0f) << "instances draw different offsets";
    }
  }
}

// ---- factor to scale, colour and flipbook ---------------------------------------------------

// An instance turned 90 degrees about Z with scale 3: each mode on its axes for a factor.
TEST_F(InstModsRunTest, FactorToScaleModes) {
  Instance turned = at(7, 8, 9);
  // Axes of length 3 turned 90 degrees about Z, with translation (7, 8, 9). This replaces every
  // entry `at` set.
  const float rows[12] = {0, -3, 0, 7, 3, 0, 0, 8, 0, 0, 3, 9};
  std::copy(std::begin(rows), std::end(rows), turned.rows);
  const struct {
    const char* label;
    int mode;
    float incoming;
    // The cases fix the modes: Override at factor 0.5 gives 2 * 0.5 = 1, not a blend with the old
    // 3. Modulate gives 3 * 2 = 6 and Add gives 3 + 2 = 5.
    float length;  // of every axis after the run
  } cases[] = {
      {"Override 2", 0, 1.0f, 2.0f},
      {"Override 2 at factor 0.5", 0, 0.5f, 1.0f},
      {"Modulate 2", 1, 1.0f, 6.0f},
      {"Add 2", 2, 1.0f, 5.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ModifierNode* s = node("InstanceModifierFactorToScale", {{"Scale", {2, 2, 2}}, {"Mixing Mode", {float(c.mode)}}});
    // A second identity instance rides along in the same run, but only the turned one is checked.
    const std::vector<Instance> out = runInstances({factor(c.incoming)->record, s->record}, {turned, Instance{}});
    ASSERT_EQ(out.size(), 2u);
    for (int k = 0; k < 3; ++k) {
      const Vector before = normalized(turned.axis(k)), after = out[0].axis(k);
      EXPECT_NEAR(Vec3Length(after), c.length, 1e-5f) << "axis " << k;
      // Each axis must keep its direction, so only the length changes.
      EXPECT_NEAR(Vec3Dot(normalized(after), before), 1.0f, 1e-5f) << "the rotation stays";
    }
    // Translation x and z must come through bit for bit.
    EXPECT_EQ(out[0].position().x, 7.0f);
    EXPECT_EQ(out[0].position().z, 9.0f);
  }
  // The identity instance with Override 2 and factor 1: scale 2, as a replicator's copies read back.
  ModifierNode* s = node("InstanceModifierFactorToScale", {{"Scale", {2, 2, 2}}});
  // No "Mixing Mode" is set, so the default mode is used.
  const std::vector<Instance> out = runInstances({s->record}, {Instance{}});
  ASSERT_EQ(out.size(), 1u);
  // Row-major three rows of four: diagonal 2, zero translation.
  const float want[12] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[0].rows[i], want[i]) << i;
}

TEST_F(InstModsRunTest, FactorToColorModesAndGradient) {
  // A gradient record of one red key, in the atlas and in the current project's records.
  Gradient red;
  // The one key's values are the ones the comment above names red.
  red.keys.push_back({1.0f, 0.0f, 0.0f, 1.0f, 0.5f});
  // Putting the gradient in the atlas must give it a row of 0 or more, which the node's lookup
  // needs.
  gradientAtlasUpdate({&red});
  ASSERT_GE(red.atlasRow, 0);
  // A record named "red" in a manager made current for this test, so a "Color Gradient" text of
  // "red" resolves and "gone" does not; the saved manager is put back at the end.
  GradientResource record("red");
  record.gradient = &red;
  ResourceManager manager;
  resInsert(&manager, &record);
  ResourceManager* saved = currentResources;
  currentResources = &manager;

  Instance tinted;
  // Alpha 0.75 must come through every case unchanged.
  const float start[4] = {1.0f, 0.5f, 0.25f, 0.75f};
  std::copy(std::begin(start), std::end(start), tinted.color);
  const struct {
    const char* label;
    std::vector<Setting> settings;
    const char* gradient;
    float incoming;
    float rgb[3];
  } cases[] = {
      {"Override", {{"Color", {0.25f, 0.5f, 1.0f, 1.0f}}}, "", 1.0f, {0.25f, 0.5f, 1.0f}},
      {"Override at factor 0.5", {{"Color", {0.25f, 0.5f, 1.0f, 1.0f}}}, "", 0.5f, {0.125f, 0.25f, 0.5f}},
      {"Modulate", {{"Color", {0.5f, 0.5f, 2.0f, 1.0f}}, {"Mixing Mode", {1}}}, "", 1.0f, {0.5f, 0.25f, 0.5f}},
      {"Add", {{"Color", {0.5f, 0.5f, 0.5f, 1.0f}}, {"Mixing Mode", {2}}}, "", 1.0f, {1.5f, 1.0f, 0.75f}},
      {"the gradient at the factor", {{"Use Gradient", {1}}}, "red", 0.3f, {1.0f, 0.0f, 0.0f}},
      {"a missing gradient falls back on the colour",
       {{"Use Gradient", {1}}, {"Color", {0, 1, 0, 1}}},
       "gone",
       1.0f,
       {0.0f, 1.0f, 0.0f}},
      {"the gradient off", {{"Color", {0, 0, 1, 1}}}, "red", 1.0f, {0.0f, 0.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Made with defaults and then set directly, because the gradient name is text and `node` only
    // writes numbers.
    ModifierNode* n = node("InstanceModifierFactorToColor", {});
    for (const auto& [name, values] : c.settings)
      for (size_t k = 0; k < values.size(); ++k) CvarTreeFindVariable(name, n->GetCvarTree())->value[k] = values[k];
    CvarTreeFindVariable("Color Gradient", n->GetCvarTree())->text = c.gradient;
    // Needed again because `node` already processed the node before these settings were written.
    process(n);
    const std::vector<Instance> out = runInstances({factor(c.incoming)->record, n->record}, {tinted});
    ASSERT_EQ(out.size(), 1u);
    // Colours are compared to within 2e-3.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[0].color[k], c.rgb[k], 2e-3f) << k;
    EXPECT_EQ(out[0].color[3], 0.75f) << "alpha stays";
  }

  // The randomizer colours from its gradient at full weight, and leaves the colour without one.
  for (const char* gradient : {"red", ""}) {
    SCOPED_TRACE(std::string("randomizer with the gradient \"") + gradient + "\"");
    ModifierNode* r = node("InstanceModifierRandomizer", {{"Falloff Radius", {100, 100, 100}},
                                                          {"Position Modifier Range", {0, 0, 0}},
                                                          {"Rotation Modifier Range", {0, 0, 0}},
                                                          {"Scale Modifier Range", {0, 0, 0}}});
    CvarTreeFindVariable("Color Gradient", r->GetCvarTree())->text = gradient;
    process(r);
    const std::vector<Instance> out = runInstances({r->record}, {tinted});
    ASSERT_EQ(out.size(), 1u);
    const float redRgb[3] = {1.0f, 0.0f, 0.0f};
    // A nonempty name expects red, and the empty name expects the start colour.
    const float* want = *gradient ? redRgb : start;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[0].color[k], want[k], 2e-3f) << k;
    EXPECT_EQ(out[0].color[3], 0.75f);
  }
  currentResources = saved;
}

// The instance id factor hands on (id * 0.25) - 0.25 (instances 0..6: -0.25 to 1.25); four
// cards over 0..1, clamped at both ends.
TEST_F(InstModsRunTest, FactorToFlipbookPicksCardsEvenly) {
  // The factor for instances 0 to 6 is -0.25, 0, 0.25, 0.5, 0.75, 1.0, 1.25.
  ModifierNode* ids = node("ModifierFactorInstanceID", {{"Multiplier", {0.25f}}, {"Range", {100}}, {"Base", {-0.25f}}});
  const struct {
    float cards;
    float scale;
    std::vector<uint32_t> want;
  } cases[] = {
      {4, 1, {0, 0, 1, 2, 3, 3, 3}},
      {4, 0.5f, {0, 0, 0, 1, 1, 2, 2}},
      {1.9f, 1, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cards) + " cards, scale " + std::to_string(c.scale));
    ModifierNode* f = node("InstanceModifierFactorToFlipbook", {{"Scale", {c.scale}}, {"Flipbook Cards", {c.cards}}});
    Instance carded;
    // Starting at card 9 makes sure every result was written by the modifier.
    carded.card = 9;
    // Seven copies of the same instance: only the instance id factor makes the cards differ.
    const std::vector<Instance> out = runInstances({ids->record, f->record}, std::vector<Instance>(7, carded));
    ASSERT_EQ(out.size(), 7u);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].card, c.want[i]) << "instance " << i;
  }
}

// ---- look at --------------------------------------------------------------------------------

// Every axis, towards and away: the chosen axis points at the target, the axes keep their
// lengths and stay a right-handed orthogonal frame; an instance on the target is left alone.
TEST_F(InstModsRunTest, LookAtTurnsTheAxisTowardsThePoint) {
  // The fifth instance, at (1, 1, 1), sits on the target and must come out unchanged.
  std::vector<Instance> in = {at(3, 0, 0), at(1, 2, 3), at(0, 5, 1), at(0, 0, -4), at(1, 1, 1), at(0, 8, 1)};
  for (Instance& i : in)
    for (int r = 0; r < 3; ++r) i.rows[r * 4 + r] = 2.0f;  // scale 2
  const Vector target = {1, 1, 1};
  for (int axis = 0; axis < 3; ++axis) {
    for (int away = 0; away < 2; ++away) {
      SCOPED_TRACE("axis " + std::to_string(axis) + (away ? " away" : " towards"));
      ModifierNode* l = node("InstanceModifierLookAt",
                             {{"Axis", {float(axis)}}, {"Position", {1, 1, 1}}, {"Look Away", {float(away)}}});
      const std::vector<Instance> out = runInstances({l->record}, in);
      ASSERT_EQ(out.size(), in.size());
      for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE("instance " + std::to_string(i));
        const Vector p = in[i].position();
        // Exact compare works because the inputs are exact small integers.
        if (p.x == target.x && p.y == target.y && p.z == target.z) {
          for (int k = 0; k < 12; ++k) EXPECT_EQ(out[i].rows[k], in[i].rows[k]) << k;
          continue;
        }
        // The expected direction is from the instance to the target, negated for Look Away.
        Vector want = normalized(sub(target, p));
        if (away) want = want * -1.0f;
        const Vector a = out[i].axis(axis);
        EXPECT_NEAR(Vec3Dot(normalized(a), want), 1.0f, 1e-5f);
        // Axes must keep their length 2 and stay perpendicular.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(Vec3Length(out[i].axis(k)), 2.0f, 1e-4f) << "axis " << k;
        EXPECT_NEAR(Vec3Dot(out[i].axis(0), out[i].axis(1)), 0.0f, 1e-4f);
        EXPECT_NEAR(Vec3Dot(out[i].axis(1), out[i].axis(2)), 0.0f, 1e-4f);
        // A positive triple product of axis 0 × axis 1 with axis 2 means right-handed.
        EXPECT_GT(Vec3Dot(Vec3Cross(out[i].axis(0), out[i].axis(1)), out[i].axis(2)), 0.0f) << "right-handed";
        // Look-at only turns the frame, so the translation must come through bit for bit.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(component(out[i].position(), k), component(p, k));
      }
    }
  }
}

}  // namespace
