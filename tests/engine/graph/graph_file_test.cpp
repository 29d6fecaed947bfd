// The graph file: round trip with fresh ids, positional outputs, exposed inputs, the format,
// malformed files and failed writes, the hook run after a load.
// Sections: the fixture; round trips and outputs by position; file details and the restore-
// layout hook; the written format and names; malformed, partly loaded and unreadable files;
// extreme numbers; failed saves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/graph/graph.h"
#include "graph_fixtures.h"

namespace {
using namespace fake;
using nlohmann::json;
namespace fs = std::filesystem;

class GraphFileTest : public GraphTest {
 protected:
  std::string relPath() const { return "projects/test/graph.json"; }
  fs::path fullPath() const { return assets.path / relPath(); }
  void write(const std::string& text) { testpaths::write_file(fullPath(), text); }
  json readJson() { return json::parse(testpaths::read_file(fullPath())); }
  bool save() {
    fs::create_directories(fullPath().parent_path());
    return Graph::Save(fullPath().string());
  }
  // Saves, empties the project and burns a few ids, so the reload cannot reuse old numbers.
  bool saveAndReload() {
    if (!save()) return false;
    clearComponents();
    for (int i = 0; i < 17; ++i) engine_component_next_id();
    return Graph::Load(relPath());
  }
  // "owner.pin" of the output an id names, or "dangling".
  static std::string describe(int outputId) {
    for (EngineComponent* c : *currentComponents)
      for (OutputPin* p : c->allOutputs)
        if (p->id == outputId) return c->name + "." + p->name;
    return "dangling";
  }
  std::vector<std::string> linksOf(const std::string& component, const std::string& pin) {
    std::vector<std::string> out;
    EngineComponent* c = byName(component);
    InputPin* p = c ? c->FindInputPin(pin) : nullptr;
    if (p)
      for (int id : p->links) out.push_back(describe(id));
    return out;
  }
};

TEST_F(GraphFileTest, RoundTripGivesFreshIdsAndTheSameWiring) {
  auto* r = add<FakeRenderer>("renderer");
  auto* child = add<FakeRenderer>("child");
  auto* near = add<FakeRelay>("near");
  auto* far = add<FakeRelay>("far");
  auto* value = add<FakeValue>("value");
  auto* tex = add<FakeTexture>("tex");
  near->editorY = 5;
  far->editorY = 20;
  r->editorX = 0.1f;
  r->editorY = -3.25f;
  r->selected = true;
  far->collapsed = true;
  far->parentId = r->id;
  r->tags = {"hero", "lit"};
  r->speed.value[0] = 4.5f;
  r->speed.graph_exposed = true;
  r->ExposeVariable(&r->speed);
  r->albedo.graph_exposed = true;
  r->ExposeVariable(&r->albedo);
  r->ConnectInput("obj", outputId(far, "out"));
  r->ConnectInput("obj", outputId(near, "out"));
  r->ConnectInput("vm", outputId(child, "aux"));
  r->ConnectInput("speed", outputId(value, "value"));
  r->ConnectInput("albedo", outputId(tex, "texture"));
  r->ConnectInput("child", outputId(child, "entity"));
  const uint64_t rUuid = r->uuid, speedUuid = r->speed.uuid;
  const std::vector<int> oldIds{r->id, child->id, near->id, far->id, value->id, tex->id};

  ASSERT_TRUE(saveAndReload());
  ASSERT_EQ(currentComponents->size(), 6u);
  auto* r2 = dynamic_cast<FakeRenderer*>(byName("renderer"));
  ASSERT_NE(r2, nullptr);
  for (EngineComponent* c : *currentComponents)
    EXPECT_EQ(std::count(oldIds.begin(), oldIds.end(), c->id), 0) << c->name << " kept an id of the earlier run";

  EXPECT_EQ(linksOf("renderer", "obj"), (std::vector<std::string>{"near.out", "far.out"}));
  EXPECT_EQ(linksOf("renderer", "vm"), std::vector<std::string>{"child.aux"});
  EXPECT_EQ(linksOf("renderer", "speed"), std::vector<std::string>{"value.value"});
  EXPECT_EQ(linksOf("renderer", "albedo"), std::vector<std::string>{"tex.texture"});
  EXPECT_EQ(linksOf("renderer", "child"), std::vector<std::string>{"child.entity"});

  EXPECT_EQ(r2->uuid, rUuid);
  EXPECT_EQ(r2->speed.value[0], 4.5f);
  InputPin* speed = r2->FindInputPin("speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->boundVariable, &r2->speed) << "rebound by uuid";
  EXPECT_EQ(r2->speed.uuid, speedUuid);
  EXPECT_TRUE(r2->speed.graph_exposed);
  InputPin* albedo = r2->FindInputPin("albedo");
  ASSERT_NE(albedo, nullptr);
  EXPECT_EQ(albedo->boundVariable, &r2->albedo);
  EXPECT_EQ(albedo->acceptedTypes, std::vector<int>{ResourceType_Texture});

  EXPECT_EQ(r2->editorX, 0.1f);
  EXPECT_EQ(r2->editorY, -3.25f);
  EXPECT_TRUE(r2->selected);
  EXPECT_FALSE(byName("far")->collapsed) << "a reloaded node starts expanded";
  EXPECT_EQ(byName("far")->parentId, r2->id);
  EXPECT_EQ(r2->tags, (std::vector<std::string>{"hero", "lit"}));
  for (EngineComponent* c : *currentComponents) EXPECT_EQ(c->loadState, ComponentLoadState_Resolved) << c->name;
  EXPECT_EQ(log.count(fmt::format("\"would assign ID = {}\"", engine_component_peek_id())), 1u);
}

// Outputs are matched by position: stored ids are whatever the writer used, surplus stored
// outputs are ignored and links to outputs the file did not list dangle.
TEST_F(GraphFileTest, OutputsAreMatchedByPosition) {
  write(R"({"components": [
    {"type": "Meshrenderer", "id": 500, "name": "src", "outputs": [{"id": 700}, {"id": 701}, {"id": 702}, {"id": 703}, {"id": 704}]},
    {"type": "PostCustom", "id": 501, "name": "few", "outputs": []},
    {"type": "Object", "id": 502, "name": "unknown type", "outputs": [{"id": 900}]},
    {"type": "Meshrenderer", "id": 503, "name": "dst", "inputs": [
      {"name": "obj", "outputs": [701, 900, 700]},
      {"name": "vm", "output": 703, "outputs": [703]},
      {"name": "missing pin", "outputs": [700]}]}
  ]})");
  ASSERT_TRUE(Graph::Load(relPath()));
  ASSERT_EQ(currentComponents->size(), 3u) << "\"Object\" creates nothing";
  // src's pins: out, aux, entity (its child pin is an input).
  // Equal y: by id, so out before aux; the dangling link last.
  EXPECT_EQ(linksOf("dst", "obj"), (std::vector<std::string>{"src.out", "src.aux", "dangling"}));
  EXPECT_EQ(linksOf("dst", "vm"), std::vector<std::string>{"dangling"}) << "703 is past src's three outputs";
  EXPECT_EQ(log.count("\"No pin missing pin found in component dst\""), 1u);
  EXPECT_EQ(log.count("Missing dependency component"), 2u);

