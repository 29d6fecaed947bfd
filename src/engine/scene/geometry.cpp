// Geometry: creation and attributes, growth, upload, release, builders (clone, quad, normals,
// bounds), lookups and the vertex copies of the particle batches.
//
// Sections: attribute helpers; lifetime; builders; lookups; copying.
#include "engine/scene/geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "engine/api/grd_buffer.h"
#include "engine/core/log.h"

// The element size follows from type and count: 3 x 4 = 12 bytes for coords, normals and albedo, 2
// x 4 = 8 for each UV set and 8 x 2 = 16 for bones weights. refreshBuiltinIndices finds the
// built-ins by these names, not by their builtin value.
const GeometryAttribute kGeometryCoords{GEOMETRY_COORDS, GEOMETRY_FLOAT32, 3, "VTXCoords"};
const GeometryAttribute kGeometryNormals{GEOMETRY_NORMALS, GEOMETRY_FLOAT32, 3, "VTXNormals"};
const GeometryAttribute kGeometryAlbedo{GEOMETRY_ALBEDO, GEOMETRY_FLOAT32, 3, "VTXAlbedo"};
const GeometryAttribute kGeometryUV0{GEOMETRY_UV0, GEOMETRY_FLOAT32, 2, "VTXUV0"};
const GeometryAttribute kGeometryUV1{GEOMETRY_UV1, GEOMETRY_FLOAT32, 2, "VTXUV1"};
const GeometryAttribute kGeometryBonesWeights{GEOMETRY_BONES_WEIGHTS, GEOMETRY_16BIT, 8, "VTXBonesWeights"};

namespace {
// Created by the first addAttribute call and handed out by GeometryDummyAttributeBuffer; no
// function here destroys it.
GpuBuffer* g_dummyAttribute = nullptr;
// Per-vertex triangle counters of GeometryComputeNormals; grows, never shrinks.
std::vector<int> g_normalCounters;
// Geometries already warned about for having more surfaces than the information block holds.
std::unordered_set<const Geometry*> g_warnedSurfaceOverflow;

// Capacity step shared by vertex and index growth: a fixed 64 below 1024 items, else half again.
// For example, 5 gives 69, 1023 gives 1087 and 2000 gives 3000.
uint32_t grow(uint32_t n) { return n < 1024 ? n + 64 : n + n / 2; }

// Element size x capacity x cards, never below the bindable minimum.
uint64_t attributeBufferSize(const Geometry& g, const GeometryAttribute& a) {
  // The product is taken in 64 bits because three u32 factors can overflow 32. For example,
  // 12-byte coords x 100 vertices x 2 cards = 2400 bytes, while a capacity of 0 gives 0 and is
  // raised to 32.
  const uint64_t size = (uint64_t)GeometryAttributeElementSize(a) * g.vertexCapacity * g.cardCount;
  return std::max(size, kGeometryMinimumBufferSize);
}

// Compares every pair and stops at the first built-in duplicate, so one warning at most per call.
// The duplicate is kept, and any number of GEOMETRY_CUSTOM attributes may coexist.
void ValidateAttributes(const Geometry& g) {
  for (size_t i = 0; i < g.attributes.size(); ++i)
    for (size_t j = i + 1; j < g.attributes.size(); ++j)
      if (g.attributes[i].builtin == g.attributes[j].builtin && g.attributes[i].builtin != GEOMETRY_CUSTOM) {
        LOG_WARN_AS("ValidateAttributes", "Duplicate of builtin attribute found");
        return;
      }
}

// The lookup goes by name, so any attribute named like a built-in fills the cached index whatever
// its builtin field says, and with repeated names the first one wins. Names that are absent give
// -1.
void refreshBuiltinIndices(Geometry* g) {
  g->coordsIndex = GeometryAttributeIndex(g, "VTXCoords");
  g->normalsIndex = GeometryAttributeIndex(g, "VTXNormals");
  g->albedoIndex = GeometryAttributeIndex(g, "VTXAlbedo");
  g->uv0Index = GeometryAttributeIndex(g, "VTXUV0");
  g->uv1Index = GeometryAttributeIndex(g, "VTXUV1");
  g->bonesWeightsIndex = GeometryAttributeIndex(g, "VTXBonesWeights");
}

// Returns null for -1 (the "not found" of the lookups) and for positions past the buffer list,
// which is empty after GeometryReleaseBuffers.
GpuBuffer* bufferAt(const Geometry* g, int index) {
  return index >= 0 && (size_t)index < g->attributeBuffers.size() ? g->attributeBuffers[index] : nullptr;
}

// Vertices of the attribute's host copy that can be read: vertexCount, cut to what the buffer
// holds (0 for an element size of 0 or a buffer without host copy).
uint32_t readableVertices(const Geometry* g, int index) {
  // For example, 100 vertices of 12-byte coords in a 32-byte buffer give min(100, 32 / 12) = 2
  // readable vertices.
  GpuBuffer* b = bufferAt(g, index);
  const uint32_t element = GeometryAttributeElementSize(g->attributes[index]);
  if (!b || !b->hostCopy || element == 0) return 0;
  return (uint32_t)std::min<uint64_t>(g->vertexCount, b->size / element);
}

// SurfaceReserve first makes room and raises triangleCount by one, so the new triangle goes in
// slot triangleCount - 1, at 12 bytes (three u32) per slot. The host copy is read after the
// reserve because a regrow replaces the buffer.
void appendTriangle(GeometrySurface* s, uint32_t a, uint32_t b, uint32_t c) {
  SurfaceReserve(s, s->triangleCount + 1);
  const uint32_t t[3] = {a, b, c};
  std::memcpy(s->indexBuffer->hostCopy + (size_t)(s->triangleCount - 1) * 12, t, 12);
  s->indexBuffer->dirty = 1;
}
}  // namespace

