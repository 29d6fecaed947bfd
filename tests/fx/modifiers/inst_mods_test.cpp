// The instance modifier nodes as the registry, the inspector, the gizmo and the instance
// generators see them: names, records and snippets, variables with their defaults, which
// variables animate, the draw item of the randomizer and the look-at, and the node transform.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "engine/graph/registry.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/atlas.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/resource_records.h"
#include "fx/modifiers/fx_modifiers.h"
#include "fx/modifiers/instance_modifier.h"
#include "fx/modifiers/instancemodifierlookatfx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/gpu_fixture.h"
#include "support/log_capture.h"

namespace {

// One expected variable of a class: its display name, the default components to compare (only as
// many as the vector holds, so an empty list checks no value) and whether it animates.
struct Variable {
  const char* name;
  std::vector<float> value;  // the default's components checked
  bool animatable;
};

// One row of expectations per instance modifier class, compared with a node the registry creates
// under `typeName`; `call`, `include` and `paramsStruct` are pasted into the record's expected
// code and declaration text.
struct InstanceClassCase {
  const char* typeName;
  const char* className;
  int typeIndex;
  // Compared with BlockBytes(); the cases use 16, 32, 112 and 128.
  uint32_t bufferBytes;  // the block rounded up to 16
  const char* call;
  const char* include;
  const char* paramsStruct;
  // True expects the declarations to open a "buffer" block, false a "uniform" block.
  bool storage;
  // Null means GetTransformVariables must return false, and the node must have no child pin and no
  // inputs.
  const char* gizmoPosition;  // null: no gizmo
  // Null means no scale variable is expected; the check compares names, with a null on either side
  // read as an empty string.
  const char* gizmoScale;
  std::vector<Variable> variables;  // in registration order
};

// Builds modifier nodes through the component registry and owns them until TearDown.
class InstModsTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // Registers the modifier classes, so component_registry_find in make can find them.
    fx_modifiers_install();
    // Each test starts from reset curve atlas rows.
    curveAtlasResetRows();
  }
  void TearDown() override {
    // The nodes are destroyed before the debug draws are cleared and before the GPU fixture tears
    // down.
    nodes.clear();
    debugDrawClear();
    GpuTest::TearDown();
  }
  // Null, with a test failure, when the type name is not registered or the created component is
  // not a ModifierNode; otherwise the fixture takes ownership.
  ModifierNode* make(const char* typeName, const std::string& name) {
    const ComponentTypeInfo* info = component_registry_find(typeName);
    EXPECT_NE(info, nullptr) << typeName;
    if (!info) return nullptr;
    auto* node = dynamic_cast<ModifierNode*>(component_registry_create(*info, name));
    EXPECT_NE(node, nullptr) << typeName;
    if (node) nodes.emplace_back(node);
    return node;
  }
  // Looks a variable up by its display name in the node's cvar tree; callers use the result
  // without a null check.
  static Cvar* var(ModifierNode* node, const char* name) { return CvarTreeFindVariable(name, node->GetCvarTree()); }

  std::vector<std::unique_ptr<ModifierNode>> nodes;
};

