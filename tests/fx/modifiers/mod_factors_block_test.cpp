// The value modifier factors as nodes: when the callback-written blocks are filled, the curve
// row, the variables as the registry, the inspector and the graph file see them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/atlas.h"
#include "fx/modifiers/fx_modifiers.h"
#include "fx/modifiers/modifier_base.h"
#include "fx/modifiers/modifierfactorcurvetransferfx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/gpu_fixture.h"
#include "support/test_paths.h"

namespace {

// A variable set before the frame: its name and the components written into value[].
struct Setting {
  const char* name;
  std::vector<float> value;
};

class ModFactorsBlockTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // Runs after GpuTest::SetUp and before any test body, so every lookup by type name in make()
    // happens after it.
    fx_modifiers_install();
  }
  void TearDown() override {
    // The nodes are destroyed here, before GpuTest::TearDown, so whatever they release is released
    // while the base fixture is still set up.
    nodes.clear();
    GpuTest::TearDown();
  }

  // Looks the type up by name, creates it through the registry and keeps it only if it is a
  // ModifierNode. On any failure it records a non-fatal failure and returns nullptr, so the
  // caller's ASSERT_NE ends the test. A created component of the wrong kind is deleted here
  // because nothing else owns it. On success ownership passes to `nodes`.
  ModifierNode* make(const char* typeName, const std::string& name) {
    const ComponentTypeInfo* info = component_registry_find(typeName);
    // EXPECT rather than ASSERT, since an ASSERT cannot return a value from a function that
    // returns a pointer.
    EXPECT_NE(info, nullptr) << typeName;
    if (!info) return nullptr;
    EngineComponent* created = component_registry_create(*info, name);
    auto* node = dynamic_cast<ModifierNode*>(created);
    EXPECT_NE(node, nullptr) << typeName << " is not a modifier node";
    if (!node) {
      delete created;
      return nullptr;
    }
    nodes.emplace_back(node);
    return node;
  }

  // Returns whatever CvarTreeFindVariable gives for the node's own tree; callers that dereference
  // it at once crash on an unknown name rather than fail.
  static Cvar* var(ModifierNode* node, const char* name) { return CvarTreeFindVariable(name, node->GetCvarTree()); }

  // One processed frame: Process, then the draw item's callback (when `drawn`) as the renderer
  // runs it for a Geometry pass instance.
  static void frame(ModifierNode* node, bool drawn) {
    // A fresh registry each call, so passes holds only this frame's items.
    RenderRegistry registry;
    node->Process(&registry, nullptr);
    // This ASSERT returns from frame() only; the calling test goes on with its next check.
    ASSERT_EQ(registry.passes.size(), 1u) << "every factor queues one draw item a frame";
    Matrix identity;
    MatrixIdentity(&identity);
    // memcmp compares bit for bit, so the matrix must be exactly identity, not merely close to it.
    EXPECT_EQ(std::memcmp(registry.passes[0].matrix.m, identity.m, sizeof identity.m), 0)
        << "value factors sit at the identity";
    // With `drawn` false the callback is never run, which stands for a frame in which no pass
    // instance schedules this node.
    if (drawn)
      registry.passes[0].callback(nullptr, &registry.passes[0].matrix, Renderer::Geometry, frameContextOfGlobals());
  }

  // memcpy copies the 4 bytes at a byte offset without casting the block pointer, so an unaligned
  // offset is still read correctly; offset + 4 must lie within BlockBytes().
  static int32_t intAt(const ModifierNode* node, uint32_t offset) {
    int32_t v;
    std::memcpy(&v, node->Block() + offset, 4);
    return v;
  }

  // Owns each node make() returns; unique_ptr deletes it through ModifierNode*.
  std::vector<std::unique_ptr<ModifierNode>> nodes;
};

