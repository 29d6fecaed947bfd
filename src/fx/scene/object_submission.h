#pragma once
// How drawing nodes hand their surfaces to the ray tracer and the voxelizer: in the Geometry
// pass a node transforms its object's triangles into the frame's partition in world space, then
// records each surface it wants reflected or voxelised. Main thread only.
#include <cstdint>

struct Object;
struct RaytracePartition;
struct ResourceSet;
struct ShaderProgram;
struct InstancingBuffers;

// Whether the surfaces of `object` (placed by `program`, the geometry-pass program of the caller's
// first material), about to be handed in, are written this frame: asked before
// transformObjectGeometry and drawObjectSurfaces, which then write them or only count them. A
// frame that makes the grid writes them unless their submitter kept still and its slots hold
// them as they would be written; a frame that keeps it only counts them.
bool objectSurfacesWritten(ShaderProgram* program, Object* object, RaytracePartition* set,
                           InstancingBuffers* instancing);
// Transforms the object's vertices (through `program`, the geometry-pass program of the caller's
// first material, with the caller's bindings) into the partition's world-space geometry buffer.
void transformObjectGeometry(ShaderProgram* program, const ResourceSet& bindings, Object* object,
                             RaytracePartition* set, InstancingBuffers* instancing);
// What drawObjectSurfaces reports for a surface that got no slot: no partition, or the frame's
// kRaytraceMaxSurfaces slots are taken (the surface is dropped, with one warning per run).
inline constexpr int32_t kRaytraceSurfaceDropped = -1;

// Records one surface of the object in the partition; returns its index among this frame's
// submitted surfaces (the counter before the call), or kRaytraceSurfaceDropped.
int32_t drawObjectSurfaces(Object* object, const char* label, int surfaceIndex, RaytracePartition* set,
                            uint32_t materialIndex, InstancingBuffers* instancing, bool voxelize, bool reflect);
