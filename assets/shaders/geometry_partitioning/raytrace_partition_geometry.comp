#version 460
// The compute passes of the ray-trace partition (layout: partition_common.glsl). One file, six
// entries; the program's define that holds "main" picks the entry:
//
//   mainSubmitSurfaceProlog             1 invocation per submitted surface: claims the surface's
//                                       face range (and, for an object's first surface, the
//                                       object's vertex range) in its submission slot, after
//                                       the ranges of the slot before
//   mainSubmitSurface                   one invocation per triangle (64 per group, the dispatch
//                                       built from the geometry's triangle count): writes the
//                                       faces' vertex indices and face records, every instance
//   mainCalculateBoundingBoxForSurface  same dispatch: the surface's world box (ordered-float
//                                       atomics, reduced per work group first)
//   mainFinalizeBoundingBox             one group of 256: scene box from the surfaces' boxes,
//                                       the grid over those the frame's paths can reach
//                                       ("PartitionReachBuffer"), the frame's counts; starts
//                                       the list allocator, the counters and the block list
//                                       again (the step has cleared the cell heads and markers
//                                       before it)
//   mainInitializeRTStructures          one invocation: that start alone (the step starts the
//                                       grid in the bounds pass and runs no program of this
//                                       entry). PASS_1 marks this build; it selects nothing else.
//   mainGenerateDrawIndirectCommands    one group of 256: one indexed-draw record per surface
//
// Inputs: "TransformGeometryParamsBuffer" (see partition_common.glsl: the constants 3, 2, 2, 0
// are the floats per position, normal and uv of a transformed vertex; 30,000,000 and 50,000,000
// the float offsets of the normal and uv regions at full size, 3 and 5 times the vertex
// capacity), "GeometryInformationBuffer" (vertex count, triangles per surface), "IndexBuffer"
// (the surface's indices), "InstanceParamsBuffer" (requested and placed instances), the partition
// buffers, and for the generator "TransformedDataDrawIndirectParamsBuffer" (20 bytes per surface).

#define PARTITION_TRANSFORM_PARAMS 1
#define PARTITION_BBOX_ACCESS
#define PARTITION_FACES_ACCESS
#define PARTITION_LOCATION_ACCESS
#define PARTITION_LIST_ACCESS
#define PARTITION_BUCKET_ACCESS
#if defined(mainFinalizeBoundingBox) || defined(mainInitializeRTStructures)
#define PARTITION_BLOCK_LIST
#endif
#ifdef mainFinalizeBoundingBox
#define PARTITION_REGION
#define PARTITION_REGION_ACCESS
#endif
#include <shaders/geometry_partitioning/partition_common.glsl>

// ---- submission --------------------------------------------------------------------------

#if defined(mainSubmitSurfaceProlog) || defined(mainSubmitSurface)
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
#endif

#ifdef mainSubmitSurfaceProlog
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

void mainSubmitSurfaceProlog() {
  uint s = uint(params.first_surface);
  if (s >= PARTITION_MAX_SURFACES) return;
  uint vertexCapacity = uint(params.normals_offset) / 3u;
  uint faceCapacity = min(uint(partition_faces.length()), uint(partition_indices.length()) / 3u);
  uint requested = max(instance_params.requested, 1u);
  uint instances = min(instance_params.placed, requested);

  SurfaceLocation l;
  uvec2 start = partitionSlotStart(s);
  l.first_vertex = start.x;
  l.first_face = start.y;
  uint flags = 0u;
  if (params.surface_in_object > 0 && s > 0u) {
    // Another surface of the object transformed last: same vertices.
    l.first_vertex = partition_surfaces[s - 1u].first_vertex;
    l.vertex_count = partition_surfaces[s - 1u].vertex_count;
    flags |= partition_surfaces[s - 1u].flags & PARTITION_SURFACE_VERTICES_DROPPED;
  } else {
    uint wanted = geometry_info.vertexCount * requested;
    uint room = vertexCapacity > l.first_vertex ? vertexCapacity - l.first_vertex : 0u;
    l.vertex_count = min(wanted, room);
    if (wanted > room) flags |= PARTITION_SURFACE_VERTICES_DROPPED;
  }
  uint gs = uint(params.geometry_surface);
  uint triangles = gs < 64u ? geometry_info.triangleCount[gs] : 0u;
  uint wantedFaces = triangles * instances;
  uint faceRoom = faceCapacity > l.first_face ? faceCapacity - l.first_face : 0u;
  l.face_count = min(wantedFaces, faceRoom);
  if (wantedFaces > faceRoom) flags |= PARTITION_SURFACE_FACES_DROPPED;
  if (params.voxelize != 0) flags |= PARTITION_SURFACE_VOXELIZE;
  if (params.reflect != 0) flags |= PARTITION_SURFACE_REFLECT;
  if (params.has_normals != 0) flags |= PARTITION_SURFACE_HAS_NORMALS;
  l.material_index = uint(params.material_index);
  l.flags = flags;
  l.surface_in_object = uint(params.surface_in_object);
  l.instance_count = instances;
  l.triangles = triangles;
  l.geometry_surface = gs;
  l.bounds_min_x = l.bounds_min_y = l.bounds_min_z = 0xFFFFFFFFu;
  l.bounds_max_x = l.bounds_max_y = l.bounds_max_z = 0u;
  partition_surfaces[s] = l;
}
#endif

