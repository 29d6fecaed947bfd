// The cvar tree: registration, adoption of loader placeholders, navigation, lookups, walks,
// pruning, visibility and the uuid counter.
// Sections: helpers; registration; adoption of placeholders; the tree (push and pop, finds,
// paths, walks, owners, pruning); visibility; values and curves; the uuid counter.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "cvar_test_support.h"
#include "engine/graph/cvar.h"
#include "engine/graph/cvar_internal.h"
#include "engine/graph/ids.h"

using namespace cvartest;

namespace {

// Null-terminated option lists; adoption snapshots report them as options=3 and options=2.
const char* kModes[] = {"off", "low", "high", nullptr};
const char* kOtherModes[] = {"x", "y", nullptr};

// A cvar whose every field differs from what registration sets, to see what it touches.
void scribble(Cvar& c) {
  // Every value here differs from what any registration writes, so the checks after registering
  // can tell a field left alone from one that was set.
  c.uuid = 77;
  c.text = "old text";
  c.label = "Label";
  for (float& v : c.value) v = 9.0f;
  c.min = -9;
  c.max = 9;
  c.texture = {1, -3.0f, 3.0f};
  c.has_alpha = false;
  c.read_only = true;
  c.graph_exposed = true;
  c.animatable = true;
  c.multiline = false;
  c.fine_step = true;
  c.show_remap = true;
  // Set so the test can see that registration clears dangling, which it does for every kind.
  c.dangling = true;
  c.visibility.enabled = true;
}

// One row per registration kind: the call to make, given the cvar and its branch, and the type,
// four values, range and text it must leave behind.
struct RegisterCase {
  const char* kind;
  std::function<void(Cvar*, CvarTreeNode*)> reg;
  int type;
  float value[4];
  float min, max;
  const char* text;
};

}  // namespace

TEST(CvarRegister, SetsKindValueRangeAndTextAndLeavesTheRest) {
  FakeMaterials materials;
  // Static so the captureless lambda in the table can use it without capturing it.
  static CvarCurve curve;
  // Expected values come from the call's default; the material row expects the 9s that scribble
  // wrote, so material registration leaves the value array untouched, and the enum and bool rows
  // get the range 0..1.
  const RegisterCase cases[] = {
      {"float", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterFloat(c, "v", 0.25f, -1, 2, 2, b); }, 0, {0.25f, 0, 0, 0}, -1, 2, ""},
      {"int", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterInt(c, "v", -7, 2, b); }, 1, {-7, 0, 0, 0}, 0, 0, ""},
      {"color", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterColor(c, "v", {0.1f, 0.2f, 0.3f, 0.4f}, 2, b); }, 4, {0.1f, 0.2f, 0.3f, 0.4f}, 0, 0, ""},
      {"float3", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterFloat3(c, "v", {1, 2, 3}, 2, b); }, 5, {1, 2, 3, 0}, 0, 0, ""},
      {"enum", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterEnum(c, "v", kModes, 1, 2, b); }, 6, {1, 0, 0, 0}, 0, 1, ""},
      {"curve", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterCurve(c, "v", &curve, 2, b); }, 7, {0, 0, 0, 0}, 0, 0, ""},
      {"material", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterMaterial(c, "v", FakeMaterials::as(FakeMaterials::flat), 2, b); }, 8, {9, 9, 9, 9}, 0, 0, ""},
      {"bool", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterBool(c, "v", 1.0f, 2, b); }, 9, {1, 0, 0, 0}, 0, 1, ""},
      {"resource", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterResource(c, "v", "tex.png", 15, 2, b); }, 10, {0, 0, 0, 0}, 0, 0, "tex.png"},
      {"float2", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterFloat2(c, "v", {5, 6}, 2, b); }, 11, {5, 6, 0, 0}, 0, 0, ""},
      {"text", [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterText(c, "v", "hello", 2, b); }, 12, {0, 0, 0, 0}, 0, 0, "hello"},
  };
  for (const RegisterCase& tc : cases) {
    SCOPED_TRACE(tc.kind);
    // A fresh branch per row keeps each row's list check independent of the others.
    CvarTreeNode branch("b", nullptr);
    Cvar other, c;
    // A cvar registered first proves the one under test is appended after it, not put in front of
    // it or in its place.
    CvarTreeRegisterFloat(&other, "first", 0, 0, 1, 2, &branch);
    scribble(c);
    tc.reg(&c, &branch);
    EXPECT_EQ(c.type, tc.type);
    EXPECT_EQ(c.name, "v");
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.value[i], tc.value[i]) << i;
    EXPECT_EQ(c.min, tc.min);
    EXPECT_EQ(c.max, tc.max);
    EXPECT_EQ(c.text, tc.text);
    EXPECT_FALSE(c.dangling);
    // Untouched by every registration.
    EXPECT_EQ(c.uuid, 77u);
    EXPECT_EQ(c.label, "Label");
    EXPECT_EQ(c.texture.clip_01, 1);
    EXPECT_EQ(c.texture.remap_to, 3.0f);
    EXPECT_TRUE(c.read_only && c.graph_exposed && c.animatable && c.fine_step && c.show_remap);
    EXPECT_FALSE(c.has_alpha || c.multiline);
    EXPECT_TRUE(c.visibility.enabled);
    // Two entries with c second confirm c was appended once, at the end.
    ASSERT_EQ(branch.cvars.size(), 2u);
    EXPECT_EQ(branch.cvars[1], &c);
  }
}