// The three value factors written in their draw callback: Process leaves the block zero (as in a
// frame whose player schedules no pass instance of them); the first run of the draw item fills it.
// What each writes where is in the block table of modifier_base_test.cpp.
TEST_F(ModFactorsBlockTest, CallbackWrittenBlocksStayZeroUntilTheDrawItemRuns) {
  // Every setting is nonzero, so any field the callback writes from them differs from the zero
  // block.
  const std::vector<std::pair<const char*, std::vector<Setting>>> cases = {
      {"ModifierFactorInstanceID", {{"Modifier Function", {2}}, {"Multiplier", {3}}, {"Range", {4}}, {"Base", {5}}}},
      {"ModifierFactorHash", {{"Modifier Function", {2}}, {"Multiplier", {3}}, {"Range", {4}}, {"Base", {5}}}},
      {"ModifierFactorNormal", {{"Modifier Function", {2}}, {"Influence Scope", {1}}, {"Wrap Around", {1}}}},
  };
  for (const auto& [typeName, settings] : cases) {
    SCOPED_TRACE(typeName);
    ModifierNode* node = make(typeName, "n");
    ASSERT_NE(node, nullptr);
    // Only component 0 of each setting is written.
    for (const Setting& s : settings) var(node, s.name)->value[0] = s.value[0];
    // The zero reference is as long as this node's block, so the comparisons cover every byte.
    const std::vector<uint8_t> zero(node->BlockBytes(), 0);
    // Process alone must leave each byte zero.
    frame(node, false);
    EXPECT_EQ(std::vector<uint8_t>(node->Block(), node->Block() + node->BlockBytes()), zero);
    // Only one nonzero byte is needed to pass; which bytes change is not checked here.
    frame(node, true);
    EXPECT_NE(std::vector<uint8_t>(node->Block(), node->Block() + node->BlockBytes()), zero);
  }
}

struct ClassCase {
  const char* typeName;
  const char* className;
  // The registry index; the test reads the category back through component_registry_at at this
  // index.
  int typeIndex;
  uint32_t bufferBytes;               // the block size rounded up to 16
  const char* call;                   // in the code snippet, "{Name}" as published
  std::vector<const char*> includes;  // in the declarations, in order
  const char* paramsStruct;
  bool storage;                    // a "buffer" block rather than a "uniform" one
  std::vector<Setting> variables;  // in registration (and file) order, with their defaults
};