#ifdef mainSubmitSurface
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
layout(std430) readonly buffer IndexBuffer { uint surface_indices[]; };

void mainSubmitSurface() {
  uint s = uint(params.first_surface);
  if (s >= PARTITION_MAX_SURFACES) return;
  SurfaceLocation l = partition_surfaces[s];
  uint t = gl_GlobalInvocationID.x;
  if (t >= l.triangles || l.vertex_count == 0u) return;
  uvec3 local = uvec3(surface_indices[3u * t], surface_indices[3u * t + 1u], surface_indices[3u * t + 2u]);
  uint record = (s & PARTITION_FACE_SURFACE_MASK) |
                ((l.material_index & PARTITION_FACE_MATERIAL_MASK) << PARTITION_FACE_MATERIAL_SHIFT) |
                ((l.flags & PARTITION_SURFACE_REFLECT) != 0u ? PARTITION_FACE_REFLECT : 0u) |
                ((l.flags & PARTITION_SURFACE_VOXELIZE) != 0u ? PARTITION_FACE_VOXELIZE : 0u);
  uint last = l.first_vertex + l.vertex_count - 1u;
  for (uint k = 0u; k < l.instance_count; ++k) {
    uint at = k * l.triangles + t;
    if (at >= l.face_count) break;
    uint f = l.first_face + at;
    uvec3 v = min(uvec3(l.first_vertex + k * geometry_info.vertexCount) + local, uvec3(last));
    partition_indices[3u * f] = v.x;
    partition_indices[3u * f + 1u] = v.y;
    partition_indices[3u * f + 2u] = v.z;
    partition_faces[f] = record;
  }
}
#endif

#ifdef mainCalculateBoundingBoxForSurface
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
shared uint groupMin[3];
shared uint groupMax[3];

void mainCalculateBoundingBoxForSurface() {
  uint s = uint(params.first_surface);
  if (s >= PARTITION_MAX_SURFACES) return;
  if (gl_LocalInvocationIndex == 0u) {
    groupMin[0] = groupMin[1] = groupMin[2] = 0xFFFFFFFFu;
    groupMax[0] = groupMax[1] = groupMax[2] = 0u;
  }
  barrier();
  SurfaceLocation l = partition_surfaces[s];
  uint t = gl_GlobalInvocationID.x;
  bool any = false;
  vec3 lo = vec3(3.0e38), hi = vec3(-3.0e38);
  if (t < l.triangles) {
    for (uint k = 0u; k < l.instance_count; ++k) {
      uint at = k * l.triangles + t;
      if (at >= l.face_count) break;
      uvec3 v = partitionFaceVertices(l.first_face + at);
      vec3 a = partitionVertexPosition(v.x), b = partitionVertexPosition(v.y), c = partitionVertexPosition(v.z);
      lo = min(lo, min(a, min(b, c)));
      hi = max(hi, max(a, max(b, c)));
      any = true;
    }
  }
  if (any) {
    atomicMin(groupMin[0], partitionOrderedFloat(lo.x));
    atomicMin(groupMin[1], partitionOrderedFloat(lo.y));
    atomicMin(groupMin[2], partitionOrderedFloat(lo.z));
    atomicMax(groupMax[0], partitionOrderedFloat(hi.x));
    atomicMax(groupMax[1], partitionOrderedFloat(hi.y));
    atomicMax(groupMax[2], partitionOrderedFloat(hi.z));
  }
  barrier();
  if (gl_LocalInvocationIndex == 0u && groupMin[0] != 0xFFFFFFFFu) {
    atomicMin(partition_surfaces[s].bounds_min_x, groupMin[0]);
    atomicMin(partition_surfaces[s].bounds_min_y, groupMin[1]);
    atomicMin(partition_surfaces[s].bounds_min_z, groupMin[2]);
    atomicMax(partition_surfaces[s].bounds_max_x, groupMax[0]);
    atomicMax(partition_surfaces[s].bounds_max_y, groupMax[1]);
    atomicMax(partition_surfaces[s].bounds_max_z, groupMax[2]);
    atomicOr(partition_surfaces[s].flags, PARTITION_SURFACE_BOUNDS);
  }
}
#endif

