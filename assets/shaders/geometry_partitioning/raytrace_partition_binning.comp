#version 460
// The faces of the ray-trace partition into the cells they overlap, in compute (layout:
// partition_common.glsl). Each face of a reflected surface is moved into grid space and projected
// along the axis its grid-space normal is largest on; every cell column its box spans (within the
// cell margin) gets the few cells its plane crosses there (partitionColumnDepths), and each of
// those is tested exactly (triangle against the closed cell box widened by the margin). A face
// belongs once to each cell it overlaps.
//
// A floor spans thousands of columns while most faces span a handful, so the work is sized
// first and handed out in chunks of PARTITION_BIN_CHUNK columns of one face:
//   mainBinPrepare  1 invocation: the faces of the frame's surfaces (the ranges of slots
//                   0 .. "PartitionBinParamsBuffer".surfaces - 1, within the face capacity) and
//                   the size pass's dispatch
//   mainBinSize     1 invocation per face (64 a group): the face's chunks, none for a face
//                   nothing is traced against (its surface is not reflected or wrote no
//                   vertices, it has no area, or it lies beside the grid); per face the first of
//                   its chunks within its group, per group its chunk total
//   mainBinScan     one group of 1024: each group's total becomes its first chunk, then the
//                   chunk total and the binning's dispatch
//   mainBinFaces    1 invocation per chunk (64 a group): its group by a binary search over the
//                   groups' first chunks, its face by one over the group's faces, then the
//                   chunk's columns.
//                   PARTITION_BIN_COUNTING: each overlapped cell is counted in "imGridMarkers0"
//                   (mip 0 of "GridMarkers") and "imGridMarkers2" (mip 2, its 4 x 4 x 4 block),
//                   and a block counted for the first time is listed ("PartitionBlockBuffer")
//                   otherwise: the face is appended to the cell's list ("FacesLinkedListTails"
//                   head, "FacesLinkedListBuffer"), never past the cell's count; the count and
//                   the fill visit the same cells, so every list fills exactly
// Only the cells of the frame's region are reached ("PartitionRegionBuffer": the whole grid unless
// the frame keeps the cells its moved surfaces cannot reach): a face's columns and each column's
// depths are cut to it, so a face beside the region has no chunk.
// Inputs: "PartitionBinParamsBuffer" (x: the surfaces submitted this frame), the partition
// buffers; working buffers "PartitionBinGroupBuffer" (header, then one word per group of 64
// faces), "PartitionBinFaceBuffer" (one word per face) and "PartitionBinArgumentsBuffer" (the two
// indirect dispatches: the size pass at byte 0, the binning at byte 16).

#if defined(mainBinFaces) && !defined(PARTITION_BIN_COUNTING)
#define PARTITION_LIST_ACCESS
#endif
#if defined(mainBinFaces) && defined(PARTITION_BIN_COUNTING)
#define PARTITION_BLOCK_LIST
#endif
#define PARTITION_REGION
#include <shaders/geometry_partitioning/partition_common.glsl>

// Columns of one face a binning invocation visits at most.
const uint PARTITION_BIN_CHUNK = 16u;
// Work groups a dispatch has at most along x; more go on along y.
const uint PARTITION_BIN_MAX_GROUPS_X = 65535u;

layout(std140) uniform PartitionBinParamsBuffer {
  uint surfaces;  // surfaces submitted this frame (at most the slots)
  uint reserved0;
  uint reserved1;
  uint reserved2;
} bin_params;

layout(std430) buffer PartitionBinGroupBuffer {
  uint faces;          // faces of the frame's surfaces
  uint groups;         // groups of 64 faces: (faces + 63) / 64
  uint chunks;         // chunks of every face
  uint reserved;
  uint group_chunks[]; // per group: its chunk total (size pass), then its first chunk (scan)
} bin_groups;

layout(std430) buffer PartitionBinFaceBuffer { uint face_first_chunk[]; };  // within its group

layout(std430) buffer PartitionBinArgumentsBuffer {
  uvec4 size_dispatch;  // x, y, z groups of mainBinSize
  uvec4 bin_dispatch;   // of mainBinFaces
} bin_arguments;

