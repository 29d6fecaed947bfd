// The value nodes: their formulas, the "Values" text, the mask a bound variable is fed through,
// the noise tables and the quantizer's zero step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "fx/image/fx_image.h"
#include "fx/image/perlin_noise.h"
#include "fx/image/value_node.h"

namespace {

// A root node with a float3 variable exposed as an input, as a user exposes one to feed it.
class ValueConsumer : public EngineComponent {
 public:
  // Registers a float3 "target" starting at (-1, -2, -3) in the node's own tree, then marks it
  // graph-exposed and exposes it, so exposedInputs gets the one entry the tests link to a value
  // output. The distinct start values show which components a mask leaves alone: y staying -2
  // means it was never written.
  explicit ValueConsumer(const std::string& n) : EngineComponent(67, n), tree(n, nullptr) {
    tree.owner = this;
    const float start[3] = {-1, -2, -3};
    CvarTreeRegisterFloat3(&target, "target", start, 2, &tree);
    target.graph_exposed = true;
    ExposeVariable(&target);
  }
  // CvarTreeFindVariable searches this member tree when the fixture's set() looks a variable up by
  // name.
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  bool IsProcessedOnDemand() override { return false; }
  CvarTreeNode tree;
  Cvar target;
};

// Each test gets a fresh current project; every component appended to it, including consumers made
// with new, is deleted in TearDown.
class ValueNodeTest : public ::testing::Test {
 protected:
  // fx_image_install runs before any lookup so that make() can find the value node types by name.
  // The project is made current so that component_list_append adds to it.
  void SetUp() override {
    fx_image_install();
    project = new Project("values");
    projectMakeCurrent(project);
  }
  // Components are deleted before the list is cleared and the project is unset. The project's
  // component and resource containers are deleted separately from the project itself.
  void TearDown() override {
    for (EngineComponent* c : *project->components) delete c;
    project->components->clear();
    projectMakeCurrent(nullptr);
    delete project->components;
    delete project->resources;
    delete project;
  }
  // Looks the type up by name, creates it under the given name and appends it to the current
  // project. A missing type records a failure and returns null, which callers assert on. The cast
  // assumes every requested type is a ValueNode.
  ValueNode* make(const char* typeName, const std::string& name = "v") {
    const ComponentTypeInfo* info = component_registry_find(typeName);
    EngineComponent* node = info ? component_registry_create(*info, name) : nullptr;
    EXPECT_NE(node, nullptr) << typeName;
    if (node) component_list_append(node);
    return static_cast<ValueNode*>(node);
  }
  // Writes at most four components and then calls VariableChanged, so the node reacts as it would
  // to an edit. A shorter vector sets only its leading components: {2} for "frequency" sets x
  // alone. The ASSERT only returns from this helper, not from the test.
  static void set(EngineComponent* node, const char* cvar, std::vector<float> v) {
    Cvar* c = CvarTreeFindVariable(cvar, node->GetCvarTree());
    ASSERT_NE(c, nullptr) << cvar;
    for (size_t i = 0; i < v.size() && i < 4; ++i) c->value[i] = v[i];
    node->VariableChanged(c);
  }
  Project* project = nullptr;
};

// For each of the six value types, checks its registry index, no inputs, and one "value" output of
// value type sharing the node's record. The record must be named "<node name>/internal/output",
// start at (0, 0, 0) with mask 7, and the variables must come in this exact order.
TEST_F(ValueNodeTest, RegistryEntriesAndVariables) {
  const struct {
    const char* type;
    int index;
    std::vector<std::string> variables;  // in registration order
  } nodes[] = {
      {"ValueWave", 29, {"frequency", "scale", "base", "type", "OutputX", "OutputY", "OutputZ", "Values"}},
      {"ValueLinear", 30, {"base", "frequency", "scale", "wrap ar", "OutputX", "OutputY", "OutputZ", "Values"}},
      {"ValueManual", 31, {"value 1", "value 3", "OutputX", "OutputY", "OutputZ"}},
      {"ValueNoise",
       32,
       {"Frequency", "Scale", "Phase", "Base", "Absolute Value", "OutputX", "OutputY", "OutputZ", "Values"}},
      {"ValueMultiplyAdd", 33, {"Multiply A", "Multiply B", "Add", "OutputX", "OutputY", "OutputZ", "Values"}},
      {"ValueQuantize", 34, {"Input", "Step", "Offset", "OutputX", "OutputY", "OutputZ", "Values"}},
  };
  for (const auto& n : nodes) {
    ValueNode* node = make(n.type, std::string(n.type) + "Node");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->typeIndex, n.index) << n.type;
    EXPECT_TRUE(node->IsProcessedOnDemand());
    EXPECT_TRUE(node->inputs.empty());
    ASSERT_EQ(node->outputs.size(), 1u);
    EXPECT_EQ(node->outputs[0]->name, "value");
    EXPECT_EQ(node->outputs[0]->type, ResourceType_Value);
    EXPECT_EQ(node->outputs[0]->record, node->record);
    EXPECT_EQ(node->record->name, std::string(n.type) + "Node/internal/output");
    EXPECT_EQ(node->record->value, (std::vector<float>{0, 0, 0}));
    // The mask bits follow the Output toggles: x is 1, y is 2 and z is 4. The mask test turns
    // OutputY off and gets 5, then OutputZ off and gets 3, so 7 means all three are on.
    EXPECT_EQ(node->record->mask, 7);
    std::vector<std::string> names;
    for (Cvar* c : node->GetCvarTree()->cvars) names.push_back(c->name);
    EXPECT_EQ(names, n.variables) << n.type;
    // Each node's constructor must leave cvarTreeCurrent back at the root after registering its
    // variables.
    EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot) << n.type << " leaves its branch";
    // ValueManual has no "Values" variable, so the read-only check runs only for the other five
    // types.
    if (Cvar* values = CvarTreeFindVariable("Values", node->GetCvarTree())) {
      EXPECT_TRUE(values->read_only);
    }
  }
}

