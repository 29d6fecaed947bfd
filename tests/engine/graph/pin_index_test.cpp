// The pin index behind find_component_by_pin_id and find_output_pin_by_id: after every step of
// a table of edit sequences it answers what a walk through the current list answers; a long
// chain loads and processes.
// Sections: the fixture and the table of edit sequences; the index against a walk after every
// edit; long chains loaded and processed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/graph/graph.h"
#include "graph_fixtures.h"

namespace {
using namespace fake;

// What the index must answer: the first component of the current list holding the pin.
EngineComponent* bruteComponent(int pinId) {
  for (EngineComponent* c : *currentComponents) {
    for (InputPin* p : c->allInputs)
      if (p->id == pinId) return c;
    for (OutputPin* p : c->allOutputs)
      if (p->id == pinId) return c;
  }
  return nullptr;
}

OutputPin* bruteOutput(int pinId) {
  for (EngineComponent* c : *currentComponents)
    for (OutputPin* p : c->allOutputs)
      if (p->id == pinId) return p;
  return nullptr;
}

enum class Op {
  Add,       // new renderer appended with component_list_append
  Push,      // new renderer pushed onto the list directly
  Remove,    // component_list_remove, then deleted
  Erase,     // erased from the list directly, then deleted
  ErasePush, // a erased directly and deleted, new b pushed directly: same size, same storage
  Detach,    // component_list_remove, kept alive
  Attach,    // a detached component appended again
  Replace,   // a detached component put in another's place directly, then component_index_refresh
  ReplaceAndProcess,  // the same, then a processing pass (which brings the index up to date first)
  Swap,      // two places exchanged directly, then component_index_refresh
  AddOther,  // new renderer appended to a second project's list
  Move,      // taken from the second project's list and appended to this one
  Expose,    // exposing "speed" adds a pin
  Unexpose,  // and clearing it removes the pin
  Child,     // a new child pin replaces the old one
  Entity,    // a new entity pin replaces the old one
  Link,      // a's "obj" linked to b's "out"
  Unlink,    // a's "obj" links dropped
  Clear,     // every component deleted and the list emptied directly
  Process,   // a processing pass
};

struct Step {
  Op op;
  const char* a = "";
  const char* b = "";
};

class PinIndexTest : public GraphTest {
 protected:
  void TearDown() override {
    projectMakeCurrent(other);
    for (EngineComponent* c : *other->components) delete c;
    other->components->clear();
    for (auto& [name, c] : detached) delete c;
    projectMakeCurrent(project);
    delete other->components;
    delete other->resources;
    delete other;
    GraphTest::TearDown();
  }

  FakeRenderer* make(const char* name) {
    auto* c = new FakeRenderer(name);
    c->AddChildInputPin();
    c->AddEntityOutputPin();
    byNameMap[name] = c;
    note(c);
    return c;
  }
  // Every id any component ever had, so vanished ids are asked about too.
  void note(EngineComponent* c) {
    ids.insert(c->id);
    for (InputPin* p : c->allInputs) ids.insert(p->id);
    for (OutputPin* p : c->allOutputs) ids.insert(p->id);
    for (InputPin* p : c->allInputs) ids.insert(p->links.begin(), p->links.end());
  }
  FakeRenderer* at(const char* name) { return static_cast<FakeRenderer*>(byNameMap.at(name)); }
  size_t placeOf(EngineComponent* c) {
    auto& list = *currentComponents;
    return size_t(std::find(list.begin(), list.end(), c) - list.begin());
  }
  void forget(const char* name) { byNameMap.erase(name); }

