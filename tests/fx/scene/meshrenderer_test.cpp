// The mesh renderer without a device: material slots and their branches, the rebuild countdown,
// the per-surface material records, failed modifier wiring and the missing "flat" material (no
// built-in materials exist in this process). Objects are hand-made geometries without buffers.
// Sections: the fixture; slot branches; the rebuild countdown; surface material records; object
// ids; failed modifier wiring; the missing flat material; the registry entry.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "engine/core/event_log.h"
#include "engine/graph/graph_fixtures.h"
#include "engine/graph/graph_walks.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/geometry.h"
#include "engine/scene/resource_records.h"
#include "fx/scene/meshrendererfx.h"

namespace {

// Counts what components report, per code.
struct StatusLog : ComponentStatusListener {
  StatusLog() { componentStatusAddListener(this); }
  ~StatusLog() { componentStatusRemoveListener(this); }
  void OnComponentStatus(uint64_t, int code, const std::string& message) override {
    reports.push_back(fmt::format("{0}:{1}", code, message));
  }
  std::vector<std::string> reports;
};

class MeshRendererTest : public fake::GraphTest {
 protected:
  void TearDown() override {
    clearComponents();
    for (ObjectResource* r : records) {
      GeometryDestroy(r->object->geometry);
      delete r->object;
      delete r;
    }
    GraphTest::TearDown();
  }

  // An object resource of surfaces with these names (enabled, no buffers), in the resources.
  Geometry* object(const std::string& name, const std::vector<std::string>& surfaces) {
    auto* g = new Geometry;
    for (size_t i = 0; i < surfaces.size(); ++i) {
      auto* s = new GeometrySurface;
      s->name = surfaces[i];
      s->diffuse[0] = 0.1f * float(i + 1);
      s->roughness = 0.25f;
      g->surfaces.push_back(s);
    }
    auto* record = new ObjectResource(name);
    record->object = new Object;
    record->object->geometry = g;
    resInsert(currentResources, record);
    records.push_back(record);
    return g;
  }

  meshrendererfx* renderer(const std::string& objectName) {
    auto* node = add<meshrendererfx>("mesh");
    node->objectName.text = objectName;
    node->VariableChanged(&node->objectName);
    return node;
  }

  // One frame of processing with a fresh material table.
  void frame(meshrendererfx* node) {
    materialTableBeginFrame();
    RenderRegistry registry;
    node->Process(&registry, nullptr);
    ASSERT_EQ(registry.passes.size(), 1u);
    EXPECT_EQ(registry.passes[0].owner, node);
  }

  // Frames until the countdown is idle.
  void settle(meshrendererfx* node) {
    for (int i = 0; i < 100 && node->shaderCountdown; ++i) frame(node);
    ASSERT_EQ(node->shaderCountdown, 0);
  }

  static int64_t rebuilds() {
    const std::string& text = event_log().text;
    int64_t n = 0;
    for (size_t at = text.find("Rebuild shader. Inject modifiers\n"); at != std::string::npos;
         at = text.find("Rebuild shader. Inject modifiers\n", at + 1))
      ++n;
    return n;
  }

