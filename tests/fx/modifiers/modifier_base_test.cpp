// The modifier nodes' common structure and the spatial factors' blocks, on the host copies of
// their parameter buffers (the device is up so uploads and the curve atlas are real).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/graph/registry.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/atlas.h"
#include "engine/scene/debug_draw.h"
#include "fx/modifiers/fx_modifiers.h"
#include "fx/modifiers/instancemodifierfactortocolorfx.h"
#include "fx/modifiers/instancemodifierfactortoflipbookfx.h"
#include "fx/modifiers/instancemodifierfactortoscalefx.h"
#include "fx/modifiers/instancemodifierlookatfx.h"
#include "fx/modifiers/instancemodifierrandomizer2fx.h"
#include "fx/modifiers/instancemodifierrandomizerfx.h"
#include "fx/modifiers/modifierfactorclampfx.h"
#include "fx/modifiers/modifierfactorcurvetransferfx.h"
#include "fx/modifiers/modifierfactordistanceplanefx.h"
#include "fx/modifiers/modifierfactordistanceradialfx.h"
#include "fx/modifiers/modifierfactorhashfx.h"
#include "fx/modifiers/modifierfactorinstanceidfx.h"
#include "fx/modifiers/modifierfactormuladdfx.h"
#include "fx/modifiers/modifierfactornoisefx.h"
#include "fx/modifiers/modifierfactornormalfx.h"
#include "fx/modifiers/modifierfactorquantizepositionfx.h"
#include "fx/modifiers/modifierfactorrangeremapfx.h"
#include "fx/modifiers/modifierfactorwavetransferfx.h"
#include "fx/modifiers/modifierfactorwrapfx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/gpu_fixture.h"

namespace {

// Fixture for the modifier tests with the GPU device up, so parameter uploads and the curve atlas
// are real. SetUp resets the atlas rows, so the first distance callback in each test takes row 0,
// as the curve-row checks below expect. TearDown empties the debug-draw registry, so one test's
// outlines never reach the next test's count per node id.
class ModifierBaseTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // Row counting starts from 0 again here. The block table resets it again for each of its rows.
    curveAtlasResetRows();
  }
  void TearDown() override {
    // This is cleared before the base teardown, so no entry outlives the device the test brought
    // up.
    debugDrawClear();
    GpuTest::TearDown();
  }
  // Wraps T::Create, which returns a base pointer, in an owning pointer of the concrete type. The
  // static_cast holds only because Create builds a T.
  template <class T>
  std::unique_ptr<T> make(const std::string& name) {
    // The caller owns the node from here on, and deleting it goes through T.
    return std::unique_ptr<T>(static_cast<T*>(T::Create(name)));
  }
};

// Reads a float at a byte offset of the node's host block. memcpy avoids alignment and aliasing
// trouble. There is no bounds check, so offset + 4 must stay within BlockBytes().
float floatAt(const ModifierNode& node, uint32_t offset) {
  float v;
  std::memcpy(&v, node.Block() + offset, 4);
  return v;
}
// Same as floatAt for 32-bit ints such as enums, bools and curve rows. It returns -1 as written,
// for example for a missing gradient row.
int32_t intAt(const ModifierNode& node, uint32_t offset) {
  int32_t v;
  std::memcpy(&v, node.Block() + offset, 4);
  return v;
}
// Copies 16 floats (64 bytes) starting at the offset. The spatial blocks keep their local matrix
// at offset 0.
Matrix matrixAt(const ModifierNode& node, uint32_t offset) {
  Matrix m;
  std::memcpy(m.m, node.Block() + offset, 64);
  return m;
}
// Scans every byte of the host block. It proves that nothing has written to it yet, because a
// freshly created block is all zero.
bool allZero(const ModifierNode& node) {
  for (uint32_t i = 0; i < node.BlockBytes(); ++i)
    if (node.Block()[i] != 0) return false;
  return true;
}
Matrix identity() {
  Matrix m;
  MatrixIdentity(&m);
  return m;
}
// Compares all 16 elements one by one and names the failing index. The tolerance lets rounding
// from trigonometry and inversion pass.
void expectMatrixNear(const Matrix& got, const Matrix& want, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

// Processes the node into a registry of its own and runs its one draw item with that world
// matrix and pass (the node's own transform when `world` is null, as for an unparented node).
void processAndDraw(ModifierNode* node, Renderer::Pass pass, const Matrix* world = nullptr) {
  // A fresh registry for each call holds only this node's registrations, so the size check below
  // counts exactly one.
  RenderRegistry registry;
  node->Process(&registry, nullptr);
  // An ASSERT inside a void helper returns only from the helper, so after a failure here the
  // caller goes on with its own checks.
  ASSERT_EQ(registry.passes.size(), 1u);
  const PassRegistration& item = registry.passes[0];
  EXPECT_EQ(item.owner, node);
  EXPECT_EQ(item.kind, kPassKindDefault);
  // With no explicit world matrix, the matrix stored at registration is used. The SpatialBlock
  // test shows this is the node's own transform when it has no parent.
  const Matrix w = world ? *world : item.matrix;
  // Runs the registered draw item once for the given pass. The callback itself writes the block,
  // which is why this call is what fills it.
  item.callback(nullptr, &w, pass, frameContextOfGlobals());
}

// The three spatial classes with what sets each apart.
struct SpatialCase {
  // Registered class name. Record names are built from it as "{class}/{node}".
  const char* className;
  // Factory that returns a raw EngineComponent pointer. Each test wraps the result in a
  // unique_ptr.
  ComponentCreateFn create;
  // Compared with the node's typeIndex. It also picks out the radial and plane cases by their
  // kTypeIndex.
  int typeIndex;
  uint32_t bufferSize;  // the block rounded up to 16
  // Name of the variable GetTransformVariables returns as the scale. It is null for noise, which
  // has no scale.
  const char* scaleName;
  std::vector<const char*> variables;  // in registration order
  // Expected enum value of the first variable, "Modifier Function", on a new node.
  int defaultFunction;
  // Byte offsets in the host block where the packed function and scope ints land.
  uint32_t functionOffset, scopeOffset;
};
// A function-local static is built once and lives for the whole run, so the reference it returns
// never dangles. Noise's 112-byte block is already a multiple of 16. Plane and radial round up to
// 96.
const std::vector<SpatialCase>& spatialCases() {
  static const std::vector<SpatialCase> cases = {
      {"modifierfactornoisefx",
       &modifierfactornoisefx::Create,
       90,
       112,
       nullptr,
       {"Modifier Function", "Influence Scope", "Position", "Rotation", "Noise Domain Scale", "Noise Domain Offset",
        "Noise Value Scale", "Noise Value Offset"},
       ModifierFunction_Keep,
       modifierfactornoisefx::kModifierFunction,
       modifierfactornoisefx::kInfluenceScope},
      {"modifierfactordistanceplanefx",
       &modifierfactordistanceplanefx::Create,
       95,
       96,
       "Range",
       {"Modifier Function", "Influence Scope", "Position", "Rotation", "Range", "Falloff Curve", "Inverse Falloff",
        "Mirror Domain", "Repeat Domain"},
       ModifierFunction_Override,
       modifierfactordistanceplanefx::kModifierFunction,
       modifierfactordistanceplanefx::kInfluenceScope},
      {"modifierfactordistanceradialfx",
       &modifierfactordistanceradialfx::Create,
       94,
       96,
       "Radius",
       {"Modifier Function", "Influence Scope", "Position", "Rotation", "Radius", "Falloff Curve", "Inverse Falloff",
        "Repeat Domain X", "Repeat Domain Y", "Repeat Domain Z"},
       ModifierFunction_Override,
       modifierfactordistanceradialfx::kModifierFunction,
       modifierfactordistanceradialfx::kInfluenceScope},
  };
  return cases;
}

}  // namespace