TEST(CvarRegister, KindSpecificFields) {
  FakeMaterials materials;
  CvarTreeNode branch("b", nullptr);
  CvarCurve curve;
  Cvar e, cu, m, r;
  CvarTreeRegisterEnum(&e, "e", kModes, 2, 2, &branch);
  EXPECT_EQ(e.enum_options, kModes);
  // The chained assignment puts glass into both cu.root_material and m.material, so the checks
  // below show curve registration clearing both material pointers.
  cu.root_material = m.material = FakeMaterials::as(FakeMaterials::glass);
  cu.material = cu.root_material;
  CvarTreeRegisterCurve(&cu, "c", &curve, 2, &branch);
  EXPECT_EQ(cu.curve, &curve);
  EXPECT_EQ(cu.root_material, nullptr);
  EXPECT_EQ(cu.material, nullptr);
  CvarTreeRegisterMaterial(&m, "m", FakeMaterials::as(FakeMaterials::flat), 2, &branch);
  EXPECT_EQ(m.root_material, FakeMaterials::as(FakeMaterials::flat));
  EXPECT_EQ(m.material, FakeMaterials::as(FakeMaterials::flat));
  // Resource registration must clear this pointer, as checked at the end of the test.
  r.material = FakeMaterials::as(FakeMaterials::glass);
  CvarTreeRegisterResource(&r, "r", "sunset", 19, 2, &branch);
  EXPECT_EQ(r.resource_type, 19);
  EXPECT_EQ(r.material, nullptr);
}

// The where argument picks the list: 0 the global root, 1 the current branch, 2 the given branch;
// CvarTreeRegisterButton takes none and goes to the current branch.
TEST(CvarRegister, WhereSelectsRootCurrentOrGivenBranch) {
  // Reset before and after, since pushing a branch changes the global root and current pointer
  // that other tests rely on.
  resetGlobalTree();
  CvarTreeNode given("given", nullptr);
  CvarTreePushBranch("current");
  Cvar a, b, c, d;
  CvarTreeRegisterFloat(&a, "a", 0, 0, 1, 0, &given);
  CvarTreeRegisterFloat(&b, "b", 0, 0, 1, 1, &given);
  CvarTreeRegisterFloat(&c, "c", 0, 0, 1, 2, &given);
  CvarTreeRegisterButton(&d, "d");
  EXPECT_EQ(cvarTreeRoot.cvars, std::vector<Cvar*>{&a});
  EXPECT_EQ(cvarTreeCurrent->cvars, (std::vector<Cvar*>{&b, &d}));
  EXPECT_EQ(given.cvars, std::vector<Cvar*>{&c});
  resetGlobalTree();
}

// A placeholder as the loader leaves it: loader-owned, dangling, registered into the branch.
template <class Reg>
Cvar* placeholder(CvarTreeNode* branch, Reg reg) {
  // The uuid and graph_exposed set here are checked after adoption to show they are not carried
  // over to the owning cvar.
  Cvar* p = cvarMakePlaceholder();
  p->uuid = 555;
  p->graph_exposed = true;
  reg(p);
  // Marked dangling only after the registration call, because registering clears the flag.
  p->dangling = true;
  return p;
}