TEST_F(ValueNodeTest, Formulas) {
  struct Case {
    const char* type;
    std::vector<std::pair<const char*, std::vector<float>>> variables;
    float t;
    float expected[3];
  } cases[] = {
      {"ValueLinear", {}, 2.25f, {2.25f, 2.25f, 2.25f}},
      {"ValueLinear", {{"wrap ar", {2}}}, 3.5f, {1.5f, 1.5f, 1.5f}},
      {"ValueLinear", {{"frequency", {2}}, {"scale", {0.5f}}, {"base", {1, 2, 3}}}, 1.5f, {2.5f, 3.5f, 4.5f}},
      {"ValueWave", {{"type", {1}}}, 1.5f, {0.5f, 0.5f, 0.5f}},
      {"ValueWave", {{"type", {1}}}, 1.0f, {1, 1, 1}},
      {"ValueWave", {{"type", {1}}}, 0.25f, {0.25f, 0.25f, 0.25f}},
      {"ValueWave", {{"type", {2}}}, 2.75f, {0.75f, 0.75f, 0.75f}},
      {"ValueWave",
       {{"scale", {2}}, {"base", {0, 1, -1}}},
       0.5f,
       {2 * std::sin(0.5f), 1 + 2 * std::sin(0.5f), -1 + 2 * std::sin(0.5f)}},
      {"ValueManual", {{"value 1", {2}}, {"value 3", {1, 2, 3}}}, 7.0f, {3, 4, 5}},
      {"ValueMultiplyAdd",
       {{"Multiply A", {1, 2, 3}}, {"Multiply B", {4, -5, 0.5f}}, {"Add", {1, 1, 1}}},
       0,
       {5, -9, 2.5f}},
      {"ValueQuantize", {{"Input", {1.7f, -0.2f, 5}}, {"Step", {0.5f, 0.5f, 0.5f}}}, 0, {1.5f, -0.5f, 5}},
      {"ValueQuantize", {{"Input", {1.7f, 2.2f, 0}}, {"Offset", {0.5f, 0.5f, 0.5f}}}, 0, {1.5f, 1.5f, -0.5f}},
      {"ValueQuantize", {{"Input", {1.7f, -0.2f, 5}}, {"Step", {0, 0, 0}}}, 0, {1.7f, -0.2f, 5}},
      // A zero component of a step that is not zero as a whole passes that component through.
      {"ValueQuantize",
       {{"Input", {1.7f, -0.2f, 5.3f}}, {"Step", {0.5f, 0, 2}}, {"Offset", {0, 1, 0}}},
       0,
       {1.5f, -0.2f, 4}},
      {"ValueNoise", {{"Phase", {1, 2, 3}}, {"Base", {0.25f}}, {"Scale", {2}}}, 5.0f, {0.5f, 0.5f, 0.5f}},
      {"ValueNoise", {{"Phase", {1, 2, 3}}, {"Base", {-0.25f}}, {"Absolute Value", {1}}}, 0, {0.25f, 0.25f, 0.25f}},
  };
  int k = 0;
  // Each case sets its variables, runs Process once with only the time filled in, and compares all
  // three components within 1e-5. The quantize cases fit floor((input - offset) / step) * step +
  // offset with a default step of 1. For example, input 2.2 with offset 0.5 gives floor(1.7) + 0.5
  // = 1.5, and input 5.3 with step 2 gives floor(2.65) * 2 = 4.
  for (const Case& c : cases) {
    ValueNode* node = make(c.type, "case" + std::to_string(k++));
    ASSERT_NE(node, nullptr);
    for (const auto& [name, v] : c.variables) set(node, name, v);
    FrameContext step;
    step.timestep.time = c.t;
    node->Process(nullptr, &step);
    ASSERT_EQ(node->record->value.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(std::isfinite(node->record->value[i])) << c.type << " case " << k - 1;
      EXPECT_NEAR(node->record->value[i], c.expected[i], 1e-5f) << c.type << " case " << k - 1 << " component " << i;
    }
    // Where a node has a "Values" text, after Process it must equal valueNodeText of the record
    // exactly.
    if (Cvar* values = CvarTreeFindVariable("Values", node->GetCvarTree())) {
      EXPECT_EQ(values->text, valueNodeText(node->record->value[0], node->record->value[1], node->record->value[2]));
    }
  }
  // Each component gets a fixed-width field, and large values switch to exponent form, so 1234.5
  // shows as 1.23e+03.
  EXPECT_EQ(valueNodeText(1.5f, -0.25f, 1234.5f), "X:    1.5 Y:  -0.25 Z:1.23e+03");
}

