#version 460
// Mirrors one surface of a geometry at a plane into another geometry. Dispatched once per source
// surface with a fixed number of work groups; the invocations stride over the surface's
// triangles, so any size is covered.
//
// Inputs:
//   "GeometryMirrorParamsBuffer"  the plane (normal n, not normalised, and offset d = n . point),
//       the output's capacities (triangles of this surface, vertices in all), the source's
//       surface count and the surface index i
//   "InGeometryInformationBuffer"  the source's counts (vertices, triangles of surface i, mask)
//   "InIndexBuffer"  the source surface's triangles, three indices each
//   "InVTXCoords", "InVTXNormals", "InVTXUV0", "InVTXUV1", "InVTXBonesWeights"  the source's
//       vertices (a 32-byte dummy where the source lacks the attribute)
// Outputs:
//   "OutVTX..." the mirrored vertices: p' = p - 2 ((n . p - d) / |n|^2) n, normals reflected
//       about the plane, the other attributes copied; an attribute is written only when the
//       source has it (the output has the source's attributes, less the albedo)
//   "OutIndexBuffer"  one triangle per source triangle, winding reversed
//   "OutGeometryInformationBuffer"  zero at the start of the frame; the program counts vertices
//       (word 0) and the triangles of surface i (word 4 + i) with atomics that stop at the
//       capacities, and writes the surface count, the attribute mask and one card (words 1-3)

#define MIRROR_GROUP_SIZE 64
layout(local_size_x = MIRROR_GROUP_SIZE, local_size_y = 1, local_size_z = 1) in;

layout(std140) uniform GeometryMirrorParamsBuffer {
  vec3 normal;
  float offset;
  uint surfaceCapacity;
  uint vertexCapacity;
  uint surfaceCount;
  uint surfaceIndex;
} mirror;

#define GEOMETRY_INFORMATION_SURFACES 64u
#define ATTRIBUTE_BIT_COORDS 1u
#define ATTRIBUTE_BIT_NORMALS 2u
#define ATTRIBUTE_BIT_ALBEDO 4u
#define ATTRIBUTE_BIT_UV0 8u
#define ATTRIBUTE_BIT_UV1 16u
#define ATTRIBUTE_BIT_BONES_WEIGHTS 32u

layout(std430) readonly buffer InGeometryInformationBuffer {
  uint vertexCount;
  uint surfaceCount;
  uint attributeMask;
  uint cardCount;
  uint triangleCount[64];
} inInfo;

layout(std430) buffer OutGeometryInformationBuffer {
  uint vertexCount;
  uint surfaceCount;
  uint attributeMask;
  uint cardCount;
  uint triangleCount[64];
} outInfo;

layout(std430) readonly buffer InIndexBuffer { uint inIndices[]; };
layout(std430) writeonly buffer OutIndexBuffer { uint outIndices[]; };

layout(std430) readonly buffer InVTXCoords { float inCoords[]; };
layout(std430) readonly buffer InVTXNormals { float inNormals[]; };
layout(std430) readonly buffer InVTXUV0 { float inUV0[]; };
layout(std430) readonly buffer InVTXUV1 { float inUV1[]; };
layout(std430) readonly buffer InVTXBonesWeights { uint inBonesWeights[]; };
layout(std430) writeonly buffer OutVTXCoords { float outCoords[]; };
layout(std430) writeonly buffer OutVTXNormals { float outNormals[]; };
layout(std430) writeonly buffer OutVTXUV0 { float outUV0[]; };
layout(std430) writeonly buffer OutVTXUV1 { float outUV1[]; };
layout(std430) writeonly buffer OutVTXBonesWeights { uint outBonesWeights[]; };

// Whether `count` elements from `first` lie inside a buffer of `length` elements.
bool fits(uint first, uint count, uint length) { return first <= length && count <= length - first; }

vec3 mirrorPoint(vec3 p, float nn) {
  if (nn <= 0.0) return p;
  return p - 2.0 * ((dot(mirror.normal, p) - mirror.offset) / nn) * mirror.normal;
}

vec3 mirrorDirection(vec3 v, float nn) {
  if (nn <= 0.0) return v;
  return v - 2.0 * (dot(mirror.normal, v) / nn) * mirror.normal;
}

