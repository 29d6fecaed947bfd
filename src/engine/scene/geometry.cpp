// Geometry: creation, attributes, surfaces, upload, the quad.
#include "engine/scene/geometry.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>

#include "engine/api/grd_compute.h"
#include "engine/core/log.h"

const GeometryAttribute kGeometryCoords{GEOMETRY_COORDS, GEOMETRY_FLOAT32, 3, "VTXCoords"};
const GeometryAttribute kGeometryNormals{GEOMETRY_NORMALS, GEOMETRY_FLOAT32, 3, "VTXNormals"};
const GeometryAttribute kGeometryAlbedo{GEOMETRY_ALBEDO, GEOMETRY_FLOAT32, 3, "VTXAlbedo"};
const GeometryAttribute kGeometryUV0{GEOMETRY_UV0, GEOMETRY_FLOAT32, 2, "VTXUV0"};
const GeometryAttribute kGeometryUV1{GEOMETRY_UV1, GEOMETRY_FLOAT32, 2, "VTXUV1"};
const GeometryAttribute kGeometryBonesWeights{GEOMETRY_BONES_WEIGHTS, GEOMETRY_16BIT, 8, "VTXBonesWeights"};

namespace {
GpuBuffer* g_dummyAttribute = nullptr;

uint32_t grow(uint32_t n) { return n < 1024 ? n + 64 : n + n / 2; }

void ValidateAttributes(const Geometry& g) {
  for (size_t i = 0; i < g.attributes.size(); ++i)
    for (size_t j = i + 1; j < g.attributes.size(); ++j)
      if (g.attributes[i].builtin == g.attributes[j].builtin && g.attributes[i].builtin != GEOMETRY_CUSTOM) {
        LOG_WARN_AS("ValidateAttributes", "Duplicate of builtin attribute found");
        return;
      }
}
}  // namespace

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

Geometry* GeometryCreate(uint32_t vertexCount, uint32_t cardCount, uint32_t sizeHint, uint32_t surfaceCount,
                         const std::vector<GeometryAttribute>& attributes) {
  auto* g = new Geometry();
  g->vertexCount = vertexCount;
  g->cardCount = cardCount;
  g->sizeHint = sizeHint;
  g->vertexCapacity = vertexCount;
  for (const GeometryAttribute& a : attributes) GeometryAddAttribute(g, a);
  const uint32_t n = surfaceCount ? surfaceCount : 1;
  g->surfaces.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    auto* s = new GeometrySurface();
    s->name = GeometryUniqueSurfaceName(g, "Unnamed");
    g->surfaces.push_back(s);
  }
  g->information = gpubufferCreateStorage("GeometryInformation", kGeometryInformationSize);
  return g;
}

void GeometryAddAttribute(Geometry* g, const GeometryAttribute& attribute) {
  if (!g) return;
  if (!g_dummyAttribute) g_dummyAttribute = gpubufferCreate("Dummy Attribute", 32);
  const uint64_t size = (uint64_t)GeometryAttributeElementSize(attribute) * g->vertexCount * g->cardCount;
  const std::string name = fmt::format("{0} {1} Cards", attribute.name, g->cardCount);
  g->attributes.push_back(attribute);
  g->attributeBuffers.push_back(gpubufferCreate(name.c_str(), size));
  ValidateAttributes(*g);
  g->coordsIndex = GeometryAttributeIndex(g, "VTXCoords");
  g->normalsIndex = GeometryAttributeIndex(g, "VTXNormals");
  g->albedoIndex = GeometryAttributeIndex(g, "VTXAlbedo");
  g->uv0Index = GeometryAttributeIndex(g, "VTXUV0");
  g->uv1Index = GeometryAttributeIndex(g, "VTXUV1");
  g->bonesWeightsIndex = GeometryAttributeIndex(g, "VTXBonesWeights");
}

