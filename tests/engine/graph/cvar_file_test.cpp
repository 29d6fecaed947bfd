// The variables format: byte-exact text, round trips, both orders of registration and loading,
// the reader's rules and the file operations.
// Sections: helpers (trees of every kind); byte-exact texts and round trips; both orders of
// registration and loading; adoption and placeholders; writer and reader rules; file operations.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "cvar_test_support.h"
#include "engine/graph/cvar.h"
#include "engine/graph/cvar_file.h"

using namespace cvartest;
namespace fs = std::filesystem;

namespace {

// The null entry ends the list of three options.
const char* kModes[] = {"off", "low", "high", nullptr};

// Reads an expected text from the test data folder.
std::string golden(const char* name) { return testpaths::read_file(testpaths::data_dir() / "engine/graph" / name); }

// A component's tree with every kind, the flags files care about, a nested branch and branches
// and cvars that are not written.
struct MixedTree {
  CvarTreeNode top{"mixed", nullptr};
  Cvar speed, tenth, count, reset, tint, position, mode, falloff, surface, enabled, albedo, gradient, size, code,
      fps, raw, roughness;
  CvarCurve curve;

  // Registers everything with the code's defaults.
  void registerAll() {
    // Registrations without a branch argument go into cvarTreeCurrent, so the component's branch
    // is made current first.
    cvarTreeCurrent = &top;
    CvarTreeRegisterFloat(&speed, "speed", 0.5f, 0.0f, 2.0f);
    CvarTreeRegisterFloat(&tenth, "tenth", 0.1f, 0.0f, 1.0f);
    CvarTreeRegisterInt(&count, "count", 7);
    CvarTreeRegisterButton(&reset, "reset");
    CvarTreeRegisterColor(&tint, "tint", {1.0f, 0.5f, 0.0f, 1.0f});
    CvarTreeRegisterFloat3(&position, "position", {1.0f, -2.5f, 3.0f});
    CvarTreeRegisterEnum(&mode, "mode", kModes, 2);
    CvarTreeRegisterCurve(&falloff, "falloff", &curve);
    CvarTreeRegisterMaterial(&surface, "surface", FakeMaterials::as(FakeMaterials::flat));
    CvarTreeRegisterBool(&enabled, "enabled", 1.0f);
    CvarTreeRegisterResource(&albedo, "albedo", "textures/stone.png", 15);
    CvarTreeRegisterResource(&gradient, "gradient", "sunset", 19);
    CvarTreeRegisterFloat2(&size, "size", {0.1f, 2.0f});
    CvarTreeRegisterText(&code, "code", "vec3 c = vec3(1.0); // \xc3\xa9t\xc3\xa9\nreturn c;");
    // A range of 0..0, with the read-only flag set later in setFlags.
    CvarTreeRegisterFloat(&fps, "fps", 60.0f, 0.0f, 0.0f);
    CvarTreePushBranch("materials");
    // Pushes nest: Material 0 sits inside materials and holds roughness.
    CvarTreePushBranch("Material 0");
    CvarTreeRegisterFloat(&roughness, "roughness", 0.25f, 0.0f, 1.0f);
    CvarTreePopBranch();
    CvarTreePopBranch();
    // An empty branch that setFlags marks as not saved.
    CvarTreePushBranch("scratch");
    CvarTreePopBranch();
    CvarTreePopBranch();  // leaves the component's tree
  }