  std::vector<ObjectResource*> records;
};

// Slots only grow; those past the object's surfaces stay, hidden, unsaved and unlabelled.
TEST_F(MeshRendererTest, SlotBranchesFollowTheSurfaces) {
  object("six", {"hull", "deck", "mast", "sail", "flag", "rope"});
  object("two", {"left", "right"});
  auto* node = add<meshrendererfx>("mesh");
  struct Step {
    const char* object;
    size_t slots;
    std::vector<std::string> labels;  // per branch; "" for a hidden one
    size_t shown;
  } steps[] = {
      {"", 4, {"", "", "", ""}, 4},
      {"six", 6, {"hull", "deck", "mast", "sail", "flag", "rope"}, 6},
      {"two", 6, {"left", "right", "", "", "", ""}, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.object);
    if (*step.object) {
      node->objectName.text = step.object;
      node->VariableChanged(&node->objectName);
    }
    ASSERT_EQ(node->slots.size(), step.slots);
    ASSERT_EQ(node->materialsBranch->children.size(), step.slots);
    for (size_t i = 0; i < step.slots; ++i) {
      CvarTreeNode* branch = node->materialsBranch->children[i];
      EXPECT_EQ(branch->name, fmt::format("Material {0}", i));
      EXPECT_EQ(branch->owner, node);
      EXPECT_EQ(branch->cvars.size(), size_t(MATERIAL_SLOT_CVAR_COUNT));
      EXPECT_EQ(branch->label, step.labels[i]) << i;
      EXPECT_EQ(branch->visible, i < step.shown) << i;
      EXPECT_EQ(branch->save, i < step.shown) << i;
      // The branch holds the slot's own variables, which never moved.
      EXPECT_EQ(branch->cvars[0], &node->slots[i][MATERIAL_SLOT_OVERRIDE]);
    }
  }
  // Choosing an object copies each surface's colours and properties into its slot.
  EXPECT_FLOAT_EQ(node->slots[1][MATERIAL_SLOT_DIFFUSE].value[0], 0.2f);
  EXPECT_FLOAT_EQ(node->slots[1][MATERIAL_SLOT_ROUGHNESS].value[0], 0.25f);
  // The node's own variables, in order, and the unsaved debug branch.
  std::vector<std::string> names;
  for (Cvar* c : node->tree->cvars) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"scale", "rotation", "position", "voxelize", "reflect", "shadow cast",
                                             "shadow receive", "hidden", "animation time", "object",
                                             "simplified for reflections"}));
  CvarTreeNode* debug = CvarTreeFindBranch("Debug", 2, node->tree);
  ASSERT_NE(debug, nullptr);
  EXPECT_FALSE(debug->save);
  EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
}