TEST_F(InstModsTest, ClassesAsTheRegistryGeneratorsAndInspectorSeeThem) {
  // The type indices run 74 to 79 in the order of the cases.
  const std::vector<InstanceClassCase> cases = {
      {"InstanceModifierRandomizer",
       "instancemodifierrandomizerfx",
       74,
       128,
       "instance_modifier_randomizer({Name}_params, modifier_factor, instance, id);",
       "shaders/instance_modifiers/randomizer_inl.comp",
       "InstanceModifierRandomizer_Params",
       true,
       "Position",
       "Falloff Radius",
       {{"Position", {0, 0, 0}, true},
        {"Falloff Radius", {1, 1, 1}, true},
        {"Falloff Curve", {}, false},
        {"Randomization Input", {0}, false},
        {"Inverse Falloff", {0}, false},
        {"Replace Rotation/Scale", {0}, false},
        {"Replace Position", {0}, false},
        {"Randomness", {1}, false},
        {"Position Modifier Base", {0, 0, 0}, false},
        {"Position Modifier Range", {1, 1, 1}, false},
        {"Rotation Modifier Base", {0, 0, 0}, false},
        {"Rotation Modifier Range", {1, 1, 1}, false},
        {"Scale Modifier Base", {1, 1, 1}, false},
        {"Scale Modifier Range", {1, 1, 1}, false},
        {"Color Gradient", {}, false}}},
      {"InstanceModifierRandomizer2",
       "instancemodifierrandomizer2fx",
       75,
       112,
       "instance_modifier_randomizer_v2({Name}_params, modifier_factor, instance, id);",
       "shaders/instance_modifiers/randomizer_inl_v2.comp",
       "InstanceModifierRandomizerV2_Params",
       false,
       nullptr,
       nullptr,
       {{"Randomization Input", {0}, false},
        {"Replace Rotation/Scale", {0}, false},
        {"Replace Position", {0}, false},
        {"Position Base", {0, 0, 0}, true},
        {"Position Base Factor", {1}, true},
        {"Position Range", {1, 1, 1}, true},
        {"Position Range Factor", {1}, true},
        {"Rotation Base", {0, 0, 0}, true},
        {"Rotation Base Factor", {1}, true},
        {"Rotation Range", {0, 0, 0}, true},
        {"Rotation Range Factor", {1}, true},
        {"Scale Base", {1, 1, 1}, true},
        {"Scale Base Factor", {1}, true},
        {"Scale Range", {0, 0, 0}, true},
        {"Scale Range Factor", {1}, true}}},
      {"InstanceModifierFactorToColor",
       "instancemodifierfactortocolorfx",
       76,
       32,
       "instance_modifier_factor_to_color({Name}_params, modifier_factor, instance);",
       "shaders/instance_modifiers/factor_to_color_inl.comp",
       "InstanceModifierFactorToColor_Params",
       true,
       nullptr,
       nullptr,
       {{"Color", {1, 1, 1, 1}, true},
        {"Mixing Mode", {0}, false},
        {"Use Gradient", {0}, false},
        {"Color Gradient", {}, false}}},
      {"InstanceModifierFactorToScale",
       "instancemodifierfactortoscalefx",
       77,
       16,
       "instance_modifier_factor_to_scale({Name}_params, modifier_factor, instance);",
       "shaders/instance_modifiers/factor_to_scale_inl.comp",
       "InstanceModifierFactorToScale_Params",
       true,
       nullptr,
       nullptr,
       {{"Scale", {1, 1, 1}, true}, {"Mixing Mode", {0}, false}}},
      {"InstanceModifierFactorToFlipbook",
       "instancemodifierfactortoflipbookfx",
       78,
       16,
       "instance_modifier_factor_to_flipbook({Name}_params, modifier_factor, instance);",
       "shaders/instance_modifiers/factor_to_flipbook_inl.comp",
       "InstanceModifierFactorToFlipbook_Params",
       true,
       nullptr,
       nullptr,
       {{"Scale", {1}, true}, {"Flipbook Cards", {8}, true}}},
      {"InstanceModifierLookAt",
       "instancemodifierlookatfx",
       79,
       32,
       "instance_modifier_look_at({Name}_params, modifier_factor, instance, id);",
       "shaders/instance_modifiers/look_at_inl.comp",
       "InstanceModifierLookAt_Params",
       false,
       "Position",
       nullptr,
       {{"Axis", {0}, true}, {"Position", {0, 0, 0}, true}, {"Look Away", {0}, false}}},
  };
  for (const InstanceClassCase& c : cases) {
    SCOPED_TRACE(c.typeName);
    ModifierNode* node = make(c.typeName, "node");
    ASSERT_NE(node, nullptr);
    // The node's index must also find its registry entry, which must be in the Instancing
    // category.
    EXPECT_EQ(node->typeIndex, c.typeIndex);
    EXPECT_EQ(component_registry_at(c.typeIndex)->category, ComponentCategory::Instancing);
    EXPECT_EQ(node->GetTypeName(), c.typeName);

    // Published from creation as an instance modifier on "im", the only pin besides the
    // hierarchy pins of the nodes with a gizmo.
    ASSERT_NE(node->record, nullptr);
    EXPECT_EQ(node->record->type, ResourceType_InstanceModifier);
    // For example "instancemodifierrandomizerfx/node", since every node here is named "node".
    EXPECT_EQ(node->record->name, std::string(c.className) + "/node");
    // The record shares the node's parameter pointer rather than holding its own.
    EXPECT_EQ(node->record->params, node->params);
    EXPECT_EQ(node->BlockBytes(), c.bufferBytes);
    EXPECT_EQ(node->output->name, "im");
    EXPECT_EQ(node->output->type, ResourceType_InstanceModifier);
    // "{Name}" stays literal in the record text; the call sits in its own brace block between
    // blank lines.
    EXPECT_EQ(node->record->code, std::string("\n\n{\n\t") + c.call + "\n}\n\n");
    // A std140, row_major block named {Name} that includes the class's shader file and holds one
    // `{Name}_params` of the class's params struct.
    EXPECT_EQ(node->record->declarations, std::string("\n\n#include <") + c.include +
                                              ">\n\nlayout (std140, row_major) " + (c.storage ? "buffer" : "uniform") +
                                              " {Name}\n{\n\t" + c.paramsStruct + " {Name}_params;\n};\n\n");

    // Start null, so a variable the node does not report stays null for the checks below.
    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    // Among the cases, only the randomizer and the look-at report a gizmo; only the randomizer
    // also reports a scale.
    const bool gizmo = node->GetTransformVariables(position, rotation, scale);
    EXPECT_EQ(gizmo, c.gizmoPosition != nullptr);
    if (gizmo) {
      ASSERT_NE(position, nullptr);
      EXPECT_EQ(position->name, c.gizmoPosition);
      EXPECT_EQ(rotation, nullptr);
      EXPECT_EQ(scale ? scale->name : std::string(), c.gizmoScale ? c.gizmoScale : "");
      EXPECT_NE(node->childPin, nullptr);
    } else {
      EXPECT_EQ(node->childPin, nullptr);
      EXPECT_TRUE(node->allInputs.empty());
    }

    const CvarTreeNode* branch = node->GetCvarTree();
    // The count must match first, so the loop below never indexes past the tree's variables.
    ASSERT_EQ(branch->cvars.size(), c.variables.size());
    for (size_t i = 0; i < c.variables.size(); ++i) {
      const Cvar* cvar = branch->cvars[i];
      EXPECT_EQ(cvar->name, c.variables[i].name) << i;
      EXPECT_EQ(cvar->animatable, c.variables[i].animatable) << cvar->name;
      // Components past the listed defaults are not compared.
      for (size_t k = 0; k < c.variables[i].value.size(); ++k)
        EXPECT_EQ(cvar->value[k], c.variables[i].value[k]) << cvar->name << " component " << k;
    }
  }

  // The option lists in the order the shaders read their indices; the colour shows no alpha and
  // the gradients are references to gradient records; the curve starts as the identity.
  auto options = [&](const char* typeName, const char* variable) {
    std::vector<std::string> out;
    // Walks the null-terminated enum_options; each call makes a fresh node named "o", owned by the
    // fixture.
    for (const char** o = var(make(typeName, "o"), variable)->enum_options; o && *o; ++o) out.emplace_back(*o);
    return out;
  };
  const std::vector<std::string> inputs = {"Instance ID", "Instance Position XYZ", "Instance Spawn Hash"};
  EXPECT_EQ(options("InstanceModifierRandomizer", "Randomization Input"), inputs);
  std::vector<std::string> inputs2 = inputs;
  // The second randomizer offers a fourth input, "None", after the first's three.
  inputs2.push_back("None");
  EXPECT_EQ(options("InstanceModifierRandomizer2", "Randomization Input"), inputs2);
  const std::vector<std::string> mixing = {"Override", "Modulate", "Add"};
  EXPECT_EQ(options("InstanceModifierFactorToColor", "Mixing Mode"), mixing);
  EXPECT_EQ(options("InstanceModifierFactorToScale", "Mixing Mode"), mixing);
  EXPECT_EQ(options("InstanceModifierLookAt", "Axis"), (std::vector<std::string>{"X", "Y", "Z"}));
  ModifierNode* color = make("InstanceModifierFactorToColor", "c");
  // No alpha is shown, though the default compared above has four components.
  EXPECT_FALSE(var(color, "Color")->has_alpha);
  // Both classes with a "Color Gradient" are checked: a resource variable of gradient type that
  // names nothing yet.
  for (ModifierNode* node : {color, make("InstanceModifierRandomizer", "r")}) {
    Cvar* gradient = var(node, "Color Gradient");
    EXPECT_EQ(gradient->type, CvarTypeResource);
    EXPECT_EQ(gradient->resource_type, ResourceType_Gradient);
    EXPECT_EQ(gradient->text, "");
  }
  // Only the curve's type, its point count and its second point (1, 1) are checked; the first
  // point is not.
  const Cvar* curve = var(make("InstanceModifierRandomizer", "curve"), "Falloff Curve");
  ASSERT_NE(curve->curve, nullptr);
  EXPECT_EQ(curve->curve->curve_type, CurveLinear);
  ASSERT_EQ(curve->curve->points.size(), 2u);
  EXPECT_EQ(curve->curve->points[1].x, 1.0f);
  EXPECT_EQ(curve->curve->points[1].y, 1.0f);
}