  // Flags and settings that components set after registering.
  void setFlags() {
    // Looks materials up below top; the 2 is the same argument the other calls in these tests
    // pass.
    CvarTreeNode* materials = CvarTreeFindBranch("materials", 2, &top);
    materials->open = false;
    float blue[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    std::copy_n(blue, 4, materials->color);
    CvarTreeFindBranch("scratch", 2, &top)->save = false;
    // raw is only pushed into the list, never registered, so the writer has no value to write for
    // it.
    top.cvars.push_back(&raw);  // a cvar never registered: written without a value
    // Read-only cvars are not written, so a loaded tree keeps fps at its default of 60.
    fps.read_only = true;
  }

  // What a user changes and a file then stores.
  void edit() {
    // A nonzero uuid and the exposure flag are written only when set, as the writer test below
    // shows for a plain cvar.
    speed.uuid = 1751234567890123ull;
    speed.graph_exposed = true;
    speed.value[0] = 1.25f;
    count.value[0] = -3;
    tint.value[3] = 0.25f;
    mode.value[0] = 1;
    curve.points = {{0.0f, 0.0f}, {0.25f, 0.75f}, {1.0f, 1.0f}};
    curve.curve_type = 2;
    surface.material = FakeMaterials::as(FakeMaterials::flatDerived);
    // Fields in order clip_01, remap_from, remap_to, as the loaded checks in the next test show.
    albedo.texture = {1, -1.0f, 2.0f};
    reset.uuid = 42;
    roughness.value[0] = 0.8f;
  }
};

}  // namespace

TEST(CvarFile, FreshProjectIsByteExact) {
  resetGlobalTree();
  // Pushing and popping creates an empty globals branch, part of the fresh project's text.
  CvarTreePushBranch("globals");
  CvarTreePopBranch();
  EXPECT_EQ(CvarTreeToString(&cvarTreeRoot), golden("variables_fresh.json"));

  // AssetBase gives a temporary asset folder that relative save paths resolve under.
  AssetBase base;
  fs::create_directories(base.dir.path / "projects/demo");
  ASSERT_TRUE(CvarTreeSave(&cvarTreeRoot, "projects/demo/variables.json"));
  EXPECT_EQ(testpaths::read_file(base.dir.path / "projects/demo/variables.json"), golden("variables_fresh.json"));
  // The save goes through a temporary file beside the target (see the failure message in
  // SavePathsLogAndFailures); only the target is left.
  for (const auto& entry : fs::directory_iterator(base.dir.path / "projects/demo"))
    EXPECT_EQ(entry.path().filename(), "variables.json") << "no temporary file is left";
  resetGlobalTree();
}

TEST(CvarFile, MixedTreeIsByteExactAndRoundTrips) {
  FakeMaterials materials;
  MixedTree saved;
  saved.registerAll();
  saved.setFlags();
  saved.edit();
  std::string text = CvarTreeToString(&saved.top);
  // The text must match the stored file byte for byte, so changes to key order, number format or
  // flags show up here.
  EXPECT_EQ(text, golden("variables_mixed.json"));

  // The owner registers first (graph file order), then the stored text fills its cvars.
  MixedTree loaded;
  // Registered before loading, as a component is when its graph file is read.
  loaded.registerAll();
  loaded.setFlags();
  CvarLoadReport report;
  EXPECT_EQ(CvarTreeLoadFromString(text, 2, &loaded.top, &report), &loaded.top);
  EXPECT_TRUE(report.ok()) << report.problems[0];
  EXPECT_EQ(CvarTreeToString(&loaded.top), text);
  // Snapshots compare every cvar of the branch, nested ones included, and not just the written
  // text.
  EXPECT_EQ(snapshotBranch(&loaded.top), snapshotBranch(&saved.top));
  EXPECT_EQ(loaded.speed.uuid, saved.speed.uuid);
  EXPECT_TRUE(loaded.speed.graph_exposed);
  EXPECT_EQ(loaded.reset.uuid, 42u);
  EXPECT_EQ(loaded.albedo.texture.clip_01, 1);
  EXPECT_EQ(loaded.albedo.texture.remap_from, -1.0f);
  EXPECT_EQ(loaded.albedo.texture.remap_to, 2.0f);
  EXPECT_EQ(loaded.fps.value[0], 60.0f) << "read-only cvars are not stored";
  // A flag that setFlags also sets, so its check shows that loading does not reset it.
  EXPECT_FALSE(CvarTreeFindBranch("materials", 2, &loaded.top)->open);
}

namespace {

struct BothOrdersCase {
  const char* kind;
  std::function<void(Cvar*, CvarTreeNode*)> reg;
  // One variable object, placed in a branch by branchText.
  const char* stored;  // the variable object
  std::string expected;
};

std::string branchText(const char* variable) {
  // Wraps one or more variable objects, separated by commas, in a branch named node.
  return std::string(R"({"branch_name":"node","color":"#000000ff","open":true,"variables":[)") + variable + "]}";
}

}  // namespace

// Registering and then loading gives the owner the same state as loading and then registering.
TEST(CvarFile, EveryKindLoadsTheSameInBothOrders) {
  FakeMaterials materials;
  static CvarCurve codeCurve;
  const BothOrdersCase cases[] = {
      {"float", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterFloat(c, "Speed", 1, 0, 4, 2, b); },
       R"({"name":"speed","type":0,"value":{"v":2.5}})", "name=Speed type=0 value=2.5,0,0,0, range=0..4 text= rtype=0"},
      {"int", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterInt(c, "count", 1, 2, b); },
       R"({"name":"count","type":1,"value":{"v":-12.75}})", "name=count type=1 value=-12,0,0,0, range=0..0 text= rtype=0"},
      {"int out of range", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterInt(c, "count", 1, 2, b); },
       R"({"name":"count","type":1,"value":{"v":1e12}})",
       "name=count type=1 value=-2.14748365e+09,0,0,0, range=0..0 text= rtype=0"},
      {"button", [](Cvar* c, CvarTreeNode* b) {
         // Button registration takes no branch argument, so the branch is made current and root
         // restored afterwards.
         cvarTreeCurrent = b;
         CvarTreeRegisterButton(c, "go");
         cvarTreeCurrent = &cvarTreeRoot;
       },
       R"({"name":"go","type":2})", "name=go type=2 value=0,0,0,0, range=0..1 text= rtype=0"},
      {"colour", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterColor(c, "tint", {1, 1, 1, 1}, 2, b); },
       R"({"name":"tint","type":4,"value":{"a":0.5,"b":0.25,"g":0.125,"r":1.0}})",
       "name=tint type=4 value=1,0.125,0.25,0.5, range=0..0 text= rtype=0"},
      {"float3", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterFloat3(c, "pos", {0, 0, 0}, 2, b); },
       R"({"name":"pos","type":5,"value":{"x":1,"y":null,"z":-3.5}})", "name=pos type=5 value=1,0,-3.5,0, range=0..0 text= rtype=0"},
      {"enum", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterEnum(c, "mode", kModes, 0, 2, b); },
       R"({"name":"mode","type":6,"value":{"v":1}})", "name=mode type=6 value=1,0,0,0, range=0..1 text= rtype=0 options=3"},
      {"enum beyond its options", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterEnum(c, "mode", kModes, 0, 2, b); },
       R"({"name":"mode","type":6,"value":{"v":9}})", "name=mode type=6 value=2,0,0,0, range=0..1 text= rtype=0 options=3"},
      {"curve", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterCurve(c, "fall", &codeCurve, 2, b); },
       R"({"name":"fall","type":7,"value":{"interpolation":0,"keys":[{"x":0,"y":1},{"x":0.5,"y":0.25},{"x":1,"y":0}]}})",
       "name=fall type=7 value=0,0,0,0, range=0..0 text= rtype=0 curve=0:(0,1)(0.5,0.25)(1,0)"},
      {"material", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterMaterial(c, "surface", FakeMaterials::as(FakeMaterials::flat), 2, b); },
       R"({"name":"surface","type":8,"value":{"material_name":"flat-derived"}})",
       "name=surface type=8 value=0,0,0,0, range=0..0 text= rtype=0 material=flat-derived"},
      {"bool", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterBool(c, "on", 1, 2, b); },
       R"({"name":"on","type":9,"value":{"v":0}})", "name=on type=9 value=0,0,0,0, range=0..1 text= rtype=0"},
      {"resource", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterResource(c, "grad", "default", 19, 2, b); },
       R"({"name":"grad","type":10,"value":{"resource_name":"sunset","resource_type":19}})",
       "name=grad type=10 value=0,0,0,0, range=0..0 text=sunset rtype=19"},
      {"float2", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterFloat2(c, "size", {1, 1}, 2, b); },
       R"({"name":"size","type":11,"value":{"x":0.1,"y":null}})", "name=size type=11 value=0.100000001,0,0,0, range=0..0 text= rtype=0"},
      {"text", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterText(c, "code", "default", 2, b); },
       R"({"name":"code","type":12,"value":{"text":"line 1\nline \u00e9"}})",
       "name=code type=12 value=0,0,0,0, range=0..0 text=line 1\nline \xc3\xa9 rtype=0"},
  };
  for (const BothOrdersCase& tc : cases) {
    SCOPED_TRACE(tc.kind);
    std::string text = branchText(tc.stored);

    CvarTreeNode registeredFirst("node", nullptr);
    Cvar a;
    tc.reg(&a, &registeredFirst);
    // Register then load: the stored entry fills the existing cvar.
    CvarTreeLoadFromString(text, 2, &registeredFirst);

    CvarTreeNode loadedFirst("node", nullptr);
    // Load then register: the load makes a placeholder, and registering takes its values over.
    CvarTreeLoadFromString(text, 2, &loadedFirst);
    Cvar b;
    tc.reg(&b, &loadedFirst);

    EXPECT_EQ(snapshot(&a), tc.expected);
    EXPECT_EQ(snapshot(&b), tc.expected);
    // In both orders the branch ends with just the registered cvar, so the placeholder is
    // replaced, not kept beside it.
    EXPECT_EQ(registeredFirst.cvars, std::vector<Cvar*>{&a});
    EXPECT_EQ(loadedFirst.cvars, std::vector<Cvar*>{&b});
    EXPECT_EQ(CvarTreeToString(&registeredFirst), CvarTreeToString(&loadedFirst));
  }
}