// ---- frame passes -------------------------------------------------------------------------

#if defined(mainFinalizeBoundingBox) || defined(mainInitializeRTStructures)
// The list allocator, the grid's counters and the block list started again.
void partitionStartGrid() {
  bucket.list_allocated = 1u;
  bucket.cells_dropped = 0u;
  bucket.cells_occupied = 0u;
  bbox.counts.y = 0u;
  bbox.counts.z = 0u;
  bbox.stats.z = 0u;
  partition_list[0] = 0u;
  partitionStartBlockList();
}
#endif

#ifdef mainFinalizeBoundingBox
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
// The slots this frame's submissions wrote, a bit each (slot s: bit s % 32 of word s / 32), when
// params.region_try is set.
layout(std140) uniform PartitionWrittenSlotsBuffer { uvec4 written_words[PARTITION_MAX_SURFACES / 128u]; } written;
// The slot records as the grid was last made ("PartitionGridSlots"): where the written surfaces
// were.
layout(std430) readonly buffer PartitionGridSlotsBuffer { SurfaceLocation grid_slots[]; };
// Where the frame's ray-traced paths can go (RaytracePartition::gridReach): a sphere, centre xyz
// and radius w; a radius that is not above 0 or not finite reaches everywhere.
layout(std140) uniform PartitionReachBuffer { vec4 sphere; } reach;
shared uint sceneMin[3];
shared uint sceneMax[3];
shared uint reachedMin[3];  // the scene box of the surfaces within reach: the grid's
shared uint reachedMax[3];
shared uint totals[4];  // faces, vertices, faces dropped, vertices dropped
shared uint movedMin[3];  // the moved surfaces' boxes, now and then
shared uint movedMax[3];
shared bool regionKept;   // the grid may keep its cells outside the moved surfaces' boxes

bool slotWritten(uint s) { return (written.written_words[s / 128u][(s / 32u) % 4u] & (1u << (s % 32u))) != 0u; }

// Whether slot record `l` has faces the binning lists (then it must bring its box).
bool slotListed(SurfaceLocation l) {
  return (l.flags & PARTITION_SURFACE_REFLECT) != 0u && l.face_count > 0u && l.vertex_count > 0u;
}

// Whether a path of the frame can reach the box lo .. hi: it is finite and meets the sphere.
bool boxReached(vec3 lo, vec3 hi) {
  float radius = reach.sphere.w;
  if (!(radius > 0.0) || isinf(radius) || any(isnan(reach.sphere.xyz)) || any(isinf(reach.sphere.xyz))) return true;
  if (any(isnan(lo)) || any(isinf(lo)) || any(isnan(hi)) || any(isinf(hi))) return false;
  vec3 d = reach.sphere.xyz - clamp(reach.sphere.xyz, lo, hi);
  // Per axis first: the length of an offset beyond the float range is not finite.
  return all(lessThanEqual(abs(d), vec3(radius))) && length(d) <= radius;
}

// Adds the box of `l` to the moved boxes; false when it has none.
bool addMovedBox(SurfaceLocation l) {
  if ((l.flags & PARTITION_SURFACE_BOUNDS) == 0u || l.bounds_min_x > l.bounds_max_x) return false;
  atomicMin(movedMin[0], l.bounds_min_x);
  atomicMin(movedMin[1], l.bounds_min_y);
  atomicMin(movedMin[2], l.bounds_min_z);
  atomicMax(movedMax[0], l.bounds_max_x);
  atomicMax(movedMax[1], l.bounds_max_y);
  atomicMax(movedMax[2], l.bounds_max_z);
  return true;
}