// The frames of both snippets, character for character.
TEST(ModifierSnippets, FramesOfTheNoiseNode) {
  const ModifierClass& c = modifierfactornoisefx::Class();
  // Compared character for character. "{Name}" is left as a placeholder that injectModifierFactors
  // later replaces with names such as "VM0".
  EXPECT_EQ(c.code, "\n\n{\n\tmodifier_factor_noise({Name}_params, modifier_factor, cs_transforms);\n}\n\n");
  EXPECT_EQ(c.declarations,
            "\n\n#include <shaders/modifier_factor/noise_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
            "{Name}\n{\n\tModifierFactorNoise_Params {Name}_params;\n};\n\n");
  // The Storage kind emits "buffer" where the uniform form emits "uniform". Each include file is
  // emitted on its own line, in the order given.
  EXPECT_EQ(snippetDeclarations({"a.glsl", "b.comp"}, "S", SnippetBlockKind::Storage),
            "\n\n#include <a.glsl>\n#include <b.comp>\n\nlayout (std140, row_major) buffer {Name}\n{\n\tS "
            "{Name}_params;\n};\n\n");
  // Buffers are the block size rounded up to a multiple of 16, never below 16. So 8 → 16, 20 → 32,
  // 88 and 92 → 96, and 16 and 112 stay as they are.
  for (const auto& [block, buffer] :
       std::vector<std::pair<uint32_t, uint32_t>>{{8, 16}, {16, 16}, {20, 32}, {88, 96}, {92, 96}, {112, 112}})
    EXPECT_EQ(snippetBufferSize(block), buffer) << block;
}

// Enums truncate toward zero; bools count as on only above 0.5.
TEST(ModifierSnippets, EnumAndBoolPacking) {
  // Each row gives a stored float with its expected enum and bool. -0.7 truncates to 0, 0.5 is not
  // above 0.5 so the bool is off, and NaN yields 0 for both.
  const struct {
    float stored;
    int asEnum, asBool;
  } cases[] = {{0.0f, 0, 0}, {0.5f, 0, 0}, {0.51f, 0, 1}, {1.0f, 1, 1}, {2.9f, 2, 1}, {-0.7f, 0, 0}, {NAN, 0, 0}};
  for (const auto& c : cases) {
    Cvar v;
    v.value[0] = c.stored;
    EXPECT_EQ(snippetEnumValue(v), c.asEnum) << c.stored;
    EXPECT_EQ(snippetBoolValue(v), c.asBool) << c.stored;
  }
}