// Byte count of one vertex's element. The switch returns 0 for an unknown component type, and
// callers treat 0 as nothing to read or copy.
uint32_t GeometryAttributeElementSize(const GeometryAttribute& a) {
  switch (a.componentType) {
    case GEOMETRY_FLOAT32:
    case GEOMETRY_INT32: return (uint32_t)a.componentCount * 4;
    case GEOMETRY_16BIT: return (uint32_t)a.componentCount * 2;
    case GEOMETRY_8BIT: return (uint32_t)a.componentCount;
    default: return 0;
  }
}

GpuBuffer* GeometryDummyAttributeBuffer() { return g_dummyAttribute; }

// ---- lifetime -----------------------------------------------------------------------------------

Geometry* GeometryCreate(uint32_t vertexCount, uint32_t cardCount, uint32_t sizeHint, uint32_t surfaceCount,
                         const std::vector<GeometryAttribute>& attributes) {
  // vertexCapacity equals vertexCount exactly, so the first GeometryReserve past it regrows every
  // attribute buffer.
  auto* g = new Geometry();
  g->vertexCount = vertexCount;
  g->cardCount = cardCount;
  g->sizeHint = sizeHint;
  g->vertexCapacity = vertexCount;
  // A surfaceCount of 0 still yields one surface, so callers may use surfaces[0] without a check.
  const uint32_t n = surfaceCount ? surfaceCount : 1;
  g->surfaces.reserve(n);
  for (const GeometryAttribute& a : attributes) GeometryAddAttribute(g, a);
  // Named one by one, so that each sees only the names before it.
  for (uint32_t i = 0; i < n; ++i) {
    auto* s = new GeometrySurface();
    // Each surface is pushed before the next is named. The first gets "Unnamed"; the second finds
    // it taken with no "Unnamed (" names, so k = 0 and it gets "Unnamed (2)"; the third gets
    // "Unnamed (3)".
    s->name = GeometryUniqueSurfaceName(g, "Unnamed");
    g->surfaces.push_back(s);
  }
  // 272 bytes are 68 u32 words: four header words followed by 64 per-surface triangle counts, as
  // GeometryUpdate fills them.
  g->information = gpubufferCreateStorage("GeometryInformation", kGeometryInformationSize);
  return g;
}

