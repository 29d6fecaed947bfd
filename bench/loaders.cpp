// Loading a generated glTF of about one million triangles (a 708 x 708 quad grid: positions,
// normals, UVs and 32-bit indices in one GLB) against references measured in the same run:
//   - cgltf_load_resource: parse, validate, build the geometry and the record, as start-up does;
//     the simplified object (ratio 0.125) is then still being made on a worker;
//   - the same load followed by the first use of the simplified object (joined and uploaded),
//     what a frame that draws it first waits for;
//   - entCreateSimplifiedObject of the loaded grid alone (the largest share of the work);
//   - gltfParseFile + gltfValidate alone: the share of tinygltf and the validation pass;
//   - assimp's own import of the same file (aiImportFile, no post-processing).
// Times are wall-clock; the GPU work of the simplified object is waited for.
#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/loaders/gltf_adapter.h"
#include "engine/scene/loaders/gltf_loader.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"

namespace {

constexpr int kQuads = 708;

void ensureDevice() {
  consoleLogging = false;
  if (!gfxReady()) SetupVulkan(VulkanSetupOptions{});
}

template <class T>
void append(std::vector<uint8_t>& out, const std::vector<T>& values) {
  const size_t at = out.size();
  out.resize(at + values.size() * sizeof(T));
  std::memcpy(out.data() + at, values.data(), values.size() * sizeof(T));
}

// Writes the grid once into a folder of its own; gives the folder (the asset base).
const std::string& gridFolder() {
  static const std::string folder = [] {
    const std::string dir = (std::filesystem::temp_directory_path() / "drevlin_bench_loaders/").string();
    std::filesystem::create_directories(dir);
    const int n = kQuads + 1;
    std::vector<float> positions, normals, uvs;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const float fx = float(x) / kQuads, fy = float(y) / kQuads;
        positions.insert(positions.end(), {fx, std::sin(fx * 6.0f) * 0.1f, fy});
        normals.insert(normals.end(), {0.0f, 1.0f, 0.0f});
        uvs.insert(uvs.end(), {fx, fy});
      }
    std::vector<uint32_t> indices;
    for (int y = 0; y < kQuads; ++y)
      for (int x = 0; x < kQuads; ++x) {
        const uint32_t a = uint32_t(y * n + x), b = a + 1, c = a + uint32_t(n), d = c + 1;
        indices.insert(indices.end(), {a, c, b, b, c, d});
      }
    std::vector<uint8_t> bin;
    append(bin, positions);
    append(bin, normals);
    append(bin, uvs);
    append(bin, indices);
    const size_t vertices = size_t(n) * size_t(n);
    using json = nlohmann::json;
    json doc = {{"asset", {{"version", "2.0"}}},
                {"buffers", {{{"byteLength", bin.size()}}}},
                {"bufferViews",
                 {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", vertices * 12}},
                  {{"buffer", 0}, {"byteOffset", vertices * 12}, {"byteLength", vertices * 12}},
                  {{"buffer", 0}, {"byteOffset", vertices * 24}, {"byteLength", vertices * 8}},
                  {{"buffer", 0}, {"byteOffset", vertices * 32}, {"byteLength", indices.size() * 4}}}},
                {"accessors",
                 {{{"bufferView", 0}, {"componentType", 5126}, {"count", vertices}, {"type", "VEC3"},
                   {"min", {0, -0.1, 0}}, {"max", {1, 0.1, 1}}},
                  {{"bufferView", 1}, {"componentType", 5126}, {"count", vertices}, {"type", "VEC3"}},
                  {{"bufferView", 2}, {"componentType", 5126}, {"count", vertices}, {"type", "VEC2"}},
                  {{"bufferView", 3}, {"componentType", 5125}, {"count", indices.size()}, {"type", "SCALAR"}}}},
                {"meshes",
                 {{{"name", "grid"},
                   {"primitives",
                    {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}}, {"indices", 3}}}}}}},
                {"nodes", {{{"mesh", 0}}}},
                {"scenes", {{{"nodes", {0}}}}},
                {"scene", 0}};
    std::string text = doc.dump();
    while (text.size() % 4) text += ' ';
    while (bin.size() % 4) bin.push_back(0);
    std::ofstream out(dir + "grid.glb", std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    out.write("glTF", 4);
    u32(2);
    u32(uint32_t(12 + 8 + text.size() + 8 + bin.size()));
    u32(uint32_t(text.size()));
    out.write("JSON", 4);
    out.write(text.data(), std::streamsize(text.size()));
    u32(uint32_t(bin.size()));
    out.write("BIN\0", 4);
    out.write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
    return dir;
  }();
  return folder;
}

