// The material node: what it publishes, when it announces a change, renaming, and what "Export
// to JSON" hands to the file-name prompt. The root "flat" exists here (a root without programs:
// the node never draws); materialnode_noflat_test.cpp covers its absence.
// Sections: the fixture; what the node publishes; change announcements and shader edits;
// overrides reaching renderers; renaming and deleting; export.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/graph/cvar_file.h"
#include "engine/graph/registry.h"
#include "engine/renderer/material_slot.h"
#include "engine/renderer/material_table.h"
#include "engine/scene/material.h"
#include "fx/scene/fx_scene.h"
#include "fx/scene/materialnode_fixture.h"
#include "fx/scene/meshrendererfx.h"

namespace {
using namespace materialtest;

Material* flatRoot() {
  static Material* flat = createMaterial("flat", MaterialKindSurface, nullptr, nullptr);
  return flat;
}

class MaterialNodeWithFlat : public MaterialNodeTest {
 protected:
  void SetUp() override {
    flatRoot();
    MaterialNodeTest::SetUp();
  }
};

TEST_F(MaterialNodeWithFlat, PublishesItsSlotUnderItsNameInTheResourcesAndOnItsOutput) {
  fx_scene_install();
  EngineComponent* made = component_registry_create(*component_registry_find("Material"), "Chrome");
  ASSERT_NE(made, nullptr);
  component_list_append(made);
  auto* node = dynamic_cast<materialnode*>(made);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->typeIndex, 45);
  EXPECT_EQ(node->GetTypeName(), "Material");

  Resource* record = get_by_name_type("Material Nodes/Chrome", ResourceType_Material);
  ASSERT_EQ(record, node->resource);
  EXPECT_EQ(node->resource->slot, &node->slot);
  for (uint8_t flag : {node->resource->overrideTextures, node->resource->overrideTextureMapping,
                       node->resource->overrideProperties, node->resource->overrideColor, node->resource->overrideShader})
    EXPECT_EQ(flag, 1);
  ASSERT_EQ(node->outputs.size(), 1u);
  EXPECT_EQ(node->outputs[0]->name, "mat");
  EXPECT_EQ(node->outputs[0]->type, ResourceType_Material);
  EXPECT_EQ(node->outputs[0]->record, record);

  // The slot's own material: clones of the root's programs, the root untouched.
  ASSERT_NE(node->slot.material, nullptr);
  EXPECT_NE(node->slot.material, flatRoot());
  EXPECT_EQ(node->slot.material->root, flatRoot());
  EXPECT_EQ(node->slot.material->name, "flat");
  EXPECT_EQ(node->slot[MATERIAL_SLOT_MATERIAL].material, node->slot.material);

  // Its branch, owned by the node: the two buttons, the slot's 27 variables, the five switches.
  CvarTreeNode* tree = node->GetCvarTree();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->owner, node);
  EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
  ASSERT_EQ(tree->cvars.size(), 2u + MATERIAL_SLOT_CVAR_COUNT + 5u);
  EXPECT_EQ(tree->cvars[0], &node->exportToJson);
  EXPECT_EQ(tree->cvars[0]->name, "Export to JSON");
  EXPECT_EQ(tree->cvars[1]->name, "Trigger Resource Update");
  EXPECT_EQ(tree->cvars[1]->type, CvarTypeButton);
  const char* switches[] = {"Override Properties", "Override Color", "Override Textures", "Override Texture Mapping",
                            "Override Shader"};
  for (int i = 0; i < 5; ++i) {
    const Cvar* v = tree->cvars[2 + MATERIAL_SLOT_CVAR_COUNT + i];
    EXPECT_EQ(v->name, switches[i]);
    EXPECT_EQ(v->type, CvarTypeBool);
    EXPECT_FLOAT_EQ(v->value[0], 1.0f);
  }
  // Shown for this slot (the defaults were applied with flag 1).
  EXPECT_EQ(node->slot[MATERIAL_SLOT_TERMINATE_RAYTRACING].visibility.Evaluate(), CvarVisibilityCondition::Shown);
  // Not an on-demand node: the frame driver runs its countdown.
  EXPECT_FALSE(node->IsProcessedOnDemand());
  component_registry_install(materialnode::kTypeIndex, nullptr);
}

