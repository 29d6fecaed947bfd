#pragma once
// Render helpers shared by nodes: binding sets for the scene's material and light records, a
// geometry's attributes and the default one-instance instancing buffers.
//
// The material and light bindings start as placeholder buffers (one zeroed table each) until
// the renderer uploads the frame's records into them.
#include <string>

#include "engine/api/grd_binding.h"

struct Geometry;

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
