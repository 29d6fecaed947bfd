#pragma once
// The glTF reader under the scene loaders: Debian's tinygltf parses the file (JSON or GLB by its
// magic bytes) and loads its buffers ("data:" URIs and files next to the glTF file); this adapter
// adds the validation pass tinygltf does not do and the accessor reads the loaders use.
//
// After gltfValidate succeeds every index the loaders follow is in range, every accessor and
// sparse block lies inside its buffer view and buffer, index values are below the vertex count
// of their primitive, animation outputs match their inputs, joints name nodes and the node
// hierarchy is a forest. The readers still check what they read, so a file that skipped
// validation cannot make them read outside their buffers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tiny_gltf.h>

enum GltfResult : int {
  GltfSuccess = 0,
  GltfDataTooShort = 1,
  GltfUnknownFormat = 2,
  GltfInvalidJson = 3,
  GltfInvalidGltf = 4,
  GltfInvalidOptions = 5,
  GltfFileNotFound = 6,
  GltfIoError = 7,
  GltfOutOfMemory = 8,
};

// A JSON number as float: values beyond the float range become the largest float of their sign
// (a plain conversion of such a double is undefined), NaN stays NaN.
inline float gltfFloat(double value) {
  constexpr double kMax = 3.4028234663852886e38;
  return value > kMax ? float(kMax) : value < -kMax ? float(-kMax) : float(value);
}

// Most elements of an accessor without a buffer view (all zeros, or sparse values over zeros).
inline constexpr size_t kGltfMaxUnbackedElements = size_t(1) << 24;

struct GltfFile {
  tinygltf::Model model;
  std::string path;  // the full path it was read from
};

// Reads and parses a file (full path); buffers are loaded with it. `error` gets the reason.
GltfResult gltfParseFile(const std::string& fullPath, GltfFile& out, std::string& error);
// Parses bytes in memory; external files are looked up in `baseDir` (may be empty).
GltfResult gltfParseMemory(const uint8_t* bytes, size_t size, const std::string& baseDir, GltfFile& out,
                           std::string& error);
// The validation pass (see above). GltfInvalidGltf with the first fault in `error`.
GltfResult gltfValidate(const GltfFile& file, std::string& error);

// Floats per element of the accessor's type (SCALAR 1 ... MAT4 16); 0 for an unknown type.
int gltfComponentsOf(const tinygltf::Accessor& accessor);
// Every element as floats (normalized integers converted, sparse values applied), `components`
// floats per element (missing components 0). False when the accessor cannot be read.
bool gltfAccessorUnpackFloats(const GltfFile& file, const tinygltf::Accessor& accessor, float* out,
                              size_t elements, int components);
// Element `index` as up to `n` floats or unsigned integers. A sparse accessor or an element
// outside the accessor reads nothing (false); an accessor without a buffer view gives zeros.
bool gltfAccessorReadFloat(const GltfFile& file, const tinygltf::Accessor& accessor, size_t index, float* out,
                           int n);
bool gltfAccessorReadUint(const GltfFile& file, const tinygltf::Accessor& accessor, size_t index, uint32_t* out,
                          int n);
// An index value (element `index` of an integer scalar accessor); 0 when it cannot be read.
uint32_t gltfAccessorReadIndex(const GltfFile& file, const tinygltf::Accessor& accessor, size_t index);
