// The custom, UV, Gerstner waves and colorize vertex modifiers on the host copies of their
// parameter buffers (the device is up so uploads are real): records complete from creation, the
// block tables, the direction table and octave clamp, the UV matrix, the gradient fallback, and
// when the custom and UV nodes make their consumers regenerate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/graph/resource.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/atlas.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/resource_records.h"
#include "fx/modifiers/fx_modifiers.h"
#include "fx/modifiers/vertexmodifiercolorizefx.h"
#include "fx/modifiers/vertexmodifiercustomfx.h"
#include "fx/modifiers/vertexmodifiergerstnerwavesfx.h"
#include "fx/modifiers/vertexmodifieruvfx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/gpu_fixture.h"
#include "support/matrices.h"

namespace {

// A consumer with a "vm" input that counts the notifications it receives.
class CountingConsumer : public EngineComponent {
 public:
  explicit CountingConsumer(const std::string& name) : EngineComponent(1, name), tree(name, nullptr) {
    vm = AddInputPin("vm", {ResourceType_VertexModifier, ResourceType_ModifierFactor}, true);
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void InputChanged(int pin) override {
    if (pin == vm->id) ++notified;
  }
  CvarTreeNode tree;
  InputPin* vm = nullptr;
  int notified = 0;
};

// A project of its own, current for the test, holding the nodes and a consumer linked to them.
class VertexValuesTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    saved = currentProject;
    project = std::make_unique<Project>("vm_values");
    projectMakeCurrent(project.get());
    consumer = new CountingConsumer("Consumer");
    currentComponents->push_back(consumer);
  }
  void TearDown() override {
    for (EngineComponent* c : *currentComponents) delete c;
    currentComponents->clear();
    for (auto& [name, record] : currentResources->resources) delete record;
    currentResources->resources.clear();
    projectMakeCurrent(saved);
    delete project->components;
    delete project->resources;
    debugDrawClear();
    GpuTest::TearDown();
  }
  // A node of class T in the project, linked to the consumer's "vm" input.
  template <class T>
  T* add(const std::string& name) {
    auto* node = static_cast<T*>(T::Create(name));
    currentComponents->push_back(node);
    consumer->vm->links.push_back(node->output->id);
    return node;
  }

  std::unique_ptr<Project> project;
  Project* saved = nullptr;
  CountingConsumer* consumer = nullptr;
};

float floatAt(const ModifierNode& node, uint32_t offset) {
  float v;
  std::memcpy(&v, node.Block() + offset, 4);
  return v;
}
int32_t intAt(const ModifierNode& node, uint32_t offset) {
  int32_t v;
  std::memcpy(&v, node.Block() + offset, 4);
  return v;
}
std::vector<uint8_t> blockBytes(const ModifierNode& node) {
  return std::vector<uint8_t>(node.Block(), node.Block() + node.BlockBytes());
}
// Processes a spatial node and runs its one draw item with `world` (its own L when null).
void processAndDraw(ModifierNode* node, const Matrix* world = nullptr) {
  RenderRegistry registry;
  node->Process(&registry, nullptr);
  ASSERT_EQ(registry.passes.size(), 1u);
  const Matrix w = world ? *world : registry.passes[0].matrix;
  registry.passes[0].callback(nullptr, &w, Renderer::Deferred, frameContextOfGlobals());
}

}  // namespace