// From creation on the record carries the buffer and both snippets, so a consumer that splices
// before the node was loaded or processed names it "VM0" and binds its buffer. The names are
// "{class}/{node}" and stay when the node is renamed.
TEST_F(ModifierBaseTest, RecordIsPublishedFromCreation) {
  // Runs the same checks on each of the three spatial classes, and the trace names the failing
  // one.
  for (const SpatialCase& c : spatialCases()) {
    SCOPED_TRACE(c.className);
    std::unique_ptr<EngineComponent> component(c.create("falloff"));
    // dynamic_cast checks that the factory really produced a ModifierNode, rather than assuming
    // it.
    auto* node = dynamic_cast<ModifierNode*>(component.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->typeIndex, c.typeIndex);
    ASSERT_NE(node->record, nullptr);
    EXPECT_EQ(node->record->type, ResourceType_ModifierFactor);
    EXPECT_EQ(node->record->name, std::string(c.className) + "/falloff");
    // The record points at the node's own params buffer, so consumers bind the same buffer the
    // node uploads into.
    EXPECT_EQ(node->record->params, node->params);
    ASSERT_NE(node->params, nullptr);
    // The buffer size is the rounded size from the case table, not the raw block size.
    EXPECT_EQ(node->params->size, c.bufferSize);
    EXPECT_EQ(node->record->code, node->modifierClass.code);
    EXPECT_EQ(node->record->declarations, node->modifierClass.declarations);
    // There is exactly one output, "mf", of type ModifierFactor, and it carries this same record.
    ASSERT_EQ(node->outputs.size(), 1u);
    EXPECT_EQ(node->outputs[0]->name, "mf");
    EXPECT_EQ(node->outputs[0]->type, ResourceType_ModifierFactor);
    EXPECT_EQ(node->outputs[0]->record, node->record);
    EXPECT_NE(node->childPin, nullptr);
    EXPECT_NE(node->entityPin, nullptr);

    // Splices the record with index base 0 into an empty code-blocks set, as a consumer would.
    // This works before the node was ever loaded or processed.
    ModifierCodeBlocks blocks;
    injectModifierFactors({node->record}, 0, &blocks);
    EXPECT_FALSE(blocks.failed);
    // The first record spliced from base 0 is named "VM0". Its params are keyed by that name, and
    // the uniform block uses it in place of "{Name}".
    EXPECT_EQ(blocks.params.count("VM0"), 1u);
    EXPECT_NE(blocks.paramsBlock.find("uniform VM0\n"), std::string::npos);
    EXPECT_EQ(blocks.paramsBlock.find("{Name}"), std::string::npos);

    // Republishing puts back what a consumer may not change.
    node->record->params = nullptr;
    // Clearing code and params simulates a consumer overwriting them. VariablesLoaded must restore
    // both from the node.
    node->record->code.clear();
    node->VariablesLoaded();
    EXPECT_EQ(node->record->params, node->params);
    EXPECT_EQ(node->record->code, node->modifierClass.code);

    node->name = "renamed";
    // The record name keeps the name given at creation ("falloff") even after the node is renamed
    // and notified.
    node->NameChanged();
    EXPECT_EQ(node->record->name, std::string(c.className) + "/falloff");
  }
}

// Variables in the saved order, the gizmo's triple and the default "Modifier Function".
TEST_F(ModifierBaseTest, VariablesAndGizmo) {
  // Checks each spatial class's variable list against the saved order, together with the transform
  // triple the gizmo uses.
  for (const SpatialCase& c : spatialCases()) {
    SCOPED_TRACE(c.className);
    std::unique_ptr<EngineComponent> node(c.create("n"));
    CvarTreeNode* branch = node->GetCvarTree();
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->owner, node.get());
    // The variable count must match exactly, so an added or reordered variable fails here before
    // the names are compared.
    ASSERT_EQ(branch->cvars.size(), c.variables.size());
    for (size_t i = 0; i < c.variables.size(); ++i) EXPECT_EQ(branch->cvars[i]->name, c.variables[i]) << i;
    // cvars[0] is "Modifier Function". Its new-node default is Keep for noise and Override for
    // both distance classes.
    EXPECT_EQ(snippetEnumValue(*branch->cvars[0]), c.defaultFunction);
    // "Modifier Function" and "Influence Scope" are not animatable, while "Position" is.
    EXPECT_FALSE(branch->cvars[0]->animatable);
    EXPECT_FALSE(branch->cvars[1]->animatable);
    EXPECT_TRUE(branch->cvars[2]->animatable);
    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    // The three pointers are filled in place. Position and rotation are always set, and scale is
    // set only for classes with a scale variable.
    EXPECT_TRUE(node->GetTransformVariables(position, rotation, scale));
    EXPECT_EQ(position->name, "Position");
    EXPECT_EQ(rotation->name, "Rotation");
    if (c.scaleName) {
      ASSERT_NE(scale, nullptr);
      EXPECT_EQ(scale->name, c.scaleName);
      // The scale variables ("Range", "Radius") start at 1 in all three components.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(scale->value[k], 1.0f) << k;
    } else {
      EXPECT_EQ(scale, nullptr);
    }
  }
}

// Start-up puts the classes in their registry slots.
TEST_F(ModifierBaseTest, InstalledUnderTheirTypeNames) {
  // Install registers the modifier classes. Each one is then looked up by type name, built through
  // the registry, and checked to report the same name and the ModifierFactor category.
  fx_modifiers_install();
  for (const char* type : {"ModifierFactorNoise", "ModifierFactorDistancePlane", "ModifierFactorDistanceRadial"}) {
    const ComponentTypeInfo* info = component_registry_find(type);
    ASSERT_NE(info, nullptr) << type;
    std::unique_ptr<EngineComponent> node(component_registry_create(*info, "x"));
    ASSERT_NE(node, nullptr) << type;
    EXPECT_EQ(node->GetTypeName(), type);
    EXPECT_EQ(info->category, ComponentCategory::ModifierFactor);
  }
}

