#pragma once
// Projects with small components whose variables can be keyed, on a fresh timeline.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "sequencer/sequencer.h"

// A component with the variables "a" and "b" and a child branch "sub" holding "c"; it counts
// the VariableChanged calls it receives.
class KeyedNode : public EngineComponent {
 public:
  explicit KeyedNode(const std::string& name, uint64_t id = 0) : EngineComponent(66, name), tree(name, nullptr) {
    tree.owner = this;
    uuid = id;
    CvarTreeRegisterFloat(&a, "a", 1.0f, 0.0f, 10.0f, 2, &tree);
    CvarTreeRegisterFloat(&b, "b", 2.0f, 0.0f, 10.0f, 2, &tree);
    CvarTreePushBranch("sub", 2, &tree);
    CvarTreeRegisterFloat(&c, "c", 3.0f, 0.0f, 10.0f, 1);
    CvarTreePopBranch();
    cvarTreeCurrent = &cvarTreeRoot;
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void VariableChanged(Cvar* v) override { changed.push_back(v); }

  CvarTreeNode tree;
  Cvar a, b, c;
  std::vector<Cvar*> changed;
};

class SequencerTest : public testing::Test {
 protected:
  void SetUp() override {
    Sequencer::Reset();
    projectList.clear();
    sequencerGet();
  }
  void TearDown() override {
    // The projects are this fixture's own: each goes with its components.
    for (Project* p : projectList) {
      for (EngineComponent* c : *p->components) delete c;
      delete p->components;
      delete p->resources;
      delete p;
    }
    projectList.clear();
    currentProject = nullptr;
    currentComponents = nullptr;
    Sequencer::Reset();
  }
  Project* addProject(const std::string& name) {
    Project* p = projectCreate(name);
    projectList.push_back(p);
    projectMakeCurrent(p);
    return p;
  }
  KeyedNode* addNode(Project* p, const std::string& name, uint64_t uuid = 0) {
    auto* node = new KeyedNode(name, uuid);
    p->components->push_back(node);
    return node;
  }
  static void key(Cvar* v, int frame, float x, float y = 0, float z = 0, float w = 0) {
    const float value[4] = {x, y, z, w};
    Sequencer::SetKeyframeValue(v, frame, value);
  }
  static float at(Cvar* v, float x, int component = 0) {
    float out[4];
    Sequencer::EvaluateCvar(v, x, out);
    return out[component];
  }
};
