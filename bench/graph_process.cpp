// Costs of the node graph as it grows to 1,000, 10,000 and 100,000 components:
//   - one processing pass (tag renumbering, upstream walks with their pin lookups, bound-value
//     copies, Process calls), beside an indexed reference pass: a minimal hand-written walk over
//     the same components that looks pins up through a plain hash map built once;
//   - building the graph (ConnectInput for every link of components already in the list),
//     beside a reference that appends the same links and looks each owner up in a hash map;
//   - loading a saved graph (Graph::Load: parse, create, connect, renumber, resolve), beside
//     parsing the same text alone.
// Every figure should grow in step with its reference: ten times the components, about ten
// times the time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/graph/value_resource.h"

namespace {

constexpr int kNodeSlot = 46;   // "PostCustom"
constexpr int kValueSlot = 29;  // "ValueWave"

// A node with its own variable branch, one "in" input and one "out" output. Names starting
// with "root" make roots of processing.
class Node : public EngineComponent {
 public:
  explicit Node(const std::string& name)
      : EngineComponent(kNodeSlot, name), out(ResourceType_Object, name), root(name.rfind("root", 0) == 0) {
    tree = new CvarTreeNode(name, nullptr);
    cvarTreeCurrent = tree;
    CvarTreeRegisterFloat(&gain, "gain", 1.0f, 0.0f, 10.0f);
    CvarTreePopBranch();
    tree->owner = this;
    AddInputPin("in", {ResourceType_Object}, true);
    AddOutputPin("out", ResourceType_Object)->record = &out;
  }
  ~Node() override { delete tree; }
  static EngineComponent* Create(const std::string& name) { return new Node(name); }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void Process(RenderRegistry*, const FrameContext*) override { benchmark::DoNotOptimize(gain.value[0]); }
  bool IsProcessedOnDemand() override { return !root; }
  CvarTreeNode* tree;
  Cvar gain;
  Resource out;
  bool root;
};

// A value source feeding bound "gain" inputs.
class Value : public EngineComponent {
 public:
  explicit Value(const std::string& name) : EngineComponent(kValueSlot, name), record(name, {0.5f, 0.0f, 0.0f}) {
    tree = new CvarTreeNode(name, nullptr);
    tree->owner = this;
    AddOutputPin("value", ResourceType_Value)->record = &record;
  }
  ~Value() override { delete tree; }
  static EngineComponent* Create(const std::string& name) { return new Value(name); }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  CvarTreeNode* tree;
  ValueResource record;
};

// One link to make: the consumer, its input's name, the output's id.
struct Link {
  EngineComponent* consumer;
  std::string input;
  int output;
};

// `count` components in groups of ten: a value source, a root whose exposed "gain" it drives,
// and eight nodes chained below the root; tags on every other chained node. The components
// are appended to the current project's list; the links are returned, not made.
std::vector<Link> createGraph(int count) {
  std::vector<Link> links;
  for (int group = 0; group < count / 10; ++group) {
    const std::string suffix = std::to_string(group);
    auto* value = new Value("value" + suffix);
    component_list_append(value);
    auto* root = new Node("root" + suffix);
    component_list_append(root);
    root->gain.graph_exposed = true;
    root->ExposeVariable(&root->gain);
    links.push_back({root, "gain", value->outputs[0]->id});
    EngineComponent* below = root;
    for (int depth = 0; depth < 8; ++depth) {
      auto* node = new Node("node" + suffix + "_" + std::to_string(depth));
      node->editorY = float(depth);
      if (depth % 2 == 0) node->tags = {"tag" + std::to_string(group % 10)};
      component_list_append(node);
      links.push_back({below, "in", node->outputs[0]->id});
      below = node;
    }
  }
  return links;
}

void connect(const std::vector<Link>& links) {
  for (const Link& link : links) link.consumer->ConnectInput(link.input, link.output);
}

// A project made current with the bench classes installed and the log kept out of the way.
struct Scope {
  Project project{"bench"};
  ComponentCreateFn previousNode, previousValue;
  std::string previousBase;
  std::filesystem::path folder;
  Scope() {
    consoleLogging = false;
    log_reset("/tmp/drevlin_bench_graph_log.txt");
    previousNode = component_registry_install(kNodeSlot, &Node::Create);
    previousValue = component_registry_install(kValueSlot, &Value::Create);
    projectMakeCurrent(&project);
  }
  void useTempAssets() {
    previousBase = assetBasePath;
    folder = std::filesystem::temp_directory_path() / ("drevlin_bench_graph_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    dataSetBasePath((folder.string() + "/").c_str());
  }
  void clear() {
    for (EngineComponent* c : *project.components) delete c;
    project.components->clear();
  }
  ~Scope() {
    clear();
    projectMakeCurrent(nullptr);
    delete project.components;
    delete project.resources;
    component_registry_install(kNodeSlot, previousNode);
    component_registry_install(kValueSlot, previousValue);
    if (!folder.empty()) {
      dataSetBasePath(previousBase.c_str());
      std::filesystem::remove_all(folder);
    }
    log_reset();
  }
};

// ---- one processing pass ---------------------------------------------------------------------

void BM_ProcessPass(benchmark::State& state) {
  Scope scope;
  connect(createGraph(int(state.range(0))));
  int pass = 0;
  for (auto _ : state) process_engine_components(nullptr, nullptr, ++pass);
  state.counters["components"] = double(scope.project.components->size());
}
BENCHMARK(BM_ProcessPass)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reference: pins looked up through a plain hash map filled once, each component visited
// once per pass, upstream first, then processed.
struct ReferencePass {
  std::unordered_map<int, EngineComponent*> owners;
  std::unordered_map<EngineComponent*, int> stamps;
  int pass = 0;
  explicit ReferencePass(const std::vector<EngineComponent*>& list) {
    for (EngineComponent* c : list) {
      stamps[c] = 0;
      for (InputPin* pin : c->allInputs) owners[pin->id] = c;
      for (OutputPin* pin : c->allOutputs) owners[pin->id] = c;
    }
  }
  void visit(EngineComponent* c) {
    int& stamp = stamps[c];
    if (stamp == pass) return;
    stamp = pass;
    for (InputPin* pin : c->allInputs)
      for (int link : pin->links) {
        auto it = owners.find(link);
        if (it != owners.end()) visit(it->second);
      }
    c->Process(nullptr, nullptr);
  }
  void run(const std::vector<EngineComponent*>& list) {
    ++pass;
    for (EngineComponent* c : list)
      if (!c->IsProcessedOnDemand()) visit(c);
  }
};

void BM_ReferencePass(benchmark::State& state) {
  Scope scope;
  connect(createGraph(int(state.range(0))));
  ReferencePass reference(*scope.project.components);
  for (auto _ : state) reference.run(*scope.project.components);
  state.counters["components"] = double(scope.project.components->size());
}
BENCHMARK(BM_ReferencePass)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- building the graph ----------------------------------------------------------------------

void BM_ConnectGraph(benchmark::State& state) {
  Scope scope;
  for (auto _ : state) {
    state.PauseTiming();
    scope.clear();
    const std::vector<Link> links = createGraph(int(state.range(0)));
    state.ResumeTiming();
    connect(links);
  }
}
BENCHMARK(BM_ConnectGraph)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reference: the same links appended to the input of that name, each output's owner looked
// up through a plain hash map (what ordering the links needs).
void BM_ReferenceConnect(benchmark::State& state) {
  Scope scope;
  for (auto _ : state) {
    state.PauseTiming();
    scope.clear();
    const std::vector<Link> links = createGraph(int(state.range(0)));
    state.ResumeTiming();
    std::unordered_map<int, EngineComponent*> owners;
    for (EngineComponent* c : *scope.project.components)
      for (OutputPin* pin : c->allOutputs) owners[pin->id] = c;
    for (const Link& link : links) {
      for (InputPin* pin : link.consumer->allInputs)
        if (pin->name == link.input) {
          pin->links.push_back(link.output);
          benchmark::DoNotOptimize(owners.find(link.output)->second->editorY);
          break;
        }
    }
  }
}
BENCHMARK(BM_ReferenceConnect)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- loading ---------------------------------------------------------------------------------

// Saves a graph of `count` components into the scope's asset folder and returns its text.
std::string saveGraph(Scope& scope, int count) {
  scope.useTempAssets();
  connect(createGraph(count));
  Graph::Save((scope.folder / "graph.json").string());
  scope.clear();
  size_t size = 0;
  char* data = dataLoadFile("graph.json", &size);
  std::string text(data ? data : "", size);
  std::free(data);
  return text;
}

void BM_LoadGraph(benchmark::State& state) {
  Scope scope;
  saveGraph(scope, int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    scope.clear();
    state.ResumeTiming();
    Graph::Load("graph.json");
  }
  state.counters["components"] = double(scope.project.components->size());
}
BENCHMARK(BM_LoadGraph)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reference: parsing the same text.
void BM_ReferenceParse(benchmark::State& state) {
  Scope scope;
  const std::string text = saveGraph(scope, int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_ReferenceParse)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
