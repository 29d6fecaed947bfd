#version 460
// Single-pass mip generation: every mip below mip 0 of a 2D texture in one dispatch.
//
// One work group of 64 invocations per 64x64 tile of mip 0. A group takes its tile down to
// 1x1, writing mips 1 to 6 of the tile: each invocation makes a 4x4 block of mip 1 with sixteen
// bilinear fetches (each fetch, at the corner shared by four texels, is their average), and from
// it, in registers, its 2x2 block of mip 2 and its texel of mip 3; four invocations make mips 4
// and 5 from mip 3 in shared memory, one makes mip 6. That keeps the group to three barriers,
// which lavapipe runs by switching between the group's invocations. The group then puts its
// mip-6 value into the hand-off area of "SpdGlobalAtomicBuffer" and counts itself in on the
// buffer's counter; the group that arrives last reduces the hand-off values to mips 7 and beyond.
//
// The hand-off goes through the buffer, as floats, rather than through a storage image of mip 6
// or 5: lavapipe cannot read a storage image whose format the shader does not declare, and one
// shader serves every texture format the engine mips. The images are only written (format-less
// writes are core in Vulkan 1.3 for the formats that offer them). The engine binds "imgDst5"
// as well; this shader does not use it.
//
// Mip sizes halve and stop at 1. Texel (x, y) of mip m averages texels (2x..2x+1, 2y..2y+1)
// of mip m-1, each coordinate clamped to that mip's size (so a dimension already at 1 is not
// averaged with texels outside the image); texels outside a mip are never written.
//
// SPD_SRGB (colour textures, whose red, green and blue are sRGB-encoded and read through the
// sRGB view): texels are averaged as light, not as encoded values. Each texel of mip 1 decodes
// its 2x2 texels of mip 0 (four fetches instead of one bilinear one), every level is reduced in
// linear values, and each store encodes again. Alpha is linear throughout.
//
// Inputs:
//   imgSrc                 mip 0 with a linear clamp-to-edge sampler
//   imgDst[i]              mip i + 1 (storage, written); elements past the last mip repeat it
//   SpdConstants.mips      mip count of the texture: mips at or past it are not written
//   SpdConstants.numWorkGroups   number of 64x64 tiles (groups) of the dispatch
//   SpdConstants.workGroupOffset added to the group id
//   SpdConstants.invInputSize    1 / size of mip 0
//   SpdGlobalAtomicBuffer  counter (zero before the dispatch) and room for two vec4 per tile
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#define SPD_MAX_DST 15  // mips 1 to 15: textures up to 32768 texels a side

layout(std140) uniform SpdConstants {
  uint mips;
  uint numWorkGroups;
  uvec2 workGroupOffset;
  vec2 invInputSize;
};

uniform sampler2D imgSrc;
uniform writeonly image2D imgDst[SPD_MAX_DST];

layout(std430) coherent buffer SpdGlobalAtomicBuffer {
  uint counter;
  uint reserved[63];  // the counter's 256 bytes
  vec4 handoff[];     // tile values of mip 6, then room for the levels the last group makes
};

shared vec4 sharedA[64];  // mip 3 of the tile
shared vec4 sharedB[4];   // mip 5 of the tile
shared uint isLastGroup;

ivec2 mipSize(uint m) {
  ivec2 s = textureSize(imgSrc, 0);
  return max(s >> int(m), ivec2(1));
}

#ifdef SPD_SRGB
vec3 srgbToLinear(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}
vec3 linearToSrgb(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, greaterThan(c, vec3(0.0031308)));
}
#endif

// Texel p of mip 1: the average of its 2x2 texels of mip 0, each coordinate clamped to mip 0.
vec4 sourceBlock(uvec2 p) {
#ifdef SPD_SRGB
  ivec2 last = textureSize(imgSrc, 0) - 1;
  ivec2 a = min(ivec2(p) * 2, last), b = min(ivec2(p) * 2 + 1, last);
  vec4 t[4] = vec4[4](texelFetch(imgSrc, a, 0), texelFetch(imgSrc, ivec2(b.x, a.y), 0),
                      texelFetch(imgSrc, ivec2(a.x, b.y), 0), texelFetch(imgSrc, b, 0));
  vec4 sum = vec4(0.0);
  for (int i = 0; i < 4; ++i) sum += vec4(srgbToLinear(t[i].rgb), t[i].a);
  return sum * 0.25;
#else
  // The bilinear fetch at the corner the four texels share is their average.
  vec2 uv = (vec2(p) * 2.0 + 1.0) * invInputSize;
  return textureLod(imgSrc, uv, 0.0);
#endif
}

// Constant indices only (no dynamic indexing of image arrays on lavapipe).
void storeMip(uint m, ivec2 p, vec4 v) {
  if (m == 0u || m >= mips || m > uint(SPD_MAX_DST)) return;
  if (any(greaterThanEqual(p, mipSize(m)))) return;
#ifdef SPD_SRGB
  v.rgb = linearToSrgb(v.rgb);
#endif
  switch (m) {
    case 1u: imageStore(imgDst[0], p, v); break;
    case 2u: imageStore(imgDst[1], p, v); break;
    case 3u: imageStore(imgDst[2], p, v); break;
    case 4u: imageStore(imgDst[3], p, v); break;
    case 5u: imageStore(imgDst[4], p, v); break;
    case 6u: imageStore(imgDst[5], p, v); break;
    case 7u: imageStore(imgDst[6], p, v); break;
    case 8u: imageStore(imgDst[7], p, v); break;
    case 9u: imageStore(imgDst[8], p, v); break;
    case 10u: imageStore(imgDst[9], p, v); break;
    case 11u: imageStore(imgDst[10], p, v); break;
    case 12u: imageStore(imgDst[11], p, v); break;
    case 13u: imageStore(imgDst[12], p, v); break;
    case 14u: imageStore(imgDst[13], p, v); break;
    case 15u: imageStore(imgDst[14], p, v); break;
  }
}

