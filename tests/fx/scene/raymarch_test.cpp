// The custom ray-marcher on the GPU, its registration callback driven as the frame driver would
// drive it into a small G-buffer: the template's sphere by its depth and normal, the pass gating
// by "Output Depth", "Shadow Cast" and "Hidden", the depth left alone (and "sDepth" read) without
// depth output, the culled faces of "Trace Inside", and hot reload of the ray-march file.
// Sections: the group node and depth helpers; the fixture; the template's sphere; pass gating;
// the directional shadow map; memory over repeated shadow draws; without depth output; trace
// inside; hot reload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/api/grd_commands.h"
#include "engine/api/image_types.h"
#include "engine/core/event_log.h"
#include "engine/core/poll.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/entity.h"
#include "engine/scene/material.h"
#include "engine/scene/transform.h"
#include "engine/shaders/shader.h"
#include "fx/scene/raymarchproceduralfx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"

namespace {
namespace fs = std::filesystem;

constexpr uint32_t kSize = 64;
constexpr uint32_t kEmptyNormal = 0x80000000u;

// A parent with a transform: the ray-marcher draws only below one.
class Group : public EngineComponent {
 public:
  explicit Group(const std::string& name) : EngineComponent(raymarchproceduralfx::kTypeIndex, name) {
    tree = new CvarTreeNode(name, nullptr);
    const float zero[3] = {0, 0, 0};
    CvarTreeRegisterFloat3(&position, "position", zero, 2, tree);
    tree->owner = this;
  }
  ~Group() override { delete tree; }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override {
    p = &position;
    r = s = nullptr;
    return true;
  }
  CvarTreeNode* tree = nullptr;
  Cvar position;
};

Vector decodeNormal(uint32_t v) {
  float ex = float(v & 0x7fffu) / 32767.0f * 2.0f - 1.0f;
  float ey = float((v >> 15) & 0x7fffu) / 32767.0f * 2.0f - 1.0f;
  Vector n{ex, ey, 1.0f - std::fabs(ex) - std::fabs(ey)};
  if (n.z < 0.0f) {
    const float x = (1.0f - std::fabs(n.y)) * (n.x >= 0.0f ? 1.0f : -1.0f);
    const float y = (1.0f - std::fabs(n.x)) * (n.y >= 0.0f ? 1.0f : -1.0f);
    n.x = x;
    n.y = y;
  }
  return Vec3Normalize(n);
}

// Depth-buffer value of a world point seen by the camera (its view and projection as set).
float depthOf(const Camera& camera, Vector p) {
  const Vector v = MatrixTransformPoint(camera.view, p);
  const Matrix& m = camera.projection;
  const float z = m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11];
  const float w = m[12] * v.x + m[13] * v.y + m[14] * v.z + m[15];
  return z / w;
}

// A camera on the -z side of the box looking at its centre.
void placeCamera(Camera& camera, float z, float nearPlane) {
  camera.fov = 60.0f;
  camera.aspect = 1.0f;
  camera.nearPlane = nearPlane;
  camera.farPlane = 10.0f;
  camera.position = Vector{0.0f, 0.0f, z};
  entSetupTransformation(&camera);
  entRigidInverse(camera.world, &camera.view);
}

class RaymarchTest : public RendererTest {
 protected:
  RaymarchTest()
      : RendererTest({.width = int(kSize),
                      .height = int(kSize),
                      .project = "raymarch",
                      .assets = {"shaders"},
                      .programs = false}) {}
  void SetUp() override {
    RendererTest::SetUp();
    lightListReset();
    static bool flatMade = false;
    if (!flatMade) createMaterial("flat", MaterialKindSurface, nullptr, nullptr);  // the slots need the root only
    flatMade = true;
    placeCamera(camera, -2.0f, 0.5f);
  }

  // A ray-marcher below a group, its programs built as after loading.
  raymarchproceduralfx* raymarcher(const std::string& pathText = raymarchproceduralfx::kDefaultPath) {
    auto* n = new raymarchproceduralfx("rm");
    n->AddChildInputPin();
    n->AddEntityOutputPin();
    component_list_append(n);
    auto* group = new Group("group");
    group->AddChildInputPin();
    component_list_append(group);
    group->childPin->links.push_back(n->entityPin->id);
    n->path.text = pathText;
    n->VariablesLoaded();
    EXPECT_NE(n->deferredProgram, nullptr);
    if (n->deferredProgram) {
      EXPECT_EQ(n->deferredProgram->error, 0u) << log.text();
    }
    return n;
  }
  static void set(raymarchproceduralfx* n, Cvar& cvar, float value) {
    cvar.value[0] = value;
    n->VariableChanged(&cvar);
  }