// The countdown: what arms it and in which frame it fires (once).
TEST_F(MeshRendererTest, RebuildCountdown) {
  object("one", {"only"});
  struct Case {
    const char* what;
    int firesInFrame;
  } cases[] = {{"vm relink", 50}, {"fm relink", 50}, {"shader edit", 50}, {"override change", 1}, {"loaded", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* node = renderer("one");
    settle(node);
    const std::string what = c.what;
    if (what == "vm relink") node->InputChanged(node->vmPin->id);
    if (what == "fm relink") node->InputConnected(node->fmPin->id);
    if (what == "shader edit") {
      node->slots[0][MATERIAL_SLOT_SHADER].text += "// edited\n";
      node->VariableChanged(&node->slots[0][MATERIAL_SLOT_SHADER]);
    }
    if (what == "override change") {
      node->slots[0][MATERIAL_SLOT_OVERRIDE].text = "somewhere";
      node->VariableChanged(&node->slots[0][MATERIAL_SLOT_OVERRIDE]);
    }
    if (what == "loaded") node->VariablesLoaded();
    const int64_t before = rebuilds();
    int fired = 0;
    for (int f = 1; f <= 60; ++f) {
      frame(node);
      if (rebuilds() > before && !fired) fired = f;
    }
    EXPECT_EQ(fired, c.firesInFrame);
    EXPECT_EQ(rebuilds(), before + 1);
    clearComponents();
  }
}

// One record per enabled surface, filled from the slot and the node's flags; a disabled surface
// takes no entry; a full table leaves surfaces on the default entry with one warning.
TEST_F(MeshRendererTest, SurfaceMaterialRecords) {
  Geometry* g = object("three", {"a", "b", "c"});
  auto* node = renderer("three");
  node->slots[2][MATERIAL_SLOT_VISIBLE].value[0] = 0;
  node->slots[0][MATERIAL_SLOT_DOUBLESIDED].value[0] = 1;
  struct Case {
    float voxelize, reflect, cast, receive;
  } cases[] = {{0, 0, 1, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}, {1, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{0} {1} {2} {3}", c.voxelize, c.reflect, c.cast, c.receive));
    node->voxelize.value[0] = c.voxelize;
    node->reflect.value[0] = c.reflect;
    node->shadowCast.value[0] = c.cast;
    node->shadowReceive.value[0] = c.receive;
    frame(node);
    EXPECT_EQ(materialCount, 4);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(node->surfaceMaterialIndices[i], i + 1);
      const SurfaceMaterial& m = materialTable[i + 1];
      EXPECT_EQ(m.owner, node->uuid);
      EXPECT_EQ(m.voxelize != 0, c.voxelize > 0.5f);
      EXPECT_EQ(m.reflect != 0, c.reflect > 0.5f);
      EXPECT_EQ(m.shadowCast != 0, c.cast > 0.5f);
      EXPECT_EQ(m.shadowReceive != 0, c.receive > 0.5f);
      EXPECT_EQ(int(m.spareFlag), 0);
      EXPECT_EQ(m.visible != 0, i != 2);
      EXPECT_EQ(m.doublesided != 0, i == 0);
      EXPECT_FLOAT_EQ(m.diffuse[0], 0.1f * float(i + 1));
    }
  }

  g->surfaces[1]->enabled = false;
  frame(node);
  EXPECT_EQ(std::vector<int>(node->surfaceMaterialIndices, node->surfaceMaterialIndices + 3),
            (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(materialCount, 3);

  g->surfaces[1]->enabled = true;
  LogCapture log;
  for (int f = 0; f < 2; ++f) {
    materialTableBeginFrame();
    materialCount = kMaterialTableSize - 1;
    RenderRegistry registry;
    node->Process(&registry, nullptr);
    EXPECT_EQ(std::vector<int>(node->surfaceMaterialIndices, node->surfaceMaterialIndices + 3),
              (std::vector<int>{kMaterialTableSize - 1, 0, 0}));
    EXPECT_EQ(materialCount, kMaterialTableSize);
  }
  EXPECT_EQ(log.count("the material table is full"), 1);
  // Room again, then full again: warned again.
  frame(node);
  materialTableBeginFrame();
  materialCount = kMaterialTableSize;
  RenderRegistry registry;
  node->Process(&registry, nullptr);
  EXPECT_EQ(log.count("the material table is full"), 2);
}

// Nothing is submitted before the first Geometry pass: no object ids.
TEST_F(MeshRendererTest, ObjectIdsStartEmpty) {
  object("one", {"only"});
  auto* node = renderer("one");
  EXPECT_TRUE(node->GetObjectIds().empty());
  frame(node);
  EXPECT_TRUE(node->GetObjectIds().empty());
  for (int id : node->raytraceSurfaceIds) ASSERT_EQ(id, -1);
}

// A record of the wrong type on "vm" is reported with code 2 in every frame once the rebuild
// has run, and not before.
TEST_F(MeshRendererTest, FailedModifierWiringIsReportedEveryFrame) {
  object("one", {"only"});
  auto* relay = add<fake::FakeRelay>("relay");  // publishes an object record
  auto* node = renderer("one");
  settle(node);
  StatusLog status;
  node->vmPin->links.push_back(relay->outputs[0]->id);
  node->InputConnected(node->vmPin->id);
  for (int f = 1; f <= 49; ++f) frame(node);
  // (No "flat" exists here, so the missing material is reported as well; only wiring counts.)
  auto wiring = [&status] {
    std::vector<std::string> out;
    for (const std::string& r : status.reports)
      if (r.find("Material \"flat\"") == std::string::npos) out.push_back(r);
    return out;
  };
  EXPECT_TRUE(wiring().empty());
  for (int f = 50; f <= 53; ++f) frame(node);
  const std::string expected = "2:Resource <relay> : <relay/out> in not an VertexModifier or ModifierFactor resource";
  EXPECT_EQ(wiring(), std::vector<std::string>(4, expected));
}

// Without the "flat" root every slot stays without a material; processing reports it in every
// frame and still registers the draw.
TEST_F(MeshRendererTest, MissingFlatLeavesSlotsWithoutMaterial) {
  object("two", {"a", "b"});
  StatusLog status;
  auto* node = renderer("two");
  for (const MaterialSlot& slot : node->slots) EXPECT_EQ(slot.material, nullptr);
  frame(node);
  frame(node);
  EXPECT_EQ(status.reports,
            std::vector<std::string>(2, "2:Material \"flat\" is missing: 2 surface(s) not drawn"));
}

// The registry entry builds the class; the scene import finds it by its type name.
TEST_F(MeshRendererTest, RegistryEntry) {
  install_meshrendererfx();
  const ComponentTypeInfo* info = component_registry_find("Meshrenderer");
  ASSERT_NE(info, nullptr);
  EngineComponent* c = component_registry_create(*info, "made");
  ASSERT_NE(dynamic_cast<meshrendererfx*>(c), nullptr);
  EXPECT_EQ(c->typeIndex, 1);
  std::vector<std::string> pins;
  for (InputPin* pin : c->inputs) pins.push_back(pin->name);
  EXPECT_EQ(pins, (std::vector<std::string>{"obj", "target obj", "inst", "vm", "fm"}));
  EXPECT_EQ(c->AddChildInputPin() != nullptr, true);
  delete c;
  component_registry_install(1, nullptr);
}

}  // namespace
