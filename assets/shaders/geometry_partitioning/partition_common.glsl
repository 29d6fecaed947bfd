// The ray-trace partition: the frame's world-space triangles and a uniform grid over their
// bounding box whose cells list the faces that overlap them. Every shader that writes or reads
// the partition includes this file; it is the one description of the buffers' layout.
//
// Frame order: submission (each surface: prolog, submit, surface bounds) -> finalise bounds ->
// initialise grid -> count (bin every face into the cells it overlaps, count per cell in the
// markers; raytrace_partition_binning.comp) -> allocate (one list per non-empty cell, sized from
// its count) -> partition (bin again, append each face to the lists of the cells it overlaps) ->
// readers.
//
// ---- Transformed geometry ("TransformedDataGeometryBuffer" = "InVertexBuffer") -------------
// Floats. With C = vertex capacity = length / 8 (10,000,000 on a full-size device):
//   [0, 3C)       position of vertex v at 3v (world space)
//   [3C, 5C)      normal of vertex v at 3C + 2v, octahedral (partitionDecodeNormal)
//   [5C, 7C)      uv0 of vertex v at 5C + 2v
// 3C and 5C are the "30,000,000" and "50,000,000" of the submission parameters.
// bbox.geometry_layout repeats them for readers: x = 3C, y = 5C, z = C, w = face capacity.
//
// ---- Faces --------------------------------------------------------------------------------
// Face f (a triangle of one instance of one submitted surface):
//   "TransformedDataIndexBuffer"  uint[3f + k], k = 0..2: its vertices (absolute indices into
//                                 the transformed geometry). Also the index buffer of the
//                                 partition draws (each surface draws its own face range).
//   "TransformedDataFacesBuffer"  uint[f]: bits 0-12 the surface (submission index, < 8192),
//                                 bits 13-22 the material-table index, bit 23 reflect,
//                                 bit 24 voxelize (partitionFace* below).
//
// ---- Surfaces ("TransformedDataLocationBuffer", 64 bytes per submission slot, 8192 slots) --
// Zero-filled by the first object of a frame that writes every surface. Slot s is written by the
// submission of surface s; its vertex and face ranges begin where those of slot s - 1 end
// (partitionSlotStart), so a frame that writes only some surfaces leaves the others' slots, and
// the ranges after them, where they were.
//
// ---- Bounds and grid ("BBoxBuffer", 192 bytes) --------------------------------------------
// Written by the finalise pass each frame (and the counters by the later passes). scene_min/max
// are the exact bounds of every submitted surface that asked for bounds; the grid covers
// grid_min .. grid_min + grid_dims * grid_cell, which is the box of those surfaces that the
// frame's ray-traced paths can reach (all of them when the frame sets no reach), widened to at
// least a small extent on each axis (a flat floor still gets a grid of finite cells) and out to
// whole steps of a 1024th of its largest extent (rounded up to a power of two).
//
// ---- Cells --------------------------------------------------------------------------------
// The grid has grid_dims = (64, 64, 128) cells (the size of mip 0 of "GridMarkers"); cell
// (x, y, z) has the index x + 64 (y + 64 z). Mip 0 of "GridMarkers" (r32ui) counts the faces
// overlapping each cell; mip 2 (16 x 16 x 32) counts the same overlaps per block of 4 x 4 x 4
// cells, so a zero there means the whole block is empty (skip it when walking).
//   "FacesLinkedListTailsBuffer"  uint[cell]: the cell's list head h, 0 for an empty cell.
//   "FacesLinkedListBuffer"       uint[]: word 0 is never a list (head 0 means empty);
//                                 list[h] = n, the face count, and list[h + 1 .. h + n] the
//                                 faces of the cell, in no particular order.
//   "BucketData"                  working counters of the passes (BucketData below).
// A face is in a cell's list exactly when the triangle overlaps the closed cell box (tested
// exactly, triangle against box); a face appears once per cell.
//
// Walking the grid from a ray (see partitionWalk* below): clip the ray to the grid box, start in
// the cell of the entry point and step to the neighbour across the nearest cell wall (3D DDA);
// in each cell test the list's faces and keep the nearest hit whose distance lies inside that
// cell's span (a face that also lies in later cells is tested again there, harmlessly). Stop at
// the first cell whose span reaches past the nearest hit.
//
// Partition draws (the raster form of the count and the partition, and the voxelization) are
// indexed draws of the surface's face range: gl_VertexIndex already is the transformed vertex,
// and face = surfaces[surface].first_face + gl_PrimitiveID.
//
// Access: each block's access qualifier comes from a macro that defaults to readonly; a pass
// that writes a block defines the macro empty before including this file (PARTITION_*_ACCESS).