// The draw item each class queues: its matrix, and the wireframe its callback registers.
TEST_F(InstModsTest, DrawItemsAndWireframes) {
  // `set` lists variable components written before Process; `box` is checked only when `wireframe`
  // is true.
  struct Case {
    const char* typeName;
    std::vector<std::pair<const char*, std::vector<float>>> set;
    float matrix[16];  // of the draw item
    bool wireframe;
    float box[6];
  };
  // Row-major: the randomizer's radius (2, 4, 6) fills the diagonal and its position (1, 2, 3)
  // elements 3, 7 and 11; the look-at keeps unit scale with a 1-wide box around its position;
  // classes without a gizmo queue the identity and draw nothing.
  const Case cases[] = {
      {"InstanceModifierRandomizer",
       {{"Position", {1, 2, 3}}, {"Falloff Radius", {2, 4, 6}}},
       {2, 0, 0, 1, 0, 4, 0, 2, 0, 0, 6, 3, 0, 0, 0, 1},
       true,
       {0, 0, 0, 0, 0, 0}},
      {"InstanceModifierLookAt",
       {{"Position", {4, 5, 6}}},
       {1, 0, 0, 4, 0, 1, 0, 5, 0, 0, 1, 6, 0, 0, 0, 1},
       true,
       {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}},
      {"InstanceModifierRandomizer2", {}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false, {}},
      {"InstanceModifierFactorToColor", {}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false, {}},
      {"InstanceModifierFactorToScale", {}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false, {}},
      {"InstanceModifierFactorToFlipbook", {}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeName);
    // Cleared for each case, so an entry left by an earlier case cannot make the lookup below
    // succeed.
    debugDrawClear();
    ModifierNode* node = make(c.typeName, "d");
    ASSERT_NE(node, nullptr);
    for (const auto& [name, values] : c.set)
      for (size_t k = 0; k < values.size(); ++k) var(node, name)->value[k] = values[k];
    RenderRegistry registry;
    // One Process call must queue exactly one default-kind pass owned by the node.
    node->Process(&registry, nullptr);
    ASSERT_EQ(registry.passes.size(), 1u);
    const PassRegistration& item = registry.passes[0];
    EXPECT_EQ(item.owner, node);
    EXPECT_EQ(item.kind, kPassKindDefault);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(item.matrix[i], c.matrix[i]) << "element " << i;
    Matrix world;
    MatrixIdentity(&world);
    // A world matrix that is the identity moved 10 along x, so the entry's placement can be told
    // apart from the local matrix.
    world[3] = 10.0f;
    item.callback(nullptr, &world, Renderer::Geometry, frameContextOfGlobals());
    // Wireframes are registered under the node's id.
    const auto found = debugDrawRegistry.find(node->id);
    ASSERT_EQ(found != debugDrawRegistry.end(), c.wireframe);
    if (!c.wireframe) continue;
    const DebugDrawEntry& entry = found->second;
    EXPECT_EQ(entry.shape, DebugDrawShape_Rings);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(entry.bounds[i], c.box[i]) << "box " << i;
    // The entry keeps the draw item's matrix as its local matrix, separate from the world
    // placement.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(entry.firstMatrix[i], c.matrix[i]) << "local " << i;
    EXPECT_EQ(entry.placement[3], 10.0f) << "the world matrix the callback received";
  }
}

