#pragma once
// The scene's resource records and their constructors. The base types (ResourceType, Resource,
// the listeners, ResourceManager, currentResources) and the generic operations live in
// engine/graph/resource.h; the concrete records are in engine/scene/resource_records.h.

#include "engine/graph/resource.h"

struct Object;
struct TextureDesc;
struct ObjectResource;
struct TextureResource;
struct EnvMapResource;
struct ImageBufferResource;

// New records inserted under `name` (an existing record of that name stays; the new record is
// returned either way). Nobody is told.
ObjectResource* add_object_resource(ResourceManager* manager, const std::string& name, Object* object);
TextureResource* add_texture_resource(ResourceManager* manager, const std::string& name, TextureDesc* texture);
EnvMapResource* add_envmap_resource(ResourceManager* manager, const std::string& name, TextureDesc* cubeMap,
                                    TextureDesc* thumbnail);

// Every image-buffer record of the current manager in name order.
std::vector<ImageBufferResource*> get_image_buffer_resources();
