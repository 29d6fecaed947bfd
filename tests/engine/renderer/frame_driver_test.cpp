// The frame driver on fake components, without a device: pass names and registrations, the
// ordering of instances, labels, the scene hierarchy and what the executor calls.
// Sections: pass names and registrations; ordering; labels; the scene hierarchy; execution.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "engine/graph/graph.h"
#include "engine/graph/graph_walks.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/raytrace/partition.h"
#include "render_fakes.h"

namespace {
using namespace renderfake;
using Renderer::Pass;
using Entry = FakeScenePlayer::Entry;

TEST(RenderPassNames, EveryValueHasItsName) {
  const char* expected[] = {"Deferred",  "Shadowmap",     "Alpha",         "Geometry",
                            "GeometryPartition", "Raytrace", "Voxelization", "VoxelLighting",
                            "VolumetricFog", "ScreenSpaceAmbientOcclusion", "Background", "Lighting",
                            "Composite", "VoxelizationDebug", "RenderBegin", "RenderEnd",
                            "SceneHierarchy", "RenderWireframe", "Function", "ShadowmapCleanup",
                            "ShadowmapFinalize", "ComponentPicking"};
  for (int i = 0; i < Renderer::kPassCount; ++i) EXPECT_EQ(renderPassName(Pass(i)), expected[i]) << i;
  // Callers keep the returned reference (labels are formatted from it later): it must stay
  // its pass's name while other passes are named, so each pass has its own lasting string.
  const std::string& kept = renderPassName(Renderer::Function);
  std::set<const std::string*> strings;
  for (int i = 0; i < Renderer::kPassCount; ++i) strings.insert(&renderPassName(Pass(i)));
  EXPECT_EQ(kept, "Function");
  EXPECT_EQ(strings.size(), size_t(Renderer::kPassCount));
  EXPECT_TRUE(strings.count(&kept));
}

TEST(RenderRegistrations, TheConstructorKeepsDefaults) {
  Matrix m = translation(1, 2, 3);
  PassRegistration r([](Camera*, Matrix const*, Pass, const FrameContext&) {}, nullptr, m);
  EXPECT_EQ(r.kind, 1);
  EXPECT_TRUE(r.dependencies.empty());
  EXPECT_EQ(r.matrix[7], 2.0f);
  EXPECT_TRUE(bool(r.callback));
}

// ---- ordering --------------------------------------------------------------------------------

struct NodeSetup {
  std::string name;
  std::vector<DrawScript> draws;
  std::vector<FunctionScript> functions;
};
struct OrderCase {
  const char* label;
  std::vector<NodeSetup> nodes;
  std::vector<Entry> script;
  std::vector<std::string> expected;
};

DrawScript plain() { return DrawScript{}; }
DrawScript dependsOn(std::vector<std::pair<std::string, Pass>> deps) {
  DrawScript d;
  d.dependencies = std::move(deps);
  return d;
}
FunctionScript fn(std::vector<std::pair<std::string, Pass>> deps = {}) { return FunctionScript{std::move(deps)}; }
// A function that reads nothing the layer draws (FunctionRegistration::beforeDraws).
FunctionScript before(std::vector<std::pair<std::string, Pass>> deps = {}) {
  return FunctionScript{std::move(deps), true};
}

class OrderingTest : public DriverTest {};

TEST_F(OrderingTest, InstancesRunAfterWhatTheyDependOn) {
  const Pass G = Renderer::Geometry, D = Renderer::Deferred;
  const std::vector<OrderCase> cases = {
      {"instances without dependencies keep the player's order",
       {{"A", {plain()}, {}}, {"B", {plain()}, {}}},
       {{"A", G}, {"B", G}, {"A", D}, {"B", D}},
       {"A/Geometry", "B/Geometry", "A/Deferred", "B/Deferred"}},
      {"a draw dependency is placed first",
       {{"A", {dependsOn({{"B", G}})}, {}}, {"B", {plain()}, {}}},
       {{"A", G}, {"B", G}},
       {"B/Geometry", "A/Geometry"}},
      {"a dependency instanced for two cameras places both first",
       {{"A", {dependsOn({{"B", G}})}, {}}, {"B", {plain()}, {}}},
       {{"A", D}, {"B", G}, {"B", G}},
       {"B/Geometry", "B/Geometry", "A/Deferred"}},
      {"a function without dependencies runs after the player's draws",
       {{"A", {plain()}, {}}, {"F", {}, {fn()}}},
       {{"A", G}, {"A", D}},
       {"A/Geometry", "A/Deferred", "fn:F"}},
      {"with [A.Geometry] and A for two cameras the function runs after A's first",
       {{"A", {plain()}, {}}, {"B", {plain()}, {}}, {"F", {}, {fn({{"A", G}})}}},
       {{"A", G}, {"B", G}, {"A", G}},
       {"A/Geometry", "fn:F", "B/Geometry", "A/Geometry"}},
      {"n dependencies are met by n matching entries, whichever they satisfy",
       {{"A", {plain()}, {}}, {"B", {plain()}, {}}, {"F", {}, {fn({{"A", G}, {"B", G}})}}},
       {{"A", G}, {"A", G}, {"B", G}},
       {"A/Geometry", "A/Geometry", "fn:F", "B/Geometry"}},
      {"an entry meeting more dependencies than are left still places the function",
       {{"A", {plain()}, {}}, {"B", {plain()}, {}}, {"F", {}, {fn({{"A", G}, {"A", G}, {"B", G}})}}},
       {{"A", G}, {"A", G}, {"B", G}},
       {"A/Geometry", "A/Geometry", "fn:F", "B/Geometry"}},
      {"a function whose dependency registered nothing does not run",
       {{"A", {plain()}, {}}, {"Idle", {}, {}}, {"F", {}, {fn({{"Idle", G}})}}},
       {{"A", G}},
       {"A/Geometry"}},
      {"a dependency on a pass that was not instanced drops the function",
       {{"A", {plain()}, {}}, {"F", {}, {fn({{"A", Renderer::Shadowmap}})}}},
       {{"A", G}},
       {"A/Geometry"}},
      {"functions never satisfy a dependency",
       {{"A", {plain()}, {}}, {"F", {}, {fn()}}, {"H", {}, {fn({{"F", Renderer::Function}})}}},
       {{"A", G}},
       {"A/Geometry", "fn:F"}},
      {"a function whose dependency comes later in the list waits for it",
       {{"A", {plain()}, {}}, {"B", {plain()}, {}}, {"F", {}, {fn({{"B", D}})}}},
       {{"A", G}, {"B", D}},
       {"A/Geometry", "B/Deferred", "fn:F"}},
      {"a registration depending on its own owner and pass runs once",
       {{"A", {dependsOn({{"A", G}})}, {}}},
       {{"A", G}},
       {"A/Geometry"}},
      {"a cycle of two registrations runs each once",
       {{"A", {dependsOn({{"B", G}})}, {}}, {"B", {dependsOn({{"A", G}})}, {}}},
       {{"A", G}, {"B", G}},
       {"B/Geometry", "A/Geometry"}},
      {"the player's own functions keep their place; registry functions follow",
       {{"A", {plain()}, {}}, {"F", {}, {fn()}}},
       {{"", Renderer::RenderBegin}, {"A", G}, {"", Renderer::Composite}},
       {"fn:player", "A/Geometry", "fn:player", "fn:F"}},
      {"functions that read nothing drawn run before the player's instances, in registry order",
       {{"A", {plain()}, {}}, {"F", {}, {fn()}}, {"T", {}, {before()}}, {"U", {}, {before()}}},
       {{"", Renderer::RenderBegin}, {"A", G}, {"A", D}, {"", Renderer::Composite}},
       {"fn:T", "fn:U", "fn:player", "A/Geometry", "A/Deferred", "fn:player", "fn:F"}},
      {"one of them with a dependency waits for it, the player's instances in their order",
       {{"A", {plain()}, {}}, {"T", {}, {before({{"A", G}})}}},
       {{"", Renderer::RenderBegin}, {"A", G}, {"A", D}},
       {"fn:player", "A/Geometry", "fn:T", "A/Deferred"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.label);
    clearComponents();
    calls.clear();
    for (const NodeSetup& setup : c.nodes) {
      DrawNode* node = draw(setup.name);
      node->draws = setup.draws;
      node->functions = setup.functions;
    }
    player()->script = c.script;
    frame();
    EXPECT_EQ(callNames(), c.expected);
    // One label per executed instance, in execution order.
    EXPECT_EQ(renderPassLabels.size(), c.expected.size());
  }
}

// The order is kept from frame to frame while registrations come and go: a function waiting for
// a node runs behind it, is dropped in the frames the node is gone or registers nothing, and runs
// behind it again when it is back; a dependency that moves to another owner is followed.
TEST_F(OrderingTest, TheOrderFollowsRegistrationsThatChangeBetweenFrames) {
  const Pass G = Renderer::Geometry;
  struct FrameCase {
    const char* label;
    std::vector<NodeSetup> nodes;
    std::vector<Entry> script;
    std::vector<std::string> expected;
  };
  const std::vector<FrameCase> frames = {
      {"B present",
       {{"A", {plain()}, {}}, {"B", {plain()}, {}}, {"F", {}, {fn({{"B", G}})}}},
       {{"A", G}, {"B", G}},
       {"A/Geometry", "B/Geometry", "fn:F"}},
      {"B gone", {{"A", {plain()}, {}}, {"F", {}, {fn({{"B", G}})}}}, {{"A", G}}, {"A/Geometry"}},
      {"B back, before A",
       {{"B", {plain()}, {}}, {"A", {plain()}, {}}, {"F", {}, {fn({{"B", G}})}}},
       {{"B", G}, {"A", G}},
       {"B/Geometry", "fn:F", "A/Geometry"}},
      {"B registers nothing",
       {{"B", {}, {}}, {"A", {plain()}, {}}, {"F", {}, {fn({{"B", G}})}}},
       {{"A", G}},
       {"A/Geometry"}},
      {"A now depends on C, which joined",
       {{"A", {dependsOn({{"C", G}})}, {}}, {"B", {plain()}, {}}, {"C", {plain()}, {}}, {"F", {}, {fn({{"A", G}})}}},
       {{"A", G}, {"B", G}, {"C", G}},
       {"C/Geometry", "A/Geometry", "fn:F", "B/Geometry"}},
  };
  for (const FrameCase& c : frames) {
    SCOPED_TRACE(c.label);
    clearComponents();  // new components: their addresses may be those of the last frame's
    calls.clear();
    for (const NodeSetup& setup : c.nodes) {
      DrawNode* node = draw(setup.name);
      node->draws = setup.draws;
      node->functions = setup.functions;
    }
    player()->script = c.script;
    frame();
    EXPECT_EQ(callNames(), c.expected);
  }
}

// The order is made once and kept while every frame's instances are the same kinds (owners,
// passes, dependencies): frames that repeat the registrations take the kept order, and any change
// of them (a dependency added, a node that stops or starts registering) orders again.
TEST_F(OrderingTest, TheOrderIsMadeAgainOnlyWhenRegistrationsChange) {
  const Pass G = Renderer::Geometry;
  clearComponents();
  DrawNode* a = draw("A");
  DrawNode* b = draw("B");
  DrawNode* f = draw("F");
  a->draws = {plain()};
  b->draws = {plain()};
  f->functions = {fn({{"B", G}})};
  player()->script = {{"A", G}, {"B", G}};
  struct Step {
    const char* label;
    std::function<void()> change;
    int ordersAgain;  // orders made by the frame; -1: not counted (the first frame)
    std::vector<std::string> expected;
  };
  const std::vector<Step> steps = {
      {"the first frame", [] {}, -1, {"A/Geometry", "B/Geometry", "fn:F"}},
      {"the same registrations", [] {}, 0, {"A/Geometry", "B/Geometry", "fn:F"}},
      {"again the same", [] {}, 0, {"A/Geometry", "B/Geometry", "fn:F"}},
      {"A waits for B",
       [&] {
         a->draws = {dependsOn({{"B", G}})};
       },
       1,
       {"B/Geometry", "fn:F", "A/Geometry"}},
      {"kept", [] {}, 0, {"B/Geometry", "fn:F", "A/Geometry"}},
      {"B registers nothing", [&] { b->draws.clear(); }, 1, {"A/Geometry"}},
      {"B is back", [&] { b->draws = {plain()}; }, 1, {"B/Geometry", "fn:F", "A/Geometry"}},
      {"the function waits for A too",
       [&] {
         f->functions = {fn({{"B", G}, {"A", G}})};
       },
       1,
       {"B/Geometry", "A/Geometry", "fn:F"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.change();
    calls.clear();
    const uint64_t before = renderOrderingsBuilt();
    frame();
    if (step.ordersAgain >= 0) {
      EXPECT_EQ(renderOrderingsBuilt() - before, uint64_t(step.ordersAgain));
    }
    EXPECT_EQ(callNames(), step.expected);
  }
}

// The frame driver's order is that of placing every instance in turn with
// renderOrderPassInstance, on random graphs whose nodes, registrations, dependencies and
// instances change from frame to frame (duplicate and self dependencies, cycles, functions
// waiting for several passes, instances of passes nothing depends on).
TEST_F(OrderingTest, TheOrderIsThatOfPlacingEachInstanceInTurnAsGraphsChange) {
  std::mt19937 random(12345);
  auto pick = [&random](int n) { return int(random() % uint32_t(n)); };
  const Pass passes[] = {Renderer::Geometry, Renderer::Deferred, Renderer::Shadowmap, Renderer::Alpha};
  auto dependencies = [&](int count) {
    std::vector<std::pair<std::string, Pass>> deps;
    // Mostly nodes that exist and passes the player instances, so that many functions wait
    // for the same entries.
    for (int d = 0; d < count; ++d)
      deps.push_back({"N" + std::to_string(pick(14)), passes[pick(8) == 0 ? 3 : pick(2)]});
    return deps;
  };
  for (int frameIndex = 0; frameIndex < 40; ++frameIndex) {
    SCOPED_TRACE(frameIndex);
    // Some frames keep the components (and their addresses), others make them anew.
    if (frameIndex % 3 == 0) clearComponents();
    for (int n = 0; n < 12; ++n) {
      const std::string name = "N" + std::to_string(n);
      auto* node = static_cast<DrawNode*>(componentNamed(name));
      if (!node) node = draw(name);
      node->draws.clear();
      node->functions.clear();
      if (pick(5) == 0) continue;  // registers nothing this frame
      for (int r = pick(4); r > 0; --r) node->draws.push_back(dependsOn(dependencies(pick(3))));
      for (int f = pick(3); f > 0; --f) node->functions.push_back(fn(dependencies(pick(4))));
    }
    FakeScenePlayer* scenePlayer = static_cast<FakeScenePlayer*>(componentNamed("player"));
    if (!scenePlayer) scenePlayer = player();
    scenePlayer->script.clear();
    for (int e = 10 + pick(40); e > 0; --e) {
      if (pick(8) == 0) scenePlayer->script.push_back({"", Renderer::RenderBegin});
      else scenePlayer->script.push_back({"N" + std::to_string(pick(12)), passes[pick(3)], pick(3)});
    }

    RenderRegistry registry;
    process_engine_components(&registry, nullptr, ++processingPassCount);
    const std::vector<PassInstance> ordered = renderBuildPassInstances(*currentComponents, &registry);

    std::vector<PassInstance> all, expected;
    for (EngineComponent* c : *currentComponents) c->CollectRenderPasses(&registry, all);
    for (FunctionRegistration& function : registry.functions) {
      PassInstance instance;
      instance.function = &function;
      instance.pass = Renderer::Function;
      all.push_back(instance);
    }
    for (PassInstance& instance : all) renderOrderPassInstance(instance, all, expected);

    ASSERT_EQ(ordered.size(), expected.size());
    for (size_t i = 0; i < ordered.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ordered[i].registration, expected[i].registration);
      EXPECT_EQ(ordered[i].function, expected[i].function);
      EXPECT_EQ(ordered[i].pass, expected[i].pass);
      EXPECT_EQ(ordered[i].camera, expected[i].camera);
    }
  }
}

// A component processed on demand that no root reaches pushes nothing and runs nothing.
TEST_F(OrderingTest, OnlyRootsAndWhatTheyReadAreProcessed) {
  DrawNode* a = draw("A");
  a->draws = {plain()};
  DrawNode* lonely = draw("Lonely");
  lonely->onDemand = true;
  lonely->draws = {plain()};
  lonely->functions = {fn()};
  player()->script = {{"A", Renderer::Geometry}, {"Lonely", Renderer::Geometry}};
  frame();
  EXPECT_EQ(callNames(), std::vector<std::string>{"A/Geometry"});
  EXPECT_EQ(fake::trace.processed, (std::vector<std::string>{"A", "player"}));
}

// ---- labels ----------------------------------------------------------------------------------

TEST_F(OrderingTest, LabelsNameOwnerPassAndWorldTranslation) {
  DrawNode* a = draw("Mesh A");
  DrawScript d;
  d.local = translation(1.5f, -2.0f, 0.1f);
  a->draws = {d};
  DrawNode* f = draw("Texgen");
  f->functions = {fn()};
  player()->script = {{"Mesh A", Renderer::Geometry}, {"Mesh A", Renderer::Alpha}};
  frame();
  ASSERT_EQ(renderPassLabels.size(), 3u);
  EXPECT_EQ(renderPassLabels[0].label, "RPI:Mesh A / Geometry   1.5 -2 0.1");
  EXPECT_EQ(renderPassLabels[0].owner, a);
  EXPECT_EQ(renderPassLabels[1].label, "RPI:Mesh A / Alpha   1.5 -2 0.1");  // labelled, not executed
  EXPECT_EQ(renderPassLabels[2].label, "RFI:Texgen / Function");
  EXPECT_EQ(renderPassLabels[2].owner, nullptr);
  EXPECT_EQ(callNames(), (std::vector<std::string>{"Mesh A/Geometry", "fn:Texgen"}));

  // Shortest exact forms: 1/3 and 1e-7 read back exactly, 16777216 has no exponent noise.
  a->draws[0].local = translation(1.0f / 3.0f, 1e-7f, 16777216.0f);
  frame();
  EXPECT_EQ(renderPassLabels[0].label, "RPI:Mesh A / Geometry   0.33333334 1e-07 16777216");

  // With nothing showing them no label is made; the passes run as before.
  renderPassLabelsShown = false;
  calls.clear();
  frame();
  EXPECT_TRUE(renderPassLabels.empty());
  EXPECT_EQ(callNames(), (std::vector<std::string>{"Mesh A/Geometry", "fn:Texgen"}));
}

// ---- scene hierarchy -------------------------------------------------------------------------

struct HierarchyCase {
  const char* label;
  Matrix parentLocal;
  Matrix childLocal;
  int childRegistrations;  // the child pushes this many registrations (the last gets the world)
};

class HierarchyTest : public DriverTest {};

TEST_F(HierarchyTest, ChildWorldIsParentWorldTimesLocal) {
  Matrix rotated;  // 90 degrees about z, then moved
  MatrixFromEulerDegrees(&rotated, 0, 0, 90);
  rotated[3] = 10;
  const std::vector<HierarchyCase> cases = {
      {"translations add", translation(1, 2, 3), translation(10, 20, 30), 1},
      {"the parent's rotation turns the child's offset", rotated, translation(1, 0, 0), 1},
      {"only the last of two registrations gets the world", translation(5, 0, 0), translation(1, 1, 1), 2},
  };
  for (const HierarchyCase& c : cases) {
    SCOPED_TRACE(c.label);
    clearComponents();
    calls.clear();
    DrawNode* grand = draw("Grand");
    DrawNode* par = draw("Parent");
    DrawNode* child = draw("Child");
    parent(grand, par);
    parent(par, child);
    DrawScript g;
    g.local = translation(0, 0, 100);
    grand->draws = {g};
    DrawScript p;
    p.local = c.parentLocal;
    par->draws = {p};
    DrawScript ch;
    ch.local = c.childLocal;
    child->draws.assign(c.childRegistrations, ch);
    auto* pl = player();
    for (int i = 0; i < c.childRegistrations; ++i) pl->script.push_back({"Child", Renderer::Geometry, i});
    pl->script.push_back({"Parent", Renderer::Geometry});
    frame();

    Matrix parentWorld, childWorld;
    MatrixMultiply(c.parentLocal, &parentWorld, g.local);
    MatrixMultiply(c.childLocal, &childWorld, parentWorld);
    ASSERT_EQ(calls.size(), size_t(c.childRegistrations) + 1);
    for (int i = 0; i + 1 < c.childRegistrations; ++i)
      for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(calls[i].matrix[k], c.childLocal[k]) << "first keeps local " << k;
    for (int k = 0; k < 16; ++k) {
      EXPECT_NEAR(calls[c.childRegistrations - 1].matrix[k], childWorld[k], 1e-5f) << k;
      EXPECT_NEAR(calls.back().matrix[k], parentWorld[k], 1e-5f) << k;
    }
  }
}

TEST_F(HierarchyTest, AppendedRegistrationsKeepTheirPushedMatrix) {
  DrawNode* par = draw("Parent");
  DrawNode* child = draw("Child");
  parent(par, child);
  DrawScript p;
  p.local = translation(5, 0, 0);
  par->draws = {p};
  DrawScript listed, appended;
  listed.local = appended.local = translation(1, 0, 0);
  appended.appended = true;
  child->draws = {listed, appended};
  player()->script = {{"Child", Renderer::Geometry, 0}, {"Child", Renderer::Geometry, 1}};
  frame();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].matrix[3], 6.0f);  // listed: the world
  EXPECT_EQ(calls[1].matrix[3], 1.0f);  // appended: as pushed
}

// A child whose parent pushed nothing keeps its local matrix; the report is logged on the
// first occurrence and then every 50th.
TEST_F(HierarchyTest, AMissingParentEntryIsReportedOnOccurrencesOneAndFiftyOne) {
  DrawNode* par = draw("Silent parent");
  DrawNode* child = draw("Child");
  parent(par, child);
  DrawScript c;
  c.local = translation(1, 2, 3);
  child->draws = {c};
  player()->script = {{"Child", Renderer::Geometry}};
  const std::string message = fmt::format("This should not happen! Problematic Parent ID : {0} UUID:{1} ({2})", par->id,
                                          (long long)par->uuid, par->name);
  std::vector<int> logged;
  for (int occurrence = 1; occurrence <= 101; ++occurrence) {
    const int64_t before = log.count(message);
    frame();
    if (log.count(message) > before) logged.push_back(occurrence);
  }
  EXPECT_EQ(logged, (std::vector<int>{1, 51, 101}));
  EXPECT_EQ(calls.back().matrix[3], 1.0f);
  EXPECT_TRUE(log.has("\x1b[31m"));  // an error
}

// Registrations pushed by callbacks' owners after the map was filled cannot leave the map
// pointing at freed memory: entries are positions, and the registry forgets them.
TEST_F(HierarchyTest, TheMapSurvivesAppendingAndIsForgottenWithTheRegistry) {
  DrawNode* par = draw("Parent");
  DrawNode* child = draw("Child");
  parent(par, child);
  DrawScript p;
  p.local = translation(5, 0, 0);
  par->draws = {p};
  child->draws = {DrawScript{}};
  // Many appended passes make the registry's vector grow after the hierarchy step.
  DrawScript appended;
  appended.appended = true;
  DrawNode* many = draw("Many");
  many->draws.assign(200, appended);
  player()->script = {{"Child", Renderer::Geometry}};
  frame();
  // While the frame ran the child's world was readable through the map; afterwards nothing is.
  EXPECT_EQ(sceneHierarchyMatrices.find(child), nullptr);
  EXPECT_TRUE(sceneHierarchyMatrices.entries.empty());
  {
    RenderRegistry registry;
    registry.passes.push_back(
        PassRegistration([](Camera*, Matrix const*, Pass, const FrameContext&) {}, child, translation(1, 0, 0)));
    registry.passes.push_back(
        PassRegistration([](Camera*, Matrix const*, Pass, const FrameContext&) {}, par, translation(5, 0, 0)));
    renderResolveSceneHierarchy(&registry);
    for (int i = 0; i < 3000; ++i) registry.passes.push_back(registry.passes[0]);  // reallocates
    ASSERT_NE(sceneHierarchyMatrices.find(child), nullptr);
    EXPECT_EQ((*sceneHierarchyMatrices.find(child))[3], 6.0f);
    EXPECT_EQ(sceneHierarchyMatrices.find(child), &registry.passes[0].matrix);
  }
  EXPECT_EQ(sceneHierarchyMatrices.find(child), nullptr);
}

// A loop of "child" links has no order: each keeps a usable matrix and the frame goes on.
TEST_F(HierarchyTest, ALoopOfChildLinksEnds) {
  DrawNode* a = draw("A");
  DrawNode* b = draw("B");
  parent(a, b);
  parent(b, a);
  DrawScript da, db;
  da.local = translation(1, 0, 0);
  db.local = translation(0, 1, 0);
  a->draws = {da};
  b->draws = {db};
  player()->script = {{"A", Renderer::Geometry}, {"B", Renderer::Geometry}};
  frame();
  ASSERT_EQ(calls.size(), 2u);
}

// The renderers' transforms are readable by callbacks only while the frame's instances run.
TEST_F(HierarchyTest, RendererTransformsAreReadWhileCallbacksRun) {
  DrawNode* source = draw("Source");  // feeds the renderer's "obj" input
  DrawNode* renderer = draw("Renderer");
  renderer->FindInputPin("obj")->links.push_back(fake::GraphTest::outputId(source, "out"));
  DrawScript r;
  r.local = translation(3, 4, 5);
  renderer->draws = {r};
  const int out = fake::GraphTest::outputId(source, "out");
  class Probe : public DrawNode {
   public:
    using DrawNode::DrawNode;
    void Process(RenderRegistry* registry, const FrameContext* frame) override {
      DrawNode::Process(registry, frame);
      during = graphCollectRendererTransforms(output);
      FunctionRegistration f;
      f.owner = this;
      f.callback = [this](Camera*, const FrameContext&) { later = graphCollectRendererTransforms(output); };
      registry->functions.push_back(f);
    }
    int output = 0;
    std::vector<Matrix> during, later;
  };
  auto* probe = add<Probe>("Probe");
  probe->output = out;
  player();
  frame();
  EXPECT_TRUE(probe->during.empty());
  ASSERT_EQ(probe->later.size(), 1u);
  EXPECT_EQ(probe->later[0][3], 3.0f);
  EXPECT_TRUE(graphCollectRendererTransforms(out).empty());  // between frames
}

// ---- execution -------------------------------------------------------------------------------

class ExecutorTest : public DriverTest {
 protected:
  // A light with `faces` shadow faces, each with a framebuffer and its own projection.
  Light* makeLight(bool shadows, uint32_t faces) {
    auto* light = new Light;
    light->castsShadow = shadows;
    light->shadowFaceCount = faces;
    light->shadowCulling = 2;
    for (uint32_t f = 0; f < 4; ++f) {
      light->shadowFramebuffers[f] = fbCreate(fmt::format("shadow{0}", f).c_str());
      MatrixIdentity(&light->cascadeProjection[f]);
      light->cascadeProjection[f][0] = float(f + 10);
    }
    lights.push_back(light);
    return light;
  }
  void TearDown() override {
    for (Light* l : lights) {
      for (auto* fb : l->shadowFramebuffers) delete fb;
      delete l;
    }
    DriverTest::TearDown();
  }
  std::vector<Light*> lights;
};

TEST_F(ExecutorTest, ShadowFacesEachRenderWithTheirOwnFramebufferAndProjection) {
  DrawNode* a = draw("A");
  a->draws = {plain()};
  FakeScenePlayer* p = player();
  p->light = makeLight(true, 4);
  p->script = {{"A", Renderer::Shadowmap}};
  frame();
  ASSERT_EQ(calls.size(), 4u);
  for (uint32_t f = 0; f < 4; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(calls[f].what, "A/Shadowmap");
    EXPECT_EQ(calls[f].framebuffer, fmt::format("shadow{0}", f));
    EXPECT_EQ(calls[f].camera, p->light);
    EXPECT_EQ(calls[f].cull, 2);  // the light's shadow cull mode
    EXPECT_EQ(calls[f].projection[0], float(f + 10));
    EXPECT_EQ(calls[f].view[11], 7.0f);
  }
  EXPECT_EQ(currentFramebuffer, nullptr);
  EXPECT_EQ(fbStackDepth(), 0);
  EXPECT_EQ(renderStateDepth(), 0u);

  calls.clear();
  p->light->castsShadow = false;
  frame();
  EXPECT_TRUE(calls.empty());
}

// A Shadowmap instance draws into the faces its mask names, each with its own framebuffer and
// projection, and into no other.
TEST_F(ExecutorTest, AShadowInstanceDrawsOnlyTheFacesItNames) {
  DrawNode* a = draw("A");
  a->draws = {plain()};
  FakeScenePlayer* p = player();
  p->light = makeLight(true, 4);
  p->script = {{"A", Renderer::Shadowmap, 0, 0b1010}};
  frame();
  ASSERT_EQ(calls.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t f = 2 * i + 1;
    EXPECT_EQ(calls[i].framebuffer, fmt::format("shadow{0}", f));
    EXPECT_EQ(calls[i].projection[0], float(f + 10));
  }
}

TEST_F(ExecutorTest, DeferredTargetsAndSkippedPasses) {
  DrawNode* mesh = draw("Mesh");
  mesh->draws = {plain()};
  DrawNode* particles = draw("Particles");
  DrawScript blended;
  blended.kind = kPassKindBlendedParticles;
  particles->draws = {blended};
  FakeScenePlayer* p = player();
  p->camera.view[3] = 42.0f;
  p->script = {{"Mesh", Renderer::Alpha},    {"Mesh", Renderer::Lighting}, {"Mesh", Renderer::Raytrace},
               {"Mesh", Renderer::Geometry}, {"Mesh", Renderer::Deferred}, {"Particles", Renderer::Deferred}};
  frame();
  ASSERT_EQ(callNames(), (std::vector<std::string>{"Mesh/Geometry", "Mesh/Deferred", "Particles/Deferred"}));
  EXPECT_EQ(calls[0].framebuffer, "deferred_deep_shadow");  // Geometry changes nothing
  EXPECT_EQ(calls[0].cull, -1);
  EXPECT_EQ(calls[1].framebuffer, "deferred_deep");
  EXPECT_EQ(calls[1].cull, 0);
  EXPECT_EQ(calls[1].view[3], 42.0f);
  EXPECT_EQ(calls[2].framebuffer, "deferred_particles");
  EXPECT_EQ(calls[2].projection[0], 2.0f);
  EXPECT_EQ(fbStackDepth(), 0);
  // The G-buffer's writers mark the drawn-surface stencil bit (always passing, the bit alone
  // replaced); the blended particles' target is no G-buffer.
  const RenderState& gbuffer = calls[1].state;
  EXPECT_EQ(gbuffer.stencilTest, 1);
  EXPECT_EQ(gbuffer.stencilCompare, 1);
  EXPECT_EQ(gbuffer.stencilPassOp, 2);
  EXPECT_EQ(gbuffer.stencilReference, int(kGBufferDrawnStencil));
  EXPECT_EQ(gbuffer.stencilMask, kGBufferDrawnStencil);
  EXPECT_EQ(calls[2].state.stencilTest, 0);
}

// A registration's work before the G-buffer pass runs once the run reaches its first Deferred
// instance, before that instance draws: after the run's Geometry instances, ahead of every
// G-buffer draw, outside the G-buffer framebuffer.
TEST_F(ExecutorTest, WorkBeforeTheGBufferPassRunsAheadOfItsFirstDraw) {
  DrawNode* mesh = draw("Mesh");
  mesh->draws = {plain()};
  DrawNode* particles = draw("Particles");
  DrawScript blended;
  blended.kind = kPassKindBlendedParticles;
  blended.beforeDeferred = true;
  particles->draws = {blended};
  FakeScenePlayer* p = player();
  p->script = {{"Mesh", Renderer::Geometry},
               {"Particles", Renderer::Geometry},
               {"Mesh", Renderer::Deferred},
               {"Particles", Renderer::Deferred}};
  frame();
  EXPECT_EQ(callNames(), (std::vector<std::string>{"Mesh/Geometry", "Particles/Geometry", "Particles/before Deferred",
                                                   "Mesh/Deferred", "Particles/Deferred"}));
  EXPECT_EQ(currentFramebuffer, nullptr);
  EXPECT_EQ(fbStackDepth(), 0);
}

// Each frame flips the history index, keeps the previous camera and takes the output size.
TEST_F(ExecutorTest, EachFrameAdvancesTheRendererState) {
  renderer.camera.fov = 50.0f;
  const int pass = processingPassCount;
  frame();
  EXPECT_EQ(renderer.pingPong, 1);
  EXPECT_EQ(renderer.previousCamera.fov, 50.0f);
  EXPECT_EQ(renderer.processingPass, pass + 1);
  renderer.camera.fov = 60.0f;
  frame();
  EXPECT_EQ(renderer.pingPong, 0);
  EXPECT_EQ(renderer.previousCamera.fov, 60.0f);
  EXPECT_EQ(renderer.processingPass, pass + 2);
}

// The first ray tracer's partition becomes the frame's, its counters start again; without a
// ray tracer the previous partition stays.
TEST_F(ExecutorTest, TheRayTracersPartitionStartsTheFrame) {
  static RaytracePartition partition;
  partition.surfaceCount = 7;
  partition.submissionCount = 9;
  // The scene nodes' hook answers the first ray tracer's partition; a fake type stands for it.
  static constexpr int kTracerType = 4;
  const RendererHooks previousHooks = rendererHooksInstall({[]() -> RaytracePartition* {
    return find_engine_components_of_type(kTracerType).empty() ? nullptr : &partition;
  }});
  RaytracePartition* saved = currentRaytracePartition;
  currentRaytracePartition = nullptr;
  frame();
  EXPECT_EQ(currentRaytracePartition, nullptr);  // no ray tracer yet
  auto* tracer = new fake::FakeComponent(kTracerType, "tracer");
  tracer->finishVariables();
  currentComponents->push_back(tracer);
  materialCount = 9;
  frame();
  EXPECT_EQ(currentRaytracePartition, &partition);
  EXPECT_EQ(partition.previousSurfaceCount, 7u);
  EXPECT_EQ(partition.previousSubmissionCount, 9u);
  EXPECT_EQ(partition.surfaceCount, 0u);
  EXPECT_EQ(partition.submissionCount, 0u);
  EXPECT_EQ(materialCount, 1);
  rendererHooksInstall(previousHooks);
  currentRaytracePartition = saved;
}

// Two layers drawn in one frame, as the frame processing draws them: every callback of a layer,
// and its processing, is handed that layer's renderer, the target the executor made current for
// it (the shadow face, the G-buffer, the particles target, else what is current), the frame's
// partition, the project and the time.
TEST_F(ExecutorTest, EachLayerHandsItsCallbacksItsOwnContext) {
  static RaytracePartition partition;
  const RendererHooks previousHooks = rendererHooksInstall({[]() -> RaytracePartition* { return &partition; }});
  RaytracePartition* savedPartition = currentRaytracePartition;
  DrawNode* mesh = draw("Mesh");
  mesh->draws = {plain()};
  mesh->functions = {FunctionScript{}};
  DrawNode* particles = draw("Particles");
  DrawScript blended;
  blended.kind = kPassKindBlendedParticles;
  particles->draws = {blended};
  FakeScenePlayer* p = player();
  p->light = makeLight(true, 2);
  p->script = {{"Mesh", Renderer::Geometry},
               {"Mesh", Renderer::Shadowmap},
               {"", Renderer::Lighting},
               {"Mesh", Renderer::Deferred},
               {"Particles", Renderer::Deferred}};

  DeferredRenderer second;
  second.fbDeep = fbCreate("second_deep");
  second.fbDeepShadow = fbCreate("second_deep_shadow");
  for (DeferredRenderer* layer : {&renderer, &second}) {
    SCOPED_TRACE(layer->fbDeep->name);
    calls.clear();
    current.set(layer);
    frame(3.0f);
    EXPECT_EQ(mesh->processedWith, layer);
    ASSERT_EQ(calls.size(), 7u);
    std::map<std::string, std::vector<std::string>> targets;  // what -> the targets handed, in order
    for (const Call& c : calls) {
      targets[c.what].push_back(c.handedTarget);
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.handedRenderer, layer);
      EXPECT_EQ(c.handedTarget, c.framebuffer);
      EXPECT_EQ(c.handedPartition, &partition);
      EXPECT_EQ(c.handedProject, project);
      EXPECT_EQ(c.handedTime, 3.0f);
    }
    EXPECT_EQ(targets["Mesh/Shadowmap"], (std::vector<std::string>{"shadow0", "shadow1"}));
    EXPECT_EQ(targets["Mesh/Deferred"], std::vector<std::string>{layer->fbDeep->name});
    EXPECT_EQ(targets["Particles/Deferred"], std::vector<std::string>{"deferred_particles"});
    EXPECT_EQ(targets["Mesh/Geometry"], std::vector<std::string>{layer->fbDeepShadow->name});
    EXPECT_EQ(targets.count("fn:Mesh"), 1u);
    EXPECT_EQ(targets.count("fn:player"), 1u);
  }
  current.set(&renderer);
  delete second.fbDeep;
  delete second.fbDeepShadow;
  rendererHooksInstall(previousHooks);
  currentRaytracePartition = savedPartition;
}

// A registration without a callback is reported, not called.
TEST_F(ExecutorTest, AnEmptyCallbackIsSkipped) {
  DrawNode* a = draw("A");
  a->draws = {plain()};
  class Broken : public DrawNode {
   public:
    using DrawNode::DrawNode;
    void Process(RenderRegistry* registry, const FrameContext*) override {
      registry->passes.push_back(PassRegistration({}, this, translation(0, 0, 0)));
    }
  };
  add<Broken>("Broken");
  player()->script = {{"Broken", Renderer::Geometry}, {"A", Renderer::Geometry}};
  frame();
  EXPECT_EQ(callNames(), std::vector<std::string>{"A/Geometry"});
}

}  // namespace
