/*
 * Creates the scene's resource records: each add function allocates a record, fills its pointers
 * and hands it to resInsert on the given manager. The image-buffer constructor may copy a camera,
 * and the lister collects image buffers from currentResources.
 */
#include "engine/scene/scene_resource.h"

#include "engine/scene/resource_records.h"

ObjectResource* add_object_resource(ResourceManager* manager, const std::string& name, Object* object) {
  auto* record = new ObjectResource(name);
  record->object = object;
  resInsert(manager, record);
  return record;
}

TextureResource* add_texture_resource(ResourceManager* manager, const std::string& name, TextureDesc* texture) {
  auto* record = new TextureResource(name);
  record->texture = texture;
  resInsert(manager, record);
  return record;
}

EnvMapResource* add_envmap_resource(ResourceManager* manager, const std::string& name, TextureDesc* cubeMap,
                                    TextureDesc* thumbnail) {
  auto* record = new EnvMapResource(name);
  record->cubeMap = cubeMap;
  record->thumbnail = thumbnail;
  resInsert(manager, record);
  return record;
}

ImageBufferResource::ImageBufferResource(std::string name_, const Camera* source)
    : Resource(ResourceType_ImageBuffer, std::move(name_)) {
  if (source) {
    camera.CopyFrom(source);
    // activeCamera points into this record's own camera field, which is why copying is deleted: a
    // copy's pointer would still refer to the original's camera.
    activeCamera = &camera;
  }
}

std::vector<ImageBufferResource*> get_image_buffer_resources() {
  std::vector<ImageBufferResource*> out;
  // The cast holds because the query returns only records of ResourceType_ImageBuffer.
  for (Resource* record : get_resources_of_type(currentResources, ResourceType_ImageBuffer))
    out.push_back(static_cast<ImageBufferResource*>(record));
  return out;
}
