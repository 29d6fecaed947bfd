// The voxelizer node: its published settings, the manual volume it hands the partition and the
// debug box of that volume; on lavapipe, the copy of the voxel words into mips 0 to 2 of the voxel
// textures (which also empties the words), the mips 3 and 4 built from mip 2, and the layouts the
// textures end in; a box submitted through the Geometry pass and voxelised in the manual volume,
// and the voxel visualisation it gives in the G-buffer; a node whose programs do not build.
// Sections: the fixture and its voxel helpers; settings and the manual volume; a node whose
// programs do not build; copy and mips of the voxel words; thin surfaces; a box voxelised through
// the Geometry pass; the debug view.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/half.h"
#include "engine/core/poll.h"
#include "engine/graph/cvar.h"
#include "engine/graph/graph_walks.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/material.h"
#include "engine/scene/transform.h"
#include "engine/shaders/shader.h"
#include "fx/scene/partition_step.h"
#include "fx/scene/scene_programs.h"
#include "fx/scene/voxelizationfx.h"
#include "partition_scene.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_release.h"
#include "support/gpu/volume_read.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kVoxels = 64;  // a reduced grid: mips of 64, 32, 16, 8 and 4 voxels

// A voxel's surface word: material-table entry `material`, normal +z, its plane through the
// voxel's centre.
uint32_t surfaceWord(uint32_t material) { return (material << 22) | (128u << 14) | (128u << 6) | 32u; }

// Entry 1 of the material table: emission `rgb` alone (no diffuse colour).
void emissiveMaterial(float r, float g, float b) {
  materialTableBeginFrame();
  SurfaceMaterial material;
  material.emissive[0] = r;
  material.emissive[1] = g;
  material.emissive[2] = b;
  materialTableAppend(material);
  deferredUpdateMaterialTable();
}

// The first and last voxel along each axis that a box's faces lie in.
void boxVoxelRange(const partscene::Vec3& centre, const partscene::Vec3& size, const partscene::Vec3& volumeCentre,
                   const partscene::Vec3& volumeSize, float voxel, int lo[3], int hi[3]) {
  for (int a = 0; a < 3; ++a) {
    const float volumeMin = volumeCentre[a] - 0.5f * volumeSize[a];
    lo[a] = int(std::floor((centre[a] - 0.5f * size[a] - volumeMin) / voxel));
    hi[a] = int(std::floor((centre[a] + 0.5f * size[a] - volumeMin) / voxel));
  }
}

class VoxelizerTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    for (const char* folder : {"shaders", "internal"})
      fs::copy(testpaths::data_dir() / "../../assets" / folder, assets.path / folder,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    static bool materialsMade = false;
    if (!materialsMade) {
      initBuiltinMaterials();
      materialsMade = true;
    }
    savedPartition = currentRaytracePartition;
  }
  void TearDown() override {
    gpu_finish();
    currentRaytracePartition = savedPartition;
    delete node;
    raytracePartitionDestroy(partition);
    // The shared programs were built from this test's asset folder: the next test starts anew.
    rendererSharedRelease();
    sceneProgramsRelease();
    for (Object* o : objects) {
      GeometryDestroy(o->geometry);
      delete o;
    }
    delete camera;
    currentFramebuffer = nullptr;
    if (renderer) releaseDeferredRenderer(renderer);
    current.restore();
    debugDrawClear();
    DrawTest::TearDown();
  }

  voxelizationfx* makeNode() {
    node = static_cast<voxelizationfx*>(voxelizationfx::Create("Voxelizer"));
    return node;
  }

  RaytracePartition* makePartition() {
    RaytracePartitionCapacity capacity;
    capacity.geometryBytes = 1 << 16;
    capacity.indexBytes = 1 << 14;
    capacity.faceBytes = 1 << 12;
    capacity.listBytes = (1 << 16) + 4;
    capacity.tailsBytes = kPartitionGridCells * 4;
    capacity.voxelBufferBytes = uint64_t(kVoxels) * kVoxels * kVoxels * 4;
    capacity.voxelResolution = kVoxels;
    capacity.reduced = true;
    partition = raytracePartitionCreate(&capacity);
    return partition;
  }

  // One mip of a 3D texture as floats (four per texel), x fastest.
  std::vector<float> readVolume(TextureDesc* volume, int mip) {
    if (!volumeReader)
      volumeReader = computeProgram("read_volume", R"(#version 460
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
uniform sampler3D s_volume;
layout(std430) buffer ReadOut { vec4 texels[]; };
layout(std140) uniform ReadParams { int mip; };
void main() {
  ivec3 size = textureSize(s_volume, mip);
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (all(lessThan(p, size))) texels[p.x + size.x * (p.y + size.y * p.z)] = texelFetch(s_volume, p, mip);
}
)");
    const std::vector<uint8_t> raw = readVolumeMipBytes(volumeReader, volume, mip, 16);
    std::vector<float> texels(raw.size() / 4);
    std::memcpy(texels.data(), raw.data(), raw.size());
    return texels;
  }

  // A box of the given centre and size voxelised in the manual volume `volumeCentre` +/-
  // `volumeSize` / 2 through the frame's real path: the node's Process hands the volume to the
  // partition, the box is submitted for voxelizing in the Geometry pass, the partition step
  // finalises the bounds, then Voxelize.
  void voxelizeBox(const partscene::Vec3& centre, const partscene::Vec3& size, const partscene::Vec3& volumeCentre,
                   const partscene::Vec3& volumeSize) {
    rendererProgramsPrewarm();
    ShaderProgram* geometryPass = partscene::geometryPassProgram();
    programs.push_back(geometryPass);
    ASSERT_EQ(geometryPass->error, 0u);
    currentRaytracePartition = partition;
    node->automaticBoundingBox.value[0] = 0.0f;
    for (int a = 0; a < 3; ++a) {
      node->position.value[a] = volumeCentre[a];
      node->scale.value[a] = volumeSize[a];
    }
    const FrameContext step = frameContextOfGlobals();
    RenderRegistry registry;
    node->Process(&registry, &step);
    partition->beginFrame();
    auto* box = new Object();
    box->geometry = partscene::createBox(2);
    objects.push_back(box);
    transform = partscene::transformFor(centre, size);
    EXPECT_EQ(partscene::submitObject(geometryPass, box, transform, partition, false, true),
              (std::vector<uint32_t>{0, 1}));
    PartitionStepSettings off;
    off.enabled = false;  // bounds only: the voxelizer needs no cell lists
    raytracePartitionStep(partition, Timestep{}, off);
    node->Voxelize(partition);
    gpu_finish();
  }

  voxelizationfx* node = nullptr;
  RaytracePartition* partition = nullptr;
  RaytracePartition* savedPartition = nullptr;
  DeferredRenderer* renderer = nullptr;
  ScopedCurrentRenderer current;  // the renderer before the test comes back at its end
  Camera* camera = nullptr;
  std::vector<Object*> objects;
  partscene::TransformBlock transform;
  ShaderProgram* volumeReader = nullptr;
};

TEST_F(VoxelizerTest, SettingsVariablesAndMaterials) {
  ASSERT_NE(makeNode(), nullptr);
  EXPECT_EQ(node->typeIndex, voxelizationfx::kTypeIndex);
  const VoxelVolumeSettings& s = node->settings;
  EXPECT_FLOAT_EQ(s.lightSmoothingPositionFactor, 5.0f);
  EXPECT_FLOAT_EQ(s.reprojectionTolerance, 20.0f);
  EXPECT_FLOAT_EQ(s.traceMaxRange, 4096.0f);
  EXPECT_FLOAT_EQ(s.traceStep, 100.0f);
  EXPECT_FLOAT_EQ(s.samplingMip, 3.5f);
  EXPECT_EQ(s.enabled, 1);
  EXPECT_EQ(s.fogOn, 1);

  std::vector<std::string> names;
  for (Cvar* c : node->GetCvarTree()->cvars) names.push_back(c->name);
  const std::vector<std::string> expected = {
      "Position", "Scale", "Automatic Bounding Box", "trace max range", "light smoothing position factor",
      "light smoothing normaln factor", "light smoothing color factor", "light falloff", "occlusion falloff",
      "light trace distance scale", "reprojection tolerance", "material_raytrace", "render_debug",
      "render_debug_bounce", "enabled", "diffuse", "specular"};
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(node->enabled.animatable);
  EXPECT_FALSE(node->renderDebug.animatable);
  EXPECT_EQ(node->GetCvarTree()->owner, node);

  ASSERT_NE(node->voxelizationMaterial, nullptr);
  ASSERT_NE(node->visualizeMaterial, nullptr);
  EXPECT_EQ(node->visualizeMaterial->overrideText, kVoxelVisualizeOverride);
  EXPECT_EQ(node->visualizeMaterial->rebuildCountdown, 1);

  // The refresh takes the node's values; "enabled" off publishes 0.
  node->enabled.value[0] = 0.0f;
  node->traceMaxRange.value[0] = 100.0f;
  node->diffuse.value[0] = 0.0f;
  node->RefreshSettings();
  EXPECT_EQ(node->settings.enabled, 0);
  EXPECT_EQ(node->settings.diffuse, 0);
  EXPECT_EQ(node->settings.specular, 1);
  EXPECT_FLOAT_EQ(node->settings.traceMaxRange, 100.0f);
  EXPECT_FLOAT_EQ(node->settings.lightSmoothingPositionFactor, 25.0f);
}