// Copies source vertex `from` into output vertex `to`, mirrored.
void copyVertex(uint from, uint to, uint mask, float nn) {
  if ((mask & ATTRIBUTE_BIT_COORDS) != 0u && fits(3u * from, 3u, uint(inCoords.length())) &&
      fits(3u * to, 3u, uint(outCoords.length()))) {
    vec3 p = mirrorPoint(vec3(inCoords[3u * from], inCoords[3u * from + 1u], inCoords[3u * from + 2u]), nn);
    outCoords[3u * to] = p.x;
    outCoords[3u * to + 1u] = p.y;
    outCoords[3u * to + 2u] = p.z;
  }
  if ((mask & ATTRIBUTE_BIT_NORMALS) != 0u && fits(3u * from, 3u, uint(inNormals.length())) &&
      fits(3u * to, 3u, uint(outNormals.length()))) {
    vec3 n = mirrorDirection(vec3(inNormals[3u * from], inNormals[3u * from + 1u], inNormals[3u * from + 2u]), nn);
    outNormals[3u * to] = n.x;
    outNormals[3u * to + 1u] = n.y;
    outNormals[3u * to + 2u] = n.z;
  }
  if ((mask & ATTRIBUTE_BIT_UV0) != 0u && fits(2u * from, 2u, uint(inUV0.length())) &&
      fits(2u * to, 2u, uint(outUV0.length()))) {
    outUV0[2u * to] = inUV0[2u * from];
    outUV0[2u * to + 1u] = inUV0[2u * from + 1u];
  }
  if ((mask & ATTRIBUTE_BIT_UV1) != 0u && fits(2u * from, 2u, uint(inUV1.length())) &&
      fits(2u * to, 2u, uint(outUV1.length()))) {
    outUV1[2u * to] = inUV1[2u * from];
    outUV1[2u * to + 1u] = inUV1[2u * from + 1u];
  }
  if ((mask & ATTRIBUTE_BIT_BONES_WEIGHTS) != 0u && fits(4u * from, 4u, uint(inBonesWeights.length())) &&
      fits(4u * to, 4u, uint(outBonesWeights.length()))) {
    for (uint k = 0u; k < 4u; ++k) outBonesWeights[4u * to + k] = inBonesWeights[4u * from + k];
  }
}

void MAIN_MIRROR_GEOMETRY() {
  uint surface = mirror.surfaceIndex;
  uint mask = inInfo.attributeMask & ~ATTRIBUTE_BIT_ALBEDO;
  if (gl_GlobalInvocationID.x == 0u) {
    outInfo.surfaceCount = min(mirror.surfaceCount, GEOMETRY_INFORMATION_SURFACES);
    outInfo.attributeMask = mask;
    outInfo.cardCount = 1u;
  }
  if (surface >= GEOMETRY_INFORMATION_SURFACES) return;  // no place to count its triangles

  // The source's counts, never past what its buffers hold.
  uint triangles = min(inInfo.triangleCount[surface], uint(inIndices.length()) / 3u);
  uint sourceVertices = inInfo.vertexCount;
  uint triangleCapacity = min(mirror.surfaceCapacity, uint(outIndices.length()) / 3u);
  uint vertexCapacity = mirror.vertexCapacity;
  float nn = dot(mirror.normal, mirror.normal);

  uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
  for (uint t = gl_GlobalInvocationID.x; t < triangles; t += stride) {
    uint a = inIndices[3u * t], b = inIndices[3u * t + 1u], c = inIndices[3u * t + 2u];
    if (a >= sourceVertices || b >= sourceVertices || c >= sourceVertices) continue;

    // A full surface takes no more vertices (a few racing invocations may still take some).
    if (atomicAdd(outInfo.triangleCount[surface], 0u) >= triangleCapacity) continue;
    // Three vertices, then a triangle; a counter that passed its capacity is brought back to it,
    // so every slot below the final count was handed out exactly once.
    uint base = atomicAdd(outInfo.vertexCount, 3u);
    if (base > vertexCapacity || vertexCapacity - base < 3u) {
      atomicMin(outInfo.vertexCount, vertexCapacity);
      continue;
    }
    uint slot = atomicAdd(outInfo.triangleCount[surface], 1u);
    if (slot >= triangleCapacity) {
      atomicMin(outInfo.triangleCount[surface], triangleCapacity);
      continue;  // the three vertices stay counted but unused
    }
    copyVertex(a, base, mask, nn);
    copyVertex(b, base + 1u, mask, nn);
    copyVertex(c, base + 2u, mask, nn);
    // A mirror image turns clockwise into counter-clockwise: swap two corners back.
    outIndices[3u * slot] = base;
    outIndices[3u * slot + 1u] = base + 2u;
    outIndices[3u * slot + 2u] = base + 1u;
  }
}