namespace {
// `filled`: the caller writes the first vertexCount elements; the rest of the buffer is zeroed.
void addAttribute(Geometry* g, const GeometryAttribute& attribute, bool filled) {
  if (!g_dummyAttribute) g_dummyAttribute = gpubufferCreate("Dummy Attribute", 32);
  // For example, "VTXCoords 1 Cards".
  const std::string name = fmt::format("{0} {1} Cards", attribute.name, g->cardCount);
  // Pads the buffer list to the attribute count before both are appended, so that attributes[i]
  // and attributeBuffers[i] keep matching positions.
  g->attributeBuffers.resize(g->attributes.size(), nullptr);
  g->attributes.push_back(attribute);
  // The size uses the capacity and card count at the time of adding. Later growth goes through
  // GeometryReserve.
  const uint64_t size = attributeBufferSize(*g, attribute);
  GpuBuffer* buffer = nullptr;
  if (filled) {
    buffer = gpubufferCreateUncleared(name.c_str(), size);
    // Only the vertexCount elements of the first card count as written. For example, 2 vertices of
    // UV0 write 16 bytes into a 32-byte buffer, so the last 16 bytes are zeroed; 4 coords fill 48
    // of 48 and nothing is zeroed.
    const uint64_t written =
        std::min<uint64_t>(size, (uint64_t)GeometryAttributeElementSize(attribute) * g->vertexCount);
    // Without a host copy nothing is zeroed here.
    if (buffer->hostCopy) std::memset(buffer->hostCopy + written, 0, size - written);
  } else {
    buffer = gpubufferCreate(name.c_str(), size);
  }
  g->attributeBuffers.push_back(buffer);
  // Validation and the cached built-in indices are refreshed after every addition, so the indices
  // are current as soon as this returns.
  ValidateAttributes(*g);
  refreshBuiltinIndices(g);
}
}  // namespace

void GeometryAddAttribute(Geometry* g, const GeometryAttribute& attribute) {
  if (!g) return;
  addAttribute(g, attribute, false);
}

Geometry* GeometryCreateFilled(uint32_t vertexCount, uint32_t surfaceCount,
                               const std::vector<GeometryAttribute>& attributes, const std::vector<bool>& filled) {
  // Without vertices nothing is ever uploaded: the GPU copies must be cleared.
  if (vertexCount == 0) return GeometryCreate(vertexCount, 1, 1024, surfaceCount, attributes);
  auto* g = new Geometry();
  g->vertexCount = vertexCount;
  g->cardCount = 1;
  g->sizeHint = 1024;
  g->vertexCapacity = vertexCount;
  const uint32_t n = surfaceCount ? surfaceCount : 1;
  g->surfaces.reserve(n);
  // A `filled` shorter than `attributes` leaves the remaining attributes unfilled.
  for (size_t i = 0; i < attributes.size(); ++i) addAttribute(g, attributes[i], i < filled.size() && filled[i]);
  for (uint32_t i = 0; i < n; ++i) {
    auto* s = new GeometrySurface();
    s->name = GeometryUniqueSurfaceName(g, "Unnamed");
    g->surfaces.push_back(s);
  }
  g->information = gpubufferCreateStorage("GeometryInformation", kGeometryInformationSize);
  return g;
}

// vertexCount is untouched, so callers write the new vertex and raise the count themselves. For
// example, capacity 4 and n = 5 give grow(5) = 69.
uint32_t GeometryReserve(Geometry* g, uint32_t n) {
  if (!g) return 0;
  if (g->vertexCapacity >= n) return g->vertexCapacity;
  g->vertexCapacity = grow(n);
  // Missing buffer entries become null, so those attributes receive a fresh buffer with nothing
  // copied into it.
  g->attributeBuffers.resize(g->attributes.size(), nullptr);
  for (size_t i = 0; i < g->attributes.size(); ++i) {
    const std::string name = "Attribute:" + g->attributes[i].name;
    // The new size uses the new capacity with the same card count.
    GpuBuffer* fresh = gpubufferCreate(name.c_str(), attributeBufferSize(*g, g->attributes[i]));
    if (GpuBuffer* old = g->attributeBuffers[i]) {
      // The old buffer is destroyed only after its contents are copied into the fresh one.
      // Host-copy pointers taken from it before this call must be fetched again afterwards.
      gpubufferCopy(old, fresh);
      gpubufferDestroy(old);
    }
    g->attributeBuffers[i] = fresh;
  }
  return g->vertexCapacity;
}

