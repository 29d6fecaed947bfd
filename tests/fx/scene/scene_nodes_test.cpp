// The light, camera, group and null nodes without a GPU: what their variables do to the entities
// they own, the records they publish, the registrations and outlines they push, and how they
// come back from a graph file.
// Sections: the consumer and the fixture; registry; light; camera; group and null; graph file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/graph/graph.h"
#include "engine/graph/graph_fixtures.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/resource_records.h"
#include "fx/scene/camerafx.h"
#include "fx/scene/fx_scene.h"
#include "fx/scene/lightcomponent.h"
#include "fx/scene/nullcomponent.h"
#include "fx/scene/scenegroupfx.h"
#include "support/gpu/current_renderer.h"

namespace {
using namespace fake;

// Counts InputChanged on its "in" input (lights, cameras, entities).
class Consumer : public FakeComponent {
 public:
  // The input accepts lights, cameras and entities, so one consumer can be linked to the output of
  // any of the nodes tested below.
  explicit Consumer(const std::string& name) : FakeComponent(kRelaySlot, name) {
    finishVariables();
    in = AddInputPin("in", {ResourceType_Light, ResourceType_Camera, ResourceType_EngineComponent}, true);
  }
  // Only notifications for its own "in" pin are counted, so the count equals the number of times
  // the linked node told this consumer that it changed.
  void InputChanged(int pinId) override {
    if (pinId == in->id) ++changes;
  }
  InputPin* in = nullptr;
  int changes = 0;
};

// Each test gets the scene node types installed, a 1920 x 1080 reference size and an empty
// debug-draw registry. Both globals are restored afterwards, so outlines and sizes do not leak
// from one test into the next.
class SceneNodesTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    fx_scene_install();
    // Saved here and written back in TearDown, so the fixed size below stays inside this fixture.
    savedWidth = referenceWidth;
    savedHeight = referenceHeight;
    // The camera test expects an aspect of 1.7777778 because of these numbers: 1920 / 1080.
    referenceWidth = 1920;
    referenceHeight = 1080;
    debugDrawClear();
  }
  void TearDown() override {
    // TearDown undoes SetUp in reverse order: outlines are cleared first, then the size is
    // restored, then the base fixture is torn down.
    debugDrawClear();
    referenceWidth = savedWidth;
    referenceHeight = savedHeight;
    GraphTest::TearDown();
  }
  // Sets a variable the way the inspector does: the value, then the node is told.
  static void set(EngineComponent* node, Cvar& cvar, float x, float y = 0.0f, float z = 0.0f) {
    // All three components are written even for one-value variables, where y and z stay 0. The
    // node is told only after the values are in place, because its callback reads them.
    cvar.value[0] = x;
    cvar.value[1] = y;
    cvar.value[2] = z;
    node->VariableChanged(&cvar);
  }
  // The outline the node's registration callback registers after one Process with identity world.
  static DebugDrawEntry outlineOf(EngineComponent* node, Camera* passCamera = nullptr) {
    // A fresh registry is used on each call, so the single pass expected after Process is this
    // node's own pass. Its callback then runs with identity world, and the outline is looked up by
    // node id.
    RenderRegistry registry;
    node->Process(&registry, nullptr);
    EXPECT_EQ(registry.passes.size(), 1u);
    // If no pass was registered, a default entry is returned instead of indexing an empty list, so
    // the test goes on with failed expectations rather than crashing.
    if (registry.passes.empty()) return {};
    Matrix identity;
    MatrixIdentity(&identity);
    registry.passes[0].callback(passCamera, &identity, Renderer::Geometry, frameContextOfGlobals());
    auto found = debugDrawRegistry.find(node->id);
    EXPECT_NE(found, debugDrawRegistry.end());
    return found == debugDrawRegistry.end() ? DebugDrawEntry{} : found->second;
  }
  Consumer* consumerOf(OutputPin* pin) {
    // The link is made by pushing the output pin's id onto the consumer's input links. From then
    // on the consumer counts the InputChanged calls that reach it.
    auto* consumer = add<Consumer>("consumer");
    consumer->in->links.push_back(pin->id);
    return consumer;
  }

  int savedWidth = 0, savedHeight = 0;
};

