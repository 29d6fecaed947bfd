/*
 * Tests the scene's resource manager through the global current-manager pointer. The add functions
 * store typed records by name, lookups by name or by name and type may log a warning that the
 * tests capture, listing by type returns records in the byte order of their names, and removal and
 * listener calls are driven by hand. CurrentManager installs a fresh manager as current for one
 * test and deletes the records still in its map on exit. So any record a test takes out of the
 * map, or that was never stored, is deleted by the test itself.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "support/log_capture.h"

namespace {

const char* kYellow = "\x1b[33m";

// A manager made current for the test, restored afterwards; frees the records it still holds.
struct CurrentManager {
  ResourceManager manager;
  // Member initialisers run before the constructor body, so this saves the manager that was
  // current before the new one is installed.
  ResourceManager* previous = currentResources;
  CurrentManager() { currentResources = &manager; }
  ~CurrentManager() {
    currentResources = previous;
    // Collected in a set first because one record can sit under several names, as in the removal
    // test; deleting per map entry would free it twice.
    std::set<Resource*> held;
    for (auto& [name, record] : manager.resources) held.insert(record);
    for (Resource* r : held) delete r;
  }
};

std::vector<std::string> names(const std::vector<Resource*>& records) {
  std::vector<std::string> out;
  for (auto* r : records) out.push_back(r->name);
  return out;
}

TEST(ResourceManager, AddFunctionsMakeTypedRecords) {
  CurrentManager cur;
  Object object;
  // Placeholder pointers that are only stored and compared by identity; the test never
  // dereferences them.
  auto* tex = reinterpret_cast<TextureDesc*>(0x10);
  auto* thumb = reinterpret_cast<TextureDesc*>(0x20);
  ObjectResource* o = add_object_resource(&cur.manager, "mesh", &object);
  TextureResource* t = add_texture_resource(&cur.manager, "tex", tex);
  EnvMapResource* e = add_envmap_resource(&cur.manager, "sky", tex, thumb);
  EXPECT_EQ(o->type, 5);
  EXPECT_EQ(o->name, "mesh");
  EXPECT_EQ(o->object, &object);
  EXPECT_EQ(o->simplifiedObject, nullptr);
  EXPECT_TRUE(o->path.empty());
  EXPECT_EQ(t->type, 15);
  EXPECT_EQ(t->texture, tex);
  EXPECT_TRUE(t->path.empty());
  EXPECT_EQ(e->type, 2);
  EXPECT_EQ(e->cubeMap, tex);
  EXPECT_EQ(e->thumbnail, thumb);
  EXPECT_TRUE(e->path.empty());
  EXPECT_EQ(get_by_name("mesh"), o);
  EXPECT_EQ(get_by_name_type("tex", 15), t);
  EXPECT_EQ(get_by_name_type("sky", 2), e);
}

TEST(ResourceManager, DuplicateNameKeepsTheFirstRecord) {
  CurrentManager cur;
  Object a, b;
  ObjectResource* first = add_object_resource(&cur.manager, "mesh", &a);
  ObjectResource* second = add_object_resource(&cur.manager, "mesh", &b);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->object, &b);  // still returned, just not stored
  EXPECT_EQ(get_by_name_type("mesh", 5), first);
  EXPECT_EQ(cur.manager.resources.size(), 1u);
  // resInsert refuses a name already in the map and reports that as false.
  EXPECT_FALSE(resInsert(&cur.manager, second));
  // CurrentManager frees only records held in the map, so the rejected record is deleted here.
  delete second;
}

TEST(ResourceManager, LookupsAndTheirWarnings) {
  CurrentManager cur;
  add_envmap_resource(&cur.manager, "sky", nullptr, nullptr);
  struct Case {
    const char* what;
    const char* name;
    int type;  // -1: get_by_name
    bool found;
    const char* function;
    const char* warning;  // null: nothing logged
  } cases[] = {
      {"by name", "sky", -1, true, nullptr, nullptr},
      {"missing by name", "cloud", -1, false, "get_by_name", "Resource <cloud> not found"},
      {"by name and type", "sky", 2, true, nullptr, nullptr},
      {"missing by name and type", "cloud", 15, false, nullptr, nullptr},
      {"type mismatch", "sky", 15, false, "get_by_name_type",
       "Resource <sky> found but with different type. Found: 2, requested: 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    // A negative type selects get_by_name. Per the cases, get_by_name_type stays silent for a
    // missing name and warns only on a type mismatch, while get_by_name warns when the name is
    // missing.
    Resource* r = c.type < 0 ? get_by_name(c.name) : get_by_name_type(c.name, c.type);
    EXPECT_EQ(r != nullptr, c.found);
    const std::string text = log.text();
    if (c.warning)
      EXPECT_TRUE(logHas(text, kYellow, c.function, c.warning)) << text;
    else
      EXPECT_EQ(text, "");
  }
}

TEST(ResourceManager, NoCurrentManagerFindsNothing) {
  // No CurrentManager here, so the previous pointer is saved and restored by hand around a null
  // current manager.
  ResourceManager* previous = currentResources;
  currentResources = nullptr;
  LogCapture log;
  EXPECT_EQ(get_by_name_type("x", 5), nullptr);
  EXPECT_EQ(get_by_name("x"), nullptr);
  EXPECT_TRUE(logHas(log.text(), kYellow, "get_by_name", "Resource <x> not found"));
  EXPECT_TRUE(get_image_buffer_resources().empty());
  // Must return without reaching for a manager.
  remove_resource(nullptr);
  currentResources = previous;
}

TEST(ResourceManager, RecordsOfATypeComeInByteOrder) {
  CurrentManager cur;
  for (const char* n : {"b", "ba", "a", "B", "_", "A1"}) add_texture_resource(&cur.manager, n, nullptr);
  add_object_resource(&cur.manager, "AAA", nullptr);
  add_envmap_resource(&cur.manager, "Z", nullptr, nullptr);
  // Byte order: '_' sorts after the capitals and before the lowercase letters, so "A1" < "B" < "_"
  // < "a" < "b" < "ba".
  EXPECT_EQ(names(get_resources_of_type(&cur.manager, 15)), (std::vector<std::string>{"A1", "B", "_", "a", "b", "ba"}));
  EXPECT_EQ(names(get_resources_of_type(&cur.manager, 5)), (std::vector<std::string>{"AAA"}));
  EXPECT_TRUE(get_resources_of_type(&cur.manager, 19).empty());
  EXPECT_TRUE(get_resources_of_type(nullptr, 15).empty());
}

TEST(ResourceManager, ImageBufferRecords) {
  CurrentManager cur;
  // Constructed directly rather than through an add function, and inserted into the map later.
  auto* plain = new ImageBufferResource("z/MainOutput", nullptr);
  EXPECT_EQ(plain->type, 14);
  EXPECT_EQ(plain->colour, nullptr);
  EXPECT_EQ(plain->depth, nullptr);
  EXPECT_FALSE(plain->excludedFromPresentation);
  EXPECT_EQ(plain->activeCamera, nullptr);
  EXPECT_EQ(plain->camera.kind, 1);
  EXPECT_EQ(plain->camera.fov, 90.0f);
  EXPECT_FLOAT_EQ(plain->camera.nearPlane, 0.1f);
  EXPECT_EQ(plain->camera.farPlane, 10000.0f);
  EXPECT_EQ(plain->camera.aspect, 0.0f);
  EXPECT_FLOAT_EQ(plain->camera.splitBlend, 0.75f);
  EXPECT_EQ(plain->camera.owner, nullptr);

  Camera* viewer = entCreateCamera(40.0f);
  auto* layer = new ImageBufferResource("layer/a", viewer);
  // Given a viewer camera, the record's active camera points at its own embedded camera, which
  // takes the viewer's fov and a default name.
  EXPECT_EQ(layer->activeCamera, &layer->camera);
  EXPECT_EQ(layer->camera.fov, 40.0f);
  EXPECT_EQ(layer->camera.name, "Camera::Default");

  resInsert(&cur.manager, plain);
  resInsert(&cur.manager, layer);
  add_texture_resource(&cur.manager, "layer/a/color", nullptr);
  // The texture named under "layer/a" is left out because only image buffer records are listed.
  // "layer/a" precedes "z/MainOutput" in name order.
  std::vector<ImageBufferResource*> images = get_image_buffer_resources();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0], layer);
  EXPECT_EQ(images[1], plain);
  delete viewer;
}

TEST(ResourceManager, RemoveErasesTheEntryHoldingTheRecordOnce) {
  CurrentManager cur;
  TextureResource* a = add_texture_resource(&cur.manager, "a", nullptr);
  TextureResource* b = add_texture_resource(&cur.manager, "b", nullptr);
  // The same record stored under a second name: only the first entry in name order goes.
  cur.manager.resources["c"] = a;
  remove_resource(nullptr);
  EXPECT_EQ(cur.manager.resources.size(), 3u);
  // Erases only the first entry in name order that holds a, which is "a". Entry "c" still holds
  // it, so type 15 lists "b" and then the record named "a" under key "c".
  remove_resource(a);
  EXPECT_EQ(names(get_resources_of_type(&cur.manager, 15)), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(cur.manager.resources.count("a"), 0u);
  // The second call erases "c"; the third finds no entry and changes nothing.
  remove_resource(a);
  remove_resource(a);
  EXPECT_EQ(cur.manager.resources.size(), 1u);
  EXPECT_EQ(a->name, "a");  // the record itself lives on
  TextureResource stranger("b");
  // Removal matches by pointer, not by name, so a different record named "b" leaves the stored one
  // in place.
  remove_resource(&stranger);
  EXPECT_EQ(get_by_name_type("b", 15), b);
  // No longer in the map, so CurrentManager would not free it.
  delete a;
}

struct RecordingListener : ResourceModifiedListener, ResourceReplacedListener {
  std::vector<std::string>* journal;
  std::string tag;
  RecordingListener(std::vector<std::string>* j, std::string t) : journal(j), tag(std::move(t)) {}
  void OnResourceModified(Resource* r) override { journal->push_back(tag + " modified " + r->name); }
  void OnResourceReplaced(Resource* was, Resource* now) override {
    // The suffix marks a call where the old and new records are the same pointer.
    journal->push_back(tag + " replaced " + was->name + "->" + now->name + (was == now ? " same" : ""));
  }
};

TEST(ResourceManager, ListenersAreToldInListOrderAndAddsTellNobody) {
  CurrentManager cur;
  std::vector<std::string> journal;
  RecordingListener first(&journal, "1"), second(&journal, "2");
  // Each list is called in its own order, so modified notices reach second before first, unlike
  // the replaced ones.
  cur.manager.modifiedListeners = {&second, &first};
  cur.manager.replacedListeners = {&first, &second};
  ObjectResource* old = add_object_resource(&cur.manager, "mesh", nullptr);
  EXPECT_TRUE(journal.empty());

  // Replacing: erase the old record, insert the new one, tell the replaced listeners.
  auto* fresh = new ObjectResource("mesh");
  remove_resource(old);
  // Succeeds because removing the old record freed the name.
  EXPECT_TRUE(resInsert(&cur.manager, fresh));
  resNotifyReplaced(&cur.manager, old, fresh);
  resNotifyModified(&cur.manager, fresh);
  EXPECT_EQ(journal, (std::vector<std::string>{"1 replaced mesh->mesh", "2 replaced mesh->mesh", "2 modified mesh",
                                               "1 modified mesh"}));
  EXPECT_EQ(get_by_name_type("mesh", 5), fresh);
  // The old record was taken out of the map, so the test frees it.
  delete old;
}

}  // namespace