void SurfaceReserve(GeometrySurface* s, uint32_t n) {
  if (!s) return;
  // Without a buffer, one is always made: a first append with n = 1 gives capacity 65 and 780
  // bytes.
  if (!s->indexBuffer || s->indexCapacity < n) {
    s->indexCapacity = grow(n);
    GpuBuffer* fresh = gpubufferCreateIndex("Surface", (uint64_t)s->indexCapacity * 12);
    if (s->indexBuffer) {
      gpubufferCopy(s->indexBuffer, fresh);
      gpubufferDestroy(s->indexBuffer);
    }
    s->indexBuffer = fresh;
  }
  // Set even when n is below the current count, which shortens the surface without shrinking its
  // buffer.
  s->triangleCount = n;
}

// Only attribute and index buffers are checked. The information block is rewritten by every
// GeometryUpdate regardless.
bool GeometryNeedsUpload(const Geometry* g) {
  if (!g) return false;
  for (const GpuBuffer* b : g->attributeBuffers)
    if (b && b->dirty) return true;
  for (const GeometrySurface* s : g->surfaces)
    if (s && s->indexBuffer && s->indexBuffer->dirty) return true;
  return false;
}

void GeometryUpdate(Geometry* g) {
  if (!g) return;
  // Without vertices, attribute buffers are not sent and stay dirty, so GeometryNeedsUpload keeps
  // answering true until vertices exist. Each upload sends the whole buffer, capacity and cards
  // included.
  if (g->vertexCount > 0)
    for (GpuBuffer* b : g->attributeBuffers)
      if (b && b->dirty) {
        gpubufferUpdate(b, 0, b->size, b->hostCopy);
        b->dirty = 0;
        ++g->uploads;
      }
  for (GeometrySurface* s : g->surfaces)
    if (s->triangleCount > 0 && s->indexBuffer && s->indexBuffer->dirty) {
      gpubufferUpdate(s->indexBuffer, 0, s->indexBuffer->size, s->indexBuffer->hostCopy);
      s->indexBuffer->dirty = 0;
      ++g->uploads;
    }
  if (g->skipInformation || !g->information) return;
  // The block is zeroed, so slots past the counted surfaces read as 0 triangles.
  uint32_t block[kGeometryInformationSize / 4] = {};
  // The block holds the first 64 surfaces; the count says how many entries follow, so shaders
  // walking them never read past its end.
  size_t surfaces = g->surfaces.size();
  if (surfaces > kGeometryInformationSurfaces) {
    // Warns once per geometry address. GeometryDestroy removes the address, so a later geometry at
    // the same address is warned about again.
    if (g_warnedSurfaceOverflow.insert(g).second)
      LOG_WARN_AS("GeometryUpdate", "Geometry of %u surfaces: shaders see the first %u only",
                  (unsigned)surfaces, (unsigned)kGeometryInformationSurfaces);
    surfaces = kGeometryInformationSurfaces;
  }
  block[0] = g->vertexCount;
  block[1] = (uint32_t)surfaces;
  // For example, coords (0) and UV0 (3) give bits 0 and 3, a mask of 9. Every custom attribute
  // sets the same bit 6.
  for (const GeometryAttribute& a : g->attributes) block[2] |= 1u << (((unsigned)a.builtin) % 32);
  block[3] = g->cardCount;
  // Surface i goes in word 4 + i, so 64 surfaces end exactly at word 67, byte 272.
  for (size_t i = 0; i < surfaces; ++i) block[4 + i] = g->surfaces[i]->triangleCount;
  // Sent on every call, even when no buffer was dirty.
  gpubufferUpdate(g->information, 0, kGeometryInformationSize, block);
}

