#pragma once
// Geometry: the one mesh container that loaders, generators, modifiers and particle renderers
// share. Vertices carry named attributes (one GPU buffer per attribute, bound for shaders under
// the attribute's name); surfaces are triangle lists (one 32-bit index buffer each) with a few
// material values. Host copies are the truth: writers fill them and set the buffer's dirty flag,
// GeometryUpdate sends what changed to the GPU and writes the 272-byte "GeometryInformation"
// block that shaders read as "GeometryInformationBuffer" (docs/SHADERS.md).
//
//   descriptors ..... GeometryAttribute, the six built-in ones, element sizes
//   records ......... GeometrySurface, Geometry, the information block
//   lifetime ........ GeometryCreate, GeometryAddAttribute, GeometryCreateFilled, GeometryReleaseBuffers, GeometryDestroy
//   growth .......... GeometryReserve, SurfaceReserve (n + 64 below 1024 items, else n + n / 2)
//   upload .......... GeometryNeedsUpload, GeometryUpdate
//   builders ........ GeometryClone, GeometryCreateQuad, GeometryComputeNormals, GeometryComputeBounds
//   lookups ......... GeometryAttributeIndex, GeometryFindAttribute, GeometryGetBuiltinData,
//                     GeometryAttributeData, GeometryUniqueSurfaceName
//   copying ......... GeometryMapAttributes, GeometryCopyVertex, GeometryCopyAttributes
//
// Attribute buffers hold vertexCapacity x cardCount elements (never less), and are at least
// kGeometryMinimumBufferSize bytes, so an empty geometry still binds and draws nothing. Main
// thread only.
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
// "VTXBonesWeights" (four 16-bit joint, weight pairs; the weight unsigned normalised).
extern const GeometryAttribute kGeometryCoords;
extern const GeometryAttribute kGeometryNormals;
extern const GeometryAttribute kGeometryAlbedo;
extern const GeometryAttribute kGeometryUV0;
extern const GeometryAttribute kGeometryUV1;
extern const GeometryAttribute kGeometryBonesWeights;

