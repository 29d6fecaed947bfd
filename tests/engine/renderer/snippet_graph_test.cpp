// Snippet injection and the graph queries, on fake components (no device).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "engine/api/grd_buffer.h"
#include "engine/graph/graph_walks.h"
#include "engine/renderer/snippet_injection.h"
#include "render_fakes.h"

namespace {
using namespace renderfake;

// ---- snippet injection -----------------------------------------------------------------------

struct Mod {
  int type;
  const char* name;
  bool buffered;
};

struct InjectionCase {
  const char* label;
  std::vector<Mod> records;
  bool factorsOnly;
  int firstIndex;
  std::string transform;  // expected transform block; the code of each record is "<name>({Name});"
  std::vector<std::string> names;
};

class InjectionTest : public fake::GraphTest {
 protected:
  std::vector<Resource*> make(const std::vector<Mod>& mods) {
    std::vector<Resource*> out;
    for (const Mod& m : mods) {
      auto* r = new ModifierResource(m.type, m.name);
      r->code = std::string(m.name) + "({Name});";
      r->declarations = std::string("decl_") + m.name + "_{Name};";
      if (m.buffered) {
        auto* b = new GpuBuffer;
        b->size = 64;
        buffers.emplace_back(b);
        r->params = b;
      }
      owned.emplace_back(r);
      out.push_back(r);
    }
    return out;
  }
  std::vector<std::unique_ptr<ModifierResource>> owned;
  std::vector<std::unique_ptr<GpuBuffer>> buffers;
};

// Each case builds its records, puts a null link after the first one, fills the blocks with stale
// values and then runs one injector. The expected results show that the injector clears the error
// text and the old params, and that the null link uses up no index.
TEST_F(InjectionTest, NamesPrefixAndPlaceholders) {
  const int VM = ResourceType_VertexModifier, MF = ResourceType_ModifierFactor;
  // The prefix is copied into a std::string so that each expected transform below can be built
  // with operator+ from literals.
  const std::string P = kModifierFactorPrefix;
  // Trace of the second case: a and b come first and are both factors, so neither gets the prefix.
  // They take VM0 and VM1. c is a vertex modifier and takes VM2. d is a factor after a vertex
  // modifier, so it gets the prefix, but it has no buffer, so it becomes "d()" and takes no index.
  // e follows a factor, so it gets no prefix and takes VM3.
  const std::vector<InjectionCase> cases = {
      {"two vertex modifiers then a factor: VM0, VM1, VM2 and one prefix before the factor",
       {{VM, "wave", true}, {VM, "twist", true}, {MF, "fade", true}}, false, 0,
       "wave(VM0);twist(VM1);" + P + "fade(VM2);", {"VM0", "VM1", "VM2"}},
      {"a factor first gets no prefix, nor does a factor after a factor",
       {{MF, "a", true}, {MF, "b", true}, {VM, "c", true}, {MF, "d", false}, {MF, "e", true}}, false, 0,
       "a(VM0);b(VM1);c(VM2);" + P + "d();e(VM3);", {"VM0", "VM1", "VM2", "VM3"}},
      {"a modifier without buffer gets an empty name and does not count",
       {{VM, "plain", false}, {VM, "wave", true}}, false, 0, "plain();wave(VM0);", {"VM0"}},
      {"factors named from the first index, never prefixed",
       {{MF, "a", false}, {MF, "b", true}, {MF, "c", true}}, true, 2, "a();b(VM2);c(VM3);", {"VM2", "VM3"}},
  };
  for (const InjectionCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Resource*> list = make(c.records);
    // The null goes in at position 1 in every case, which is after the first record, so it sits
    // between two real records whenever a case has two or more.
    list.insert(list.begin() + 1, nullptr);  // links without a record are skipped
    ModifierCodeBlocks blocks;
    // The stale text and the stale "stale" binding are only cleared if the injector resets the
    // blocks; the checks on errorText and on the sorted names fail otherwise.
    blocks.errorText = "stale";
    blocks.params["stale"] = BufferBinding{};
    if (c.factorsOnly) injectModifierFactors(list, c.firstIndex, &blocks);
    else injectVertexModifiers(list, &blocks);
    EXPECT_FALSE(blocks.failed);
    EXPECT_EQ(blocks.errorText, "");
    EXPECT_EQ(blocks.transformBlock, c.transform);
    std::vector<std::string> names;
    // Every param is expected to bind its record's whole 64-byte buffer from offset 0.
    for (const auto& [name, binding] : blocks.params) {
      names.push_back(name);
      EXPECT_EQ(binding.size, 64u);
      EXPECT_EQ(binding.offset, 0u);
    }
    // The names are sorted so that the check does not depend on the order in which params iterates
    // its keys.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
  }
}

// The second check shows that a replacement which itself contains the placeholder is not expanded
// again. The third shows that an incomplete placeholder is left as written. The fourth shows that
// an empty name deletes the placeholder.
TEST(ReplaceNamePlaceholder, ReplacesEveryOccurrenceOnce) {
  EXPECT_EQ(replaceNamePlaceholder("uniform {Name}_params; {Name}.x", "VM0"), "uniform VM0_params; VM0.x");
  EXPECT_EQ(replaceNamePlaceholder("{Name}{Name}", "{Name}"), "{Name}{Name}");  // never rescanned
  EXPECT_EQ(replaceNamePlaceholder("{Nam}{Name", "X"), "{Nam}{Name");
  EXPECT_EQ(replaceNamePlaceholder("a{Name}", ""), "a");
}

// The bad record sits between "wave" and "late". Only "wave" shows up in the transform, in the
// params block and in the params, so injection stops at the first record of a wrong type.
TEST_F(InjectionTest, AWrongRecordStopsWithItsPublisherNamed) {
  auto* publisher = add<fake::FakeRelay>("Particle mod");
  Resource particle(ResourceType_ParticleModifier, "swirl");
  // Because this relay output publishes the record, the error names the relay ("Particle mod")
  // before the resource name.
  publisher->outputs[0]->record = &particle;
  std::vector<Resource*> list = make({{ResourceType_VertexModifier, "wave", true}});
  list.push_back(&particle);
  list.push_back(make({{ResourceType_VertexModifier, "late", true}})[0]);
  ModifierCodeBlocks blocks;
  injectVertexModifiers(list, &blocks);
  EXPECT_TRUE(blocks.failed);
  EXPECT_EQ(blocks.errorText, "Resource <Particle mod> : <swirl> in not an VertexModifier or ModifierFactor resource");
  EXPECT_EQ(blocks.transformBlock, "wave(VM0);");
  // The params block is the record's declarations with {Name} replaced, so "decl_wave_{Name};"
  // becomes "decl_wave_VM0;".
  EXPECT_EQ(blocks.paramsBlock, "decl_wave_VM0;");
  EXPECT_EQ(blocks.params.size(), 1u);

  // Unpublished, and a vertex modifier among factors.
  Resource loose(ResourceType_ParticleModifier, "loose");
  // The same blocks are reused: a record that no output publishes is reported by its resource name
  // alone.
  injectVertexModifiers({&loose}, &blocks);
  EXPECT_EQ(blocks.errorText, "Resource <loose> in not an VertexModifier or ModifierFactor resource");
  // The factor injector has its own message and refuses a vertex modifier, even though the
  // vertex-modifier injector accepts both types.
  injectModifierFactors(make({{ResourceType_VertexModifier, "wave2", false}}), 0, &blocks);
  EXPECT_TRUE(blocks.failed);
  EXPECT_EQ(blocks.errorText, "Resource <wave2> in not a ModifierFactor resource");
  // A record typed as a modifier that is not a modifier record is refused, not misread.
  Resource impostor(ResourceType_ModifierFactor, "impostor");
  injectModifierFactors({&impostor}, 0, &blocks);
  EXPECT_EQ(blocks.errorText, "Resource <impostor> in not a ModifierFactor resource");
}

// ---- graph queries ---------------------------------------------------------------------------

class QueryTest : public DriverTest {
 protected:
  // The helper dereferences FindInputPin's result directly, so the named input pin must already
  // exist on the consumer.
  static void link(EngineComponent* consumer, const std::string& input, EngineComponent* producer, const std::string& output) {
    consumer->FindInputPin(input)->links.push_back(fake::GraphTest::outputId(producer, output));
  }
};

// child is parented to two draw nodes. The parent query returns the one that comes first in the
// component list, not the one linked first.
TEST_F(QueryTest, ParentsConsumersAndTypes) {
  DrawNode* child = draw("child");
  DrawNode* first = draw("first");
  DrawNode* second = draw("second");
  parent(second, child);
  parent(first, child);
  EXPECT_EQ(find_parent_engine_component(child), first);  // list order, not link order
  EXPECT_EQ(find_parent_engine_component(first), nullptr);
  auto* relay = add<fake::FakeRelay>("relay");
  EXPECT_EQ(find_parent_engine_component(relay), nullptr);  // no "entity" pin

  // The type query lists components in the order they were created, and returns an empty list for
  // a type that no component has.
  EXPECT_EQ(find_engine_components_of_type(fake::kRendererSlot), (std::vector<EngineComponent*>{child, first, second}));
  EXPECT_TRUE(find_engine_components_of_type(99).empty());

  // A consumer linking one output on two pins is listed once.
  link(relay, "in", child, "out");
  link(second, "obj", child, "out");
  link(second, "vm", child, "out");
  EXPECT_EQ(graphFindConsumers(kAnyComponentType, outputId(child, "out")), (std::vector<EngineComponent*>{second, relay}));
  // With a type filter, only consumers of that type are kept.
  EXPECT_EQ(graphFindConsumers(fake::kRelaySlot, outputId(child, "out")), (std::vector<EngineComponent*>{relay}));
  // parent() links the child's entity pin into first and second, so both show up as consumers of
  // that pin.
  EXPECT_EQ(graphFindConsumers(kAnyComponentType, child->entityPin->id), (std::vector<EngineComponent*>{first, second}));
  EXPECT_FALSE(graphOutputFeedsInstanceModifierInput(outputId(child, "out")));
  // The new instance-modifier pin carries no link of its own. second already consumes child's
  // "out", and with this pin added the query turns true.
  second->AddInputPin("instance modifiers", {ResourceType_InstanceModifier}, true);
  EXPECT_TRUE(graphOutputFeedsInstanceModifierInput(outputId(child, "out")));
}

// The chain is source, then relay a, then relay b, then mesh. The relays are walked through but
// not collected, and only components of the requested types end up in found.
TEST_F(QueryTest, DownstreamWalksStopAtTheTypesAndEndOnCycles) {
  DrawNode* source = draw("source");
  auto* a = add<fake::FakeRelay>("a");
  auto* b = add<fake::FakeRelay>("b");
  DrawNode* mesh = draw("mesh");
  link(a, "in", source, "out");
  link(b, "in", a, "out");
  link(mesh, "obj", b, "out");
  std::vector<EngineComponent*> found;
  EXPECT_TRUE(graphCollectDownstreamOfTypes({fake::kRendererSlot}, outputId(source, "out"), found));
  EXPECT_EQ(found, std::vector<EngineComponent*>{mesh});

  // A cycle a -> b -> a below the source: the walk ends, the renderer is still found once.
  link(a, "in", b, "out");
  found.clear();
  EXPECT_TRUE(graphCollectDownstreamOfTypes({fake::kRendererSlot}, outputId(source, "out"), found));
  EXPECT_EQ(found, std::vector<EngineComponent*>{mesh});
  found.clear();
  // The walk returns false when nothing of the requested types is found: here for an empty type
  // list and for a type that no component has.
  EXPECT_FALSE(graphCollectDownstreamOfTypes({}, outputId(source, "out"), found));
  EXPECT_FALSE(graphCollectDownstreamOfTypes({77}, outputId(source, "out"), found));
}

TEST_F(QueryTest, InputChangedOncePerLinkedInput) {
  struct Listening : fake::FakeRelay {
    using FakeRelay::FakeRelay;
    // Each consumer records the id of every input pin it is told about.
    void InputChanged(int pin) override { changed.push_back(pin); }
    std::vector<int> changed;
  };
  DrawNode* source = draw("source");
  auto* x = add<Listening>("x");
  auto* y = add<Listening>("y");
  link(x, "in", source, "out");
  link(y, "in", source, "out");
  // Both consumers of the output are told once each, with the id of the pin that holds the link.
  graphNotifyInputChanged(outputId(source, "out"));
  EXPECT_EQ(x->changed, std::vector<int>{x->FindInputPin("in")->id});
  EXPECT_EQ(y->changed, std::vector<int>{y->FindInputPin("in")->id});
  graphNotifyInputChanged(outputId(source, "aux"));  // nobody consumes it
  EXPECT_EQ(x->changed.size(), 1u);
}

TEST_F(QueryTest, StatusGoesToEveryListenerInOrder) {
  struct Listener : ComponentStatusListener {
    void OnComponentStatus(uint64_t uuid, int code, const std::string& text) override {
      // Each entry has the form tag:uuid:code:text, so one list records both which listener heard
      // a report and in what order.
      heard.push_back(fmt::format("{0}:{1}:{2}:{3}", tag, uuid, code, text));
    }
    std::string tag;
    // The reference makes both listeners append to the one vector owned by the test, which is how
    // the order across listeners becomes visible.
    std::vector<std::string>& heard;
    Listener(std::string t, std::vector<std::string>& h) : tag(std::move(t)), heard(h) {}
  };
  std::vector<std::string> heard;
  DrawNode* node = draw("node");
  componentReportStatus(node, kComponentStatusError, "nobody listens");  // the player's case
  Listener one("one", heard), two("two", heard);
  // The expectation shows that listeners are called in the order they were added.
  componentStatusAddListener(&one);
  componentStatusAddListener(&two);
  componentReportStatus(node, kComponentStatusError, "bad snippet");
  // Both listeners are removed before these stack objects are destroyed at the end of the test.
  componentStatusRemoveListener(&one);
  componentStatusRemoveListener(&two);
  EXPECT_EQ(heard, (std::vector<std::string>{fmt::format("one:{0}:2:bad snippet", node->uuid),
                                             fmt::format("two:{0}:2:bad snippet", node->uuid)}));
}

}  // namespace
