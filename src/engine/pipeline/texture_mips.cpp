// Texture files, mip generation and cube-map filtering.
//
// Sections: image bindings of mip lists; mip generation; cube filtering; loading from files.
#include "engine/pipeline/texture_mips.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/api/envmap.h"
#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/render_context.h"
#include "engine/api/texture_upload.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_library.h"
#include "engine/shaders/shader.h"

// ---- image bindings of mip lists ------------------------------------------------------------------

ImageBinding ImageBinding::fromTextureMipList(const std::vector<std::pair<const TextureDesc*, int>>& list) {
  ImageBinding b;
  b.imageType = list.empty() || !list[0].first ? -1 : list[0].first->type;
  for (const auto& [texture, mip] : list) b.textures.push_back({texture ? texture->id : 0u, mip});
  return b;
}

namespace {

constexpr const char* kMipProgramPath = "shaders/ffx/SPDIntegrationLinearSampler.glsl";
constexpr const char* kCubeProgramPath = "shaders/blurcube.comp";
// The atomic counter's block; the mip generator's hand-off values follow it.
constexpr uint64_t kAtomicBytes = 256;
constexpr uint64_t kHandoffBytesPerTile = 2 * 16;  // two vec4 per tile: mip 6, then later mips

struct SpdConstants {
  uint32_t mips;
  uint32_t numWorkGroups;
  uint32_t workGroupOffset[2];
  float invInputSize[2];
};
static_assert(sizeof(SpdConstants) == 24, "SpdConstants is a 24-byte block");

struct FilterCubemapParams {
  float face;
  float radius;
  float one;
  float unused;
  int32_t faceIndex;
  float epsilon;
  float sourceMip;
  uint32_t size;
};
static_assert(sizeof(FilterCubemapParams) == 32, "FilterCubemapParamsBuffer is a 32-byte block");

// The blur's samples for one mip (std140 "FilterCubemapSamples").
constexpr int kCubeSamples = 64;
struct FilterCubemapSamples {
  float turn[kCubeSamples][4];  // cos r, sin r cos phi, sin r sin phi, weight sin(r) / r
  float level[kCubeSamples];    // box chain level read
};
static_assert(sizeof(FilterCubemapSamples) == kCubeSamples * 20, "FilterCubemapSamples is a std140 block");

// Samples of a Gaussian lobe of deviation `sigma` radians: radii from the Gaussian cut at three
// deviations, angles on a golden-angle spiral. Each reads the box chain (first level `firstTexel`
// radians a texel, `levels` levels) at the level whose texels are four times as wide as the
// spacing of the samples where it lies; the chain widens the lobe by about a quarter of a
// texel's square near the centre, so the samples' own deviation is narrower by as much.
FilterCubemapSamples cubeSamples(double sigma, double firstTexel, uint32_t levels) {
  constexpr double kPi = 3.14159265358979323846, kGoldenAngle = 2.39996322972865332;
  constexpr double kKept = 0.98889100346175773;  // 1 - exp(-4.5): the Gaussian within 3 deviations
  constexpr double kTexelSpacings = 4.0;
  const double share = 2.0 * kPi / (kCubeSamples * kKept);  // area per sample at the centre / dev^2
  const double deviation = sigma / std::sqrt(1.0 + kTexelSpacings * kTexelSpacings / 4.0 * share);
  const double centreSpacing = std::sqrt(share) * deviation;
  FilterCubemapSamples out{};
  for (int i = 0; i < kCubeSamples; ++i) {
    const double u = (i + 0.5) / kCubeSamples * kKept;
    const double r = std::min(deviation * std::sqrt(-2.0 * std::log(1.0 - u)), kPi);
    const double phi = i * kGoldenAngle;
    const double spacing = deviation > 0 ? centreSpacing * std::exp(r * r / (4.0 * deviation * deviation)) : 0.0;
    out.turn[i][0] = (float)std::cos(r);
    out.turn[i][1] = (float)(std::sin(r) * std::cos(phi));
    out.turn[i][2] = (float)(std::sin(r) * std::sin(phi));
    out.turn[i][3] = (float)(r > 1e-6 ? std::sin(r) / r : 1.0);
    const double level = std::log2(std::max(kTexelSpacings * spacing / firstTexel, 1.0));
    out.level[i] = (float)std::clamp(level, 0.0, (double)levels - 1.0);
  }
  return out;
}

// The atomic buffer with room for the hand-off values of `tiles` tiles; a bigger one replaces
// it when a texture needs more (the old one is released with the frame).
GpuBuffer* atomicBuffer(uint32_t tiles) {
  const uint64_t need = kAtomicBytes + uint64_t(tiles) * kHandoffBytesPerTile;
  if (textureMipsShared.atomicBuffer && textureMipsShared.atomicBuffer->size >= need)
    return textureMipsShared.atomicBuffer;
  gpubufferDestroy(textureMipsShared.atomicBuffer);
  textureMipsShared.atomicBuffer = gpubufferCreate("SPDGlobalAtomicBuffer", need);
  return textureMipsShared.atomicBuffer;
}

}  // namespace

