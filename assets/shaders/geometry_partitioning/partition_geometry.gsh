#version 460
// Geometry stage of the partition draws ("raytrace_partitioning", "raytrace_partitioning_count")
// and of "voxelization_partitioning". Each input triangle is one face of a surface's face range.
//
// PARTITION_RAYTRACE: the face is fetched from the partition itself (face = the surface's first
// face + gl_PrimitiveIDIn; "PartitionGeometryDrawParamsBuffer".x is the surface) and moved into
// grid space (one unit per cell, partition_common.glsl). It is projected along the axis its
// grid-space normal is largest on, one pixel per cell: every cell column the face crosses gets a
// fragment, and the face's depth changes by at most one cell per pixel along the other two
// axes, so the fragment stage finds the few cells of its column from the face's plane. The
// 256 x 256 target holds every projection of the 64 x 64 x 128 grid.
//   "PartitionGeometryDrawParamsBuffer".y = 1 asks for widening: where the pipeline does not
//   rasterise conservatively, each edge is pushed out by half a pixel's diagonal (the corners
//   move to where the pushed edges meet), so every pixel the face touches gets a fragment; the
//   fragment stage tests the face against each cell exactly, so the extra fragments add nothing.
//   Faces without area in grid space are dropped (no ray can hit them).
//
// PARTITION_VOXELIZE: the same over the voxel grid ("BBoxBuffer".volume_min .. volume_max,
// "PartitionGeometryDrawParamsBuffer".z voxels a side): the face, moved into voxel space (one
// unit per voxel), is projected along its dominant axis there, one pixel per voxel column, and
// widened the same way when .y = 1; the voxel fragment stage tests each voxel of the column
// against the face exactly. A face whose box lies wholly outside the voxels this voxelization
// remakes ("VoxelRegionBuffer", voxel_common.glsl) is dropped. What the voxels keep of the face
// (its world-space normal and its material-table index) is read here once per face and handed on
// flat.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/material_inputs.glsl>
#include <shaders/geometry_partitioning/partition_common.glsl>

layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

layout(location = 0) in vec3 v_world_position[];
// The rest of the vertex stage's outputs, named so that none goes unconsumed.
layout(location = 1) in vec3 v_local_position[];
layout(location = 2) in vec3 v_world_normal[];
layout(location = 3) in vec3 v_local_normal[];
layout(location = 4) in vec2 v_uv0[];
layout(location = 5) in vec4 v_color[];
#ifdef MATERIAL_INDEX_FROM_VERTEX
layout(location = 6) flat in int v_material_index[];
#endif

#ifdef PARTITION_RAYTRACE
layout(std140) uniform PartitionGeometryDrawParamsBuffer {
  int surface;  // submission slot of the drawn surface
  int widen;    // 1: push the edges out (no conservative rasterisation)
  int reserved0;
  int reserved1;
} draw_params;

layout(location = 0) out vec2 g_column;        // grid position in the projection plane
layout(location = 1) flat out uint g_face;
layout(location = 2) flat out vec3 g_a;        // the face in projected grid space (u, v, depth)
layout(location = 3) flat out vec3 g_b;
layout(location = 4) flat out vec3 g_c;
layout(location = 5) flat out uint g_axis;     // 0: along x, 1: along y, 2: along z

vec3 swizzleToAxis(vec3 p, uint axis) { return axis == 0u ? p.yzx : (axis == 1u ? p.xzy : p.xyz); }

void main() {
  // The vertex stage's outputs are named (their values are not needed: the face is fetched).
  vec4 unused = vec4(v_world_position[0] + v_local_position[0] + v_world_normal[0] + v_local_normal[0], 0.0) +
                v_color[0] + v_uv0[0].xyxy;
#ifdef MATERIAL_INDEX_FROM_VERTEX
  unused.x += float(v_material_index[0]);
#endif
  uint s = uint(draw_params.surface);
  uint face = partition_surfaces[s].first_face + uint(gl_PrimitiveIDIn);
  uvec3 v = partitionFaceVertices(face);
  vec3 a = partitionToGrid(partitionVertexPosition(v.x));
  vec3 b = partitionToGrid(partitionVertexPosition(v.y));
  vec3 c = partitionToGrid(partitionVertexPosition(v.z));
  vec3 n = abs(cross(b - a, c - a));
  uint axis = n.x >= n.y && n.x >= n.z ? 0u : (n.y >= n.z ? 1u : 2u);
  if (max(max(n.x, n.y), n.z) <= 1e-12) return;
  vec3 p[3] = vec3[3](swizzleToAxis(a, axis), swizzleToAxis(b, axis), swizzleToAxis(c, axis));

  vec2 q[3] = vec2[3](p[0].xy, p[1].xy, p[2].xy);
  if (draw_params.widen != 0) {
    // Counter-clockwise order, then each edge line pushed out by half the pixel's diagonal
    // extent along its normal; the new corners are where neighbouring lines meet.
    float area = (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[2].x - q[0].x) * (q[1].y - q[0].y);
    if (area < 0.0) {
      vec2 t = q[1];
      q[1] = q[2];
      q[2] = t;
    }
    vec3 lines[3];
    for (int i = 0; i < 3; ++i) {
      vec3 line = cross(vec3(q[i], 1.0), vec3(q[(i + 1) % 3], 1.0));
      line.z += 0.5 * (abs(line.x) + abs(line.y));
      lines[i] = line;
    }
    vec2 widened[3];
    for (int i = 0; i < 3; ++i) {
      vec3 corner = cross(lines[(i + 2) % 3], lines[i]);
      widened[i] = abs(corner.z) > 1e-20 ? corner.xy / corner.z : q[i];
    }
    q = widened;
  }

  for (int i = 0; i < 3; ++i) {
    g_column = q[i];
    g_face = face;
    g_a = p[0];
    g_b = p[1];
    g_c = p[2];
    g_axis = axis;
    // 256 pixels across [-1, 1]: pixel k covers grid units [k, k + 1).
    gl_Position = vec4(q[i] / 128.0 - 1.0, 0.5, 1.0);
    EmitVertex();
  }
  EndPrimitive();
}
#endif

