/*
 * Tests the scene entity records: default fields of objects, cameras and lights, the camera and
 * light factories, the child lights of a shadowed point light, near/far propagation, and
 * Camera::CopyFrom. A Light is also checked through the Camera interface, since it derives from
 * Camera. Factory-made lights are released with destroyLight, which recurses into children and
 * deletes shadow framebuffers. The case tables pin exact values, including the cases where
 * shadowed and unshadowed variants differ.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/scene/entity.h"
#include "engine/scene/resource_records.h"
#include "destroy_light.h"


namespace {

// True only when every element is 0: default records hold all-zero matrices, not identities.
bool isZero(const Matrix& m) {
  for (float v : m.m)
    if (v != 0.0f) return false;
  return true;
}

// Faces with a framebuffer; each must be named "shadow".
int framebufferCount(const Light* light) {
  int n = 0;
  for (auto* fb : light->shadowFramebuffers) {
    // Empty face slots are skipped, so the count is the number of faces that actually have a
    // framebuffer.
    if (!fb) continue;
    EXPECT_EQ(fb->name, "shadow");
    ++n;
  }
  return n;
}

TEST(Entity, RecordDefaults) {
  Object object;
  Camera camera;
  Light light;
  // The casts give the brace list one element type, so the range-for can deduce
  // std::initializer_list<const Entity*>.
  for (const Entity* e : {static_cast<const Entity*>(&object), static_cast<const Entity*>(&camera),
                          static_cast<const Entity*>(&light)}) {
    EXPECT_EQ(e->rotation.x + e->rotation.y + e->rotation.z, 0.0f);
    EXPECT_EQ(e->position.x + e->position.y + e->position.z, 0.0f);
    EXPECT_EQ(e->scale.x, 1.0f);
    EXPECT_EQ(e->scale.y, 1.0f);
    EXPECT_EQ(e->scale.z, 1.0f);
    EXPECT_TRUE(isZero(e->world));
    for (float b : e->bounds) EXPECT_EQ(b, 0.0f);
    EXPECT_TRUE(e->name.empty());
  }
  EXPECT_EQ(object.kind, 0);
  EXPECT_EQ(object.geometry, nullptr);
  EXPECT_EQ(object.animation, nullptr);
  EXPECT_EQ(camera.kind, 1);
  EXPECT_EQ(light.kind, 3);

  // A Light is a Camera, so the camera defaults must hold for it as well.
  for (const Camera* c : {static_cast<const Camera*>(&camera), static_cast<const Camera*>(&light)}) {
    EXPECT_EQ(c->fov, 90.0f);
    EXPECT_FLOAT_EQ(c->nearPlane, 0.1f);
    // The record default far plane is 10000; entCreateCamera below gives 1000.
    EXPECT_EQ(c->farPlane, 10000.0f);
    EXPECT_EQ(c->aspect, 0.0f);
    EXPECT_FLOAT_EQ(c->splitBlend, 0.75f);
    EXPECT_TRUE(isZero(c->projection));
    EXPECT_TRUE(isZero(c->view));
    EXPECT_EQ(c->owner, nullptr);
  }

  EXPECT_EQ(light.lightType, 0);
  EXPECT_FALSE(light.lit || light.castsShadow || light.volumetric || light.area);
  EXPECT_EQ(light.roughnessModifier, 1.0f);
  EXPECT_EQ(light.projectedImageIntensity, 1.0f);
  EXPECT_EQ(light.shadowFaceCount, 0u);
  EXPECT_EQ(light.shadowCulling, 1);
  EXPECT_EQ(light.intensity, 0.0f);
  // Only the sum of the four channels is pinned, at 4.
  EXPECT_EQ(light.colour.x + light.colour.y + light.colour.z + light.colour.w, 4.0f);
  EXPECT_EQ(framebufferCount(&light), 0);
  for (auto* child : light.childLights) EXPECT_EQ(child, nullptr);
  EXPECT_TRUE(light.children.empty());
  EXPECT_EQ(light.ownerComponent, nullptr);
  EXPECT_EQ(light.areaShape, nullptr);
  EXPECT_EQ(light.projectedImage, nullptr);
}

TEST(Entity, CreateCamera) {
  // The factory sets the name and fov and lowers the far plane to 1000; near plane and split blend
  // keep the record defaults.
  Camera* c = entCreateCamera(60.0f);
  EXPECT_EQ(c->kind, 1);
  EXPECT_EQ(c->fov, 60.0f);
  EXPECT_FLOAT_EQ(c->nearPlane, 0.1f);
  EXPECT_EQ(c->farPlane, 1000.0f);
  EXPECT_EQ(c->aspect, 0.0f);
  EXPECT_FLOAT_EQ(c->splitBlend, 0.75f);
  EXPECT_EQ(c->name, "Camera::Default");
  delete c;
}

TEST(Entity, LightConstructors) {
  // Aspect is width / height from the last two arguments: 1024 / 512 = 2, 512 / 1024 = 0.5. A
  // shadowed point light is itself neither lit nor shadow-casting and has no framebuffer; its six
  // children carry the shadow, as the next test shows.
  struct Case {
    const char* what;
    Light* light;
    const char* name;
    int lightType;
    float fov, nearPlane, farPlane, aspect;
    bool lit, castsShadow;
    float orthoWidth, orthoHeight;
    int framebuffers;
  } cases[] = {
      {"spot, shadowed", entCreateLightSpot(45, true, 1024, 512), "LightSpot", 1, 45, 0.1f, 1000, 2, true, true, 0, 0, 1},
      {"spot, unshadowed", entCreateLightSpot(30, false, 256, 256), "LightSpot", 1, 30, 0.1f, 1000, 1, true, false, 0, 0, 0},
      {"point, unshadowed", entCreateLightPoint(50, false, 512, 1024), "LightPoint", 2, 90, 0.1f, 50, 0.5f, true, false, 0, 0, 0},
      {"point, shadowed", entCreateLightPoint(50, true, 1024, 1024), "LightPoint", 2, 90, 0.1f, 50, 1, false, false, 0, 0, 0},
      {"directional, shadowed", entCreateLightDirectional(20, 10, true, 2048, 1024), "Lightdirectional", 0, 0, 0.1f, 1000, 2,
       true, true, 20, 10, 1},
      {"directional, unshadowed", entCreateLightDirectional(8, 4, false, 64, 64), "Lightdirectional", 0, 0, 0.1f, 1000, 1,
       true, false, 8, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Light* l = c.light;
    EXPECT_EQ(l->kind, 3);
    EXPECT_EQ(l->name, c.name);
    EXPECT_EQ(l->lightType, c.lightType);
    EXPECT_EQ(l->fov, c.fov);
    EXPECT_FLOAT_EQ(l->nearPlane, c.nearPlane);
    EXPECT_EQ(l->farPlane, c.farPlane);
    EXPECT_EQ(l->aspect, c.aspect);
    EXPECT_EQ(l->lit, c.lit);
    EXPECT_EQ(l->castsShadow, c.castsShadow);
    // Directional lights have fov 0 and keep the ortho width and height passed as their first two
    // arguments.
    EXPECT_EQ(l->orthoWidth, c.orthoWidth);
    EXPECT_EQ(l->orthoHeight, c.orthoHeight);
    EXPECT_EQ(l->shadowFaceCount, 1u);
    EXPECT_FLOAT_EQ(l->splitBlend, 0.75f);
    EXPECT_EQ(l->colour.x + l->colour.y + l->colour.z + l->colour.w, 4.0f);
    EXPECT_EQ(framebufferCount(l), c.framebuffers);
    // Only the first face slot holds a framebuffer for these lights; the second stays null in
    // every case.
    EXPECT_EQ(l->shadowFramebuffers[1], nullptr);
  }
  // Destroyed only after the loop, once no case is read again; destroyLight also frees children
  // and framebuffers.
  for (const Case& c : cases) destroyLight(c.light);
}

TEST(Entity, ShadowedPointLightChildren) {
  Light* point = entCreateLightPoint(50, true, 1024, 1024);
  // Shadowing a point light builds six child spot lights, one per cube face, each with a 90-degree
  // fov and its own shadow framebuffer.
  ASSERT_EQ(point->children.size(), 6u);
  // Expected rotation of each face, in the same order as children and childLights.
  const float rotations[6][3] = {{0, -90, 0}, {0, 90, 0}, {90, 0, 180}, {-90, 0, 180}, {180, 0, 180}, {0, 0, 0}};
  for (int face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    const Light* child = point->childLights[face];
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(point->children[face], child);
    EXPECT_EQ(child->lightType, 1);
    EXPECT_EQ(child->fov, 90.0f);
    // Children use a far plane of 1000 even though the parent was made with 50.
    EXPECT_EQ(child->farPlane, 1000.0f);
    EXPECT_TRUE(child->castsShadow);
    EXPECT_FALSE(child->lit);
    EXPECT_EQ(framebufferCount(child), 1);
    EXPECT_TRUE(child->children.empty());
    EXPECT_EQ(child->rotation.x, rotations[face][0]);
    EXPECT_EQ(child->rotation.y, rotations[face][1]);
    EXPECT_EQ(child->rotation.z, rotations[face][2]);
  }
  EXPECT_FALSE(point->lit);
  EXPECT_FALSE(point->castsShadow);
  EXPECT_EQ(framebufferCount(point), 0);

  // Setting near and far on the parent passes both values on to each child.
  entSetLightNearFar(point, 0.5f, 80.0f);
  EXPECT_EQ(point->nearPlane, 0.5f);
  EXPECT_EQ(point->farPlane, 80.0f);
  for (const Light* child : point->children) {
    EXPECT_EQ(child->nearPlane, 0.5f);
    EXPECT_EQ(child->farPlane, 80.0f);
  }

  // Without shadows the point light is lit itself and has no children, so only its own planes
  // change.
  Light* plain = entCreateLightPoint(50, false, 1024, 1024);
  EXPECT_TRUE(plain->lit);
  EXPECT_TRUE(plain->children.empty());
  entSetLightNearFar(plain, 2.0f, 3.0f);
  EXPECT_EQ(plain->nearPlane, 2.0f);
  EXPECT_EQ(plain->farPlane, 3.0f);
  destroyLight(point);
  destroyLight(plain);
}

// CopyFrom copies every Camera field and returns the destination, while the destination's kind and
// its Light-only fields stay as they were.
TEST(Entity, CopyFromKeepsTheDestinationsIdentity) {
  Camera source;
  source.rotation = {1, 2, 3};
  source.position = {4, 5, 6};
  source.scale = {7, 8, 9};
  source.world[3] = 11;
  source.bounds[5] = 12;
  source.name = "Main";
  source.fov = 33;
  source.nearPlane = 0.5f;
  source.farPlane = 77;
  source.aspect = 1.5f;
  source.splitBlend = 0.25f;
  source.projection[0] = 13;
  source.view[15] = 14;
  // Any distinct non-null pointer serves as owner here; the test only compares it.
  source.owner = reinterpret_cast<EngineComponent*>(&source);

  // A camera embedded in another record, and a light seen as a camera.
  ImageBufferResource record("layer/a", nullptr);
  Light light;
  light.intensity = 3;
  light.lightType = 2;
  for (Camera* dst : {&record.camera, static_cast<Camera*>(&light)}) {
    // Kind is read before the copy, because the source's kind (camera) differs from the light's.
    const int kind = dst->kind;
    EXPECT_EQ(dst->CopyFrom(&source), dst);
    EXPECT_EQ(dst->kind, kind);
    EXPECT_EQ(dst->name, "Main");
    EXPECT_EQ(dst->rotation.z, 3);
    EXPECT_EQ(dst->position.x, 4);
    EXPECT_EQ(dst->scale.y, 8);
    EXPECT_EQ(dst->world[3], 11);
    EXPECT_EQ(dst->bounds[5], 12);
    EXPECT_EQ(dst->fov, 33);
    EXPECT_EQ(dst->nearPlane, 0.5f);
    EXPECT_EQ(dst->farPlane, 77);
    EXPECT_EQ(dst->aspect, 1.5f);
    EXPECT_EQ(dst->splitBlend, 0.25f);
    EXPECT_EQ(dst->projection[0], 13);
    EXPECT_EQ(dst->view[15], 14);
    EXPECT_EQ(dst->owner, source.owner);
  }
  // The dynamic type is still Light after a plain Camera was copied into it.
  EXPECT_NE(dynamic_cast<Light*>(static_cast<Camera*>(&light)), nullptr);
  EXPECT_EQ(light.intensity, 3);
  EXPECT_EQ(light.lightType, 2);
}

}  // namespace