// The block is written only by the draw callback: zero after Process, filled by the first
// callback (the radial node's only in a Geometry pass instance).
TEST_F(ModifierBaseTest, SpatialBlockStaysZeroUntilTheFirstCallback) {
  // The test sets a function and scope and checks the block at each stage. It is all zero after
  // Process, stays zero after a Deferred callback for radial, and is filled after the qualifying
  // callback.
  for (const SpatialCase& c : spatialCases()) {
    SCOPED_TRACE(c.className);
    std::unique_ptr<EngineComponent> component(c.create("n"));
    auto* node = static_cast<ModifierNode*>(component.get());
    // The function is stored as the float 4, packed later as the int 4. The BlockTable's radial
    // row shows 4 is ModifierFunction_Multiply.
    node->GetCvarTree()->cvars[0]->value[0] = 4.0f;  // "Multiply"
    node->GetCvarTree()->cvars[1]->value[0] = 1.0f;  // "Global"
    RenderRegistry registry;
    node->Process(&registry, nullptr);
    // Process alone registers the draw item but writes nothing into the block.
    EXPECT_TRUE(allZero(*node));
    // Only the radial class needs the Geometry pass before it writes. The others write on a
    // Deferred run.
    const bool radial = c.typeIndex == modifierfactordistanceradialfx::kTypeIndex;
    if (radial) {
      processAndDraw(node, Renderer::Deferred);
      EXPECT_TRUE(allZero(*node)) << "a Deferred instance leaves the radial block alone";
    }
    // Radial is drawn in Geometry and the others in Deferred, the pass that fills each of their
    // blocks.
    processAndDraw(node, radial ? Renderer::Geometry : Renderer::Deferred);
    EXPECT_FALSE(allZero(*node));
    // The floats 4 and 1 are stored as the ints 4 and 1 at the class's own offsets.
    EXPECT_EQ(intAt(*node, c.functionOffset), 4);
    EXPECT_EQ(intAt(*node, c.scopeOffset), 1);
    // No renderer downstream and no parent: the node's own transform is W, so M is the identity.
    expectMatrixNear(matrixAt(*node, 0), identity());
    // The callback leaves exactly one debug outline, keyed by the node id.
    ASSERT_EQ(debugDrawRegistry.count(node->id), 1u);
    const DebugDrawEntry& outline = debugDrawRegistry[node->id];
    // The plane's outline shape is 0, while noise and radial use 1.
    EXPECT_EQ(outline.shape, c.typeIndex == modifierfactordistanceplanefx::kTypeIndex ? 0 : 1);
    const float square[6] = {-1, -1, 0, 1, 1, 0};
    // Noise and plane use a flat square spanning -1..1 in x and y with zero depth. Radial uses
    // debugBoxUnit's bounds.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(outline.bounds[k], radial ? debugBoxUnit[k] : square[k]) << k;
  }
}

// The block table: one row per class and setting, the variables set by name, how the block gets
// written (Process alone, or Process and one run of the draw item in a pass), and the values
// expected at byte offsets of the host copy. Enums truncate (2.9 gives 2), bools are on only
// above 0.5. Rows for more classes go here.
struct BlockCase {
  // Trace label, which also states what the row is meant to show.
  const char* label;
  ComponentCreateFn create;
  // Each variable is found by name, and the listed values go into its leading components.
  // Components not listed keep their defaults.
  std::vector<std::pair<const char*, std::vector<float>>> set;  // variable name, its values
  // True for classes whose block only the draw callback writes. False means Process alone fills
  // it.
  bool callback;                                                // run the draw item after Process
  // Pass for the callback run. It is ignored when callback is false.
  Renderer::Pass pass;
  // Expected ints at byte offsets, for enums, bools, curve and gradient rows.
  std::vector<std::pair<uint32_t, int32_t>> ints;  // offset, value
  // Expected floats at byte offsets. They are compared exactly, so they must equal the node's own
  // float arithmetic bit for bit.
  std::vector<std::pair<uint32_t, float>> floats;  // offset, value
  // Text variables set before the frame: name, text.
  std::vector<std::pair<const char*, const char*>> texts = {};
};