// A new look-at node, in frames whose player builds no pass instance of it, keeps a zero block
// (position 0, axis X, looking towards); the first run of its draw item writes it.
TEST_F(InstModsTest, LookAtBlockIsWrittenOnlyByItsDrawItem) {
  ModifierNode* node = make("InstanceModifierLookAt", "look");
  ASSERT_NE(node, nullptr);
  var(node, "Position")->value[1] = 3.0f;
  var(node, "Axis")->value[0] = 1.0f;
  // The 32-byte look-at block, all zeros, which is what Process must leave behind.
  const std::vector<uint8_t> zero(node->BlockBytes(), 0);
  RenderRegistry registry;
  // Two Process calls on one registry; neither may touch the block.
  for (int frame = 0; frame < 2; ++frame) node->Process(&registry, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(node->Block(), node->Block() + node->BlockBytes()), zero);
  // Running the first queued pass with its own matrix is what fills the block.
  registry.passes[0].callback(nullptr, &registry.passes[0].matrix, Renderer::Geometry, frameContextOfGlobals());
  float y;
  int32_t axis;
  // The float at kPosition + 4 is the position's y component.
  std::memcpy(&y, node->Block() + instancemodifierlookatfx::kPosition + 4, 4);
  std::memcpy(&axis, node->Block() + instancemodifierlookatfx::kAxis, 4);
  // The y of 3 set above, and axis 1 stored as an integer from the float variable's 1.0.
  EXPECT_EQ(y, 3.0f);
  EXPECT_EQ(axis, 1);
}

