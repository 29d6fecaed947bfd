#pragma once
// The process-wide record of the scene's world-space triangles that the ray tracer and the
// voxelizer trace instead of the meshes: per-frame submission counters and the buffers and
// textures that the partition passes fill and the ray-trace, voxel and instancing passes bind
// by name (bindRaytracePartitionBuffers, bindVoxelLightBuffers).
//
// The ray tracer node creates the one record and owns it; the frame driver makes it the
// frame's currentRaytracePartition and starts its counters again. Main thread only.
#include <cstdint>

struct GpuBuffer;
struct TextureDesc;

struct RaytracePartition {
  // Surfaces submitted this frame (two counters, each raised once per submitted surface) and
  // the same counts of the previous frame.
  uint32_t surfaceCount = 0;
  uint32_t submissionCount = 0;
  uint32_t previousSurfaceCount = 0;
  uint32_t previousSubmissionCount = 0;

  // Buffers, by debug name.
  GpuBuffer* bboxBuffer = nullptr;                        // "BBoxBuffer"
  GpuBuffer* bboxReadback = nullptr;                      // "BBoxBufferReadback"
  GpuBuffer* geometryRaytrace = nullptr;                  // "GeometryRaytrace"
  GpuBuffer* transformedDataIndices = nullptr;            // "TransformedDataIndices"
  GpuBuffer* transformedDataFaces = nullptr;              // "TransformedDataFaces"
  GpuBuffer* rtPartitioning = nullptr;                    // "RTPartitioning"
  GpuBuffer* voxelColors = nullptr;                       // "VoxelColorsBuffer"
  GpuBuffer* voxelOcclusion = nullptr;                    // "VoxelOcclusionBuffer"
  GpuBuffer* geometryIndicesList = nullptr;               // "GeometryIndicesList"
  GpuBuffer* geometryIndicesListTails = nullptr;          // "GeometryIndicesListTails"
  GpuBuffer* transformedDataLocation = nullptr;           // "TransformedDataLocationBuffer"
  GpuBuffer* transformedDataLocationReadback = nullptr;   // "TransformedDataLocationReadbackBuffer"

  // 3D textures.
  TextureDesc* gridMarkers = nullptr;        // "GridMarkers"
  TextureDesc* voxelColorsTexture = nullptr; // "VoxelColors"
  TextureDesc* voxelOccupancy = nullptr;     // "VoxelOccupancy"
  TextureDesc* voxelBounceColors = nullptr;  // "VoxelBounceColors"

  // Starts a frame: this frame's counters become the previous frame's and start from 0.
  void beginFrame() {
    previousSurfaceCount = surfaceCount;
    previousSubmissionCount = submissionCount;
    surfaceCount = 0;
    submissionCount = 0;
  }
};