TextureMipsShared textureMipsShared;

void textureMipsRelease() {
  TextureMipsShared& s = textureMipsShared;
  gpubufferDestroy(s.atomicBuffer);
  s = TextureMipsShared{};
}

// ---- mip generation ---------------------------------------------------------------------------------

bool txtGenerateMips(TextureDesc* texture) {
  ShaderProgram* mipProgram = programLibraryCompute(kMipProgramPath);
  if (!texture || texture->mips <= 1) return true;
  TextureGpuRecord* record = txtTableFind(texture->id);
  if (!record || !record->image || record->mips <= 1) return true;
  // Colour textures hold sRGB-encoded red, green and blue: their texels are averaged as light.
  const bool srgb = texture->colorFlag &&
                    (record->format == VK_FORMAT_R8G8B8A8_UNORM || record->format == VK_FORMAT_R8G8B8_UNORM);
  if (srgb) mipProgram = programLibraryCompute(kMipProgramPath, {{"SPD_SRGB", "1"}});

  RenderContext context;
  if (!BeginRenderCompute(context, mipProgram)) return true;
  gpuMarkerBeginInContext(context, "Generate MipMaps");
  const uint32_t width = record->width, height = record->height;
  const uint32_t tilesX = (width + 63) / 64, tilesY = (height + 63) / 64;
  GpuBuffer* atomic = atomicBuffer(tilesX * tilesY);
  txtTransitionToGeneral(context, texture->id);
  // The counter starts at zero for every dispatch; the hand-off values need no clearing.
  const uint8_t zeros[kAtomicBytes] = {};
  if (atomic->hostCopy) std::memcpy(atomic->hostCopy, zeros, kAtomicBytes);
  gpubufferUpdate(atomic, 0, kAtomicBytes, zeros);

  std::vector<std::pair<const TextureDesc*, int>> mips;
  for (uint32_t w = width, h = height, m = 1; (w > 1 || h > 1) && m < record->mips; ++m) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    mips.push_back({texture, (int)m});
  }
  TextureSet images;
  images["imgSrc"] = ImageBinding::fromTextureMip0(texture, SAMPLER_LINEAR_CLAMP);
  images["imgDst"] = ImageBinding::fromTextureMipList(mips);
  // Mip 5, or the last mip of a shorter chain.
  images["imgDst5"] = ImageBinding::fromTextureMip(texture, (int)std::min<uint32_t>(5, record->mips - 1));
  BindImages(context, images);

  SpdConstants constants{record->mips, tilesX * tilesY, {0, 0}, {1.0f / (float)width, 1.0f / (float)height}};
  ResourceSet buffers;
  buffers["SpdConstants"] = BufferBinding::constants(&constants, sizeof constants);
  buffers["SpdGlobalAtomicBuffer"] = BufferBinding::whole(atomic);
  BindBuffers(context, buffers);
  Dispatch(context, tilesX, tilesY, 1);
  // Later reads and writes of any mip wait for the dispatch; the layout stays general.
  BarrierImage(context, texture->id);
  gpuMarkerEndInContext(context);
  EndRender(context);
  return true;
}