// Every class is installed under its type and, from creation on, publishes a record a consumer
// can splice: the buffer, the snippets (the custom node: its program and its own struct).
TEST_F(VertexValuesTest, RecordsAreCompleteFromCreation) {
  fx_modifiers_install();
  const struct {
    int typeIndex;
    const char* typeName;
    const char* className;
    uint32_t bufferSize;
    bool spatial;
    const char* include;  // null: none
  } cases[] = {
      {58, "VertexModifierCustom", "vertexmodifiercustomfx", 48, false, nullptr},
      {59, "VertexModifierUV", "vertexmodifieruvfx", 80, true, "shaders/vertex_modifiers/uv_modifier.glsl"},
      {62, "VertexModifierGerstnerWaves", "vertexmodifiergerstnerwavesfx", 992, true,
       "shaders/vertex_modifiers/gerstner_waves_modifier.glsl"},
      {63, "VertexModifierColorize", "vertexmodifiercolorizefx", 48, false,
       "shaders/vertex_modifiers/colorize_modifier.glsl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.className);
    const ComponentTypeInfo* info = component_registry_find(c.typeName);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(component_registry_index(info), c.typeIndex);
    EXPECT_EQ(info->category, ComponentCategory::Geometry);
    std::unique_ptr<EngineComponent> component(component_registry_create(*info, "n"));
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->GetTypeName(), c.typeName);
    auto* node = dynamic_cast<ModifierNode*>(component.get());
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->record, nullptr);
    EXPECT_EQ(node->record->type, ResourceType_VertexModifier);
    EXPECT_EQ(node->record->name, std::string(c.className) + "/n");
    ASSERT_EQ(node->outputs.size(), 1u);
    EXPECT_EQ(node->outputs[0]->name, "vm");
    EXPECT_EQ(node->outputs[0]->type, ResourceType_VertexModifier);
    ASSERT_NE(node->params, nullptr);
    EXPECT_EQ(node->record->params, node->params);
    EXPECT_EQ(node->params->size, c.bufferSize);
    EXPECT_FALSE(node->record->declarations.empty());
    if (c.include) {
      EXPECT_NE(node->record->declarations.find(std::string("#include <") + c.include + ">"), std::string::npos);
      EXPECT_EQ(node->record->code, node->modifierClass.code);
      EXPECT_EQ(node->record->code.rfind("\n\n{\n\tvertex_modifier_", 0), 0u);
    } else {
      EXPECT_EQ(node->record->code, "\n\n") << "the default program";
      EXPECT_EQ(node->record->declarations.find("#include"), std::string::npos);
      EXPECT_NE(node->record->declarations.find("struct {Name}Params\n{\n\tvec3 param0;"), std::string::npos);
    }
    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    EXPECT_EQ(node->GetTransformVariables(position, rotation, scale), c.spatial);
    RenderRegistry registry;
    node->Process(&registry, nullptr);
    EXPECT_EQ(registry.passes.size(), c.spatial ? 1u : 0u) << "only the spatial classes queue a draw item";
  }
}