TEST_F(VoxelizerTest, ManualVolumeGoesToThePartitionAndTheDebugBox) {
  ASSERT_NE(makeNode(), nullptr);
  RaytracePartition record;  // the bounds fields alone: no GPU objects
  currentRaytracePartition = &record;
  node->position.value[0] = 10.0f;
  node->scale.value[0] = 100.0f;
  node->scale.value[1] = 50.0f;
  node->scale.value[2] = 20.0f;
  const FrameContext step = frameContextOfGlobals();

  // Automatic: the flag is set and no box is registered.
  RenderRegistry automatic;
  node->Process(&automatic, &step);
  EXPECT_EQ(record.automaticBounds, 1);
  EXPECT_TRUE(automatic.passes.empty());

  node->automaticBoundingBox.value[0] = 0.0f;
  RenderRegistry manual;
  node->Process(&manual, &step);
  EXPECT_EQ(record.automaticBounds, 0);
  const float wantMin[3] = {-40, -25, -10}, wantMax[3] = {60, 25, 10};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(record.bboxParams[2][i], wantMin[i]);
    EXPECT_FLOAT_EQ(record.bboxParams[3][i], wantMax[i]);
  }
  ASSERT_EQ(manual.passes.size(), 1u);
  const PassRegistration& box = manual.passes[0];
  EXPECT_EQ(box.owner, node);
  EXPECT_FLOAT_EQ(box.matrix[0], 100.0f);
  EXPECT_FLOAT_EQ(box.matrix[5], 50.0f);
  EXPECT_FLOAT_EQ(box.matrix[10], 20.0f);
  EXPECT_FLOAT_EQ(box.matrix[3], 10.0f);

  debugDrawClear();
  box.callback(nullptr, &box.matrix, Renderer::Pass(0), step);
  auto it = debugDrawRegistry.find(node->id);
  ASSERT_NE(it, debugDrawRegistry.end());
  EXPECT_EQ(it->second.shape, DebugDrawShape_Box);
  EXPECT_EQ(it->second.flag, 0);
  EXPECT_FLOAT_EQ(it->second.bounds[0], -0.5f);
  EXPECT_FLOAT_EQ(it->second.bounds[5], 0.5f);

  // Without a partition the node writes to none and still registers its box.
  currentRaytracePartition = nullptr;
  RenderRegistry none;
  node->Process(&none, &step);
  EXPECT_EQ(none.passes.size(), 1u);
}

// A voxelizer whose programs do not build (their shared include is a FIFO) is made all the same,
// so a project keeps it: it reports the failure as its status in every frame and hands the
// partition nothing. Once the include is put right, the file watches build the programs again and
// the next frame finds the node at work.
TEST_F(VoxelizerTest, ANodeWhoseProgramsDoNotBuildIsMadeAndShownFailed) {
  struct Statuses : ComponentStatusListener {
    Statuses() { componentStatusAddListener(this); }
    ~Statuses() { componentStatusRemoveListener(this); }
    void OnComponentStatus(uint64_t uuid, int code, const std::string& message) override {
      reported.push_back(std::to_string(uuid) + ":" + std::to_string(code) + ":" + message);
    }
    std::vector<std::string> reported;
  } statuses;
  const fs::path include = assets.path / "shaders/geometry_partitioning/voxel_common.glsl";
  const std::string text = testpaths::read_file(include);
  ASSERT_TRUE(fs::remove(include));
  ASSERT_EQ(mkfifo(include.c_str(), 0600), 0);

  ASSERT_NE(makeNode(), nullptr);
  EXPECT_FALSE(node->programsBuilt);
  node->uuid = 42;
  RaytracePartition record;  // the bounds fields alone: no GPU objects
  record.automaticBounds = 7;
  currentRaytracePartition = &record;
  node->automaticBoundingBox.value[0] = 0.0f;
  const FrameContext step = frameContextOfGlobals();
  RenderRegistry failed;
  node->Process(&failed, &step);
  EXPECT_EQ(statuses.reported,
            (std::vector<std::string>{"42:2:The voxelizer's compute programs did not build: nothing is voxelized"}));
  EXPECT_TRUE(failed.passes.empty());
  EXPECT_EQ(record.automaticBounds, 7) << "the partition is left as it was";

  ASSERT_TRUE(fs::remove(include));
  testpaths::write_file(include, text);
  for (int poll = 0; poll < 2000 && !node->programsBuilt; ++poll) {
    resUpdateAll();
    node->Process(nullptr, nullptr);
  }
  EXPECT_TRUE(node->programsBuilt);
  statuses.reported.clear();
  RenderRegistry working;
  node->Process(&working, &step);
  EXPECT_TRUE(statuses.reported.empty());
  EXPECT_EQ(record.automaticBounds, 0);
  EXPECT_EQ(working.passes.size(), 1u);
}

