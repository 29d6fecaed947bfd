// The custom ray-marcher without a GPU: its define lines, the rebuild rules, the parameter
// labels from note lines, the paths it accepts, the parameter block's bytes and what a frame adds
// to the material table and the registry.
// Sections: the group node and the fixture; define lines and maps; rebuild rules; accepted
// paths; note labels; the parameter block; frames (entries and registrations, a full table).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/graph/graph_fixtures.h"
#include "engine/graph/graph_walks.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/shader_notes.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "fx/scene/raymarchproceduralfx.h"
#include "support/gpu/current_renderer.h"

namespace {
namespace fs = std::filesystem;
using namespace fake;

// Keeps each component status as "code:message", so a test can compare the last entry with a
// literal such as "2:Shader <...> did not build".
struct StatusLog : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int code, const std::string& message) override {
    messages.push_back(std::to_string(code) + ":" + message);
  }
  std::vector<std::string> messages;
};

// A node with a transform that other nodes can be children of.
class Group : public FakeComponent {
 public:
  // Registers a single float3 "position" at the origin and closes the variable tree; the group has
  // no other variables.
  explicit Group(const std::string& name) : FakeComponent(kRelaySlot, name) {
    const float zero[3] = {0, 0, 0};
    CvarTreeRegisterFloat3(&position, "position", zero);
    finishVariables();
  }
  // Hands out only the position and reports success; rotation and scale are left null.
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override {
    p = &position;
    r = s = nullptr;
    return true;
  }
  Cvar position;
};

// Fixture for the marcher's CPU logic: a copied shader folder, the "flat" material, a status
// listener and a fresh material-table frame for each test.
class RaymarchLogicTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    // Copies the repository's shaders into the test's asset folder, so relative paths such as
    // "shaders/custom/raymarch/template.fsh" resolve there.
    fs::copy(testpaths::data_dir() / "../../assets/shaders", assets.path / "shaders", fs::copy_options::recursive);
    // The static flag means "flat" is created once for the whole test binary, not once per test.
    static bool flatMade = false;
    if (!flatMade) createMaterial("flat", MaterialKindSurface, nullptr, nullptr);  // slots only need the root
    flatMade = true;
    // Added here and removed in TearDown before the base teardown, so the listener never outlives
    // the fixture that owns it.
    componentStatusAddListener(&status);
    // Starts a material-table frame, so the frame tests can measure materialCount against its
    // value at the start.
    materialTableBeginFrame();
  }
  void TearDown() override {
    componentStatusRemoveListener(&status);
    GraphTest::TearDown();
  }
  raymarchproceduralfx* raymarcher(const std::string& name) { return add<raymarchproceduralfx>(name); }
  // Writes component 0 and then calls VariableChanged, as an edit in the editor would, so the
  // marcher's rebuild rules run; assigning the field alone would not trigger them.
  static void set(raymarchproceduralfx* n, Cvar& cvar, float value) {
    cvar.value[0] = value;
    n->VariableChanged(&cvar);
  }
  static void setText(raymarchproceduralfx* n, Cvar& cvar, const std::string& text) {
    cvar.text = text;
    n->VariableChanged(&cvar);
  }

  StatusLog status;
};

// Each case traces ParseDefines: the first word is the name, the second word is the value (default
// "1"), further words are dropped, blank lines and '\r' are skipped, and a repeated name keeps its
// last value.
TEST(RaymarchDefines, LinesBecomeDefines) {
  struct Case {
    const char* text;
    ShaderDefines expected;
  };
  const Case cases[] = {
      {"", {}},
      {"USE_FOG", {{"USE_FOG", "1"}}},
      {"STEPS 64", {{"STEPS", "64"}}},
      {"STEPS 64 ignored words", {{"STEPS", "64"}}},
      {"  A   2  \n\n\nB\n   \n", {{"A", "2"}, {"B", "1"}}},
      {"A 1\nA 2", {{"A", "2"}}},
      {"CRLF 3\r\nNEXT\r\n", {{"CRLF", "3"}, {"NEXT", "1"}}},
  };
  for (const Case& c : cases) {
    ShaderDefines defines;
    raymarchproceduralfx::ParseDefines(c.text, defines);
    EXPECT_EQ(defines, c.expected) << '"' << c.text << '"';
  }
}