void GeometryReleaseBuffers(Geometry* g) {
  if (!g) return;
  // Afterwards the attribute descriptors and cached indices remain, but bufferAt finds no buffers.
  // With information null, GeometryUpdate skips the block.
  for (GpuBuffer* b : g->attributeBuffers) gpubufferDestroy(b);
  g->attributeBuffers.clear();
  for (GeometrySurface* s : g->surfaces) {
    gpubufferDestroy(s->indexBuffer);
    s->indexBuffer = nullptr;
  }
  gpubufferDestroy(g->information);
  g->information = nullptr;
}

void GeometryDestroy(Geometry* g) {
  if (!g) return;
  GeometryReleaseBuffers(g);
  for (GeometrySurface* s : g->surfaces) delete s;
  // Forgets the warning entry before the address can be reused.
  g_warnedSurfaceOverflow.erase(g);
  delete g;
}

// ---- builders -----------------------------------------------------------------------------------

Geometry* GeometryClone(const Geometry* source) {
  if (!source) return nullptr;
  // Capacity is taken from the source's vertexCount, not its vertexCapacity. Surface names and
  // material values come from GeometryCreate, not from the source.
  Geometry* g = GeometryCreate(source->vertexCount, source->cardCount, source->sizeHint,
                               (uint32_t)source->surfaces.size(), source->attributes);
  for (size_t i = 0; i < g->attributeBuffers.size() && i < source->attributeBuffers.size(); ++i)
    if (source->attributeBuffers[i]) gpubufferCopy(source->attributeBuffers[i], g->attributeBuffers[i]);
  for (size_t i = 0; i < g->surfaces.size(); ++i) {
    const GeometrySurface* from = source->surfaces[i];
    // This also gives each surface an index buffer when the source surface has 0 triangles.
    SurfaceReserve(g->surfaces[i], from->triangleCount);
    if (from->indexBuffer) gpubufferCopy(from->indexBuffer, g->surfaces[i]->indexBuffer);
  }
  return g;
}

Geometry* GeometryCreateQuad(float w, float h) {
  Geometry* g = GeometryCreate(4, 1, 1024, 1, {kGeometryCoords, kGeometryUV0});
  // Corners in order top-left, top-right, bottom-right, bottom-left with y up. UV v is 0 at the
  // top.
  const float coords[12] = {-w / 2, h / 2, 0, w / 2, h / 2, 0, w / 2, -h / 2, 0, -w / 2, -h / 2, 0};
  const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  GpuBuffer* c = g->attributeBuffers[g->coordsIndex];
  GpuBuffer* u = g->attributeBuffers[g->uv0Index];
  std::memcpy(c->hostCopy, coords, sizeof(coords));
  std::memcpy(u->hostCopy, uvs, sizeof(uvs));
  c->dirty = u->dirty = 1;
  // For positive w and h, edge 0->1 = (w, 0, 0) and 0->2 = (w, -h, 0) give a cross product z of -w
  // h, so GeometryComputeNormals yields (0, 0, -1) for this quad.
  appendTriangle(g->surfaces[0], 0, 1, 2);
  appendTriangle(g->surfaces[0], 0, 2, 3);
  // Uploaded before returning, so the quad leaves clean and with uploads already raised.
  GeometryUpdate(g);
  return g;
}

