// The simplified object: meshoptimizer on the host copies (any thread), then the geometry
// (the GPU layer's thread); the slot that joins the two.
#include "engine/scene/simplify.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/core/jobs.h"
#include "engine/core/log.h"
#include "engine/scene/entity.h"

namespace {

// Triangles of a surface whose indices can be read, or 0 (with a warning) when one of them names
// a vertex the geometry does not have.
uint32_t simplifiableTriangles(const GeometrySurface* s, uint32_t vertexCount) {
  if (!s->indexBuffer || !s->indexBuffer->hostCopy) return 0;
  const uint32_t n = (uint32_t)std::min<uint64_t>(s->triangleCount, s->indexBuffer->size / 12);
  const uint32_t* idx = (const uint32_t*)s->indexBuffer->hostCopy;
  for (uint64_t i = 0; i < (uint64_t)n * 3; ++i)
    if (idx[i] >= vertexCount) {
      LOG_WARN_AS("entCreateSimplifiedObject", "Surface <%s> names vertex %u of %u; it is left empty", s->name.c_str(),
                  idx[i], vertexCount);
      return 0;
    }
  return n;
}

// Numbers the vertices of a simplified index list 0, 1, 2, ... in order of first use; remap
// holds ~0u for every vertex not used. Returns the count.
uint32_t numberVertices(const std::vector<uint32_t>& indices, std::vector<uint32_t>& remap) {
  std::fill(remap.begin(), remap.end(), ~0u);
  uint32_t next = 0;
  for (uint32_t i : indices)
    if (remap[i] == ~0u) remap[i] = next++;
  return next;
}

// The workers every slot shares; they live for the run (joined at exit).
JobBatch& simplifyWorkers() {
  static JobBatch batch;
  return batch;
}

}  // namespace

SimplifiedMesh entSimplifyMesh(const Object* object, float ratio) {
  SimplifiedMesh out;
  const Geometry* source = object ? object->geometry : nullptr;
  if (!source) {
    LOG_WARN_AS("entCreateSimplifiedObject", "Simplification of an object without geometry");
    return out;
  }
  const int coords = source->coordsIndex;
  GpuBuffer* coordsBuffer =
      coords >= 0 && (size_t)coords < source->attributeBuffers.size() ? source->attributeBuffers[coords] : nullptr;
  const uint32_t stride = coords >= 0 ? GeometryAttributeElementSize(source->attributes[coords]) : 0;
  if (!coordsBuffer || !coordsBuffer->hostCopy || source->attributes[coords].componentType != GEOMETRY_FLOAT32 ||
      stride < 12 || stride > 256) {
    LOG_WARN_AS("entCreateSimplifiedObject", "Simplification needs \"VTXCoords\" of three floats; the object has none");
    return out;
  }
  const uint32_t vertexCount = (uint32_t)std::min<uint64_t>(source->vertexCount, coordsBuffer->size / stride);
  if (!(ratio >= 0.0f)) ratio = 0.0f;
  ratio = std::min(ratio, 1.0f);
  const float* positions = (const float*)coordsBuffer->hostCopy;
  const size_t surfaceCount = source->surfaces.size();
  const unsigned options = surfaceCount > 1 ? meshopt_SimplifyLockBorder : 0;

  // Simplify every surface; its index list stays in source numbering for now.
  std::vector<std::vector<uint32_t>>& kept = out.surfaceIndices;
  kept.resize(surfaceCount);
  std::vector<uint32_t> remap(vertexCount);
  std::vector<uint32_t> keptVertices(surfaceCount, 0);
  uint32_t total = 0;
  for (size_t si = 0; si < surfaceCount; ++si) {
    const GeometrySurface* s = source->surfaces[si];
    const uint32_t n = simplifiableTriangles(s, vertexCount);
    if (n == 0) continue;
    const uint64_t target = (uint64_t)((double)n * 3.0 * (double)ratio);
    kept[si].resize((size_t)n * 3);
    const size_t count = meshopt_simplify(kept[si].data(), (const uint32_t*)s->indexBuffer->hostCopy, (size_t)n * 3,
                                          positions, vertexCount, stride, target, 0.01f, options, nullptr);
    kept[si].resize(count);
    kept[si].shrink_to_fit();
    keptVertices[si] = numberVertices(kept[si], remap);
    total += keptVertices[si];
  }

  // Per surface, every attribute remapped from the whole source list into the surface's range;
  // the indices renumbered into that range.
  out.vertexCount = total;
  out.attributes = source->attributes;
  out.attributeData.resize(source->attributes.size());
  std::vector<bool> complete(source->attributes.size(), true);
  for (size_t a = 0; a < source->attributes.size(); ++a) {
    const GpuBuffer* from = a < source->attributeBuffers.size() ? source->attributeBuffers[a] : nullptr;
    const uint32_t element = GeometryAttributeElementSize(source->attributes[a]);
    if (!from || !from->hostCopy || element == 0) continue;
    if (from->size < (uint64_t)vertexCount * element) {
      LOG_WARN_AS("entCreateSimplifiedObject", "Attribute <%s> holds fewer than %u vertices; not copied",
                  source->attributes[a].name.c_str(), vertexCount);
      continue;
    }
    out.attributeData[a].resize((size_t)total * element);
  }
  uint32_t base = 0;
  for (size_t si = 0; si < surfaceCount; ++si) {
    if (keptVertices[si] == 0) continue;
    numberVertices(kept[si], remap);
    for (size_t a = 0; a < out.attributeData.size(); ++a) {
      if (out.attributeData[a].empty()) continue;
      const uint8_t* from = source->attributeBuffers[a]->hostCopy;
      const uint32_t element = GeometryAttributeElementSize(source->attributes[a]);
      uint8_t* destination = out.attributeData[a].data() + (size_t)base * element;
      if (element <= 256) {
        meshopt_remapVertexBuffer(destination, from, vertexCount, element, remap.data());
      } else {
        for (uint32_t v = 0; v < vertexCount; ++v)
          if (remap[v] != ~0u)
            std::memcpy(destination + (size_t)remap[v] * element, from + (size_t)v * element, element);
      }
    }
    for (uint32_t& i : kept[si]) i = base + remap[i];
    base += keptVertices[si];
  }
  out.valid = true;
  return out;
}

