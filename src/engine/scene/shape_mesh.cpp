// ShapeMesh operations and their conversion to a Geometry.
//
// Sections: record and arrays; builders; edits; weld; conversion.
#include "engine/scene/shape_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/scene/geometry.h"

namespace {
// The icosahedron: the one fixed data of the sphere.
const float kIcosahedronPoints[12][3] = {
    {0.0f, 0.0f, 1.0f},         {0.894f, 0.0f, 0.447f},      {0.276f, 0.851f, 0.447f},   {-0.724f, 0.526f, 0.447f},
    {-0.724f, -0.526f, 0.447f}, {0.276f, -0.851f, 0.447f},   {0.724f, 0.526f, -0.447f},  {-0.276f, 0.851f, -0.447f},
    {-0.894f, 0.0f, -0.447f},   {-0.276f, -0.851f, -0.447f}, {0.724f, -0.526f, -0.447f}, {0.0f, 0.0f, -1.0f}};
const uint32_t kIcosahedronTriangles[20][3] = {{0, 1, 2},  {0, 2, 3},  {0, 3, 4},  {0, 4, 5},   {0, 5, 1},
                                               {7, 6, 11}, {8, 7, 11}, {9, 8, 11}, {10, 9, 11}, {6, 10, 11},
                                               {6, 2, 1},  {7, 3, 2},  {8, 4, 3},  {9, 5, 4},   {10, 1, 5},
                                               {6, 7, 2},  {7, 8, 3},  {8, 9, 4},  {9, 10, 5},  {10, 6, 1}};

// Epsilon of the sphere's weld, in grid units.
constexpr float kSphereWeldEpsilon = 0.01f;

template <class T>
T* allocArray(size_t count) {
  return static_cast<T*>(std::malloc(std::max<size_t>(count, 1) * sizeof(T)));
}

template <class T>
T* copyArray(const T* source, size_t count) {
  if (!source) return nullptr;
  T* copy = allocArray<T>(count);
  if (copy) std::memcpy(copy, source, count * sizeof(T));
  return copy;
}

// Replaces `triangles` by 0, 1, ..., 3 x triangleCount - 1 (the numbering of an unwelded mesh).
void setIdentityTriangles(ShapeMesh* mesh) {
  std::free(mesh->triangles);
  mesh->triangles = allocArray<uint32_t>((size_t)mesh->triangleCount * 3);
  if (mesh->triangles) std::iota(mesh->triangles, mesh->triangles + (size_t)mesh->triangleCount * 3, uint32_t{0});
}

void translatePoints(ShapeMesh* mesh, float dx, float dy, float dz) {
  for (int32_t i = 0; i < mesh->pointCount; ++i) {
    mesh->points[3 * i] += dx;
    mesh->points[3 * i + 1] += dy;
    mesh->points[3 * i + 2] += dz;
  }
}

// Grid cell of a coordinate in grid units, kept inside the grid.
int cellOf(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  return std::min((int)v, kShapeWeldGridSize - 1);
}

int cellKey(int x, int y, int z) { return x + kShapeWeldGridSize * (y + kShapeWeldGridSize * z); }

int pointKey(const float* p) { return cellKey(cellOf(p[0]), cellOf(p[1]), cellOf(p[2])); }
}  // namespace

// ---- record and arrays --------------------------------------------------------------------------

ShapeMesh* shapeCreate() { return static_cast<ShapeMesh*>(std::calloc(1, sizeof(ShapeMesh))); }

void shapeDestroy(ShapeMesh* mesh) {
  if (!mesh) return;
  std::free(mesh->points);
  std::free(mesh->triangles);
  std::free(mesh->normals);
  std::free(mesh->texcoords);
  std::free(mesh);
}

float shapeNormalizeVec3(float v[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length > 0.0f) {
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
  }
  return length;
}

void shapeComputeAabb(const ShapeMesh* mesh, float out[6]) {
  if (!mesh || mesh->pointCount <= 0 || !mesh->points) return;
  for (int k = 0; k < 3; ++k) out[k] = out[3 + k] = mesh->points[k];
  for (int32_t i = 1; i < mesh->pointCount; ++i)
    for (int k = 0; k < 3; ++k) {
      const float v = mesh->points[3 * i + k];
      out[k] = std::min(out[k], v);
      out[3 + k] = std::max(out[3 + k], v);
    }
}

// ---- builders ---------------------------------------------------------------------------------