void releaseObject(Object* object) {
  if (!object) return;
  GeometryDestroy(object->geometry);
  delete object;
}

// `firstUse`: the simplified object is read (joined and uploaded) inside the timed part.
void loadGrid(benchmark::State& state, bool firstUse) {
  ensureDevice();
  dataSetBasePath(gridFolder().c_str());
  for (auto _ : state) {
    ResourceManager manager;
    currentResources = &manager;
    if (!cgltf_load_resource("grid.glb")) state.SkipWithError("the grid did not load");
    if (firstUse)
      for (auto& [name, record] : manager.resources)
        if (record->type == ResourceType_Object)
          benchmark::DoNotOptimize(static_cast<Object*>(static_cast<ObjectResource*>(record)->simplifiedObject));
    vkDeviceWaitIdle(gfxDevice());
    state.PauseTiming();
    for (auto& [name, record] : manager.resources) {
      if (record->type == ResourceType_Object) {
        auto* o = static_cast<ObjectResource*>(record);
        releaseObject(o->simplifiedObject);
        releaseObject(o->object);
      }
      delete record;
    }
    currentResources = nullptr;
    gfxAdvanceFrame();
    state.ResumeTiming();
  }
  state.counters["triangles"] = 2.0 * kQuads * kQuads;
}

void BM_GltfLoadResource1MTriangles(benchmark::State& state) { loadGrid(state, false); }
BENCHMARK(BM_GltfLoadResource1MTriangles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GltfLoadAndSimplifiedFirstUse1MTriangles(benchmark::State& state) { loadGrid(state, true); }
BENCHMARK(BM_GltfLoadAndSimplifiedFirstUse1MTriangles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The simplified object alone (part of the load above), on the loaded grid.
void BM_SimplifiedObjectOfTheGrid(benchmark::State& state) {
  ensureDevice();
  dataSetBasePath(gridFolder().c_str());
  ResourceManager manager;
  currentResources = &manager;
  if (!cgltf_load_resource("grid.glb")) state.SkipWithError("the grid did not load");
  auto* grid = static_cast<ObjectResource*>(manager.resources.begin()->second);
  for (auto _ : state) {
    Object* simplified = entCreateSimplifiedObject(grid->object, 0.125f);
    vkDeviceWaitIdle(gfxDevice());
    state.PauseTiming();
    releaseObject(simplified);
    gfxAdvanceFrame();
    state.ResumeTiming();
  }
  releaseObject(grid->simplifiedObject);
  releaseObject(grid->object);
  delete grid;
  currentResources = nullptr;
}
BENCHMARK(BM_SimplifiedObjectOfTheGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GltfParseAndValidate1MTriangles(benchmark::State& state) {
  const std::string path = gridFolder() + "grid.glb";
  for (auto _ : state) {
    GltfFile file;
    std::string error;
    if (gltfParseFile(path, file, error) != GltfSuccess || gltfValidate(file, error) != GltfSuccess)
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(file.model.accessors.size());
  }
}
BENCHMARK(BM_GltfParseAndValidate1MTriangles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_AssimpImport1MTriangles(benchmark::State& state) {
  const std::string path = gridFolder() + "grid.glb";
  for (auto _ : state) {
    const aiScene* scene = aiImportFile(path.c_str(), 0);
    if (!scene) state.SkipWithError("assimp did not import the grid");
    benchmark::DoNotOptimize(scene);
    aiReleaseImport(scene);
  }
}
BENCHMARK(BM_AssimpImport1MTriangles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
