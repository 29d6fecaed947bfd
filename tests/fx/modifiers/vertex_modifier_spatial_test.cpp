// The noise, twist, displace, texture displace and quantize vertex modifiers on the host copies of
// their parameter buffers: records from creation, variables and gizmo targets, the transform
// block unparented and parented, each block's fields, and texture displace's material entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/api/grd_texture.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/atlas.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "fx/modifiers/fx_modifiers.h"
#include "fx/modifiers/vertexmodifierdisplacefx.h"
#include "fx/modifiers/vertexmodifiernoisefx.h"
#include "fx/modifiers/vertexmodifierquantizefx.h"
#include "fx/modifiers/vertexmodifiertexturedisplacefx.h"
#include "fx/modifiers/vertexmodifiertwistfx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/gpu_fixture.h"

namespace {

std::unique_ptr<ModifierNode> makeNode(ComponentCreateFn create, const std::string& name) {
  return std::unique_ptr<ModifierNode>(static_cast<ModifierNode*>(create(name)));
}

float floatAt(const ModifierNode& node, uint32_t offset) {
  float v;
  std::memcpy(&v, node.Block() + offset, 4);
  return v;
}
int32_t intAt(const ModifierNode& node, uint32_t offset) {
  int32_t v;
  std::memcpy(&v, node.Block() + offset, 4);
  return v;
}
Matrix matrixAt(const ModifierNode& node, uint32_t offset) {
  Matrix m;
  std::memcpy(m.m, node.Block() + offset, 64);
  return m;
}
Matrix identity() {
  Matrix m;
  MatrixIdentity(&m);
  return m;
}
void expectMatrixNear(const Matrix& got, const Matrix& want, const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " element " << i;
}
Cvar* variable(ModifierNode& node, const char* name) {
  for (Cvar* c : node.cvarBranch->cvars)
    if (c->name == name) return c;
  return nullptr;
}

// Processes the node into a registry of its own; a spatial node's one draw item is then run with
// `world` (the item's own matrix L when null, as for an unparented node). Returns the item count.
size_t processAndDraw(ModifierNode* node, const Matrix* world = nullptr) {
  RenderRegistry registry;
  node->Process(&registry, nullptr);
  for (PassRegistration& item : registry.passes) {
    EXPECT_EQ(item.owner, node);
    const Matrix w = world ? *world : item.matrix;
    item.callback(nullptr, &w, Renderer::Deferred, frameContextOfGlobals());
  }
  return registry.passes.size();
}

struct ClassCase {
  const char* className;
  ComponentCreateFn create;
  int typeIndex;
  const char* typeName;
  uint32_t bufferSize;  // the block rounded up to 16
  bool spatial;
  const char* gizmo[3];                // position, rotation, scale names (null: none); all null for plain classes
  std::vector<const char*> variables;  // in registration order
};
const std::vector<ClassCase>& classCases() {
  static const std::vector<ClassCase> cases = {
      {"vertexmodifiernoisefx",
       &vertexmodifiernoisefx::Create,
       56,
       "VertexModifierNoise",
       480,
       true,
       {"Position", "Rotation", nullptr},
       {"Influence Scope", "Position", "Rotation", "Radius", "Displacement Mode", "Falloff Curve", "Inverse Falloff",
        "Relative to Modifier", "Strength", "Noise Scale", "Noise Base", "Noise Phase 3D", "Noise Phase Time",
        "Absolute Noise Value"}},
      {"vertexmodifiertwistfx",
       &vertexmodifiertwistfx::Create,
       57,
       "VertexModifierTwist",
       448,
       true,
       {"Position", nullptr, "Radius"},
       {"Position", "Rotation", "Radius", "Blend Mode", "Falloff Curve", "Inverse Falloff", "Twist Axis", "Angle"}},
      {"vertexmodifierdisplacefx",
       &vertexmodifierdisplacefx::Create,
       60,
       "VertexModifierDisplace",
       48,
       false,
       {nullptr, nullptr, nullptr},
       {"Influence Scope", "Displacement", "Displacement Factor", "Normal Displacement", "Normal Displacement Factor"}},
      {"vertexmodifiertexturedisplacefx",
       &vertexmodifiertexturedisplacefx::Create,
       61,
       "VertexModifierTextureDisplace",
       496,
       true,
       {"Position", "Rotation", nullptr},
       {"Position", "Rotation", "Scale", "Radius", "Displacement Mode", "Texture Clamp Mode", "UV Mapping Plane",
        "Falloff Curve", "Inverse Falloff", "Strength", "Noise Base", "Absolute Value", "Radial Mapping",
        "Smooth Displacement", "Texture"}},
      {"vertexmodifierquantizefx",
       &vertexmodifierquantizefx::Create,
       64,
       "VertexModifierQuantize",
       48,
       false,
       {nullptr, nullptr, nullptr},
       {"Step", "Offset", "Quantization Modifier Factor", "Quantize X", "Quantize Y", "Quantize Z"}},
  };
  return cases;
}

class VertexModifierTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    curveAtlasResetRows();
    fx_modifiers_install();
  }
  void TearDown() override {
    debugDrawClear();
    GpuTest::TearDown();
  }
};

}  // namespace