void GeometryComputeNormals(Geometry* g) {
  if (!g) return;
  GpuBuffer* normalsBuffer = bufferAt(g, g->normalsIndex);
  // Without "VTXNormals" the function returns silently; only a missing "VTXCoords" is warned
  // about.
  if (!normalsBuffer) return;
  if (!bufferAt(g, g->coordsIndex)) {
    LOG_WARN_AS("GeometryComputeNormals", "Geometry without \"VTXCoords\": normals left as they are");
    return;
  }
  if (GeometryAttributeElementSize(g->attributes[g->coordsIndex]) < 12 ||
      GeometryAttributeElementSize(g->attributes[g->normalsIndex]) < 12) {
    LOG_WARN_AS("GeometryComputeNormals", "\"VTXCoords\" or \"VTXNormals\" holds less than three floats");
    return;
  }
  // Only vertices readable in both host copies take part, and normals past that count are left as
  // they are.
  const uint32_t count = std::min(readableVertices(g, g->coordsIndex), readableVertices(g, g->normalsIndex));
  const uint32_t coordsStride = GeometryAttributeElementSize(g->attributes[g->coordsIndex]);
  const uint32_t normalsStride = GeometryAttributeElementSize(g->attributes[g->normalsIndex]);
  const uint8_t* coords = g->attributeBuffers[g->coordsIndex]->hostCopy;
  uint8_t* normals = normalsBuffer->hostCopy;
  auto position = [&](uint32_t v) { return (const float*)(coords + (size_t)v * coordsStride); };
  auto normal = [&](uint32_t v) { return (float*)(normals + (size_t)v * normalsStride); };

  // The counters are one shared vector, so a nested call would clobber the outer one's counts.
  if (g_normalCounters.size() < count) g_normalCounters.resize(count);
  for (uint32_t v = 0; v < count; ++v) {
    float* n = normal(v);
    n[0] = n[1] = n[2] = 0.0f;
    g_normalCounters[v] = 0;
  }
  for (const GeometrySurface* s : g->surfaces) {
    if (!s->indexBuffer || !s->indexBuffer->hostCopy) continue;
    // The triangle count is cut to what the index buffer holds, at 12 bytes per triangle.
    const uint32_t triangles = (uint32_t)std::min<uint64_t>(s->triangleCount, s->indexBuffer->size / 12);
    const uint32_t* idx = (const uint32_t*)s->indexBuffer->hostCopy;
    for (uint32_t t = 0; t < triangles; ++t) {
      const uint32_t i0 = idx[3 * t], i1 = idx[3 * t + 1], i2 = idx[3 * t + 2];
      if (i0 >= count || i1 >= count || i2 >= count) continue;
      const float *p0 = position(i0), *p1 = position(i1), *p2 = position(i2);
      const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
      // e1 x e2 points to the side from which p0, p1, p2 run counter-clockwise in a right-handed
      // frame.
      float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A triangle of zero area has no direction: it adds nothing rather than NaN.
      if (!(length > 0.0f) || !std::isfinite(length)) continue;
      for (float& c : n) c /= length;
      for (uint32_t v : {i0, i1, i2}) {
        float* out = normal(v);
        out[0] += n[0];
        out[1] += n[1];
        out[2] += n[2];
        ++g_normalCounters[v];
      }
    }
  }
  // For example, a vertex in two triangles with normals (0, 0, 1) and (1, 0, 0) ends at (0.5, 0,
  // 0.5), of length about 0.707, which is not rescaled.
  for (uint32_t v = 0; v < count; ++v)
    if (g_normalCounters[v] > 0) {
      const float scale = 1.0f / (float)g_normalCounters[v];
      float* n = normal(v);
      n[0] *= scale;
      n[1] *= scale;
      n[2] *= scale;
    }
  // Sets the dirty flag only; the upload is left to GeometryUpdate.
  normalsBuffer->dirty = 1;
}

void GeometryComputeBounds(const Geometry* g, float bounds[6]) {
  // Every early return leaves `bounds` as the caller passed it.
  if (!g || !bounds || g->vertexCount == 0 || g->coordsIndex < 0) return;
  const uint32_t count = readableVertices(g, g->coordsIndex);
  const uint32_t stride = GeometryAttributeElementSize(g->attributes[g->coordsIndex]);
  if (count == 0 || stride < 12) return;
  const uint8_t* coords = g->attributeBuffers[g->coordsIndex]->hostCopy;
  const float* p = (const float*)coords;
  // Seeded from vertex 0, so no sentinel infinities are needed and the loop starts at 1.
  float lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]};
  for (uint32_t v = 1; v < count; ++v) {
    p = (const float*)(coords + (size_t)v * stride);
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  for (int k = 0; k < 3; ++k) {
    bounds[k] = lo[k];
    bounds[3 + k] = hi[k];
  }
}