#ifndef GEOMETRY_PARTITIONING_PARTITION_COMMON_GLSL
#define GEOMETRY_PARTITIONING_PARTITION_COMMON_GLSL

#ifndef PARTITION_BBOX_ACCESS
#define PARTITION_BBOX_ACCESS readonly
#endif
#ifndef PARTITION_GEOMETRY_ACCESS
#define PARTITION_GEOMETRY_ACCESS readonly
#endif
#ifndef PARTITION_FACES_ACCESS
#define PARTITION_FACES_ACCESS readonly
#endif
#ifndef PARTITION_LOCATION_ACCESS
#define PARTITION_LOCATION_ACCESS readonly
#endif
#ifndef PARTITION_LIST_ACCESS
#define PARTITION_LIST_ACCESS readonly
#endif
#ifndef PARTITION_BUCKET_ACCESS
#define PARTITION_BUCKET_ACCESS readonly
#endif
#ifndef PARTITION_REGION_ACCESS
#define PARTITION_REGION_ACCESS readonly
#endif

// Surfaces of a frame at most (submission slots).
const uint PARTITION_MAX_SURFACES = 8192u;
// Face record bits.
const uint PARTITION_FACE_SURFACE_MASK = 0x1FFFu;
const uint PARTITION_FACE_MATERIAL_SHIFT = 13u;
const uint PARTITION_FACE_MATERIAL_MASK = 0x3FFu;
const uint PARTITION_FACE_REFLECT = 1u << 23;
const uint PARTITION_FACE_VOXELIZE = 1u << 24;
// SurfaceLocation.flags bits.
const uint PARTITION_SURFACE_VOXELIZE = 1u;
const uint PARTITION_SURFACE_REFLECT = 2u;
const uint PARTITION_SURFACE_BOUNDS = 4u;          // bounds_min/max hold this surface's box
const uint PARTITION_SURFACE_FACES_DROPPED = 8u;   // the face capacity cut this surface short
const uint PARTITION_SURFACE_VERTICES_DROPPED = 16u;
const uint PARTITION_SURFACE_HAS_NORMALS = 32u;   // else use the face normal
// Cells of the grid per axis; mip 2 of the markers has blocks of 4 x 4 x 4 cells.
const uvec3 PARTITION_GRID_DIMS = uvec3(64u, 64u, 128u);
const uint PARTITION_COARSE_BLOCK = 4u;

struct SurfaceLocation {
  uint first_vertex;      // the object's first vertex in the transformed geometry
  uint vertex_count;      // vertices its transformation writes (all instances, within capacity)
  uint first_face;        // the surface's first face
  uint face_count;        // faces kept (triangles x instances, within capacity)
  uint material_index;    // material-table index of the surface
  uint flags;             // PARTITION_SURFACE_*
  uint surface_in_object; // position among the object's submitted surfaces
  uint instance_count;    // instances placed
  uint bounds_min_x, bounds_min_y, bounds_min_z;  // partitionOrderedFloat of the box corners
  uint triangles;         // triangles per instance
  uint bounds_max_x, bounds_max_y, bounds_max_z;
  uint geometry_surface;  // the surface's index in its geometry
};

layout(std430) PARTITION_BBOX_ACCESS buffer BBoxBuffer {
  vec4 volume_min;        // 0    voxel volume: a cube around the scene box or the voxelizer's manual corners
  vec4 volume_max;        // 16
  uvec4 counts;           // 32   x faces, y list words used, z cells dropped (lists full),
                          //      w faces dropped (face capacity)
  vec4 grid_min;          // 48   xyz grid origin
  vec4 grid_cell;         // 64   xyz cell size
  vec4 grid_inv_cell;     // 80   xyz 1 / cell size
  vec4 scene_min;         // 96   exact bounds of the submitted surfaces (bytes 96-107)
  vec4 scene_max;         // 112  (bytes 112-123)
  uvec4 grid_dims;        // 128  64, 64, 128, cell count
  uvec4 coarse_dims;      // 144  grid_dims / 4 (mip 2 of the markers), w = 4 cells per block
  uvec4 stats;            // 160  x surfaces, y vertices, z occupied cells, w vertices dropped
  uvec4 geometry_layout;  // 176  x normals offset, y uv offset (floats), z vertex capacity,
                          //      w face capacity
} bbox;

