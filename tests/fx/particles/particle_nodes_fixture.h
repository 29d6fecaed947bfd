#pragma once
// Particle nodes made in code, as the graph loader leaves them (child and entity pins added, in
// the current project's component list), linked as the node editor links them, beside a real
// renderer (SceneNodesTest: built-in materials, lookup textures).
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/graph.h"
#include "fx/particles/particleacceleratorfx.h"
#include "fx/particles/particlecontainerfx.h"
#include "fx/particles/particlemodifiergeometryattractorfx.h"
#include "fx/particles/particlerendererribbonfx.h"
#include "support/gpu/scene_nodes_fixture.h"

class ParticleNodesTest : public SceneNodesTest {
 protected:
  ParticleNodesTest() : SceneNodesTest(64, 32) {}

  // A node of the registry's create function, added to the project.
  template <class T>
  static T* add(const std::string& name) {
    auto* node = dynamic_cast<T*>(T::Create(name));
    node->AddChildInputPin();
    node->AddEntityOutputPin();
    component_list_append(node);
    return node;
  }
  // Links `to`'s input `pin` to the output and tells the node, as the editor does.
  static void link(EngineComponent* to, const std::string& pin, int outputPinId) {
    ASSERT_TRUE(to->ConnectInput(pin, outputPinId));
    to->InputConnected(to->FindInputPin(pin)->id);
  }
  // Sets a variable's first value and tells the node, as the inspector does.
  static void set(EngineComponent* node, Cvar& variable, float value) {
    variable.value[0] = value;
    node->VariableChanged(&variable);
  }
};