void mainFinalizeBoundingBox() {
  uint i = gl_LocalInvocationIndex;
  if (i == 0u) {
    sceneMin[0] = sceneMin[1] = sceneMin[2] = 0xFFFFFFFFu;
    sceneMax[0] = sceneMax[1] = sceneMax[2] = 0u;
    totals[0] = totals[1] = totals[2] = totals[3] = 0u;
    movedMin[0] = movedMin[1] = movedMin[2] = 0xFFFFFFFFu;
    movedMax[0] = movedMax[1] = movedMax[2] = 0u;
    reachedMin[0] = reachedMin[1] = reachedMin[2] = 0xFFFFFFFFu;
    reachedMax[0] = reachedMax[1] = reachedMax[2] = 0u;
    // The grid last made must be whole (no cell left without a list), and the list buffer must
    // have room after what it holds for as many words as that grid's lists take, which the
    // region's lists do not pass unless the grid grows by as much again (else the whole grid is
    // made again, compact).
    uint words = uint(partition_list.length());
    regionKept = params.region_try != 0 && bbox.counts.z == 0u && bucket.cells_dropped == 0u &&
                 bucket.list_allocated <= words && bbox.counts.y <= words - bucket.list_allocated;
  }
  barrier();
  uint n = min(uint(max(params.first_surface, 0)), PARTITION_MAX_SURFACES);
  for (uint s = i; s < n; s += 256u) {
    SurfaceLocation l = partition_surfaces[s];
    atomicAdd(totals[0], l.face_count);
    atomicAdd(totals[2], l.triangles * l.instance_count - l.face_count);
    if (l.surface_in_object == 0u) {
      atomicAdd(totals[1], l.vertex_count);
      if ((l.flags & PARTITION_SURFACE_VERTICES_DROPPED) != 0u) atomicAdd(totals[3], 1u);
    }
    if ((l.flags & PARTITION_SURFACE_BOUNDS) != 0u && l.bounds_min_x <= l.bounds_max_x) {
      atomicMin(sceneMin[0], l.bounds_min_x);
      atomicMin(sceneMin[1], l.bounds_min_y);
      atomicMin(sceneMin[2], l.bounds_min_z);
      atomicMax(sceneMax[0], l.bounds_max_x);
      atomicMax(sceneMax[1], l.bounds_max_y);
      atomicMax(sceneMax[2], l.bounds_max_z);
      vec3 lo = vec3(partitionFloatFromOrdered(l.bounds_min_x), partitionFloatFromOrdered(l.bounds_min_y),
                     partitionFloatFromOrdered(l.bounds_min_z));
      vec3 hi = vec3(partitionFloatFromOrdered(l.bounds_max_x), partitionFloatFromOrdered(l.bounds_max_y),
                     partitionFloatFromOrdered(l.bounds_max_z));
      if (boxReached(lo, hi)) {
        atomicMin(reachedMin[0], l.bounds_min_x);
        atomicMin(reachedMin[1], l.bounds_min_y);
        atomicMin(reachedMin[2], l.bounds_min_z);
        atomicMax(reachedMax[0], l.bounds_max_x);
        atomicMax(reachedMax[1], l.bounds_max_y);
        atomicMax(reachedMax[2], l.bounds_max_z);
      }
    }
    if (params.region_try != 0 && slotWritten(s)) {
      // A written surface keeps its ranges (the faces of every cell list outside the region stay
      // those the lists name); what it lists, now and then, lies within its box.
      SurfaceLocation then = grid_slots[s];
      bool kept = l.first_vertex == then.first_vertex && l.vertex_count == then.vertex_count &&
                  l.first_face == then.first_face && l.face_count == then.face_count;
      if (slotListed(l)) kept = addMovedBox(l) && kept;
      if (slotListed(then)) kept = addMovedBox(then) && kept;
      if (!kept) regionKept = false;
    }
  }
  barrier();
  if (i != 0u) return;

  vec3 lo, hi;
  if (sceneMin[0] <= sceneMax[0]) {
    lo = vec3(partitionFloatFromOrdered(sceneMin[0]), partitionFloatFromOrdered(sceneMin[1]),
              partitionFloatFromOrdered(sceneMin[2]));
    hi = vec3(partitionFloatFromOrdered(sceneMax[0]), partitionFloatFromOrdered(sceneMax[1]),
              partitionFloatFromOrdered(sceneMax[2]));
  } else {
    // Nothing brought bounds: a unit box around the origin from the first two parameters.
    lo = params.bounds_params[0].xyz;
    hi = -params.bounds_params[1].xyz;
  }
  bbox.scene_min = vec4(lo, 0.0);
  bbox.scene_max = vec4(hi, 0.0);
  // The voxel volume: the cube around the scene box, 2 % larger, or around the voxelizer's
  // manual corners. Its voxels are then cubes whatever the box's proportions: the cone tracing
  // and the fog step and choose their mip by one voxel size, so voxels flattened along one axis
  // (a wide, low scene) would be stepped over there and show as bands. The scene box's margin
  // keeps surfaces on its faces (a floor at the scene's bottom) inside the grid.
  vec3 volumeLo = params.automatic_bounds != 0 ? lo : params.bounds_params[2].xyz;
  vec3 volumeHi = params.automatic_bounds != 0 ? hi : params.bounds_params[3].xyz;
  vec3 volumeCentre = 0.5 * (volumeLo + volumeHi);
  float volumeSide = max(max(max(volumeHi.x - volumeLo.x, volumeHi.y - volumeLo.y), volumeHi.z - volumeLo.z) *
                         (params.automatic_bounds != 0 ? 1.02 : 1.0), 1e-4);
  bbox.volume_min = vec4(volumeCentre - 0.5 * volumeSide, 0.0);
  bbox.volume_max = vec4(volumeCentre + 0.5 * volumeSide, 0.0);

  // The grid: the box of the surfaces the frame's paths can reach (every surface unless the frame
  // set its reach; the unit box when none is reached). A surface beyond reach, however far, thus
  // leaves the cells as small and their lists as short as they are without it; a face of it that
  // lies within the grid is listed all the same, the others lie beside it. Each axis is widened
  // to at least a thousandth of the largest extent (and 1e-4), so flat scenes still get cells of
  // finite size; then out to whole steps of a 1024th of that extent rounded up to a power of two,
  // so that a surface that moves a little on the scene's border (a twisting mesh its lowest)
  // leaves the grid where it was, and a frame may keep the cells it cannot reach.
  if (reachedMin[0] <= reachedMax[0]) {
    lo = vec3(partitionFloatFromOrdered(reachedMin[0]), partitionFloatFromOrdered(reachedMin[1]),
              partitionFloatFromOrdered(reachedMin[2]));
    hi = vec3(partitionFloatFromOrdered(reachedMax[0]), partitionFloatFromOrdered(reachedMax[1]),
              partitionFloatFromOrdered(reachedMax[2]));
  } else {
    lo = params.bounds_params[0].xyz;
    hi = -params.bounds_params[1].xyz;
  }
  vec3 extent = hi - lo;
  float largest = max(max(extent.x, extent.y), extent.z);
  float least = max(largest * 1e-3, 1e-4);
  vec3 widen = max(vec3(least) - extent, vec3(0.0)) * 0.5;
  vec3 gridMin = lo - widen, gridMax = hi + widen;
  float step = exp2(ceil(log2(max(largest, least)))) / 1024.0;
  vec3 snappedMin = floor(gridMin / step) * step, snappedMax = ceil(gridMax / step) * step;
  // (Beyond what a float's steps hold, the box as it is.)
  if (all(lessThan(abs(snappedMin), vec3(1.0e30))) && all(lessThan(abs(snappedMax), vec3(1.0e30))) &&
      step > 0.0) {
    gridMin = snappedMin;
    gridMax = snappedMax;
  }
  vec3 cell = (gridMax - gridMin) / vec3(PARTITION_GRID_DIMS);
  // The cells kept only over the same grid, to the bit.
  regionKept = regionKept && all(equal(floatBitsToUint(gridMin), floatBitsToUint(bbox.grid_min.xyz))) &&
               all(equal(floatBitsToUint(cell), floatBitsToUint(bbox.grid_cell.xyz)));
  bbox.grid_min = vec4(gridMin, 0.0);
  bbox.grid_cell = vec4(cell, 0.0);
  bbox.grid_inv_cell = vec4(1.0 / cell, 0.0);
  bbox.grid_dims = uvec4(PARTITION_GRID_DIMS, PARTITION_GRID_DIMS.x * PARTITION_GRID_DIMS.y * PARTITION_GRID_DIMS.z);
  bbox.coarse_dims = uvec4(PARTITION_GRID_DIMS / PARTITION_COARSE_BLOCK, PARTITION_COARSE_BLOCK);

  ivec3 first = ivec3(0), last = ivec3(PARTITION_GRID_DIMS) - 1;
  if (regionKept) {
    // The lists and markers outside the region stay; the allocator goes on after the lists the
    // buffer holds, and the occupied cells are counted again over the region (its clear takes
    // away those it held).
    bucket.cells_dropped = 0u;
    bbox.counts.z = 0u;
    partitionStartBlockList();
    first = ivec3(0);
    last = ivec3(-1);
    if (movedMin[0] <= movedMax[0]) {
      // The cells within a cell of the boxes (a face is listed in the cells its box reaches within
      // the cell margin), out to whole blocks.
      vec3 boxLo = vec3(partitionFloatFromOrdered(movedMin[0]), partitionFloatFromOrdered(movedMin[1]),
                        partitionFloatFromOrdered(movedMin[2]));
      vec3 boxHi = vec3(partitionFloatFromOrdered(movedMax[0]), partitionFloatFromOrdered(movedMax[1]),
                        partitionFloatFromOrdered(movedMax[2]));
      vec3 g0 = partitionToGrid(boxLo), g1 = partitionToGrid(boxHi);
      ivec3 top = ivec3(PARTITION_GRID_DIMS) - 1;
      if (all(lessThan(g0, vec3(1.0e9))) && all(greaterThan(g1, vec3(-1.0e9)))) {
        first = clamp(ivec3(floor(g0)) - 1, ivec3(0), top);
        last = clamp(ivec3(floor(g1)) + 1, ivec3(0), top);
      } else {
        first = ivec3(0);  // beyond what a cell index holds: every cell
        last = top;
      }
      first = (first / int(PARTITION_COARSE_BLOCK)) * int(PARTITION_COARSE_BLOCK);
      last = (last / int(PARTITION_COARSE_BLOCK)) * int(PARTITION_COARSE_BLOCK) + int(PARTITION_COARSE_BLOCK) - 1;
    }
  } else {
    partitionStartGrid();
  }
  partition_region.first = ivec4(first, regionKept ? 1 : 0);
  partition_region.last = ivec4(last, 0);
  // Blocks for the region clear: none when the step cleared the whole grid, every one when it
  // left the clear to this region and the whole grid is made again.
  uvec3 blocks = uvec3(max(last - first + 1, ivec3(0))) / PARTITION_COARSE_BLOCK;
  uint cleared = params.region_try != 0 ? blocks.x * blocks.y * blocks.z : 0u;
  partition_region.clear_dispatch = uvec4((cleared + PARTITION_REGION_GROUP - 1u) / PARTITION_REGION_GROUP, 1u, 1u, 0u);

  uint vertexCapacity = uint(partition_vertices.length()) / 8u;
  uint faceCapacity = min(uint(partition_faces.length()), uint(partition_indices.length()) / 3u);
  bbox.geometry_layout = uvec4(3u * vertexCapacity, 5u * vertexCapacity, vertexCapacity, faceCapacity);
  bbox.counts.x = totals[0];
  bbox.counts.w = totals[2];
  bbox.stats.x = n;
  bbox.stats.y = totals[1];
  bbox.stats.w = totals[3];
}
#endif

#ifdef mainInitializeRTStructures
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

void mainInitializeRTStructures() { partitionStartGrid(); }
#endif

#ifdef mainGenerateDrawIndirectCommands
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
layout(std430) writeonly buffer TransformedDataDrawIndirectParamsBuffer { uint draw_records[]; };

void mainGenerateDrawIndirectCommands() {
  uint n = min(uint(max(params.first_surface, 0)), PARTITION_MAX_SURFACES);
  for (uint s = gl_LocalInvocationIndex; s < n; s += 256u) {
    SurfaceLocation l = partition_surfaces[s];
    bool keep = (params.reflect != 0 && (l.flags & PARTITION_SURFACE_REFLECT) != 0u) ||
                (params.voxelize != 0 && (l.flags & PARTITION_SURFACE_VOXELIZE) != 0u);
    uint at = 5u * s;
    draw_records[at + 0u] = keep ? 3u * l.face_count : 0u;  // index count
    draw_records[at + 1u] = keep ? 1u : 0u;                 // instances
    draw_records[at + 2u] = 3u * l.first_face;              // first index
    draw_records[at + 3u] = 0u;                             // vertex offset (indices are absolute)
    draw_records[at + 4u] = 0u;                             // first instance
  }
}
#endif