// Every record is complete at creation: the buffer under "{class}/{name}" and both snippets, so
// a consumer that builds its program before the node's first draw callback (the ribbon, with a
// countdown of 1) splices a block that compiles. The node queues a draw item only when spatial.
TEST_F(VertexModifierTest, RecordsCompleteFromCreationVariablesAndGizmo) {
  for (const ClassCase& c : classCases()) {
    SCOPED_TRACE(c.className);
    const ComponentTypeInfo* info = component_registry_at(c.typeIndex);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->create, c.create) << "installed under its index";
    EXPECT_STREQ(info->typeName, c.typeName);
    EXPECT_EQ(info->category, ComponentCategory::Geometry);
    auto node = makeNode(c.create, "n");
    ASSERT_NE(node->record, nullptr);
    EXPECT_EQ(node->record->type, ResourceType_VertexModifier);
    EXPECT_EQ(node->record->name, std::string(c.className) + "/n");
    EXPECT_EQ(node->record->params, node->params);
    EXPECT_EQ(node->params->size, c.bufferSize);
    EXPECT_EQ(node->record->code, node->modifierClass.code);
    EXPECT_EQ(node->record->declarations, node->modifierClass.declarations);
    EXPECT_NE(node->record->code.find("{Name}_params"), std::string::npos);
    ASSERT_NE(node->output, nullptr);
    EXPECT_EQ(node->output->name, "vm");
    EXPECT_EQ(node->output->record, node->record);

    std::vector<std::string> names;
    for (Cvar* v : node->cvarBranch->cvars) names.push_back(v->name);
    EXPECT_EQ(names, std::vector<std::string>(c.variables.begin(), c.variables.end()));

    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    EXPECT_EQ(node->GetTransformVariables(position, rotation, scale), c.spatial);
    if (c.spatial) {
      Cvar* want[3] = {c.gizmo[0] ? variable(*node, c.gizmo[0]) : nullptr,
                       c.gizmo[1] ? variable(*node, c.gizmo[1]) : nullptr,
                       c.gizmo[2] ? variable(*node, c.gizmo[2]) : nullptr};
      EXPECT_EQ(position, want[0]);
      EXPECT_EQ(rotation, want[1]);
      EXPECT_EQ(scale, want[2]);
    }
    EXPECT_EQ(processAndDraw(node.get()), c.spatial ? 1u : 0u) << "draw items";
    EXPECT_EQ(node->record->params, node->params);
  }
}

