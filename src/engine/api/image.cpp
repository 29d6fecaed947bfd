// CPU images and the PNG and Radiance HDR readers.
//
//   imgCreate / imgConvert  - records and the 8-bit pixel conversions
//   PNG                     - libpng, one row buffer, rows converted as they arrive
//   Radiance HDR            - our own reader: header, resolution line, RLE scanlines
#include "engine/api/image.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/api/image_types.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/core/log.h"

namespace {
bool isDepthType(int type) { return type == 2 || type == 3 || type == 4; }
}  // namespace

CpuImage* imgCreate(uint32_t width, uint32_t height, int type) {
  uint64_t count = uint64_t(width) * uint64_t(height);
  if (count > 0xffffffffull) return nullptr;
  CpuImage* image = new (std::nothrow) CpuImage;
  if (!image) return nullptr;
  image->width = width;
  image->height = height;
  image->type = type;
  if (!isDepthType(type)) {
    uint64_t bytes = count * uint64_t(GFXAPI::imgBytesForImageType(type));
    image->pixels = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    if (!image->pixels) {
      delete image;
      return nullptr;
    }
  }
  return image;
}

void imgFree(CpuImage* image) {
  if (!image) return;
  std::free(image->pixels);
  delete image;
}

void imgConvert(const void* srcPixels, int srcType, void* dstPixels, int dstType, uint32_t count) {
  const uint8_t* s = static_cast<const uint8_t*>(srcPixels);
  uint8_t* d = static_cast<uint8_t*>(dstPixels);
  if (srcType == dstType) {
    std::memcpy(d, s, size_t(count) * size_t(GFXAPI::imgBytesForImageType(srcType)));
    return;
  }
  enum { RGBA8 = 1, RGB8 = 5, R8 = 10, RG8 = 13 };
  auto pair = [](int a, int b) { return a * 64 + b; };
  switch (pair(srcType, dstType)) {
    case pair(RGBA8, RGB8):
      for (uint32_t i = 0; i < count; ++i, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
      return;
    case pair(RGBA8, R8):
      for (uint32_t i = 0; i < count; ++i, s += 4, d += 1) d[0] = uint8_t((s[0] + s[1] + s[2]) / 3);
      return;
    case pair(RGBA8, RG8):
      for (uint32_t i = 0; i < count; ++i, s += 4, d += 2) d[0] = uint8_t((s[0] + s[1] + s[2]) / 3), d[1] = s[3];
      return;
    case pair(RGB8, RGBA8):
      for (uint32_t i = 0; i < count; ++i, s += 3, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      return;
    case pair(RGB8, R8):
      for (uint32_t i = 0; i < count; ++i, s += 3, d += 1) d[0] = uint8_t((s[0] + s[1] + s[2]) / 3);
      return;
    case pair(RGB8, RG8):
      for (uint32_t i = 0; i < count; ++i, s += 3, d += 2) d[0] = uint8_t((s[0] + s[1] + s[2]) / 3), d[1] = 255;
      return;
    case pair(R8, RGBA8):
      for (uint32_t i = 0; i < count; ++i, s += 1, d += 4) d[0] = d[1] = d[2] = s[0], d[3] = 255;
      return;
    case pair(R8, RGB8):
      for (uint32_t i = 0; i < count; ++i, s += 1, d += 3) d[0] = d[1] = d[2] = s[0];
      return;
    default:
      LOG_ERROR_AS("imgConvert", "Unsupported image format:format:0x%x , dstFormat:%0x\n", srcType, dstType);
  }
}

// ---------------------------------------------------------------------------------------------
// PNG

namespace {

struct PngSource {
  DataFile* file = nullptr;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t offset = 0;
  const char* error = nullptr;  // why decoding stopped (static text, or libpng's own message)
  char libpngMessage[128] = {};

  size_t read(void* out, size_t count) {
    if (file) return size_t(dataFileRead(file, out, int(count)));
    size_t n = count < size - offset ? count : size - offset;
    std::memcpy(out, bytes + offset, n);
    offset += n;
    return n;
  }
};

void pngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->read(out, count) != count) png_error(png, "read past the end of the file");
}

// Decoding errors keep libpng's message and jump back to the set-up point; warnings are dropped.
void pngError(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  if (source && !source->error) {
    std::snprintf(source->libpngMessage, sizeof(source->libpngMessage), "%s", message ? message : "libpng error");
    source->error = source->libpngMessage;
  }
  png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// Stops decoding with a reason of our own (a static text).
[[noreturn]] void pngFail(png_structp png, PngSource& source, const char* reason) {
  if (!source.error) source.error = reason;
  png_longjmp(png, 1);
}

CpuImage* decodePng(PngSource& source) {
  static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  uint8_t header[8];
  if (source.read(header, 8) != 8 || std::memcmp(header, signature, 8) != 0) {
    source.error = "not a PNG file (no PNG signature)";
    return nullptr;
  }

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngError, pngWarning);
  if (!png) {
    source.error = "out of memory";
    return nullptr;
  }
  png_infop info = png_create_info_struct(png);
  png_infop endInfo = info ? png_create_info_struct(png) : nullptr;
  if (!info || !endInfo) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    source.error = "out of memory";
    return nullptr;
  }
  // Locals touched after setjmp must be volatile to survive the jump.
  CpuImage* volatile image = nullptr;
  png_bytep volatile row = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    imgFree(image);
    std::free(row);
    png_destroy_read_struct(&png, &info, &endInfo);
    return nullptr;
  }
  png_set_read_fn(png, &source, pngRead);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, &compression, &filter);
  // Rows of an interlaced file arrive in passes: not supported.
  if (interlace != PNG_INTERLACE_NONE) pngFail(png, source, "interlaced PNG files are not supported");

  // Layouts beyond 8-bit grey/RGB/RGBA and 16-bit grey are expanded to 8-bit rgba8 (palette
  // colours, grey with alpha, 16-bit colour) or to 8-bit grey (grey below 8 bits).
  int type = 1;  // rgba8
  bool grey = colorType == PNG_COLOR_TYPE_GRAY;
  if (grey && bitDepth == 16) {
    type = 11;  // r16f
  } else if (grey) {
    if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    type = 10;  // r8
  } else {
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (bitDepth == 16) png_set_strip_16(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  }
  png_read_update_info(png, info);

  image = imgCreate(width, height, type);
  if (!image) pngFail(png, source, "the image is too large to allocate");
  size_t rowBytes = png_get_rowbytes(png, info);
  size_t needed = size_t(width) * (type == 11 ? 2 : type == 10 ? 1 : 4);
  if (rowBytes < needed) pngFail(png, source, "unexpected row layout");
  row = static_cast<png_bytep>(std::malloc(rowBytes));
  if (!row) pngFail(png, source, "out of memory");
  size_t pitch = size_t(width) * size_t(GFXAPI::imgBytesForImageType(type));
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(png, row, nullptr);
    uint8_t* out = image->pixels + pitch * y;
    if (type == 11) {
      uint16_t* half = reinterpret_cast<uint16_t*>(out);
      for (png_uint_32 x = 0; x < width; ++x) {
        unsigned sample = (unsigned(row[2 * x]) << 8) | row[2 * x + 1];
        half[x] = FloatToHalf(float(sample) / 65535.0f);
      }
    } else {
      imgConvert(row, type == 10 ? 10 : 1, out, type, width);
    }
  }
  std::free(row);
  CpuImage* result = image;
  png_destroy_read_struct(&png, &info, &endInfo);
  return result;
}