// What the registry, the inspector, the graph file and the consumers see of each class.
TEST_F(ModFactorsBlockTest, ClassesAsTheRegistryAndConsumersSeeThem) {
  // Block sizes follow the rounding noted above, for example 16 for MulAdd, 32 for WaveTransfer
  // and 48 for QuantizePosition.
  const std::vector<ClassCase> cases = {
      {"ModifierFactorMulAdd",
       "modifierfactormuladdfx",
       88,
       16,
       "modifier_factor_mul_add({Name}_params, modifier_factor);",
       {"shaders/modifier_factor/mul_add_factor_inl.comp"},
       "ModifierFactorMulAdd_Params",
       false,
       {{"Multiply", {1}}, {"Add", {0}}}},
      {"ModifierFactorClamp",
       "modifierfactorclampfx",
       89,
       16,
       "modifier_factor_clamp({Name}_params, modifier_factor);",
       {"shaders/modifier_factor/clamp_factor_inl.comp"},
       "ModifierFactorClamp_Params",
       false,
       {{"Lower Bound Enable", {1}}, {"Lower Bound", {0}}, {"Upper Bound Enable", {1}}, {"Upper Bound", {1}}}},
      {"ModifierFactorWrap",
       "modifierfactorwrapfx",
       91,
       16,
       "modifier_factor_wrap({Name}_params, modifier_factor);",
       {"shaders/modifier_factor/wrap_factor_inl.comp"},
       "ModifierFactorWrap_Params",
       true,
       {{"Min", {0}}, {"Max", {1}}}},
      {"ModifierFactorWaveTransfer",
       "modifierfactorwavetransferfx",
       92,
       32,
       "modifier_factor_wave_transfer({Name}_params, modifier_factor);",
       {"shaders/modifier_factor/wave_transfer_factor_inl.comp"},
       "ModifierFactorWaveTransfer_Params",
       false,
       {{"Wave Type", {0}}, {"Frequency", {1}}, {"Phase Shift", {0}}, {"Amplitude", {1}}, {"Base Value", {0}}}},
      {"ModifierFactorCurveTransfer",
       "modifierfactorcurvetransferfx",
       93,
       32,
       "modifier_factor_curve_transfer({Name}_params, modifier_factor);",
       {"shaders/materials/commons_curves.glsl", "shaders/modifier_factor/curve_transfer_factor_inl.comp"},
       "ModifierFactorCurveTransfer_Params",
       false,
       {{"Curve", {}},
        {"Input Range Min", {0}},
        {"Input Range Max", {1}},
        {"Output Amplitude", {1}},
        {"Output Base Value", {0}}}},
      {"ModifierFactorInstanceID",
       "modifierfactorinstanceidfx",
       96,
       16,
       "modifier_factor_instance_id({Name}_params, modifier_factor);",
       {"shaders/modifier_factor/instance_id_factor_inl.comp"},
       "ModifierFactorInstanceID_Params",
       true,
       {{"Modifier Function", {0}}, {"Multiplier", {1}}, {"Range", {1}}, {"Base", {0}}, {"Info", {}}}},
      {"ModifierFactorHash",
       "modifierfactorhashfx",
       97,
       16,
       "modifier_factor_hash({Name}_params, modifier_factor);",
       {"shaders/modifier_factor/hash_factor_inl.comp"},
       "ModifierFactorHash_Params",
       true,
       {{"Modifier Function", {0}}, {"Multiplier", {1}}, {"Range", {1}}, {"Base", {0}}}},
      {"ModifierFactorQuantizePosition",
       "modifierfactorquantizepositionfx",
       98,
       48,
       "modifier_factor_quantize_position({Name}_params, modifier_factor, cs_transforms);",
       {"shaders/modifier_factor/quantize_position_factor_inl.comp"},
       "ModifierFactorQuantizePosition_Params",
       false,
       {{"Step", {1, 1, 1}}, {"Offset", {0, 0, 0}}, {"Quantize X", {1}}, {"Quantize Y", {1}}, {"Quantize Z", {1}}}},
      {"ModifierFactorRangeRemap",
       "modifierfactorrangeremapfx",
       99,
       32,
       "modifier_factor_range_remap({Name}_params, modifier_factor);",
       {"shaders/modifier_factor/rangeremap_factor_inl.comp"},
       "ModifierFactorRangeRemap_Params",
       false,
       {{"Input Min", {0}},
        {"Input Max", {1}},
        {"Output Min", {0}},
        {"Output Max", {1}},
        {"Min Out Of Bounds", {0}},
        {"Max Out Of Bounds", {0}}}},
      {"ModifierFactorNormal",
       "modifierfactornormalfx",
       100,
       32,
       "modifier_factor_normal({Name}_params, modifier_factor, cs_transforms);",
       {"shaders/modifier_factor/normal_factor_inl.comp"},
       "ModifierFactorNormal_Params",
       false,
       {{"Modifier Function", {0}}, {"Influence Scope", {0}}, {"Direction", {0, 1, 0}}, {"Wrap Around", {0}}}},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.typeName);
    ModifierNode* node = make(c.typeName, "node");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->typeIndex, c.typeIndex);
    EXPECT_EQ(component_registry_at(c.typeIndex)->category, ComponentCategory::ModifierFactor);
    EXPECT_EQ(node->GetTypeName(), c.typeName);

    // Published from creation, under "{class}/{node}".
    ASSERT_NE(node->record, nullptr);
    // For MulAdd this is "modifierfactormuladdfx/node".
    EXPECT_EQ(node->record->name, std::string(c.className) + "/node");
    // The record points at the node's own params, not at a separate copy.
    EXPECT_EQ(node->record->params, node->params);
    EXPECT_EQ(node->BlockBytes(), c.bufferBytes);
    // "{Name}" stays literal in the snippet, for example
    // "\n\n{\n\tmodifier_factor_mul_add({Name}_params, modifier_factor);\n}\n\n".
    EXPECT_EQ(node->record->code, std::string("\n\n{\n\t") + c.call + "\n}\n\n");
    std::string declarations = "\n\n";
    // One include line per entry, in table order; CurveTransfer has commons_curves.glsl before its
    // own file.
    for (const char* include : c.includes) declarations += std::string("#include <") + include + ">\n";
    // For Wrap this ends in "layout (std140, row_major) buffer
    // {Name}\n{\n\tModifierFactorWrap_Params {Name}_params;\n};\n\n".
    declarations += std::string("\nlayout (std140, row_major) ") + (c.storage ? "buffer" : "uniform") +
                    " {Name}\n{\n\t" + c.paramsStruct + " {Name}_params;\n};\n\n";
    EXPECT_EQ(node->record->declarations, declarations);

    // No transform of its own: no gizmo, no place in the hierarchy, even when the graph loader
    // offers the child and entity pins.
    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    // Only the return value is checked; what the three pointers hold afterwards is not.
    EXPECT_FALSE(node->GetTransformVariables(position, rotation, scale));
    // The pins are requested first, so the null checks below show the requests were ignored.
    node->AddChildInputPin();
    node->AddEntityOutputPin();
    EXPECT_EQ(node->childPin, nullptr);
    EXPECT_EQ(node->entityPin, nullptr);
    // Exactly one output, named "mf", and no inputs.
    ASSERT_EQ(node->allOutputs.size(), 1u);
    EXPECT_EQ(node->allOutputs[0]->name, "mf");
    EXPECT_TRUE(node->allInputs.empty());

    const CvarTreeNode* branch = node->GetCvarTree();
    // Variables are matched by index, so a variable added or reordered in the class breaks this
    // count or the names below.
    ASSERT_EQ(branch->cvars.size(), c.variables.size());
    for (size_t i = 0; i < c.variables.size(); ++i) {
      const Cvar* cvar = branch->cvars[i];
      EXPECT_EQ(cvar->name, c.variables[i].name) << i;
      // Only the listed components are compared, so "Curve" and "Info", with empty vectors, are
      // checked by name alone.
      for (size_t k = 0; k < c.variables[i].value.size(); ++k)
        EXPECT_EQ(cvar->value[k], c.variables[i].value[k]) << cvar->name << " component " << k;
    }
  }

  // The option lists of the class's own enums, in the order the shader reads their indices.
  auto options = [&](const char* typeName, const char* variable) {
    std::vector<std::string> out;
    ModifierNode* node = make(typeName, "options");
    // Walks a null-terminated option list; a null list gives an empty vector.
    for (const char** o = var(node, variable)->enum_options; o && *o; ++o) out.emplace_back(*o);
    return out;
  };
  EXPECT_EQ(options("ModifierFactorWaveTransfer", "Wave Type"),
            (std::vector<std::string>{"Sine", "Triangle", "Square"}));
  // Both out-of-bounds variables share one option list.
  const std::vector<std::string> bounds = {"Clamp", "Wrap", "Keep", "Set To Zero", "Set To One"};
  EXPECT_EQ(options("ModifierFactorRangeRemap", "Min Out Of Bounds"), bounds);
  EXPECT_EQ(options("ModifierFactorRangeRemap", "Max Out Of Bounds"), bounds);
  EXPECT_EQ(options("ModifierFactorNormal", "Influence Scope"), (std::vector<std::string>{"Per Instance", "Global"}));
}