// The transform block: an unparented node gets W = L, so P and inverse(P) are the identity; under
// a parent W follows the parent while L stays the node's own, and P is the parent's matrix. The
// debug box is drawn with L and W, scaled by "Radius".
TEST_F(VertexModifierTest, TransformBlockUnparentedAndParented) {
  Matrix parent;
  MatrixFromEulerDegrees(&parent, 0, 90, 0);
  parent[3] = 5;
  parent[7] = -2;
  for (ComponentCreateFn create :
       {&vertexmodifiernoisefx::Create, &vertexmodifiertwistfx::Create, &vertexmodifiertexturedisplacefx::Create}) {
    auto node = makeNode(create, "n");
    auto* spatial = static_cast<SpatialVertexModifier*>(node.get());
    SCOPED_TRACE(node->modifierClass.className);
    const float position[3] = {1, 2, 3}, rotation[3] = {10, 20, 30};
    std::memcpy(spatial->position.value, position, 12);
    std::memcpy(spatial->rotation.value, rotation, 12);
    Cvar* radius = variable(*node, "Radius");
    radius->value[0] = 2;
    radius->value[1] = 0;  // a flat box stays finite and is written as given
    radius->value[2] = 3;
    Matrix local, inverseLocal;
    MatrixFromEulerDegrees(&local, 10, 20, 30);
    local[3] = 1;
    local[7] = 2;
    local[11] = 3;
    inverse_orthogonal_transform(local, &inverseLocal);

    processAndDraw(node.get());
    expectMatrixNear(matrixAt(*node, ModifierTransformBlock::kWorld), local, "W = L");
    expectMatrixNear(matrixAt(*node, ModifierTransformBlock::kInverseWorld), inverseLocal, "inverse(W)");
    expectMatrixNear(matrixAt(*node, ModifierTransformBlock::kLocal), local, "L");
    expectMatrixNear(matrixAt(*node, ModifierTransformBlock::kInverseLocal), inverseLocal, "inverse(L)");
    expectMatrixNear(matrixAt(*node, ModifierTransformBlock::kRelative), identity(), "P");
    expectMatrixNear(matrixAt(*node, ModifierTransformBlock::kInverseRelative), identity(), "inverse(P)");

    Matrix world, inverseWorld;
    MatrixMultiply(local, &world, parent);  // parent x L: L acts first
    inverse_orthogonal_transform(world, &inverseWorld);
    processAndDraw(node.get(), &world);
    expectMatrixNear(matrixAt(*node, ModifierTransformBlock::kWorld), world, "W follows the parent");
    expectMatrixNear(matrixAt(*node, ModifierTransformBlock::kInverseWorld), inverseWorld, "inverse(W)");
    expectMatrixNear(matrixAt(*node, ModifierTransformBlock::kLocal), local, "L stays");
    // P = inverse(L) x parent x L, so L x P x inverse(L) gives the parent back, and P x inverse(P)
    // is the identity.
    const Matrix p = matrixAt(*node, ModifierTransformBlock::kRelative);
    Matrix lp, parentBack, roundTrip;
    MatrixMultiply(p, &lp, local);
    MatrixMultiply(inverseLocal, &parentBack, lp);
    expectMatrixNear(parentBack, parent, "L P inverse(L)");
    MatrixMultiply(matrixAt(*node, ModifierTransformBlock::kInverseRelative), &roundTrip, p);
    expectMatrixNear(roundTrip, identity(), "P inverse(P)");

    ASSERT_EQ(debugDrawRegistry.count(node->id), 1u);
    const DebugDrawEntry& box = debugDrawRegistry.at(node->id);
    expectMatrixNear(box.firstMatrix, local, "box L");
    expectMatrixNear(box.placement, world, "box W");
    const float want[6] = {-2, 0, -3, 2, 0, 3};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(box.bounds[i], want[i]) << i;
    EXPECT_EQ(box.shape, DebugDrawShape_Rings);
  }
}

