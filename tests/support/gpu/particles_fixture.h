#pragma once
// Fixture of the particle tests: a RendererTest (a project made current, the repository's
// shaders in the asset folder) that makes particle containers in the project, links emitters and
// modifiers to them and runs frames as the frame processing does (the linked nodes' Process with
// their pass callbacks, the container's Process, then the consumers' UpdateForRendering), and
// reads the slots back.
//
//   class MyTest : public ParticlesTest {};
//   TEST_F(MyTest, Something) {
//     particlecontainerfx* c = makeContainer("c", 256);
//     link(emitter, c);
//     frame(c, {0.0f, 0.1f});
//     EXPECT_EQ(read(c).live(), 10);
//   }
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/graph/component.h"
#include "engine/graph/frame_context.h"
#include "engine/graph/project.h"
#include "engine/renderer/render_registry.h"
#include "fx/particles/particlecontainerfx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/renderer_fixture.h"

// The slots of a container as read back.
struct ParticleSlots {
  int count = 0;
  std::vector<float> positions;  // three floats per slot
  std::vector<float> previous;   // the same from "ParticlePositionsPrev", empty without history
  std::vector<float> states;     // four floats per slot: age, life span, random, alive
  bool alive(int slot) const { return states[size_t(slot) * 4 + 3] > 0.5f; }
  float x(int slot) const { return positions[size_t(slot) * 3]; }
  float y(int slot) const { return positions[size_t(slot) * 3 + 1]; }
  float z(int slot) const { return positions[size_t(slot) * 3 + 2]; }
  int live() const {
    int n = 0;
    for (int i = 0; i < count; ++i) n += alive(i) ? 1 : 0;
    return n;
  }
};

class ParticlesTest : public RendererTest {
 protected:
  // No renderer programs: the particle step needs only the shaders of its own.
  ParticlesTest() : RendererTest(Setup{64, 32, "particles", {"shaders", "internal"}, false, false, false}) {}

  // A container in the current project with `count` slots (256 by default).
  particlecontainerfx* makeContainer(const std::string& name, int count = 256) {
    auto* c = static_cast<particlecontainerfx*>(particlecontainerfx::Create(name));
    component_list_append(c);
    c->maxParticles.value[0] = float(count);
    c->VariableChanged(&c->maxParticles);
    return c;
  }
  // Adds any node to the current project (it is deleted with the project).
  template <class T>
  T* add(T* node) {
    component_list_append(node);
    return node;
  }
  // Links the node's first output of record type 11 or 22 to the container's "modifier" input,
  // below the links already there (editor y order), as the node editor does.
  void link(EngineComponent* node, particlecontainerfx* container) {
    for (OutputPin* pin : node->outputs)
      if (pin && (pin->type == ResourceType_ParticleModifier || pin->type == ResourceType_ModifierFactor)) {
        node->editorY = float(container->modifierPin->links.size()) * 100.0f;
        container->modifierPin->links.push_back(pin->id);
        container->InputConnected(container->modifierPin->id);
        return;
      }
    ADD_FAILURE() << node->name << " has no particle modifier or modifier factor output";
  }

  // One frame: every node linked to the container is processed (its pass callbacks run with the
  // registration's matrix as the world matrix), then the container, then `consumers` consumers
  // each call UpdateForRendering(false).
  void frame(particlecontainerfx* container, Timestep time, int consumers = 1) {
    const FrameContext step = frameContextOfGlobals(time);
    RenderRegistry registry;
    for (int id : container->modifierPin->links)
      if (EngineComponent* node = find_component_by_pin_id(id)) node->Process(&registry, &step);
    for (PassRegistration& pass : registry.passes) pass.callback(nullptr, &pass.matrix, Renderer::Deferred, step);
    container->Process(&registry, &step);
    for (int i = 0; i < consumers; ++i) container->UpdateForRendering(false);
  }
  // What an external driver does for one step.
  void drive(particlecontainerfx* container, Timestep step, bool reset = false) {
    container->SetStepTime(step);
    container->ClearUpdated();
    container->UpdateForRendering(reset);
  }

  static std::vector<float> floats(const GpuBuffer* buffer, size_t count) {
    std::vector<float> out(count);
    if (!buffer || count == 0) return out;
    const std::vector<uint8_t> bytes = gpu_read_buffer(buffer, 0, count * 4);
    std::memcpy(out.data(), bytes.data(), count * 4);
    return out;
  }
  ParticleSlots read(const particlecontainerfx* container) {
    gpu_finish();
    const ParticleBuffers& b = container->Buffers();
    ParticleSlots s;
    s.count = b.count;
    s.positions = floats(b.positions, size_t(b.count) * 3);
    if (b.prevPositions) s.previous = floats(b.prevPositions, size_t(b.count) * 3);
    s.states = floats(b.states, size_t(b.count) * 4);
    return s;
  }
};
