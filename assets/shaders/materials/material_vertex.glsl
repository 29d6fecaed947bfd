// Vertex-stage helpers of the built-in surface materials: reading the geometry's attributes and
// the instance buffers. Include after material_inputs.glsl.

#ifndef MATERIALS_MATERIAL_VERTEX_GLSL
#define MATERIALS_MATERIAL_VERTEX_GLSL

layout(std430) readonly buffer VTXCoords { float vtx_coords[]; };
layout(std430) readonly buffer VTXNormals { float vtx_normals[]; };
layout(std430) readonly buffer VTXAlbedo { float vtx_albedo[]; };
layout(std430) readonly buffer VTXUV0 { float vtx_uv0[]; };
layout(std430) readonly buffer GeometryInformationBuffer {
  uint vertexCount;
  uint surfaceCount;
  uint attributeMask;
  uint cardCount;
  uint triangleCount[64];
} geometry_info;

layout(std140) uniform InstanceParamsBuffer {
  uint requested;
  uint stride;
  uint reserved;
  uint placed;
} instance_params;

struct InstanceTransform {
  vec4 m0;
  vec4 m1;
  vec4 m2;
};
layout(std430) readonly buffer InstanceTransformBuffer { InstanceTransform instance_transforms[]; };
layout(std430) readonly buffer InstanceColorBuffer { uvec2 instance_colors[]; };

VertexInput readVertex(uint i) {
  VertexInput v;
  v.pos = vec4(vtx_coords[3 * i], vtx_coords[3 * i + 1], vtx_coords[3 * i + 2], 1.0);
  uint mask = geometry_info.attributeMask;
  v.normal = (mask & GEOMETRY_ATTRIBUTE_NORMALS) != 0u
                 ? vec3(vtx_normals[3 * i], vtx_normals[3 * i + 1], vtx_normals[3 * i + 2])
                 : vec3(0.0, 0.0, 1.0);
  v.albedo = (mask & GEOMETRY_ATTRIBUTE_ALBEDO) != 0u
                 ? vec3(vtx_albedo[3 * i], vtx_albedo[3 * i + 1], vtx_albedo[3 * i + 2])
                 : vec3(1.0);
  v.uv0 = (mask & GEOMETRY_ATTRIBUTE_UV0) != 0u ? vec2(vtx_uv0[2 * i], vtx_uv0[2 * i + 1]) : vec2(0.0);
  return v;
}

// The instance's 3 x 4 transform as a 4 x 4 matrix (row-major storage, translation in column 3).
mat4 instanceMatrix(uint instance) {
  InstanceTransform t = instance_transforms[instance];
  return transpose(mat4(t.m0, t.m1, t.m2, vec4(0.0, 0.0, 0.0, 1.0)));
}

vec4 instanceColor(uint instance) {
  uvec2 c = instance_colors[instance];
  return vec4(unpackHalf2x16(c.x), unpackHalf2x16(c.y));
}

// Instances past the placed count are not drawn: their vertices collapse outside the view.
bool instanceIsPlaced(uint instance) { return instance < instance_params.placed; }

#endif  // MATERIALS_MATERIAL_VERTEX_GLSL