  ASSERT_TRUE(save());
  const json saved = readJson();
  const json& dst = saved["components"][2];
  EXPECT_EQ(dst["inputs"][0]["outputs"].back(), 0) << "a dangling link is written as 0";
}

TEST_F(GraphFileTest, FileDetails) {
  write(R"({"components": [
    {"type": "Meshrenderer", "id": 1, "name": "a", "uuid": 77, "parent_id": 99,
     "visual": {"position": {"x": true, "y": 2}, "collapsed": {"v": true}, "selected": false},
     "tags": [{"tag": "x"}, {"tag": "x"}, {"tag": "y"}],
     "inputs": [{"name": "speed", "cvar_uuid": 123456, "outputs": [3]}],
     "outputs": [{"id": 3}]},
    {"type": "Invalid", "id": 2, "name": 5},
    {"type": "Any"},
    {"type": "sceneplayer", "id": 4, "name": "lower-case is another type"}
  ]})");
  ASSERT_TRUE(Graph::Load(relPath()));
  ASSERT_EQ(currentComponents->size(), 1u);
  auto* a = dynamic_cast<FakeRenderer*>(currentComponents->front());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->uuid, 77u);
  EXPECT_EQ(a->parentId, 0) << "a parent the file did not create";
  EXPECT_EQ(a->editorX, 1.0f);
  EXPECT_EQ(a->editorY, 2.0f);
  EXPECT_FALSE(a->selected);
  EXPECT_EQ(a->tags, (std::vector<std::string>{"x", "y"}));
  // A stale uuid: the input keeps its stored name, takes values and drives nothing.
  InputPin* stale = a->FindInputPin("speed");
  ASSERT_NE(stale, nullptr);
  EXPECT_EQ(stale->boundVariable, nullptr);
  EXPECT_EQ(stale->acceptedTypes, std::vector<int>{ResourceType_Value});
  EXPECT_FALSE(a->speed.graph_exposed);
  EXPECT_EQ(linksOf("a", "speed"), std::vector<std::string>{"a.out"});
}