ShapeMesh* shapeCreateIcosahedron() {
  ShapeMesh* mesh = shapeCreate();
  if (!mesh) return nullptr;
  mesh->points = copyArray(&kIcosahedronPoints[0][0], 36);
  mesh->triangles = copyArray(&kIcosahedronTriangles[0][0], 60);
  mesh->pointCount = 12;
  mesh->triangleCount = 20;
  if (!mesh->points || !mesh->triangles) {
    shapeDestroy(mesh);
    return nullptr;
  }
  return mesh;
}

ShapeMesh* shapeCreateSubdividedSphere(int subdivisions) {
  if (subdivisions > kShapeSphereMaxSubdivisions) return nullptr;
  // Icosahedron, unwelded, without triangles while it subdivides.
  ShapeMesh* mesh = shapeCreateIcosahedron();
  if (!mesh) return nullptr;
  shapeUnweld(mesh);
  std::free(mesh->triangles);
  mesh->triangles = nullptr;
  // Subdivide.
  for (int i = 0; i < subdivisions; ++i) {
    shapeSubdivide(mesh);
    if (!mesh->points) {
      shapeDestroy(mesh);
      return nullptr;
    }
  }
  // Onto the unit sphere.
  for (int32_t i = 0; i < mesh->pointCount; ++i) shapeNormalizeVec3(mesh->points + 3 * i);
  // The unwelded numbering.
  setIdentityTriangles(mesh);
  // Weld shared corners.
  ShapeMesh* welded = mesh->triangles ? shapeWeld(mesh, kSphereWeldEpsilon) : nullptr;
  shapeDestroy(mesh);
  if (!welded) return nullptr;
  // Normals of the welded mesh.
  shapeComputeNormals(welded);
  return welded;
}

ShapeMesh* shapeClone(const ShapeMesh* mesh) {
  if (!mesh) return nullptr;
  ShapeMesh* copy = shapeCreate();
  if (!copy) return nullptr;
  const size_t points = (size_t)std::max(mesh->pointCount, 0);
  const size_t triangles = (size_t)std::max(mesh->triangleCount, 0);
  copy->pointCount = mesh->pointCount;
  copy->triangleCount = mesh->triangleCount;
  copy->points = copyArray(mesh->points, points * 3);
  copy->triangles = copyArray(mesh->triangles, triangles * 3);
  copy->normals = copyArray(mesh->normals, points * 3);
  copy->texcoords = copyArray(mesh->texcoords, points * 2);
  if ((mesh->points && !copy->points) || (mesh->triangles && !copy->triangles) || (mesh->normals && !copy->normals) ||
      (mesh->texcoords && !copy->texcoords)) {
    shapeDestroy(copy);
    return nullptr;
  }
  return copy;
}

// ---- edits ------------------------------------------------------------------------------------

void shapeScale(ShapeMesh* mesh, float sx, float sy, float sz) {
  if (!mesh) return;
  const float s[3] = {sx, sy, sz};
  for (int32_t i = 0; i < mesh->pointCount; ++i)
    for (int k = 0; k < 3; ++k) mesh->points[3 * i + k] *= s[k];
  if (!mesh->normals || (sx == sy && sy == sz)) return;
  // Normals transform by the inverse transpose; with a zero scale only the flattened axis keeps
  // a direction.
  float f[3];
  const int zeros = (sx == 0.0f) + (sy == 0.0f) + (sz == 0.0f);
  for (int k = 0; k < 3; ++k) {
    if (zeros == 0) f[k] = 1.0f / s[k];
    else f[k] = (zeros == 1 && s[k] == 0.0f) ? 1.0f : 0.0f;
  }
  for (int32_t i = 0; i < mesh->pointCount; ++i) {
    float* n = mesh->normals + 3 * i;
    for (int k = 0; k < 3; ++k) n[k] *= f[k];
    shapeNormalizeVec3(n);
  }
}

void shapeComputeNormals(ShapeMesh* mesh) {
  if (!mesh) return;
  std::free(mesh->normals);
  mesh->normals =
      static_cast<float*>(std::calloc(std::max<size_t>((size_t)std::max(mesh->pointCount, 0) * 3, 1), sizeof(float)));
  if (!mesh->normals || !mesh->triangles) return;
  const float* p = mesh->points;
  for (int32_t t = 0; t < mesh->triangleCount; ++t) {
    const uint32_t* tri = mesh->triangles + 3 * t;
    if (tri[0] >= (uint32_t)mesh->pointCount || tri[1] >= (uint32_t)mesh->pointCount ||
        tri[2] >= (uint32_t)mesh->pointCount)
      continue;
    const float *a = p + 3 * tri[0], *b = p + 3 * tri[1], *c = p + 3 * tri[2];
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) mesh->normals[3 * tri[k] + j] += n[j];
  }
  for (int32_t i = 0; i < mesh->pointCount; ++i) shapeNormalizeVec3(mesh->normals + 3 * i);
}