// x, y, z work groups for `groups` in all (the invocation's group is y * x + x).
uvec4 binDispatch(uint groups) {
  uint x = min(groups, PARTITION_BIN_MAX_GROUPS_X);
  return uvec4(x, x == 0u ? 1u : (groups + x - 1u) / x, 1u, 0u);
}

uint binGroupIndex() { return gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x; }

// ---- a face in grid space ----------------------------------------------------------------------
struct BinFace {
  vec3 a, b, c;   // projected: (u, v, depth) in cells
  uint axis;      // projected along 0: x, 1: y, 2: z
  uvec2 first;    // its first column
  uvec2 columns;  // columns along u and v
};

// The face's projection and the columns its box spans; false when no cell can hold it.
bool binFace(uint f, out BinFace face) {
  uvec3 v = partitionFaceVertices(f);
  vec3 a = partitionToGrid(partitionVertexPosition(v.x));
  vec3 b = partitionToGrid(partitionVertexPosition(v.y));
  vec3 c = partitionToGrid(partitionVertexPosition(v.z));
  vec3 n = abs(cross(b - a, c - a));
  face.axis = n.x >= n.y && n.x >= n.z ? 0u : (n.y >= n.z ? 1u : 2u);
  face.a = partitionProjectToAxis(a, face.axis);
  face.b = partitionProjectToAxis(b, face.axis);
  face.c = partitionProjectToAxis(c, face.axis);
  face.first = uvec2(0u);
  face.columns = uvec2(0u);
  // Without area in grid space no ray can hit it.
  if (!(max(max(n.x, n.y), n.z) > 1e-12)) return false;
  vec2 dims = vec2(partitionProjectToAxis(bbox.grid_dims.xyz, face.axis).xy);
  vec2 lo = min(min(face.a.xy, face.b.xy), face.c.xy) - PARTITION_CELL_MARGIN;
  vec2 hi = max(max(face.a.xy, face.b.xy), face.c.xy) + PARTITION_CELL_MARGIN;
  // Beside the grid (or not a number): no column.
  if (!(all(greaterThanEqual(hi, vec2(0.0))) && all(lessThan(lo, dims)))) return false;
  vec2 first = clamp(floor(lo), vec2(0.0), dims - 1.0), last = clamp(floor(hi), vec2(0.0), dims - 1.0);
  // Only the columns of the region the frame remakes (the whole grid unless it keeps the rest).
  vec3 regionFirst = vec3(partitionProjectToAxis(partition_region.first.xyz, face.axis));
  vec3 regionLast = vec3(partitionProjectToAxis(partition_region.last.xyz, face.axis));
  first = max(first, regionFirst.xy);
  last = min(last, regionLast.xy);
  if (any(greaterThan(first, last))) return false;
  face.first = uvec2(first);
  face.columns = uvec2(last - first) + 1u;
  return true;
}

// Whether the column can hold a cell of the face: the face's edges seen along the projection
// axis are the separating axes (x cross e for the projected edges) the exact test tries first in
// every cell; tried once per column, with a wide allowance so that it never drops a cell the
// exact test keeps.
bool binColumnMayHold(vec2 column, BinFace face) {
  vec2 centre = column + 0.5;
  vec2 p0 = face.a.xy - centre, p1 = face.b.xy - centre, p2 = face.c.xy - centre;
  const float reach = 0.5 + PARTITION_CELL_MARGIN + 1e-3;
  vec2 e[3] = vec2[3](p1 - p0, p2 - p1, p0 - p2);
  for (int i = 0; i < 3; ++i) {
    vec2 axis = vec2(-e[i].y, e[i].x);
    float q0 = dot(axis, p0), q1 = dot(axis, p1), q2 = dot(axis, p2);
    float r = reach * (abs(axis.x) + abs(axis.y));
    if (min(min(q0, q1), q2) > r || max(max(q0, q1), q2) < -r) return false;
  }
  return true;
}