// ---- cube filtering -------------------------------------------------------------------------------

namespace {

// Binds the filter's parameter block for one face of a level `size` texels a side.
void bindCubeParams(RenderContext& context, uint32_t face, uint32_t mip, float scale, uint32_t size) {
  FilterCubemapParams params{(float)face, (float)mip * scale, 1.0f, 0.0f, (int32_t)face, 0.0001f,
                             (float)mip - 1.0f, size};
  ResourceSet buffers;
  buffers["FilterCubemapParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  BindBuffers(context, buffers);
}

// One mip of one face (a 2D view), sampled or written.
ImageBinding faceTarget(const TextureDesc* texture, uint32_t mip, uint32_t face) {
  ImageBinding target = ImageBinding::fromTextureMip(texture, (int)mip);
  target.flags |= IMAGE_BINDING_LAYER;
  target.layer = (int)face;
  return target;
}

// Level j of `box` (faces of width >> (j + 1)) averages 2x2 texels of the level above (mip 0
// of the cube for the first level, else level j - 1), weighted by their solid angles.
void buildBoxChain(TextureDesc* cube, TextureDesc* box, uint32_t levels, uint32_t width, uint32_t faces) {
  RenderContext context;
  if (!BeginRenderCompute(context, programLibraryCompute(kCubeProgramPath, {{"CUBE_BOX_DOWNSAMPLE", "1"}}))) return;
  txtTransitionToGeneral(context, box->id);
  for (uint32_t j = 0; j < levels; ++j) {
    const uint32_t size = std::max(1u, width >> (j + 1));
    const uint32_t groups = (size + 7) / 8;
    for (uint32_t f = 0; f < faces; ++f) {
      bindCubeParams(context, f, j + 1, 0.0f, size);
      TextureSet images;
      images["sSourceFace"] = j == 0 ? faceTarget(cube, 0, f) : faceTarget(box, j - 1, f);
      images["imTarget"] = faceTarget(box, j, f);
      BindImages(context, images);
      Dispatch(context, groups, groups, 1);
    }
    BarrierImage(context, box->id);
  }
  EndRender(context);
}

}  // namespace

void txtFilterCubemap(TextureDesc* cube, float scale, uint32_t referenceSize) {
  if (!cube) return;
  TextureGpuRecord* record = txtTableFind(cube->id);
  if (!record || !record->image) return;
  if (record->mips <= 1) {
    LOG_WARN_AS("txtFilterCubemap", "Cubemap didn't have mips assigned to it");
    return;
  }
  ShaderProgram* cubeProgram = programLibraryCompute(kCubeProgramPath);
  programLibraryCompute(kCubeProgramPath, {{"CUBE_BOX_DOWNSAMPLE", "1"}});  // the box chain's, built beside it
  const uint32_t width = record->width, mips = record->mips, faces = std::min<uint32_t>(6, record->layers);

  // The blur reads mip 0 through a box chain (mip 0 at half the size, a quarter, ...), so each
  // of its samples averages the area it stands for. The chain lives for this call only.
  auto* box = new TextureDesc();
  txtDescInit(*box, TEXTURE_CUBE);
  box->width = box->height = std::max(1u, width / 2);
  box->type = cube->type;
  box->mips = mips - 1;
  box->name = cube->name + " box chain";
  txtCreateGPU(*box);
  if (!txtTableFind(box->id)) {
    txtRelease(box);
    return;
  }

  buildBoxChain(cube, box, mips - 1, width, faces);
  RenderContext context;
  if (!BeginRenderCompute(context, cubeProgram)) {
    txtRelease(box);
    return;
  }
  gpuMarkerBeginInContext(context, "FilterCubeMap");
  // The mips are written in the general layout; they only read the chain, so memory barriers
  // between them suffice.
  txtTransitionToGeneral(context, cube->id);
  for (uint32_t m = 1; m < mips; ++m) {
    const uint32_t size = std::max(1u, width >> m);
    const uint32_t groups = (size + 7) / 8;
    // Lobe deviation: m x scale texels of the mip (2 / size radians a texel), at most a radian;
    // for a reference size, those of the reference's mip at the same fraction of its chain.
    double sigma = std::min((double)m * scale * 2.0 / size, 1.0);
    if (referenceSize && referenceSize != width) {
      const double lastLevel = std::floor(std::log2((double)referenceSize));
      const double level = (double)m * lastLevel / (double)(mips - 1);
      const double levelSize = std::max((double)referenceSize / std::exp2(level), 1.0);
      sigma = std::min(level * scale * 2.0 / levelSize, 1.0);
    }
    const FilterCubemapSamples samples = cubeSamples(std::max(sigma, 0.0), 2.0 / box->width, box->mips);
    for (uint32_t f = 0; f < faces; ++f) {
      bindCubeParams(context, f, m, scale, size);
      ResourceSet sampleSet;
      sampleSet["FilterCubemapSamples"] = BufferBinding::constants(&samples, sizeof samples);
      BindBuffers(context, sampleSet);
      TextureSet images;
      images["sBoxChain"] = ImageBinding::fromTexture(box, SAMPLER_LINEAR_CLAMP_MIPS);
      images["imTarget"] = faceTarget(cube, m, f);
      BindImages(context, images);
      Dispatch(context, groups, groups, 1);
    }
    BarrierImage(context, cube->id);
  }
  gpuMarkerEndInContext(context);
  EndRender(context);
  txtRelease(box);
}

// ---- loading from files ---------------------------------------------------------------------------

TextureDesc* txtLoad(const char* name, const char* path) {
  CpuImage* image = GFXAPI::imgLoad(path);
  if (!image) return nullptr;
  TextureDesc* texture = txtCreateWithMips(name, TEXTURE_2D, image->width, image->height, image->type);
  if (!texture || !texture->id) {
    // Refused by the device (reported by the creation): no texture.
    imgFree(image);
    txtRelease(texture);
    return nullptr;
  }
  txtUpdate(texture, image, 0);
  const int type = image->type;
  imgFree(image);
  // The image exists already: its usages stay those of a full texture, so mips can be made.
  if (type == IMAGE_TYPE_RGBA8 || type == IMAGE_TYPE_RGB8) {
    texture->colorFlag = 1;
    texture->sampledOnly = 1;
  }
  return texture;
}

TextureDesc* txtLoadCube(const char* name, const char* path) {
  CpuImage* panorama = GFXAPI::imgLoadTypeHDR(path, IMAGE_TYPE_RGB32F);
  if (!panorama) return nullptr;
  TextureDesc* cube = txtCreateCubeFromPanorama(name, panorama);
  imgFree(panorama);
  return cube;
}

TextureDesc* txtCreateCubeFromPanorama(const char* name, const CpuImage* panorama) {
  if (!panorama) return nullptr;
  std::vector<CpuImage*> faces = ConvertEqurectToCubemap(panorama, 0, EnvmapFaceSizeFor(panorama));
  if (faces.empty() || !faces[0]) {
    for (CpuImage* face : faces) imgFree(face);
    return nullptr;
  }
  TextureDesc* cube = txtCreateWithMips(name, TEXTURE_CUBE, faces[0]->width, faces[0]->height, faces[0]->type);
  if (!cube || !cube->id) {
    for (CpuImage* face : faces) imgFree(face);
    txtRelease(cube);
    return nullptr;
  }
  for (uint32_t i = 0; i < faces.size(); ++i) {
    if (faces[i]) txtUpdate(cube, faces[i], i);
    imgFree(faces[i]);
  }
  txtFilterCubemap(cube, 2.0f, kEnvmapFaceSize);
  return cube;
}