TEST(CvarAdopt, RegistrationTakesTheStoredValueAndDestroysThePlaceholder) {
  FakeMaterials materials;
  static CvarCurve codeCurve;
  // store makes the placeholder's registration and reg the owner's; expected is the snapshot text
  // of the owner after its registration adopts the placeholder.
  struct Case {
    const char* what;
    std::function<void(Cvar*, CvarTreeNode*)> store;  // the placeholder's registration
    std::function<void(Cvar*, CvarTreeNode*)> reg;    // the owner's registration
    std::string expected;                             // snapshot after adoption
  };
  // Worked conversions: stored 2.7 becomes int 2, 1e10 becomes INT_MIN (printed as
  // -2.14748365e+09) and NaN becomes 0, as CvarValueToInt does; an enum index of 7 with three
  // options clamps to 2 and INT_MIN to 0; a resource keeps the stored text but its type stays the
  // owner's 15.
  const Case cases[] = {
      {"float Speed over speed", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterFloat(p, "speed", 3, 0, 1, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterFloat(c, "Speed", 1, 0, 10, 2, b); },
       "name=Speed type=0 value=3,0,0,0, range=0..10 text= rtype=0"},
      {"int truncates 2.7", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterFloat(p, "n", 2.7f, 0, 1, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterInt(c, "n", 5, 2, b); },
       "name=n type=1 value=2,0,0,0, range=0..0 text= rtype=0"},
      {"int from a huge value", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterFloat(p, "n", 1e10f, 0, 1, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterInt(c, "n", 5, 2, b); },
       "name=n type=1 value=-2.14748365e+09,0,0,0, range=0..0 text= rtype=0"},
      {"int from NaN", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterFloat(p, "n", std::nanf(""), 0, 1, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterInt(c, "n", 5, 2, b); },
       "name=n type=1 value=0,0,0,0, range=0..0 text= rtype=0"},
      {"enum keeps its options", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterEnum(p, "mode", nullptr, 2, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterEnum(c, "mode", kModes, 0, 2, b); },
       "name=mode type=6 value=2,0,0,0, range=0..1 text= rtype=0 options=3"},
      {"enum index above the options", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterEnum(p, "mode", nullptr, 7, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterEnum(c, "mode", kModes, 0, 2, b); },
       "name=mode type=6 value=2,0,0,0, range=0..1 text= rtype=0 options=3"},
      {"enum index below zero", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterEnum(p, "mode", nullptr, INT_MIN, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterEnum(c, "mode", kModes, 1, 2, b); },
       "name=mode type=6 value=0,0,0,0, range=0..1 text= rtype=0 options=3"},
      {"enum takes the other's options", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterEnum(p, "mode", kOtherModes, 1, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterEnum(c, "mode", kModes, 0, 2, b); },
       "name=mode type=6 value=1,0,0,0, range=0..1 text= rtype=0 options=2"},
      {"resource keeps the given type", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterResource(p, "tex", "stone.png", 19, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterResource(c, "tex", "default.png", 15, 2, b); },
       "name=tex type=10 value=0,0,0,0, range=0..0 text=stone.png rtype=15"},
      {"button takes nothing", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterFloat(p, "go", 5, 0, 1, 2, b); },
       [](Cvar* c, CvarTreeNode* b) {
         // CvarTreeRegisterButton has no branch argument and registers into cvarTreeCurrent, so
         // the lambda points it at the test branch and puts the root back so later rows and tests
         // start from the default.
         cvarTreeCurrent = b;
         // A button adopts nothing from the stored float 5: its snapshot shows value 0 and range
         // 0..1.
         CvarTreeRegisterButton(c, "go");
         cvarTreeCurrent = &cvarTreeRoot;
       },
       "name=go type=2 value=0,0,0,0, range=0..1 text= rtype=0"},
      {"colour", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterColor(p, "tint", {0.1f, 0.2f, 0.3f, 0.4f}, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterColor(c, "tint", {1, 1, 1, 1}, 2, b); },
       "name=tint type=4 value=0.100000001,0.200000003,0.300000012,0.400000006, range=0..0 text= rtype=0"},
      {"float3", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterFloat3(p, "pos", {1, 2, 3}, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterFloat3(c, "pos", {0, 0, 0}, 2, b); },
       "name=pos type=5 value=1,2,3,0, range=0..0 text= rtype=0"},
      {"float2", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterFloat2(p, "size", {4, 5}, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterFloat2(c, "size", {0, 0}, 2, b); },
       "name=size type=11 value=4,5,0,0, range=0..0 text= rtype=0"},
      {"bool", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterBool(p, "on", 0, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterBool(c, "on", 1, 2, b); },
       "name=on type=9 value=0,0,0,0, range=0..1 text= rtype=0"},
      {"text", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterText(p, "code", "stored", 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterText(c, "code", "default", 2, b); },
       "name=code type=12 value=0,0,0,0, range=0..0 text=stored rtype=0"},
      {"curve over a curve", [](Cvar* p, CvarTreeNode* b) {
         // A curve as the loader makes it; after adoption the owner's snapshot shows this type 2
         // and the points (0,1)(1,0), while the next row, whose stored cvar is a float, keeps the
         // default curve 1:(0,0)(1,1).
         CvarCurve* loaded = cvarMakeLoadedCurve();
         loaded->points = {{0, 1}, {1, 0}};
         loaded->curve_type = 2;
         CvarTreeRegisterCurve(p, "fall", loaded, 2, b);
       },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterCurve(c, "fall", &codeCurve, 2, b); },
       "name=fall type=7 value=0,0,0,0, range=0..0 text= rtype=0 curve=2:(0,1)(1,0)"},
      {"curve over a float keeps its own", [](Cvar* p, CvarTreeNode* b) { CvarTreeRegisterFloat(p, "fall", 1, 0, 1, 2, b); },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterCurve(c, "fall", &codeCurve, 2, b); },
       "name=fall type=7 value=0,0,0,0, range=0..0 text= rtype=0 curve=1:(0,0)(1,1)"},
      {"material found", [](Cvar* p, CvarTreeNode* b) {
         // The name is set after registration, as the loader leaves it; adoption resolves it and
         // the snapshot shows the resolved material's name.
         CvarTreeRegisterMaterial(p, "surface", nullptr, 2, b);
         p->material_name = "flat-derived";
       },
       [](Cvar* c, CvarTreeNode* b) { CvarTreeRegisterMaterial(c, "surface", FakeMaterials::as(FakeMaterials::flat), 2, b); },
       "name=surface type=8 value=0,0,0,0, range=0..0 text= rtype=0 material=flat-derived"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    CvarTreeNode branch("b", nullptr);
    // before and after bracket the placeholder, so the list check shows it removed from the middle
    // of the list and c added at the end.
    Cvar before;
    CvarTreeRegisterFloat(&before, "before", 0, 0, 1, 2, &branch);
    placeholder(&branch, [&](Cvar* p) { tc.store(p, &branch); });
    Cvar after;
    CvarTreeRegisterFloat(&after, "after", 0, 0, 1, 2, &branch);
    Cvar c;
    tc.reg(&c, &branch);
    // snapshot renders name, type, values, range, text and resource type, plus options, curve or
    // material where the kind has one.
    EXPECT_EQ(snapshot(&c), tc.expected);
    EXPECT_EQ(c.uuid, 0u) << "the placeholder's identifier is not carried over";
    EXPECT_FALSE(c.graph_exposed);
    // The placeholder left the list (and was destroyed: the sanitizer build would see a reuse).
    EXPECT_EQ(branch.cvars, (std::vector<Cvar*>{&before, &after, &c}));
  }
}

