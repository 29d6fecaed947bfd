#pragma once
// Instance generators outside a renderer: a DrawTest whose asset folder holds the repository's
// shaders, a component list of the test's own as the current project's (so links resolve), and
// a publisher of any record on one output.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/snippet_injection.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"

// Publishes one modifier record (any type) on its only output, as a modifier node does.
class FakeRecordNode : public EngineComponent {
 public:
  FakeRecordNode(const std::string& n, int recordType, const std::string& code, GpuBuffer* params = nullptr)
      : EngineComponent(67, n), tree(n, nullptr), record(recordType, n) {
    tree.owner = this;
    record.code = code;
    record.declarations = "// declarations of " + n + " {Name}\n";
    record.params = params;
    out = AddOutputPin("out", recordType);
    out->record = &record;
    UpdatePinLists();
  }
  ~FakeRecordNode() override { out->record = nullptr; }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  CvarTreeNode tree;
  ModifierResource record;
  OutputPin* out = nullptr;
};

class InstancingTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    namespace fs = std::filesystem;
    const fs::path from = testpaths::data_dir() / "../../assets/shaders";
    ASSERT_TRUE(fs::is_directory(from)) << from;
    fs::copy(from, assets.path / "shaders", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    savedComponents = currentComponents;
    currentComponents = &components;
  }
  void TearDown() override {
    gpu_finish();
    for (EngineComponent* c : components) delete c;
    components.clear();
    currentComponents = savedComponents;
    DrawTest::TearDown();
  }

  // Takes ownership of the component and makes it part of the current project.
  template <class T>
  T* add(T* component) {
    component_list_append(component);
    return component;
  }

  // The first `count` transforms of the set as they stand on the GPU, twelve floats each.
  static std::vector<float> gpuTransforms(const InstancingBuffers* set, uint32_t count) {
    const std::vector<uint8_t> bytes = gpu_read_buffer(set->transforms, 0, uint64_t(count) * kInstanceTransformBytes);
    std::vector<float> out(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }
  static std::vector<uint32_t> gpuWords(GpuBuffer* buffer, uint32_t count) {
    const std::vector<uint8_t> bytes = gpu_read_buffer(buffer, 0, uint64_t(count) * 4);
    std::vector<uint32_t> out(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }

  std::vector<EngineComponent*> components;
  std::vector<EngineComponent*>* savedComponents = nullptr;
};
