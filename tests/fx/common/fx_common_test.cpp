// The transform-variables member (registration order and names, answers, local matrix) and the
// scene services' install.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <memory>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/scene/resource_records.h"
#include "fx/common/scene_services.h"
#include "fx/common/transform_variables.h"
#include "fx/scene/camerafx.h"
#include "fx/scene/fx_scene.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "fx/scene/shadowmapcapturefx.h"
#include "fx/scene/voxelizationfx.h"

namespace {

// Register adds to whatever tree node is current. This helper therefore swaps in a throwaway
// branch, restores the previous node, and reads back the names in the order they were added.
std::vector<std::string> registeredNames(const TransformVariables& t, const TransformVariables::Registration& r) {
  CvarTreeNode branch("node", nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = &branch;
  t.Register(r);
  cvarTreeCurrent = previous;
  std::vector<std::string> names;
  for (const Cvar* c : branch.cvars) names.push_back(c->name);
  return names;
}

TEST(TransformVariables, RegistersInTheNodesOrderAndSpelling) {
  Cvar p, r, s;
  // A null cvar pointer leaves that part out of the registration, as the last two cases show.
  const TransformVariables full(&p, &r, &s), noRotation(&p, nullptr, &s), noScale(&p, &r, nullptr);
  TransformVariables::Registration lower, scaleFirst, capitals, dimensions;
  scaleFirst.scaleFirst = true;
  // Capitalised names are tested only together with scaleFirst, giving "Scale", "Rotation",
  // "Position".
  capitals.capitalised = capitals.scaleFirst = true;
  dimensions.scaleName = "dimensions";
  const struct {
    const TransformVariables* t;
    const TransformVariables::Registration* r;
    std::vector<std::string> want;
  } cases[] = {
      {&full, &lower, {"position", "rotation", "scale"}},
      {&full, &scaleFirst, {"scale", "rotation", "position"}},
      {&full, &capitals, {"Scale", "Rotation", "Position"}},
      {&full, &dimensions, {"position", "rotation", "dimensions"}},
      {&noRotation, &lower, {"position", "scale"}},
      {&noScale, &scaleFirst, {"rotation", "position"}},
  };
  for (const auto& c : cases) EXPECT_EQ(registeredNames(*c.t, *c.r), c.want);
}

TEST(TransformVariables, DefaultsAndKeyableFlag) {
  Cvar p, r, s;
  const TransformVariables t(&p, &r, &s);
  TransformVariables::Registration reg;
  reg.keyable = true;
  // The registration's scale default lands in the scale cvar (100 in s.value[1]), while the
  // position keeps 0.
  reg.scale[0] = reg.scale[1] = reg.scale[2] = 100.0f;
  registeredNames(t, reg);
  EXPECT_EQ(s.value[1], 100.0f);
  EXPECT_EQ(p.value[0], 0.0f);
  EXPECT_TRUE(p.animatable && r.animatable && s.animatable);
  Cvar q;
  // Without keyable in the registration the cvar stays not animatable.
  registeredNames(TransformVariables(&q, nullptr, nullptr), {});
  EXPECT_FALSE(q.animatable);
}

TEST(TransformVariables, AnswersTheBoundCvarsAndTheScaleOnlyWhileSwitchedOn) {
  Cvar p, r, s, area;
  const TransformVariables t(&p, &r, &s, &area);
  // c starts at &s to show that Get overwrites it: with area at 0 the scale comes back null.
  Cvar *a = nullptr, *b = nullptr, *c = &s;
  EXPECT_TRUE(t.Get(a, b, c));
  EXPECT_EQ(a, &p);
  EXPECT_EQ(b, &r);
  EXPECT_EQ(c, nullptr);
  // Any nonzero first value of the area cvar switches the scale answer on.
  area.value[0] = 1.0f;
  t.Get(a, b, c);
  EXPECT_EQ(c, &s);
  // Nothing bound still answers (the node takes children), with every cvar null.
  a = &p;
  // A default-constructed object still returns true, with every out pointer set to null.
  EXPECT_TRUE(TransformVariables().Get(a, b, c));
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(c, nullptr);
}

TEST(TransformVariables, LocalMatrixIsTranslationRotationScale) {
  Cvar p, r, s;
  const float pos[3] = {1.0f, -2.0f, 3.0f}, rot[3] = {30.0f, -45.0f, 10.0f}, scl[3] = {2.0f, 0.5f, -3.0f};
  for (int i = 0; i < 3; ++i) p.value[i] = pos[i], r.value[i] = rot[i], s.value[i] = scl[i];
  Matrix R, S, want;
  MatrixFromEulerDegrees(&R, rot[0], rot[1], rot[2]);
  MatrixIdentity(&S);
  // Entries 0, 5 and 10 are the diagonal and entries 3, 7 and 11 the translation column, so want
  // is the rotation times the scale with the position added.
  S[0] = scl[0], S[5] = scl[1], S[10] = scl[2];
  MatrixMultiply(S, &want, R);  // the scale acts first
  want[3] = pos[0], want[7] = pos[1], want[11] = pos[2];
  const Matrix got = TransformVariables(&p, &r, &s).LocalMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
  // Absent parts leave their factor out; a given scale stands in for the cvar.
  const Matrix placement = TransformVariables(&p, &r, nullptr).LocalMatrix();
  // A scale passed in replaces the missing scale cvar, so the result matches the full matrix entry
  // for entry.
  const Matrix given = TransformVariables(&p, &r, nullptr).LocalMatrix(scl);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(given[i], got[i]) << i;
  // Without a scale the rotation's entries stay as they are, for example R[0].
  EXPECT_FLOAT_EQ(placement[0], R[0]);
  EXPECT_FLOAT_EQ(placement[11], pos[2]);
  const Matrix volume = TransformVariables(&p, nullptr, &s).LocalMatrix();
  // Without a rotation the upper block is the plain scale: diagonal 2, 0.5, -3, off-diagonal 0,
  // and 1 in the corner.
  EXPECT_EQ(volume[0], scl[0]);
  EXPECT_EQ(volume[5], scl[1]);
  EXPECT_EQ(volume[1], 0.0f);
  EXPECT_EQ(volume[15], 1.0f);
}

// A non-null address that the tests here only compare.
RaytracePartition* fakePartition() { return reinterpret_cast<RaytracePartition*>(0x10); }

TEST(SceneServices, InstallReturnsThePreviousHooksAndEmptyHooksAnswerNothing) {
  // Installing empty hooks returns the hooks in place before; they are reinstalled at the end of
  // the test.
  const SceneServiceHooks original = sceneServicesInstall({});
  EXPECT_EQ(sceneCurrentPartition(), nullptr);
  EXPECT_EQ(sceneCurrentVoxelTextures().colors, nullptr);
  SceneServiceHooks fake;
  fake.partition = &fakePartition;
  const SceneServiceHooks empty = sceneServicesInstall(fake);
  EXPECT_EQ(empty.partition, nullptr);
  EXPECT_EQ(sceneCurrentPartition(), fakePartition());
  EXPECT_EQ(sceneCurrentVoxelTextures().occupancy, nullptr) << "a missing hook answers all null";
  // Putting the original back returns the fake hooks installed above.
  EXPECT_EQ(sceneServicesInstall(original).partition, &fakePartition);
}

// Stands in for a voxelizer in the graph: the player's lookups go by type alone.
class FakeVoxelizer : public EngineComponent {
 public:
  // Carries the voxelizer's type index, which is all the player's lookup reads.
  FakeVoxelizer() : EngineComponent(voxelizationfx::kTypeIndex, "Voxelizer"), tree("Voxelizer", nullptr) {}
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  CvarTreeNode tree;
};

// Every check here is an EXPECT, so the saved globals are always restored at the end even when a
// check fails.
TEST(SceneServices, TheSceneNodesAnswerWithThePlayersPartitionAndItsVoxelTextures) {
  fx_scene_install();
  auto partition = std::make_unique<RaytracePartition>();
  // Made-up texture addresses, only compared against what the services return.
  partition->voxelColorsTexture = reinterpret_cast<TextureDesc*>(0x20);
  partition->voxelOccupancy = reinterpret_cast<TextureDesc*>(0x30);
  partition->voxelBounceColors = reinterpret_cast<TextureDesc*>(0x40);
  RaytracePartition* const savedPartition = currentRaytracePartition;
  sceneplayerfx* const savedPlayer = lastScenePlayer;
  std::vector<EngineComponent*>* const savedComponents = currentComponents;
  std::vector<EngineComponent*> graph;
  currentComponents = &graph;
  currentRaytracePartition = partition.get();

  // With no scene player the partition answer is null, even though a current partition is set.
  lastScenePlayer = nullptr;
  EXPECT_EQ(sceneCurrentPartition(), nullptr) << "no scene player";
  lastScenePlayer = reinterpret_cast<sceneplayerfx*>(0x50);  // only its presence is asked
  EXPECT_EQ(sceneCurrentPartition(), partition.get());
  // The graph is still empty, so no voxelizer is present and the voxel textures are null.
  EXPECT_EQ(sceneCurrentVoxelTextures().colors, nullptr) << "nothing voxelizes";
  FakeVoxelizer voxelizer;
  graph.push_back(&voxelizer);
  const SceneVoxelTextures textures = sceneCurrentVoxelTextures();
  EXPECT_EQ(textures.colors, partition->voxelColorsTexture);
  EXPECT_EQ(textures.occupancy, partition->voxelOccupancy);
  EXPECT_EQ(textures.bounceColors, partition->voxelBounceColors);

  currentComponents = savedComponents;
  lastScenePlayer = savedPlayer;
  currentRaytracePartition = savedPartition;
}

// Stands in for a node of a scene class in the graph: the answers go by type and pins alone.
class FakeSceneNode : public EngineComponent {
 public:
  FakeSceneNode(int type, const char* name) : EngineComponent(type, name), tree(name, nullptr) {}
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  CvarTreeNode tree;
};

TEST(SceneServices, TheSceneNodesAnswerWhetherTheProjectTracesOrVoxelizes) {
  fx_scene_install();
  std::vector<EngineComponent*>* const savedComponents = currentComponents;
  std::vector<EngineComponent*> graph;
  currentComponents = &graph;
  FakeSceneNode raytracer(raytracerfx::kTypeIndex, "Raytracer");
  FakeSceneNode voxelizer(voxelizationfx::kTypeIndex, "Voxelizer");
  FakeSceneNode camera(camerafx::kTypeIndex, "Camera");
  const struct {
    std::vector<EngineComponent*> nodes;
    bool traces, voxelizes;
  } cases[] = {
      {{}, false, false},
      {{&camera}, false, false},
      {{&camera, &raytracer}, true, false},
      {{&voxelizer}, false, true},
      {{&voxelizer, &raytracer}, true, true},
  };
  for (const auto& c : cases) {
    // Each case replaces the whole graph, and the graph's size in the message tells the cases
    // apart.
    graph = c.nodes;
    EXPECT_EQ(sceneProjectTraces(), c.traces) << graph.size();
    EXPECT_EQ(sceneProjectVoxelizes(), c.voxelizes) << graph.size();
  }
  // A null component list answers false instead of being read.
  currentComponents = nullptr;
  EXPECT_FALSE(sceneProjectTraces()) << "no current project";
  currentComponents = savedComponents;

  // Without the scene nodes' hooks nothing traces or voxelizes.
  const SceneServiceHooks installed = sceneServicesInstall({});
  // Both node types are present, yet with the hooks removed neither answer is true.
  graph = {&raytracer, &voxelizer};
  currentComponents = &graph;
  EXPECT_FALSE(sceneProjectTraces());
  EXPECT_FALSE(sceneProjectVoxelizes());
  currentComponents = savedComponents;
  // Reinstalls the scene hooks that were saved when the hooks were emptied.
  sceneServicesInstall(installed);
}

TEST(SceneServices, AShadowMapCaptureAnswersWithItsLightAndTextures) {
  fx_scene_install();
  FakeSceneNode capture(shadowmapcapturefx::kTypeIndex, "Capture");
  LightResource light("light");
  light.light = reinterpret_cast<Light*>(0x60);
  TextureResource depth("smap"), mask("smask");
  depth.texture = reinterpret_cast<TextureDesc*>(0x70);
  mask.texture = reinterpret_cast<TextureDesc*>(0x80);
  // Each pin is found by its name and resource type, and its record supplies the light or texture.
  capture.AddOutputPin("light", ResourceType_Light)->record = &light;
  capture.AddOutputPin("smap", ResourceType_Texture)->record = &depth;
  capture.AddOutputPin("smask", ResourceType_Texture)->record = &mask;
  const SceneShadowCapture got = sceneShadowCaptureOf(&capture);
  EXPECT_EQ(got.light, light.light);
  EXPECT_EQ(got.depth, depth.texture);
  EXPECT_EQ(got.mask, mask.texture);

  // Another node with the same pins, and no node, publish nothing.
  FakeSceneNode other(camerafx::kTypeIndex, "Camera");
  other.AddOutputPin("light", ResourceType_Light)->record = &light;
  // The same pins on a node of another type yield nothing, because the lookup checks the node's
  // type first.
  EXPECT_EQ(sceneShadowCaptureOf(&other).light, nullptr);
  EXPECT_EQ(sceneShadowCaptureOf(nullptr).light, nullptr);
  const SceneServiceHooks installed = sceneServicesInstall({});
  EXPECT_EQ(sceneShadowCaptureOf(&capture).light, nullptr) << "no hook, no answer";
  sceneServicesInstall(installed);
  // Clears the pins' records, which point at this test's stack objects, before those objects go
  // out of scope.
  for (OutputPin* pin : capture.outputs) pin->record = nullptr;
  other.outputs.front()->record = nullptr;
}

}  // namespace