// An unresolvable stored name is logged as a warning naming both the stored and the root material,
// and the cvar falls back to its root.
TEST(CvarAdopt, UnknownMaterialWarnsAndKeepsTheRoot) {
  FakeMaterials materials;
  LogCapture log;
  CvarTreeNode branch("b", nullptr);
  placeholder(&branch, [&](Cvar* p) {
    CvarTreeRegisterMaterial(p, "surface", nullptr, 2, &branch);
    p->material_name = "nope";
  });
  Cvar c;
  CvarTreeRegisterMaterial(&c, "surface", FakeMaterials::as(FakeMaterials::flat), 2, &branch);
  EXPECT_EQ(c.material, FakeMaterials::as(FakeMaterials::flat));
  // The prefix carries the registering function's name, so the warning is traced to
  // CvarTreeRegisterMaterial.
  EXPECT_TRUE(log.has("\x1b[33m[CvarTreeRegisterMaterial : "));
  EXPECT_TRUE(log.has("\"Loaded material <nope> for root_material <flat> does not exist, ignoring\""));
}

// A cvar that names no material (stored without one, or registered a second time before any
// was chosen) keeps its root, and nothing is looked up or logged.
TEST(CvarAdopt, NoMaterialNameKeepsTheRootWithoutALookup) {
  // Both the first registration after a placeholder with no material name and a plain second
  // registration must keep the root.
  FakeMaterials materials;
  LogCapture log;
  CvarTreeNode branch("b", nullptr);
  placeholder(&branch, [&](Cvar* p) { CvarTreeRegisterMaterial(p, "surface", nullptr, 2, &branch); });
  Cvar c;
  CvarTreeRegisterMaterial(&c, "surface", FakeMaterials::as(FakeMaterials::flat), 2, &branch);
  EXPECT_EQ(c.material, FakeMaterials::as(FakeMaterials::flat));
  CvarTreeRegisterMaterial(&c, "surface", FakeMaterials::as(FakeMaterials::flat), 2, &branch);
  EXPECT_EQ(c.material, FakeMaterials::as(FakeMaterials::flat));
  // Zero lookups across both registrations shows the material table is not consulted when no name
  // is set.
  EXPECT_EQ(FakeMaterials::lookups, 0);
  EXPECT_FALSE(log.has("does not exist")) << log.text();
}