layout(std430) PARTITION_GEOMETRY_ACCESS buffer TransformedDataGeometryBuffer { float partition_vertices[]; };
layout(std430) PARTITION_FACES_ACCESS buffer TransformedDataIndexBuffer { uint partition_indices[]; };
layout(std430) PARTITION_FACES_ACCESS buffer TransformedDataFacesBuffer { uint partition_faces[]; };
layout(std430) PARTITION_LOCATION_ACCESS buffer TransformedDataLocationBuffer { SurfaceLocation partition_surfaces[]; };
layout(std430) PARTITION_LIST_ACCESS buffer FacesLinkedListBuffer { uint partition_list[]; };
layout(std430) PARTITION_LIST_ACCESS buffer FacesLinkedListTailsBuffer { uint partition_heads[]; };
layout(std430) PARTITION_BUCKET_ACCESS buffer BucketData {
  uint list_allocated;    // next free word of FacesLinkedListBuffer (starts at 1)
  uint cells_dropped;
  uint cells_occupied;
  uint reserved[317];
} bucket;

// The occupied blocks of the grid ("PartitionBlockBuffer", the partition passes' own): the
// counting appends a block of 4 x 4 x 4 cells when its mip-2 marker leaves 0, so the list names
// every block the frame counts faces in, each once, and the allocation visits only them.
// dispatch is the allocation's indirect dispatch: x its work groups (one per
// PARTITION_BLOCK_GROUP listed blocks), w the blocks listed. Declared where PARTITION_BLOCK_LIST
// is.
#ifdef PARTITION_BLOCK_LIST
const uint PARTITION_BLOCK_GROUP = 64u;
layout(std430) buffer PartitionBlockBuffer {
  uvec4 dispatch;  // x: work groups, y = z = 1, w: blocks listed
  uint blocks[];   // x + 16 (y + 16 z) of each listed block
} partition_blocks;

uint partitionBlockIndex(uvec3 b) {
  uvec3 dims = PARTITION_GRID_DIMS / PARTITION_COARSE_BLOCK;
  return b.x + dims.x * (b.y + dims.y * b.z);
}
uvec3 partitionBlockCoords(uint i) {
  uvec3 dims = PARTITION_GRID_DIMS / PARTITION_COARSE_BLOCK;
  return uvec3(i % dims.x, (i / dims.x) % dims.y, i / (dims.x * dims.y));
}
// Lists the block: called once per block, by whoever raised its mip-2 marker from 0.
void partitionListBlock(uvec3 b) {
  uint slot = atomicAdd(partition_blocks.dispatch.w, 1u);
  if (slot % PARTITION_BLOCK_GROUP == 0u) atomicAdd(partition_blocks.dispatch.x, 1u);
  if (slot < uint(partition_blocks.blocks.length())) partition_blocks.blocks[slot] = partitionBlockIndex(b);
}
// No block listed yet.
void partitionStartBlockList() { partition_blocks.dispatch = uvec4(0u, 1u, 1u, 0u); }
#endif

// The region of the grid a frame's partition remakes ("PartitionRegionBuffer", the partition
// passes' own), written by the finalise pass. A frame whose moved surfaces leave the grid and the
// slot layout as they were remakes only the cells of whole 4 x 4 x 4 blocks around where those
// surfaces are and were when the grid was last made; every other cell keeps its list and
// markers. Any other frame remakes the whole grid (the region is every block).
//   clear_dispatch  the region clear's indirect dispatch: x work groups (one per
//                   PARTITION_REGION_GROUP blocks of the region, 0 when the step cleared the whole
//                   grid itself), y = z = 1
//   first, last     the region's first and last cell on each axis (whole blocks; first > last on
//                   some axis: no cell); w of first: 1 when only the region is remade, 0 for the
//                   whole grid
#ifdef PARTITION_REGION
const uint PARTITION_REGION_GROUP = 64u;
layout(std430) PARTITION_REGION_ACCESS buffer PartitionRegionBuffer {
  uvec4 clear_dispatch;
  ivec4 first;
  ivec4 last;
  uvec4 reserved;
} partition_region;

bool partitionRegionPartial() { return partition_region.first.w != 0; }
#endif