// Average of a 2x2 block of mip m-1 (v01 is the texel below v00); a dimension of mip m-1 that
// is 1 wide repeats its only texel.
vec4 reduce4(vec4 v00, vec4 v10, vec4 v01, vec4 v11, uint m) {
  ivec2 prev = mipSize(m - 1u);
  if (prev.x == 1) { v10 = v00; v11 = v01; }
  if (prev.y == 1) { v01 = v00; v11 = v10; }
  return (v00 + v10 + v01 + v11) * 0.25;
}

// Mips 4 and 5 of the tile from mip 3 in sharedA (8x8): four invocations each take a 4x4
// block of mip 3 to a 2x2 block of mip 4 and a texel of mip 5, which ends in sharedB (2x2).
void tileMips4And5(uint t, uvec2 tile) {
  if (t >= 4u) return;
  uvec2 block = uvec2(t % 2u, t / 2u);
  vec4 v4[4];
  for (uint j = 0u; j < 2u; ++j) {
    for (uint i = 0u; i < 2u; ++i) {
      uvec2 p4 = block * 2u + uvec2(i, j);
      uint k = p4.y * 2u * 8u + p4.x * 2u;
      vec4 v = reduce4(sharedA[k], sharedA[k + 1u], sharedA[k + 8u], sharedA[k + 9u], 4u);
      storeMip(4u, ivec2(tile * 4u + p4), v);
      v4[j * 2u + i] = v;
    }
  }
  vec4 v5 = reduce4(v4[0], v4[1], v4[2], v4[3], 5u);
  storeMip(5u, ivec2(tile * 2u + block), v5);
  sharedB[t] = v5;
}

void main() {
  uint t = gl_LocalInvocationIndex;
  uvec2 tile = gl_WorkGroupID.xy + workGroupOffset;
  ivec2 size0 = textureSize(imgSrc, 0);
  uint tilesX = (uint(size0.x) + 63u) / 64u;
  uint tilesY = (uint(size0.y) + 63u) / 64u;
  uint tileIndex = tile.y * tilesX + tile.x;

  // mips 1 to 3: each invocation a 4x4 block of mip 1, its 2x2 block of mip 2 and its texel of
  // mip 3.
  uvec2 local = uvec2(t % 8u, t / 8u);
  vec4 v2[4];
  for (uint b = 0u; b < 4u; ++b) {
    uvec2 p2 = local * 2u + uvec2(b % 2u, b / 2u);
    vec4 v1[4];
    for (uint k = 0u; k < 4u; ++k) {
      uvec2 p1 = tile * 32u + p2 * 2u + uvec2(k % 2u, k / 2u);
      v1[k] = sourceBlock(p1);
      storeMip(1u, ivec2(p1), v1[k]);
    }
    v2[b] = reduce4(v1[0], v1[1], v1[2], v1[3], 2u);
    storeMip(2u, ivec2(tile * 16u + p2), v2[b]);
  }
  vec4 v3 = reduce4(v2[0], v2[1], v2[2], v2[3], 3u);
  storeMip(3u, ivec2(tile * 8u + local), v3);
  sharedA[t] = v3;
  barrier();
  tileMips4And5(t, tile);
  barrier();

  // mip 6: the tile's single texel, handed to the last group.
  if (t == 0u) {
    vec4 v6 = reduce4(sharedB[0], sharedB[1], sharedB[2], sharedB[3], 6u);
    storeMip(6u, ivec2(tile), v6);
    handoff[tileIndex] = v6;
    memoryBarrierBuffer();
    uint arrived = atomicAdd(counter, 1u);
    isLastGroup = arrived == numWorkGroups - 1u ? 1u : 0u;
  }
  barrier();
  if (isLastGroup == 0u || mips <= 7u) return;
  memoryBarrierBuffer();

  // Mips 7 and beyond, by the last group, level by level: mip 6 is the tiles x tiles block at
  // the start of the hand-off area (its texels outside mip 6 are never read), each further mip
  // goes to the other half of the area, row-major at its own width.
  uint tileCount = tilesX * tilesY;
  uint srcBase = 0u, srcStride = tilesX;
  uint dstBase = tileCount;
  for (uint m = 7u; m < mips; ++m) {
    ivec2 size = mipSize(m);
    ivec2 prev = mipSize(m - 1u);
    uint count = uint(size.x * size.y);
    for (uint k = t; k < count; k += 64u) {
      ivec2 p = ivec2(int(k % uint(size.x)), int(k / uint(size.x)));
      ivec2 a = min(p * 2, prev - 1);
      ivec2 b = min(p * 2 + 1, prev - 1);
      vec4 c = handoff[srcBase + uint(a.y) * srcStride + uint(a.x)] + handoff[srcBase + uint(a.y) * srcStride + uint(b.x)] +
               handoff[srcBase + uint(b.y) * srcStride + uint(a.x)] + handoff[srcBase + uint(b.y) * srcStride + uint(b.x)];
      c *= 0.25;
      storeMip(m, p, c);
      handoff[dstBase + k] = c;
    }
    memoryBarrierBuffer();
    barrier();
    uint nextDst = srcBase;
    srcBase = dstBase;
    srcStride = uint(size.x);
    dstBase = nextDst;
  }
}
