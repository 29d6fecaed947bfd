// Equirectangular panoramas: cube faces, thumbnails, the bilinear resampler.
#include "engine/api/envmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/core/half.h"
#include "engine/core/log.h"
#include "engine/core/timer.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// Longitude and latitude offsets of the faces.
constexpr float kFaceOffsets[6][2] = {
    {0, 0}, {kPi, 0}, {0, -kPi / 2}, {0, kPi / 2}, {-kPi / 2, 0}, {kPi / 2, 0},
};

// Panoramas of 32-bit floats, with or without alpha, get half-float RGBA images, and any other
// type is passed through unchanged; the sampler below then accepts only rgb32f, rgb16f and rgba16f
// targets.
int faceTypeFor(int panoramaType) {
  return panoramaType == IMAGE_TYPE_RGB32F || panoramaType == IMAGE_TYPE_RGBA32F ? IMAGE_TYPE_RGBA16F : panoramaType;
}

// Runs task(0) .. task(count - 1) on `threads` threads, the calling one included, and returns
// when all are done. Threads that cannot be started leave their share to the others.
void runTasks(int count, unsigned threads, const std::function<void(int)>& task) {
  std::atomic<int> next{0};
  auto worker = [&] {
    // The atomic post-increment gives each index to exactly one worker, and a worker stops once
    // the counter reaches count.
    for (int i = next++; i < count; i = next++) task(i);
  };
  std::vector<std::thread> pool;
  // The calling thread is one of the workers, so at most count - 1 threads are started, and none
  // when threads is 0 or 1.
  for (unsigned t = 1; t < threads && (int)t < count; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error& e) {
      LOG_WARN_AS("ConvertEqurectToCubemap", "Could not start a worker thread (%s); going on with %u", e.what(),
                  (unsigned)pool.size() + 1);
      break;
    }
  }
  // The caller works too, so every task still runs even when no thread could be started.
  worker();
  // The threads are joined before returning because the worker lambda refers to `next` and `task`
  // on this stack.
  for (std::thread& t : pool) t.join();
}

}  // namespace

bool SampleEquirectBilinear(CpuImage* target, uint32_t width, uint32_t rows, const CpuImage* source,
                            const float* coords) {
  if (!target || !target->pixels || !source || !source->pixels || !coords) return false;
  if (source->type != IMAGE_TYPE_RGB32F) {
    LOG_ERROR("Panorama of type %s cannot be resampled; only rgb32f",
              GFXAPI::imgGetInternalImageTypeName(source->type));
    return false;
  }
  const int type = target->type;
  if (type != IMAGE_TYPE_RGB32F && type != IMAGE_TYPE_RGB16F && type != IMAGE_TYPE_RGBA16F) {
    LOG_ERROR("Resampling into an image of type %s is not supported", GFXAPI::imgGetInternalImageTypeName(type));
    return false;
  }
  // Output rows are laid out with the target's full width as the stride, so a smaller region is
  // written into the top-left corner.
  if (width > target->width || rows > target->height) {
    LOG_ERROR("Resampling %ux%u pixels into an image of %ux%u; refused", width, rows, target->width,
              target->height);
    return false;
  }
  const uint32_t W = source->width, H = source->height;
  if (!W || !H) return false;
  const float* src = reinterpret_cast<const float*>(source->pixels);
  // The source holds three floats per pixel, row after row.
  auto P = [&](uint32_t x, uint32_t y, int c) { return src[(size_t(y) * W + x) * 3 + c]; };
  const size_t bpp = size_t(GFXAPI::imgBytesForImageType(type));
  std::vector<float> row(size_t(width) * 3);
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < width; ++i) {
      const float* xy = coords + (size_t(j) * width + i) * 2;
      // Positions outside the panorama are held to its edge.
      const float x = std::clamp(xy[0], 0.0f, float(W - 1));
      const float y = std::clamp(xy[1], 0.0f, float(H - 1));
      // For x = 3.7 with W = 5 this gives x0 = 3, fx = 0.7 and x1 = 4; at the clamped edge x = 4,
      // both x0 and x1 are 4 and fx is 0.
      const uint32_t x0 = std::min(uint32_t(x), W - 1), y0 = std::min(uint32_t(y), H - 1);
      const float fx = x - float(x0), fy = y - float(y0);
      const uint32_t x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
      for (int c = 0; c < 3; ++c)
        row[size_t(i) * 3 + c] = ((1 - fx) * P(x0, y0, c) + fx * P(x1, y0, c)) * (1 - fy) +
                                 ((1 - fx) * P(x0, y1, c) + fx * P(x1, y1, c)) * fy;
    }
    uint8_t* out = target->pixels + size_t(j) * target->width * bpp;
    for (uint32_t i = 0; i < width; ++i) {
      const float* c = &row[size_t(i) * 3];
      if (type == IMAGE_TYPE_RGB32F) {
        std::memcpy(out + i * bpp, c, 12);
      } else {
        // Three channels are converted to half precision, with 0x3c00 (half 1.0) as alpha; copying
        // bpp bytes keeps that alpha only when the type's pixel has room for four halves.
        uint16_t h[4] = {FloatToHalf(c[0]), FloatToHalf(c[1]), FloatToHalf(c[2]), 0x3c00};
        std::memcpy(out + i * bpp, h, bpp);
      }
    }
  }
  return true;
}

