// The voxel grid's word formats, shared by the voxelization fragment stage (which writes the
// surface words), the copy into the voxel textures (which lights them) and the mip builder.
//
// "VoxelOcclusionBuffer" / "SurfaceInputData": the surface each voxel holds, unlit, one word per
//   voxel of the N-cubed grid (voxel x + N (y + N z)), kept from one voxelization to the next (a
//   voxelization of a region empties and writes the region's words only):
//     bits 22-31  the face's material-table index
//     bits  6-21  the face's world-space normal, octahedral, 8 bits a coordinate
//     bits  0-5   where the face's plane passes the voxel: its signed distance from the voxel's
//                 centre along the plane's unit normal in voxel space (voxels are not cubes in the
//                 world), in 31sts of 0.875 voxel around 32; never 0
//   Fragments combine with atomicMax, so of the faces that touch a voxel the one with the highest
//   word is kept, whatever order the GPU runs them in. 0 = no surface; a covered voxel never
//   packs to 0. The copy lights each voxel at the point of that plane nearest to its centre.
// "VoxelTileBuffer": per tile of 4 x 4 x 4 voxels (tile t = x + T (y + T z) of the T = N / 4 a
//   side; C = T^3 tiles), in words:
//     [0, C)        the stamp of the last voxelization that wrote a voxel of the tile or kept it
//                   listed (stamps count the voxelizations from 1)
//     [C, 2C)       the signature of the 64 lit colours the tile's texels were last written from
//                   (voxelTileSignatureStep over them from kVoxelTileEmptySignature, in the copy's
//                   order); 0 for none written yet. The copy writes no texel of a tile whose new
//                   colours have the same signature.
//     [2C, 3C)      the tiles listed by the voxelizations of even stamps, in no order
//     [3C, 4C)      the same for odd stamps
//     4C, 4C + 1    the lengths of those two lists
//   The voxelization that draws with stamp s empties list s % 2 first; the fragment that first
//   stamps a tile appends it there, and so does the carry for a tile of list (s - 1) % 2 outside
//   the region, whose words are kept. After it, list s % 2 holds every tile whose words may hold
//   a surface. Before the draws, the tiles of the last list within the region have their words
//   emptied. The copy of stamp s visits the tiles of both lists: those listed now, and those of
//   stamp s - 1 (every tile whose texels may not be empty), whose words are empty when stamp s
//   did not list them. A copy that only lights again (no draws, the same stamp) visits the same.
// "VoxelRegionBuffer": the voxels a voxelization remakes, whole tiles (voxel_region.comp writes
//   it before the draws; the voxelization stages write no voxel outside it, so those keep their
//   words), and the volume the words were made in:
//     region_min, region_max   ivec4: the first voxel and the one past the last on each axis
//                              (multiples of kVoxelTileSize; min >= max on an axis: no voxel)
//     volume_min, volume_max   vec4: the volume's corners; volume_min.w its resolution
//   A voxelization that remakes the whole volume has the whole grid as its region.
// Textures "VoxelColors" (rgba8) and "VoxelOccupancy" (r8): premultiplied coverage. Mip 0 holds
//   (lit colour, 1) and occupancy 1 in covered voxels, zero elsewhere; each coarser texel is the
//   mean of its 2 x 2 x 2 children, so alpha and occupancy are the covered fraction and rgb the
//   colour times that fraction (divide by alpha for the mean colour).
#ifndef GEOMETRY_PARTITIONING_VOXEL_COMMON_GLSL
#define GEOMETRY_PARTITIONING_VOXEL_COMMON_GLSL

// The 24 bits of a lit colour a texel is made of: r, g, b (8 bits each, linear, clamped to 1).
uint voxelPackColor(vec3 color) {
  uvec3 rgb = uvec3(round(clamp(color, vec3(0.0), vec3(1.0)) * 255.0));
  return (rgb.b << 16) | (rgb.g << 8) | rgb.r;
}

vec3 voxelUnpackColor(uint word) {
  return vec3(float(word & 0xFFu), float((word >> 8) & 0xFFu), float((word >> 16) & 0xFFu)) / 255.0;
}