void expectBounds(const float (&actual)[6], std::vector<float> expected, const std::string& what) {
  // Bounds are ordered min x, y, z, then max x, y, z. The tolerance of 1e-3 absorbs float error in
  // derived values such as a cone computed from tan(45 degrees).
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-3f) << what << " bound " << i;
}

// ---- registry ------------------------------------------------------------------------------------

TEST_F(SceneNodesTest, RegistryEntriesCreateTheNodeClasses) {
  struct Case {
    const char* type;
    int index;
    const char* output;  // first declared output, or "" for none
  };
  // Each case pairs a registry name with the typeIndex the created node must report and the name
  // of its first output. An empty name means the node declares no outputs.
  const Case cases[] = {{"Light", 6, "light"}, {"Camera", 8, "cmr"}, {"Null", 9, ""}, {"SceneGroup", 73, ""}};
  for (const Case& c : cases) {
    const ComponentTypeInfo* info = component_registry_find(c.type);
    ASSERT_NE(info, nullptr) << c.type;
    // The node is created through the registry rather than add, so the test owns it and deletes it
    // at the end of each pass of the loop.
    EngineComponent* node = component_registry_create(*info, "n");
    ASSERT_NE(node, nullptr) << c.type;
    EXPECT_EQ(node->typeIndex, c.index) << c.type;
    EXPECT_EQ(node->GetTypeName(), c.type);
    ASSERT_NE(node->GetCvarTree(), nullptr);
    EXPECT_EQ(node->GetCvarTree()->owner, node) << c.type;
    EXPECT_EQ(node->GetCvarTree()->parent, nullptr) << c.type;
    // Creating a node must leave the root cvar branch current. Otherwise the next node's variables
    // would land in this node's branch.
    EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot) << c.type << " leaves its branch current";
    if (*c.output) {
      ASSERT_EQ(node->outputs.size(), 1u) << c.type;
      EXPECT_EQ(node->outputs[0]->name, c.output);
      EXPECT_NE(node->outputs[0]->record, nullptr);
    } else {
      EXPECT_TRUE(node->outputs.empty()) << c.type;
    }
    // All four node types expose transform variables and accept a child input pin.
    Cvar *p = nullptr, *r = nullptr, *s = nullptr;
    EXPECT_TRUE(node->GetTransformVariables(p, r, s)) << c.type;
    EXPECT_NE(node->AddChildInputPin(), nullptr) << c.type;
    delete node;
  }
}

// ---- light ---------------------------------------------------------------------------------------

TEST_F(SceneNodesTest, LightTypeChoosesTheKindAndKeepsTheShadowFlag) {
  struct Case {
    float type;
    int kind;
  };
  // Fractional values pick the kind they truncate to: 0.5 gives Point, 1.9 gives Spot and 2.99
  // gives Directional. The out-of-range values 3, -1 and NaN fall back to Point.
  const Case cases[] = {{0.0f, LightType_Point},       {0.5f, LightType_Point},       {1.0f, LightType_Spot},
                        {1.9f, LightType_Spot},        {2.0f, LightType_Directional}, {2.99f, LightType_Directional},
                        {3.0f, LightType_Point},       {-1.0f, LightType_Point},      {NAN, LightType_Point}};
  // Shadowcasting is set once before the loop, so every type change below must keep the shadow
  // flag it had.
  auto* node = add<lightcomponent>("light");
  set(node, node->shadowcasting, 1.0f);
  for (const Case& c : cases) {
    set(node, node->type, c.type);
    ASSERT_NE(node->light, nullptr);
    EXPECT_EQ(node->light->lightType, c.kind) << "type " << c.type;
    EXPECT_EQ(node->resource->light, node->light) << "type " << c.type;
    EXPECT_EQ(node->light->ownerComponent, node);
    // A shadowed point light ("Point (No Shadows)" included) shadows through its six faces.
    if (c.kind == LightType_Point)
      EXPECT_EQ(node->light->children.size(), 6u) << "type " << c.type;
    else
      EXPECT_TRUE(node->light->castsShadow) << "type " << c.type;
  }
}