uint32_t EnvmapFaceSizeFor(const CpuImage* panorama) {
  uint32_t size = 16;
  // The wanted size is twice the panorama width, rounded down to a multiple of 8: a width of 102
  // gives 25 * 8 = 200, so the loop goes 16, 32, ... 256 if kEnvmapFaceSize allows it; a null
  // panorama asks for kEnvmapFaceSize itself.
  const uint64_t wanted = panorama ? uint64_t(panorama->width) / 4 * 8 : kEnvmapFaceSize;
  while (size < kEnvmapFaceSize && size < wanted) size *= 2;
  return size;
}

CpuImage* ConvertEqurectToCubemapFace(const CpuImage* panorama, int face, uint32_t faceSize) {
  if (!panorama || face < 0 || face > 5 || faceSize == 0) return nullptr;
  const uint32_t N = faceSize;
  CpuImage* image = imgCreate(N, N, faceTypeFor(panorama->type));
  if (!image) return nullptr;
  std::vector<float> coords;
  try {
    coords.resize(size_t(N) * N * 2);
  } catch (const std::bad_alloc&) {
    imgFree(image);
    return nullptr;
  }
  // Both values are sqrt(2)/2, so each face spans a plane at distance c where a = ±s is 45 degrees
  // off its centre.
  const float s = std::sin(kPi / 4), c = std::cos(kPi / 4);
  const float lon0 = kFaceOffsets[face][0], lat0 = kFaceOffsets[face][1];
  const float W1 = float(panorama->width) - 1, H1 = float(panorama->height) - 1;
  for (uint32_t j = 0; j < N; ++j) {
    for (uint32_t i = 0; i < N; ++i) {
      // Texel corners: a runs from -s to s (1 - 2/N).
      const float a = (float(i) / float(N) - 0.5f) * 2 * s;
      const float b = (float(j) / float(N) - 0.5f) * 2 * s;
      float lon, lat;
      // Side faces take longitude straight from a, and latitude from b scaled by cos(lonLocal);
      // the top and bottom faces instead measure the angle from the pole by rho, the distance from
      // the face centre.
      if (lat0 == 0) {
        const float lonLocal = std::atan2(a, c);
        lon = lonLocal + lon0;
        lat = std::atan2(b * std::cos(lonLocal), c);
      } else {
        const float rho = std::sqrt(a * a + b * b);
        if (lat0 > 0) {
          lat = kPi / 2 - std::atan2(rho, c);
          lon = std::atan2(b, a);
        } else {
          lat = std::atan2(rho, c) - kPi / 2;
          lon = std::atan2(-b, a);
        }
      }
      // u and v are longitude and latitude scaled to [-1, 1]; crossing a pole folds v back and
      // adds half a turn (u + 1) to the longitude.
      float v = lat / (kPi / 2), u = lon / kPi;
      while (v < -1) { v += 2; u += 1; }
      while (v > 1) { v -= 2; u += 1; }
      while (u < -1) u += 2;
      while (u > 1) u -= 2;
      float* xy = &coords[(size_t(j) * N + i) * 2];
      // u = -1 maps to column 0 and u = 1 to column W - 1, with rows mapped the same way.
      xy[0] = W1 * (u * 0.5f + 0.5f);
      xy[1] = H1 * (v * 0.5f + 0.5f);
    }
  }
  if (!SampleEquirectBilinear(image, N, N, panorama, coords.data())) {
    imgFree(image);
    return nullptr;
  }
  return image;
}

std::vector<CpuImage*> ConvertEqurectToCubemap(const CpuImage* panorama, unsigned threads, uint32_t faceSize) {
  ScopedTimer timer("ConvertEqurectToCubemap:1024x1024");
  // Six null slots are made up front, and a face that fails stays null, so callers must check each
  // slot on its own.
  std::vector<CpuImage*> faces(6, nullptr);
  if (!panorama) return faces;
  // A thread count of 0 means one thread per hardware thread, and at least 1.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Each task writes only its own slot.
  runTasks(6, threads, [&](int k) { faces[size_t(k)] = ConvertEqurectToCubemapFace(panorama, k, faceSize); });
  return faces;
}

CpuImage* CreateEquirectThumbnail(const CpuImage* panorama, uint32_t rows) {
  if (!panorama || rows == 0) return nullptr;
  constexpr uint32_t kWidth = 64;
  // A preview, not the panorama: a very tall one (a thin strip of sky) keeps its top and bottom
  // in at most four widths of rows.
  constexpr uint32_t kMaxRows = 4 * kWidth;
  if (rows > kMaxRows) {
    LOG_WARN_AS("CreateEquirectThumbnail", "A preview of %u rows was asked for a %ux%u panorama; it gets %u", rows,
                panorama->width, panorama->height, kMaxRows);
    rows = kMaxRows;
  }
  CpuImage* image = imgCreate(kWidth, rows, faceTypeFor(panorama->type));
  if (!image) return nullptr;
  std::vector<float> coords(size_t(kWidth) * rows * 2);
  // Samples are spaced evenly from 0 and never land on the far edge: a 1024-wide panorama gives
  // stepX = 16 and samples columns 0 to 1008.
  const float stepX = float(panorama->width) / float(kWidth), stepY = float(panorama->height) / float(rows);
  float y = 0;
  for (uint32_t i = 0; i < rows; ++i, y += stepY) {
    float x = 0;
    for (uint32_t j = 0; j < kWidth; ++j, x += stepX) {
      coords[(size_t(i) * kWidth + j) * 2] = x;
      coords[(size_t(i) * kWidth + j) * 2 + 1] = y;
    }
  }
  if (!SampleEquirectBilinear(image, kWidth, rows, panorama, coords.data())) {
    imgFree(image);
    return nullptr;
  }
  return image;
}
