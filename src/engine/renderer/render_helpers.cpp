// Binding-set helpers.
#include "engine/renderer/render_helpers.h"

#include <cstring>

#include "engine/api/grd_compute.h"
#include "engine/scene/geometry.h"

BufferBinding materialPropertiesBinding;
BufferBinding lightPropertiesBinding;

namespace {
// Placeholders until the renderer uploads the frame's tables: the material table's 512 records
// of 96 bytes and one 736-byte light record, all zero.
constexpr uint32_t kMaterialTableBytes = 512 * 96;
constexpr uint32_t kLightRecordBytes = 736;

BufferBinding wholeBuffer(GpuBuffer* buffer) { return BufferBinding{1, buffer, (uint32_t)buffer->size, 0}; }

void ensureSceneTables() {
  if (!materialPropertiesBinding.source)
    materialPropertiesBinding = wholeBuffer(gpubufferCreate("MaterialPropertiesDataBuffer", kMaterialTableBytes));
  if (!lightPropertiesBinding.source)
    lightPropertiesBinding = wholeBuffer(gpubufferCreate("LightPropertiesBuffer", kLightRecordBytes));
}

// The one-instance record: parameters (instance count 1), an identity transform, a white colour,
// a zero hash and flipbook card.
struct DefaultInstancing {
  GpuBuffer* params = nullptr;
  GpuBuffer* transform = nullptr;
  GpuBuffer* color = nullptr;
  GpuBuffer* hash = nullptr;
  GpuBuffer* flipbook = nullptr;
};

DefaultInstancing& defaultInstancing() {
  static DefaultInstancing d;
  if (d.params) return d;
  auto make = [](const char* name, uint64_t size, const void* data) {
    GpuBuffer* b = gpubufferCreate(name, size);
    if (data) {
      std::memcpy(b->hostCopy, data, size);
      gpubufferUpdate(b, 0, size, data);
    }
    b->dirty = 0;
    return b;
  };
  const uint32_t params[4] = {1, 0, 0, 0};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float white[4] = {1, 1, 1, 1};
  d.params = make("InstanceParamsBuffer", sizeof(params), params);
  d.transform = make("InstanceTransformBuffer", sizeof(identity), identity);
  d.color = make("InstanceColorBuffer", sizeof(white), white);
  d.hash = make("InstanceHashBuffer", 16, nullptr);
  d.flipbook = make("InstanceFlipbookCardBuffer", 16, nullptr);
  return d;
}
}  // namespace

ResourceSet bindSceneMaterialsAndLights() {
  ensureSceneTables();
  ResourceSet set;
  set["MaterialPropertiesDataBuffer"] = materialPropertiesBinding;
  set["MaterialPropertiesDataBuffer.materials"] = materialPropertiesBinding;
  set["LightPropertiesBuffer"] = lightPropertiesBinding;
  return set;
}

void bindGeometryAttributesPrefixed(const Geometry* geometry, ResourceSet* set, const std::string& prefix) {
  if (!geometry || !set) return;
  if (GpuBuffer* dummy = GeometryDummyAttributeBuffer())
    for (const char* name : {"VTXAlbedo", "VTXNormals", "VTXUV0", "VTXUV1"}) (*set)[name] = wholeBuffer(dummy);
  for (size_t i = 0; i < geometry->attributes.size() && i < geometry->attributeBuffers.size(); ++i)
    if (GpuBuffer* b = geometry->attributeBuffers[i]) (*set)[prefix + geometry->attributes[i].name] = wholeBuffer(b);
  if (geometry->information) (*set)[prefix + "GeometryInformationBuffer"] = wholeBuffer(geometry->information);
}

void bindGeometryAttributes(const Geometry* geometry, ResourceSet* set) {
  bindGeometryAttributesPrefixed(geometry, set, std::string());
}

void instancingBindDefaultBuffers(ResourceSet* set, const std::string& prefix) {
  if (!set) return;
  DefaultInstancing& d = defaultInstancing();
  (*set)[prefix + "InstanceParamsBuffer"] = wholeBuffer(d.params);
  (*set)[prefix + "InstanceTransformBuffer"] = wholeBuffer(d.transform);
  (*set)[prefix + "InstanceColorBuffer"] = wholeBuffer(d.color);
  (*set)[prefix + "InstanceHashBuffer"] = wholeBuffer(d.hash);
  (*set)[prefix + "InstanceFlipbookCardBuffer"] = wholeBuffer(d.flipbook);
}