void shapeUnweld(ShapeMesh* mesh) {
  if (!mesh || !mesh->triangles) return;
  const size_t corners = (size_t)std::max(mesh->triangleCount, 0) * 3;
  float* points = allocArray<float>(corners * 3);
  if (!points) return;
  // Normals and texture coordinates follow their points, so every array stays pointCount long.
  float* normals = mesh->normals ? allocArray<float>(corners * 3) : nullptr;
  float* texcoords = mesh->texcoords ? allocArray<float>(corners * 2) : nullptr;
  for (size_t i = 0; i < corners; ++i) {
    const uint32_t source = std::min<uint32_t>(mesh->triangles[i], (uint32_t)std::max(mesh->pointCount - 1, 0));
    std::memcpy(points + 3 * i, mesh->points + 3 * (size_t)source, 12);
    if (normals) std::memcpy(normals + 3 * i, mesh->normals + 3 * (size_t)source, 12);
    if (texcoords) std::memcpy(texcoords + 2 * i, mesh->texcoords + 2 * (size_t)source, 8);
  }
  std::free(mesh->points);
  std::free(mesh->normals);
  std::free(mesh->texcoords);
  mesh->points = points;
  mesh->normals = normals;
  mesh->texcoords = texcoords;
  mesh->pointCount = (int32_t)corners;
  // The old indices named the welded points; the unwelded numbering is the identity.
  setIdentityTriangles(mesh);
}

void shapeSubdivide(ShapeMesh* mesh) {
  if (!mesh || mesh->triangleCount <= 0) return;
  const size_t t = (size_t)mesh->triangleCount;
  if ((size_t)mesh->pointCount < 3 * t || 12 * t > (size_t)INT32_MAX) return;  // not unwelded, or too large
  // Each triangle (a, b, c) becomes (mab, mbc, mac), (a, mab, mac), (mab, b, mbc), (mac, mbc, c);
  // the per-point arrays are split the same way.
  auto split = [t](const float* in, int width) -> float* {
    float* out = static_cast<float*>(std::calloc(12 * t * width, sizeof(float)));
    if (!out) return nullptr;
    for (size_t i = 0; i < t; ++i) {
      const float *a = in + width * (3 * i), *b = in + width * (3 * i + 1), *c = in + width * (3 * i + 2);
      float mab[3], mbc[3], mac[3];
      for (int k = 0; k < width; ++k) {
        mab[k] = 0.5f * a[k] + 0.5f * b[k];
        mbc[k] = 0.5f * b[k] + 0.5f * c[k];
        mac[k] = 0.5f * a[k] + 0.5f * c[k];
      }
      const float* corners[12] = {mab, mbc, mac, a, mab, mac, mab, b, mbc, mac, mbc, c};
      for (int j = 0; j < 12; ++j) std::memcpy(out + width * (12 * i + j), corners[j], width * sizeof(float));
    }
    return out;
  };
  float* points = split(mesh->points, 3);
  float* normals = mesh->normals ? split(mesh->normals, 3) : nullptr;
  float* texcoords = mesh->texcoords ? split(mesh->texcoords, 2) : nullptr;
  std::free(mesh->points);
  std::free(mesh->normals);
  std::free(mesh->texcoords);
  mesh->points = points;
  mesh->normals = normals;
  mesh->texcoords = texcoords;
  mesh->pointCount = points ? (int32_t)(12 * t) : 0;
  mesh->triangleCount = points ? (int32_t)(4 * t) : 0;
  if (mesh->triangles) setIdentityTriangles(mesh);
}

// ---- weld ---------------------------------------------------------------------------------------