#ifdef PARTITION_TRANSFORM_PARAMS
// The submission and partition passes' parameters ("TransformGeometryParamsBuffer", 144 bytes).
layout(std140) uniform TransformGeometryParamsBuffer {
  ivec4 layout_counts;    // 0    3, 2, 2, 0: floats per position, normal and uv of a vertex
  int normals_offset;     // 16   float offset of the normal region (3 x vertex capacity)
  int uv_offset;          // 20   float offset of the uv region (5 x vertex capacity)
  int reserved0;          // 24
  int reserved1;          // 28
  int first_surface;      // 32   submission slot of the surface (of the object's first surface
                          //      when transforming); the surface count in the bounds and
                          //      draw-indirect passes
  int surface_in_object;  // 36
  int voxelize;           // 40   (draw-indirect generator: keep voxelized surfaces)
  int reflect;            // 44   (draw-indirect generator: keep reflected surfaces)
  int material_index;     // 48
  int geometry_surface;   // 52   the surface's index in its geometry
  int reserved2;          // 56
  int has_normals;        // 60
  int bounds_step;        // 64   1 in the finalise pass
  int automatic_bounds;   // 68   finalise: the voxel volume follows the scene
  int region_try;         // 72   finalise: 1 when the grid may be remade over a region only
  int compute_bounds;     // 76   submission: this surface computes its bounds
  vec4 bounds_params[4];  // 80   finalise: xyz of the four bounding-box parameters
} params;
#endif

// ---- triangle against box (separating axes: 3 box axes, the normal, 9 edge crosses) --------
// Whether `axis` separates the triangle (v0, v1, v2, relative to the box's centre) from the box.
bool partitionSeparates(vec3 axis, vec3 v0, vec3 v1, vec3 v2, vec3 halfSize) {
  float p0 = dot(axis, v0), p1 = dot(axis, v1), p2 = dot(axis, v2);
  float r = dot(halfSize, abs(axis));
  return min(min(p0, p1), p2) > r || max(max(p0, p1), p2) < -r;
}

// The nine crosses of a box axis with an edge written out (a loop runs slower than its body
// written out on a device that runs shaders on the CPU): x cross e = (0, -e.z, e.y),
// y cross e = (e.z, 0, -e.x), z cross e = (-e.y, e.x, 0).
bool partitionTriangleOverlapsBox(vec3 center, vec3 halfSize, vec3 a, vec3 b, vec3 c) {
  vec3 v0 = a - center, v1 = b - center, v2 = c - center;
  vec3 lo = min(min(v0, v1), v2), hi = max(max(v0, v1), v2);
  if (any(greaterThan(lo, halfSize)) || any(lessThan(hi, -halfSize))) return false;
  vec3 e0 = v1 - v0, e1 = v2 - v1, e2 = v0 - v2;
  vec3 n = cross(e0, e1);
  if (abs(dot(n, v0)) > dot(halfSize, abs(n))) return false;
  return !(partitionSeparates(vec3(0.0, -e0.z, e0.y), v0, v1, v2, halfSize) ||
           partitionSeparates(vec3(e0.z, 0.0, -e0.x), v0, v1, v2, halfSize) ||
           partitionSeparates(vec3(-e0.y, e0.x, 0.0), v0, v1, v2, halfSize) ||
           partitionSeparates(vec3(0.0, -e1.z, e1.y), v0, v1, v2, halfSize) ||
           partitionSeparates(vec3(e1.z, 0.0, -e1.x), v0, v1, v2, halfSize) ||
           partitionSeparates(vec3(-e1.y, e1.x, 0.0), v0, v1, v2, halfSize) ||
           partitionSeparates(vec3(0.0, -e2.z, e2.y), v0, v1, v2, halfSize) ||
           partitionSeparates(vec3(e2.z, 0.0, -e2.x), v0, v1, v2, halfSize) ||
           partitionSeparates(vec3(-e2.y, e2.x, 0.0), v0, v1, v2, halfSize));
}

// ---- one cell column of a face's projection --------------------------------------------------
// A face projected along the grid axis its normal is largest on (a, b, c: (u, v, depth) in grid
// units) moves by at most one cell of depth per cell along u and v. Over the column at `column`
// (its u, v corner) its plane spans depths [first, last] of the `depthCells`, clamped to the
// face's own depth range and to the grid, at most four cells. A cell of that range holds the face
// when partitionTriangleOverlapsBox(partitionColumnCellCentre(column, d),
// vec3(0.5 + PARTITION_CELL_MARGIN), a, b, c). False when the face has no extent across the
// column's depth (it would have been projected along another axis).
// Cells touched within the margin count too (a face on a cell wall belongs to both sides).
const float PARTITION_CELL_MARGIN = 1e-4;