  void apply(const Step& s) {
    auto& list = *currentComponents;
    switch (s.op) {
      case Op::Add:
        component_list_append(make(s.a));
        break;
      case Op::Push:
        list.push_back(make(s.a));
        break;
      case Op::Remove: {
        EngineComponent* c = at(s.a);
        ASSERT_TRUE(component_list_remove(c));
        delete c;
        forget(s.a);
        break;
      }
      case Op::Erase: {
        EngineComponent* c = at(s.a);
        list.erase(list.begin() + std::ptrdiff_t(placeOf(c)));
        delete c;
        forget(s.a);
        break;
      }
      case Op::ErasePush: {
        EngineComponent* c = at(s.a);
        list.erase(list.begin() + std::ptrdiff_t(placeOf(c)));
        delete c;
        forget(s.a);
        list.push_back(make(s.b));
        break;
      }
      case Op::Detach:
        ASSERT_TRUE(component_list_remove(at(s.a)));
        detached[s.a] = at(s.a);
        break;
      case Op::Attach:
        component_list_append(detached.at(s.a));
        detached.erase(s.a);
        break;
      case Op::Replace:
      case Op::ReplaceAndProcess: {
        EngineComponent* old = at(s.a);
        list[placeOf(old)] = detached.at(s.b);
        detached.erase(s.b);
        detached[s.a] = old;
        if (s.op == Op::Replace) component_index_refresh();
        else process_engine_components(nullptr, nullptr, ++pass);
        break;
      }
      case Op::Swap:
        std::swap(list[placeOf(at(s.a))], list[placeOf(at(s.b))]);
        component_index_refresh();
        break;
      case Op::AddOther:
        projectMakeCurrent(other);
        component_list_append(make(s.a));
        projectMakeCurrent(project);
        break;
      case Op::Move: {
        EngineComponent* c = at(s.a);
        projectMakeCurrent(other);
        ASSERT_TRUE(component_list_remove(c));
        projectMakeCurrent(project);
        component_list_append(c);
        break;
      }
      case Op::Expose:
      case Op::Unexpose:
        at(s.a)->speed.graph_exposed = s.op == Op::Expose;
        at(s.a)->ExposeVariable(&at(s.a)->speed);
        break;
      case Op::Child:
        at(s.a)->AddChildInputPin();
        break;
      case Op::Entity:
        at(s.a)->AddEntityOutputPin();
        break;
      case Op::Link:
        ASSERT_TRUE(at(s.a)->ConnectInput("obj", outputId(at(s.b), "out")));
        break;
      case Op::Unlink:
        at(s.a)->FindInputPin("obj")->links.clear();
        break;
      case Op::Clear:
        for (EngineComponent* c : list) {
          for (auto it = byNameMap.begin(); it != byNameMap.end();)
            it = it->second == c ? byNameMap.erase(it) : std::next(it);
          delete c;
        }
        list.clear();
        break;
      case Op::Process:
        process_engine_components(nullptr, nullptr, ++pass);
        break;
    }
    for (auto& [name, c] : byNameMap) note(c);
  }

  // The index and the walk agree on every id, in both projects.
  void check(const std::string& where) {
    for (Project* p : {project, other}) {
      projectMakeCurrent(p);
      for (int id : ids) {
        ASSERT_EQ(find_component_by_pin_id(id), bruteComponent(id)) << where << ", project " << p->name << ", id " << id;
        ASSERT_EQ(find_output_pin_by_id(id), bruteOutput(id)) << where << ", project " << p->name << ", id " << id;
      }
    }
    projectMakeCurrent(project);
  }

  Project* other = new Project("other");
  std::map<std::string, EngineComponent*> byNameMap;  // live components by name
  std::map<std::string, EngineComponent*> detached;   // alive, in no list
  std::set<int> ids{0, -1, 1 << 30};
  int pass = 100;
};

TEST_F(PinIndexTest, AnswersAsAWalkThroughTheListAfterEveryEdit) {
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  } sequences[] = {
      {"appended and linked", {{Op::Add, "a"}, {Op::Add, "b"}, {Op::Link, "a", "b"}, {Op::Add, "c"}, {Op::Link, "b", "c"}, {Op::Process}}},
      {"pushed behind the index's back", {{Op::Add, "a"}, {Op::Push, "b"}, {Op::Link, "a", "b"}, {Op::Push, "c"}, {Op::Push, "d"}}},
      {"removed through the list helper", {{Op::Add, "a"}, {Op::Add, "b"}, {Op::Add, "c"}, {Op::Link, "c", "b"}, {Op::Remove, "b"}, {Op::Remove, "a"}, {Op::Add, "d"}}},
      {"erased behind the index's back", {{Op::Add, "a"}, {Op::Add, "b"}, {Op::Add, "c"}, {Op::Link, "a", "c"}, {Op::Erase, "a"}, {Op::Erase, "c"}}},
      {"erased then the same count appended",
       {{Op::Add, "a"}, {Op::Add, "b"}, {Op::Add, "c"}, {Op::Erase, "b"}, {Op::Add, "d"}, {Op::Link, "d", "c"},
        {Op::ErasePush, "a", "e"}, {Op::Link, "e", "d"}}},
      {"detached and attached again",
       {{Op::Add, "a"}, {Op::Add, "b"}, {Op::Link, "a", "b"}, {Op::Detach, "b"}, {Op::Add, "c"}, {Op::Attach, "b"}, {Op::Detach, "a"}}},
      {"replaced and swapped in place",
       {{Op::Add, "a"}, {Op::Add, "b"}, {Op::Add, "c"}, {Op::Detach, "c"}, {Op::Add, "d"}, {Op::Replace, "a", "c"}, {Op::Swap, "b", "d"}, {Op::Link, "b", "c"},
        {Op::ReplaceAndProcess, "c", "a"}}},
      {"in the other project, then moved here",
       {{Op::Add, "a"}, {Op::AddOther, "x"}, {Op::AddOther, "y"}, {Op::Link, "a", "x"}, {Op::Move, "x"}, {Op::Link, "x", "y"}}},
      {"pins added, replaced and removed",
       {{Op::Add, "a"}, {Op::Add, "b"}, {Op::Expose, "a"}, {Op::Child, "a"}, {Op::Entity, "b"}, {Op::Link, "a", "b"}, {Op::Unexpose, "a"}, {Op::Entity, "b"}, {Op::Process}}},
      {"links dropped and made again", {{Op::Add, "a"}, {Op::Add, "b"}, {Op::Link, "a", "b"}, {Op::Unlink, "a"}, {Op::Process}, {Op::Link, "b", "a"}}},
      {"emptied and filled again", {{Op::Add, "a"}, {Op::Add, "b"}, {Op::Clear}, {Op::Push, "c"}, {Op::Push, "d"}, {Op::Link, "c", "d"}, {Op::Process}}},
  };
  for (const Sequence& seq : sequences) {
    SCOPED_TRACE(seq.name);
    for (size_t i = 0; i < seq.steps.size(); ++i) {
      apply(seq.steps[i]);
      check(std::string(seq.name) + ", step " + std::to_string(i + 1));
      if (HasFatalFailure()) return;
    }
    // The next sequence starts from empty lists, as a new project would.
    apply({Op::Clear});
    for (auto& [name, c] : detached) delete c;
    detached.clear();
    projectMakeCurrent(other);
    for (EngineComponent* c : *other->components) delete c;
    other->components->clear();
    projectMakeCurrent(project);
    byNameMap.clear();
  }
}