// Each class's fields at their offsets after one processed frame (and, for spatial classes, one
// callback), from variables set away from their defaults.
TEST_F(VertexModifierTest, BlockFields) {
  struct Field {
    uint32_t offset;
    float value;  // compared as a float, or as an int when `isInt`
    bool isInt;
  };
  struct Case {
    const char* label;
    ComponentCreateFn create;
    std::vector<std::pair<const char*, std::vector<float>>> set;
    std::vector<Field> want;
  };
  using N = vertexmodifiernoisefx;
  using T = vertexmodifiertwistfx;
  using D = vertexmodifierdisplacefx;
  using X = vertexmodifiertexturedisplacefx;
  using Q = vertexmodifierquantizefx;
  const Case cases[] = {
      {"noise",
       &N::Create,
       {{"Noise Phase 3D", {1, 2, 3}},
        {"Noise Phase Time", {4}},
        {"Noise Scale", {5, 6, 7}},
        {"Strength", {0.5f, 0.25f, 2}},
        {"Inverse Falloff", {0.7f}},
        {"Position", {8, 9, 10}},
        {"Relative to Modifier", {0}},
        {"Radius", {2, 3, 4}},
        {"Displacement Mode", {1.9f}},
        {"Noise Base", {1.5f}},
        {"Absolute Noise Value", {1}},
        {"Influence Scope", {1}}},
       {{N::kPhase, 1, false},
        {N::kPhase + 12, 4, false},
        {N::kNoiseScale + 8, 7, false},
        {N::kCurveRow, 0, true},
        {N::kStrength + 4, 0.25f, false},
        {N::kInverseFalloff, 1, true},
        {N::kPosition + 8, 10, false},
        {N::kRelativeToModifier, 0, true},
        {N::kRadius + 4, 3, false},
        {N::kDisplacementMode, 1, true},
        {N::kNoiseBase, 1.5f, false},
        {N::kAbsoluteNoise, 1, true},
        {N::kInfluenceScope, 1, true},
        {476, 0, true}}},
      {"twist",
       &T::Create,
       {{"Twist Axis", {0, 1, 0}},
        {"Angle", {10}},
        {"Position", {1, 2, 3}},
        {"Blend Mode", {1}},
        {"Radius", {4, 5, 6}},
        {"Inverse Falloff", {1}}},
       {{T::kTwistAxis + 4, 1, false},
        {T::kAngle, 0.174533f, false},
        {T::kPosition + 4, 2, false},
        {T::kBlendPosition, 1, true},
        {T::kRadius + 8, 6, false},
        {T::kCurveRow, 0, true},
        {T::kInverseFalloff, 1, true}}},
      {"displace",
       &D::Create,
       {{"Normal Displacement", {1, 2, 3}},
        {"Normal Displacement Factor", {4}},
        {"Displacement", {5, 6, 7}},
        {"Displacement Factor", {8}},
        {"Influence Scope", {1}}},
       {{D::kNormalDisplacement + 8, 3, false},
        {D::kNormalDisplacementFactor, 4, false},
        {D::kDisplacement, 5, false},
        {D::kDisplacementFactor, 8, false},
        {D::kInfluenceScope, 1, true}}},
      {"texture displace",
       &X::Create,
       {{"Strength", {1, 2, 3}},
        {"Noise Base", {0.25f}},
        {"Scale", {2, 3}},
        {"Inverse Falloff", {1}},
        {"Position", {4, 5, 6}},
        {"Displacement Mode", {1}},
        {"Radius", {7, 8, 9}},
        {"Absolute Value", {1}},
        {"Radial Mapping", {1}},
        {"Smooth Displacement", {1}},
        {"UV Mapping Plane", {0}}},
       {{X::kStrength + 8, 3, false},
        {X::kNoiseBase, 0.25f, false},
        {X::kScale, 2, false},
        {X::kScale + 4, 3, false},
        {X::kScale + 8, 0, false},
        {X::kInverseFalloff, 1, true},
        {X::kPosition, 4, false},
        {X::kDisplacementMode, 1, true},
        {X::kRadius + 4, 8, false},
        {X::kAbsoluteValue, 1, true},
        {X::kCurveRow, 0, true},
        {X::kMaterialEntry, 0, true},
        {X::kRadialMapping, 1, true},
        {X::kSmoothDisplacement, 1, true},
        {X::kMappingPlane, 0, true},
        {X::kOrientation, 0, true},
        {X::kChannel, 0, true},
        {X::kMipLevel, 0, true},
        {X::kAmplitude, 1.0f, false}}},
      {"quantize",
       &Q::Create,
       {{"Step", {0.5f, 0.25f, 2}},
        {"Offset", {1, 2, 3}},
        {"Quantization Modifier Factor", {0.5f}},
        {"Quantize Y", {0}}},
       {{Q::kStep + 4, 0.25f, false},
        {Q::kFactor, 0.5f, false},
        {Q::kOffset + 8, 3, false},
        {Q::kQuantizeX, 1, true},
        {Q::kQuantizeY, 0, true},
        {Q::kQuantizeZ, 1, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    curveAtlasResetRows();
    auto node = makeNode(c.create, "n");
    for (const auto& [name, values] : c.set) {
      Cvar* v = variable(*node, name);
      ASSERT_NE(v, nullptr) << name;
      for (size_t i = 0; i < values.size(); ++i) v->value[i] = values[i];
    }
    processAndDraw(node.get());
    for (const Field& f : c.want) {
      if (f.isInt) EXPECT_EQ(intAt(*node, f.offset), int32_t(f.value)) << "offset " << f.offset;
      else EXPECT_NEAR(floatAt(*node, f.offset), f.value, 1e-6f) << "offset " << f.offset;
    }
  }
  EXPECT_NEAR(vertexModifierTwistRadians(-10.0f), -0.174533f, 5e-7f);
}

// The twist's bound of a box: every point of the box (a grid through it) turned about the axis
// through the node's origin as the shader turns it in the node's space stays inside it, for a node
// unplaced, placed and turned, and with an axis of no length (z); by any angle, and by the angle
// a keyed "Angle" gives each point's height times weights in a range. Unplaced, a torus's box
// turned by any angle about x gives exactly the cylinder's box, and a small angle a box close to
// its own.
TEST(VertexModifierTwistBounds, HoldEveryTurnOfTheBox) {
  struct Case {
    const char* name;
    float position[3], rotation[3], axis[3], box[6];
    TwistTurns turns;
  };
  const TwistTurns any;
  const TwistTurns some{false, 0.35f, 0.0f, 1.0f}, back{false, -0.8f, -0.5f, 1.2f};
  const Case cases[] = {
      {"unplaced", {0, 0, 0}, {0, 0, 0}, {2, 0, 0}, {-1.75f, -0.45f, -1.75f, 1.75f, 0.45f, 1.75f}, any},
      {"placed", {0.8f, -0.3f, 1.5f}, {20, -35, 60}, {1, 2, -0.5f}, {-1, -2, -0.5f, 3, 1, 0.5f}, any},
      {"no axis", {-2, 1, 0.5f}, {0, 90, 0}, {0, 0, 0}, {0.5f, 0.5f, 0.5f, 2, 1, 4}, any},
      {"unplaced, keyed", {0, 0, 0}, {0, 0, 0}, {2, 0, 0}, {-1.75f, -0.45f, -1.75f, 1.75f, 0.45f, 1.75f}, some},
      {"placed, keyed", {0.8f, -0.3f, 1.5f}, {20, -35, 60}, {1, 2, -0.5f}, {-1, -2, -0.5f, 3, 1, 0.5f}, some},
      {"placed, keyed back", {0.8f, -0.3f, 1.5f}, {20, -35, 60}, {1, 2, -0.5f}, {-1, -2, -0.5f, 3, 1, 0.5f}, back},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix world = vertexModifierLocalTransform(c.position, c.rotation);
    const ModifierTransformBlock block = ModifierTransformBlock::From(world, identity());
    float out[6];
    ASSERT_TRUE(vertexModifierTwistBounds(block.inverseWorld, block.world, c.axis, c.turns, c.box, out));
    const float length = std::sqrt(c.axis[0] * c.axis[0] + c.axis[1] * c.axis[1] + c.axis[2] * c.axis[2]);
    const float k[3] = {length > 0 ? c.axis[0] / length : 0, length > 0 ? c.axis[1] / length : 0,
                        length > 0 ? c.axis[2] / length : 1};
    int outside = 0;
    for (int i = 0; i <= 4; ++i)
      for (int j = 0; j <= 4; ++j)
        for (int l = 0; l <= 4; ++l) {
          const float p[3] = {c.box[0] + (c.box[3] - c.box[0]) * float(i) / 4,
                              c.box[1] + (c.box[4] - c.box[1]) * float(j) / 4,
                              c.box[2] + (c.box[5] - c.box[2]) * float(l) / 4};
          float q[3];
          for (int r = 0; r < 3; ++r)
            q[r] = block.inverseWorld[4 * r] * p[0] + block.inverseWorld[4 * r + 1] * p[1] +
                   block.inverseWorld[4 * r + 2] * p[2] + block.inverseWorld[4 * r + 3];
          const float along = k[0] * q[0] + k[1] * q[1] + k[2] * q[2];
          std::vector<float> angles = {-7.0f, -2.5f, -0.3f, 0.9f, 1.57f, 3.1f, 12.0f};
          if (!c.turns.any) {
            angles.clear();
            for (float t : {0.0f, 0.3f, 0.7f, 1.0f})
              angles.push_back(c.turns.radians * along *
                               (c.turns.weightMin + t * (c.turns.weightMax - c.turns.weightMin)));
          }
          for (float angle : angles) {
            // v cos a + (k x v) sin a + k (k . v)(1 - cos a)
            const float co = std::cos(angle), si = std::sin(angle);
            const float cross[3] = {k[1] * q[2] - k[2] * q[1], k[2] * q[0] - k[0] * q[2], k[0] * q[1] - k[1] * q[0]};
            float turned[3];
            for (int r = 0; r < 3; ++r) turned[r] = q[r] * co + cross[r] * si + k[r] * along * (1 - co);
            for (int r = 0; r < 3; ++r) {
              const float v = block.world[4 * r] * turned[0] + block.world[4 * r + 1] * turned[1] +
                              block.world[4 * r + 2] * turned[2] + block.world[4 * r + 3];
              if (v < out[r] - 1e-5f || v > out[r + 3] + 1e-5f) ++outside;
            }
          }
        }
    EXPECT_EQ(outside, 0) << "turned points outside the bound";
  }
  // The torus's box turned about x: x as it was, y and z within the distance of the box's corners
  // from the axis; by at most 0.05 radians either way, within 2 r sin(0.025) of the box itself.
  const Matrix none = identity();
  const float axis[3] = {1, 0, 0}, torus[6] = {-1.75f, -0.45f, -1.75f, 1.75f, 0.45f, 1.75f};
  const float across = std::sqrt(0.45f * 0.45f + 1.75f * 1.75f);
  float out[6];
  ASSERT_TRUE(vertexModifierTwistBounds(none, none, axis, any, torus, out));
  const float swept[6] = {-1.75f, -across, -across, 1.75f, across, across};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], swept[i], 2e-3f) << "swept bound " << i;
  ASSERT_TRUE(vertexModifierTwistBounds(none, none, axis, TwistTurns{false, 0.05f / 1.75f, 0.0f, 1.0f}, torus, out));
  const float strays = 2.0f * across * std::sin(0.025f);
  for (int i = 0; i < 6; ++i) {
    EXPECT_LE(std::fabs(out[i]), std::fabs(torus[i]) + strays + 2e-3f) << "bound " << i;
    EXPECT_GE(std::fabs(out[i]), std::fabs(torus[i]) - 2e-3f) << "bound " << i;
  }
}

// Texture displace appends one material-table entry per processed frame for a texture it finds;
// a missing name, a resource of another type, a record without a texture or a full table give
// entry 0. Two nodes get two entries; a node not processed adds none and keeps its last block.
TEST_F(VertexModifierTest, TextureDisplaceMaterialEntries) {
  ResourceManager manager;
  ResourceManager* previous = currentResources;
  currentResources = &manager;
  TextureDesc image;
  image.previewOrientation = 1;
  add_texture_resource(&manager, "img", &image);
  add_texture_resource(&manager, "empty", nullptr);
  auto other = std::make_unique<GradientResource>("grad");
  ASSERT_TRUE(resInsert(&manager, other.get()));

  auto a = makeNode(&vertexmodifiertexturedisplacefx::Create, "a");
  auto b = makeNode(&vertexmodifiertexturedisplacefx::Create, "b");
  auto* ta = static_cast<vertexmodifiertexturedisplacefx*>(a.get());
  auto* tb = static_cast<vertexmodifiertexturedisplacefx*>(b.get());
  using X = vertexmodifiertexturedisplacefx;

  const struct {
    const char* texture;
    int wantEntry;  // in a fresh frame (1 is the first free entry)
    int wantOrientation;
  } lookups[] = {{"", 0, 0}, {"missing", 0, 0}, {"grad", 0, 0}, {"empty", 0, 0}, {"img", 1, 1}};
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.texture);
    materialTableBeginFrame();
    ta->texture.text = l.texture;
    processAndDraw(a.get());
    EXPECT_EQ(intAt(*a, X::kMaterialEntry), l.wantEntry);
    EXPECT_EQ(intAt(*a, X::kOrientation), l.wantOrientation);
    EXPECT_EQ(materialCount, 1 + l.wantEntry);
    if (l.wantEntry) {
      EXPECT_EQ(materialTable[l.wantEntry].albedoTexture, &image);
    }
  }
  // The flag keeps its last value once the texture is gone.
  materialTableBeginFrame();
  ta->texture.text = "missing";
  processAndDraw(a.get());
  EXPECT_EQ(intAt(*a, X::kMaterialEntry), 0);
  EXPECT_EQ(intAt(*a, X::kOrientation), 1);

  // Two nodes in one frame: two entries; the next frame starts again.
  ta->texture.text = tb->texture.text = "img";
  for (int frame = 0; frame < 2; ++frame) {
    materialTableBeginFrame();
    processAndDraw(a.get());
    processAndDraw(b.get());
    EXPECT_EQ(intAt(*a, X::kMaterialEntry), 1);
    EXPECT_EQ(intAt(*b, X::kMaterialEntry), 2);
    EXPECT_EQ(materialCount, 3);
  }
  // A frame in which only b is processed: a adds nothing and keeps its block.
  materialTableBeginFrame();
  processAndDraw(b.get());
  EXPECT_EQ(materialCount, 2);
  EXPECT_EQ(intAt(*b, X::kMaterialEntry), 1);
  EXPECT_EQ(intAt(*a, X::kMaterialEntry), 1);

  // A full table refuses: entry 0, nothing written past its end.
  materialTableBeginFrame();
  SurfaceMaterial filler;
  while (materialCount < kMaterialTableSize) materialTableAppend(filler);
  processAndDraw(a.get());
  EXPECT_EQ(intAt(*a, X::kMaterialEntry), 0);
  EXPECT_EQ(materialCount, kMaterialTableSize);

  materialTableBeginFrame();
  a.reset();
  b.reset();
  manager.resources.erase("grad");
  std::set<Resource*> held;
  for (auto& [name, record] : manager.resources) held.insert(record);
  for (Resource* r : held) delete r;
  manager.resources.clear();
  currentResources = previous;
}