TEST_F(MaterialNodeWithFlat, AnnouncesChangesByTheRules) {
  enum Action { Diffuse, OverrideShaderSwitch, Trigger, ShaderText, Loaded };
  struct Case {
    const char* label;
    float overrideShader;  // "Override Shader" before the action (for the switch: after it)
    Action action;
    int atOnce;            // announcements right after the action
    int frame;             // the frame (1-based) that announces once more, 0 for none
  } cases[] = {
      {"colour edit, shader override on", 1, Diffuse, 1, 0},
      {"colour edit, shader override off", 0, Diffuse, 0, 0},
      {"switching the shader override off", 0, OverrideShaderSwitch, 1, 0},
      {"switching the shader override on", 1, OverrideShaderSwitch, 1, 0},
      {"trigger, shader override off", 0, Trigger, 1, 0},
      // The button announces, and so does any change while the shader is overridden.
      {"trigger, shader override on", 1, Trigger, 2, 0},
      {"shader text, shader override off", 0, ShaderText, 0, 50},
      {"shader text, shader override on", 1, ShaderText, 1, 50},
      {"variables loaded, shader override on", 1, Loaded, 1, 1},
      {"variables loaded, shader override off", 0, Loaded, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    materialnode* node = addNode("m");
    node->overrideShader.value[0] = c.overrideShader;
    listener.told.clear();
    switch (c.action) {
      case Diffuse:
        node->slot[MATERIAL_SLOT_DIFFUSE].value[0] = 0.25f;
        node->VariableChanged(&node->slot[MATERIAL_SLOT_DIFFUSE]);
        break;
      case OverrideShaderSwitch: node->VariableChanged(&node->overrideShader); break;
      case Trigger: node->VariableChanged(&node->triggerResourceUpdate); break;
      case ShaderText:
        node->slot[MATERIAL_SLOT_SHADER].text = "#define MATERIAL_OVERRIDE_ALBEDO\n";
        node->VariableChanged(&node->slot[MATERIAL_SLOT_SHADER]);
        break;
      case Loaded: node->VariablesLoaded(); break;
    }
    EXPECT_EQ(listener.count(), c.atOnce);
    for (Resource* r : listener.told) EXPECT_EQ(r, node->resource);
    EXPECT_EQ(node->resource->overrideShader, c.overrideShader > 0.5f ? 1 : 0);
    // 60 frames: one more announcement on the given frame, none on the others.
    for (int f = 1; f <= 60; ++f) {
      frames(node, 1);
      EXPECT_EQ(listener.count(), c.atOnce + (c.frame && f >= c.frame ? 1 : 0)) << "frame " << f;
    }
    EXPECT_EQ(node->countdown, 0);
    component_list_remove(node);
    delete node;
  }
}

TEST_F(MaterialNodeWithFlat, ShaderEditsSettleFiftyFramesAfterTheLastAndReachTheMaterial) {
  materialnode* node = addNode("m");
  set(node, node->overrideShader, 0.0f);
  listener.told.clear();
  Cvar& shader = node->slot[MATERIAL_SLOT_SHADER];
  shader.text = "#if 1\n";
  node->VariableChanged(&shader);
  frames(node, 30);
  shader.text = "#if 1\n#define MATERIAL_OVERRIDE_ALBEDO\n";
  node->VariableChanged(&shader);
  EXPECT_EQ(node->slot.material->overrideText, shader.text);
  frames(node, 49);
  EXPECT_EQ(listener.count(), 0);
  frames(node, 1);
  EXPECT_EQ(listener.count(), 1);
  frames(node, 100);
  EXPECT_EQ(listener.count(), 1);
}

TEST_F(MaterialNodeWithFlat, OverrideSwitchesReachTheRecordAndTheRenderersThatNameIt) {
  materialnode* node = addNode("Gold");
  auto* renderer = add<fake::FakeRenderer>("r");
  renderer->albedo.text = "Material Nodes/Gold";  // any resource variable naming the record
  currentResources->modifiedListeners.push_back(&graphManager);

  struct Case {
    Cvar materialnode::*variable;
    uint8_t MaterialResource::*flag;
  } cases[] = {
      {&materialnode::overrideTextures, &MaterialResource::overrideTextures},
      {&materialnode::overrideTextureMapping, &MaterialResource::overrideTextureMapping},
      {&materialnode::overrideProperties, &MaterialResource::overrideProperties},
      {&materialnode::overrideColor, &MaterialResource::overrideColor},
  };
  for (const Case& c : cases) {
    fake::trace.clear();
    set(node, node->*c.variable, 0.0f);
    EXPECT_EQ(node->resource->*c.flag, 0);
    set(node, node->*c.variable, 1.0f);
    EXPECT_EQ(node->resource->*c.flag, 1);
    // "Override Shader" is on: each change reached the renderer through the graph's listener.
    EXPECT_EQ(fake::trace.events, (std::vector<std::string>{"r:changed:albedo", "r:changed:albedo"}));
  }

  // A renderer slot overriding only the colour takes the node's diffuse.
  set(node, node->overrideProperties, 0.0f);
  MaterialSlot own;
  MaterialSlotSetDefaults(&own, 1);
  own[MATERIAL_SLOT_OVERRIDE].text = "Material Nodes/Gold";
  node->slot[MATERIAL_SLOT_DIFFUSE].value[1] = 0.5f;
  node->slot[MATERIAL_SLOT_ROUGHNESS].value[0] = 0.9f;
  SurfaceMaterial out;
  MaterialSlotCollect(renderer, &own, &out);
  EXPECT_FLOAT_EQ(out.diffuse[1], 0.5f);
  EXPECT_FLOAT_EQ(out.roughness, 0.5f);
}

TEST_F(MaterialNodeWithFlat, AMeshRendererOverriddenByTheNodeTakesItsShaderTextWhenTold) {
  currentResources->modifiedListeners.push_back(&graphManager);
  materialnode* node = addNode("Hooks");
  auto* renderer = static_cast<meshrendererfx*>(meshrendererfx::Create("r"));
  component_list_append(renderer);
  ASSERT_FALSE(renderer->slots.empty());
  MaterialSlot& slot = renderer->slots[0];
  slot[MATERIAL_SLOT_OVERRIDE].text = "Material Nodes/Hooks";
  renderer->VariableChanged(&slot[MATERIAL_SLOT_OVERRIDE]);
  ASSERT_NE(slot.material, nullptr);

  const std::string hooks = "#if 1\n#define MATERIAL_OVERRIDE_DISCARD\n#endif\n";
  node->slot[MATERIAL_SLOT_SHADER].text = hooks;
  node->VariableChanged(&node->slot[MATERIAL_SLOT_SHADER]);  // "Override Shader" is on: told at once
  EXPECT_EQ(slot.material->overrideText, hooks);

  // With the shader not overridden the renderer keeps its own text.
  set(node, node->overrideShader, 0.0f);
  EXPECT_EQ(slot.material->overrideText, slot[MATERIAL_SLOT_SHADER].text);
}

TEST_F(MaterialNodeWithFlat, AnnouncementsThatComeBackToTheNodeStop) {
  // A node whose own override names its record, and two nodes naming each other: the graph's
  // listener calls VariableChanged on the namer, which announces again while the shader is
  // overridden.
  currentResources->modifiedListeners.push_back(&graphManager);
  materialnode* self = addNode("self");
  self->slot[MATERIAL_SLOT_OVERRIDE].text = "Material Nodes/self";
  listener.told.clear();
  self->VariableChanged(&self->slot[MATERIAL_SLOT_DIFFUSE]);
  EXPECT_EQ(listener.count(), 1);

  materialnode* a = addNode("a");
  materialnode* b = addNode("b");
  a->slot[MATERIAL_SLOT_OVERRIDE].text = "Material Nodes/b";
  b->slot[MATERIAL_SLOT_OVERRIDE].text = "Material Nodes/a";
  listener.told.clear();
  a->VariableChanged(&a->triggerResourceUpdate);
  EXPECT_LE(listener.count(), 8);
  EXPECT_GE(listener.count(), 2);
}

TEST_F(MaterialNodeWithFlat, RenamingMovesTheRecordAndDeletingTakesItOut) {
  materialnode* node = addNode("Old");
  MaterialSlot renderer;
  MaterialSlotSetDefaults(&renderer, 1);
  renderer[MATERIAL_SLOT_OVERRIDE].text = "Material Nodes/Old";
  node->slot[MATERIAL_SLOT_DIFFUSE].value[0] = 0.125f;
  SurfaceMaterial out;
  MaterialSlotCollect(nullptr, &renderer, &out);
  EXPECT_FLOAT_EQ(out.diffuse[0], 0.125f);

  node->name = "New";
  node->NameChanged();
  EXPECT_EQ(node->resource->name, "Material Nodes/New");
  EXPECT_EQ(get_by_name_type("Material Nodes/New", ResourceType_Material), node->resource);
  EXPECT_EQ(currentResources->resources.count("Material Nodes/Old"), 0u);
  // The renderer that named the old name no longer finds it.
  MaterialSlotCollect(nullptr, &renderer, &out);
  EXPECT_FLOAT_EQ(out.diffuse[0], 1.0f);

  node->NameChanged();  // the same name again changes nothing
  EXPECT_EQ(currentResources->resources.size(), 1u);

  component_list_remove(node);
  delete node;
  EXPECT_TRUE(currentResources->resources.empty());
}

std::vector<MaterialExportRequest> requests;
void captureRequest(const MaterialExportRequest& request) { requests.push_back(request); }

TEST_F(MaterialNodeWithFlat, ExportHandsTheVariablesToThePrompt) {
  materialnode* node = addNode("Brass");
  set(node, node->overrideShader, 0.0f);
  node->slot[MATERIAL_SLOT_ROUGHNESS].value[0] = 0.75f;

  // Without a prompt nothing is asked and nothing written.
  MaterialExportSink previous = materialnodeSetExportSink(nullptr);
  node->VariableChanged(&node->exportToJson);
  EXPECT_TRUE(log.has("there is no file-name prompt to export with")) << log.text();

  requests.clear();
  materialnodeSetExportSink(&captureRequest);
  node->VariableChanged(&node->exportToJson);
  materialnodeSetExportSink(previous);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].nodeName, "Brass");
  EXPECT_EQ(requests[0].proposedPath, "Brass.mat.json");
  EXPECT_EQ(requests[0].text, CvarTreeToString(node->GetCvarTree()));
  const nlohmann::json parsed = nlohmann::json::parse(requests[0].text);
  EXPECT_EQ(parsed.value("branch_name", ""), "Brass");
  EXPECT_NE(requests[0].text.find("roughness"), std::string::npos);
  EXPECT_NE(requests[0].text.find("Override Shader"), std::string::npos);
  EXPECT_EQ(listener.count(), 1);  // only the switch of "Override Shader" above
}

}  // namespace