// What adoption does not carry over: the identifier, the exposure flag and texture settings
// reach a cvar only when it is registered before the file is loaded.
TEST(CvarFile, AdoptionDropsIdentifierExposureAndTextureSettings) {
  const char* stored = R"({"graph_exposed":true,"name":"tex","type":10,"uuid":99,
      "value":{"resource_name":"a.png","resource_type":15,"texture":{"clip_01":1,"remap_from":-1,"remap_to":3}}})";
  std::string text = branchText(stored);

  CvarTreeNode first("node", nullptr);
  Cvar a;
  // Registered before loading: the uuid, exposure flag and texture settings all come from the
  // file.
  CvarTreeRegisterResource(&a, "tex", "", 15, 2, &first);
  CvarTreeLoadFromString(text, 2, &first);
  EXPECT_EQ(a.uuid, 99u);
  EXPECT_TRUE(a.graph_exposed);
  EXPECT_EQ(a.texture.clip_01, 1);
  EXPECT_EQ(a.texture.remap_to, 3.0f);

  CvarTreeNode later("node", nullptr);
  CvarTreeLoadFromString(text, 2, &later);
  ASSERT_EQ(later.cvars.size(), 1u);
  Cvar* placeholder = later.cvars[0];
  EXPECT_TRUE(placeholder->loader_owned && placeholder->dangling);
  // The placeholder does hold the uuid 99 and clip 1, yet b below gets uuid 0 and the texture
  // defaults clip 0 and remap_to 1.
  EXPECT_EQ(placeholder->uuid, 99u);
  EXPECT_EQ(placeholder->texture.clip_01, 1);
  Cvar b;
  CvarTreeRegisterResource(&b, "tex", "", 15, 2, &later);
  // Only the resource name passes from the placeholder to the registered cvar.
  EXPECT_EQ(b.text, "a.png");
  EXPECT_EQ(b.uuid, 0u);
  EXPECT_FALSE(b.graph_exposed);
  EXPECT_EQ(b.texture.clip_01, 0);
  EXPECT_EQ(b.texture.remap_to, 1.0f);
}