// Decodes and reports a failure with what was read (a path, or a description) and why.
CpuImage* decodePngReported(PngSource& source, const char* what) {
  CpuImage* image = decodePng(source);
  if (!image)
    LOG_ERROR_AS("imgLoadPNG", "Unable to decode PNG <%s>: %s", what, source.error ? source.error : "unknown error");
  return image;
}

}  // namespace

CpuImage* imgLoadPNGMemory(const void* bytes, size_t size) {
  if (!bytes) return nullptr;
  PngSource source;
  source.bytes = static_cast<const uint8_t*>(bytes);
  source.size = size;
  return decodePngReported(source, "image in memory");
}

CpuImage* GFXAPI::imgLoad(const char* path) {
  DataFile* file = dataFileOpen(path);
  if (!file) {
    LOG_ERROR_AS("GFXAPI::imgLoad", "Failed to open file <%s>", path);
    return nullptr;
  }
  PngSource source;
  source.file = file;
  CpuImage* image = decodePngReported(source, path);
  dataFileClose(file);
  return image;
}

// ---------------------------------------------------------------------------------------------
// Radiance HDR

namespace {

struct HdrReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool endReached = false;  // a read wanted bytes past the end of the file
  bool byte(uint8_t& out) {
    if (pos >= size) {
      endReached = true;
      return false;
    }
    out = data[pos++];
    return true;
  }
  // True when `count` more bytes are there; marks the end as reached otherwise.
  bool has(size_t count) {
    if (pos + count <= size) return true;
    endReached = true;
    return false;
  }
};

