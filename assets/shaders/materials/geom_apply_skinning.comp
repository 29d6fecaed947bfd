#version 460
// Linear-blend skinning of one geometry copy: one invocation per vertex, 32 per work group.
//
// Inputs:
//   "ApplySkinningParamsBuffer" (storage: 16 + 1024 x 64 bytes is over the 64 KiB uniform limit)
//       vertexCount  vertices to skin; invocations past it do nothing
//       copyIndex    the copy of the vertex data to write (already clamped to the copies held)
//       jointCount   matrices uploaded by this call; joint indices at or past it are ignored, so
//                    matrices left from an earlier, larger skin are never read
//       joints[]     skinning matrices (joint model-space matrix x inverse bind matrix), row by
//                    row, in the skin's joint order
//   "VTXCoordsCopy", "VTXNormalsCopy"  the rest pose (3 floats per vertex, copy 0)
//   "VTXBonesWeights"  per vertex four words, each joint (low 16 bits) and unsigned-normalised
//                      weight (high 16 bits)
// Outputs: "VTXCoords", "VTXNormals" of the chosen copy: the weighted sum of the joint matrices
//   applied to the rest position and normal (normal renormalised). A vertex whose weights sum to
//   zero keeps its rest pose; joints past the palette are ignored.

layout(local_size_x = 32, local_size_y = 1, local_size_z = 1) in;

layout(std430) readonly buffer ApplySkinningParamsBuffer {
  uint vertexCount;
  uint copyIndex;
  uint jointCount;
  uint reserved1;
  mat4 joints[];
} skin;

layout(std430) readonly buffer VTXCoordsCopy { float restCoords[]; };
layout(std430) readonly buffer VTXNormalsCopy { float restNormals[]; };
layout(std430) readonly buffer VTXBonesWeights { uint bonesWeights[]; };
layout(std430) buffer VTXCoords { float coords[]; };
layout(std430) buffer VTXNormals { float normals[]; };

vec3 read3(uint at, bool normal) {
  if (normal) return vec3(restNormals[at], restNormals[at + 1u], restNormals[at + 2u]);
  return vec3(restCoords[at], restCoords[at + 1u], restCoords[at + 2u]);
}

void main() {
  uint v = gl_GlobalInvocationID.x;
  if (v >= skin.vertexCount) return;
  uint jointCount = min(skin.jointCount, uint(skin.joints.length()));
  // Matrices are stored row by row: the GLSL column c holds row c, so transpose on use.
  mat4 blended = mat4(0.0);
  float total = 0.0;
  for (uint k = 0u; k < 4u; ++k) {
    uint word = bonesWeights[4u * v + k];
    uint joint = word & 0xffffu;
    float weight = float(word >> 16) / 65535.0;
    if (weight <= 0.0 || joint >= jointCount) continue;
    blended += weight * transpose(skin.joints[joint]);
    total += weight;
  }
  vec3 p = read3(3u * v, false);
  vec3 n = read3(3u * v, true);
  if (total > 0.0) {
    blended /= total;
    p = (blended * vec4(p, 1.0)).xyz;
    vec3 bent = mat3(blended) * n;
    n = dot(bent, bent) > 0.0 ? normalize(bent) : n;
  }
  uint at = 3u * (skin.copyIndex * skin.vertexCount + v);
  coords[at] = p.x; coords[at + 1u] = p.y; coords[at + 2u] = p.z;
  normals[at] = n.x; normals[at + 1u] = n.y; normals[at + 2u] = n.z;
}
