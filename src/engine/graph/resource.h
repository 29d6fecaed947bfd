#pragma once
// Resources: the named records a project keeps, and the shape every pin record starts with.
//
//   ResourceType ............ one number space for stored resources, pin types and
//                             resource-reference cvars
//   Resource ................ the common start of every record: an int type and a name
//   listeners ............... told when a record changes in place or is replaced
//   ResourceManager ......... one project's records by name, in byte order of the names
//   currentResources ........ the current project's manager
//   operations .............. resInsert, get_by_name*, get_resources_of_type, remove_resource,
//                             rename_resource, resNotify*
//
// Every pin of the graph is a Resource, so these base types live with the graph. The concrete
// records the scene layer builds (objects, textures, environment maps, image buffers) and their
// add_* constructors are in engine/scene/scene_resource.h and resource_records.h.
//
// The manager refers to records and never frees them: records are made by their owners (the
// scene's add_* functions, loaders, nodes) and outlive their removal. Main thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum ResourceType : int32_t {
  ResourceType_EnvMap = 2,
  ResourceType_Entity = 4,  // no record: an input of this type reads the linked component
  ResourceType_Object = 5,
  ResourceType_Light = 6,
  ResourceType_Camera = 7,
  ResourceType_Value = 8,
  ResourceType_Particles = 9,
  ResourceType_ParticleModifier = 11,
  ResourceType_Instancing = 12,
  ResourceType_Post = 13,
  ResourceType_ImageBuffer = 14,
  ResourceType_Texture = 15,
  ResourceType_VertexModifier = 16,
  ResourceType_Material = 17,
  ResourceType_SceneUri = 18,
  ResourceType_Gradient = 19,
  ResourceType_InstanceModifier = 20,
  ResourceType_EngineComponent = 21,
  ResourceType_ModifierFactor = 22,
};

// The start of every resource and pin record. A record keeps the name it was made with unless
// rename_resource moves it.
struct Resource {
  int32_t type = 0;
  std::string name;

  Resource() = default;
  Resource(int32_t type_, std::string name_) : type(type_), name(std::move(name_)) {}
  virtual ~Resource() = default;
};

class ResourceModifiedListener {
 public:
  virtual void OnResourceModified(Resource* resource) = 0;

 protected:
  ~ResourceModifiedListener() = default;
};

class ResourceReplacedListener {
 public:
  virtual void OnResourceReplaced(Resource* previous, Resource* replacement) = 0;

 protected:
  ~ResourceReplacedListener() = default;
};

// One project's records. Names compare byte by byte ("B" < "a" < "b" < "ba").
struct ResourceManager {
  std::vector<ResourceModifiedListener*> modifiedListeners;
  std::vector<ResourceReplacedListener*> replacedListeners;
  std::map<std::string, Resource*> resources;
};

// The current project's manager; set together with the other current-project globals.
inline ResourceManager* currentResources = nullptr;

// Inserts `record` under its name unless that name is taken; true when it went in. An existing
// record is never overwritten.
bool resInsert(ResourceManager* manager, Resource* record);

// The current project's record of that name; null with the warning "Resource <%s> not found".
Resource* get_by_name(const std::string& name);
// The current project's record of that name when its type matches. No record: null, silently.
// Another type: null with the warning "Resource <%s> found but with different type. Found: %d,
// requested: %d".
Resource* get_by_name_type(const std::string& name, int32_t type);
// Every record of `type` in name order.
std::vector<Resource*> get_resources_of_type(const ResourceManager* manager, int32_t type);
// Erases from the current manager the first entry (in name order) holding `record`; nothing
// for null or a record that is not stored. The record is not destroyed.
void remove_resource(Resource* record);

// Moves the record in the current manager to a new name: when an entry holds the record's
// current name, it is erased, the record takes the new name and is entered under it (an entry
// already there is dropped from the map, not freed). Otherwise nothing changes.
void rename_resource(Resource* record, const std::string& newName);

// Tell every listener, in list order. Callers do this after changing or publishing a record
// anew (modified) and after swapping one record for another under a name (replaced).
void resNotifyModified(ResourceManager* manager, Resource* record);
void resNotifyReplaced(ResourceManager* manager, Resource* previous, Resource* replacement);
