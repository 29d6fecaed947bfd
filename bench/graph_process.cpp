// Per-frame cost of processing a graph of 1,000 components (one processing pass: tag
// renumbering, upstream walks with their pin lookups, bound-value copies, Process calls).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/graph/value_resource.h"

namespace {

// A node with its own variable branch, one "in" input and one "out" output.
class Node : public EngineComponent {
 public:
  Node(const std::string& name, bool root) : EngineComponent(46, name), out(ResourceType_Object, name), root(root) {
    tree = new CvarTreeNode(name, nullptr);
    cvarTreeCurrent = tree;
    CvarTreeRegisterFloat(&gain, "gain", 1.0f, 0.0f, 10.0f);
    CvarTreePopBranch();
    tree->owner = this;
    AddInputPin("in", {ResourceType_Object}, true);
    AddOutputPin("out", ResourceType_Object)->record = &out;
  }
  ~Node() override { delete tree; }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void Process(RenderRegistry*, const Timestep*) override { benchmark::DoNotOptimize(gain.value[0]); }
  bool IsProcessedOnDemand() override { return !root; }
  CvarTreeNode* tree;
  Cvar gain;
  Resource out;
  bool root;
};

// A value source feeding bound "gain" inputs.
class Value : public EngineComponent {
 public:
  explicit Value(const std::string& name) : EngineComponent(29, name), record(name, {0.5f, 0.0f, 0.0f}) {
    tree = new CvarTreeNode(name, nullptr);
    tree->owner = this;
    AddOutputPin("value", ResourceType_Value)->record = &record;
  }
  ~Value() override { delete tree; }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  CvarTreeNode* tree;
  ValueResource record;
};

// 1,000 components: 100 value sources, 100 roots, 800 nodes in chains of eight below each
// root; every root's "gain" is exposed and driven by a value source; tags on every tenth node.
void buildGraph(Project* project) {
  projectMakeCurrent(project);
  std::vector<EngineComponent*>& list = *project->components;
  for (int chain = 0; chain < 100; ++chain) {
    auto* value = new Value("value" + std::to_string(chain));
    list.push_back(value);
    auto* root = new Node("root" + std::to_string(chain), true);
    list.push_back(root);
    root->gain.graph_exposed = true;
    root->ExposeVariable(&root->gain);
    root->ConnectInput("gain", value->outputs[0]->id);
    EngineComponent* below = root;
    for (int depth = 0; depth < 8; ++depth) {
      auto* node = new Node("node" + std::to_string(chain) + "_" + std::to_string(depth), false);
      node->editorY = float(depth);
      if (depth % 2 == 0) node->tags = {"tag" + std::to_string(chain % 10)};
      list.push_back(node);
      below->ConnectInput("in", node->outputs[0]->id);
      below = node;
    }
  }
}

void BM_ProcessGraphOf1000(benchmark::State& state) {
  consoleLogging = false;
  log_reset("/tmp/drevlin_bench_graph_log.txt");
  Project project("bench");
  buildGraph(&project);
  int pass = 0;
  for (auto _ : state) process_engine_components(nullptr, nullptr, ++pass);
  state.counters["components"] = double(project.components->size());
  for (EngineComponent* c : *project.components) delete c;
  projectMakeCurrent(nullptr);
  log_reset();
}
BENCHMARK(BM_ProcessGraphOf1000)->Unit(benchmark::kMicrosecond);

}  // namespace