#ifdef PARTITION_VOXELIZE
layout(std140) uniform PartitionGeometryDrawParamsBuffer {
  int surface;     // submission slot of the drawn surface
  int widen;       // 1: push the edges out (no conservative rasterisation)
  int resolution;  // voxels a side of the grid (at most 256, the target's size)
  int reserved1;
} draw_params;

layout(std430) readonly buffer VoxelRegionBuffer {
  ivec4 region_min;  // the first voxel remade on each axis
  ivec4 region_max;  // the one past the last
  vec4 volume_min;
  vec4 volume_max;
} voxel_region;

layout(location = 0) out vec2 g_column;     // voxel position in the projection plane
layout(location = 2) flat out vec3 g_a;     // the face in projected voxel space (u, v, depth)
layout(location = 3) flat out vec3 g_b;
layout(location = 4) flat out vec3 g_c;
layout(location = 5) flat out uint g_axis;  // 0: along x, 1: along y, 2: along z
// What the voxels keep of the face, the same for all its fragments: its world-space unit normal
// and its material-table index.
layout(location = 6) flat out vec3 g_normal;
layout(location = 7) flat out uint g_material;

vec3 swizzleToAxis(vec3 p, uint axis) { return axis == 0u ? p.yzx : (axis == 1u ? p.xzy : p.xyz); }

void main() {
  vec4 unused = vec4(v_local_position[0] + v_world_normal[0] + v_local_normal[0], 0.0) + v_color[0] + v_uv0[0].xyxy;
#ifdef MATERIAL_INDEX_FROM_VERTEX
  unused.x += float(v_material_index[0]);
#endif
  unused += vec4(v_world_position[0], 0.0);
  uint face = partition_surfaces[uint(draw_params.surface)].first_face + uint(gl_PrimitiveIDIn);
  uvec3 v = partitionFaceVertices(face);
  vec3 wa = partitionVertexPosition(v.x), wb = partitionVertexPosition(v.y), wc = partitionVertexPosition(v.z);
  vec3 scale = float(max(draw_params.resolution, 1)) / max(bbox.volume_max.xyz - bbox.volume_min.xyz, vec3(1e-6));
  vec3 a = (wa - bbox.volume_min.xyz) * scale;
  vec3 b = (wb - bbox.volume_min.xyz) * scale;
  vec3 c = (wc - bbox.volume_min.xyz) * scale;
  // A face that touches no voxel of the region (its box half a voxel away) draws nothing.
  vec3 lowest = min(min(a, b), c), highest = max(max(a, b), c);
  if (any(lessThan(highest, vec3(voxel_region.region_min.xyz) - 0.5)) ||
      any(greaterThan(lowest, vec3(voxel_region.region_max.xyz) + 0.5)))
    return;
  // The dominant axis in voxel space: the depth moves at most one voxel per voxel column.
  vec3 n = abs(cross(b - a, c - a));
  if (max(max(n.x, n.y), n.z) <= 1e-12) return;
  uint axis = n.x >= n.y && n.x >= n.z ? 0u : (n.y >= n.z ? 1u : 2u);
  vec3 p[3] = vec3[3](swizzleToAxis(a, axis), swizzleToAxis(b, axis), swizzleToAxis(c, axis));

  vec2 q[3] = vec2[3](p[0].xy, p[1].xy, p[2].xy);
  if (draw_params.widen != 0) {
    // As for the ray-trace partition: counter-clockwise order, each edge line pushed out by half
    // the pixel's diagonal extent, the new corners where neighbouring lines meet.
    float area = (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[2].x - q[0].x) * (q[1].y - q[0].y);
    if (area < 0.0) {
      vec2 t = q[1];
      q[1] = q[2];
      q[2] = t;
    }
    vec3 lines[3];
    for (int i = 0; i < 3; ++i) {
      vec3 line = cross(vec3(q[i], 1.0), vec3(q[(i + 1) % 3], 1.0));
      line.z += 0.5 * (abs(line.x) + abs(line.y));
      lines[i] = line;
    }
    vec2 widened[3];
    for (int i = 0; i < 3; ++i) {
      vec3 corner = cross(lines[(i + 2) % 3], lines[i]);
      widened[i] = abs(corner.z) > 1e-20 ? corner.xy / corner.z : q[i];
    }
    q = widened;
  }

  // Once a face here rather than once a fragment (a large face has thousands of fragments).
  vec3 wn = cross(wb - wa, wc - wa);
  vec3 normal = dot(wn, wn) > 0.0 ? normalize(wn) : vec3(0.0, 1.0, 0.0);
  uint material = partitionFaceMaterial(face);

  for (int i = 0; i < 3; ++i) {
    g_column = q[i];
    g_a = p[0];
    g_b = p[1];
    g_c = p[2];
    g_axis = axis;
    g_normal = normal;
    g_material = material;
    // 256 pixels across [-1, 1]: pixel k is voxel column k (the grid uses the first N).
    gl_Position = vec4(q[i] / 128.0 - 1.0, 0.5, 1.0);
    EmitVertex();
  }
  EndPrimitive();
}
#endif