TEST(CvarFile, PlaceholdersHaveTheLoaderDefaults) {
  const char* variables =
      R"({"name":"f","type":0,"value":{"v":5}},{"name":"e","type":6,"value":{"v":4}},)"
      R"({"name":"m","type":8,"value":{"material_name":"flat"}},{"name":"b","type":2},{"name":"r","type":-1})";
  CvarTreeNode node("node", nullptr);
  CvarTreeLoadFromString(branchText(variables), 2, &node);
  // The button (type 2) and the type -1 entry carry no value, so only f, e and m become
  // placeholders.
  ASSERT_EQ(node.cvars.size(), 3u) << "entries without a value form make no placeholder";
  for (Cvar* c : node.cvars) EXPECT_TRUE(c->loader_owned && c->dangling) << c->name;
  // Placeholders get a range of 0..1 and keep their stored value even beyond it: f is 5 and e is
  // 4.
  EXPECT_EQ(snapshot(node.cvars[0]), "name=f type=0 value=5,0,0,0, range=0..1 text= rtype=0 dangling");
  EXPECT_EQ(snapshot(node.cvars[1]), "name=e type=6 value=4,0,0,0, range=0..1 text= rtype=0 dangling");
  // A placeholder material is not looked up; only its name is kept.
  EXPECT_EQ(node.cvars[2]->root_material, nullptr);
  EXPECT_EQ(node.cvars[2]->material_name, "flat");
}