// One table-driven test over many modifier classes, each row a separate trial with its own node
// and a reset atlas.
TEST_F(ModifierBaseTest, BlockTable) {
  using Noise = modifierfactornoisefx;
  using Plane = modifierfactordistanceplanefx;
  using Radial = modifierfactordistanceradialfx;
  using MulAdd = modifierfactormuladdfx;
  using Clamp = modifierfactorclampfx;
  using Wrap = modifierfactorwrapfx;
  using Wave = modifierfactorwavetransferfx;
  using Curve = modifierfactorcurvetransferfx;
  using InstanceId = modifierfactorinstanceidfx;
  using Hash = modifierfactorhashfx;
  using Quantize = modifierfactorquantizepositionfx;
  using Remap = modifierfactorrangeremapfx;
  using Normal = modifierfactornormalfx;
  using Randomizer = instancemodifierrandomizerfx;
  using Randomizer2 = instancemodifierrandomizer2fx;
  using ToColor = instancemodifierfactortocolorfx;
  using ToScale = instancemodifierfactortoscalefx;
  using Flipbook = instancemodifierfactortoflipbookfx;
  using LookAt = instancemodifierlookatfx;
  // Single-precision pi, so that expected radians such as (90 * pi) / 180 match the node's degree
  // conversion exactly.
  const float pi = 3.1415927f;
  // Worked rows: noise function 2.9 packs to 2, and the plane's "Inverse Falloff" 0.51 packs to 1
  // while "Mirror Domain" 0.5 packs to 0. The clamp keeps its lower bound value though its flag is
  // 0. Flipbook cards 1.9 give 1 and 2.5 give 2, while 0 and -5 give 1. The randomizer halves a
  // falloff radius of (2, 4, 6) to (1, 2, 3) and turns 180° into pi. A gradient name that matches
  // nothing writes row -1.
  const BlockCase cases[] = {
      {"noise",
       &Noise::Create,
       {{"Modifier Function", {2.9f}},
        {"Influence Scope", {1.0f}},
        {"Noise Domain Scale", {2, 3, 4}},
        {"Noise Domain Offset", {0.5f, 0.25f, 0.125f}},
        {"Noise Value Scale", {7}},
        {"Noise Value Offset", {-2}}},
       true,
       Renderer::Deferred,
       {{Noise::kModifierFunction, 2}, {Noise::kInfluenceScope, 1}},
       {{Noise::kDomainScale, 2},
        {Noise::kDomainScale + 4, 3},
        {Noise::kDomainScale + 8, 4},
        {Noise::kDomainOffset, 0.5f},
        {Noise::kDomainOffset + 4, 0.25f},
        {Noise::kDomainOffset + 8, 0.125f},
        {Noise::kValueScale, 7},
        {Noise::kValueOffset, -2}}},
      {"distance plane",
       &Plane::Create,
       {{"Inverse Falloff", {0.51f}}, {"Mirror Domain", {0.5f}}, {"Repeat Domain", {1}}},
       true,
       Renderer::Shadowmap,
       {{Plane::kCurveRow, 0},
        {Plane::kInverseFalloff, 1},
        {Plane::kMirrorDomain, 0},
        {Plane::kRepeatDomain, 1},
        {Plane::kInfluenceScope, 0},
        {Plane::kModifierFunction, ModifierFunction_Override}},
       {}},
      {"distance radial",
       &Radial::Create,
       {{"Repeat Domain Y", {1}}, {"Inverse Falloff", {0.49f}}, {"Modifier Function", {4}}},
       true,
       Renderer::Geometry,
       {{Radial::kCurveRow, 0},
        {Radial::kInverseFalloff, 0},
        {Radial::kRepeatX, 0},
        {Radial::kRepeatY, 1},
        {Radial::kRepeatZ, 0},
        {Radial::kInfluenceScope, 0},
        {Radial::kModifierFunction, ModifierFunction_Multiply}},
       {}},
      {"mul-add",
       &MulAdd::Create,
       {{"Multiply", {2}}, {"Add", {-1.5f}}},
       false,
       Renderer::Deferred,
       {},
       {{MulAdd::kMultiply, 2}, {MulAdd::kAdd, -1.5f}}},
      {"clamp with the lower bound off: its flag 0 at 8, its bound still at 0",
       &Clamp::Create,
       {{"Lower Bound Enable", {0}}, {"Lower Bound", {0.25f}}, {"Upper Bound", {0.75f}}},
       false,
       Renderer::Deferred,
       {{Clamp::kLowerBoundEnable, 0}, {Clamp::kUpperBoundEnable, 1}},
       {{Clamp::kLowerBound, 0.25f}, {Clamp::kUpperBound, 0.75f}}},
      {"wrap",
       &Wrap::Create,
       {{"Min", {-1}}, {"Max", {3}}},
       false,
       Renderer::Deferred,
       {},
       {{Wrap::kMin, -1}, {Wrap::kMax, 3}}},
      {"wave transfer with the wave type keyed to 2.9",
       &Wave::Create,
       {{"Wave Type", {2.9f}}, {"Frequency", {3}}, {"Phase Shift", {0.5f}}, {"Amplitude", {-2}}, {"Base Value", {1}}},
       false,
       Renderer::Deferred,
       {{Wave::kWaveType, 2}},
       {{Wave::kFrequency, 3}, {Wave::kPhaseShift, 0.5f}, {Wave::kAmplitude, -2}, {Wave::kBaseValue, 1}}},
      {"curve transfer: this frame's first atlas row",
       &Curve::Create,
       {{"Input Range Min", {0.25f}},
        {"Input Range Max", {0.75f}},
        {"Output Amplitude", {2}},
        {"Output Base Value", {-1}}},
       false,
       Renderer::Deferred,
       {{Curve::kCurveRow, 0}},
       {{Curve::kInputMin, 0.25f}, {Curve::kInputMax, 0.75f}, {Curve::kOutputAmplitude, 2}, {Curve::kOutputBase, -1}}},
      {"instance id",
       &InstanceId::Create,
       {{"Modifier Function", {4}}, {"Multiplier", {0.5f}}, {"Range", {3}}, {"Base", {-2}}},
       true,
       Renderer::Deferred,
       {{InstanceId::kModifierFunction, ModifierFunction_Multiply}},
       {{InstanceId::kMultiplier, 0.5f}, {InstanceId::kRange, 3}, {InstanceId::kBase, -2}}},
      {"hash with the function keyed to 2.9",
       &Hash::Create,
       {{"Modifier Function", {2.9f}}, {"Multiplier", {7}}, {"Range", {-1}}, {"Base", {0.5f}}},
       true,
       Renderer::Shadowmap,
       {{Hash::kModifierFunction, ModifierFunction_Add}},
       {{Hash::kMultiplier, 7}, {Hash::kRange, -1}, {Hash::kBase, 0.5f}}},
      {"quantize position: a bool at 0.5 is off, at 0.51 on",
       &Quantize::Create,
       {{"Step", {0.5f, 2, 4}},
        {"Offset", {1, 2, 3}},
        {"Quantize X", {0.5f}},
        {"Quantize Y", {0.51f}},
        {"Quantize Z", {0}}},
       false,
       Renderer::Deferred,
       {{Quantize::kQuantizeX, 0}, {Quantize::kQuantizeY, 1}, {Quantize::kQuantizeZ, 0}},
       {{Quantize::kStep, 0.5f},
        {Quantize::kStep + 4, 2},
        {Quantize::kStep + 8, 4},
        {Quantize::kOffset, 1},
        {Quantize::kOffset + 4, 2},
        {Quantize::kOffset + 8, 3}}},
      {"range remap with an option keyed to 4.9",
       &Remap::Create,
       {{"Input Min", {0.1f}},
        {"Input Max", {0.9f}},
        {"Output Min", {0.2f}},
        {"Output Max", {0.8f}},
        {"Min Out Of Bounds", {3}},
        {"Max Out Of Bounds", {4.9f}}},
       false,
       Renderer::Deferred,
       {{Remap::kMinOutOfBounds, 3}, {Remap::kMaxOutOfBounds, 4}},
       {{Remap::kInputMin, 0.1f}, {Remap::kInputMax, 0.9f}, {Remap::kOutputMin, 0.2f}, {Remap::kOutputMax, 0.8f}}},
      {"normal with wrap around at 0.51",
       &Normal::Create,
       {{"Modifier Function", {3}}, {"Influence Scope", {1}}, {"Direction", {0, 0, -1}}, {"Wrap Around", {0.51f}}},
       true,
       Renderer::Geometry,
       {{Normal::kWrapAround, 1},
        {Normal::kModifierFunction, ModifierFunction_Subtract},
        {Normal::kInfluenceScope, InfluenceScope_Global}},
       {{Normal::kDirection, 0}, {Normal::kDirection + 4, 0}, {Normal::kDirection + 8, -1}}},
      {"instance randomizer: radius halved, degrees in radians, no gradient",
       &Randomizer::Create,
       {{"Position", {1, 2, 3}},
        {"Falloff Radius", {2, 4, 6}},
        {"Randomization Input", {2.9f}},
        {"Inverse Falloff", {0.51f}},
        {"Replace Rotation/Scale", {1}},
        {"Replace Position", {0.5f}},
        {"Randomness", {7}},
        {"Position Modifier Base", {-1, -2, -3}},
        {"Position Modifier Range", {4, 5, 6}},
        {"Rotation Modifier Base", {90, 0, -180}},
        {"Rotation Modifier Range", {180, 90, 0}},
        {"Scale Modifier Base", {0.5f, 0.25f, 2}},
        {"Scale Modifier Range", {3, 2, 1}}},
       false,
       Renderer::Deferred,
       {{Randomizer::kCurveRow, 0},
        {Randomizer::kInverseFalloff, 1},
        {Randomizer::kReserved, 0},
        {Randomizer::kReplaceRotationScale, 1},
        {Randomizer::kReplacePosition, 0},
        {Randomizer::kRandomizationInput, 2},
        {Randomizer::kGradientRow, -1}},
       {{Randomizer::kPosition, 1},
        {Randomizer::kPosition + 8, 3},
        {Randomizer::kFalloffHalf, 1},
        {Randomizer::kFalloffHalf + 4, 2},
        {Randomizer::kFalloffHalf + 8, 3},
        {Randomizer::kPositionBase + 4, -2},
        {Randomizer::kPositionRange + 8, 6},
        {Randomizer::kRotationBase, (90 * pi) / 180},
        {Randomizer::kRotationBase + 8, (-180 * pi) / 180},
        {Randomizer::kRotationRange, 3.1415927f},
        {Randomizer::kRotationRange + 4, 1.5707964f},
        {Randomizer::kRotationRange + 8, 0},
        {Randomizer::kScaleBase + 4, 0.25f},
        {Randomizer::kScaleRange, 3},
        {Randomizer::kRandomness, 7}},
       {{"Color Gradient", "no such gradient"}}},
      {"instance randomizer V2 with the input None",
       &Randomizer2::Create,
       {{"Randomization Input", {3}},
        {"Replace Rotation/Scale", {0.6f}},
        {"Replace Position", {1}},
        {"Position Base", {1, 2, 3}},
        {"Position Base Factor", {0.5f}},
        {"Position Range", {4, 5, 6}},
        {"Position Range Factor", {2}},
        {"Rotation Base", {180, 0, 0}},
        {"Rotation Base Factor", {3}},
        {"Rotation Range", {0, 90, 0}},
        {"Rotation Range Factor", {4}},
        {"Scale Base", {7, 8, 9}},
        {"Scale Base Factor", {5}},
        {"Scale Range", {1, 1, 2}},
        {"Scale Range Factor", {6}}},
       false,
       Renderer::Deferred,
       {{Randomizer2::kReplaceRotationScale, 1},
        {Randomizer2::kReserved, 0},
        {Randomizer2::kReplacePosition, 1},
        {Randomizer2::kRandomizationInput, 3}},
       {{Randomizer2::kPositionBase + 8, 3},
        {Randomizer2::kPositionBaseFactor, 0.5f},
        {Randomizer2::kPositionRange, 4},
        {Randomizer2::kPositionRangeFactor, 2},
        {Randomizer2::kRotationBase, 3.1415927f},
        {Randomizer2::kRotationBaseFactor, 3},
        {Randomizer2::kRotationRange + 4, 1.5707964f},
        {Randomizer2::kRotationRangeFactor, 4},
        {Randomizer2::kScaleBase + 4, 8},
        {Randomizer2::kScaleBaseFactor, 5},
        {Randomizer2::kScaleRange + 8, 2},
        {Randomizer2::kScaleRangeFactor, 6}}},
      {"factor to colour: a missing gradient writes 0 and -1 even with the gradient on",
       &ToColor::Create,
       {{"Color", {0.25f, 0.5f, 0.75f, 0.1f}}, {"Mixing Mode", {2}}, {"Use Gradient", {1}}},
       false,
       Renderer::Deferred,
       {{ToColor::kUseGradient, 0}, {ToColor::kGradientRow, -1}, {ToColor::kMixingMode, 2}},
       {{ToColor::kColor, 0.25f}, {ToColor::kColor + 4, 0.5f}, {ToColor::kColor + 8, 0.75f}},
       {{"Color Gradient", "missing"}}},
      {"factor to scale",
       &ToScale::Create,
       {{"Scale", {2, 3, 4}}, {"Mixing Mode", {1.9f}}},
       false,
       Renderer::Deferred,
       {{ToScale::kMixingMode, 1}},
       {{ToScale::kScale, 2}, {ToScale::kScale + 4, 3}, {ToScale::kScale + 8, 4}}},
      {"factor to flipbook with 1.9 cards: 1",
       &Flipbook::Create,
       {{"Scale", {0.5f}}, {"Flipbook Cards", {1.9f}}},
       false,
       Renderer::Deferred,
       {{Flipbook::kCards, 1}},
       {{Flipbook::kScale, 0.5f}}},
      {"factor to flipbook with 2.5 cards: 2",
       &Flipbook::Create,
       {{"Flipbook Cards", {2.5f}}},
       false,
       Renderer::Deferred,
       {{Flipbook::kCards, 2}},
       {{Flipbook::kScale, 1}}},
      {"factor to flipbook with 0 cards: 1",
       &Flipbook::Create,
       {{"Flipbook Cards", {0}}},
       false,
       Renderer::Deferred,
       {{Flipbook::kCards, 1}},
       {}},
      {"factor to flipbook with -5 cards: 1",
       &Flipbook::Create,
       {{"Flipbook Cards", {-5}}},
       false,
       Renderer::Deferred,
       {{Flipbook::kCards, 1}},
       {}},
      {"look at, written by its draw item",
       &LookAt::Create,
       {{"Axis", {2.9f}}, {"Position", {4, 5, 6}}, {"Look Away", {0.51f}}},
       true,
       Renderer::Geometry,
       {{LookAt::kLookAway, 1}, {LookAt::kAxis, 2}},
       {{LookAt::kPosition, 4}, {LookAt::kPosition + 4, 5}, {LookAt::kPosition + 8, 6}}},
  };
  // Each row starts from atlas row 0, so every curve-row expectation of 0 holds whatever earlier
  // rows consumed.
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.label);
    curveAtlasResetRows();
    // A fresh node for each row, so one row's settings never carry over to the next.
    std::unique_ptr<EngineComponent> component(c.create("n"));
    auto* node = dynamic_cast<ModifierNode*>(component.get());
    ASSERT_NE(node, nullptr);
    // A misspelled variable name makes the ASSERT end the whole test, not just this row.
    for (const auto& [name, values] : c.set) {
      Cvar* v = CvarTreeFindVariable(name, node->GetCvarTree());
      ASSERT_NE(v, nullptr) << name;
      for (size_t k = 0; k < values.size(); ++k) v->value[k] = values[k];
    }
    // Text variables such as gradient names are set before processing, so the block write sees
    // them and can write -1 for a name that matches nothing.
    for (const auto& [name, text] : c.texts) {
      Cvar* v = CvarTreeFindVariable(name, node->GetCvarTree());
      ASSERT_NE(v, nullptr) << name;
      v->text = text;
    }
    // Rows marked callback need the draw item, because their blocks are written only there. The
    // other rows are complete after Process.
    if (c.callback) {
      processAndDraw(node, c.pass);
    } else {
      RenderRegistry registry;
      node->Process(&registry, nullptr);
    }
    // Offsets are bytes into the host copy, the same layout the GPU buffer receives.
    for (const auto& [offset, value] : c.ints) EXPECT_EQ(intAt(*node, offset), value) << "int at " << offset;
    for (const auto& [offset, value] : c.floats) EXPECT_EQ(floatAt(*node, offset), value) << "float at " << offset;
  }
}