// Placeholders left unclaimed keep their relative order at the front; each registered cvar goes to
// the end.
TEST(CvarAdopt, ListEndsWithUnclaimedPlaceholdersThenRegisteredCvars) {
  CvarTreeNode branch("b", nullptr);
  Cvar* p1 = placeholder(&branch, [&](Cvar* p) { CvarTreeRegisterFloat(p, "one", 1, 0, 1, 2, &branch); });
  placeholder(&branch, [&](Cvar* p) { CvarTreeRegisterFloat(p, "two", 2, 0, 1, 2, &branch); });
  Cvar* p3 = placeholder(&branch, [&](Cvar* p) { CvarTreeRegisterFloat(p, "three", 3, 0, 1, 2, &branch); });
  Cvar zero, two;
  CvarTreeRegisterFloat(&zero, "zero", 0, 0, 1, 2, &branch);
  // "TWO" claims the placeholder "two" despite the case difference and takes its stored value 2,
  // while p1 and p3 remain.
  CvarTreeRegisterFloat(&two, "TWO", 0, 0, 1, 2, &branch);
  EXPECT_EQ(branch.cvars, (std::vector<Cvar*>{p1, p3, &zero, &two}));
  EXPECT_EQ(two.value[0], 2.0f);
}

// Registering a cvar that is already in the branch keeps its current value (0.75, not the new
// default 0.1) but takes the new name and moves to the end of the list.
TEST(CvarRegister, SecondRegistrationKeepsTheValueAndMovesToTheEnd) {
  CvarTreeNode branch("b", nullptr);
  Cvar a, b;
  CvarTreeRegisterFloat(&a, "a", 1, 0, 1, 2, &branch);
  CvarTreeRegisterFloat(&b, "b", 1, 0, 1, 2, &branch);
  a.value[0] = 0.75f;
  CvarTreeRegisterFloat(&a, "A", 0.1f, 0, 1, 2, &branch);
  EXPECT_EQ(a.value[0], 0.75f);
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(branch.cvars, (std::vector<Cvar*>{&b, &a}));
  // A text cvar re-registered with its own text as the default keeps it.
  Cvar t;
  CvarTreeRegisterText(&t, "t", "abc", 2, &branch);
  // The default passed here is the cvar's own text, so registration must keep it intact even
  // though the argument refers to the very field being set.
  CvarTreeRegisterText(&t, "t", t.text, 2, &branch);
  EXPECT_EQ(t.text, "abc");
}

TEST(CvarTree, PushAndPop) {
  resetGlobalTree();
  LogCapture log;
  // Pushing the same name again after a pop reuses the existing child: the root still has exactly
  // one.
  CvarTreePushBranch("globals", 0, nullptr);
  CvarTreePopBranch();
  CvarTreePushBranch("globals", 0, nullptr);
  EXPECT_EQ(cvarTreeRoot.children.size(), 1u);
  EXPECT_EQ(cvarTreeCurrent, cvarTreeRoot.children[0]);
  EXPECT_EQ(cvarTreeCurrent->parent, &cvarTreeRoot);
  CvarTreePopBranch();
  EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
  EXPECT_EQ(log.text(), "");

  // A component's top branch has no parent: popping returns to the root without a warning.
  CvarTreeNode component("Sceneplayer", nullptr);
  cvarTreeCurrent = &component;
  CvarTreePushBranch("materials");
  CvarTreePushBranch("Material 0");
  EXPECT_EQ(CvarTreeGetPath(cvarTreeCurrent), "materials/Material 0");
  CvarTreePopBranch();
  CvarTreePopBranch();
  EXPECT_EQ(cvarTreeCurrent, &component);
  // Popping from a parentless branch lands on the global root silently, unlike popping at the root
  // itself below.
  CvarTreePopBranch();
  EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
  EXPECT_EQ(log.text(), "");

  // At the root a pop warns and leaves the current branch unchanged.
  CvarTreePopBranch();
  EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
  EXPECT_TRUE(log.has("\x1b[33m[CvarTreePopBranch : "));
  EXPECT_TRUE(log.has("\"Reached tree root node. Can not go to parent\""));
  resetGlobalTree();
}

TEST(CvarTree, DestroyingTheCurrentBranchReturnsToTheRoot) {
  // The current branch is set to a child of this node, and deleting the node must move the current
  // pointer back to the root rather than leave it on the freed child.
  auto* component = new CvarTreeNode("c", nullptr);
  cvarTreeCurrent = component;
  CvarTreePushBranch("sub");
  delete component;
  EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
}

TEST(CvarTree, FindBranchAndVariable) {
  CvarTreeNode top("top", nullptr);
  // Pushing with where 2 creates the child under top and makes it current, so current is reset to
  // the root right after.
  CvarTreePushBranch("Child", 2, &top);
  cvarTreeCurrent = &cvarTreeRoot;
  Cvar v;
  CvarTreeRegisterFloat(&v, "Speed", 0, 0, 1, 2, &top);
  EXPECT_NE(CvarTreeFindBranch("Child", 2, &top), nullptr);
  EXPECT_EQ(CvarTreeFindBranch("child", 2, &top), nullptr) << "branches compare bytes";
  // A null branch finds nothing rather than falling back to the root; the same holds for variables
  // below.
  EXPECT_EQ(CvarTreeFindBranch("Child", 2, nullptr), nullptr);
  EXPECT_EQ(CvarTreeFindVariable("sPEED", &top), &v) << "cvars compare ignoring ASCII case";
  EXPECT_EQ(CvarTreeFindVariable("Speed", nullptr), nullptr);
  // Only whole names match; a prefix finds nothing.
  EXPECT_EQ(CvarTreeFindVariable("Spe", &top), nullptr);
}