TEST(CvarFile, WriterRules) {
  CvarTreeNode node("n", nullptr);
  Cvar half;
  CvarTreeRegisterFloat(&half, "half", 0.5f, 0, 1, 2, &node);
  nlohmann::json out;
  CvarTreeSaveNode(&node, out);
  // Keys come out sorted, and a zero uuid and false exposure are left out.
  EXPECT_EQ(out["variables"][0].dump(), R"({"name":"half","type":0,"value":{"v":0.5}})");

  struct Colour {
    float rgba[4];
    const char* text;
  };
  const Colour colours[] = {
      {{1.0f, 0.5f, 0.0f, 1.0f}, "#ff7f00ff"},
      {{1.2f, -0.1f, 0.999f, 0.0f}, "#ff00fe00"},
      {{std::nanf(""), 1e30f, -1e30f, 0.00392157f}, "#00ff0001"},
  };
  for (const Colour& c : colours) {
    std::copy_n(c.rgba, 4, node.color);
    CvarTreeSaveNode(&node, out);
    EXPECT_EQ(out["color"], c.text);
  }

  CvarTreeNode bare("bare", nullptr);
  Cvar hidden;
  CvarTreeRegisterFloat(&hidden, "hidden", 1, 0, 1, 2, &bare);
  hidden.read_only = true;
  // Pushing with a branch argument makes the new branch current, hence the reset to root two lines
  // on.
  CvarTreePushBranch("unsaved", 2, &bare);
  cvarTreeCurrent->save = false;
  cvarTreeCurrent = &cvarTreeRoot;
  CvarTreeSaveNode(&bare, out);
  // The read-only cvar and the unsaved child are both left out, so the branch has no variables or
  // children keys at all.
  EXPECT_EQ(out.dump(), R"({"branch_name":"bare","color":"#000000ff","open":true})");
  // A branch marked not saved writes as an empty string.
  EXPECT_EQ(CvarTreeToString(CvarTreeFindBranch("unsaved", 2, &bare)), "");
}

TEST(CvarFile, TopLevelBranchNameChoosesTheReceivingBranch) {
  resetGlobalTree();
  AssetBase base;
  testpaths::write_file(base.dir.path / "a.json", R"({"branch_name":"","open":true,"variables":[{"name":"x","type":0,"value":{"v":1}}]})");
  testpaths::write_file(base.dir.path / "b.json", R"({"branch_name":"globals","variables":[{"name":"y","type":0,"value":{"v":2}}]})");
  // An empty top-level branch_name loads into the root.
  ASSERT_TRUE(CvarTreeLoad("a.json"));
  // A named top-level branch loads into a child of the root with that name, created when missing.
  ASSERT_TRUE(CvarTreeLoad("b.json"));
  ASSERT_EQ(cvarTreeRoot.cvars.size(), 1u);
  EXPECT_EQ(cvarTreeRoot.cvars[0]->name, "x");
  EXPECT_TRUE(cvarTreeRoot.open);
  // a.json has no color member.
  EXPECT_EQ(cvarTreeRoot.color[3], 0.0f) << "an absent colour reads as transparent black";
  CvarTreeNode* globals = CvarTreeFindBranch("globals", 0, nullptr);
  ASSERT_NE(globals, nullptr);
  EXPECT_FALSE(globals->open) << "an absent open flag reads as false";
  EXPECT_EQ(globals->cvars[0]->value[0], 2.0f);
  EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);

  // Into a component's tree under another name: the content goes into a child of that name.
  CvarTreeNode component("renamed", nullptr);
  // When the stored name differs from the receiving branch's name, the stored branch is made a
  // child of it.
  EXPECT_EQ(CvarTreeLoadFromString(R"({"branch_name":"orig","children":[{"branch_name":"sub"}]})", 2, &component),
            &component);
  CvarTreeNode* orig = CvarTreeFindBranch("orig", 2, &component);
  ASSERT_NE(orig, nullptr);
  EXPECT_NE(CvarTreeFindBranch("sub", 2, orig), nullptr);
  EXPECT_EQ(cvarTreeCurrent, &component) << "loading leaves the parent of each loaded branch current";
  // Restores root for tests that follow.
  cvarTreeCurrent = &cvarTreeRoot;
  resetGlobalTree();
}

