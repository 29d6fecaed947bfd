#pragma once
// Render helpers shared by nodes: the binding sets of the scene data most passes share (a
// geometry's attributes, the material and light tables, the per-frame constants, particle
// buffers, the ray-trace partition) and the default one-instance instancing buffers. The
// binding names are the contract with the shader sources.
//
// Every helper assigns: a name already in the set gets the new binding (ResourceSetInsertAll
// excepted). Whole buffers are bound from offset 0 over their size, but never over more than the
// device's storage-buffer range (lavapipe: 128 MiB): a larger buffer is bound as that leading
// range. The material and light bindings start as placeholder buffers (one zeroed table each)
// until the renderer uploads the frame's records into them. Main thread only.
#include <cstdint>
#include <string>

#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"

struct Geometry;
struct RaytracePartition;

// Frames rendered so far; the frame processing raises it once per frame.
extern uint32_t renderFrameCounter;

// The buffer from offset 0 over its size, cut to the device's storage-buffer range.
BufferBinding bindWholeBuffer(GpuBuffer* buffer);

// The frame's uploaded material records ("MaterialPropertiesDataBuffer") and light records
// ("LightPropertiesBuffer"); the renderer replaces them when it uploads.
extern BufferBinding materialPropertiesBinding;
extern BufferBinding lightPropertiesBinding;

// A new set holding "MaterialPropertiesDataBuffer", "MaterialPropertiesDataBuffer.materials"
// (both the material binding) and "LightPropertiesBuffer", as the bindings stand now.
ResourceSet bindSceneMaterialsAndLights();

// The shared "Dummy Attribute" buffer under "VTXAlbedo", "VTXNormals", "VTXUV0" and "VTXUV1",
// then every attribute buffer of the geometry under its name (replacing a dummy), then the
// information block under "GeometryInformationBuffer".
void bindGeometryAttributes(const Geometry* geometry, ResourceSet* set);
// The same with the geometry's own names prefixed; the dummies keep their plain names.
void bindGeometryAttributesPrefixed(const Geometry* geometry, ResourceSet* set, const std::string& prefix);

// The buffers of the global one-instance instancing record (made on first use) under the prefix
// followed by "InstanceParamsBuffer", "InstanceTransformBuffer", "InstanceColorBuffer",
// "InstanceHashBuffer" and "InstanceFlipbookCardBuffer", so shaders written for instanced
// drawing draw one instance.
void instancingBindDefaultBuffers(ResourceSet* set, const std::string& prefix);

// Writes the 16-byte "GlobalVariablesBuffer" block (pair[0], the timer's seconds, pair[1],
// renderFrameCounter) into one static area and binds it inline under that name. Every call
// rewrites the area, so a set must be bound before the next call. Callers pass the frame's
// time step (time, delta).
ResourceSet* bindGlobalVariables(ResourceSet* set, const float* pair);

// The three buffers of a particle container and its number of particle slots. Every buffer holds
// max(count, 64) elements (so at least 64 even for a count of 0): positions of 12 bytes (three
// tightly packed floats), states of 16 bytes.
struct ParticleBuffers {
  int count = 0;                       // particle slots at the last (re)creation of the buffers
  GpuBuffer* positions = nullptr;      // "ParticlePositions"
  GpuBuffer* prevPositions = nullptr;  // "ParticlePositionsPrev"; may be null
  GpuBuffer* states = nullptr;         // "ParticleStates"
};
// "ParticlePositionsData", "ParticlePrevPositionsData" (the positions again when the container
// has no previous positions) and "ParticleStatesData".
ResourceSet* bindParticleBuffers(ResourceSet* set, const ParticleBuffers& particles);
// The partition's buffers under "VoxelOcclusionBuffer", "BBoxBuffer", "InVertexBuffer",
// "TransformedDataFacesBuffer", "TransformedDataIndexBuffer", "TransformedDataGeometryBuffer",
// "BucketData", "FacesLinkedListBuffer", "FacesLinkedListTailsBuffer" and
// "TransformedDataLocationBuffer".
ResourceSet* bindRaytracePartitionBuffers(ResourceSet* set, const RaytracePartition* partition);
// "VoxelLightBuffer" (the voxel colours), then the partition's buffers as above.
ResourceSet* bindVoxelLightBuffers(ResourceSet* set, const RaytracePartition* partition);

// Copies every entry of `other` whose name `set` lacks; present names keep their binding.
ResourceSet* ResourceSetInsertAll(ResourceSet* set, const ResourceSet& other);
// Makes `destination` a copy of `source`.
ResourceSet* ResourceSetCopyTo(const ResourceSet& source, ResourceSet* destination);

// The host copy of the attribute of exactly that name, or null.
uint8_t* GeometryFindAttributeData(const Geometry* geometry, const std::string& name);

// The render state of a full-screen pass that covers its target: no culling, no depth test or
// write, no blending, colour writes on (the post effects' passes, the picture's upscale).
inline RenderState fullScreenPassRenderState() {
  RenderState s;
  s.cull = 2;
  s.depthCompare = 5;
  s.srcBlend = s.dstBlend = 1;
  s.blendOp = 0;
  s.stencilCompare = 1;
  s.depthWrite = 0;
  s.depthTest = 0;
  s.stencilTest = 0;
  s.colorWrite = 1;
  return s;
}