// The node transform: the position in elements 3, 7 and 11 and nothing else, whatever rotation
// or scale the node has; the identity for a node without a position.
TEST_F(InstModsTest, NodeTransformIsThePositionAlone) {
  ModifierNode* randomizer = make("InstanceModifierRandomizer", "r");
  var(randomizer, "Position")->value[0] = 5.0f;
  var(randomizer, "Position")->value[2] = -1.0f;
  // A radius of 3 that must not reach the transform, unlike the draw item, which scales by the
  // radius.
  var(randomizer, "Falloff Radius")->value[0] = 3.0f;
  const Matrix m = modifierNodeTransform(randomizer);
  // Position (5, 0, -1) in elements 3, 7 and 11 of an otherwise identity matrix.
  const float want[16] = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], want[i]) << i;
  // FactorToScale has no position, so its transform is the identity; a null component gives the
  // identity too.
  const Matrix none = modifierNodeTransform(make("InstanceModifierFactorToScale", "s"));
  Matrix identity;
  MatrixIdentity(&identity);
  EXPECT_EQ(std::memcmp(none.m, identity.m, sizeof identity.m), 0);
  const Matrix null = modifierNodeTransform(static_cast<EngineComponent*>(nullptr));
  EXPECT_EQ(std::memcmp(null.m, identity.m, sizeof identity.m), 0);
}

// The gradient is looked up by name every processed frame, quietly: a name that finds no record,
// a record of another type or a gradient record without a gradient all give row -1 (and "Use
// Gradient" 0) without a word in the log; a gradient record gives its atlas row.
TEST_F(InstModsTest, GradientNamesResolveQuietlyEveryFrame) {
  Gradient gradient;
  gradient.keys.push_back({0.0f, 1.0f, 0.0f, 1.0f, 0.0f});
  // The test relies on this update giving the gradient atlas row 1, asserted next.
  gradientAtlasUpdate({nullptr, &gradient});
  ASSERT_EQ(gradient.atlasRow, 1);
  // "good" points at the gradient; "empty" is a gradient record with none.
  GradientResource good("good"), empty("empty");
  good.gradient = &gradient;
  // A record of another type, which must not be taken for a gradient.
  ModifierResource other(ResourceType_ModifierFactor, "other");
  ResourceManager manager;
  for (Resource* r : std::initializer_list<Resource*>{&good, &empty, &other}) resInsert(&manager, r);
  ResourceManager* saved = currentResources;
  // The nodes look names up through currentResources, so the local manager is swapped in and
  // restored after the loop.
  currentResources = &manager;

  const struct {
    const char* name;
    int32_t row;
  } cases[] = {{"good", 1}, {"", -1}, {"missing", -1}, {"other", -1}, {"empty", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("gradient \"") + c.name + "\"");
    // Fresh nodes for each case, so no earlier lookup result carries over.
    ModifierNode* color = make("InstanceModifierFactorToColor", "c");
    ModifierNode* randomizer = make("InstanceModifierRandomizer", "r");
    // Set to 1 so the test can see the block's flag drop to 0 when no row is found.
    var(color, "Use Gradient")->value[0] = 1.0f;
    LogCapture log;
    for (ModifierNode* node : {color, randomizer}) {
      var(node, "Color Gradient")->text = c.name;
      // Two frames, so the lookup runs twice per node and must stay silent both times.
      for (int frame = 0; frame < 2; ++frame) {
        RenderRegistry registry;
        node->Process(&registry, nullptr);
      }
    }
    // Reads a little int32 out of the node's parameter block at a byte offset.
    auto intAt = [](const ModifierNode* node, uint32_t offset) {
      int32_t v;
      std::memcpy(&v, node->Block() + offset, 4);
      return v;
    };
    // In the colour block the row sits at byte 16 and the use-gradient flag at byte 12; in the
    // randomizer's 128-byte block the row sits at byte 108.
    EXPECT_EQ(intAt(color, 16), c.row);
    EXPECT_EQ(intAt(color, 12), c.row >= 0 ? 1 : 0);
    EXPECT_EQ(intAt(randomizer, 108), c.row);
    EXPECT_EQ(log.text(), "");
  }
  currentResources = saved;
}

}  // namespace