// The direction table: the first direction at the default randomization, (0, 1) everywhere at 0,
// the whole circle at 1, the same table for two nodes; the octave clamp; "Shift", "Override
// Mode" and "Override Original" change no byte.
TEST_F(VertexValuesTest, GerstnerDirectionsAndOctaves) {
  using G = vertexmodifiergerstnerwavesfx;
  G* a = add<G>("A");
  G* b = add<G>("B");
  processAndDraw(a);
  processAndDraw(b);
  EXPECT_NEAR(floatAt(*a, G::kDirectionTable), 0.058978f, 1e-6f);
  EXPECT_NEAR(floatAt(*a, G::kDirectionTable + 4), 0.998259f, 1e-6f);
  EXPECT_EQ(blockBytes(*a), blockBytes(*b)) << "the generator starts afresh at every write";
  const std::vector<uint8_t> first = blockBytes(*a);
  processAndDraw(a);
  EXPECT_EQ(blockBytes(*a), first) << "and between writes";
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(floatAt(*a, G::kPhase + 4 * i), 0.0f);
  EXPECT_EQ(floatAt(*a, G::kWaveLength), 0.01f);
  EXPECT_EQ(floatAt(*a, G::kWaveSteepness), 0.5f);
  EXPECT_EQ(intAt(*a, G::kWaveOctaves), 4);
  EXPECT_EQ(floatAt(*a, G::kWaveOctaveScale), 0.7173f);
  for (uint32_t at = 956; at < 972; ++at) EXPECT_EQ(a->Block()[at], 0u) << at;

  a->randomization.value[0] = 0.0f;
  processAndDraw(a);
  for (int k = 0; k < G::kDirections; ++k) {
    EXPECT_EQ(floatAt(*a, G::kDirectionTable + 8u * uint32_t(k)), 0.0f) << k;
    EXPECT_EQ(floatAt(*a, G::kDirectionTable + 8u * uint32_t(k) + 4), 1.0f) << k;
  }
  a->randomization.value[0] = 1.0f;
  processAndDraw(a);
  int facingBack = 0;
  for (int k = 0; k < G::kDirections; ++k) {
    const float s = floatAt(*a, G::kDirectionTable + 8u * uint32_t(k));
    const float c = floatAt(*a, G::kDirectionTable + 8u * uint32_t(k) + 4);
    EXPECT_NEAR(s * s + c * c, 1.0f, 1e-5f) << k;
    facingBack += c < 0.0f;
  }
  EXPECT_GT(facingBack, 8) << "randomization 1 spreads the directions over the whole circle";

  const struct {
    float stored;
    int written;
  } octaves[] = {{0.0f, 1}, {500.0f, 128}, {7.9f, 7}, {-3.0f, 1}, {128.0f, 128}, {1.0f, 1}, {NAN, 1}};
  for (const auto& o : octaves) {
    a->waveOctaves.value[0] = o.stored;
    processAndDraw(a);
    EXPECT_EQ(intAt(*a, G::kWaveOctaves), o.written) << o.stored;
  }

  const std::vector<uint8_t> before = blockBytes(*a);
  a->shift.value[0] = 3.0f;
  a->shift.value[1] = -2.0f;
  a->overrideMode.value[0] = 3.0f;
  a->overrideOriginal.value[0] = 1.0f;
  a->scale.value[0] = 5.0f;
  processAndDraw(a);
  EXPECT_EQ(blockBytes(*a), before);
}

// The fields after the transform block, and the transform block from W and L.
TEST_F(VertexValuesTest, GerstnerBlockFields) {
  using G = vertexmodifiergerstnerwavesfx;
  G* g = add<G>("G");
  const float position[3] = {1, 2, 3}, domain[3] = {2, 3, 4}, strength[3] = {0.5f, 1.5f, 2.5f};
  for (int k = 0; k < 3; ++k) {
    g->position.value[k] = position[k];
    g->domainScale.value[k] = domain[k];
    g->strength.value[k] = strength[k];
  }
  g->phase.value[0] = 12.5f;
  g->waveLength.value[0] = 3.0f;
  g->waveSteepness.value[0] = 0.25f;
  g->waveOctaveScale.value[0] = 0.5f;
  const Matrix parent = translation(0, 10, 0);
  Matrix world;
  MatrixMultiply(g->LocalTransform(), &world, parent);
  processAndDraw(g, &world);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(floatAt(*g, G::kPhase + 4 * i), 12.5f);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(floatAt(*g, G::kDomainScale + 4 * k), domain[k]);
    EXPECT_EQ(floatAt(*g, G::kStrength + 4 * k), strength[k]);
    EXPECT_EQ(floatAt(*g, G::kPosition + 4 * k), position[k]);
  }
  EXPECT_EQ(floatAt(*g, G::kWaveLength), 3.0f);
  EXPECT_EQ(floatAt(*g, G::kWaveSteepness), 0.25f);
  EXPECT_EQ(floatAt(*g, G::kWaveOctaveScale), 0.5f);
  // W at 64 follows the parent; L at 128 stays the node's own; P at 256 is the parent's move.
  EXPECT_EQ(floatAt(*g, 64 + 4 * 7), 12.0f);
  EXPECT_EQ(floatAt(*g, 128 + 4 * 7), 2.0f);
  EXPECT_NEAR(floatAt(*g, 256 + 4 * 7), 10.0f, 1e-5f);
}

