// The voxel grid's word formats, shared by the voxelization fragment stage (which writes the
// words), the copy into the voxel textures (which reads and empties them) and the mip builder.
//
// "VoxelLightBuffer" / "ColorInputData": one word per voxel of the N-cubed grid (voxel
//   x + N (y + N z)): bits 0-23 the lit colour (r, g, b, 8 bits each, linear), bits 24-31 its
//   luminance. Fragments combine with atomicMax, so the brightest fragment of a voxel wins and
//   the result does not depend on the order the GPU runs them in. 0 = nothing written; a covered
//   voxel never packs to 0, so the word alone says whether the voxel is covered.
// "VoxelTileBuffer": per tile of 4 x 4 x 4 voxels (tile t = x + T (y + T z) of the T = N / 4 a
//   side; C = T^3 tiles), in words:
//     [0, C)        the stamp of the last voxelization that wrote a voxel of the tile (stamps
//                   count the voxelizations from 1)
//     [C, 2C)       the signature of the 64 words the tile's texels were last written from
//                   (voxelTileSignatureStep over them from kVoxelTileEmptySignature, in the copy's
//                   order); 0 for none written yet. The copy writes no texel of a tile whose new
//                   words have the same signature.
//     [2C, 3C)      the tiles written by the voxelizations of even stamps, in no order
//     [3C, 4C)      the same for odd stamps
//     4C, 4C + 1    the lengths of those two lists
//   The voxelization that draws with stamp s empties list s % 2 first; the fragment that first
//   stamps a tile appends it there. The copy of stamp s then visits the tiles of both lists:
//   those written now, and those of stamp s - 1 (every tile whose texels are not empty), which it
//   empties when stamp s wrote nothing into them. No other tile can hold a texel.
// "VoxelRegionBuffer": the voxels a voxelization remakes, whole tiles (voxel_region.comp writes
//   it before the draws; the voxelization stages write no voxel outside it and the copy visits no
//   tile outside it, so those keep their texels), and the volume it was made in:
//     region_min, region_max   ivec4: the first voxel and the one past the last on each axis
//                              (multiples of kVoxelTileSize; min >= max on an axis: no voxel)
//     volume_min, volume_max   vec4: the volume's corners; volume_min.w its resolution
//   A voxelization that remakes the whole volume has the whole grid as its region.
// Textures "VoxelColors" (rgba8) and "VoxelOccupancy" (r8): premultiplied coverage. Mip 0 holds
//   (colour, 1) and occupancy 1 in covered voxels, zero elsewhere; each coarser texel is the
//   mean of its 2 x 2 x 2 children, so alpha and occupancy are the covered fraction and rgb the
//   colour times that fraction (divide by alpha for the mean colour).
#ifndef GEOMETRY_PARTITIONING_VOXEL_COMMON_GLSL
#define GEOMETRY_PARTITIONING_VOXEL_COMMON_GLSL

uint voxelPackColor(vec3 color) {
  vec3 c = clamp(color, vec3(0.0), vec3(1.0));
  float luminance = dot(c, vec3(0.2126, 0.7152, 0.0722));
  uvec3 rgb = uvec3(round(c * 255.0));
  uint l = uint(round(luminance * 255.0));
  // A covered voxel never packs to 0, so 0 keeps meaning "nothing written".
  return max((l << 24) | (rgb.b << 16) | (rgb.g << 8) | rgb.r, 1u);
}

vec3 voxelUnpackColor(uint word) {
  return vec3(float(word & 0xFFu), float((word >> 8) & 0xFFu), float((word >> 16) & 0xFFu)) / 255.0;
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

// The signature of a tile's words, one voxel at a time: the covered flag and the colour bits
// the texel is made of, mixed in (the texels follow from the words, so equal signatures mean
// equal texels but for a 32-bit collision). Never 0, which no tile written yet holds.
const uint kVoxelTileEmptySignature = 0x9E3779B9u;
uint voxelTileSignatureStep(uint signature, uint colorWord) {
  uint texel = colorWord != 0u ? ((colorWord & 0x00FFFFFFu) | 0x01000000u) : 0u;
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
