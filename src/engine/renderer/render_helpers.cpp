// Binding-set helpers.
#include "engine/renderer/render_helpers.h"

#include <cstring>

#include <algorithm>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/core/timer.h"
#include "engine/scene/geometry.h"
#include "system/vulkan/VulkanDevice.h"

BufferBinding materialPropertiesBinding;
BufferBinding lightPropertiesBinding;
uint32_t renderFrameCounter = 0;

BufferBinding bindWholeBuffer(GpuBuffer* buffer) { return BufferBinding::whole(buffer); }

namespace {
// Placeholders until the renderer uploads the frame's tables: the material table's 512 records
// of 96 bytes and one 736-byte light record, all zero.
constexpr uint32_t kMaterialTableBytes = 512 * 96;
constexpr uint32_t kLightListBytes = 16 * 736;  // the whole block a shader declares, 16 records

BufferBinding wholeBuffer(GpuBuffer* buffer) { return bindWholeBuffer(buffer); }

// The tables are made once and kept: the bindings are replaced by each frame's uploads, so they
// alone would lose (and the next call would make again) the buffers.
void ensureSceneTables() {
  static GpuBuffer* materialTable = nullptr;
  static GpuBuffer* lightTable = nullptr;
  if (!materialPropertiesBinding.source) {
    if (!materialTable) materialTable = gpubufferCreate("MaterialPropertiesDataBuffer", kMaterialTableBytes);
    materialPropertiesBinding = wholeBuffer(materialTable);
  }
  if (!lightPropertiesBinding.source) {
    if (!lightTable) lightTable = gpubufferCreate("LightPropertiesBuffer", kLightListBytes);
    lightPropertiesBinding = wholeBuffer(lightTable);
  }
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

ResourceSet* bindGlobalVariables(ResourceSet* set, const float* pair) {
  // One area for every call: the binding refers to it, so what is bound is the last call's.
  static union {
    float f[4];
    uint32_t u[4];
  } area;
  area.f[0] = pair ? pair[0] : 0.0f;
  area.f[1] = System::Timer::timerGetTime(1.0f);
  area.f[2] = pair ? pair[1] : 0.0f;
  area.u[3] = renderFrameCounter;
  if (set) (*set)["GlobalVariablesBuffer"] = BufferBinding::constants(&area, sizeof(area));
  return set;
}

ResourceSet* bindParticleBuffers(ResourceSet* set, const ParticleBuffers& particles) {
  if (!set) return set;
  (*set)["ParticlePositionsData"] = wholeBuffer(particles.positions);
  (*set)["ParticlePrevPositionsData"] = wholeBuffer(particles.prevPositions ? particles.prevPositions : particles.positions);
  (*set)["ParticleStatesData"] = wholeBuffer(particles.states);
  return set;
}

ResourceSet* ResourceSetInsertAll(ResourceSet* set, const ResourceSet& other) {
  if (!set) return set;
  for (const auto& [name, binding] : other) set->insert({name, binding});
  return set;
}

ResourceSet* ResourceSetCopyTo(const ResourceSet& source, ResourceSet* destination) {
  if (destination) *destination = source;
  return destination;
}

uint8_t* GeometryFindAttributeData(const Geometry* geometry, const std::string& name) {
  const GpuBuffer* buffer = GeometryFindAttribute(geometry, name);
  return buffer ? buffer->hostCopy : nullptr;
}