TEST(CvarTree, PathsAndLookupByPath) {
  LogCapture log;
  CvarTreeNode top("comp", nullptr);
  // Nodes are built by hand, and each child is linked into its parent's children list by the test.
  auto* materials = new CvarTreeNode("materials", &top);
  top.children.push_back(materials);
  auto* m0 = new CvarTreeNode("Material 0", materials);
  materials->children.push_back(m0);
  auto* empty = new CvarTreeNode("", materials);
  materials->children.push_back(empty);
  auto* deep = new CvarTreeNode("x", empty);
  empty->children.push_back(deep);

  // A path joins the names below the top node with '/', leaving out the top's own name, so the
  // empty-named node yields the empty segment in "materials//x".
  EXPECT_EQ(CvarTreeGetPath(&cvarTreeRoot), "");
  EXPECT_EQ(CvarTreeGetPath(&top), "");
  EXPECT_EQ(CvarTreeGetPath(materials), "materials");
  EXPECT_EQ(CvarTreeGetPath(m0), "materials/Material 0");
  EXPECT_EQ(CvarTreeGetPath(deep), "materials//x");

  struct Case {
    std::string path;
    CvarTreeNode* expected;
    const char* warning;
  };
  // Lookup paths begin with the top node's own name; an empty middle segment matches the
  // empty-named node, but a trailing '/' leaves an empty final part that matches nothing and is
  // reported as unresolved.
  const Case cases[] = {
      {"comp", &top, nullptr},
      {"comp/materials/Material 0", m0, nullptr},
      {"comp/materials//x", deep, nullptr},
      {"", nullptr, "\"Empty path encountered\""},
      {"other/materials", nullptr, "\"Root node <comp> for path <other/materials> not matching\\n\""},
      {"comp/materials/Material 1", nullptr, "\"Path <comp/materials/Material 1> could not be resolved to tree node\""},
      {"comp/", nullptr, "\"Path <comp/> could not be resolved to tree node\""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.path);
    // Clearing the log before each row makes the warning or silence checked after it belong to
    // that row alone.
    log_reset(log.path.c_str());
    EXPECT_EQ(CvarTreeFindByPath(tc.path, &top), tc.expected);
    if (tc.warning) EXPECT_TRUE(log.has(tc.warning)) << log.text();
    else EXPECT_EQ(log.text(), "");
  }
}

// Top plus 126 nodes named "a" make 127 parts; appending "/a/b/c" gives 130, and the match only
// works if the lookup stops splitting at 128 parts, leaving "a/b/c" whole as the last part, which
// is the name of the deepest node.
TEST(CvarTree, PathOfMoreThan128PartsKeepsTheRestInTheLast) {
  CvarTreeNode top("t", nullptr);
  CvarTreeNode* branch = &top;
  std::string path = "t";
  for (int i = 1; i < 127; ++i) {
    auto* child = new CvarTreeNode("a", branch);
    branch->children.push_back(child);
    branch = child;
    path += "/a";
  }
  auto* last = new CvarTreeNode("a/b/c", branch);
  branch->children.push_back(last);
  EXPECT_EQ(CvarTreeFindByPath(path + "/a/b/c", &top), last);
}