// The Formulas case shows ValueManual outputs "value 1" added to each component of "value 3". Here
// x arrives as 1, which means "value 1" defaults to 0.
TEST_F(ValueNodeTest, MaskFeedsABoundVariable) {
  ValueNode* manual = make("ValueManual", "m");
  set(manual, "value 3", {1, 2, 3});
  auto* consumer = new ValueConsumer("consumer");
  component_list_append(consumer);
  ASSERT_EQ(consumer->exposedInputs.size(), 1u);
  ASSERT_TRUE(consumer->exposedInputs[0]->acceptedTypes == std::vector<int>{ResourceType_Value});
  // Links the consumer's exposed input to the manual node's output id, so processing copies the
  // record's masked components into target.
  consumer->exposedInputs[0]->links = {manual->valueOutput->id};

  set(manual, "OutputY", {0});
  process_engine_components(nullptr, nullptr, 1);
  // Turning OutputY off clears bit 2: 7 - 2 = 5.
  EXPECT_EQ(manual->record->mask, 5);
  EXPECT_EQ(consumer->target.value[0], 1.0f);
  EXPECT_EQ(consumer->target.value[1], -2.0f) << "OutputY off keeps the variable's y";
  EXPECT_EQ(consumer->target.value[2], 3.0f);

  set(manual, "OutputY", {1});
  set(manual, "OutputZ", {0.4f});  // 0.4 does not count as on
  process_engine_components(nullptr, nullptr, 2);
  // With OutputY back on and OutputZ at 0.4 read as off, bit 4 is cleared: 7 - 4 = 3. Target z
  // still reads 3 only because the first pass already wrote it.
  EXPECT_EQ(manual->record->mask, 3);
  EXPECT_EQ(consumer->target.value[1], 2.0f);
  EXPECT_EQ(consumer->target.value[2], 3.0f);
}

// A node whose exposed variable is fed tells the consumers of its own value.
TEST_F(ValueNodeTest, FedInputNotifiesConsumers) {
  // Exposing Quantize's "Input" must add an entry to allInputs, whose id is then used to signal a
  // change.
  ValueNode* quantize = make("ValueQuantize", "q");
  Cvar* input = CvarTreeFindVariable("Input", quantize->GetCvarTree());
  input->graph_exposed = true;
  quantize->ExposeVariable(input);
  ASSERT_FALSE(quantize->allInputs.empty());

  struct Listener : ValueConsumer {
    using ValueConsumer::ValueConsumer;
    void InputChanged(int pin) override { changed.push_back(pin); }
    std::vector<int> changed;
  };
  auto* listener = new Listener("listener");
  component_list_append(listener);
  listener->exposedInputs[0]->links = {quantize->valueOutput->id};
  // A change on the node's own exposed input is forwarded to each consumer linked to its value
  // output, reported with the consumer's pin id.
  quantize->InputChanged(quantize->allInputs.front()->id);
  EXPECT_EQ(listener->changed, std::vector<int>{listener->exposedInputs[0]->id});
  // An id belonging to none of the node's inputs forwards nothing, so the listener still holds one
  // entry.
  quantize->InputChanged(quantize->allInputs.front()->id + 1000);
  EXPECT_EQ(listener->changed.size(), 1u);
}