// ---- lookups ------------------------------------------------------------------------------------

int GeometryAttributeIndex(const Geometry* g, const std::string& name) {
  if (!g) return -1;
  for (size_t i = 0; i < g->attributes.size(); ++i)
    if (g->attributes[i].name == name) return (int)i;
  return -1;
}

GpuBuffer* GeometryFindAttribute(const Geometry* g, const std::string& name) {
  // An unknown name gives -1, which bufferAt turns into null.
  return g ? bufferAt(g, GeometryAttributeIndex(g, name)) : nullptr;
}

uint8_t* GeometryGetBuiltinData(const Geometry* g, int builtin, uint32_t* vertices) {
  // Cleared first, so every null return also reports 0 vertices.
  if (vertices) *vertices = 0;
  if (!g) return nullptr;
  // The range check comes before indexing `cached`, whose order follows the enum values 0 to 5;
  // GEOMETRY_CUSTOM is rejected.
  if (builtin < GEOMETRY_COORDS || builtin > GEOMETRY_BONES_WEIGHTS) return nullptr;
  const int cached[] = {g->coordsIndex, g->normalsIndex, g->albedoIndex,
                        g->uv0Index,    g->uv1Index,     g->bonesWeightsIndex};
  const int index = cached[builtin];
  if (index < 0 || (size_t)index >= g->attributes.size()) return nullptr;
  GpuBuffer* b = bufferAt(g, index);
  if (!b || !b->hostCopy) return nullptr;
  if (vertices) *vertices = readableVertices(g, index);
  return b->hostCopy;
}

uint8_t* GeometryAttributeData(const Geometry* g, const std::string& name, uint32_t vertex) {
  // A null geometry gives -1 here and so null below.
  const int i = GeometryAttributeIndex(g, name);
  GpuBuffer* b = i >= 0 ? bufferAt(g, i) : nullptr;
  if (!b || !b->hostCopy) return nullptr;
  // For example, vertex 3 of 12-byte coords lies at byte 36.
  const uint64_t offset = (uint64_t)vertex * GeometryAttributeElementSize(g->attributes[i]);
  return offset < b->size ? b->hostCopy + offset : nullptr;
}

std::string GeometryUniqueSurfaceName(const Geometry* g, const std::string& name) {
  if (!g) return name;
  bool taken = false;
  // Only an exact match counts as taken.
  for (const GeometrySurface* s : g->surfaces) taken = taken || s->name == name;
  if (!taken) return name;
  char prefix[1025];
  std::snprintf(prefix, sizeof(prefix), "%s (", name.c_str());
  const size_t len = std::strlen(prefix);
  int k = 0;
  // Counts every surface whose name starts with "<name> (". With "A" and "A (2)" present, a
  // request for "A" gives k = 1 and returns "A (3)".
  for (const GeometrySurface* s : g->surfaces) k += s->name.compare(0, len, prefix) == 0 ? 1 : 0;
  return fmt::format("{0} ({1})", name, k + 2);
}

// ---- copying ------------------------------------------------------------------------------------

void GeometryMapAttributes(const Geometry* source, const Geometry* target, int map[kGeometryAttributeMapSize]) {
  // Filled with -1 first, so null inputs leave a map that copies nothing.
  for (int i = 0; i < kGeometryAttributeMapSize; ++i) map[i] = -1;
  if (!source || !target) return;
  const size_t n = std::min<size_t>(source->attributes.size(), kGeometryAttributeMapSize);
  for (size_t i = 0; i < n; ++i) {
    // A source attribute without a buffer stays unmapped, as does a target attribute without one.
    if (!bufferAt(source, (int)i)) continue;
    const int j = GeometryAttributeIndex(target, source->attributes[i].name);
    if (j == -1 || !bufferAt(target, j)) continue;
    map[i] = j;
    const uint32_t from = GeometryAttributeElementSize(source->attributes[i]);
    const uint32_t to = GeometryAttributeElementSize(target->attributes[j]);
    // The pair is still mapped; only the copy length changes.
    if (from != to)
      LOG_WARN_AS("GeometryMapAttributes", "Attribute <%s> has %u bytes per vertex in the source, %u in the target; "
                  "the smaller size is copied", source->attributes[i].name.c_str(), from, to);
  }
}