  void clearGBuffer(float depth) {
    txtClearDepth(renderer->currentDepth()->id, depth);
    const uint32_t empty[4] = {kEmptyNormal, 0, 0, 0};
    txtClearColorUint(renderer->normalAttribute, empty);
  }
  // One frame's processing, then the registration's callback for the pass, as the executor
  // calls it (the G-buffer current, front faces culled; a light's shadow framebuffer, its cull).
  void drawPass(raymarchproceduralfx* n, Camera* viewer, Renderer::Pass pass) {
    materialTableBeginFrame();
    RenderRegistry registry;
    const FrameContext step = frameContextOfGlobals(Timestep{1.0f, 0.0f, 0});
    n->Process(&registry, &step);
    ASSERT_EQ(registry.passes.size(), 1u);
    deferredUpdateMaterialTable();
    RenderState state;
    if (pass == Renderer::Shadowmap) {
      auto* light = static_cast<Light*>(viewer);
      currentFramebuffer = light->shadowFramebuffers[0];
      state.cull = light->shadowCulling;
    } else {
      currentFramebuffer = renderer->fbDeep;
      state.cull = 0;
    }
    setcurrent(currentFramebuffer);
    pushRenderState(state);
    Matrix world = registry.passes[0].matrix;
    registry.passes[0].callback(viewer, &world, pass, frameContextOfGlobals(step.timestep));
    popRenderState();
    currentFramebuffer = nullptr;
  }
  std::vector<uint32_t> normals() {
    const std::vector<uint8_t> bytes = gpu_read_texture(renderer->normalAttribute->id);
    std::vector<uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  std::vector<float> depths(const TextureDesc* t) { return readDepthTexels(t); }
  static uint32_t centre() { return (kSize / 2) * kSize + kSize / 2; }
  // The normals as colours, for a person to look at.
  static void writeNormals(const std::string& file, const std::vector<uint32_t>& n) {
    std::vector<uint8_t> rgba(n.size() * 4, 0);
    for (size_t i = 0; i < n.size(); ++i) {
      if (n[i] == kEmptyNormal) continue;
      const Vector v = decodeNormal(n[i]);
      uint8_t* p = rgba.data() + 4 * i;
      p[0] = (uint8_t)std::lround((v.x * 0.5f + 0.5f) * 255.0f);
      p[1] = (uint8_t)std::lround((v.y * 0.5f + 0.5f) * 255.0f);
      p[2] = (uint8_t)std::lround((v.z * 0.5f + 0.5f) * 255.0f);
      p[3] = 255;
    }
    writePng(file, rgba, kSize, kSize);
  }

  LogCapture log;
  Camera camera;
};

TEST_F(RaymarchTest, TemplateDrawsTheSphereInFrontOfTheBoxFaceFacingTheCamera) {
  raymarchproceduralfx* n = raymarcher();
  clearGBuffer(1.0f);
  drawPass(n, &camera, Renderer::Deferred);
  const std::vector<uint32_t> normal = normals();
  const std::vector<float> depth = depths(renderer->currentDepth());
  writeNormals("raymarch_template_normals.png", normal);

  // Centre: the sphere (radius 0.3) nearer than the box face rasterised there, its normal
  // towards the camera.
  const float sphereFront = depthOf(camera, Vector{0, 0, -0.3f});
  const float boxFront = depthOf(camera, Vector{0, 0, -0.5f});
  const float boxBack = depthOf(camera, Vector{0, 0, 0.5f});
  const float d = depth[centre()];
  EXPECT_NEAR(d, sphereFront, 0.004f);
  EXPECT_LT(d, boxBack);
  EXPECT_GT(d, boxFront);
  ASSERT_NE(normal[centre()], kEmptyNormal);
  const Vector toCamera = Vec3Normalize(camera.position - Vector{0, 0, -0.3f});
  EXPECT_GT(Vec3Dot(decodeNormal(normal[centre()]), toCamera), 0.97f);

  // Below the sphere the ground faces up; outside the box nothing is written.
  int groundPixels = 0;
  for (uint32_t y = 0; y < kSize; ++y) {
    const uint32_t v = normal[y * kSize + kSize / 2];
    if (v != kEmptyNormal && decodeNormal(v).y > 0.97f) ++groundPixels;
  }
  EXPECT_GT(groundPixels, 2);
  EXPECT_EQ(normal[0], kEmptyNormal);
  EXPECT_EQ(depth[0], 1.0f);
  EXPECT_FALSE(log.has("Missing:")) << log.text();
}

TEST_F(RaymarchTest, PassesFollowOutputDepthShadowCastAndHidden) {
  raymarchproceduralfx* n = raymarcher();
  Light* light = entCreateLightSpot(60.0f, true, kSize, kSize);
  light->position = Vector{0.0f, 0.0f, -2.0f};
  entSetLightNearFar(light, 0.5f, 10.0f);
  entSetupTransformation(light);
  entRigidInverse(light->world, &light->view);
  TextureDesc* shadowDepth = txtCreate("test shadow", TEXTURE_2D, kSize, kSize, IMAGE_TYPE_DEPTH32);
  textures.push_back(shadowDepth);
  fbAttach(light->shadowFramebuffers[0], FB_SLOT_DEPTH, shadowDepth);

  struct Case {
    float outputDepth, shadowCast, hidden;
    bool deferredDrawn, shadowDrawn;
  };
  for (const Case& c : {Case{1, 1, 0, true, true}, Case{1, 0, 0, true, false}, Case{1, 1, 1, false, true},
                        Case{0, 1, 0, true, false}, Case{0, 1, 1, false, false}}) {
    SCOPED_TRACE(fmt::format("output depth {0}, shadow cast {1}, hidden {2}", c.outputDepth, c.shadowCast, c.hidden));
    set(n, n->outputDepth, c.outputDepth);
    set(n, n->shadowCast, c.shadowCast);
    set(n, n->hidden, c.hidden);
    clearGBuffer(1.0f);
    drawPass(n, &camera, Renderer::Deferred);
    EXPECT_EQ(normals()[centre()] != kEmptyNormal, c.deferredDrawn);

    txtClearDepth(shadowDepth->id, 1.0f);
    drawPass(n, light, Renderer::Shadowmap);
    const float d = depths(shadowDepth)[centre()];
    if (c.shadowDrawn) {
      EXPECT_NEAR(d, depthOf(*light, Vector{0, 0, -0.3f}), 0.004f);
    } else {
      EXPECT_EQ(d, 1.0f);
    }
  }
  delete light->shadowFramebuffers[0];
  delete light;
  EXPECT_FALSE(log.has("Missing:")) << log.text();
}

TEST_F(RaymarchTest, DirectionalShadowMapMarchesAlongTheLightsAxis) {
  raymarchproceduralfx* n = raymarcher();
  // Turned 30 degrees about y and two units back along its axis from the sphere's centre.
  Light* light = entCreateLightDirectional(4.0f, 4.0f, true, kSize, kSize);
  light->rotation = Vector{0.0f, 30.0f, 0.0f};
  Matrix r;
  MatrixFromEulerDegrees(&r, 0.0f, 30.0f, 0.0f);
  const Vector axis = MatrixTransformDirection(r, Vector{0, 0, 1});
  light->position = axis * -2.0f;
  entSetLightNearFar(light, 0.5f, 10.0f);
  entSetupTransformation(light);
  entRigidInverse(light->world, &light->view);
  TextureDesc* shadowDepth = txtCreate("test shadow", TEXTURE_2D, kSize, kSize, IMAGE_TYPE_DEPTH32);
  textures.push_back(shadowDepth);
  fbAttach(light->shadowFramebuffers[0], FB_SLOT_DEPTH, shadowDepth);
  txtClearDepth(shadowDepth->id, 1.0f);
  drawPass(n, light, Renderer::Shadowmap);
  EXPECT_NEAR(depths(shadowDepth)[centre()], depthOf(*light, axis * -0.3f), 0.004f);
  delete light->shadowFramebuffers[0];
  delete light;
}

// The process's resident memory in MiB.
double residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

// The CPU driver made a new copy of a fragment shader whose branches hang on parameters alone at
// every bind of its pipeline, and kept each: about 1 MB a draw, without bound, in the shadow pass.
TEST_F(RaymarchTest, RepeatedShadowDrawsKeepTheMemoryFlat) {
  raymarchproceduralfx* n = raymarcher();
  Light* spot = entCreateLightSpot(60.0f, true, kSize, kSize);
  spot->position = Vector{0.0f, 0.0f, -2.0f};
  Light* directional = entCreateLightDirectional(4.0f, 4.0f, true, kSize, kSize);
  directional->position = Vector{0.0f, 0.0f, -2.0f};
  TextureDesc* shadowDepth = txtCreate("test shadow", TEXTURE_2D, kSize, kSize, IMAGE_TYPE_DEPTH32);
  textures.push_back(shadowDepth);
  for (Light* light : {spot, directional}) {
    entSetLightNearFar(light, 0.5f, 10.0f);
    entSetupTransformation(light);
    entRigidInverse(light->world, &light->view);
    fbAttach(light->shadowFramebuffers[0], FB_SLOT_DEPTH, shadowDepth);
  }
  auto frames = [&](int count) {
    for (int i = 0; i < count; ++i)
      for (Light* light : {spot, directional}) {
        txtClearDepth(shadowDepth->id, 1.0f);
        drawPass(n, light, Renderer::Shadowmap);
      }
    return depths(shadowDepth)[centre()];  // waits for the draws
  };
  frames(4);  // programs, pipelines and the driver's first copies
  const double before = residentMiB();
  const float d = frames(30);
  const double grown = residentMiB() - before;
  // What the draws themselves keep until the fixture ends comes to about 5 MiB here, and to about
  // 14 MiB in the sanitizer build (each block with its redzones and allocation record); the copies
  // the driver made came to about 37 MiB more. With the whole suite running beside it the driver
  // keeps more of its work memory at hand (12.4 MiB seen here), so the limits sit between that and
  // the copies.
#if defined(__SANITIZE_ADDRESS__)
  const double limit = 32.0;
#else
  const double limit = 18.0;
#endif
  EXPECT_LT(grown, limit) << "resident memory grew " << grown << " MiB over 60 shadow draws";
  EXPECT_NEAR(d, depthOf(*directional, Vector{0, 0, -0.3f}), 0.004f);
  for (Light* light : {spot, directional}) {
    delete light->shadowFramebuffers[0];
    delete light;
  }
}

TEST_F(RaymarchTest, WithoutDepthOutputTheDepthStaysAndHitsBehindItAreHidden) {
  raymarchproceduralfx* n = raymarcher();
  set(n, n->outputDepth, 0.0f);
  ASSERT_EQ(n->deferredProgram->defines.count("RAYMARCH_OUTPUT_DEPTH"), 0u);

  // Nothing drawn yet: the sphere shows and the depth stays cleared.
  clearGBuffer(1.0f);
  drawPass(n, &camera, Renderer::Deferred);
  EXPECT_NE(normals()[centre()], kEmptyNormal);
  for (float d : depths(renderer->currentDepth())) ASSERT_EQ(d, 1.0f);

  // A surface drawn before, in front of the box: the shader reads it through "sDepth" and keeps
  // the sphere behind it; the depth is still the surface's.
  const float wall = depthOf(camera, Vector{0, 0, -0.8f});
  clearGBuffer(wall);
  drawPass(n, &camera, Renderer::Deferred);
  EXPECT_EQ(normals()[centre()], kEmptyNormal);
  for (float d : depths(renderer->currentDepth())) ASSERT_EQ(d, wall);

  // Behind the sphere's front but in front of the box's back: only that part is hidden.
  const float between = depthOf(camera, Vector{0, 0, -0.1f});
  clearGBuffer(between);
  drawPass(n, &camera, Renderer::Deferred);
  EXPECT_NE(normals()[centre()], kEmptyNormal);
  EXPECT_FALSE(log.has("Missing:")) << log.text();
}

TEST_F(RaymarchTest, TraceInsideSwitchesTheCulledFaces) {
  raymarchproceduralfx* n = raymarcher();
  struct Case {
    float cameraZ;
    float traceInside;
    bool drawn;
  };
  // The box's triangles face out. Front faces culled (the default) leave the near faces, which a
  // camera inside the box does not see; back faces culled ("Trace Inside") leave the far faces,
  // seen from outside and from inside.
  for (const Case& c : {Case{-2.0f, 0, true}, Case{-2.0f, 1, true}, Case{-0.45f, 0, false}, Case{-0.45f, 1, true}}) {
    SCOPED_TRACE(fmt::format("camera z {0}, trace inside {1}", c.cameraZ, c.traceInside));
    placeCamera(camera, c.cameraZ, 0.01f);
    n->traceInside.value[0] = c.traceInside;
    clearGBuffer(1.0f);
    drawPass(n, &camera, Renderer::Deferred);
    const uint32_t v = normals()[centre()];
    EXPECT_EQ(v != kEmptyNormal, c.drawn);
    if (c.drawn) {
      EXPECT_LT(decodeNormal(v).z, -0.9f);
    }
  }
}

TEST_F(RaymarchTest, EditOfTheFileRebuildsBothProgramsOnceAndABrokenEditKeepsThePicture) {
  resReset();  // only this test's programs are watched
  const std::string rel = "shaders/custom/raymarch/edited.fsh";
  const fs::path file = assets.path / rel;
  const std::string original = testpaths::read_file(assets.path / raymarchproceduralfx::kDefaultPath);
  testpaths::write_file(file, original);
  raymarchproceduralfx* n = raymarcher(rel);
  ShaderProgram* deferred = n->deferredProgram;
  const uint32_t deferredId = deferred->identifier, shadowId = n->shadowmapProgram->identifier;
  clearGBuffer(1.0f);
  drawPass(n, &camera, Renderer::Deferred);
  const float before = depths(renderer->currentDepth())[centre()];
  EXPECT_NEAR(before, depthOf(camera, Vector{0, 0, -0.3f}), 0.004f);
  auto poll = [] {
    for (int i = 0; i < 6; ++i) resUpdateAll();
  };

  // A smaller sphere and a third parameter name.
  std::string edited = original;
  const size_t at = edited.find("0.3 + 0.05");
  ASSERT_NE(at, std::string::npos);
  edited.replace(at, 3, "0.2");
  edited += "\n#note rename Param3 Edited\n";
  testpaths::write_file(file, edited);
  poll();
  EXPECT_EQ(n->deferredProgram, deferred);  // rebuilt in place
  EXPECT_NE(n->deferredProgram->identifier, deferredId);
  EXPECT_NE(n->shadowmapProgram->identifier, shadowId);
  EXPECT_EQ(log.count(fmt::format("Replacing shader id {0} with", deferredId)), 1);
  EXPECT_EQ(log.count(fmt::format("Replacing shader id {0} with", shadowId)), 1);
  const uint32_t rebuiltId = n->deferredProgram->identifier;
  poll();
  EXPECT_EQ(n->deferredProgram->identifier, rebuiltId);  // once

  clearGBuffer(1.0f);
  drawPass(n, &camera, Renderer::Deferred);  // the frame also takes the new labels
  EXPECT_EQ(n->param[2].label, "Edited");
  const float after = depths(renderer->currentDepth())[centre()];
  EXPECT_NEAR(after, depthOf(camera, Vector{0, 0, -0.2f}), 0.004f);
  const std::vector<uint32_t> picture = normals();

  // A broken edit: the last good build keeps drawing, and the failure is reported.
  ui_event_log_clear(event_log());
  testpaths::write_file(file, "#version 460\nvoid main( {\n");
  poll();
  EXPECT_EQ(n->deferredProgram->identifier, rebuiltId);
  EXPECT_EQ(n->deferredProgram->error, 0u);
  EXPECT_GE(log.count("Shader rebuild failed, the previous version keeps running"), 2);
  EXPECT_NE(event_log().text.find("Shader reload failed, the previous version keeps running: "), std::string::npos);
  clearGBuffer(1.0f);
  drawPass(n, &camera, Renderer::Deferred);
  EXPECT_EQ(normals(), picture);
  EXPECT_EQ(depths(renderer->currentDepth())[centre()], after);
}

}  // namespace