TEST(CvarFile, ReaderRulesForExistingCvars) {
  LogCapture log;
  CvarTreeNode node("node", nullptr);
  Cvar pos, size, button, tex, curveCvar;
  CvarCurve own;
  CvarTreeRegisterFloat3(&pos, "pos", {1, 2, 3}, 2, &node);
  CvarTreeRegisterFloat2(&size, "size", {1, 2}, 2, &node);
  cvarTreeCurrent = &node;
  CvarTreeRegisterButton(&button, "go");
  cvarTreeCurrent = &cvarTreeRoot;
  CvarTreeRegisterResource(&tex, "tex", "a.png", 15, 2, &node);
  tex.texture = {1, 5, 6};
  tex.uuid = 1234;
  CvarTreeRegisterCurve(&curveCvar, "curve", &own, 2, &node);
  const char* variables =
      R"({"name":"POS","type":0,"value":{"v":0.5}},)"
      R"({"name":"size","type":0,"value":{"v":7}},)"
      R"({"name":"go","type":2,"uuid":5,"graph_exposed":true},)"
      R"({"name":"stop","type":2,"uuid":6},)"
      R"({"name":"tex","type":10,"value":{"resource_name":"b.png","resource_type":15}},)"
      R"({"name":"curve","type":7,"value":{}})";
  CvarLoadReport report;
  CvarTreeLoadFromString(branchText(variables), 2, &node, &report);
  EXPECT_TRUE(report.ok());

  // POS matches pos regardless of case; the scalar is spread over all three components despite the
  // type mismatch, which is logged as a warning.
  EXPECT_EQ(snapshot(&pos), "name=pos type=5 value=0.5,0.5,0.5,0, range=0..0 text= rtype=0");
  // A scalar into a float2 fills both components: 7, 7.
  EXPECT_EQ(snapshot(&size), "name=size type=11 value=7,7,0,0, range=0..0 text= rtype=0");
  // The warning comes from a lambda, whose function name is logged as operator ().
  EXPECT_TRUE(log.has("\x1b[33m[operator () : "));
  EXPECT_TRUE(log.has("\"Mismatch loaded variable type 0 vs existing 5 for variable POS\""));
  EXPECT_EQ(button.uuid, 5u);
  EXPECT_TRUE(button.graph_exposed);
  // pos, size, go, tex and curve: the stop button, which no one registered, adds nothing.
  EXPECT_EQ(node.cvars.size(), 5u) << "a stored button no one registered is skipped";
  EXPECT_EQ(tex.text, "b.png");
  EXPECT_EQ(tex.uuid, 0u) << "a stored entry always replaces the identifier";
  // The entry has no texture member, so the settings fall back to clip 0, remap 0 to 1 in place of
  // the registered {1, 5, 6}.
  EXPECT_EQ(tex.texture.clip_01, 0);
  EXPECT_EQ(tex.texture.remap_from, 0.0f);
  EXPECT_EQ(tex.texture.remap_to, 1.0f);
  ASSERT_NE(curveCvar.curve, &own) << "a loaded curve is a new record";
  // The registered curve record keeps its two points; the cvar now points at a new record with
  // interpolation 1 and points (0,0) and (1,0).
  EXPECT_EQ(own.points.size(), 2u);
  EXPECT_EQ(snapshot(&curveCvar), "name=curve type=7 value=0,0,0,0, range=0..0 text= rtype=0 curve=1:(0,0)(1,0)");
}

