#pragma once
// Scene pieces shared by the tests that submit surfaces to the ray-trace partition: a box mesh
// split over surfaces, the per-object "TransformParamsBuffer", the geometry-pass program of the
// "flat" material and the submission of one object in the Geometry pass.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/shaders/shader.h"
#include "fx/scene/object_submission.h"

namespace partscene {

using Vec3 = std::array<float, 3>;

// A box of 24 vertices (four per side, own normals) whose 12 triangles are split over
// `surfaces` surfaces in side order. Every side turns its corners around +axis, so the three
// sides facing -axis are wound inwards; with `outsideFront` every front face is outside
// (counter-clockwise seen from outside, as glTF data winds them), as the G-buffer pass needs.
inline Geometry* createBox(uint32_t surfaces, bool outsideFront = false) {
  Geometry* g = GeometryCreate(24, 1, 0, surfaces, {kGeometryCoords, kGeometryNormals});
  float* coords = (float*)GeometryFindAttribute(g, "VTXCoords")->hostCopy;
  float* normals = (float*)GeometryFindAttribute(g, "VTXNormals")->hostCopy;
  std::vector<uint32_t> indices;
  for (int side = 0; side < 6; ++side) {
    const int axis = side / 2;
    const float s = side % 2 ? 1.0f : -1.0f;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; ++k) {
      float* p = coords + 3 * (side * 4 + k);
      float* n = normals + 3 * (side * 4 + k);
      p[axis] = 0.5f * s;
      p[u] = 0.5f * corners[k][0];
      p[v] = 0.5f * corners[k][1];
      n[0] = n[1] = n[2] = 0.0f;
      n[axis] = s;
    }
    const uint32_t b = uint32_t(side * 4);
    if (s > 0 || !outsideFront) {
      for (uint32_t i : {b, b + 1, b + 2, b, b + 2, b + 3}) indices.push_back(i);
    } else {
      for (uint32_t i : {b, b + 2, b + 1, b, b + 3, b + 2}) indices.push_back(i);
    }
  }
  const uint32_t perSurface = 12 / surfaces;
  for (uint32_t s = 0; s < surfaces; ++s) {
    GeometrySurface* surface = g->surfaces[s];
    const uint32_t triangles = s + 1 == surfaces ? 12 - perSurface * s : perSurface;
    SurfaceReserve(surface, triangles);
    std::memcpy(surface->indexBuffer->hostCopy, indices.data() + 3 * perSurface * s, triangles * 12);
    surface->indexBuffer->dirty = 1;
  }
  for (GpuBuffer* b : g->attributeBuffers) b->dirty = 1;
  GeometryUpdate(g);
  return g;
}

// "TransformParamsBuffer" of an object: world = translation x scale, the rest identity.
struct TransformBlock {
  float m[8][16] = {};
  float tail[4] = {};
};
inline TransformBlock transformFor(const Vec3& translate, const Vec3& scale) {
  TransformBlock t;
  for (auto& m : t.m)
    for (int d = 0; d < 4; ++d) m[d * 5] = 1.0f;
  for (int a = 0; a < 3; ++a) {
    t.m[0][a * 5] = scale[a];
    t.m[0][a * 4 + 3] = translate[a];
    t.m[2][a * 5] = 1.0f / scale[a];  // inverse transpose of the scale
  }
  return t;
}

// The geometry-pass program of "flat" (built from the asset folder's shaders); the caller
// releases it.
inline ShaderProgram* geometryPassProgram() {
  return shaderProgramFromStageFiles("shaders/materials/0texture.vsh", "shaders/materials/0texture.fsh", "", "",
                                     "shaders/geometry_partitioning/0texture_geometry_transformation.gsh",
                                     {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"GEOMETRY_PASS", "1"}});
}

// The Geometry pass of one object: transformed into the partition, then each surface
// submitted with material 1; returns the surfaces' slots (a dropped surface's -1 as 0xFFFFFFFF).
inline std::vector<uint32_t> submitObject(ShaderProgram* geometryPass, Object* o, const TransformBlock& transform,
                                          RaytracePartition* partition, bool reflect, bool voxelize) {
  ResourceSet bindings = bindSceneMaterialsAndLights();
  bindGeometryAttributes(o->geometry, &bindings);
  instancingBindDefaultBuffers(&bindings, "");
  bindings["TransformParamsBuffer"] = BufferBinding::constants(&transform, sizeof(TransformBlock));
  transformObjectGeometry(geometryPass, bindings, o, partition, nullptr);
  std::vector<uint32_t> slots;
  for (size_t s = 0; s < o->geometry->surfaces.size(); ++s)
    slots.push_back((uint32_t)drawObjectSurfaces(o, "box", int(s), partition, 1, nullptr, voxelize, reflect));
  return slots;
}

}  // namespace partscene