TEST_F(GraphFileTest, AnEmptyProjectIsNull) {
  ASSERT_TRUE(save());
  EXPECT_EQ(testpaths::read_file(fullPath()), "null");
  EXPECT_TRUE(Graph::Load(relPath()));
  EXPECT_TRUE(currentComponents->empty());
  write(R"({"components": []})");
  EXPECT_TRUE(Graph::Load(relPath()));
  EXPECT_TRUE(currentComponents->empty());
}

// The installed restore-layout hook runs after a load that succeeded, not after one that failed;
// installing hands back the hooks it replaced.
TEST_F(GraphFileTest, TheRestoreLayoutHookRunsAfterASuccessfulLoad) {
  static int calls = 0;
  calls = 0;
  const GraphHooks previous = graphHooksInstall({[] { ++calls; }});
  ASSERT_TRUE(save());
  EXPECT_TRUE(Graph::Load(relPath()));
  EXPECT_EQ(calls, 1);
  write("[1, 2]");
  EXPECT_FALSE(Graph::Load(relPath()));
  EXPECT_EQ(calls, 1);
  EXPECT_NE(graphHooksInstall(previous).restoreLayout, nullptr);
}

// Keys sorted, indent 2, floats widened to double, "collapsed" and "selected" only when set.
TEST_F(GraphFileTest, WrittenFormat) {
  auto* n = add<FakeRelay>("n");
  n->tree->save = false;  // no variables key, so the whole text is known
  n->editorX = 0.1f;
  n->editorY = -2.5f;
  n->collapsed = true;
  n->ConnectInput("in", 0);
  n->tags = {"t"};
  ASSERT_TRUE(save());
  const std::string expected = fmt::format(R"({{
  "components": [
    {{
      "id": {0},
      "inputs": [
        {{
          "name": "in",
          "outputs": [
            0
          ]
        }}
      ],
      "name": "n",
      "outputs": [
        {{
          "id": {1}
        }}
      ],
      "parent_id": 0,
      "tags": [
        {{
          "tag": "t"
        }}
      ],
      "type": "PostCustom",
      "uuid": {2},
      "visual": {{
        "collapsed": {{
          "v": true
        }},
        "position": {{
          "x": 0.10000000149011612,
          "y": -2.5
        }}
      }}
    }}
  ]
}})",
                                           n->id, n->outputs[0]->id, n->uuid);
  EXPECT_EQ(testpaths::read_file(fullPath()), expected);
  for (const auto& entry : fs::directory_iterator(fullPath().parent_path()))
    EXPECT_EQ(entry.path().filename(), "graph.json") << "no temporary file is left";
}

TEST_F(GraphFileTest, TheSpelledTypeNameRoundTrips) {
  add<FakeTexture>("buffer")->typeIndex = kImageBufSlot;
  ASSERT_TRUE(saveAndReload());
  ASSERT_EQ(currentComponents->size(), 1u);
  EXPECT_EQ(currentComponents->front()->GetTypeName(), "ResourcImageBuffer");
  EXPECT_EQ(readJson()["components"][0]["type"], "ResourcImageBuffer");
}