// A whole-number entry (an int or an enum in the file) keeps its stored number in a variable of
// a float kind; only whole-number variables truncate it.
TEST(CvarFile, WholeNumberEntriesKeepTheirValueInFloatVariables) {
  struct Case {
    const char* entry;
    int kind;
    float expected;
  } cases[] = {
      {R"({"name":"x","type":1,"value":{"v":2.7}})", CvarTypeFloat, 2.7f},
      {R"({"name":"x","type":6,"value":{"v":-1.25}})", CvarTypeFloat, -1.25f},
      {R"({"name":"x","type":1,"value":{"v":2.7}})", CvarTypeFloat2, 2.7f},
      {R"({"name":"x","type":1,"value":{"v":2.7}})", CvarTypeFloat3, 2.7f},
      {R"({"name":"x","type":1,"value":{"v":2.7}})", CvarTypeInt, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + std::string(" into type ") + std::to_string(c.kind));
    LogCapture log;
    CvarTreeNode node("node", nullptr);
    Cvar x;
    // Only the branch matching the case's kind registers x.
    if (c.kind == CvarTypeFloat) CvarTreeRegisterFloat(&x, "x", 0.5f, 0.0f, 10.0f, 2, &node);
    if (c.kind == CvarTypeFloat2) CvarTreeRegisterFloat2(&x, "x", {0.5f, 0.5f}, 2, &node);
    if (c.kind == CvarTypeFloat3) CvarTreeRegisterFloat3(&x, "x", {0.5f, 0.5f, 0.5f}, 2, &node);
    if (c.kind == CvarTypeInt) CvarTreeRegisterInt(&x, "x", 0, 2, &node);
    CvarLoadReport report;
    CvarTreeLoadFromString(branchText(c.entry), 2, &node, &report);
    EXPECT_TRUE(report.ok());
    // An int entry of 2.7 stays 2.7 in float, float2 and float3 variables and becomes 2 only in an
    // int variable.
    EXPECT_EQ(x.value[0], c.expected);
  }
}

TEST(CvarFile, MaterialOfAnExistingCvarIsLookedUpUnderItsRoot) {
  FakeMaterials materials;
  CvarTreeNode node("node", nullptr);
  Cvar m;
  CvarTreeRegisterMaterial(&m, "m", FakeMaterials::as(FakeMaterials::flat), 2, &node);
  CvarTreeLoadFromString(branchText(R"({"name":"m","type":8,"value":{"material_name":"flat-derived"}})"), 2, &node);
  // The stored name is looked up and replaces the registered material.
  EXPECT_EQ(m.material, FakeMaterials::as(FakeMaterials::flatDerived));
  CvarTreeLoadFromString(branchText(R"({"name":"m","type":8,"value":{"material_name":"missing"}})"), 2, &node);
  // An unknown name leaves no material but keeps the stored name.
  EXPECT_EQ(m.material, nullptr);
  EXPECT_EQ(m.material_name, "missing");
  // A stored empty name names no material: nothing is looked up.
  m.material = FakeMaterials::as(FakeMaterials::flat);
  const int lookups = FakeMaterials::lookups;
  CvarTreeLoadFromString(branchText(R"({"name":"m","type":8,"value":{"material_name":""}})"), 2, &node);
  // The lookup counter shows that no lookup took place for the empty name.
  EXPECT_EQ(FakeMaterials::lookups, lookups);
  EXPECT_EQ(m.material, nullptr);
  EXPECT_EQ(m.material_name, "");
}