#ifdef mainBinSize
// The face's chunks; 0 when nothing is traced against it.
uint binFaceChunks(uint f) {
  // The surface whose face range holds f: the last slot that starts at or before it.
  uint lo = 0u, hi = min(bin_params.surfaces, PARTITION_MAX_SURFACES);
  while (hi - lo > 1u) {
    uint mid = (lo + hi) / 2u;
    if (partition_surfaces[mid].first_face <= f) lo = mid;
    else hi = mid;
  }
  SurfaceLocation l = partition_surfaces[lo];
  if (f < l.first_face || f - l.first_face >= l.face_count) return 0u;
  if ((l.flags & PARTITION_SURFACE_REFLECT) == 0u || l.vertex_count == 0u) return 0u;
  // A surface whose box lies a cell or more beside the region has no face that reaches it.
  if (partitionRegionPartial() && (l.flags & PARTITION_SURFACE_BOUNDS) != 0u && l.bounds_min_x <= l.bounds_max_x) {
    vec3 lo = partitionToGrid(vec3(partitionFloatFromOrdered(l.bounds_min_x), partitionFloatFromOrdered(l.bounds_min_y),
                                   partitionFloatFromOrdered(l.bounds_min_z)));
    vec3 hi = partitionToGrid(vec3(partitionFloatFromOrdered(l.bounds_max_x), partitionFloatFromOrdered(l.bounds_max_y),
                                   partitionFloatFromOrdered(l.bounds_max_z)));
    if (any(lessThan(hi + 1.0, vec3(partition_region.first.xyz))) ||
        any(greaterThan(lo - 1.0, vec3(partition_region.last.xyz + 1))))
      return 0u;
  }
  BinFace face;
  if (!binFace(f, face)) return 0u;
  return (face.columns.x * face.columns.y + PARTITION_BIN_CHUNK - 1u) / PARTITION_BIN_CHUNK;
}
#endif

// ---- entries -------------------------------------------------------------------------------------

#ifdef mainBinPrepare
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

void mainBinPrepare() {
  uint n = min(bin_params.surfaces, PARTITION_MAX_SURFACES);
  uint capacity = min(uint(partition_faces.length()), uint(partition_indices.length()) / 3u);
  uint faces = min(partitionSlotStart(n).y, capacity);
  uint groups = min((faces + 63u) / 64u, uint(bin_groups.group_chunks.length()));
  faces = min(faces, groups * 64u);
  bin_groups.faces = faces;
  bin_groups.groups = groups;
  bin_groups.chunks = 0u;
  bin_arguments.size_dispatch = binDispatch(groups);
  bin_arguments.bin_dispatch = uvec4(0u, 1u, 1u, 0u);
}
#endif

#ifdef mainBinSize
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
shared uint binScan[64];

void mainBinSize() {
  uint group = binGroupIndex();
  if (group >= bin_groups.groups) return;  // the whole group: no barrier is skipped by some
  uint i = gl_LocalInvocationIndex;
  uint f = group * 64u + i;
  bool inRange = f < bin_groups.faces && f < uint(face_first_chunk.length());
  uint chunks = inRange ? binFaceChunks(f) : 0u;
  // Inclusive prefix sums of the group's chunk counts.
  binScan[i] = chunks;
  barrier();
  for (uint offset = 1u; offset < 64u; offset <<= 1u) {
    uint add = i >= offset ? binScan[i - offset] : 0u;
    barrier();
    binScan[i] += add;
    barrier();
  }
  if (inRange) face_first_chunk[f] = binScan[i] - chunks;
  if (i == 63u) bin_groups.group_chunks[group] = binScan[63];
}
#endif

#ifdef mainBinScan
layout(local_size_x = 1024, local_size_y = 1, local_size_z = 1) in;
shared uint scanPart[1024];