// The UV matrix for scale, shift and rotation cases; W never reaches the block; the two ints.
TEST_F(VertexValuesTest, UvMatrixRows) {
  vertexmodifieruvfx* uv = add<vertexmodifieruvfx>("UV");
  const struct {
    const char* label;
    float scale[2], shift[2], rotation[3];
    float rows[16];
  } cases[] = {
      {"scale and shift", {2, 3}, {0.5f, 0}, {0, 0, 0}, {2, 0, 0, 0.5f, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"identity", {1, 1}, {0, 0}, {0, 0, 0}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      // 90 degrees about z: u' = -v, v' = u, then the shift.
      {"quarter turn", {1, 1}, {0.25f, -1}, {0, 0, 90}, {0, -1, 0, 0.25f, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (int k = 0; k < 2; ++k) uv->scale.value[k] = c.scale[k], uv->shift.value[k] = c.shift[k];
    for (int k = 0; k < 3; ++k) uv->rotation.value[k] = c.rotation[k];
    for (const Matrix& w : {translation(0, 0, 0), translation(5, -7, 9)}) {
      processAndDraw(uv, &w);
      for (uint32_t i = 0; i < 16; ++i)
        EXPECT_NEAR(floatAt(*uv, vertexmodifieruvfx::kUvMatrix + 4 * i), c.rows[i], 1e-6f) << "element " << i;
    }
  }
  uv->overrideOriginal.value[0] = 0.7f;
  uv->overrideMode.value[0] = 3.0f;
  processAndDraw(uv);
  EXPECT_EQ(intAt(*uv, vertexmodifieruvfx::kOverrideOriginal), 1);
  EXPECT_EQ(intAt(*uv, vertexmodifieruvfx::kOverrideMode), 3);
  EXPECT_EQ(uv->BlockBytes(), 80u);
  // L carries the scale, with a zero z scale, and the position.
  uv->position.value[1] = 4.0f;
  for (int k = 0; k < 3; ++k) uv->rotation.value[k] = 0.0f;
  const Matrix l = uv->LocalTransform();
  EXPECT_EQ(l.m[0], 1.0f);
  EXPECT_EQ(l.m[5], 1.0f);
  EXPECT_EQ(l.m[10], 0.0f);
  EXPECT_EQ(l.m[7], 4.0f);
}

// A missing gradient (empty name, no such resource, another type, a record without a gradient)
// writes row -1 and "Use Gradient" 0; a gradient in the atlas writes its row.
TEST_F(VertexValuesTest, ColorizeGradientFallback) {
  using C = vertexmodifiercolorizefx;
  C* node = add<C>("Tint");
  Gradient gradient;
  gradient.keys = {GradientKey{1, 0, 0, 1, 0}, GradientKey{0, 0, 1, 1, 1}};
  gradientAtlasUpdate({nullptr, nullptr, &gradient});
  ASSERT_EQ(gradient.atlasRow, 2);
  auto* ramp = new GradientResource("ramp");
  ramp->gradient = &gradient;
  auto* empty = new GradientResource("empty");
  auto* texture = new TextureResource("picture");
  for (Resource* r : std::initializer_list<Resource*>{ramp, empty, texture})
    ASSERT_TRUE(resInsert(currentResources, r));

  node->useGradient.value[0] = 1.0f;
  const struct {
    const char* name;
    int row, use;
  } cases[] = {{"", -1, 0}, {"nowhere", -1, 0}, {"picture", -1, 0}, {"empty", -1, 0}, {"ramp", 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node->colorGradient.text = c.name;
    node->Process(nullptr, nullptr);
    EXPECT_EQ(intAt(*node, C::kGradientRow), c.row);
    EXPECT_EQ(intAt(*node, C::kUseGradient), c.use);
  }
  node->useGradient.value[0] = 0.0f;
  node->Process(nullptr, nullptr);
  EXPECT_EQ(intAt(*node, C::kUseGradient), 0) << "off stays off with a gradient";
  EXPECT_EQ(intAt(*node, C::kGradientRow), 2);

  const float red[4] = {1, 0, 0, 1};
  for (int k = 0; k < 4; ++k) node->color.value[k] = red[k];
  node->alpha.value[0] = 0.25f;
  node->colorBlend.value[0] = 0.5f;
  node->alphaBlend.value[0] = 0.75f;
  node->mixingMode.value[0] = 2.0f;
  node->Process(nullptr, nullptr);
  EXPECT_EQ(floatAt(*node, C::kColor), 1.0f);
  EXPECT_EQ(floatAt(*node, C::kColor + 4), 0.0f);
  EXPECT_EQ(floatAt(*node, C::kAlpha), 0.25f);
  EXPECT_EQ(floatAt(*node, C::kColorBlend), 0.5f);
  EXPECT_EQ(floatAt(*node, C::kAlphaBlend), 0.75f);
  EXPECT_EQ(intAt(*node, C::kMixingMode), 2);
  EXPECT_FALSE(node->color.has_alpha);
}

// Five bursts of edits less than 50 processed frames apart publish the final program once, 50
// processed frames after the last edit, and notify the consumer once; the parameters reach the
// block every frame without any rebuild; a loaded node publishes at once without notifying.
TEST_F(VertexValuesTest, CustomProgramSettlesBeforePublishing) {
  using C = vertexmodifiercustomfx;
  C* custom = add<C>("Custom");
  const std::string initial = custom->record->code;
  int frames = 0, publications = 0, lastPublicationFrame = -1;
  std::string published = initial;
  auto step = [&] {
    custom->Process(nullptr, nullptr);
    ++frames;
    if (custom->record->code != published) {
      published = custom->record->code;
      ++publications;
      lastPublicationFrame = frames;
    }
  };
  int lastEditFrame = 0;
  for (int burst = 0; burst < 5; ++burst) {
    for (int edit = 0; edit < 3; ++edit) {
      custom->program.text = "\n\tvtx_input.pos.y += " + std::to_string(burst) + "." + std::to_string(edit) + ";\n";
      custom->VariableChanged(&custom->program);
      lastEditFrame = frames;
      step();
    }
    for (int i = 0; i < 30; ++i) step();
  }
  EXPECT_EQ(publications, 0) << "nothing while the edits go on";
  EXPECT_EQ(consumer->notified, 0);
  while (frames < lastEditFrame + 80) step();
  EXPECT_EQ(publications, 1);
  EXPECT_EQ(lastPublicationFrame, lastEditFrame + C::kSettleFrames);
  EXPECT_EQ(consumer->notified, 1);
  EXPECT_EQ(custom->record->code, "\n\tvtx_input.pos.y += 4.2;\n");
  EXPECT_EQ(custom->Countdown(), 0);

  // "Param 1" changes reach the block in the same frame and never notify.
  for (int i = 0; i < 3; ++i) {
    custom->param1.value[0] = float(i + 1);
    custom->VariableChanged(&custom->param1);
    custom->Process(nullptr, nullptr);
    EXPECT_EQ(floatAt(*custom, C::kParam1), float(i + 1));
  }
  for (int i = 0; i < 60; ++i) custom->Process(nullptr, nullptr);
  EXPECT_EQ(consumer->notified, 1);
  EXPECT_EQ(floatAt(*custom, 12), 0.0f) << "padding stays zero";

  // Loaded: the saved program is published at once, and nobody is told.
  custom->program.text = "\n\tvtx_input.pos.x += 1.0;\n";
  custom->VariablesLoaded();
  EXPECT_EQ(custom->record->code, custom->program.text);
  EXPECT_EQ(custom->record->params, custom->params);
  for (int i = 0; i < 60; ++i) custom->Process(nullptr, nullptr);
  EXPECT_EQ(consumer->notified, 1);
}

// "Stage" notifies the consumers at once; the other UV variables do not.
TEST_F(VertexValuesTest, UvStageNotifiesItsConsumers) {
  vertexmodifieruvfx* uv = add<vertexmodifieruvfx>("UV");
  for (Cvar* c : {&uv->shift, &uv->scale, &uv->rotation, &uv->position, &uv->overrideMode}) uv->VariableChanged(c);
  EXPECT_EQ(consumer->notified, 0);
  uv->stage.value[0] = 0.0f;
  uv->VariableChanged(&uv->stage);
  EXPECT_EQ(consumer->notified, 1);
}