void SurfaceReserve(GeometrySurface* s, uint32_t n) {
  if (!s) return;
  if (!s->indexBuffer || s->indexCapacity < n) {
    s->indexCapacity = grow(n);
    GpuBuffer* fresh = gpubufferCreateIndex("Surface", (uint64_t)s->indexCapacity * 12);
    if (s->indexBuffer) {
      gpubufferCopy(s->indexBuffer, fresh);
      gpubufferDestroy(s->indexBuffer);
    }
    s->indexBuffer = fresh;
  }
  s->triangleCount = n;
}

void GeometryUpdate(Geometry* g) {
  if (!g) return;
  if (g->vertexCount > 0)
    for (GpuBuffer* b : g->attributeBuffers)
      if (b && b->dirty) {
        gpubufferUpdate(b, 0, b->size, b->hostCopy);
        b->dirty = 0;
      }
  for (GeometrySurface* s : g->surfaces)
    if (s->triangleCount > 0 && s->indexBuffer && s->indexBuffer->dirty) {
      gpubufferUpdate(s->indexBuffer, 0, s->indexBuffer->size, s->indexBuffer->hostCopy);
      s->indexBuffer->dirty = 0;
    }
  if (g->skipInformation || !g->information) return;
  uint32_t block[kGeometryInformationSize / 4] = {};
  block[0] = g->vertexCount;
  block[1] = (uint32_t)g->surfaces.size();
  for (const GeometryAttribute& a : g->attributes) block[2] |= 1u << (a.builtin % 32);
  block[3] = g->cardCount;
  for (size_t i = 0; i < g->surfaces.size() && i < 64; ++i) block[4 + i] = g->surfaces[i]->triangleCount;
  gpubufferUpdate(g->information, 0, kGeometryInformationSize, block);
}

void GeometryReleaseBuffers(Geometry* g) {
  if (!g) return;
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
  delete g;
}

Geometry* GeometryCreateQuad(float w, float h) {
  Geometry* g = GeometryCreate(4, 1, 1024, 1, {kGeometryCoords, kGeometryUV0});
  const float coords[12] = {-w / 2, h / 2, 0, w / 2, h / 2, 0, w / 2, -h / 2, 0, -w / 2, -h / 2, 0};
  const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  GpuBuffer* c = g->attributeBuffers[g->coordsIndex];
  GpuBuffer* u = g->attributeBuffers[g->uv0Index];
  std::memcpy(c->hostCopy, coords, sizeof(coords));
  std::memcpy(u->hostCopy, uvs, sizeof(uvs));
  c->dirty = u->dirty = 1;
  GeometrySurface* s = g->surfaces[0];
  const uint32_t triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (const auto& t : triangles) {
    SurfaceReserve(s, s->triangleCount + 1);
    std::memcpy(s->indexBuffer->hostCopy + (size_t)(s->triangleCount - 1) * 12, t, 12);
    s->indexBuffer->dirty = 1;
  }
  GeometryUpdate(g);
  return g;
}

int GeometryAttributeIndex(const Geometry* g, const std::string& name) {
  if (!g) return -1;
  for (size_t i = 0; i < g->attributes.size(); ++i)
    if (g->attributes[i].name == name) return (int)i;
  return -1;
}

GpuBuffer* GeometryFindAttribute(const Geometry* g, const std::string& name) {
  const int i = GeometryAttributeIndex(g, name);
  return i >= 0 && (size_t)i < g->attributeBuffers.size() ? g->attributeBuffers[i] : nullptr;
}

std::string GeometryUniqueSurfaceName(const Geometry* g, const std::string& name) {
  bool taken = false;
  for (const GeometrySurface* s : g->surfaces) taken = taken || s->name == name;
  if (!taken) return name;
  char prefix[1025];
  std::snprintf(prefix, sizeof(prefix), "%s (", name.c_str());
  const size_t len = std::strlen(prefix);
  int k = 0;
  for (const GeometrySurface* s : g->surfaces) k += s->name.compare(0, len, prefix) == 0 ? 1 : 0;
  return fmt::format("{0} ({1})", name, k + 2);
}