bool partitionColumnDepths(vec2 column, vec3 a, vec3 b, vec3 c, uint depthCells, out int first, out int last) {
  first = 0;
  last = -1;
  vec3 n = cross(b - a, c - a);
  if (abs(n.z) <= 1e-20) return false;
  // Depth of the face's plane at the column's four corners.
  vec2 slope = -n.xy / n.z;
  float d00 = a.z + dot(slope, column - a.xy);
  float dMin = d00 + min(slope.x, 0.0) + min(slope.y, 0.0);
  float dMax = d00 + max(slope.x, 0.0) + max(slope.y, 0.0);
  dMin = max(dMin, min(min(a.z, b.z), c.z));
  dMax = min(dMax, max(max(a.z, b.z), c.z));
  first = clamp(int(floor(dMin - PARTITION_CELL_MARGIN)), 0, int(depthCells) - 1);
  last = clamp(int(floor(dMax + PARTITION_CELL_MARGIN)), 0, int(depthCells) - 1);
  // Depth moves at most one cell per column on each axis: three cells, four at a boundary.
  last = min(last, first + 3);
  return true;
}

vec3 partitionColumnCellCentre(vec2 column, int depth) { return vec3(column + 0.5, float(depth) + 0.5); }

// The grid cell of a (u, v, depth) cell of the projection along `axis` (0: x, 1: y, 2: z), and
// the projection of a grid-space point or size along it.
uvec3 partitionCellFromProjected(uvec3 p, uint axis) { return axis == 0u ? p.zxy : (axis == 1u ? p.xzy : p.xyz); }
vec3 partitionProjectToAxis(vec3 p, uint axis) { return axis == 0u ? p.yzx : (axis == 1u ? p.xzy : p.xyz); }
uvec3 partitionProjectToAxis(uvec3 p, uint axis) { return axis == 0u ? p.yzx : (axis == 1u ? p.xzy : p.xyz); }
ivec3 partitionProjectToAxis(ivec3 p, uint axis) { return axis == 0u ? p.yzx : (axis == 1u ? p.xzy : p.xyz); }

// ---- ordered floats: atomicMin / atomicMax on uint keep float order -------------------------
uint partitionOrderedFloat(float f) {
  uint u = floatBitsToUint(f);
  return (u & 0x80000000u) != 0u ? ~u : (u | 0x80000000u);
}
float partitionFloatFromOrdered(uint u) {
  return uintBitsToFloat((u & 0x80000000u) != 0u ? (u & 0x7FFFFFFFu) : ~u);
}

// ---- surfaces -----------------------------------------------------------------------------
// Where the vertex (x) and face (y) ranges of slot s begin: at the ends of those of slot s - 1
// (its object's vertices, which every surface of an object shares), at 0 for the first slot.
uvec2 partitionSlotStart(uint s) {
  if (s == 0u) return uvec2(0u);
  SurfaceLocation p = partition_surfaces[s - 1u];
  return uvec2(p.first_vertex + p.vertex_count, p.first_face + p.face_count);
}

// ---- geometry -----------------------------------------------------------------------------
vec3 partitionVertexPosition(uint v) {
  return vec3(partition_vertices[3u * v], partition_vertices[3u * v + 1u], partition_vertices[3u * v + 2u]);
}
vec2 partitionOctWrap(vec2 v) { return (1.0 - abs(v.yx)) * vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0); }
vec2 partitionEncodeNormal(vec3 n) {
  n /= max(abs(n.x) + abs(n.y) + abs(n.z), 1e-20);
  return n.z >= 0.0 ? n.xy : partitionOctWrap(n.xy);
}
vec3 partitionDecodeNormal(vec2 e) {
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  float t = max(-n.z, 0.0);
  n.xy += vec2(n.x >= 0.0 ? -t : t, n.y >= 0.0 ? -t : t);
  return normalize(n);
}
vec3 partitionVertexNormal(uint v) {
  uint o = bbox.geometry_layout.x + 2u * v;
  return partitionDecodeNormal(vec2(partition_vertices[o], partition_vertices[o + 1u]));
}
vec2 partitionVertexUV(uint v) {
  uint o = bbox.geometry_layout.y + 2u * v;
  return vec2(partition_vertices[o], partition_vertices[o + 1u]);
}
uvec3 partitionFaceVertices(uint f) {
  return uvec3(partition_indices[3u * f], partition_indices[3u * f + 1u], partition_indices[3u * f + 2u]);
}
uint partitionFaceSurface(uint f) { return partition_faces[f] & PARTITION_FACE_SURFACE_MASK; }
uint partitionFaceMaterial(uint f) {
  return (partition_faces[f] >> PARTITION_FACE_MATERIAL_SHIFT) & PARTITION_FACE_MATERIAL_MASK;
}
uint partitionFaceTotal() { return bbox.counts.x; }

