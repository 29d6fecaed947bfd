/*
 * Makes an image-buffer record with a null second argument and inserts it only when a current
 * resource set exists.
 */
#include "fx/common/image_buffer_records.h"

#include "engine/graph/resource.h"
#include "engine/scene/resource_records.h"

ImageBufferResource* add_image_buffer_resource(const std::string& name) {
  auto* record = new ImageBufferResource(name, nullptr);
  if (currentResources) resInsert(currentResources, record);
  return record;
}
