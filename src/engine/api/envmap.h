#pragma once
// Environment maps from equirectangular (latitude-longitude) float panoramas: the six faces of
// a cube texture, computed in parallel, and small previews. Both rest on one bilinear
// resampler that writes float or half-float pixels.
//
// Panorama layout: column x is longitude (x = 0 at -pi, x = W - 1 at +pi), row y latitude
// (row 0 looks up, +Y; row H - 1 down). The direction of longitude l and latitude p (p from
// -pi/2 at the top) is (cos p cos l, -sin p, -cos p sin l), so the centre of the panorama
// looks along +X and the faces come out in the cube sampler's order +X, -X, +Y, -Y, +Z, -Z.
//
// Only rgb32f panoramas are resampled; targets take rgb32f, rgb16f or rgba16f pixels. The
// functions keep no state and may run on several threads at once; the caller owns every image
// they return.
#include <cstdint>
#include <vector>

struct CpuImage;

// Face size of the cube conversion, the largest a panorama gets.
inline constexpr uint32_t kEnvmapFaceSize = 1024;

// The face size a panorama's cube needs: eight face texels for each panorama texel along the
// equator (a quarter turn of width / 4 texels), rounded up to a power of two, from 16 to
// kEnvmapFaceSize. A 64 x 32 panorama gets 128 x 128 faces, one of 512 or wider the largest.
uint32_t EnvmapFaceSizeFor(const CpuImage* panorama);
// Six faceSize x faceSize faces (rgba16f for rgb32f and rgba32f panoramas, else the panorama's
// type), computed on `threads` threads (0: every hardware thread; the calling thread is one of
// them). Timed under "ConvertEqurectToCubemap:1024x1024". Six null entries for a null panorama;
// a face that cannot be made stays null.
std::vector<CpuImage*> ConvertEqurectToCubemap(const CpuImage* panorama, unsigned threads = 0,
                                               uint32_t faceSize = kEnvmapFaceSize);
// Face `face` (0 to 5) of the conversion; null when it cannot be made.
CpuImage* ConvertEqurectToCubemapFace(const CpuImage* panorama, int face, uint32_t faceSize = kEnvmapFaceSize);
// Fills rows 0 .. rows - 1, columns 0 .. width - 1 of `target` with bilinear samples of
// `source` at the positions in `coords` (width x rows pairs (x, y) in source pixels, row-major).
// False (and a report) for a source that is not rgb32f, a target type other than rgb32f,
// rgb16f and rgba16f, or a block larger than the target.
bool SampleEquirectBilinear(CpuImage* target, uint32_t width, uint32_t rows, const CpuImage* source,
                            const float* coords);
// A 64-pixel-wide preview of `rows` rows (callers pass height x 64 / width), at most 256 rows
// (more is reported and bounded); null when it cannot be made.
CpuImage* CreateEquirectThumbnail(const CpuImage* panorama, uint32_t rows);