void shapeSortPoints(ShapeMesh* mesh, uint32_t* order) {
  if (!mesh || mesh->pointCount <= 0) return;
  const size_t n = (size_t)mesh->pointCount;
  // By cell key: a counting sort over the grid's cells (stable, linear).
  std::vector<int> keys(n);
  std::vector<uint32_t> start(kShapeWeldGridCells + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    keys[i] = pointKey(mesh->points + 3 * i);
    ++start[keys[i] + 1];
  }
  for (int c = 0; c < kShapeWeldGridCells; ++c) start[c + 1] += start[c];
  std::vector<uint32_t> next(start.begin(), start.end() - 1);
  for (size_t i = 0; i < n; ++i) order[next[keys[i]]++] = (uint32_t)i;
  // Within a cell by x, then index, so that the weld can look a cell's points up near an x
  // instead of reading them all; the order of equal keys is otherwise free. Sorted as 64-bit
  // values: the float's bits made to order as unsigned (negatives flipped), then the index.
  const float* p = mesh->points;
  auto xOrder = [p](uint32_t i) -> uint64_t {
    uint32_t bits;
    std::memcpy(&bits, p + 3 * (size_t)i, 4);
    bits = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    return (uint64_t)bits << 32 | i;
  };
  std::vector<uint64_t> cell;
  for (int c = 0; c < kShapeWeldGridCells; ++c) {
    const uint32_t begin = start[c], end = start[c + 1];
    if (end - begin < 2) continue;
    cell.resize(end - begin);
    for (uint32_t i = begin; i < end; ++i) cell[i - begin] = xOrder(order[i]);
    std::sort(cell.begin(), cell.end());
    for (uint32_t i = begin; i < end; ++i) order[i] = (uint32_t)cell[i - begin];
  }
  // Rewrite every per-point array in the new order, then renumber the triangles.
  auto permute = [&](float*& array, int width) {
    if (!array) return;
    float* sorted = allocArray<float>(n * width);
    if (!sorted) return;
    for (size_t i = 0; i < n; ++i) std::memcpy(sorted + width * i, array + width * (size_t)order[i], width * 4);
    std::free(array);
    array = sorted;
  };
  permute(mesh->points, 3);
  permute(mesh->normals, 3);
  permute(mesh->texcoords, 2);
  std::vector<uint32_t> newIndex(n);
  for (size_t i = 0; i < n; ++i) newIndex[order[i]] = (uint32_t)i;
  if (mesh->triangles)
    for (size_t i = 0; i < (size_t)std::max(mesh->triangleCount, 0) * 3; ++i)
      if (mesh->triangles[i] < n) mesh->triangles[i] = newIndex[mesh->triangles[i]];
}

void shapeWeldPoints(ShapeMesh* mesh, float epsilon, uint32_t* w) {
  if (!mesh || mesh->pointCount <= 0) return;
  const uint32_t n = (uint32_t)mesh->pointCount;
  const float* p = mesh->points;
  std::iota(w, w + n, uint32_t{0});
  // First point (plus one) and run length of every occupied cell.
  std::vector<uint32_t> first(kShapeWeldGridCells, 0), count(kShapeWeldGridCells, 0);
  std::vector<int> key(n);
  uint32_t runStart = 0;
  bool byX = true;  // every cell's run ascends in x (as shapeSortPoints leaves it)
  for (uint32_t i = 0; i < n; ++i) {
    key[i] = pointKey(p + 3 * i);
    byX = byX && !std::isnan(p[3 * i]);
    if (i > 0 && key[i] == key[i - 1]) {
      byX = byX && !(p[3 * i] < p[3 * (i - 1)]);
      continue;
    }
    if (i > 0) count[key[i - 1]] = i - runStart;
    first[key[i]] = i + 1;
    runStart = i;
  }
  count[key[n - 1]] = n - runStart;
  std::vector<float> xs;
  if (byX) {
    xs.resize(n);
    for (uint32_t i = 0; i < n; ++i) xs[i] = p[3 * i];
  }
  // 2-3. Each point still its own takes the later points of up to eight neighbouring cells that
  // lie closer than epsilon. Cell ranges are clamped to the grid, so a wide epsilon stays in it.
  const float epsilon2 = epsilon * epsilon;
  uint32_t welded = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (w[i] != i) continue;
    const float* pi = p + 3 * i;
    int lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      lo[k] = cellOf(pi[k] - epsilon);
      hi[k] = cellOf(pi[k] + epsilon);
    }
    int cells[8], taken = 0;
    for (int x = lo[0]; x <= hi[0]; ++x)
      for (int y = lo[1]; y <= hi[1]; ++y)
        for (int z = lo[2]; z <= hi[2]; ++z) {
          const int c = cellKey(x, y, z);
          if (c < key[i] || first[c] == 0) continue;
          if (taken == 8) {
            std::fputs(kShapeWeldEpsilonMessage, stdout);
            break;
          }
          cells[taken++] = c;
        }
    for (int j = 0; j < taken; ++j) {
      uint32_t m = first[cells[j]] - 1, end = m + count[cells[j]];
      if (byX) {
        // Only points within epsilon in x can be closer than epsilon (the window is twice as
        // wide, so that rounding never leaves out a point the distance test would take).
        m = (uint32_t)(std::lower_bound(xs.begin() + m, xs.begin() + end, pi[0] - 2 * epsilon) - xs.begin());
        end = (uint32_t)(std::upper_bound(xs.begin() + m, xs.begin() + end, pi[0] + 2 * epsilon) - xs.begin());
      }
      for (; m < end; ++m) {
        if (m == i || w[m] != m) continue;
        const float d[3] = {p[3 * m] - pi[0], p[3 * m + 1] - pi[1], p[3 * m + 2] - pi[2]};
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < epsilon2) {
          w[m] = i;
          ++welded;
        }
      }
    }
  }
  // Compaction. A point welded to one that was itself welded later follows the chain to the
  // point that was kept (chains only run forward, so they end).
  std::vector<uint32_t> newIndex(n);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (w[i] == i) {
      newIndex[i] = kept;
      auto move = [&](float* array, int width) {
        if (array && kept != i) std::memmove(array + width * kept, array + width * (size_t)i, width * 4);
      };
      move(mesh->points, 3);
      move(mesh->normals, 3);
      move(mesh->texcoords, 2);
      ++kept;
    }
  for (uint32_t i = 0; i < n; ++i)
    if (w[i] != i) {
      uint32_t root = w[i];
      while (w[root] != root) root = w[root];
      newIndex[i] = newIndex[root];
    }
  std::copy(newIndex.begin(), newIndex.end(), w);
  mesh->pointCount = (int32_t)(n - welded);
  // Renumber the triangles and drop those that collapsed.
  if (!mesh->triangles) return;
  int32_t out = 0;
  for (int32_t t = 0; t < mesh->triangleCount; ++t) {
    uint32_t v[3];
    for (int k = 0; k < 3; ++k) {
      const uint32_t old = mesh->triangles[3 * t + k];
      v[k] = old < n ? newIndex[old] : old;
    }
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
    std::memcpy(mesh->triangles + 3 * out, v, 12);
    ++out;
  }
  mesh->triangleCount = out;
}