// Instance returns one shared object. Noise is zero at every integer lattice point, including
// negative cells and cells past 256.
TEST(PerlinNoise, LatticeZerosAndStableValues) {
  const PerlinNoise& noise = PerlinNoise::Instance();
  EXPECT_EQ(&noise, &PerlinNoise::Instance());
  for (int x : {-300, -1, 0, 1, 7, 255, 256, 1000})
    for (int y : {-2, 0, 3})
      for (int z : {-257, 0, 5})
        EXPECT_EQ(noise.noise(float(x), float(y), float(z)), 0.0f) << x << " " << y << " " << z;

  // The same point gives the same value on every call and from fresh tables; points apart differ.
  const PerlinNoise fresh;
  float previous = 0;
  // Tracks the largest jump between successive samples along a path, to show the noise is not
  // constant.
  float spread = 0;
  for (int i = 0; i < 50; ++i) {
    const float x = 0.37f * float(i) - 5.1f, y = 0.11f * float(i) + 0.5f, z = -0.23f * float(i);
    const float v = noise.noise(x, y, z);
    EXPECT_EQ(v, noise.noise(x, y, z));
    EXPECT_EQ(v, fresh.noise(x, y, z));
    EXPECT_LE(std::fabs(v), 1.0f);
    if (i) spread = std::max(spread, std::fabs(v - previous));
    previous = v;
  }
  EXPECT_GT(spread, 0.05f);
  // The table repeats every 256 cells, negative cells included.
  EXPECT_EQ(noise.noise(-0.5f, 0.25f, 0.75f), noise.noise(255.5f, 0.25f, 0.75f));
  // A NaN coordinate yields 0 rather than propagating NaN.
  EXPECT_EQ(noise.noise(std::numeric_limits<float>::quiet_NaN(), 0, 0), 0.0f);

  // Unit gradients and a permutation of 0..255 repeated once.
  std::vector<int> seen(256, 0);
  // Each gradient must be unit length. The first 256 permutation entries together hold each value
  // once, and entries 256 to 511 repeat them in order.
  for (int i = 0; i < 256; ++i) {
    const auto& g = noise.gradients[size_t(i)];
    EXPECT_NEAR(g[0] * g[0] + g[1] * g[1] + g[2] * g[2], 1.0f, 1e-5f);
    ++seen[size_t(noise.permutation[size_t(i)])];
    EXPECT_EQ(noise.permutation[size_t(256 + i)], noise.permutation[size_t(i)]);
  }
  for (int s : seen) EXPECT_EQ(s, 1);

  // Shows keyed on "Phase" rely on the same values in every build: the first gradient is the
  // first accepted candidate of the seed 2016 stream, its numbers taken as z, then y, then x.
  std::mt19937 stream(2016);
  // Joins two 32-bit draws into one 64-bit integer, first draw as the low word, scales it into [0,
  // 1) and maps that onto [-1, 1).
  auto next = [&] {
    const uint64_t a = stream(), b = stream();
    return 2.0 * (double(a | (b << 32)) / 18446744073709551616.0) - 1.0;
  };
  float candidate[3];
  // Rejection sampling: components are drawn z, then y, then x, and a candidate outside the unit
  // ball is discarded. The first one inside is normalised to unit length.
  for (;;) {
    for (int axis = 2; axis >= 0; --axis) candidate[axis] = float(next());
    const float l2 = candidate[0] * candidate[0] + candidate[1] * candidate[1] + candidate[2] * candidate[2];
    if (l2 <= 1.0f) {
      for (float& c : candidate) c /= std::sqrt(l2);
      break;
    }
  }
  for (size_t axis = 0; axis < 3; ++axis) EXPECT_FLOAT_EQ(noise.gradients[0][axis], candidate[axis]) << axis;
}

}  // namespace
