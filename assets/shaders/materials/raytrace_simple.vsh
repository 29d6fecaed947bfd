#version 460
// Vertex stage of the ray-tracing and voxelization materials.
//
// RAYTRACE_PASS (the ray tracer's main programs): the full-screen quad drawn with
// DrawQuadInstances, on an interleaved frame as one strip per traced band of rows (rt_bands.glsl);
// the fragment stage finds its pixel through gl_FragCoord, so nothing is handed on.
//   "VTXCoords"      the quad's corners (3 floats per vertex)
//   "RTSetupBuffer"  the interleave phase and count, and the traced height
//
// Every other variant (partitioning, voxelization, shadow map, grid visualisation) reads the
// frame's transformed geometry:
//   "InVertexBuffer"            the frame's transformed geometry (world positions, 3 floats
//                               per vertex, written by the geometry pass)
//   "TransformedDataIndexBuffer" the submitted triangles' vertex indices
//   "BBoxBuffer"                min and max corner of the partition grid
//   "TransformParamsBuffer"     the pass camera (mView, mProjection)
// VISUALIZE_RAYTRACE_GRID: instance n is a cell of the 256-cubed grid, drawn as the drawn geometry
// scaled into that cell.
// VISUALIZE_VOXELIZATION_GRID: instance n is voxel n of the voxel grid (x fastest; its edge is
// the size of "s_voxel_occupancy", mip 0), drawn as a unit cube from a 14-vertex triangle strip
// filling the voxel; a voxel nothing covers collapses to a point and draws nothing.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/basic_deferred_params.glsl>
#include <shaders/materials/material_inputs.glsl>

#if defined(RAYTRACE_PASS) && !defined(PARTITION_RAYTRACE)
#include <shaders/materials/rt_setup.glsl>
#include <shaders/deferred/rt_bands.glsl>
layout(std430) readonly buffer VTXCoords { float quad_coords[]; };

void main() {
  uint i = SYS_VertexIndex;
  vec2 corner = vec2(quad_coords[3u * i], quad_coords[3u * i + 1u]);
  gl_Position = rtBandStripPosition(corner, int(SYS_InstanceIndex), rt.interleave_phase, rt.interleave_count, true,
                                    rt.trace_rows);
}
#else
layout(std430) readonly buffer InVertexBuffer { float in_vertices[]; };
layout(std430) readonly buffer TransformedDataIndexBuffer { uint transformed_indices[]; };
layout(std430) readonly buffer BBoxBuffer { vec4 bbox_min; vec4 bbox_max; } bbox;
layout(std430) readonly buffer VTXCoords { float vtx_coords[]; };
#ifdef VISUALIZE_VOXELIZATION_GRID
uniform sampler3D s_voxel_occupancy;

// Corner i (0..13) of the unit cube as one triangle strip: bit i of each mask is that axis.
vec3 cubeStripCorner(uint i) {
  return vec3(float((0x287Au >> i) & 1u), float((0x02AFu >> i) & 1u), float((0x31E3u >> i) & 1u));
}
#endif

layout(location = 0) out vec3 v_world_position;
layout(location = 1) out vec3 v_local_position;
layout(location = 2) out vec3 v_world_normal;
layout(location = 3) out vec3 v_local_normal;
layout(location = 4) out vec2 v_uv0;
layout(location = 5) out vec4 v_color;
#ifdef MATERIAL_INDEX_FROM_VERTEX
layout(location = 6) flat out int v_material_index;
#endif

void main() {
  uint i = SYS_VertexIndex;
#if defined(VISUALIZE_VOXELIZATION_GRID)
  uint cells = uint(max(textureSize(s_voxel_occupancy, 0).x, 1));
  uint n = SYS_InstanceIndex;
  ivec3 voxel = ivec3(n % cells, (n / cells) % cells, n / (cells * cells));
  vec3 size = (bbox.bbox_max.xyz - bbox.bbox_min.xyz) / float(cells);
  bool covered = texelFetch(s_voxel_occupancy, voxel, 0).r > 0.0;
  vec3 p = bbox.bbox_min.xyz + (vec3(voxel) + (covered ? cubeStripCorner(i % 14u) : vec3(0.5))) * size;
#elif defined(VISUALIZE_RAYTRACE_GRID)
  const uint cells = 256u;
  uint n = SYS_InstanceIndex;
  vec3 cell = vec3(n % cells, (n / cells) % cells, n / (cells * cells));
  vec3 size = (bbox.bbox_max.xyz - bbox.bbox_min.xyz) / float(cells);
  vec3 p = bbox.bbox_min.xyz + (cell + 0.5 + vec3(vtx_coords[3 * i], vtx_coords[3 * i + 1], vtx_coords[3 * i + 2])) * size;
#else
  uint v = transformed_indices[i];
  vec3 p = vec3(in_vertices[3 * v], in_vertices[3 * v + 1], in_vertices[3 * v + 2]);
#endif
  v_world_position = p;
  v_local_position = p;
  v_world_normal = vec3(0.0, 1.0, 0.0);
  v_local_normal = vec3(0.0, 1.0, 0.0);
  v_uv0 = vec2(0.0);
  v_color = vec4(1.0);
#ifdef MATERIAL_INDEX_FROM_VERTEX
  v_material_index = base_material.material_index;
#endif
  gl_Position = transform.mProjection * (transform.mView * vec4(p, 1.0));
}
#endif