void mainBinScan() {
  uint i = gl_LocalInvocationIndex;
  uint groups = bin_groups.groups;
  // Each invocation sums a run of consecutive groups, the runs are scanned, then each run's
  // groups get their first chunks.
  uint per = (groups + 1023u) / 1024u;
  uint begin = min(i * per, groups), end = min(begin + per, groups);
  uint sum = 0u;
  for (uint g = begin; g < end; ++g) sum += bin_groups.group_chunks[g];
  scanPart[i] = sum;
  barrier();
  for (uint offset = 1u; offset < 1024u; offset <<= 1u) {
    uint add = i >= offset ? scanPart[i - offset] : 0u;
    barrier();
    scanPart[i] += add;
    barrier();
  }
  uint first = scanPart[i] - sum;
  for (uint g = begin; g < end; ++g) {
    uint total = bin_groups.group_chunks[g];
    bin_groups.group_chunks[g] = first;
    first += total;
  }
  if (i == 1023u) {
    bin_groups.chunks = scanPart[1023];
    bin_arguments.bin_dispatch = binDispatch((scanPart[1023] + 63u) / 64u);
  }
}
#endif

#ifdef mainBinFaces
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(r32ui) uniform uimage3D imGridMarkers0;
#ifdef PARTITION_BIN_COUNTING
layout(r32ui) uniform uimage3D imGridMarkers2;
#endif

void mainBinFaces() {
  uint chunk = binGroupIndex() * 64u + gl_LocalInvocationIndex;
  if (chunk >= bin_groups.chunks) return;
  // The group: the last whose first chunk is at or before this one (the first starts at 0).
  uint lo = 0u, hi = bin_groups.groups;
  while (hi - lo > 1u) {
    uint mid = (lo + hi) / 2u;
    if (bin_groups.group_chunks[mid] <= chunk) lo = mid;
    else hi = mid;
  }
  uint inGroup = chunk - bin_groups.group_chunks[lo];
  // The face: likewise among the group's faces (faces without chunks share their successor's
  // first chunk and come before it).
  uint base = lo * 64u;
  uint a = 0u, b = min(64u, bin_groups.faces - base);
  while (b - a > 1u) {
    uint mid = (a + b) / 2u;
    if (face_first_chunk[base + mid] <= inGroup) a = mid;
    else b = mid;
  }
  uint f = base + a;
  uint part = inGroup - face_first_chunk[f];
  BinFace face;
  if (!binFace(f, face)) return;
  uint columns = face.columns.x * face.columns.y;
  uvec3 dims = partitionProjectToAxis(bbox.grid_dims.xyz, face.axis);
  ivec2 regionDepths = ivec2(partitionProjectToAxis(partition_region.first.xyz, face.axis).z,
                             partitionProjectToAxis(partition_region.last.xyz, face.axis).z);
  uint end = min(columns, (part + 1u) * PARTITION_BIN_CHUNK);
  for (uint k = part * PARTITION_BIN_CHUNK; k < end; ++k) {
    uvec2 at = face.first + uvec2(k % face.columns.x, k / face.columns.x);
    vec2 column = vec2(at);
    if (!binColumnMayHold(column, face)) continue;
    int first, last;
    if (!partitionColumnDepths(column, face.a, face.b, face.c, dims.z, first, last)) continue;
    first = max(first, regionDepths.x);
    last = min(last, regionDepths.y);
    for (int d = first; d <= last; ++d) {
      if (!partitionTriangleOverlapsBox(partitionColumnCellCentre(column, d), vec3(0.5 + PARTITION_CELL_MARGIN), face.a,
                                        face.b, face.c))
        continue;
      uvec3 cell = partitionCellFromProjected(uvec3(at, uint(d)), face.axis);
#ifdef PARTITION_BIN_COUNTING
      imageAtomicAdd(imGridMarkers0, ivec3(cell), 1u);
      uvec3 block = cell / PARTITION_COARSE_BLOCK;
      if (imageAtomicAdd(imGridMarkers2, ivec3(block), 1u) == 0u) partitionListBlock(block);
#else
      uint head = partitionCellHead(partitionCellIndex(cell));
      if (head == 0u) continue;  // its list found no room
      uint count = imageLoad(imGridMarkers0, ivec3(cell)).r;
      uint k2 = atomicAdd(partition_list[head], 1u);
      if (k2 < count) partition_list[head + 1u + k2] = f;
#endif
    }
  }
}
#endif