TEST(CvarTree, FindByUuidCollectAndAnyOfWalkDepthFirst) {
  CvarTreeNode top("top", nullptr);
  Cvar a, b, c, d;
  CvarTreeRegisterFloat(&a, "a", 0, 0, 1, 2, &top);
  // After this push the registrations without a where go into the current branch, so b lands in
  // child and c in grandchild.
  CvarTreePushBranch("child", 2, &top);
  CvarTreeRegisterInt(&b, "b", 0);
  CvarTreePushBranch("grandchild");
  CvarTreeRegisterFloat(&c, "c", 0, 0, 1);
  CvarTreePopBranch();
  CvarTreePopBranch();
  CvarTreePushBranch("second", 2, &top);
  CvarTreeRegisterFloat(&d, "d", 0, 0, 1);
  cvarTreeCurrent = &cvarTreeRoot;
  a.uuid = 10;
  b.uuid = 0;
  c.uuid = 20;
  // c and d share uuid 20, so the uuid search must report the one met first in depth-first order.
  d.uuid = 20;

  EXPECT_EQ(CvarTreeFindByUuid(20, &top), &c);
  EXPECT_EQ(CvarTreeFindByUuid(0, &top), &b) << "uuid 0 finds the first cvar without one";
  EXPECT_EQ(CvarTreeFindByUuid(99, &top), nullptr);
  // A type of -1 collects every cvar, in the same depth-first order: a branch's own cvars, then
  // its children's.
  EXPECT_EQ(CvarTreeCollectCvars(&top, -1), (std::vector<Cvar*>{&a, &b, &c, &d}));
  // b is an int cvar, so only a, c and d match the float type.
  EXPECT_EQ(CvarTreeCollectCvars(&top, CvarTypeFloat), (std::vector<Cvar*>{&a, &c, &d}));

  std::vector<Cvar*> seen;
  EXPECT_TRUE(CvarTreeAnyOf(&top, [&](Cvar* v) {
    seen.push_back(v);
    return v == &c;
  }));
  // The walk stops at the first true result, so d is never visited.
  EXPECT_EQ(seen, (std::vector<Cvar*>{&a, &b, &c}));
  EXPECT_FALSE(CvarTreeAnyOf(&top, [](Cvar*) { return false; }));

  std::vector<std::string> branches;
  // The typed walk visits only float cvars, passes the branch that holds each one, and returns
  // false because no callback returned true.
  EXPECT_FALSE(CvarTreeAnyOfTyped(&top, CvarTypeFloat, [&](CvarTreeNode* n, Cvar* v) {
    branches.push_back(n->name + ":" + v->name);
    return false;
  }));
  EXPECT_EQ(branches, (std::vector<std::string>{"top:a", "grandchild:c", "second:d"}));
}

TEST(CvarTree, FindOwnerWalksUp) {
  CvarTreeNode top("top", nullptr);
  CvarTreePushBranch("sub", 2, &top);
  CvarTreeNode* sub = cvarTreeCurrent;
  cvarTreeCurrent = &cvarTreeRoot;
  // The search walks up from sub through its parents and finds no owner on any of them.
  EXPECT_EQ(CvarTreeFindOwner(sub), nullptr);
  auto* owner = reinterpret_cast<EngineComponent*>(&top);  // any address stands for a component
  top.owner = owner;
  EXPECT_EQ(CvarTreeFindOwner(sub), owner);
}

TEST(CvarTree, PruneDetachesDanglingCvarsThenEmptyBranches) {
  CvarTreeNode top("top", nullptr);
  Cvar kept;
  CvarTreeRegisterFloat(&kept, "kept", 0, 0, 1, 2, &top);
  CvarTreePushBranch("only dangling", 2, &top);
  CvarTreeNode* onlyDangling = cvarTreeCurrent;
  // This branch holds only a placeholder, and its child below holds nothing at all.
  placeholder(onlyDangling, [&](Cvar* p) { CvarTreeRegisterFloat(p, "p", 1, 0, 1, 2, onlyDangling); });
  CvarTreePushBranch("empty child");
  // Back at top, so "mixed" becomes a sibling of "only dangling" instead of its child.
  cvarTreeCurrent = &top;
  CvarTreePushBranch("mixed");
  CvarTreeNode* mixed = cvarTreeCurrent;
  Cvar owned;
  CvarTreeRegisterFloat(&owned, "owned", 0, 0, 1);
  // mixed holds one registered cvar and one placeholder, so only the placeholder should go.
  Cvar* loose = placeholder(mixed, [&](Cvar* p) { CvarTreeRegisterFloat(p, "loose", 1, 0, 1, 2, mixed); });
  // A detached branch stays alive, so a current branch inside it is still usable.
  cvarTreeCurrent = onlyDangling;

  // Once the placeholder is dropped, "only dangling" and its empty child have nothing left, so the
  // whole subtree is detached, while "mixed" survives with its owned cvar.
  CvarTreePrune(&top);
  ASSERT_EQ(top.children.size(), 1u);
  EXPECT_EQ(top.children[0], mixed);
  EXPECT_EQ(mixed->cvars, std::vector<Cvar*>{&owned});
  EXPECT_EQ(top.cvars, std::vector<Cvar*>{&kept});
  // Reading the placeholder after the prune shows it was detached from the list, not freed.
  EXPECT_EQ(loose->name, "loose");
  EXPECT_EQ(cvarTreeCurrent->name, "only dangling");
  cvarTreeCurrent = &cvarTreeRoot;

  CvarTreeNode empty("empty", nullptr);
  CvarTreePrune(&empty);  // the node itself stays
}