// A chain far longer than any show's: each relay links to the one before, written in chain order
// or backwards (then resolving the first component in the file walks the whole chain). It loads
// with every link resolved, and one pass processes it upstream first.
void loadAndProcessLongChain(const testpaths::TempDir& assets, bool backwards, int pass) {
  constexpr int kLength = 30000;
  std::vector<std::string> entries;
  for (int i = 0; i < kLength; ++i) {
    const int id = 10 * i + 1, out = 10 * i + 2, previousOut = 10 * (i - 1) + 2;
    std::string text = "{\"type\":\"PostCustom\",\"name\":\"n" + std::to_string(i) + "\",\"id\":" +
                       std::to_string(id) + ",\"visual\":{\"position\":{\"x\":0,\"y\":" + std::to_string(i) +
                       "}},\"outputs\":[{\"id\":" + std::to_string(out) + "}]";
    if (i) text += ",\"inputs\":[{\"name\":\"in\",\"outputs\":[" + std::to_string(previousOut) + "]}]";
    entries.push_back(text + '}');
  }
  if (backwards) std::reverse(entries.begin(), entries.end());
  std::string text = "{\"components\":[";
  for (size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
  text += "]}";
  testpaths::write_file(assets.path / "chain" / "graph.json", text);

  ASSERT_TRUE(Graph::Load("chain/graph.json"));
  auto& list = *currentComponents;
  ASSERT_EQ(list.size(), size_t(kLength));
  auto node = [&](int i) { return list[backwards ? kLength - 1 - i : i]; };
  for (int i = 1; i < kLength; ++i) {
    const std::vector<int>& links = node(i)->allInputs[0]->links;
    ASSERT_EQ(links.size(), 1u);
    ASSERT_EQ(find_component_by_pin_id(links[0]), node(i - 1)) << "link of n" << i;
  }
  for (EngineComponent* c : list) ASSERT_EQ(c->loadState, ComponentLoadState_Resolved) << c->name;

  static_cast<FakeRelay*>(node(kLength - 1))->onDemand = false;
  process_engine_components(nullptr, nullptr, pass);
  ASSERT_EQ(trace.processed.size(), size_t(kLength));
  for (int i = 0; i < kLength; i += 997) EXPECT_EQ(trace.processed[i], "n" + std::to_string(i));
}

TEST_F(PinIndexTest, ALongChainLoadsAndProcesses) { loadAndProcessLongChain(assets, false, ++pass); }

TEST_F(PinIndexTest, ALongChainWrittenBackwardsLoadsAndProcesses) { loadAndProcessLongChain(assets, true, ++pass); }

}  // namespace