// Plain nodes write, upload and republish in every processed frame, and queue no draw item; their
// blocks need no callback. The upload is left out only when the buffer holds the block already:
// a write to the buffer from elsewhere (the scribble below) brings it back.
TEST_F(VertexModifierTest, PlainNodesUploadEveryProcessedFrame) {
  for (ComponentCreateFn create : {&vertexmodifierdisplacefx::Create, &vertexmodifierquantizefx::Create}) {
    auto node = makeNode(create, "n");
    SCOPED_TRACE(node->modifierClass.className);
    if (variable(*node, "Quantize X")) {  // all three switches off still uploads
      for (const char* n : {"Quantize X", "Quantize Y", "Quantize Z"}) variable(*node, n)->value[0] = 0;
    }
    variable(*node, node->modifierClass.className == "vertexmodifierdisplacefx" ? "Displacement" : "Offset")->value[1] =
        0.75f;
    const std::vector<uint8_t> zeros(node->BlockBytes(), 0);
    for (int frame = 0; frame < 2; ++frame) {
      gpubufferUpdate(node->params, 0, zeros.size(), zeros.data());  // the GPU copy scribbled over
      node->record->params = nullptr;
      EXPECT_EQ(processAndDraw(node.get()), 0u);
      EXPECT_EQ(node->record->params, node->params) << "republished";
      const std::vector<uint8_t> gpu = gpu_read_buffer(node->params, 0, node->BlockBytes());
      EXPECT_EQ(std::memcmp(gpu.data(), node->Block(), gpu.size()), 0) << "uploaded in frame " << frame;
      EXPECT_EQ(floatAt(*node, 20), 0.75f);
    }
    const uint32_t writes = node->params->writes;
    EXPECT_EQ(processAndDraw(node.get()), 0u);
    EXPECT_EQ(node->params->writes, writes) << "an unchanged block held by the buffer is uploaded again";
    EXPECT_EQ(node->record->params, node->params) << "republished";
  }
}