// The surface word of a face (material, world normal) whose plane passes `offset` voxels from the
// voxel's centre.
vec2 voxelSignNotZero(vec2 v) { return vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0); }
uint voxelPackSurface(uint material, vec3 normal, float offset) {
  vec3 n = normal / max(abs(normal.x) + abs(normal.y) + abs(normal.z), 1e-20);
  vec2 o = n.z >= 0.0 ? n.xy : (1.0 - abs(n.yx)) * voxelSignNotZero(n.xy);
  uvec2 q = uvec2(round(clamp(o * 0.5 + 0.5, 0.0, 1.0) * 255.0));
  uint d = uint(clamp(round(offset / 0.875 * 31.0) + 32.0, 1.0, 63.0));
  return ((material & 0x3FFu) << 22) | (q.y << 14) | (q.x << 6) | d;
}
uint voxelSurfaceMaterial(uint word) { return word >> 22; }
vec3 voxelSurfaceNormal(uint word) {
  vec2 o = vec2(float((word >> 6) & 0xFFu), float((word >> 14) & 0xFFu)) / 255.0 * 2.0 - 1.0;
  vec3 n = vec3(o, 1.0 - abs(o.x) - abs(o.y));
  if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * voxelSignNotZero(n.xy);
  return normalize(n);
}
float voxelSurfaceOffset(uint word) { return (float(word & 0x3Fu) - 32.0) / 31.0 * 0.875; }

// The unit normal in voxel space of a plane with world normal `normal`, in a grid whose voxels
// are `voxelSize` world units along each axis.
vec3 voxelSpaceNormal(vec3 normal, vec3 voxelSize) { return normalize(normal * voxelSize); }

// The mip-3 texels (8 voxels a side) over the voxels lo .. hi (past the last): from the even one at
// or below the first, so that the mip-4 texels they make are whole, to the one past the last.
void voxelMip3Range(ivec3 lo, ivec3 hi, out ivec3 first, out ivec3 past) {
  first = lo / 16 * 2;
  past = (hi + 7) / 8;
}

uint voxelIndex(uvec3 voxel, uint resolution) { return voxel.x + resolution * (voxel.y + resolution * voxel.z); }

const uint kVoxelTileSize = 4u;  // kVoxelTileSize in partition.h

// C, the tiles of the grid; the word offsets of the tile buffer's parts (above).
uint voxelTileCount(uint resolution) {
  uint tiles = max(resolution / kVoxelTileSize, 1u);
  return tiles * tiles * tiles;
}
uint voxelTileSignatureAt(uint tile, uint count) { return count + tile; }
uint voxelTileListAt(uint parity, uint count) { return (2u + parity) * count; }
uint voxelTileListLengthAt(uint parity, uint count) { return 4u * count + parity; }

// The tile's first voxel.
uvec3 voxelTileOrigin(uint tile, uint resolution) {
  uint tiles = max(resolution / kVoxelTileSize, 1u);
  return kVoxelTileSize * uvec3(tile % tiles, (tile / tiles) % tiles, tile / (tiles * tiles));
}

uint voxelTileIndex(uvec3 voxel, uint resolution) {
  uint tiles = max(resolution / kVoxelTileSize, 1u);
  uvec3 t = min(voxel / kVoxelTileSize, uvec3(tiles - 1u));
  return t.x + tiles * (t.y + tiles * t.z);
}

// The signature of a tile's texels, one voxel at a time: whether it is covered and the colour
// bits its texel is made of (voxelPackColor), mixed in (equal signatures mean equal texels but
// for a 32-bit collision). Never 0, which no tile written yet holds.
const uint kVoxelTileEmptySignature = 0x9E3779B9u;
uint voxelTileSignatureStep(uint signature, bool covered, uint color) {
  uint texel = covered ? ((color & 0x00FFFFFFu) | 0x01000000u) : 0u;
  uint h = (signature ^ texel) * 0x01000193u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return max(h, 1u);
}

// Whether `voxel` lies within the region lo .. hi (past the last).
bool voxelInRegion(ivec3 voxel, ivec4 lo, ivec4 hi) {
  return all(greaterThanEqual(voxel, lo.xyz)) && all(lessThan(voxel, hi.xyz));
}

#endif