TEST(CvarVisibility, Evaluation) {
  Cvar source;
  struct Case {
    const char* what;
    float source;
    CvarVisibilityCondition condition;
    VisibilityConditionOutput expected;
  };
  using V = CvarVisibilityCondition;
  // Builds an enabled comparison of source's value against an int with an op code; the rows show
  // op 0 as equal, 1 as not-equal and any other op as no match.
  auto compare = [&](int value, uint8_t op, VisibilityConditionOutput out) {
    V c;
    c.enabled = true;
    c.rule = V::Comparison{&source, value, op, out};
    return c;
  };
  // A condition that is not enabled yields Shown whatever its rule holds.
  auto fixed = [](VisibilityConditionOutput out, bool enabled) {
    V c;
    c.enabled = enabled;
    c.rule = out;
    return c;
  };
  V function;
  function.enabled = true;
  function.rule = V::Function([] { return V::Disabled; });
  // The source is turned into an int before comparing, as CvarValueToInt does: 3.9 gives 3, -0.5
  // gives 0, 1e20 gives INT_MIN and NaN gives 0.
  const Case cases[] = {
      {"disabled", 0, fixed(V::Hidden, false), V::Shown},
      {"fixed", 0, fixed(V::Hidden, true), V::Hidden},
      {"function", 0, function, V::Disabled},
      {"3.9 equals 3", 3.9f, compare(3, 0, V::Hidden), V::Hidden},
      {"3.9 not-equal 3", 3.9f, compare(3, 1, V::Hidden), V::Shown},
      {"-0.5 equals 0", -0.5f, compare(0, 0, V::Disabled), V::Disabled},
      {"2 not-equal 3", 2, compare(3, 1, V::Disabled), V::Disabled},
      {"unknown op", 3, compare(3, 2, V::Hidden), V::Shown},
      {"huge is the most negative int", 1e20f, compare(INT_MIN, 0, V::Hidden), V::Hidden},
      {"NaN is 0", std::nanf(""), compare(0, 0, V::Hidden), V::Hidden},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    source.value[0] = tc.source;
    EXPECT_EQ(tc.condition.Evaluate(), tc.expected);
  }
}

TEST(CvarValues, ToIntTruncatesAndClampsOutOfRangeToTheMostNegative) {
  // Truncation toward zero, then anything outside the int range maps to INT_MIN: 2147483647.9
  // truncates to INT_MAX, 2147483648.0 overflows to INT_MIN, and -2147483648.9 truncates to
  // INT_MIN itself.
  const std::pair<double, int> cases[] = {
      {2.7, 2}, {-2.7, -2}, {0.0, 0}, {std::nan(""), 0},
      {2147483647.0, INT_MAX}, {2147483647.9, INT_MAX}, {2147483648.0, INT_MIN},
      {-2147483648.0, INT_MIN}, {-2147483648.9, INT_MIN}, {-2147483649.0, INT_MIN},
      {1e300, INT_MIN}, {-1e300, INT_MIN}, {std::numeric_limits<double>::infinity(), INT_MIN},
  };
  for (auto [in, out] : cases) EXPECT_EQ(CvarValueToInt(in), out) << in;
}

TEST(CvarCurve, DefaultsAndTypeNames) {
  CvarCurve curve;
  // The default curve has two points ending at (1,1), type 1 and atlas row -1.
  ASSERT_EQ(curve.points.size(), 2u);
  EXPECT_EQ(curve.points[1].x, 1.0f);
  EXPECT_EQ(curve.points[1].y, 1.0f);
  EXPECT_EQ(curve.curve_type, 1);
  EXPECT_EQ(curve.atlas_row, -1);
  // Type names are compared byte for byte, exactly as stored.
  EXPECT_STREQ(curveTypeNames[0], "Discreete");
  EXPECT_STREQ(curveTypeNames[5], "Predefined Smoothstep 0-1 Range");
}

TEST(UuidCounter, StartsFromTheClockAndNeverRepeats) {
  // Seconds since the epoch, the unit uuidStartValue takes.
  uint64_t now = (uint64_t)std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  uint64_t first = uuidNext();
  // The first id must lie between the start values for an hour before now and a second after it,
  // with 100000 spare for ids other tests may have drawn earlier in the same process.
  EXPECT_GE(first, uuidStartValue(now - 3600));
  EXPECT_LE(first, uuidStartValue(now + 1) + 100000);
  EXPECT_EQ(uuidNext(), first + 1);

  // Four threads draw 1000 ids each; a set of exactly 4000 shows no id was handed out twice across
  // threads.
  std::vector<uint64_t> got[4];
  std::vector<std::thread> threads;
  for (auto& out : got)
    threads.emplace_back([&out] {
      for (int i = 0; i < 1000; ++i) out.push_back(uuidNext());
    });
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  for (auto& out : got) all.insert(out.begin(), out.end());
  EXPECT_EQ(all.size(), 4000u);
}
