#pragma once
// Textures from image files and the mips derived on the GPU: PNG textures with a full mip
// chain, cube textures from Radiance HDR panoramas with blurred mips, single-pass mip
// generation and the per-mip cube-map filter.
//
// The two compute programs ("shaders/ffx/SPDIntegrationLinearSampler.glsl" and
// "shaders/blurcube.comp" under the asset base, with their variants) come from the program
// library; the mip generator's atomic buffer is made on first use and kept for the run. Main thread only. Work is recorded into the current render
// context when there is one (else into a command buffer of its own, submitted without waiting).
//
// Layouts: both passes put the whole texture in the general layout once, sample mip 0 (the cube
// filter: its box chain) and write the other mips in it, and end with a memory barrier that keeps it; the binding layer moves the
// texture on from there.
#include <cstdint>

struct CpuImage;
struct GpuBuffer;
struct TextureDesc;

// The atomic buffer above, made on first use.
struct TextureMipsShared {
  GpuBuffer* atomicBuffer = nullptr;  // "SPDGlobalAtomicBuffer"
};
extern TextureMipsShared textureMipsShared;
// Frees the buffer (with no frame in flight) and resets the record; the next use makes it again.
void textureMipsRelease();

// A new 2D texture with a full mip chain from a PNG file below the asset base; only mip 0 is
// filled (txtGenerateMips fills the rest). Null when the file does not load or the device
// cannot make a texture of its size (reported).
TextureDesc* txtLoad(const char* name, const char* path);
// A new cube texture (rgba16f faces of EnvmapFaceSizeFor the panorama, at most 1024 x 1024,
// full mip chain) from a Radiance HDR panorama; mips 1 and up are blurred from mip 0 by
// txtFilterCubemap (scale 2) as a 1024 cube's are at the same fraction of the chain, so a
// sampler that picks the mip by roughness x (mips - 1) sees the same blur whatever the size.
// Null when the file does not load.
TextureDesc* txtLoadCube(const char* name, const char* path);
// The same from a panorama already decoded (rgb32f); null when no cube can be made from it.
TextureDesc* txtCreateCubeFromPanorama(const char* name, const CpuImage* panorama);
// Fills mips 1 and up from mip 0 with one dispatch (one work group per 64 x 64 tile). A colour
// texture (colorFlag, rgba8 or rgb8) is averaged in linear light and stored sRGB-encoded. A
// texture with one mip records nothing. Returns true.
bool txtGenerateMips(TextureDesc* texture);
// Fills mips 1 and up of every face with a blur of mip 0 whose radius is mip x scale texels of
// that mip (capped at a radian). The blur reads mip 0 through a box chain made for the call
// (mip 0 halved level by level, a cube texture released afterwards), each sample at the level
// as coarse as the spacing of the samples, so small bright spots keep their energy. A cube with
// one mip is reported ("Cubemap didn't have mips assigned to it") and records nothing.
// With a referenceSize other than the cube's own (0: its own), mip m gets the blur of mip
// m x (R - 1) / (mips - 1) of a cube of that size with R mips (between two of its mips, the
// deviation the formula gives at that fractional mip).
void txtFilterCubemap(TextureDesc* cube, float scale, uint32_t referenceSize = 0);
