#pragma once
// A scene for the ray-tracing benchmarks: a wavy height field of about N triangles, submitted
// once into a ray-trace partition of reduced size (as the surfaces of one reflective object),
// with the programs the partition passes need, at a 320 x 180 target size. Benchmarks of later
// passes (reflections, comparisons) take the same scene by triangle count and time their GPU
// work with rtBenchGpuSeconds.
#include <vulkan/vulkan.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "fx/scene/object_submission.h"
#include "fx/scene/partition_step.h"

struct RtBenchScene {
  int triangles = 0;            // faces submitted
  uint32_t width = 320, height = 180;
  RaytracePartition* partition = nullptr;
  Object* object = nullptr;
  ShaderProgram* geometryPass = nullptr;
  PartitionStepSettings settings;
  bool ready = false;
};

// The device (headless, no validation), the pipeline layer and a shader cache in a temp folder
// seeded with the engine's shaders; once per process.
inline bool rtBenchInitDevice() {
  static bool done = false, ok = false;
  if (done) return ok;
  done = true;
  consoleLogging = false;
  if (!gfxReady()) {
    SetupVulkan(VulkanSetupOptions{});
    grdPipelinesInstall();
  }
  static const std::string base = (std::filesystem::temp_directory_path() / "drevlin_bench_rt/").string();
  const std::filesystem::path source = std::filesystem::path(__FILE__).parent_path().parent_path() / "assets/shaders";
  std::filesystem::create_directories(base);
  std::filesystem::copy(source, std::filesystem::path(base) / "shaders",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  dataSetBasePath(base.c_str());
  shaderResetCacheFolder();
  rendererProgramsPrewarm();
  ok = gfxReady() && raytracerProgramsReady();
  return ok;
}

// Capacity for a few hundred thousand faces: enough for the benchmark sizes, small for lavapipe.
inline RaytracePartitionCapacity rtBenchCapacity() {
  RaytracePartitionCapacity c;
  c.geometryBytes = 32ull * 262144;
  c.indexBytes = 12ull * 262144;
  c.faceBytes = 4ull * 262144;
  c.listBytes = 4ull * 8 * 1024 * 1024;
  c.tailsBytes = 4ull * kPartitionGridCells;
  c.voxelResolution = 16;
  c.voxelBufferBytes = 4ull * 16 * 16 * 16;
  c.reduced = true;
  return c;
}

// A height field of about `triangles` faces over [-4, 4] x [-4, 4], y = 0.4 sin x cos z.
inline Geometry* rtBenchHeightField(int triangles) {
  const int side = std::max(1, int(std::sqrt(double(triangles) / 2.0) + 0.5));
  const uint32_t verts = uint32_t((side + 1) * (side + 1));
  Geometry* g = GeometryCreate(verts, 1, 0, 1, {kGeometryCoords, kGeometryNormals});
  float* coords = (float*)GeometryFindAttribute(g, "VTXCoords")->hostCopy;
  float* normals = (float*)GeometryFindAttribute(g, "VTXNormals")->hostCopy;
  for (int j = 0; j <= side; ++j)
    for (int i = 0; i <= side; ++i) {
      const float x = -4.0f + 8.0f * float(i) / float(side), z = -4.0f + 8.0f * float(j) / float(side);
      float* p = coords + 3 * (j * (side + 1) + i);
      p[0] = x;
      p[1] = 0.4f * std::sin(x) * std::cos(z);
      p[2] = z;
      float* n = normals + 3 * (j * (side + 1) + i);
      n[0] = -0.4f * std::cos(x) * std::cos(z);
      n[1] = 1.0f;
      n[2] = 0.4f * std::sin(x) * std::sin(z);
    }
  GeometrySurface* s = g->surfaces[0];
  SurfaceReserve(s, uint32_t(side * side * 2));
  uint32_t* idx = (uint32_t*)s->indexBuffer->hostCopy;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      const uint32_t a = uint32_t(j * (side + 1) + i), b = a + 1, c = a + uint32_t(side + 1), d = c + 1;
      for (uint32_t v : {a, c, b, b, c, d}) *idx++ = v;
    }
  s->indexBuffer->dirty = 1;
  for (GpuBuffer* b : g->attributeBuffers) b->dirty = 1;
  GeometryUpdate(g);
  return g;
}

// Records `work` into a root context, then submits it and waits: the elapsed time of the
// submission and the wait, in seconds (lavapipe runs the work during them).
inline double rtBenchGpuSeconds(const std::function<void()>& work) {
  RenderContext context;
  BeginRender(context);
  work();
  const auto start = std::chrono::steady_clock::now();
  EndRender(context);
  vkQueueWaitIdle(gfxContext().queue);
  const auto end = std::chrono::steady_clock::now();
  gfxAdvanceFrame();
  return std::chrono::duration<double>(end - start).count();
}

// The scene of about `triangles` faces, submitted (this frame's surface count stays set, so
// every partition step partitions it again); built on first use.
inline RtBenchScene& rtBenchScene(int triangles) {
  static std::map<int, RtBenchScene> scenes;
  RtBenchScene& s = scenes[triangles];
  if (s.ready || s.partition) return s;
  if (!rtBenchInitDevice()) return s;
  RaytracePartitionCapacity capacity = rtBenchCapacity();
  s.partition = raytracePartitionCreate(&capacity);
  s.geometryPass = shaderProgramFromStageFiles("shaders/materials/0texture.vsh", "shaders/materials/0texture.fsh", "",
                                               "", "shaders/geometry_partitioning/0texture_geometry_transformation.gsh",
                                               {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"GEOMETRY_PASS", "1"}});
  ShaderDefines defines = {{"INSERT_PASS", "1"},
                           {"LIGHT_PROPERTIES_BINDING", "1"},
                           {"MATERIAL_PROPERTIES_BINDING", "1"},
                           {"PARTITION_RAYTRACE", "1"}};
  ShaderDefines countDefines = defines;
  countDefines["PARTITION_RAYTRACE_COUNTING_PASS"] = "1";
  const char* vsh = "shaders/materials/raytrace_simple.vsh";
  const char* fsh = "shaders/geometry_partitioning/partition_raytrace.fsh";
  const char* gsh = "shaders/geometry_partitioning/partition_geometry.gsh";
  s.settings.countMaterial = new Material("raytrace_partitioning_count", MaterialKindRaytrace,
                                          shaderProgramFromStageFiles(vsh, fsh, "", "", gsh, countDefines), nullptr);
  s.settings.partitionMaterial = new Material("raytrace_partitioning", MaterialKindRaytrace,
                                              shaderProgramFromStageFiles(vsh, fsh, "", "", gsh, defines), nullptr);
  s.object = new Object();
  s.object->geometry = rtBenchHeightField(triangles);
  s.triangles = int(s.object->geometry->surfaces[0]->triangleCount);

  static float transform[132] = {};
  for (int m = 0; m < 8; ++m)
    for (int d = 0; d < 4; ++d) transform[m * 16 + d * 5] = 1.0f;
  rtBenchGpuSeconds([&] {
    s.partition->beginFrame();
    ResourceSet bindings = bindSceneMaterialsAndLights();
    bindGeometryAttributes(s.object->geometry, &bindings);
    instancingBindDefaultBuffers(&bindings, "");
    bindings["TransformParamsBuffer"] = BufferBinding::constants(transform, sizeof transform);
    transformObjectGeometry(s.geometryPass, bindings, s.object, s.partition, nullptr);
    drawObjectSurfaces(s.object, "height field", 0, s.partition, 1, nullptr, false, true);
  });
  s.ready = s.geometryPass && !s.geometryPass->error;
  return s;
}