// ---- grid ---------------------------------------------------------------------------------
vec3 partitionToGrid(vec3 world) { return (world - bbox.grid_min.xyz) * bbox.grid_inv_cell.xyz; }
vec3 partitionGridMax() { return bbox.grid_min.xyz + vec3(bbox.grid_dims.xyz) * bbox.grid_cell.xyz; }
uint partitionCellIndex(uvec3 c) { return c.x + bbox.grid_dims.x * (c.y + bbox.grid_dims.y * c.z); }
ivec3 partitionCellOf(vec3 world) {
  return clamp(ivec3(floor(partitionToGrid(world))), ivec3(0), ivec3(bbox.grid_dims.xyz) - 1);
}
uint partitionCellHead(uint cell) { return partition_heads[cell]; }
uint partitionCellFaceCount(uint head) { return head == 0u ? 0u : partition_list[head]; }
uint partitionCellFace(uint head, uint k) { return partition_list[head + 1u + k]; }

// ---- ray against triangle (Moller-Trumbore, two-sided) --------------------------------------
// t along the ray and the barycentrics (u, v) of the hit; false when the ray misses.
bool partitionIntersectTriangle(vec3 origin, vec3 direction, vec3 a, vec3 b, vec3 c, out float t, out vec2 uv) {
  vec3 e1 = b - a, e2 = c - a;
  vec3 p = cross(direction, e2);
  float det = dot(e1, p);
  t = 0.0;
  uv = vec2(0.0);
  if (abs(det) < 1e-12) return false;
  float inv = 1.0 / det;
  vec3 s = origin - a;
  uv.x = dot(s, p) * inv;
  if (uv.x < 0.0 || uv.x > 1.0) return false;
  vec3 q = cross(s, e1);
  uv.y = dot(direction, q) * inv;
  if (uv.y < 0.0 || uv.x + uv.y > 1.0) return false;
  t = dot(e2, q) * inv;
  return true;
}

// ---- walking the grid ---------------------------------------------------------------------
// State of a 3D DDA through the grid. Use:
//   PartitionWalk w;
//   if (partitionWalkBegin(w, origin, direction, tMin, tMax)) {
//     do {
//       uint head = partitionCellHead(w.cell_index);
//       ... test faces partitionCellFace(head, k), k < partitionCellFaceCount(head); keep hits
//           with t in [w.t_enter, w.t_exit] (the cell's span) ...
//     } while (!found && partitionWalkNext(w, tMax));
//   }
struct PartitionWalk {
  ivec3 cell;
  uint cell_index;
  ivec3 step;
  vec3 t_next;   // ray distance to the next wall on each axis
  vec3 t_delta;  // ray distance between walls on each axis
  float t_enter; // span of the current cell along the ray
  float t_exit;
};