// Every run of a distance callback takes a new row of the frame's curve atlas.
TEST_F(ModifierBaseTest, EachDistanceCallbackTakesANewCurveRow) {
  // The curve-row counter is shared across nodes and passes within the atlas. The plane's two runs
  // take rows 0 and 1, and the radial node's run then takes 2.
  auto plane = make<modifierfactordistanceplanefx>("plane");
  auto radial = make<modifierfactordistanceradialfx>("radial");
  processAndDraw(plane.get(), Renderer::Deferred);
  EXPECT_EQ(intAt(*plane, modifierfactordistanceplanefx::kCurveRow), 0);
  processAndDraw(plane.get(), Renderer::Shadowmap);
  EXPECT_EQ(intAt(*plane, modifierfactordistanceplanefx::kCurveRow), 1);
  processAndDraw(radial.get(), Renderer::Geometry);
  EXPECT_EQ(intAt(*radial, modifierfactordistanceradialfx::kCurveRow), 2);
}

// The local-space matrix for the cases that fix it: the world matrix W a callback receives, the
// renderers' world matrices downstream (first R0) and whether the node has a parent.
TEST(ModifierLocalMatrix, Table) {
  // Rigid test transforms in row-major form, with the translation at elements 3, 7 and 11.
  // "rotated" is 90° about y moved to (1, 2, 3), "moved" is a pure shift of 5 in x, "renderer" is
  // rotated with x = -4 and z = 7, and "parent" is 90° about z lifted 2 in y.
  Matrix rotated, moved, renderer, parent;
  MatrixFromEulerDegrees(&rotated, 0, 90, 0);
  rotated[3] = 1;
  rotated[7] = 2;
  rotated[11] = 3;
  MatrixIdentity(&moved);
  moved[3] = 5;
  MatrixFromEulerDegrees(&renderer, 30, 0, 45);
  renderer[3] = -4;
  renderer[11] = 7;
  MatrixFromEulerDegrees(&parent, 0, 0, 90);
  parent[7] = 2;
  Matrix inverseRotated, inverseParent;
  // An orthogonal inverse fits because every matrix here is a rotation plus a translation, with no
  // scale.
  inverse_orthogonal_transform(rotated, &inverseRotated);
  inverse_orthogonal_transform(parent, &inverseParent);
  Matrix inverseRenderer;
  inverse_orthogonal_transform(renderer, &inverseRenderer);
  Matrix parentInRenderer;  // inverse(inverse(R0) parent) = inverse(parent) R0
  // Expected matrix for the parented case, built from the renderer and the parent's inverse.
  MatrixMultiplyAliasSafe(renderer, inverseParent, &parentInRenderer);

  const struct {
    const char* label;
    Matrix world;
    std::vector<Matrix> renderers;
    bool hasParent;
    Matrix want;
  } cases[] = {
      {"no renderer: inverse of W", rotated, {}, false, inverseRotated},
      {"unparented at the origin feeding one renderer: identity", identity(), {renderer}, false, identity()},
      {"unparented feeding two renderers: placed in the first", rotated, {renderer, moved}, false, inverseRotated},
      {"parented: the parent's world taken into the renderer's space", parent, {renderer}, true, parentInRenderer},
  };
  // Each case runs modifierRendererLocalMatrix with the world W, the downstream renderers and the
  // parent flag, with a null last argument. Without a parent, two renderers give inverse(W) just
  // as no renderer does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // 1e-4 absorbs the rounding of trigonometric Euler angles and of the products.
    expectMatrixNear(modifierRendererLocalMatrix(c.world, c.renderers, c.hasParent, nullptr), c.want, 1e-4f);
  }

  // The radial node: inverse(R0) only when it feeds instance modifiers and one renderer is
  // downstream.
  Matrix radialWant;  // inverse(inverse(R0) W) = inverse(W) R0
  // With one renderer downstream and instance modifiers fed, radial's matrix is inverse(W)
  // multiplied with R0.
  MatrixMultiplyAliasSafe(renderer, inverseRotated, &radialWant);
  expectMatrixNear(modifierRadialLocalMatrix(rotated, {renderer}, true), radialWant, 1e-4f);
  // Two renderers downstream, or no instance modifiers fed, leave plain inverse(W).
  expectMatrixNear(modifierRadialLocalMatrix(rotated, {renderer, moved}, true), inverseRotated, 1e-4f);
  expectMatrixNear(modifierRadialLocalMatrix(rotated, {renderer}, false), inverseRotated, 1e-4f);
}

