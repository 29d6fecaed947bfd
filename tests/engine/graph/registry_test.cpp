// The component registry against a fixture of the table's 103 rows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "graph_fixtures.h"

namespace {
using namespace fake;

// One line of the component_types.tsv fixture: tab-separated index, type name, category, menu
// label, and "yes" when creatable.
struct Row {
  int index;
  std::string typeName;
  int category;
  std::string label;
  bool creatable;
};

// Skips empty lines and lines starting with '#'. Any creatable text other than "yes" reads as
// false. std::stoi throws on a non-numeric index or category, which fails the test. A file that
// cannot be opened gives no rows, so the size assertion below fails.
std::vector<Row> readFixture() {
  std::ifstream in(testpaths::data_dir() / "graph" / "component_types.tsv");
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    std::string index, category, creatable;
    Row row;
    std::getline(ss, index, '\t');
    std::getline(ss, row.typeName, '\t');
    std::getline(ss, category, '\t');
    std::getline(ss, row.label, '\t');
    std::getline(ss, creatable, '\t');
    row.index = std::stoi(index);
    row.category = std::stoi(category);
    row.creatable = creatable == "yes";
    rows.push_back(row);
  }
  return rows;
}

// Each row must match the entry at its index, and component_registry_index must map that entry
// back to the same index.
TEST(ComponentRegistry, MatchesTheTableRowForRow) {
  const std::vector<Row> rows = readFixture();
  ASSERT_EQ(rows.size(), size_t(kComponentRegistrySize));
  int creatable = 0;
  for (const Row& row : rows) {
    const ComponentTypeInfo* info = component_registry_at(row.index);
    ASSERT_NE(info, nullptr) << row.index;
    EXPECT_EQ(info->typeName, row.typeName) << row.index;
    EXPECT_EQ(int(info->category), row.category) << row.index;
    EXPECT_EQ(info->menuLabel, row.label) << row.index;
    EXPECT_EQ(info->creatable, row.creatable) << row.index;
    EXPECT_EQ(component_registry_index(info), row.index);
    // The bool adds 0 or 1, so this counts creatable slots, expected to be 95.
    creatable += info->creatable;
  }
  EXPECT_EQ(creatable, 95);
  // Indices just outside the range 0 to kComponentRegistrySize-1 give null rather than reading
  // past the table.
  EXPECT_EQ(component_registry_at(-1), nullptr);
  EXPECT_EQ(component_registry_at(kComponentRegistrySize), nullptr);
}

// Lookup is exact and case sensitive: "ResourcImageBuffer" is found at 87 as spelled, while
// "ResourceImageBuffer" and the empty name find nothing.
TEST(ComponentRegistry, LookupByNameIsExact) {
  struct Case {
    const char* name;
    int index;  // -1: none
  } cases[] = {{"Sceneplayer", 0}, {"sceneplayer", -1}, {"ResourcImageBuffer", 87},
               {"ResourceImageBuffer", -1}, {"Any", 102}, {"", -1}};
  for (const Case& c : cases) {
    const ComponentTypeInfo* info = component_registry_find(c.name);
    if (c.index < 0)
      EXPECT_EQ(info, nullptr) << c.name;
    else
      EXPECT_EQ(info ? component_registry_index(info) : -1, c.index) << c.name;
  }
}

TEST(ComponentRegistry, SlotsAreFilledByTheirClassesOnly) {
  LogCapture log;
  // Each of these eight slots refuses the install: it returns null, leaves create null, and logs
  // "cannot be created" once.
  for (int marker : {2, 3, 10, 19, 43, 65, 101, 102}) {
    EXPECT_EQ(component_registry_install(marker, &FakeRelay::Create), nullptr);
    EXPECT_EQ(ComponentRegistry[marker].create, nullptr) << ComponentRegistry[marker].typeName;
  }
  EXPECT_EQ(log.count("cannot be created"), 8u);

  // Install returns the slot's previous function, so installing `before` again restores the slot.
  ComponentCreateFn before = component_registry_install(kRelaySlot, &FakeRelay::Create);
  EXPECT_EQ(ComponentRegistry[kRelaySlot].create, &FakeRelay::Create);
  EXPECT_EQ(component_registry_install(kRelaySlot, before), &FakeRelay::Create);
  EXPECT_EQ(component_registry_create(ComponentRegistry[2], "x"), nullptr);
}

class RegistryCreateTest : public GraphTest {};

// The component takes its slot's index and type name and owns a cvar tree with no parent.
TEST_F(RegistryCreateTest, CreatesThroughTheTableWithTheSlotsTypeName) {
  const ComponentTypeInfo* info = component_registry_find("ResourcImageBuffer");
  ASSERT_NE(info, nullptr);
  EngineComponent* c = component_registry_create(*info, "buffer");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->typeIndex, 87);
  EXPECT_EQ(c->GetTypeName(), "ResourcImageBuffer");
  EXPECT_EQ(c->name, "buffer");
  EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot) << "create leaves the root branch current";
  EXPECT_EQ(c->GetCvarTree()->owner, c);
  EXPECT_EQ(c->GetCvarTree()->parent, nullptr);
  delete c;
}

}  // namespace
