#pragma once
// Geometry: the one mesh container. Vertices carry named attributes (one GPU buffer per
// attribute, bound for shaders under the attribute's name); surfaces are triangle lists (one
// 32-bit index buffer each) with a few material values. Host copies are the truth: writers fill
// them and set the buffer's dirty flag, GeometryUpdate sends what changed to the GPU and writes
// the 272-byte "GeometryInformation" block that shaders read as "GeometryInformationBuffer".
//
// This holds what the full-screen quad of the drawing layer needs; the loaders, generators and
// geometry operators add the rest of the operations beside these.
#include <cstdint>
#include <string>
#include <vector>

struct GpuBuffer;

enum GeometryAttributeBuiltin : int {
  GEOMETRY_COORDS = 0,
  GEOMETRY_NORMALS = 1,
  GEOMETRY_ALBEDO = 2,
  GEOMETRY_UV0 = 3,
  GEOMETRY_UV1 = 4,
  GEOMETRY_BONES_WEIGHTS = 5,
  GEOMETRY_CUSTOM = 6,
};

enum GeometryComponentType : int {
  GEOMETRY_FLOAT32 = 0,
  GEOMETRY_INT32 = 1,
  GEOMETRY_16BIT = 2,
  GEOMETRY_8BIT = 3,
};

struct GeometryAttribute {
  int builtin = GEOMETRY_CUSTOM;
  int componentType = GEOMETRY_FLOAT32;
  int componentCount = 0;
  std::string name;  // also the name its buffer is bound under
};
// Bytes per vertex: count x 4 (types 0, 1), x 2 (type 2), x 1 (type 3); 0 for other types.
uint32_t GeometryAttributeElementSize(const GeometryAttribute& attribute);

// The six built-in descriptors: "VTXCoords", "VTXNormals", "VTXAlbedo", "VTXUV0", "VTXUV1",
// "VTXBonesWeights".
extern const GeometryAttribute kGeometryCoords;
extern const GeometryAttribute kGeometryNormals;
extern const GeometryAttribute kGeometryAlbedo;
extern const GeometryAttribute kGeometryUV0;
extern const GeometryAttribute kGeometryUV1;
extern const GeometryAttribute kGeometryBonesWeights;

struct GeometrySurface {
  std::string name = "Unnamed";
  uint32_t triangleCount = 0;
  GpuBuffer* indexBuffer = nullptr;  // "Surface": three u32 per triangle, with a host copy
  uint32_t indexCapacity = 0;        // triangles the index buffer holds
  float transparency = 0.0f;
  float roughness = 0.5f;
  float metalness = 0.0f;
  float diffuse[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  float emissive[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

inline constexpr uint32_t kGeometryInformationSize = 272;

struct Geometry {
  uint32_t vertexCount = 0;
  uint32_t cardCount = 1;
  uint32_t sizeHint = 0;
  uint32_t vertexCapacity = 0;
  std::vector<GeometrySurface*> surfaces;  // at least one; owned
  std::vector<GeometryAttribute> attributes;
  std::vector<GpuBuffer*> attributeBuffers;  // one per attribute; owned
  bool skipInformation = false;
  GpuBuffer* information = nullptr;  // owned
  int coordsIndex = -1, normalsIndex = -1, albedoIndex = -1, uv0Index = -1, uv1Index = -1, bonesWeightsIndex = -1;
};

// The shared 32-byte "Dummy Attribute" buffer (made by the first GeometryAddAttribute, kept to
// the end); null before that.
GpuBuffer* GeometryDummyAttributeBuffer();

Geometry* GeometryCreate(uint32_t vertexCount, uint32_t cardCount, uint32_t sizeHint, uint32_t surfaceCount,
                         const std::vector<GeometryAttribute>& attributes);
void GeometryAddAttribute(Geometry* geometry, const GeometryAttribute& attribute);
// Room for n triangles (growth: n + 64 below 1024, else n + n / 2); triangleCount becomes n.
void SurfaceReserve(GeometrySurface* surface, uint32_t n);
// Uploads the dirty buffers and writes the information block. Null does nothing.
void GeometryUpdate(Geometry* geometry);
void GeometryReleaseBuffers(Geometry* geometry);
void GeometryDestroy(Geometry* geometry);
// An uploaded quad of w x h centred on the origin: "VTXCoords" and "VTXUV0", two triangles.
Geometry* GeometryCreateQuad(float width, float height);
int GeometryAttributeIndex(const Geometry* geometry, const std::string& name);
GpuBuffer* GeometryFindAttribute(const Geometry* geometry, const std::string& name);
std::string GeometryUniqueSurfaceName(const Geometry* geometry, const std::string& name);