// A plane whose "Range" is 2 halves distances; "Range" 0 and a zero "Radius" component keep the
// block finite (the scale stays off zero).
TEST_F(ModifierBaseTest, RangeScalesAndZeroStaysFinite) {
  // Range 2 with the plane at z = 1 gives the point (0, 0, 5) a local z of (5 - 1) / 2 = 2. A unit
  // x direction becomes 0.5.
  auto plane = make<modifierfactordistanceplanefx>("plane");
  plane->range.value[0] = 2.0f;
  plane->position.value[2] = 1.0f;
  processAndDraw(plane.get(), Renderer::Deferred);
  // The plane keeps its local matrix at kLocalMatrix, which the helper reads as 16 floats.
  const Matrix local = matrixAt(*plane, modifierfactordistanceplanefx::kLocalMatrix);
  const Vector p = MatrixTransformPoint(local, {0.0f, 0.0f, 5.0f});
  EXPECT_NEAR(p.z, 2.0f, 1e-5f);
  EXPECT_NEAR(MatrixTransformDirection(local, {1.0f, 0.0f, 0.0f}).x, 0.5f, 1e-6f);

  // Degenerate scales: a Range of 0, a Radius with only y non-zero, and a Radius of negative zero
  // in every component. Each must still give a finite matrix.
  const struct {
    const char* label;
    std::function<ModifierNode*()> make;
  } zeros[] = {{"Range 0",
                [] {
                  auto* n = static_cast<modifierfactordistanceplanefx*>(modifierfactordistanceplanefx::Create("p"));
                  n->range.value[0] = 0.0f;
                  return n;
                }},
               {"Radius (0, 1, 0)",
                [] {
                  auto* n = static_cast<modifierfactordistanceradialfx*>(modifierfactordistanceradialfx::Create("r"));
                  n->radius.value[0] = n->radius.value[2] = 0.0f;
                  return n;
                }},
               {"Radius -0", [] {
                  auto* n = static_cast<modifierfactordistanceradialfx*>(modifierfactordistanceradialfx::Create("r"));
                  n->radius.value[0] = n->radius.value[1] = n->radius.value[2] = -0.0f;
                  return n;
                }}};
  for (const auto& z : zeros) {
    SCOPED_TRACE(z.label);
    // The lambdas return raw created nodes, which this pointer owns and deletes at the end of each
    // pass through the loop.
    std::unique_ptr<ModifierNode> node(z.make());
    // Geometry is used so the radial cases write their block too, since a Deferred run leaves
    // radial untouched.
    processAndDraw(node.get(), Renderer::Geometry);
    const Matrix m = matrixAt(*node, 0);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(m[i])) << i << ": " << m[i];
    // A non-zero first element shows the zero scale was kept off zero rather than collapsing the
    // matrix.
    EXPECT_NE(m[0], 0.0f);
  }
}