ShapeMesh* shapeWeld(const ShapeMesh* mesh, float epsilon) {
  // 1-2. A clone and its box.
  ShapeMesh* clone = shapeClone(mesh);
  if (!clone) return nullptr;
  if (clone->pointCount <= 0) return clone;
  float box[6];
  shapeComputeAabb(clone, box);
  // 3-4. Into grid units: every coordinate in [0, 31].
  float scale[3];
  for (int k = 0; k < 3; ++k) scale[k] = box[3 + k] == box[k] ? 1.0f : 31.0f / (box[3 + k] - box[k]);
  translatePoints(clone, -box[0], -box[1], -box[2]);
  shapeScale(clone, scale[0], scale[1], scale[2]);
  // 5-6. Sort by cell, weld.
  std::vector<uint32_t> scratch((size_t)clone->pointCount);
  shapeSortPoints(clone, scratch.data());
  shapeWeldPoints(clone, epsilon, scratch.data());
  // Back to world units.
  shapeScale(clone, 1.0f / scale[0], 1.0f / scale[1], 1.0f / scale[2]);
  translatePoints(clone, box[0], box[1], box[2]);
  return clone;
}

// ---- conversion ---------------------------------------------------------------------------------

Geometry* meshFromShape(const ShapeMesh* shape) {
  if (!shape) return nullptr;
  const uint32_t points = (uint32_t)std::max(shape->pointCount, 0);
  const uint32_t triangles = shape->triangles ? (uint32_t)std::max(shape->triangleCount, 0) : 0;
  Geometry* g = GeometryCreate(points, 1, 1024, 1, {kGeometryCoords, kGeometryNormals});
  if (!g) return nullptr;
  GpuBuffer* coords = g->attributeBuffers[g->coordsIndex];
  GpuBuffer* normals = g->attributeBuffers[g->normalsIndex];
  if (points) std::memcpy(coords->hostCopy, shape->points, (size_t)points * 12);
  if (points && shape->normals) std::memcpy(normals->hostCopy, shape->normals, (size_t)points * 12);
  coords->dirty = normals->dirty = 1;
  GeometrySurface* surface = g->surfaces[0];
  if (triangles) {
    SurfaceReserve(surface, triangles);
    std::memcpy(surface->indexBuffer->hostCopy, shape->triangles, (size_t)triangles * 12);
    surface->indexBuffer->dirty = 1;
  }
  if (!shape->normals) GeometryComputeNormals(g);
  return g;
}