void GeometryCopyVertex(const Geometry* source, uint32_t sv, Geometry* target, uint32_t tv,
                        const int map[kGeometryAttributeMapSize]) {
  if (!source || !target) return;
  const size_t n = std::min<size_t>(source->attributes.size(), kGeometryAttributeMapSize);
  for (size_t i = 0; i < n; ++i) {
    const int j = map[i];
    if (j < 0) continue;
    GpuBuffer* from = bufferAt(source, (int)i);
    GpuBuffer* to = bufferAt(target, j);
    if (!from || !to || !from->hostCopy || !to->hostCopy) continue;
    const uint64_t fromSize = GeometryAttributeElementSize(source->attributes[i]);
    const uint64_t toSize = GeometryAttributeElementSize(target->attributes[j]);
    const uint64_t bytes = std::min(fromSize, toSize);
    // Each side is offset by its own element size. For example, with 12-byte source coords and a
    // 16-byte target element, vertex 2 reads from byte 24, writes at byte 32 and copies 12 bytes.
    const uint64_t fromOffset = (uint64_t)sv * fromSize, toOffset = (uint64_t)tv * toSize;
    // The limit is the buffer size, not vertexCount. An element that does not fit is skipped
    // silently while the other attributes are still copied.
    if (bytes == 0 || fromOffset + bytes > from->size || toOffset + bytes > to->size) continue;
    std::memcpy(to->hostCopy + toOffset, from->hostCopy + fromOffset, bytes);
  }
}

void GeometryCopyAttributes(Geometry* target, const Geometry* source) {
  if (!target || !source) return;
  // base is the old count that offsets each appended index. For example, 4 target vertices turn
  // source triangle (0, 1, 2) into (4, 5, 6).
  const uint32_t base = target->vertexCount;
  // Counts taken first, so that copying a geometry onto itself appends one copy.
  const uint32_t vertices = source->vertexCount;
  const GeometrySurface* from = source->surfaces.empty() ? nullptr : source->surfaces[0];
  const uint32_t triangles =
      from && from->indexBuffer ? (uint32_t)std::min<uint64_t>(from->triangleCount, from->indexBuffer->size / 12) : 0;
  int map[kGeometryAttributeMapSize];
  // The map holds positions, not buffer pointers, so it stays valid when GeometryReserve replaces
  // buffers below.
  GeometryMapAttributes(source, target, map);
  for (uint32_t v = 0; v < vertices; ++v) {
    // Growing one vertex at a time is amortised by grow. The buffers are fetched again inside
    // GeometryCopyVertex, so after a regrow, a self-copy reads from the fresh copy.
    GeometryReserve(target, target->vertexCount + 1);
    // Writes at index vertexCount, above the count but within the reserved capacity, and only then
    // raises the count.
    GeometryCopyVertex(source, v, target, target->vertexCount, map);
    target->vertexCount += 1;
  }
  if (triangles > 0 && !target->surfaces.empty()) {
    GeometrySurface* to = target->surfaces[0];
    // Read through the source surface each time: appending to the same surface may regrow it.
    for (uint32_t t = 0; t < triangles; ++t) {
      const uint32_t* idx = (const uint32_t*)from->indexBuffer->hostCopy + 3 * t;
      const uint32_t a = idx[0], b = idx[1], c = idx[2];
      // Source indices are offset but not checked against the vertex count.
      appendTriangle(to, base + a, base + b, base + c);
    }
  }
  // Index buffers were already marked dirty by appendTriangle. This loop marks the mapped
  // attribute buffers dirty, even when no vertex was copied.
  for (int i = 0; i < kGeometryAttributeMapSize; ++i)
    if (map[i] >= 0) target->attributeBuffers[map[i]]->dirty = 1;
}