// Old (or run-length of repeated pixels) form: pixels of four bytes.
bool hdrOldScanline(HdrReader& in, uint8_t* pixels, int count, bool havePrevious) {
  int written = 0;
  int shift = 0;
  while (written < count) {
    if (!in.has(4)) return false;
    const uint8_t* p = in.data + in.pos;
    in.pos += 4;
    if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
      if (written == 0 && !havePrevious) return false;  // nothing to repeat
      // With havePrevious the pixel before `pixels` is the scanline's first pixel.
      uint64_t repeat = shift < 32 ? uint64_t(p[3]) << shift : ~0ull;
      const uint8_t* prev = pixels + (written - 1) * 4;
      if (repeat > uint64_t(count - written)) return false;
      for (uint64_t r = 0; r < repeat; ++r, ++written) std::memcpy(pixels + written * 4, prev, 4);
      shift += 8;
    } else {
      std::memcpy(pixels + written * 4, p, 4);
      ++written;
      shift = 0;
    }
  }
  return true;
}

bool hdrScanline(HdrReader& in, uint8_t* pixels, int count) {
  if (count < 8 || count > 32767) return hdrOldScanline(in, pixels, count, false);
  if (!in.has(4)) return false;
  const uint8_t* h = in.data + in.pos;
  if (h[0] != 2) return hdrOldScanline(in, pixels, count, false);
  if (h[1] != 2 || (h[2] & 0x80)) {
    // Those four bytes are the first pixel of an old-form scanline.
    std::memcpy(pixels, h, 4);
    in.pos += 4;
    return hdrOldScanline(in, pixels + 4, count - 1, true);
  }
  in.pos += 4;
  for (int c = 0; c < 4; ++c) {
    int x = 0;
    while (x < count) {
      uint8_t code;
      if (!in.byte(code)) return false;
      if (code > 128) {
        int run = code - 128;
        uint8_t value;
        if (!in.byte(value) || run > count - x) return false;
        for (int r = 0; r < run; ++r) pixels[(x++) * 4 + c] = value;
      } else if (code > 0) {
        if (code > count - x || !in.has(code)) return false;
        for (int r = 0; r < code; ++r) pixels[(x++) * 4 + c] = in.data[in.pos++];
      }
    }
  }
  return in.pos <= in.size;
}

}  // namespace