struct GeometrySurface {
  std::string name = "Unnamed";
  bool enabled = true;  // false: drawing nodes neither draw nor submit the surface
  uint32_t triangleCount = 0;
  GpuBuffer* indexBuffer = nullptr;  // "Surface": three u32 per triangle, with a host copy
  uint32_t indexCapacity = 0;        // triangles the index buffer holds
  float transparency = 0.0f;
  float roughness = 0.5f;
  float metalness = 0.0f;
  float diffuse[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  float emissive[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// The information block: vertexCount, surface count, attribute mask (OR of 1 << builtin),
// cardCount, then the triangle count of each of the first 64 surfaces; all u32.
inline constexpr uint32_t kGeometryInformationSize = 272;
inline constexpr uint32_t kGeometryInformationSurfaces = 64;
// Smallest attribute buffer, so that a geometry without vertices still has a bindable buffer.
inline constexpr uint64_t kGeometryMinimumBufferSize = 32;
// Entries of an attribute map (GeometryMapAttributes).
inline constexpr int kGeometryAttributeMapSize = 128;

struct Geometry {
  uint32_t vertexCount = 0;
  uint32_t cardCount = 1;     // copies of the per-vertex data each attribute buffer holds
  uint32_t sizeHint = 0;      // kept and passed on by GeometryClone
  uint32_t vertexCapacity = 0;
  std::vector<GeometrySurface*> surfaces;  // at least one; owned
  std::vector<GeometryAttribute> attributes;
  std::vector<GpuBuffer*> attributeBuffers;  // one per attribute; owned; vertex v at v x element size
  bool skipInformation = false;              // GeometryUpdate leaves the information block alone
  GpuBuffer* information = nullptr;          // owned; no host copy
  // Raised by each GeometryUpdate that sends an attribute or index buffer: what the GPU holds of
  // the geometry changed (work made from it can tell it apart from before).
  uint32_t uploads = 0;
  int coordsIndex = -1, normalsIndex = -1, albedoIndex = -1, uv0Index = -1, uv1Index = -1, bonesWeightsIndex = -1;
};

// The shared 32-byte "Dummy Attribute" buffer (made by the first GeometryAddAttribute, kept to
// the end); null before that. Bound under the optional built-in names before a geometry's own.
GpuBuffer* GeometryDummyAttributeBuffer();

// A new geometry owned by the caller: surfaces named "Unnamed", "Unnamed (2)", ... (one when
// surfaceCount is 0), the attributes added in order, vertexCapacity = vertexCount. Nothing is
// uploaded before the first GeometryUpdate.
Geometry* GeometryCreate(uint32_t vertexCount, uint32_t cardCount, uint32_t sizeHint, uint32_t surfaceCount,
                         const std::vector<GeometryAttribute>& attributes);
// Appends an attribute with a zeroed, dirty buffer named "<name> <cardCount> Cards". A second
// attribute of the same built-in value is warned about (and kept).
void GeometryAddAttribute(Geometry* geometry, const GeometryAttribute& attribute);
// GeometryCreate (vertexCount, 1, 1024, surfaceCount, attributes) for a loader that writes the
// data at once: the buffers of the attributes marked in `filled` are neither zeroed on the host
// nor cleared on the GPU, so the caller writes all vertexCount elements of them before the first
// GeometryUpdate (bytes past them, up to the buffer's minimum size, are zeroed here). The others
// are cleared as GeometryCreate clears them.
Geometry* GeometryCreateFilled(uint32_t vertexCount, uint32_t surfaceCount,
                               const std::vector<GeometryAttribute>& attributes, const std::vector<bool>& filled);
// Grows the vertex capacity to at least n, keeping the contents; the regrown buffers are named
// "Attribute:<name>". Returns the capacity (0 for null). vertexCount does not change.
uint32_t GeometryReserve(Geometry* geometry, uint32_t n);
// Room for n triangles, keeping the indices; triangleCount becomes n (also when smaller).
void SurfaceReserve(GeometrySurface* surface, uint32_t n);
// Whether any attribute or index buffer is dirty, i.e. GeometryUpdate has something to send.
// False for null.
bool GeometryNeedsUpload(const Geometry* geometry);
// Uploads the dirty buffers (attributes only when there are vertices) and writes the
// information block unless skipInformation. Null does nothing.
void GeometryUpdate(Geometry* geometry);
// Releases every GPU buffer of the geometry; on the way to freeing it.
void GeometryReleaseBuffers(Geometry* geometry);
// Releases the buffers and frees the geometry and its surfaces. Null does nothing.
void GeometryDestroy(Geometry* geometry);

// Same counts, attributes, vertex data and indices (surfaces keep GeometryCreate's names and
// material values); dirty until its first GeometryUpdate. Null for null.
Geometry* GeometryClone(const Geometry* geometry);
// An uploaded quad of w x h centred on the origin: "VTXCoords" and "VTXUV0", two triangles.
Geometry* GeometryCreateQuad(float width, float height);
// "VTXNormals" = the mean of the unit normals of each vertex's triangles (not normalised again;
// (0, 0, 0) for a vertex of no triangle). Triangles of zero area or with an index outside the
// vertices add nothing. Marks the normals dirty; uploads nothing. Not re-entrant.
void GeometryComputeNormals(Geometry* geometry);
// Box of "VTXCoords": min x, y, z then max x, y, z. Left untouched without vertices.
void GeometryComputeBounds(const Geometry* geometry, float bounds[6]);

// Position of the first attribute of that name (exact comparison), or -1.
int GeometryAttributeIndex(const Geometry* geometry, const std::string& name);
// Buffer of the first attribute of that name, or null.
GpuBuffer* GeometryFindAttribute(const Geometry* geometry, const std::string& name);
// Host copy of a built-in attribute (GEOMETRY_COORDS .. GEOMETRY_BONES_WEIGHTS: the cached index of
// that attribute), or null when the geometry lacks it or it has no host copy. `vertices`, when
// given, receives how many vertices can be read from it (vertexCount cut to the buffer's size;
// 0 with a null answer).
uint8_t* GeometryGetBuiltinData(const Geometry* geometry, int builtin, uint32_t* vertices = nullptr);
// Host-copy address of the vertex's element of the first attribute of that name; null when there
// is no such attribute or the vertex lies outside its buffer.
uint8_t* GeometryAttributeData(const Geometry* geometry, const std::string& name, uint32_t vertex);
// `name`, or "<name> (k)" with k one more than the surfaces already named "<name> (...)", plus one.
std::string GeometryUniqueSurfaceName(const Geometry* geometry, const std::string& name);

// map[i] = position of the target attribute named like source attribute i, or -1 (only the
// first 128 source attributes). Attributes of one name but different element sizes are warned
// about; GeometryCopyVertex then copies the smaller size.
void GeometryMapAttributes(const Geometry* source, const Geometry* target, int map[kGeometryAttributeMapSize]);
// Copies the mapped elements of source vertex sv into target vertex tv (host copies only).
void GeometryCopyVertex(const Geometry* source, uint32_t sv, Geometry* target, uint32_t tv,
                        const int map[kGeometryAttributeMapSize]);
// Appends every source vertex and the triangles of the source's first surface (indices offset by
// the target's former vertex count) to the target's first surface; marks what it wrote dirty.
void GeometryCopyAttributes(Geometry* target, const Geometry* source);