TEST_F(RaymarchLogicTest, DefineMapsOfBothProgramsFollowTheirTexts) {
  raymarchproceduralfx* n = raymarcher("rm");
  struct Case {
    const char* deferredText;
    const char* shadowText;
    float outputDepth;
    ShaderDefines deferred;
    ShaderDefines shadow;
  };
  const Case cases[] = {
      {"", "", 1.0f,
       {{"DEFERRED_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}, {"RAYMARCH_OUTPUT_DEPTH", "1"}},
       {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}, {"RAYMARCH_OUTPUT_DEPTH", "1"}}},
      {"", "", 0.0f,
       {{"DEFERRED_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}},
       {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}},
      // A user line overrides a fixed entry; the depth output is decided after the user lines.
      {"DEFERRED_PASS 0\nRAYMARCH_OUTPUT_DEPTH 0\nFOG", "SOFT 4", 1.0f,
       {{"DEFERRED_PASS", "0"}, {"MATERIAL_PROPERTIES_BINDING", "1"}, {"RAYMARCH_OUTPUT_DEPTH", "1"}, {"FOG", "1"}},
       {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}, {"RAYMARCH_OUTPUT_DEPTH", "1"}, {"SOFT", "4"}}},
  };
  // The texts and the depth flag are assigned directly without VariableChanged, so only the
  // returned maps are checked here, not any rebuilt program.
  for (const Case& c : cases) {
    n->definesDeferred.text = c.deferredText;
    n->definesShadowmap.text = c.shadowText;
    n->outputDepth.value[0] = c.outputDepth;
    // false builds the deferred map and true the shadow-map one. With output depth 1,
    // RAYMARCH_OUTPUT_DEPTH stays "1" even after a user line sets it to 0.
    EXPECT_EQ(n->BuildDefines(false), c.deferred) << c.deferredText;
    EXPECT_EQ(n->BuildDefines(true), c.shadow) << c.shadowText;
  }
}

TEST_F(RaymarchLogicTest, ProgramsAreRebuiltOnlyByPathOutputDepthAndLoading) {
  raymarchproceduralfx* n = raymarcher("rm");
  EXPECT_EQ(n->deferredProgram, nullptr);  // nothing is built at creation
  // Creation builds nothing; loading the variables builds both programs and reads the template's
  // note labels.
  n->VariablesLoaded();
  ASSERT_NE(n->deferredProgram, nullptr);
  ASSERT_EQ(n->deferredProgram->error, 0u) << log.text();
  ASSERT_EQ(n->shadowmapProgram->error, 0u);
  EXPECT_EQ(n->deferredProgram->fragment->path, "shaders/custom/raymarch/template.fsh");
  EXPECT_EQ(n->deferredProgram->vertex->path, "shaders/materials/0texture.vsh");
  EXPECT_EQ(n->shadowmapProgram->defines.count("SHADOWMAP_PASS"), 1u);
  // The template's notes name two parameters.
  EXPECT_EQ(n->param[0].label, "Sphere radius");
  EXPECT_EQ(n->param[1].label, "Ground height");
  EXPECT_EQ(n->param[2].label, "");

  // A change to the define text alone does not rebuild, nor does a parameter change. The later
  // output-depth change rebuilds and only then takes in the pending "EXTRA 2".
  setText(n, n->definesDeferred, "EXTRA 2");
  EXPECT_EQ(n->deferredProgram->defines.count("EXTRA"), 0u);
  set(n, n->param[0], 3.0f);
  EXPECT_EQ(n->deferredProgram->defines.count("EXTRA"), 0u);
  set(n, n->outputDepth, 0.0f);
  EXPECT_EQ(n->deferredProgram->defines.at("EXTRA"), "2");
  EXPECT_EQ(n->deferredProgram->defines.count("RAYMARCH_OUTPUT_DEPTH"), 0u);

  // A file that does not build clears the labels and says so; a good one brings them back.
  testpaths::write_file(assets.path / "shaders/custom/broken.fsh", "#version 460\nthis is no glsl\n");
  // A path that builds badly still leaves a program object, but with its error set, and the labels
  // are cleared.
  setText(n, n->path, "shaders/custom/broken.fsh");
  ASSERT_NE(n->deferredProgram, nullptr);
  EXPECT_NE(n->deferredProgram->error, 0u);
  EXPECT_EQ(n->param[0].label, "");
  EXPECT_EQ(n->param[1].label, "");
  ASSERT_FALSE(status.messages.empty());
  EXPECT_EQ(status.messages.back(), "2:Shader <shaders/custom/broken.fsh> did not build");
  // Setting the default path back rebuilds cleanly and brings the template's labels back.
  setText(n, n->path, raymarchproceduralfx::kDefaultPath);
  EXPECT_EQ(n->deferredProgram->error, 0u);
  EXPECT_EQ(n->param[0].label, "Sphere radius");
}

// Two things are covered: inner ".." that stays inside the asset folder is accepted, and "a..b" is
// a plain name. Backslashes count as separators. Absolute paths, drive paths and the empty path
// are refused.
TEST_F(RaymarchLogicTest, PathsOutsideTheAssetFolderAreRefused) {
  struct Case {
    const char* path;
    bool inside;
  };
  for (const Case& c :
       {Case{"shaders/custom/raymarch/template.fsh", true}, Case{"a..b/c.fsh", true}, Case{"../outside.fsh", false},
        Case{"shaders/../../outside.fsh", false}, Case{"shaders\\..\\..\\x.fsh", false}, Case{"/etc/passwd", false},
        Case{"C:/x.fsh", false}, Case{"", false}, Case{"shaders/../shaders/custom/x.fsh", true}})
    EXPECT_EQ(raymarchproceduralfx::PathIsInsideAssets(c.path), c.inside) << c.path;

  // A file just outside the asset folder is never opened.
  testpaths::write_file(assets.path.parent_path() / "outside.fsh", "#version 460\nvoid main() {}\n");
  raymarchproceduralfx* n = raymarcher("rm");
  n->VariablesLoaded();
  ASSERT_NE(n->deferredProgram, nullptr);
  setText(n, n->path, "../outside.fsh");
  // Unlike a failed build, a refused path leaves both programs null and reports through the status
  // listener.
  EXPECT_EQ(n->deferredProgram, nullptr);
  EXPECT_EQ(n->shadowmapProgram, nullptr);
  EXPECT_EQ(n->param[0].label, "");
  ASSERT_FALSE(status.messages.empty());
  EXPECT_EQ(status.messages.back(), "2:Path <../outside.fsh> is not inside the asset folder");
  fs::remove(assets.path.parent_path() / "outside.fsh");
}

TEST(RaymarchNotes, RenameNotesLabelTheNamedVariables) {
  CvarTreeNode branch("node", nullptr);
  Cvar p1, p2, other;
  CvarTreeRegisterFloat(&p1, "Param1", 0, 0, 1, 2, &branch);
  CvarTreeRegisterFloat(&p2, "Param2", 0, 0, 1, 2, &branch);
  CvarTreeRegisterFloat(&other, "Speed", 0, 0, 1, 2, &branch);
  const std::vector<std::string> notes = {
      " rename param1 Ring   width",  // any case of the name, inner spaces kept
      " rename Param2",                // too short
      " Rename Speed Fast",            // "rename" only in lower case
      " rename Missing Text",          // no such variable
      "rename Speed   Very fast",
  };
  // Two notes apply: the case-insensitive "param1" note and the last "Speed" note. The keyword
  // must be lower-case "rename", a note needs both a name and a text, and unknown names are
  // skipped.
  EXPECT_EQ(shader_notes_apply_renames(notes, &branch), 2);
  EXPECT_EQ(p1.label, "Ring   width");
  EXPECT_EQ(p2.label, "");
  EXPECT_EQ(other.label, "Very fast");
  // With no program, the listed variables lose their labels. "Speed" is not listed, so it keeps
  // its label.
  shader_notes_update_labels(nullptr, &branch, {"Param1", "Param2"});
  EXPECT_EQ(p1.label, "");
  EXPECT_EQ(other.label, "Very fast");
}

TEST_F(RaymarchLogicTest, ParameterBlockBytes) {
  raymarchproceduralfx* n = raymarcher("rm");
  const float origin[3] = {1.5f, -2.0f, 3.0f}, fscale[3] = {2.0f, 4.0f, 8.0f};
  for (int i = 0; i < 3; ++i) {
    n->functionOrigin.value[i] = origin[i];
    n->functionScale.value[i] = fscale[i];
  }
  for (int i = 0; i < 4; ++i) n->param[i].value[0] = 10.0f * (i + 1);
  n->showBoundingBox.value[0] = 1.0f;
  n->clampToVolume.value[0] = 0.0f;
  n->useInstanceOrigin.value[0] = 0.75f;  // on above 0.5
  n->traceInside.value[0] = 0.5f;         // not above 0.5: off
  Camera camera;
  camera.nearPlane = 0.5f;
  camera.farPlane = 50.0f;
  RaymarchParamsGPU params;
  // Filling with 0xAB first makes any byte that FillParams leaves unwritten show up, including the
  // zero padding checked at 84 to 95.
  std::memset(&params, 0xAB, sizeof params);
  n->FillParams(&camera, &params);
  uint8_t bytes[96];
  std::memcpy(bytes, &params, 96);
  // f and i32 read 4 bytes at a byte offset through memcpy, so the check depends on the layout
  // alone and not on field names.
  auto f = [&](int offset) {
    float v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  auto i32 = [&](int offset) {
    int32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  for (int i = 0; i < 3; ++i) {
    // Scale lies at 0 to 11 and origin at 16 to 27. The flag words at 12 and 28 hold "Show
    // Bounding Box" (1) and "Clamp To Volume" (0).
    EXPECT_EQ(f(0 + 4 * i), fscale[i]);
    EXPECT_EQ(f(16 + 4 * i), origin[i]);
  }
  EXPECT_EQ(i32(12), 1);
  EXPECT_EQ(i32(28), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f(32 + 4 * i), 10.0f * (i + 1));
  // useInstanceOrigin 0.75 is above 0.5, so it becomes 1. Offsets 52 and 56 stay 0 while no
  // texture is named.
  EXPECT_EQ(i32(48), 1);
  EXPECT_EQ(i32(52), 0);   // no "Texture1"
  EXPECT_EQ(i32(56), 0);   // no "Texture2"
  EXPECT_EQ(i32(60), -1);  // no gradient
  EXPECT_EQ(f(64), 0.5f);
  EXPECT_EQ(f(68), 50.0f);
  EXPECT_EQ(f(72), 50.0f);
  // Holds far minus near: 50 − 0.5 = 49.5.
  EXPECT_EQ(f(76), 49.5f);
  // traceInside 0.5 is not above 0.5, so it is written as 0.
  EXPECT_EQ(i32(80), 0);
  for (int offset = 84; offset < 96; offset += 4) EXPECT_EQ(i32(offset), 0);

  // A flipped texture named by "Texture1" hands its flag over.
  TextureDesc texture;
  // previewOrientation 1 on the texture named by "Texture1" makes texture1FlipY 1, while texture
  // 2, still unnamed, stays 0.
  texture.previewOrientation = 1;
  auto* record = new TextureResource("flipped");
  record->texture = &texture;
  ASSERT_TRUE(resInsert(currentResources, record));
  n->texture1.text = "flipped";
  n->FillParams(&camera, &params);
  EXPECT_EQ(params.texture1FlipY, 1);
  EXPECT_EQ(params.texture2FlipY, 0);
  // The record points at a TextureDesc on the stack, so it is taken out of the resources before
  // that object goes out of scope.
  remove_resource(record);
  delete record;
}

TEST_F(RaymarchLogicTest, OnlyAParentedNodeAddsAnEntryAndARegistration) {
  raymarchproceduralfx* n = raymarcher("rm");
  ASSERT_NE(n->entityPin, nullptr);
  ASSERT_NE(n->childPin, nullptr);
  // Creation makes 16 material slots and a unit cube of 12 triangles in one surface, bounded by
  // ±0.5.
  EXPECT_EQ(n->slots.size(), 16u);
  ASSERT_NE(n->cubeGeometry, nullptr);
  EXPECT_EQ(n->cubeGeometry->surfaces.size(), 1u);
  EXPECT_EQ(n->cubeGeometry->surfaces[0]->triangleCount, 12u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(n->cube->bounds[i], -0.5f);
    EXPECT_FLOAT_EQ(n->cube->bounds[3 + i], 0.5f);
  }
  // Only slot 0 has a surface: it alone is shown and saved.
  for (int i = 0; i < 16; ++i) {
    CvarTreeNode* branch = CvarTreeFindBranch("Material " + std::to_string(i), 2, n->materialsBranch);
    ASSERT_NE(branch, nullptr) << i;
    EXPECT_EQ(branch->visible, i == 0);
    EXPECT_EQ(branch->save, i == 0);
  }

  RenderRegistry registry;
  const int before = materialCount;
  // Without a parent, Process adds neither a table entry nor a pass.
  n->Process(&registry, nullptr);
  EXPECT_EQ(materialCount, before);
  EXPECT_TRUE(registry.passes.empty());

  Group* parent = add<Group>("group");
  // Linking the group's child pin to the marcher's entity pin makes the group its parent.
  parent->childPin->links.push_back(n->entityPin->id);
  n->shadowCast.value[0] = 0.0f;
  n->Process(&registry, nullptr);
  // One entry is appended at the old count. It keeps Shadow Cast 0 from the variable, while
  // shadowReceive stays 1.
  ASSERT_EQ(materialCount, before + 1);
  ASSERT_EQ(n->materialIndices.size(), 1u);
  EXPECT_EQ(n->materialIndices[0], before);
  const SurfaceMaterial& entry = materialTable[before];
  EXPECT_EQ(entry.owner, n->uuid);
  EXPECT_EQ(entry.voxelize, 0);
  EXPECT_EQ(entry.reflect, 0);
  EXPECT_EQ(entry.spareFlag, 0);
  EXPECT_EQ(entry.shadowCast, 0);
  EXPECT_EQ(entry.shadowReceive, 1);
  ASSERT_EQ(registry.passes.size(), 1u);
  EXPECT_EQ(registry.passes[0].owner, n);
  EXPECT_EQ(registry.passes[0].kind, kPassKindDefault);

  // "Transparent" draws into the blended target; the local matrix scales, then rotates, then moves.
  n->transparent.value[0] = 1.0f;
  n->scale.value[0] = 2.0f;
  n->rotation.value[1] = 90.0f;
  n->position.value[2] = 7.0f;
  RenderRegistry second;
  n->Process(&second, nullptr);
  ASSERT_EQ(second.passes.size(), 1u);
  EXPECT_EQ(second.passes[0].kind, kPassKindBlendedParticles);
  // The point (1,0,0) is scaled by 2 to (2,0,0), turned 90° about y to (0,0,±2), then moved to z
  // 7±2, so x is about 0 and |z − 7| = 2.
  const Vector x = MatrixTransformPoint(second.passes[0].matrix, Vector{1, 0, 0});
  EXPECT_NEAR(x.x, 0.0f, 1e-5f);
  EXPECT_NEAR(std::abs(x.z - 7.0f), 2.0f, 1e-5f);

  // The Geometry pass registers the box even without "Show Bounding Box", and draws nothing.
  Matrix world = n->LocalMatrix();
  debugDrawClear();
  // The callback is called with no viewer in the Geometry pass. It leaves the cube's box,
  // half-size 0.5, in the debug registry under the node's id.
  second.passes[0].callback(nullptr, &world, Renderer::Geometry, frameContextOfGlobals());
  ASSERT_EQ(debugDrawRegistry.count(n->id), 1u);
  EXPECT_NEAR(debugDrawRegistry[n->id].bounds[3], 0.5f, 1e-6f);
  debugDrawClear();
}

TEST_F(RaymarchLogicTest, AFullMaterialTableGivesTheDefaultEntry) {
  raymarchproceduralfx* n = raymarcher("rm");
  Group* parent = add<Group>("group");
  parent->childPin->links.push_back(n->entityPin->id);
  // With the table already full, Process adds no entry and the node gets index 0.
  materialCount = kMaterialTableSize;
  RenderRegistry registry;
  n->Process(&registry, nullptr);
  EXPECT_EQ(materialCount, kMaterialTableSize);
  ASSERT_EQ(n->materialIndices.size(), 1u);
  EXPECT_EQ(n->materialIndices[0], 0);
  // Starts a fresh table frame, so the count forced to full here does not carry over into later
  // tests.
  materialTableBeginFrame();
}

}  // namespace