bool partitionWalkBegin(out PartitionWalk w, vec3 origin, vec3 direction, float tMin, float tMax) {
  vec3 lo = bbox.grid_min.xyz, hi = partitionGridMax();
  vec3 inv = 1.0 / mix(direction, vec3(1e-30), equal(direction, vec3(0.0)));
  vec3 t0 = (lo - origin) * inv, t1 = (hi - origin) * inv;
  vec3 tn = min(t0, t1), tf = max(t0, t1);
  float enter = max(max(tn.x, tn.y), max(tn.z, tMin));
  float leave = min(min(tf.x, tf.y), min(tf.z, tMax));
  w.cell = ivec3(0);
  w.cell_index = 0u;
  w.step = ivec3(0);
  w.t_next = vec3(0.0);
  w.t_delta = vec3(0.0);
  w.t_enter = enter;
  w.t_exit = enter;
  if (enter > leave) return false;
  vec3 g = partitionToGrid(origin + direction * enter);
  w.cell = clamp(ivec3(floor(g)), ivec3(0), ivec3(bbox.grid_dims.xyz) - 1);
  w.step = ivec3(sign(direction));
  vec3 cellDirection = direction * bbox.grid_inv_cell.xyz;  // grid units per unit of t
  vec3 invCell = 1.0 / mix(cellDirection, vec3(1e-30), equal(cellDirection, vec3(0.0)));
  w.t_delta = abs(invCell);
  vec3 wall = vec3(w.cell) + vec3(greaterThan(direction, vec3(0.0)));
  vec3 gOrigin = partitionToGrid(origin);
  w.t_next = mix((wall - gOrigin) * invCell, vec3(3.0e38), equal(direction, vec3(0.0)));
  w.t_exit = min(min(w.t_next.x, w.t_next.y), w.t_next.z);
  w.cell_index = partitionCellIndex(uvec3(w.cell));
  return true;
}

// Steps to the next cell; false when the ray leaves the grid or passes tMax.
bool partitionWalkNext(inout PartitionWalk w, float tMax) {
  if (w.t_exit >= tMax) return false;
  w.t_enter = w.t_exit;
  if (w.t_next.x <= w.t_next.y && w.t_next.x <= w.t_next.z) {
    w.cell.x += w.step.x;
    w.t_next.x += w.t_delta.x;
  } else if (w.t_next.y <= w.t_next.z) {
    w.cell.y += w.step.y;
    w.t_next.y += w.t_delta.y;
  } else {
    w.cell.z += w.step.z;
    w.t_next.z += w.t_delta.z;
  }
  if (any(lessThan(w.cell, ivec3(0))) || any(greaterThanEqual(w.cell, ivec3(bbox.grid_dims.xyz)))) return false;
  w.t_exit = min(min(w.t_next.x, w.t_next.y), w.t_next.z);
  w.cell_index = partitionCellIndex(uvec3(w.cell));
  return true;
}

// The nearest face the ray hits within [tMin, tMax]: true with its face index, distance and
// barycentrics. Walks the grid cell by cell.
bool partitionTraceNearest(vec3 origin, vec3 direction, float tMin, float tMax, out uint face, out float t,
                           out vec2 uv) {
  face = 0xFFFFFFFFu;
  t = tMax;
  uv = vec2(0.0);
  PartitionWalk w;
  if (!partitionWalkBegin(w, origin, direction, tMin, tMax)) return false;
  bool found = false;
  do {
    uint head = partitionCellHead(w.cell_index);
    uint n = partitionCellFaceCount(head);
    for (uint k = 0u; k < n; ++k) {
      uint f = partitionCellFace(head, k);
      uvec3 v = partitionFaceVertices(f);
      float tf;
      vec2 b;
      if (partitionIntersectTriangle(origin, direction, partitionVertexPosition(v.x), partitionVertexPosition(v.y),
                                     partitionVertexPosition(v.z), tf, b) &&
          tf >= tMin && tf < t) {
        t = tf;
        uv = b;
        face = f;
        found = true;
      }
    }
    // A hit inside this cell's span cannot be beaten by a later cell.
    if (found && t <= w.t_exit) break;
  } while (partitionWalkNext(w, t));
  return found;
}

// Whether the ray hits any face within [tMin, tMax) (a shadow ray's question): the walk stops at
// the first face found, wherever it lies, instead of looking on for a nearer one.
bool partitionTraceAny(vec3 origin, vec3 direction, float tMin, float tMax) {
  PartitionWalk w;
  if (!partitionWalkBegin(w, origin, direction, tMin, tMax)) return false;
  bool found = false;
  do {
    uint head = partitionCellHead(w.cell_index);
    uint n = partitionCellFaceCount(head);
    for (uint k = 0u; k < n && !found; ++k) {
      uint f = partitionCellFace(head, k);
      uvec3 v = partitionFaceVertices(f);
      float tf;
      vec2 b;
      found = partitionIntersectTriangle(origin, direction, partitionVertexPosition(v.x), partitionVertexPosition(v.y),
                                         partitionVertexPosition(v.z), tf, b) &&
              tf >= tMin && tf < tMax;
    }
  } while (!found && partitionWalkNext(w, tMax));
  return found;
}

#endif  // GEOMETRY_PARTITIONING_PARTITION_COMMON_GLSL