Object* entObjectFromSimplifiedMesh(const SimplifiedMesh& mesh) {
  if (!mesh.valid) return nullptr;
  // Buffers the mesh fills whole are made without clearing; the others are cleared as usual.
  std::vector<bool> filled(mesh.attributes.size());
  for (size_t a = 0; a < mesh.attributes.size(); ++a) filled[a] = !mesh.attributeData[a].empty();
  Geometry* g = GeometryCreateFilled(mesh.vertexCount, (uint32_t)mesh.surfaceIndices.size(), mesh.attributes, filled);
  for (size_t a = 0; a < mesh.attributeData.size(); ++a) {
    if (mesh.attributeData[a].empty()) continue;
    GpuBuffer* to = g->attributeBuffers[a];
    std::memcpy(to->hostCopy, mesh.attributeData[a].data(), mesh.attributeData[a].size());
    to->dirty = 1;
  }
  for (size_t si = 0; si < mesh.surfaceIndices.size(); ++si) {
    const std::vector<uint32_t>& indices = mesh.surfaceIndices[si];
    GeometrySurface* s = g->surfaces[si];
    SurfaceReserve(s, (uint32_t)(indices.size() / 3));
    if (!indices.empty()) std::memcpy(s->indexBuffer->hostCopy, indices.data(), indices.size() * sizeof(uint32_t));
    s->indexBuffer->dirty = 1;
  }
  GeometryUpdate(g);
  return entCreateObjectFromGeometry(g);
}

// ---- the slot -----------------------------------------------------------------------------------

struct SimplifiedObjectSlot::Pending {
  size_t job = 0;
  SimplifiedMesh mesh;
  std::vector<HeldLogLine> log;
};

SimplifiedObjectSlot::SimplifiedObjectSlot() = default;
SimplifiedObjectSlot::~SimplifiedObjectSlot() { drop(); }

SimplifiedObjectSlot& SimplifiedObjectSlot::operator=(Object* ready) {
  drop();
  ready_ = ready;
  return *this;
}

void SimplifiedObjectSlot::drop() {
  // A worker not started yet is not started at all; one running is waited for.
  if (pending_) simplifyWorkers().cancel(pending_->job);
  pending_.reset();
  ready_ = nullptr;
}

void SimplifiedObjectSlot::build(const Object* source, float ratio) {
  drop();
  pending_ = std::make_unique<Pending>();
  Pending* p = pending_.get();
  p->job = simplifyWorkers().add([p, source, ratio] {
    log_hold_begin();
    p->mesh = entSimplifyMesh(source, ratio);
    p->log = log_hold_end();
  });
}

Object* SimplifiedObjectSlot::get() const {
  if (pending_) {
    simplifyWorkers().wait(pending_->job);
    std::unique_ptr<Pending> done = std::move(pending_);
    log_write_held(done->log);
    ready_ = entObjectFromSimplifiedMesh(done->mesh);
  }
  return ready_;
}