// Names and tags are not always UTF-8 (a name typed from a file name, say): the save still
// writes the graph, with the bad bytes replaced.
TEST_F(GraphFileTest, BytesThatAreNotUtf8AreReplacedWhenSaved) {
  auto* r = add<FakeRelay>("bad \xff name");
  r->tags = {"\xc3("};
  ASSERT_TRUE(save());
  ASSERT_TRUE(saveAndReload());
  ASSERT_EQ(currentComponents->size(), 1u);
  EXPECT_EQ(currentComponents->front()->name, "bad \xef\xbf\xbd name");
  EXPECT_EQ(currentComponents->front()->tags, std::vector<std::string>{"\xef\xbf\xbd("});
}

// Files that are not graphs never crash, change nothing and are reported with their path and
// reason. The next save moves the file aside before writing.
TEST_F(GraphFileTest, MalformedFilesAreReportedAndKept) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string files[] = {
      "",
      "{\"components\": [",
      "[1, 2]",
      "{\"components\": 5}",
      "{\"components\": [7]}",
      "{\"components\": [{\"type\": 3}]}",
      "{\"components\": [{\"id\": 1}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": 1, \"name\": 5}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": \"1\", \"name\": \"a\"}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"name\": \"a\"}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": 1, \"name\": \"a\", \"uuid\": \"7\"}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": 1, \"name\": \"a\", \"visual\": {\"position\": {\"x\": 1}}}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": 1, \"name\": \"a\", \"visual\": {\"selected\": 1}}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": 1, \"name\": \"a\", \"visual\": []}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": 1, \"name\": \"a\", \"inputs\": [{\"outputs\": [1]}]}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": 1, \"name\": \"a\", \"inputs\": [{\"name\": \"obj\", \"outputs\": [\"1\"]}]}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": 1, \"name\": \"a\", \"inputs\": [{\"name\": \"obj\", \"cvar_uuid\": null}]}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": 1, \"name\": \"a\", \"outputs\": [{}]}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": 1, \"name\": \"a\", \"tags\": [{\"tag\": 1}]}]}",
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": 1, \"name\": \"a\", \"variables\": [1]}]}",
      // nesting far beyond any graph (the variables are written back to text recursively)
      "{\"components\": [{\"type\": \"Meshrenderer\", \"id\": 1, \"name\": \"a\", \"variables\": {\"branch_name\": \"a\", \"x\": " + deep + "}}]}",
      // a good component before a bad one: nothing of the file is created
      "{\"components\": [{\"type\": \"PostCustom\", \"id\": 1, \"name\": \"ok\"}, {\"type\": \"PostCustom\", \"id\": 2}]}",
  };
  int index = 0;
  for (const std::string& text : files) {
    SCOPED_TRACE(text.substr(0, 200));
    write(text);
    const size_t errorsBefore = log.count("cannot be loaded");
    EXPECT_FALSE(Graph::Load(relPath()));
    EXPECT_TRUE(currentComponents->empty());
    EXPECT_EQ(log.count(fmt::format("Graph file <{}> cannot be loaded: ", dataFullPath(relPath()))), errorsBefore + 1);

    // Whatever replaces it (the default graph, in start-up) is saved beside it, not over it.
    add<FakeRelay>("default " + std::to_string(index++));
    ASSERT_TRUE(save());
    clearComponents();
    std::vector<fs::path> aside;
    for (auto& e : fs::directory_iterator(fullPath().parent_path()))
      if (e.path().filename().string().rfind("graph.json.broken-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testpaths::read_file(aside[0]), text);
    fs::remove(aside[0]);
    EXPECT_EQ(readJson()["components"][0]["type"], "PostCustom");
  }
  EXPECT_EQ(log.count("failed to load earlier; moved aside to"), std::size(files));
}

// A graph that loads only in part keeps what it can; the file itself, which still holds what
// was left out, is moved aside before the first save replaces it.
TEST_F(GraphFileTest, AGraphLoadedInPartIsMovedAsideBeforeSaving) {
  const std::string ok = R"({"type": "PostCustom", "id": 1, "name": "ok"})";
  const struct {
    const char* what;
    std::string text;
    bool inPart;
  } cases[] = {
      {"everything loads", "{\"components\": [" + ok + "]}", false},
      {"a type that never has a class", "{\"components\": [" + ok + R"(, {"type": "Object", "id": 2, "name": "o"}]})", true},
      {"a type whose class is not installed", "{\"components\": [" + ok + R"(, {"type": "Sceneplayer", "id": 2, "name": "s"}]})", true},
      {"an unknown type", "{\"components\": [" + ok + R"(, {"type": "Later", "id": 2, "name": "l"}]})", true},
      {"a variable that cannot be read",
       R"({"components": [{"type": "PostCustom", "id": 1, "name": "ok", "variables": {"branch_name": "ok", "variables": [{"name": "x", "type": 0}]}}]})",
       true},
      {"a branch colour that cannot be read",
       R"({"components": [{"type": "PostCustom", "id": 1, "name": "ok", "variables": {"branch_name": "ok", "color": "#zz"}}]})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearComponents();
    write(c.text);
    const size_t before = log.count("loaded in part");
    ASSERT_TRUE(Graph::Load(relPath()));
    ASSERT_EQ(currentComponents->size(), 1u);
    EXPECT_EQ(currentComponents->front()->name, "ok");
    EXPECT_EQ(log.count("loaded in part"), before + (c.inPart ? 1 : 0));

    ASSERT_TRUE(save());
    std::vector<fs::path> aside;
    for (auto& e : fs::directory_iterator(fullPath().parent_path()))
      if (e.path().filename().string().rfind("graph.json.broken-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), c.inPart ? 1u : 0u);
    if (c.inPart) {
      EXPECT_EQ(testpaths::read_file(aside[0]), c.text);
      fs::remove(aside[0]);
    }
    EXPECT_EQ(readJson()["components"][0]["name"], "ok");
  }
}

// A stored value that matches no variable of its node (a renamed or removed variable, a branch
// written where the node keeps none) is kept as the loader always kept it, and named once as a
// warning; values that found their variable and a repeated entry are not named again.
TEST_F(GraphFileTest, StoredValuesThatMatchNoVariableAreNamedOncePerFile) {
  write(R"({"components": [
    {"type": "Meshrenderer", "id": 1, "name": "a", "variables": {"branch_name": "a",
      "variables": [{"name": "speed", "type": 0, "value": {"v": 3}},
                    {"name": "gone", "type": 0, "value": {"v": 4}},
                    {"name": "gone", "type": 0, "value": {"v": 5}},
                    {"name": "press", "type": 2}],
      "children": [{"branch_name": "materials", "children": [{"branch_name": "Material 0",
        "variables": [{"name": "diffuse", "type": 4, "value": {"r": 1, "g": 0, "b": 0, "a": 1}}]}]}]}},
    {"type": "Meshrenderer", "id": 2, "name": "b", "variables": {"branch_name": "b",
      "variables": [{"name": "gone", "type": 0, "value": {"v": 6}}]}}
  ]})");
  const std::string file = fullPath().string();
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load == 0 ? "first load" : "the same file again");
    clearComponents();
    const std::string before = log.text();
    ASSERT_TRUE(Graph::Load(relPath()));
    const std::string logged = log.text().substr(before.size());
    const auto times = [&](const std::string& message) {
      int n = 0;
      for (size_t at = logged.find(message); at != std::string::npos; at = logged.find(message, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(times(file + ": a: no variable gone; kept as it was"), 1);
    EXPECT_EQ(times(file + ": a: no variable materials/Material 0/diffuse; kept as it was"), 1);
    EXPECT_EQ(times(file + ": b: no variable gone; kept as it was"), 1);
    EXPECT_EQ(times("no variable"), 3) << "a variable that exists, or a button no one keeps, was named";
    EXPECT_TRUE(logHas(logged, LOG_COLOR_WARNING, "CvarTreeLoadNode", file + ": b: no variable gone; kept as it was"))
        << "not a warning";

    // Kept as before: the last stored value in a placeholder, the found variable filled.
    auto* a = dynamic_cast<FakeRenderer*>(byName("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->speed.value[0], 3.0f);
    Cvar* gone = CvarTreeFindVariable("gone", a->tree);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->value[0], 5.0f);
    EXPECT_TRUE(gone->dangling);
  }
}

TEST_F(GraphFileTest, ExtremeNumbersAreClampedNotUndefined) {
  write(R"({"components": [{"type": "PostCustom", "id": -1e300, "name": "a", "uuid": -5, "parent_id": 1e300,
    "visual": {"position": {"x": 1e300, "y": -1e300}},
    "inputs": [{"name": "in", "outputs": [18446744073709551615, -3, 2.5]}]}]})");
  ASSERT_TRUE(Graph::Load(relPath()));
  ASSERT_EQ(currentComponents->size(), 1u);
  EngineComponent* a = currentComponents->front();
  EXPECT_EQ(a->uuid, uint64_t(-5));
  EXPECT_EQ(a->editorX, FLT_MAX);
  EXPECT_EQ(a->editorY, -FLT_MAX);
  EXPECT_EQ(linksOf("a", "in"), (std::vector<std::string>{"dangling", "dangling", "dangling"}));
}

TEST_F(GraphFileTest, AMissingFileIsNotAFault) {
  EXPECT_FALSE(Graph::Load(relPath()));
  EXPECT_EQ(log.count("cannot be loaded"), 0u);
  add<FakeRelay>("default");
  ASSERT_TRUE(save());
  EXPECT_EQ(log.count("moved aside"), 0u);
}

// A graph file that is there but cannot be read is broken, not missing: the default graph saved
// at close moves it aside first, so its text is kept, and the log says why it did not load.
TEST_F(GraphFileTest, AnUnreadableFileIsMovedAsideBeforeSaving) {
  const std::string text = R"({"components": [{"type": "PostCustom", "id": 1, "name": "kept"}]})";
  struct Case {
    const char* what;
    int injectedErrno;
    std::string reason;
  } cases[] = {
      {"a folder in its place", 0, "Is a directory"},
      {"a FIFO in its place", 0, "not a regular file"},
      {"a read error", EIO, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fullPath().parent_path());
    fs::create_directories(fullPath().parent_path());
    if (c.reason == "Is a directory") testpaths::write_file(fullPath() / "inside.txt", text);
    else if (c.reason == "not a regular file") ASSERT_EQ(mkfifo(fullPath().c_str(), 0644), 0);
    else write(text);
    clearComponents();

    dataReadFailureForTests = c.injectedErrno;
    EXPECT_FALSE(Graph::Load(relPath()));
    dataReadFailureForTests = 0;
    EXPECT_EQ(log.count(fmt::format("\"Graph file <{}> cannot be loaded: {}\"", fullPath().string(), c.reason)), 1u)
        << log.text();
    EXPECT_EQ(log.count("Failed to find a file: " + relPath()), 0u);

    add<FakeRelay>("default");
    ASSERT_TRUE(save());
    EXPECT_EQ(readJson()["components"][0]["name"], "default");
    std::vector<fs::path> aside;
    for (auto& e : fs::directory_iterator(fullPath().parent_path()))
      if (e.path().filename().string().rfind("graph.json.broken-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    if (c.injectedErrno) {
      EXPECT_EQ(testpaths::read_file(aside[0]), text);
    }
    if (c.reason == "Is a directory") {
      EXPECT_EQ(testpaths::read_file(aside[0] / "inside.txt"), text);
    }
  }
}

// A write that cannot happen is reported with its path and the system's reason; a file that
// cannot be replaced stays as it was.
TEST_F(GraphFileTest, AFailedSaveIsReportedWithPathAndReason) {
  add<FakeRelay>("n");
  const std::string nowhere = (assets.path / "no/such/folder/graph.json").string();
  EXPECT_FALSE(Graph::Save(nowhere));
  EXPECT_EQ(log.count(fmt::format("\"Cannot save graph file <{}>: no temporary file beside it: No such file or directory\"",
                                  nowhere)),
            1u)
      << log.text();

  // A folder in the file's place (holding a file) cannot be replaced by the save.
  fs::create_directories(fullPath() / "keep");
  testpaths::write_file(fullPath() / "keep/x.txt", "x");
  EXPECT_FALSE(Graph::Save(fullPath().string()));
  EXPECT_EQ(testpaths::read_file(fullPath() / "keep/x.txt"), "x");
  EXPECT_EQ(log.count(fmt::format("\"Cannot replace graph file <{}>: Is a directory\"", fullPath().string())), 1u)
      << log.text();
}

}  // namespace