CpuImage* GFXAPI::imgLoadTypeHDR(const char* path, int type) {
  size_t size = 0;
  uint8_t* data = reinterpret_cast<uint8_t*>(dataLoadFile(path, &size));
  if (!data || size == 0) {
    std::free(data);
    return nullptr;
  }
  auto fail = [&]() -> CpuImage* {
    LOG_ERROR_AS("GFXAPI::imgLoadTypeHDR", "Unable to read <%s> ", path);
    std::free(data);
    return nullptr;
  };
  if (size < 10 || std::memcmp(data, "#?RADIANCE", 10) != 0) return fail();

  // The header ends at the first empty line.
  size_t pos = 11;
  bool found = false;
  for (; pos + 1 < size; ++pos) {
    if (data[pos] == '\n' && data[pos + 1] == '\n') {
      pos += 2;
      found = true;
      break;
    }
  }
  if (!found) return fail();
  char line[256];
  size_t n = 0;
  while (pos < size && data[pos] != '\n') {
    if (n + 1 >= sizeof(line)) return fail();
    line[n++] = char(data[pos++]);
  }
  if (pos >= size) return fail();
  line[n] = 0;
  ++pos;
  long height = 0, width = 0;
  char tail = 0;
  if (std::sscanf(line, "-Y %ld +X %ld%c", &height, &width, &tail) != 2) return fail();
  if (height <= 0 || width <= 0 || height > 32768 || width > 32768) return fail();
  // Nothing is allocated for pixels the file cannot hold: every scanline takes at least one
  // pixel of four bytes plus the repeat pixels that fill it (one repeat covers up to 255
  // pixels, two up to 65535), whichever form it is written in.
  const uint64_t leastScanline = width == 1 ? 4 : width <= 256 ? 8 : 12;
  const uint64_t leastBytes = leastScanline * uint64_t(height);
  if (leastBytes > size - pos) {
    LOG_ERROR_AS("GFXAPI::imgLoadTypeHDR",
                 "Unable to read <%s> (a %ld x %ld image takes at least %llu bytes of pixels, the file has %llu)",
                 path, width, height, (unsigned long long)leastBytes, (unsigned long long)(size - pos));
    std::free(data);
    return nullptr;
  }

  CpuImage* image = imgCreate(uint32_t(width), uint32_t(height), type);
  if (!image) {
    LOG_ERROR_AS("GFXAPI::imgLoadTypeHDR", "Unable to allocate image_data while loading <%s> ", path);
    std::free(data);
    return nullptr;
  }
  // Pixels are decoded straight into the image (rgb32f); other types keep their zeroed pixels,
  // but the scanlines are still read, so a cut file is refused whatever the type.
  std::vector<uint8_t> scan(size_t(width) * 4);
  HdrReader in{data, size, pos};
  for (long y = 0; y < height; ++y) {
    if (!hdrScanline(in, scan.data(), int(width))) {
      if (in.endReached) {
        LOG_ERROR_AS("GFXAPI::imgLoadTypeHDR", "Unable to read <%s> (the file ends in row %ld of %ld)", path, y + 1,
                     height);
        imgFree(image);
        std::free(data);
        return nullptr;
      }
      // A damaged scanline ends the decoding; the rows from there on stay black.
      LOG_WARN_AS("GFXAPI::imgLoadTypeHDR", "Damaged scanline in <%s>: rows %ld to %ld are left black", path, y + 1,
                  height);
      break;
    }
    if (type != 6) continue;
    float* out = reinterpret_cast<float*>(image->pixels) + size_t(y) * size_t(width) * 3;
    for (long x = 0; x < width; ++x) {
      const uint8_t* p = scan.data() + x * 4;
      float scale = float(std::pow(2.0, double(int(p[3]) - 128)));
      out[x * 3 + 0] = float(p[0]) / 256.0f * scale;
      out[x * 3 + 1] = float(p[1]) / 256.0f * scale;
      out[x * 3 + 2] = float(p[2]) / 256.0f * scale;
    }
  }
  std::free(data);
  return image;
}