TEST_F(SceneNodesTest, ShadowmapResolutionIsClamped) {
  // The integer part chooses the size: 0 gives 512, 1 gives 1024, 2 gives 2048, 3 gives 4096, 4
  // gives 6144 and 5 gives 8192. Below 0 the size stays 512, above 5 it stays 8192, and 2.7
  // truncates to 2048.
  const std::pair<float, uint32_t> cases[] = {{-3.0f, 512},  {0.0f, 512},  {1.0f, 1024}, {2.0f, 2048},
                                              {3.0f, 4096},  {4.0f, 6144}, {5.0f, 8192}, {9.0f, 8192},
                                              {2.7f, 2048}};
  auto* node = add<lightcomponent>("light");
  for (const auto& [value, size] : cases) {
    set(node, node->shadowmapResolution, value);
    EXPECT_EQ(node->light->shadowWidth, size) << value;
    EXPECT_EQ(node->light->shadowHeight, size) << value;
  }
}

TEST_F(SceneNodesTest, CullingMapsToTheShadowCullMode) {
  // 2 none, 0 front, 1 back; values past the options leave the mode as it was.
  const std::pair<float, int> cases[] = {{0.0f, 2}, {1.0f, 0}, {2.0f, 1}, {0.5f, 2}, {1.5f, 0}, {7.0f, 0}};
  // The node starts at 1, which is front (0). The cases then run in order, so 7.0 follows 1.5,
  // which also gives 0; a result of 0 therefore shows that an out-of-range value keeps the
  // previous mode rather than resetting it.
  auto* node = add<lightcomponent>("light");
  set(node, node->culling, 1.0f);
  for (const auto& [value, mode] : cases) {
    set(node, node->culling, value);
    EXPECT_EQ(node->light->shadowCulling, mode) << value;
  }
}

TEST_F(SceneNodesTest, LightVariablesReachTheLight) {
  auto* node = add<lightcomponent>("light");
  // The test owns both the texture record and its descriptor. It registers them under "checker" so
  // the projected-image name can resolve, and frees them at the end.
  auto* texture = new TextureResource("checker");
  texture->texture = new TextureDesc();
  ASSERT_TRUE(resInsert(currentResources, texture));
  set(node, node->position, 1.0f, 2.0f, 3.0f);
  set(node, node->rotation, 10.0f, 20.0f, 30.0f);
  set(node, node->color, 0.25f, 0.5f, 0.75f);
  set(node, node->intensity, 42.0f);
  set(node, node->range, 300.0f);
  set(node, node->rangeNear, 2.0f);
  set(node, node->fov, 60.0f);
  set(node, node->volumetric, 1.0f);
  set(node, node->roughnessModifier, 3.0f);
  set(node, node->projectedImageIntensity, 5.0f);
  // Text variables are edited through their text field, and then the node is told, just as numeric
  // ones are.
  node->excludedTags.text = "floor";
  node->VariableChanged(&node->excludedTags);
  node->projectedImage.text = "checker";
  node->VariableChanged(&node->projectedImage);

  const Light* l = node->light;
  // The type is never set in this test, so the light keeps its default kind.
  EXPECT_EQ(l->lightType, LightType_Spot);  // the default "type"
  EXPECT_FLOAT_EQ(l->position.z, 3.0f);
  EXPECT_FLOAT_EQ(l->rotation.y, 20.0f);
  EXPECT_FLOAT_EQ(l->colour.z, 0.75f);
  EXPECT_FLOAT_EQ(l->colour.w, 0.0f);
  EXPECT_FLOAT_EQ(l->intensity, 42.0f);
  EXPECT_FLOAT_EQ(l->farPlane, 300.0f);
  EXPECT_FLOAT_EQ(l->nearPlane, 2.0f);
  EXPECT_FLOAT_EQ(l->fov, 60.0f);
  EXPECT_TRUE(l->volumetric);
  EXPECT_FLOAT_EQ(l->roughnessModifier, 3.0f);
  EXPECT_FLOAT_EQ(l->projectedImageIntensity, 5.0f);
  EXPECT_EQ(l->excludedTags, "floor");
  EXPECT_EQ(l->projectedImage, texture->texture);

  // A name that matches no texture clears the projected image instead of keeping the one found
  // earlier.
  node->projectedImage.text = "missing";
  node->VariableChanged(&node->projectedImage);
  EXPECT_EQ(node->light->projectedImage, nullptr);

  // The record is taken out of the resources before it and its descriptor are deleted.
  remove_resource(texture);
  delete texture->texture;
  delete texture;
}