TEST(CvarFile, SavePathsLogAndFailures) {
  AssetBase base;
  LogCapture log;
  CvarTreeNode node("mat", nullptr);
  fs::create_directories(base.dir.path / "projects/p");

  ASSERT_TRUE(CvarTreeSave(&node, "projects/p/variables.json"));
  // The asset base string is joined to the relative path as is.
  std::string full = base.dir.str() + "projects/p/variables.json";
  EXPECT_TRUE(fs::exists(full));
  EXPECT_TRUE(log.has("\"Saving cvar tree node <mat> to <" + full + ">\""));

  testpaths::TempDir elsewhere;
  std::string absolute = (elsewhere.path / "export.mat.json").string();
  // An absolute path is used as given, outside the asset base.
  ASSERT_TRUE(CvarTreeSave(&node, absolute));
  EXPECT_EQ(testpaths::read_file(absolute), CvarTreeToString(&node));

  // A failed save names the file and the system's reason, in the log and on standard error.
  const std::string missing = base.dir.str() + "missing/folder/variables.json";
  // Captures standard error so the exact failure line can be compared.
  testing::internal::CaptureStderr();
  // The missing folders are not created, so the temporary file beside the target cannot be made
  // and the save answers false.
  EXPECT_FALSE(CvarTreeSave(&node, "missing/folder/variables.json"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not saved: " + missing + ": No such file or directory\n");
  EXPECT_TRUE(log.has("\"Saving cvar tree node <mat> to <" + missing + ">\""));
  EXPECT_TRUE(logHas(log.text(), "\x1b[31m", "CvarTreeSave",
                     "Failed to save <" + missing + ">: no temporary file beside it: No such file or directory"))
      << log.text();
}

TEST(CvarFile, LoadOfAMissingFileChangesNothing) {
  resetGlobalTree();
  AssetBase base;
  LogCapture log;
  Cvar keep;
  // Registered into the root, the place a global load would fill.
  CvarTreeRegisterFloat(&keep, "keep", 3, 0, 1, 0, nullptr);
  EXPECT_FALSE(CvarTreeLoad("projects/none/variables.json"));
  // The failed load leaves the root holding only the registered cvar.
  EXPECT_EQ(cvarTreeRoot.cvars, std::vector<Cvar*>{&keep});
  EXPECT_TRUE(log.has("[CvarTreeLoad : "));
  EXPECT_TRUE(log.has("\"Loading cvar tree from <" + base.dir.str() + "projects/none/variables.json>\""));
  EXPECT_TRUE(log.has("\"LoadFile: Failed to find a file: projects/none/variables.json\""));
  EXPECT_TRUE(log.has("\x1b[31m[CvarTreeLoad : "));
  EXPECT_TRUE(log.has("\"Failed to load cvar file <projects/none/variables.json>\""));
  // The load's ScopedTimer line is written even when the load fails.
  EXPECT_TRUE(log.has("[~ScopedTimer : ")) << "the load is timed in both outcomes";
  EXPECT_TRUE(log.has("\"CvarTreeLoad : "));

  // Saving afterwards creates the file; nothing is moved aside.
  fs::create_directories(base.dir.path / "projects/none");
  EXPECT_TRUE(CvarTreeSave(&cvarTreeRoot, "projects/none/variables.json"));
  // The failed load found no file, so there is nothing to move aside.
  EXPECT_FALSE(log.has("aside"));
  resetGlobalTree();
}