// Words written for a block of voxels reach mip 0 exactly there, the coarser mips hold the
// covered fraction, the words are empty afterwards, and both textures end read-only.
TEST_F(VoxelizerTest, CopyAndMipsFromTheVoxelWords) {
  ASSERT_NE(makeNode(), nullptr);
  ASSERT_NE(makePartition(), nullptr);
  // Voxels 8..15 on each axis hold a surface of material 1, which glows red: no light, so the
  // voxels are its emission.
  emissiveMaterial(1, 0, 0);
  deferredCollectLights({});
  std::vector<uint32_t> words(kVoxels * kVoxels * kVoxels, 0u);
  for (uint32_t z = 8; z < 16; ++z)
    for (uint32_t y = 8; y < 16; ++y)
      for (uint32_t x = 8; x < 16; ++x) words[x + kVoxels * (y + kVoxels * z)] = surfaceWord(1);
  gpubufferUpdate(partition->voxelOcclusion, 0, words.size() * 4, words.data());
  partition->surfaceCount = 1;  // one surface "submitted": its empty face range draws nothing

  node->Voxelize(partition);
  gpu_finish();

  // The block in mip 0 in the given colour, nothing elsewhere.
  auto wrongTexels = [&](float r, float g) {
    const std::vector<float> occupancy0 = readVolume(partition->voxelOccupancy, 0);
    const std::vector<float> colors0 = readVolume(partition->voxelColorsTexture, 0);
    int wrong = 0;
    for (uint32_t z = 0; z < kVoxels; ++z)
      for (uint32_t y = 0; y < kVoxels; ++y)
        for (uint32_t x = 0; x < kVoxels; ++x) {
          const uint32_t i = x + kVoxels * (y + kVoxels * z);
          const bool inside = x >= 8 && x < 16 && y >= 8 && y < 16 && z >= 8 && z < 16;
          if ((occupancy0[4 * i] > 0.5f) != inside) ++wrong;
          if (inside && (std::fabs(colors0[4 * i] - r) > 0.01f || std::fabs(colors0[4 * i + 1] - g) > 0.01f ||
                         colors0[4 * i + 3] < 0.99f))
            ++wrong;
        }
    return wrong;
  };
  EXPECT_EQ(wrongTexels(1, 0), 0);

  // Mip 2 (16 a side): the block covers texels 2..3 fully. Mip 3 (8): texel 1 fully covered.
  // Mip 4 (4): texel 0 holds an eighth (the block fills one of its eight mip-3 children).
  const std::vector<float> occupancy2 = readVolume(partition->voxelOccupancy, 2);
  EXPECT_NEAR(occupancy2[4 * (2 + 16 * (2 + 16 * 2))], 1.0f, 0.01f);
  EXPECT_NEAR(occupancy2[4 * (1 + 16 * (2 + 16 * 2))], 0.0f, 0.01f);
  const std::vector<float> occupancy3 = readVolume(partition->voxelOccupancy, 3);
  EXPECT_NEAR(occupancy3[4 * (1 + 8 * (1 + 8 * 1))], 1.0f, 0.01f);
  const std::vector<float> occupancy4 = readVolume(partition->voxelOccupancy, 4);
  EXPECT_NEAR(occupancy4[0], 0.125f, 0.01f);
  const std::vector<float> colors4 = readVolume(partition->voxelColorsTexture, 4);
  EXPECT_NEAR(colors4[0], 0.125f, 0.01f);  // premultiplied red
  EXPECT_NEAR(colors4[3], 0.125f, 0.01f);
  EXPECT_EQ(txtTableGet(partition->voxelOccupancy->id).layout, (uint32_t)VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

  // The words are kept: lit again with the material turned green, without a draw, the same
  // voxels show the new colour in every mip.
  const std::vector<uint8_t> keptWords = gpu_read_buffer(partition->voxelOcclusion, 0, words.size() * 4);
  ASSERT_EQ(keptWords.size(), words.size() * 4);
  EXPECT_EQ(std::memcmp(keptWords.data(), words.data(), keptWords.size()), 0);
  emissiveMaterial(0, 1, 0);
  node->Relight(partition);
  gpu_finish();
  EXPECT_EQ(wrongTexels(0, 1), 0);
  const std::vector<float> green4 = readVolume(partition->voxelColorsTexture, 4);
  EXPECT_NEAR(green4[0], 0.0f, 0.01f);
  EXPECT_NEAR(green4[1], 0.125f, 0.01f);
  EXPECT_EQ(partition->voxelRelights, 1u);
}

// No surface: mips 0 to 2 keep what they hold, the downsample still runs, both textures end
// read-only.
TEST_F(VoxelizerTest, WithoutSurfacesOnlyTheDownsampleRuns) {
  ASSERT_NE(makeNode(), nullptr);
  ASSERT_NE(makePartition(), nullptr);
  std::vector<uint32_t> words(kVoxels * kVoxels * kVoxels, surfaceWord(0));
  gpubufferUpdate(partition->voxelOcclusion, 0, words.size() * 4, words.data());
  partition->surfaceCount = 0;
  node->Voxelize(partition);
  gpu_finish();
  const std::vector<float> occupancy0 = readVolume(partition->voxelOccupancy, 0);
  EXPECT_EQ(occupancy0[0], 0.0f);  // not copied
  const std::vector<uint8_t> kept = gpu_read_buffer(partition->voxelOcclusion, 0, 16);
  EXPECT_EQ(kept[0], 32);  // not emptied either
  EXPECT_EQ(txtTableGet(partition->voxelColorsTexture->id).layout, (uint32_t)VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(txtTableGet(partition->voxelOccupancy->id).layout, (uint32_t)VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Surfaces thinner than a voxel column still mark every voxel they touch where the device does
// not rasterise conservatively (lavapipe): a rod 0.08 by 0.07 voxels across, placed so that its
// faces cover no pixel centre whichever way they are projected, along z through 21 voxels, marks
// exactly that row of voxels.
TEST_F(VoxelizerTest, ThinSurfacesMarkEveryVoxelTheyTouch) {
  ASSERT_NE(makeNode(), nullptr);
  ASSERT_NE(makePartition(), nullptr);
  const float voxel = 4.0f / kVoxels;  // volume 4 a side around the origin
  // In voxel units: x 10.02 .. 10.10, y 30.55 .. 30.62, z 20.25 .. 40.75.
  const float lo[3] = {10.02f, 30.55f, 20.25f}, hi[3] = {10.10f, 30.62f, 40.75f};
  partscene::Vec3 centre, size;
  for (int a = 0; a < 3; ++a) {
    centre[a] = 0.5f * (lo[a] + hi[a]) * voxel - 2.0f;
    size[a] = (hi[a] - lo[a]) * voxel;
  }
  voxelizeBox(centre, size, {0, 0, 0}, {4, 4, 4});
  if (HasFatalFailure()) return;
  const std::vector<float> occupancy0 = readVolume(partition->voxelOccupancy, 0);
  int missed = 0, stray = 0;
  for (int z = 0; z < int(kVoxels); ++z)
    for (int y = 0; y < int(kVoxels); ++y)
      for (int x = 0; x < int(kVoxels); ++x) {
        const bool want = x == 10 && y == 30 && z >= 20 && z <= 40;
        const bool set = occupancy0[4 * (size_t(x) + kVoxels * (size_t(y) + kVoxels * size_t(z)))] > 0.5f;
        missed += want && !set;
        stray += set && !want;
      }
  EXPECT_EQ(missed, 0) << "of 21 voxels along the rod";
  EXPECT_EQ(stray, 0);
}

// A box voxelised through the frame's path: its faces cover exactly the shell of its voxel range
// (a voxel of slack at the faces, where rasterisation may reach the neighbour), nothing outside
// it or deep inside it, colours and occupancy agree, and the coarse mips hold it.
TEST_F(VoxelizerTest, BoxVoxelisedInTheManualVolume) {
  ASSERT_NE(makeNode(), nullptr);
  ASSERT_NE(makePartition(), nullptr);
  // Volume 4 a side over 64 voxels (1/16 each), shifted half a voxel so that no face lies on a
  // voxel boundary.
  const float voxel = 4.0f / kVoxels;
  const partscene::Vec3 volumeCentre{0.5f * voxel, 0.5f * voxel, 0.5f * voxel}, volumeSize{4, 4, 4};
  const partscene::Vec3 centre{0.25f, 0.0f, -0.125f}, size{1.0f, 1.5f, 0.75f};
  voxelizeBox(centre, size, volumeCentre, volumeSize);
  if (HasFatalFailure()) return;

  int lo[3], hi[3];
  boxVoxelRange(centre, size, volumeCentre, volumeSize, voxel, lo, hi);
  const std::vector<float> occupancy0 = readVolume(partition->voxelOccupancy, 0);
  const std::vector<float> colors0 = readVolume(partition->voxelColorsTexture, 0);
  int outside = 0, interior = 0, missedShell = 0, shell = 0, disagree = 0;
  for (int z = 0; z < int(kVoxels); ++z)
    for (int y = 0; y < int(kVoxels); ++y)
      for (int x = 0; x < int(kVoxels); ++x) {
        const int v[3] = {x, y, z};
        const size_t i = size_t(x) + kVoxels * (size_t(y) + kVoxels * size_t(z));
        const bool set = occupancy0[4 * i] > 0.5f;
        if (std::fabs(occupancy0[4 * i] - colors0[4 * i + 3]) > 0.01f) ++disagree;
        bool within = true, deep = true, onFace = false, faceInterior = true;
        for (int a = 0; a < 3; ++a) {
          within = within && v[a] >= lo[a] - 1 && v[a] <= hi[a] + 1;
          deep = deep && v[a] >= lo[a] + 2 && v[a] <= hi[a] - 2;
          onFace = onFace || v[a] == lo[a] || v[a] == hi[a];
        }
        // On a face and at least two voxels from its edges: the face covers the voxel for sure.
        int faceAxes = 0;
        for (int a = 0; a < 3; ++a) {
          if (v[a] == lo[a] || v[a] == hi[a]) ++faceAxes;
          else faceInterior = faceInterior && v[a] >= lo[a] + 2 && v[a] <= hi[a] - 2;
        }
        if (set && !within) ++outside;
        if (set && deep) ++interior;
        if (onFace && faceAxes == 1 && faceInterior) {
          ++shell;
          if (!set) ++missedShell;
        }
      }
  EXPECT_GT(shell, 500);
  EXPECT_EQ(missedShell, 0);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(interior, 0);
  EXPECT_EQ(disagree, 0);

  // Mips 3 (8 a side) and 4 (4 a side) hold the box where it is.
  auto texelOf = [&](int mip, const partscene::Vec3& p) {
    const int n = int(kVoxels >> mip);
    int c[3];
    for (int a = 0; a < 3; ++a)
      c[a] = std::clamp(int((p[a] - (volumeCentre[a] - 0.5f * volumeSize[a])) / volumeSize[a] * float(n)), 0, n - 1);
    return size_t(c[0]) + size_t(n) * (size_t(c[1]) + size_t(n) * size_t(c[2]));
  };
  const partscene::Vec3 onTop{centre[0], centre[1] + 0.5f * size[1], centre[2]};
  for (int mip : {3, 4}) {
    SCOPED_TRACE(mip);
    const std::vector<float> occupancy = readVolume(partition->voxelOccupancy, mip);
    const std::vector<float> colors = readVolume(partition->voxelColorsTexture, mip);
    EXPECT_GT(occupancy[4 * texelOf(mip, onTop)], 0.0f);
    EXPECT_NEAR(colors[4 * texelOf(mip, onTop) + 3], occupancy[4 * texelOf(mip, onTop)], 0.01f);
    EXPECT_EQ(occupancy[4 * texelOf(mip, {-1.9f, -1.9f, -1.9f})], 0.0f);
  }
  EXPECT_EQ(txtTableGet(partition->voxelOccupancy->id).layout, (uint32_t)VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(txtTableGet(partition->voxelColorsTexture->id).layout, (uint32_t)VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Each face's voxels hold its own material lit at its own normal: a box of diffuse (0.6, 0.3, 0.1)
// and emission (0.1, 0.2, 0.4) under a white light straight down (unshadowed, intensity 1) has
// diffuse plus emission in its top and bottom faces (lit either side) and the emission alone in
// its four sides, which the light grazes.
TEST_F(VoxelizerTest, FacesHoldTheirMaterialLitAtTheirNormal) {
  ASSERT_NE(makeNode(), nullptr);
  ASSERT_NE(makePartition(), nullptr);
  materialTableBeginFrame();
  SurfaceMaterial material;
  const float diffuse[3] = {0.6f, 0.3f, 0.1f}, emission[3] = {0.1f, 0.2f, 0.4f};
  std::memcpy(material.diffuse, diffuse, sizeof diffuse);
  std::memcpy(material.emissive, emission, sizeof emission);
  ASSERT_EQ(materialTableAppend(material), 1);  // the box is submitted with entry 1
  deferredUpdateMaterialTable();
  Light light;
  light.lightType = LightType_Directional;
  light.lit = true;
  light.intensity = 1.0f;
  light.colour = Vector4{1, 1, 1, 1};
  MatrixIdentity(&light.world);
  light.world.m[5] = 0.0f;  // its third axis, the way it shines, is -y
  light.world.m[6] = -1.0f;
  light.world.m[9] = 1.0f;
  light.world.m[10] = 0.0f;
  deferredCollectLights({&light});

  const float voxel = 4.0f / kVoxels;
  const partscene::Vec3 volumeCentre{0.5f * voxel, 0.5f * voxel, 0.5f * voxel}, volumeSize{4, 4, 4};
  const partscene::Vec3 centre{0.25f, 0.0f, -0.125f}, size{1.0f, 1.5f, 0.75f};
  voxelizeBox(centre, size, volumeCentre, volumeSize);
  deferredCollectLights({});
  if (HasFatalFailure()) return;

  int lo[3], hi[3];
  boxVoxelRange(centre, size, volumeCentre, volumeSize, voxel, lo, hi);
  const std::vector<float> colors = readVolume(partition->voxelColorsTexture, 0);
  struct FaceCase {
    int axis;
    bool lit;
  };
  for (const FaceCase& face : {FaceCase{0, false}, FaceCase{1, true}, FaceCase{2, false}}) {
    for (int side : {lo[face.axis], hi[face.axis]}) {
      SCOPED_TRACE(::testing::Message() << "axis " << face.axis << " at " << side);
      // The middle voxel of the face, two voxels or more from its edges.
      int v[3];
      for (int a = 0; a < 3; ++a) v[a] = a == face.axis ? side : (lo[a] + hi[a]) / 2;
      const size_t i = size_t(v[0]) + kVoxels * (size_t(v[1]) + kVoxels * size_t(v[2]));
      EXPECT_NEAR(colors[4 * i + 3], 1.0f, 1e-6f);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(colors[4 * i + c], emission[c] + (face.lit ? diffuse[c] : 0.0f), 1.0f / 255.0f) << "channel " << c;
    }
  }
}

// The copy passes over the tiles of the grid that nothing was drawn into and that it left empty
// before, and writes no texel of a tile drawn from the same words again: a box that moves to
// other tiles leaves no voxel behind in any mip, one drawn again in the same place gives the same
// texels, and one moved by a voxel within its tiles the texels of its new place.
TEST_F(VoxelizerTest, MovedBoxLeavesNoVoxelsBehind) {
  ASSERT_NE(makeNode(), nullptr);
  ASSERT_NE(makePartition(), nullptr);
  const float voxel = 4.0f / kVoxels;
  const partscene::Vec3 volumeCentre{0.5f * voxel, 0.5f * voxel, 0.5f * voxel}, volumeSize{4, 4, 4};
  const partscene::Vec3 size{0.5f, 0.5f, 0.5f};
  const partscene::Vec3 first{-1.2f, -1.2f, -1.2f}, second{1.2f, 1.2f, 1.2f};
  // Covered texels of a mip within 0.5 of `centre` (the box is 0.25 from it at most).
  auto coveredNear = [&](const std::vector<float>& texels, int mip, const partscene::Vec3& centre) {
    const int n = int(kVoxels >> mip);
    int count = 0;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const int c[3] = {x, y, z};
          bool near = true;
          for (int a = 0; a < 3; ++a) {
            const float at = volumeCentre[a] - 0.5f * volumeSize[a] + (float(c[a]) + 0.5f) * volumeSize[a] / float(n);
            near = near && std::fabs(at - centre[a]) < 0.5f;
          }
          if (near && texels[4 * (size_t(x) + size_t(n) * (size_t(y) + size_t(n) * size_t(z)))] > 0.0f) ++count;
        }
    return count;
  };
  voxelizeBox(first, size, volumeCentre, volumeSize);
  if (HasFatalFailure()) return;
  ASSERT_GT(coveredNear(readVolume(partition->voxelOccupancy, 0), 0, first), 0);
  const std::vector<float> firstColors = readVolume(partition->voxelColorsTexture, 0);

  voxelizeBox(second, size, volumeCentre, volumeSize);
  if (HasFatalFailure()) return;
  for (int mip : {0, 1, 2, 3}) {
    SCOPED_TRACE(mip);
    const std::vector<float> occupancy = readVolume(partition->voxelOccupancy, mip);
    EXPECT_EQ(coveredNear(occupancy, mip, first), 0) << "the box's old place keeps voxels";
    EXPECT_GT(coveredNear(occupancy, mip, second), 0);
    EXPECT_EQ(coveredNear(readVolume(partition->voxelColorsTexture, mip), mip, first), 0);
  }

  voxelizeBox(first, size, volumeCentre, volumeSize);
  if (HasFatalFailure()) return;
  voxelizeBox(first, size, volumeCentre, volumeSize);
  if (HasFatalFailure()) return;
  EXPECT_EQ(coveredNear(readVolume(partition->voxelOccupancy, 0), 0, second), 0);
  EXPECT_EQ(readVolume(partition->voxelColorsTexture, 0), firstColors) << "the same box, other texels";

  // Moved by a voxel the box writes mostly the same tiles, from other words: their texels follow
  // (the copy keeps a tile's texels only while its words sum up to the same signature).
  voxelizeBox({first[0] + voxel, first[1], first[2]}, size, volumeCentre, volumeSize);
  if (HasFatalFailure()) return;
  voxelizeBox({first[0] + voxel, first[1], first[2]}, size, volumeCentre, volumeSize);
  if (HasFatalFailure()) return;
  const std::vector<float> movedColors = readVolume(partition->voxelColorsTexture, 0);
  EXPECT_NE(movedColors, firstColors) << "the tiles kept the texels of the box's old place";
  voxelizeBox(first, size, volumeCentre, volumeSize);
  if (HasFatalFailure()) return;
  EXPECT_EQ(readVolume(partition->voxelColorsTexture, 0), firstColors) << "back in place, other texels";
}

// "render_debug" in the G-buffer of a small renderer, the camera looking at a voxelised box:
// 0.5 leaves the albedo as cleared, 1 draws opaque white cubes over the box only, 2 adds them
// to what is there.
TEST_F(VoxelizerTest, RenderDebugDrawsTheCoveredVoxels) {
  ASSERT_NE(makeNode(), nullptr);
  ASSERT_NE(makePartition(), nullptr);
  constexpr uint32_t kSide = 32;
  referenceWidth = int(kSide);
  referenceHeight = int(kSide);
  deferredCreateGlobalTargets();
  renderer = deferredCreateTargets();
  ASSERT_NE(renderer, nullptr);
  current.set(renderer);
  deferredStartFrameTargets();
  voxelizeBox({0, 0, 0}, {1, 1, 1}, {0.03125f, 0.03125f, 0.03125f}, {4, 4, 4});
  if (HasFatalFailure()) return;

  camera = entCreateCamera(60.0f);
  camera->aspect = 1.0f;
  camera->position = Vector(0, 0, -4);
  entSetupTransformation(camera);
  entRigidInverse(camera->world, &camera->view);

  struct Case {
    float renderDebug;
    float centreMin, centreMax;  // albedo red at the centre
  } cases[] = {{0.5f, 0.25f, 0.25f}, {1.0f, 1.0f, 1.0f}, {2.0f, 1.2f, 1e9f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renderDebug);
    TextureDesc* albedo = renderer->color[renderer->pingPong];
    const float grey[4] = {0.25f, 0.25f, 0.25f, 1.0f};
    txtClearColor(albedo->id, grey);
    txtClearDepth(renderer->currentDepth()->id, 1.0f);
    node->renderDebug.value[0] = c.renderDebug;
    setcurrent(renderer->fbDeep);
    node->DebugRender(camera, partition, renderer->fbDeep);
    gpu_finish();
    const std::vector<uint8_t> bytes = gpu_read_texture(albedo->id);
    ASSERT_EQ(bytes.size(), size_t(kSide) * kSide * 8);
    auto red = [&](uint32_t x, uint32_t y) {
      uint16_t h;
      std::memcpy(&h, bytes.data() + (size_t(y) * kSide + x) * 8, 2);
      return HalfToFloat(h);
    };
    EXPECT_GE(red(kSide / 2, kSide / 2), c.centreMin - 1e-3f);
    EXPECT_LE(red(kSide / 2, kSide / 2), c.centreMax + 1e-3f);
    EXPECT_NEAR(red(1, 1), 0.25f, 1e-3f);  // no voxel there
  }
}

}  // namespace