TEST_F(SceneNodesTest, DirectionalLightTakesItsExtentsFromDimensions) {
  // Dimensions (30, 40) are applied while the light is still a spot. The switch to directional
  // must then pick them up, zero the cone's fov and use x and y as the orthographic width and
  // height.
  auto* node = add<lightcomponent>("light");
  set(node, node->fov, 60.0f);
  set(node, node->dimensions, 30.0f, 40.0f, 7.0f);
  EXPECT_FLOAT_EQ(node->light->fov, 60.0f);  // a spot keeps its cone
  set(node, node->type, 2.0f);
  EXPECT_EQ(node->light->lightType, LightType_Directional);
  EXPECT_FLOAT_EQ(node->light->fov, 0.0f);
  EXPECT_FLOAT_EQ(node->light->orthoWidth, 30.0f);
  EXPECT_FLOAT_EQ(node->light->orthoHeight, 40.0f);
  set(node, node->dimensions, 8.0f, 9.0f, 0.0f);
  EXPECT_FLOAT_EQ(node->light->orthoWidth, 8.0f);
  EXPECT_FLOAT_EQ(node->light->orthoHeight, 9.0f);
}

TEST_F(SceneNodesTest, TypeChangeReplacesTheLightWhileTheRecordFollows) {
  auto* node = add<lightcomponent>("light");
  // A node made outside graph loading already holds the light its variables describe.
  EXPECT_EQ(node->light->lightType, LightType_Spot);
  EXPECT_FLOAT_EQ(node->light->intensity, 100.0f);
  EXPECT_EQ(node->light->shadowWidth, 2048u);
  LightResource* record = node->resource;
  // The consumer is linked only after creation, so its count starts at zero for the edits below.
  Consumer* consumer = consumerOf(node->outputs[0]);
  EXPECT_EQ(record->name, "light/light");
  EXPECT_EQ(record->type, ResourceType_Light);

  // Variables that keep the light: the same light, updated; consumers told every time.
  Light* first = node->light;
  set(node, node->intensity, 7.0f);
  set(node, node->position, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(node->light, first);
  EXPECT_FLOAT_EQ(first->intensity, 7.0f);
  // Two edits give two notifications: intensity and position each tell the consumer once.
  EXPECT_EQ(consumer->changes, 2);

  // Variables that remake it: a new light, the same record, the state carried over.
  const std::pair<Cvar*, float> remaking[] = {
      {&node->type, 2.0f}, {&node->shadowcasting, 1.0f}, {&node->shadowmapResolution, 3.0f}};
  for (const auto& [variable, value] : remaking) {
    Light* before = node->light;
    set(node, *variable, value);
    EXPECT_NE(node->light, before) << variable->name;
    EXPECT_EQ(node->outputs[0]->record, record) << variable->name;
    EXPECT_EQ(record->light, node->light) << variable->name;
    EXPECT_FLOAT_EQ(node->light->intensity, 7.0f) << variable->name;
    EXPECT_FLOAT_EQ(node->light->position.x, 1.0f) << variable->name;
  }
  // 5 is the 2 earlier notifications plus one for each of the three remaking edits.
  EXPECT_EQ(consumer->changes, 5);
  // The replaced lights are freed at the next frame; the process leaves one light in use.
  RenderRegistry registry;
  // After one Process, the record must still point at the light the node currently holds.
  node->Process(&registry, nullptr);
  EXPECT_EQ(record->light, node->light);
}

TEST_F(SceneNodesTest, LightRegistrationAndOutlines) {
  struct Case {
    const char* name;
    float type;
    bool area;
    std::vector<float> bounds;
    int shape;
  };
  // range 100, fov 90, dimensions (30, 40): a spot's cone is 2 * 100 * tan(45 degrees) wide.
  const Case cases[] = {
      {"spot", 1.0f, false, {-100, -100, 0, 100, 100, 100}, DebugDrawShape_Cone},
      {"point", 0.0f, false, {-50, -50, -50, 50, 50, 50}, DebugDrawShape_Rings},
      {"directional", 2.0f, false, {-15, -20, 0, 15, 20, 100}, DebugDrawShape_Box},
      {"area spot", 1.0f, true, {-15, -20, -0.5f, 15, 20, 0.5f}, DebugDrawShape_Box},
      {"area point", 0.0f, true, {-15, -20, -0.5f, 15, 20, 0.5f}, DebugDrawShape_Box},
  };
  auto* node = add<lightcomponent>("light");
  set(node, node->range, 100.0f);
  set(node, node->fov, 90.0f);
  set(node, node->dimensions, 30.0f, 40.0f, 0.0f);
  set(node, node->position, 5.0f, 6.0f, 7.0f);
  for (const Case& c : cases) {
    set(node, node->type, c.type);
    set(node, node->area, c.area ? 1.0f : 0.0f);
    DebugDrawEntry entry = outlineOf(node);
    expectBounds(entry.bounds, c.bounds, c.name);
    EXPECT_EQ(entry.shape, c.shape) << c.name;
    EXPECT_EQ(entry.value, nullptr) << c.name;
    // The first matrix is the local one: position, and the area scale only with "area".
    EXPECT_FLOAT_EQ(entry.firstMatrix[3], 5.0f) << c.name;
    EXPECT_FLOAT_EQ(entry.firstMatrix[11], 7.0f) << c.name;
    EXPECT_FLOAT_EQ(entry.firstMatrix[0], c.area ? 30.0f : 1.0f) << c.name;
    EXPECT_FLOAT_EQ(entry.firstMatrix[5], c.area ? 40.0f : 1.0f) << c.name;
    Cvar *p = nullptr, *r = nullptr, *s = nullptr;
    // With "area" on, dimensions serves as the light's scale variable; without it there is none.
    node->GetTransformVariables(p, r, s);
    EXPECT_EQ(s, c.area ? &node->dimensions : nullptr) << c.name;
  }
  // After the loop the light registers exactly one default pass that it owns and that depends on
  // nothing.
  RenderRegistry registry;
  node->Process(&registry, nullptr);
  ASSERT_EQ(registry.passes.size(), 1u);
  EXPECT_EQ(registry.passes[0].owner, node);
  EXPECT_EQ(registry.passes[0].kind, kPassKindDefault);
  EXPECT_TRUE(registry.passes[0].dependencies.empty());
}

// ---- camera --------------------------------------------------------------------------------------

TEST_F(SceneNodesTest, CameraLensFollowsAtProcessAndPlacementAtOnce) {
  // Placement (position and rotation) reaches the camera as soon as its variables change. The lens
  // (near, far and fov) is copied only at Process, where the aspect also comes from the fixture's
  // 1920 x 1080.
  auto* node = add<camerafx>("cam");
  Camera* camera = node->camera;
  EXPECT_EQ(camera->owner, node);
  EXPECT_EQ(node->resource->camera, camera);

  set(node, node->nearPlane, 2.0f);
  set(node, node->farPlane, 500.0f);
  set(node, node->fov, 70.0f);
  set(node, node->position, 1.0f, 2.0f, 3.0f);
  set(node, node->rotation, 0.0f, 90.0f, 0.0f);
  // Placement at once, lens not yet.
  EXPECT_FLOAT_EQ(camera->position.y, 2.0f);
  EXPECT_FLOAT_EQ(camera->rotation.y, 90.0f);
  // These are still the old lens values, because Process has not run yet.
  EXPECT_NE(camera->nearPlane, 2.0f);
  EXPECT_NE(camera->fov, 70.0f);

  RenderRegistry registry;
  node->Process(&registry, nullptr);
  EXPECT_FLOAT_EQ(camera->nearPlane, 2.0f);
  EXPECT_FLOAT_EQ(camera->farPlane, 500.0f);
  EXPECT_FLOAT_EQ(camera->fov, 70.0f);
  EXPECT_FLOAT_EQ(camera->aspect, 1.7777778f);
  EXPECT_EQ(camera->name, "cam");
  ASSERT_EQ(registry.passes.size(), 1u);
  // The pass carries the local matrix. Index 2 is about 1 because a 90-degree turn about y turns
  // +z onto +x.
  const Matrix& local = registry.passes[0].matrix;
  EXPECT_FLOAT_EQ(local[3], 1.0f);
  EXPECT_FLOAT_EQ(local[11], 3.0f);
  EXPECT_NEAR(local[2], 1.0f, 1e-6f);  // 90 degrees about y turns +z onto +x

  // outlineOf runs Process again on a fresh registry. A camera's outline has all-zero bounds.
  DebugDrawEntry entry = outlineOf(node);
  EXPECT_EQ(entry.shape, DebugDrawShape_Camera);
  expectBounds(entry.bounds, {0, 0, 0, 0, 0, 0}, "camera");
}

TEST_F(SceneNodesTest, LatestCameraNodeDrivesTheProjectController) {
  // Each camera node made later takes over the project's controller, linked to that node's own
  // camera.
  auto* first = add<camerafx>("first");
  EXPECT_EQ(project->cameraController, first->controller);
  EXPECT_EQ(first->controller->linkedCamera, first->camera);
  auto* second = add<camerafx>("second");
  EXPECT_EQ(project->cameraController, second->controller);
  EXPECT_EQ(first->resource->name, "camerafx/Camera");
  // Both cameras publish a record with the same name. It is not registered in the resources, so it
  // can only be found through the output pin.
  EXPECT_EQ(second->resource->name, first->resource->name);
  EXPECT_EQ(get_by_name_type(first->resource->name, ResourceType_Camera), nullptr);  // carried by the pin only
  // The controller's settings live in the node's branch.
  EXPECT_NE(CvarTreeFindBranch("controller", 2, second->GetCvarTree()), nullptr);

  // Deleting the node that drives the project leaves no controller behind.
  component_list_remove(second);
  delete second;
  EXPECT_EQ(project->cameraController, nullptr);
}

// ---- group and null ------------------------------------------------------------------------------

TEST_F(SceneNodesTest, GroupScaleDoublesItsChildsWorld) {
  auto* group = add<scenegroupfx>("group");
  auto* child = add<nullcomponent>("child");
  // The child is linked by id onto the group's child pin. The group gets scale 2 and y offset 10,
  // the child x offset 1.
  group->childPin->links.push_back(child->entityPin->id);
  group->scale.value[0] = group->scale.value[1] = group->scale.value[2] = 2.0f;
  group->position.value[1] = 10.0f;
  child->position.value[0] = 1.0f;

  RenderRegistry registry;
  // Both nodes process into the same registry before the hierarchy is resolved, so the child's
  // world matrix combines the group's transform with its own.
  group->Process(&registry, nullptr);
  child->Process(&registry, nullptr);
  renderResolveSceneHierarchy(&registry);
  const Matrix* world = sceneHierarchyMatrices.find(child);
  ASSERT_NE(world, nullptr);
  for (int i : {0, 5, 10}) EXPECT_FLOAT_EQ((*world)[i], 2.0f) << i;
  // The child's world x is 1 * 2 = 2, and its world y is the group's 10 added after the scaling.
  EXPECT_FLOAT_EQ((*world)[3], 2.0f);   // the child's offset doubled
  EXPECT_FLOAT_EQ((*world)[7], 10.0f);  // then moved with the group
  const Matrix* groupWorld = sceneHierarchyMatrices.find(group);
  ASSERT_NE(groupWorld, nullptr);
  EXPECT_FLOAT_EQ((*groupWorld)[0], 2.0f);

  // Markers: the group's rings without camera, the null's box with the pass's camera.
  Camera passCamera;
  // Every outlineOf call uses a fresh registry. The group's rings carry no camera, while the
  // null's box keeps the camera its pass was given.
  EXPECT_EQ(outlineOf(group, &passCamera).shape, DebugDrawShape_Rings);
  EXPECT_EQ(outlineOf(group, &passCamera).value, nullptr);
  EXPECT_EQ(outlineOf(child, &passCamera).shape, DebugDrawShape_Box);
  EXPECT_EQ(outlineOf(child, &passCamera).value, &passCamera);
}

TEST_F(SceneNodesTest, NullObjectFollowsOnlyAfterAChange) {
  auto* node = add<nullcomponent>("null");
  Consumer* consumer = consumerOf(node->entityPin);
  ASSERT_NE(node->object, nullptr);
  EXPECT_EQ(node->object->geometry, nullptr);

  // The raw writes skip VariableChanged, so Process alone must leave the object at position x 0
  // and scale z 1, and must not notify the consumer.
  node->position.value[0] = 4.0f;
  node->rotation.value[1] = 30.0f;
  node->scale.value[2] = 3.0f;
  RenderRegistry registry;
  node->Process(&registry, nullptr);
  EXPECT_FLOAT_EQ(node->object->position.x, 0.0f);
  EXPECT_FLOAT_EQ(node->object->scale.z, 1.0f);
  EXPECT_EQ(consumer->changes, 0);

  // A change reported for scale alone copies position and rotation as well, and tells the consumer
  // once.
  node->VariableChanged(&node->scale);
  EXPECT_FLOAT_EQ(node->object->position.x, 4.0f);
  EXPECT_FLOAT_EQ(node->object->rotation.y, 30.0f);
  EXPECT_FLOAT_EQ(node->object->scale.z, 3.0f);
  EXPECT_EQ(consumer->changes, 1);
}

// ---- graph file ----------------------------------------------------------------------------------

TEST_F(SceneNodesTest, NodesComeBackFromTheGraphFile) {
  // Resolution 4 must come back as 6144, the same value the clamping table gives. Type,
  // shadowcasting and intensity are also expected to survive the file.
  auto* light = add<lightcomponent>("sun");
  set(light, light->type, 2.0f);
  set(light, light->shadowmapResolution, 4.0f);
  set(light, light->shadowcasting, 1.0f);
  set(light, light->intensity, 12.0f);
  auto* camera = add<camerafx>("cam");
  set(camera, camera->position, 0.0f, 5.0f, -20.0f);
  auto* group = add<scenegroupfx>("group");
  set(group, group->scale, 3.0f, 3.0f, 3.0f);
  auto* null = add<nullcomponent>("marker");
  set(null, null->position, 9.0f, 0.0f, 0.0f);
  // The group–marker link is set by pin id and must survive saving and loading.
  group->childPin->links.push_back(null->entityPin->id);

  const std::string rel = "projects/test/graph.json";
  std::filesystem::create_directories(assets.path / "projects/test");
  ASSERT_TRUE(Graph::Save((assets.path / rel).string()));
  // All nodes are cleared between saving and loading, so the nodes found by name below are the
  // ones built from the file.
  clearComponents();
  ASSERT_TRUE(Graph::Load(rel));  // whole: every node type could be created

  auto* sun = dynamic_cast<lightcomponent*>(byName("sun"));
  ASSERT_NE(sun, nullptr);
  EXPECT_EQ(sun->light->lightType, LightType_Directional);
  EXPECT_EQ(sun->light->shadowWidth, 6144u);
  EXPECT_TRUE(sun->light->castsShadow);
  EXPECT_FLOAT_EQ(sun->light->intensity, 12.0f);
  EXPECT_EQ(sun->resource->light, sun->light);
  EXPECT_EQ(sun->outputs[0]->record, sun->resource);

  auto* cam = dynamic_cast<camerafx*>(byName("cam"));
  ASSERT_NE(cam, nullptr);
  // The camera's position comes back already applied at load, with no variable edit needed. The
  // last camera loaded drives the project.
  EXPECT_FLOAT_EQ(cam->camera->position.z, -20.0f);  // placed without waiting for an edit
  EXPECT_EQ(project->cameraController, cam->controller);

  auto* marker = dynamic_cast<nullcomponent*>(byName("marker"));
  auto* grp = dynamic_cast<scenegroupfx*>(byName("group"));
  ASSERT_NE(marker, nullptr);
  ASSERT_NE(grp, nullptr);
  EXPECT_FLOAT_EQ(marker->object->position.x, 9.0f);
  EXPECT_FLOAT_EQ(grp->scale.value[1], 3.0f);
  ASSERT_EQ(grp->childPin->links.size(), 1u);
  // The link must come back pointing at the loaded marker's entity pin.
  EXPECT_EQ(grp->childPin->links[0], marker->entityPin->id);
}

}  // namespace