TEST_F(ModFactorsBlockTest, CurveTransferTakesANewAtlasRowEveryFrame) {
  // Rows are reset before the first frame, so rows[0] is the first row handed out.
  curveAtlasResetRows();
  ModifierNode* node = make("ModifierFactorCurveTransfer", "curve");
  ASSERT_NE(node, nullptr);
  std::vector<int> rows;
  for (int i = 0; i < 2; ++i) {
    // The draw callback never runs here, so the row read below was written during Process.
    frame(node, false);
    rows.push_back(intAt(node, modifierfactorcurvetransferfx::kCurveRow));
  }
  EXPECT_GE(rows[0], 0);
  // No reset happens between the two frames, so two Process calls take two different rows.
  EXPECT_NE(rows[0], rows[1]) << "rows are handed out per call within a frame";
  // After a reset the next Process takes the same row as the first frame did.
  curveAtlasResetRows();
  frame(node, false);
  EXPECT_EQ(intAt(node, modifierfactorcurvetransferfx::kCurveRow), rows[0])
      << "a new frame starts from the first row again";
}

TEST_F(ModFactorsBlockTest, AnimatableVariablesAreMarked) {
  struct Case {
    const char* typeName;
    // Variables whose animatable flag must be set.
    std::vector<const char*> animatable;
    // Variables whose animatable flag must be clear.
    std::vector<const char*> fixed;
  };
  const std::vector<Case> cases = {
      {"ModifierFactorMulAdd", {"Multiply", "Add"}, {}},
      {"ModifierFactorClamp", {"Lower Bound", "Upper Bound"}, {"Lower Bound Enable", "Upper Bound Enable"}},
      {"ModifierFactorCurveTransfer",
       {"Output Amplitude", "Output Base Value"},
       {"Curve", "Input Range Min", "Input Range Max"}},
      {"ModifierFactorInstanceID", {"Multiplier", "Range", "Base"}, {"Modifier Function", "Info"}},
      {"ModifierFactorQuantizePosition", {"Step", "Offset", "Quantize X", "Quantize Y", "Quantize Z"}, {}},
      {"ModifierFactorRangeRemap", {"Input Min", "Output Max"}, {"Min Out Of Bounds", "Max Out Of Bounds"}},
      {"ModifierFactorNormal", {"Direction"}, {"Modifier Function", "Influence Scope", "Wrap Around"}},
      {"ModifierFactorWaveTransfer", {"Wave Type", "Frequency", "Base Value"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeName);
    ModifierNode* node = make(c.typeName, "a");
    ASSERT_NE(node, nullptr);
    for (const char* name : c.animatable) {
      // ASSERT, so an unknown name stops the case instead of dereferencing null on the next line.
      ASSERT_NE(var(node, name), nullptr) << name;
      EXPECT_TRUE(var(node, name)->animatable) << name;
    }
    for (const char* name : c.fixed) {
      ASSERT_NE(var(node, name), nullptr) << name;
      EXPECT_FALSE(var(node, name)->animatable) << name;
    }
  }
}

// The graph file round trip of the instance id node: "Info" is not stored and comes back from
// the class, while the stored variables come back as saved.
class ModFactorsGraphTest : public ModFactorsBlockTest {
 protected:
  // The data base path points at the temp dir before the project is made current, so the Save and
  // Load calls in the test resolve against the temp dir; the old base is kept for TearDown.
  void SetUp() override {
    ModFactorsBlockTest::SetUp();
    savedBase = assetBasePath;
    dataSetBasePath(assets.str().c_str());
    project = new Project("test");
    projectMakeCurrent(project);
  }
  // The reverse of SetUp: the components are deleted while the project is still current, then the
  // project is unset, its two containers and the project itself are deleted, and the old base path
  // is restored.
  void TearDown() override {
    clear();
    projectMakeCurrent(nullptr);
    delete project->components;
    delete project->resources;
    delete project;
    dataSetBasePath(savedBase.c_str());
    ModFactorsBlockTest::TearDown();
  }
  // Deletes the components but keeps the container, so a following Load fills an empty list.
  void clear() {
    for (EngineComponent* c : *project->components) delete c;
    project->components->clear();
  }
  testpaths::TempDir assets;
  std::string savedBase;
  Project* project = nullptr;
};

TEST_F(ModFactorsGraphTest, InstanceIdInfoIsNotSavedAndComesBackAfterAReload) {
  const ComponentTypeInfo* info = component_registry_find("ModifierFactorInstanceID");
  ASSERT_NE(info, nullptr);
  // Not made through make(), so `nodes` does not own it; clear() deletes it from the project's
  // components.
  EngineComponent* node = component_registry_create(*info, "ids");
  ASSERT_NE(node, nullptr);
  currentComponents->push_back(node);
  // The expected text holds the two percent signs exactly as written.
  const std::string formula = "Formula: v = ((instance_id * multiplier) %% range) + base";
  Cvar* text = CvarTreeFindVariable("Info", node->GetCvarTree());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, formula);
  // Both the text and Multiplier are changed, so each one's value after the reload shows whether
  // it came from the file or from the class.
  text->text = "edited";
  CvarTreeFindVariable("Multiplier", node->GetCvarTree())->value[0] = 4.0f;

  std::filesystem::create_directories(assets.path / "projects/test");
  // Save is given the full path, while Load below is given the path relative to the data base path
  // set in SetUp.
  ASSERT_TRUE(Graph::Save(assets.str() + "projects/test/graph.json"));
  const std::string file = testpaths::read_file(assets.path / "projects/test/graph.json");
  // Neither the variable's name nor its edited text may appear anywhere in the file.
  EXPECT_EQ(file.find("Info"), std::string::npos) << file;
  EXPECT_EQ(file.find("edited"), std::string::npos);

  // The list is emptied first, so the single component counted after Load comes from the file.
  clear();
  ASSERT_TRUE(Graph::Load("projects/test/graph.json"));
  ASSERT_EQ(currentComponents->size(), 1u);
  EngineComponent* loaded = (*currentComponents)[0];
  EXPECT_EQ(loaded->GetTypeName(), "ModifierFactorInstanceID");
  EXPECT_EQ(CvarTreeFindVariable("Info", loaded->GetCvarTree())->text, formula);
  EXPECT_FLOAT_EQ(CvarTreeFindVariable("Multiplier", loaded->GetCvarTree())->value[0], 4.0f);

  // A file that does store a text (written by hand, or by a build that saved it) changes nothing.
  clear();
  const std::string anchor = "\"variables\": [";
  // The search starts at "branch_name", so the entry goes into the variables array that follows
  // it. The inserted entry ends in a comma, which relies on that array already holding saved
  // variables.
  const size_t at = file.find(anchor, file.find("\"branch_name\""));
  ASSERT_NE(at, std::string::npos);
  std::string stored = file;
  stored.insert(at + anchor.size(), R"({"name": "Info", "type": 12, "value": {"text": "stale"}},)");
  testpaths::write_file(assets.path / "projects/test/graph.json", stored);
  ASSERT_TRUE(Graph::Load("projects/test/graph.json"));
  ASSERT_EQ(currentComponents->size(), 1u);
  // The stale text in the file is ignored, and the class's formula comes back.
  EXPECT_EQ(CvarTreeFindVariable("Info", (*currentComponents)[0]->GetCvarTree())->text, formula);
}

}  // namespace
