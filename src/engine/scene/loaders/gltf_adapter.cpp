// The glTF adapter: parsing through tinygltf, the validation pass and the accessor reads.
//
// Sections: file access through the data layer; accessor spans and component reads;
// parsing; validation; accessor reads.
#include "engine/scene/loaders/gltf_adapter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/core/data.h"

namespace {

// Images are decoded by the scene loader (PNG from buffer views, files through the data
// layer); the parser only keeps where they are. The bytes of a "data:" URI are kept in the
// image, the one place they exist.
bool keepImageUndecoded(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                        const unsigned char* bytes, int size, void*) {
  // Copies the bytes into the image only when it names neither a URI nor a buffer view and bytes
  // were given; returning true lets parsing go on for every image.
  if (image->uri.empty() && image->bufferView < 0 && bytes && size > 0) image->image.assign(bytes, bytes + size);
  return true;
}

// Every file the parser reads (buffers, images) goes through the data layer, which refuses what
// is not a regular file (a folder, a FIFO) instead of blocking or throwing. Paths are used as
// written: nothing in a URI is expanded. Only files inside the asset folder are read: the
// parser joins a URI to the glTF file's folder, and a URI that climbs out of the asset folder is
// refused by name. The parser's second place to look, the working folder, is never searched.
bool underAssetBase(const std::string& path) {
  // A plain prefix test against the asset folder's full path; insideAssets adds a check on the
  // rest of the path.
  const std::string base = dataFullPath("");
  return path.compare(0, base.size(), base) == 0;
}
bool insideAssets(const std::string& path) {
  // The && keeps substr from running on a path that does not begin with the base folder;
  // dataJoinedPathIsInsideAssets judges only the part after it.
  return underAssetBase(path) && dataJoinedPathIsInsideAssets(path.substr(dataFullPath("").size()));
}
bool fsFileExists(const std::string& path, void*) {
  // There are three outcomes. A path outside the base folder counts as missing. A path under it
  // that climbs out counts as found, so the parser goes on to fsReadWholeFile, which reports the
  // refusal. Otherwise the path must fit kDataMaxPath and stat must succeed.
  if (!underAssetBase(path)) return false;
  if (!insideAssets(path)) return true;  // found, so that the read below names the refusal
  struct stat st;
  return path.size() <= kDataMaxPath && stat(path.c_str(), &st) == 0;
}
std::string fsExpandFilePath(const std::string& path, void*) { return path; }
bool fsReadWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void*) {
  if (!insideAssets(path)) {
    // Messages are appended, each ending in a newline, because the parser may collect several;
    // gltfParseMemory trims the trailing newlines.
    if (err) *err += "File <" + path + "> is not inside the asset folder\n";
    return false;
  }
  size_t size = 0;
  DataLoadError error;
  char* bytes = dataLoadFileAbsolute(path, &size, &error);
  // An empty file is a failure here too; std::free runs on both paths because bytes may be
  // non-null with size 0.
  if (!bytes || size == 0) {
    if (err) *err += "File <" + path + "> cannot be read: " + (bytes ? std::string("the file is empty") : error.reason) + "\n";
    std::free(bytes);
    return false;
  }
  out->assign(bytes, bytes + size);
  std::free(bytes);
  return true;
}
bool fsWriteWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  // Always fails, with a message.
  if (err) *err += "the glTF reader writes no file\n";
  return false;
}

// Required extensions the loaders can do without: what they change is read by none of them
// (materials, texture transforms, lights) or is read as plain accessors (quantized attributes).
bool extensionUnderstood(const std::string& name) {
  // Entries ending in '_' are prefixes, so "KHR_materials_" accepts any extension that begins with
  // it; the other entries must match the whole name.
  static const char* const kUnderstood[] = {"KHR_mesh_quantization", "KHR_texture_transform", "KHR_lights_punctual",
                                            "KHR_materials_", "KHR_texture_basisu", "EXT_texture_webp"};
  for (const char* known : kUnderstood) {
    const size_t n = std::strlen(known);
    if (known[n - 1] == '_' ? name.compare(0, n, known) == 0 : name == known) return true;
  }
  return false;
}

// 0 marks an unknown component type; accessorSpan and sparseSpans refuse it.
int componentSize(int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
      return 4;
    default:
      return 0;
  }
}

bool isIntegerType(int componentType) {
  // All six non-float types with a known size count as integers, signed ones included.
  return componentType != TINYGLTF_COMPONENT_TYPE_FLOAT && componentSize(componentType) > 0;
}

// count elements of `element` bytes, `stride` apart, from `offset` fit within `limit` bytes.
bool fits(size_t offset, size_t count, size_t stride, size_t element, size_t limit) {
  // A count of 0 needs only the offset within limit. Otherwise the last element must end by limit,
  // tested by division so that no product can overflow. For offset 4, count 3, stride 12, element
  // 12, limit 40: 2 <= (40 - 4 - 12) / 12 = 2, so it fits; with limit 39, 23 / 12 = 1 and it
  // fails. A stride of 0 is read as 1 to avoid dividing by zero.
  if (count == 0) return offset <= limit;
  if (offset > limit || element > limit - offset) return false;
  return (count - 1) <= (limit - offset - element) / std::max<size_t>(stride, 1);
}

// Where an accessor's elements lie; base null for an accessor without a buffer view.
struct Span {
  const uint8_t* base = nullptr;
  // Bytes from one element's start to the next; once accessorSpan succeeds, it is never below the
  // element size.
  size_t stride = 0;
  size_t count = 0;
  int componentType = 0;
  int components = 0;
  bool normalized = false;
};

// The bytes of a buffer view, checked; null when the view or its buffer is out of range.
const uint8_t* viewBytes(const tinygltf::Model& m, int viewIndex, size_t& length, size_t& stride) {
  // The view index and buffer index are checked before indexing, and the whole view must lie
  // inside its buffer's data.
  if (viewIndex < 0 || size_t(viewIndex) >= m.bufferViews.size()) return nullptr;
  const tinygltf::BufferView& view = m.bufferViews[size_t(viewIndex)];
  if (view.buffer < 0 || size_t(view.buffer) >= m.buffers.size()) return nullptr;
  const std::vector<unsigned char>& data = m.buffers[size_t(view.buffer)].data;
  if (!fits(view.byteOffset, 1, 1, view.byteLength, data.size())) return nullptr;
  length = view.byteLength;
  // The raw byteStride, where 0 means packed; accessorSpan turns 0 into the element size.
  stride = view.byteStride;
  return data.data() + view.byteOffset;
}

bool accessorSpan(const tinygltf::Model& m, const tinygltf::Accessor& a, Span& out, std::string* why = nullptr) {
  // Reset first so that a failed call leaves no stale base pointer.
  out = Span{};
  out.count = a.count;
  out.componentType = a.componentType;
  out.components = gltfComponentsOf(a);
  out.normalized = a.normalized;
  const size_t size = size_t(componentSize(a.componentType));
  if (size == 0 || out.components == 0) {
    if (why) *why = "an unknown component type or element type";
    return false;
  }
  const size_t element = size * size_t(out.components);
  // With no buffer view this succeeds with base null, and the readers give zeros for every
  // element.
  if (a.bufferView < 0) return true;
  size_t length = 0, stride = 0;
  const uint8_t* bytes = viewBytes(m, a.bufferView, length, stride);
  if (!bytes) {
    if (why) *why = "its buffer view is out of range or outside its buffer";
    return false;
  }
  // For a packed view, a VEC3 of FLOAT has an element of 3 * 4 = 12 bytes, so stride becomes 12.
  if (stride == 0) stride = element;
  if (stride < element) {
    if (why) *why = "its buffer view's stride is smaller than an element";
    return false;
  }
  // The accessor's offset is relative to the view, so it is checked against the view's length, not
  // the buffer's.
  if (!fits(a.byteOffset, a.count, stride, element, length)) {
    if (why) *why = "its elements run past the end of its buffer view";
    return false;
  }
  out.base = bytes + a.byteOffset;
  out.stride = stride;
  return true;
}

float componentFloat(const uint8_t* p, int type, bool normalized) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      int8_t v;
      // memcpy reads the value even when p is not aligned for the type.
      std::memcpy(&v, p, 1);
      // Signed normalized values are divided by the positive maximum and clamped at -1, since -128
      // / 127 is about -1.008.
      return normalized ? std::max(float(v) / 127.0f, -1.0f) : float(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return normalized ? float(*p) / 255.0f : float(*p);
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? std::max(float(v) / 32767.0f, -1.0f) : float(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? float(v) / 65535.0f : float(v);
    }
    case TINYGLTF_COMPONENT_TYPE_INT: {
      int32_t v;
      std::memcpy(&v, p, 4);
      // Signed 32-bit values are returned as they are, whether normalized or not.
      return float(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      // The division is done in double so the 32-bit value keeps its precision before the result
      // is narrowed to float.
      return normalized ? float(double(v) / 4294967295.0) : float(v);
    }
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default:
      return 0.0f;
  }
}

uint32_t componentUint(const uint8_t* p, int type) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      int8_t v;
      std::memcpy(&v, p, 1);
      // Signed types are sign-extended, so a BYTE of -1 becomes 0xFFFFFFFF and then fails any
      // index check against a smaller count.
      return uint32_t(int32_t(v));
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return *p;
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return uint32_t(int32_t(v));
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      // INT and UNSIGNED_INT both return the raw 32 bits.
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default:
      return 0;
  }
}

// Reads element i into n floats; components past the accessor's own are 0, so a VEC2 read with n =
// 3 gives (u, v, 0). s.base must be non-null and i below s.count.
void readElementFloats(const Span& s, size_t i, float* out, int n) {
  const int size = componentSize(s.componentType);
  const uint8_t* p = s.base + i * s.stride;
  for (int c = 0; c < n; ++c) out[c] = c < s.components ? componentFloat(p + c * size, s.componentType, s.normalized) : 0.0f;
}

// The sparse block of an accessor: its index and value spans, checked.
bool sparseSpans(const tinygltf::Model& m, const tinygltf::Accessor& a, Span& indices, Span& values,
                 std::string* why = nullptr) {
  // Clamped so that the size_t cast cannot turn a negative count into a huge one; counts below 1
  // are refused on the next line.
  const size_t count = size_t(std::max(a.sparse.count, 0));
  if (a.sparse.count < 1 || count > a.count) {
    if (why) *why = "its sparse count is not between 1 and its count";
    return false;
  }
  const int indexType = a.sparse.indices.componentType;
  if (indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
      indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
    if (why) *why = "its sparse indices are not unsigned integers";
    return false;
  }
  size_t length = 0, stride = 0;
  const uint8_t* ib = viewBytes(m, a.sparse.indices.bufferView, length, stride);
  const size_t isize = size_t(componentSize(indexType));
  // Sparse indices are read as packed: the view's own stride is not used, so the stride equals the
  // index size. A negative offset is refused before its cast to size_t.
  if (!ib || a.sparse.indices.byteOffset < 0 || !fits(size_t(a.sparse.indices.byteOffset), count, isize, isize, length)) {
    if (why) *why = "its sparse indices lie outside their buffer view";
    return false;
  }
  indices = Span{ib + a.sparse.indices.byteOffset, isize, count, indexType, 1, false};
  // length and stride are reused for the values view, whose stride is likewise ignored; the values
  // are packed at one element apart.
  const uint8_t* vb = viewBytes(m, a.sparse.values.bufferView, length, stride);
  const size_t element = size_t(componentSize(a.componentType)) * size_t(gltfComponentsOf(a));
  if (!vb || element == 0 || a.sparse.values.byteOffset < 0 ||
      !fits(size_t(a.sparse.values.byteOffset), count, element, element, length)) {
    if (why) *why = "its sparse values lie outside their buffer view";
    return false;
  }
  values = Span{vb + a.sparse.values.byteOffset, element, count, a.componentType, gltfComponentsOf(a), a.normalized};
  return true;
}

// Sets the message and gives GltfInvalidGltf, so each validation failure is a single return.
GltfResult fail(std::string& error, const std::string& why) {
  error = why;
  return GltfInvalidGltf;
}

std::string dirOf(const std::string& path) {
  // "models/duck.gltf" gives "models"; a name with no slash gives the empty string.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

int gltfComponentsOf(const tinygltf::Accessor& accessor) {
  // Components per element: MAT2 counts as 4, MAT3 as 9 and MAT4 as 16; 0 marks an unknown type.
  switch (accessor.type) {
    case TINYGLTF_TYPE_SCALAR:
      return 1;
    case TINYGLTF_TYPE_VEC2:
      return 2;
    case TINYGLTF_TYPE_VEC3:
      return 3;
    case TINYGLTF_TYPE_VEC4:
    case TINYGLTF_TYPE_MAT2:
      return 4;
    case TINYGLTF_TYPE_MAT3:
      return 9;
    case TINYGLTF_TYPE_MAT4:
      return 16;
    default:
      return 0;
  }
}

GltfResult gltfParseMemory(const uint8_t* bytes, size_t size, const std::string& baseDir, GltfFile& out,
                           std::string& error) {
  // Cleared first so that every failure below leaves an empty model.
  out.model = tinygltf::Model();
  if (size < 4 || !bytes) {
    error = "the file is too short";
    return GltfDataTooShort;
  }
  // The parser takes the size as unsigned int, so larger inputs are refused before the cast.
  if (size > std::numeric_limits<unsigned int>::max()) {
    error = "the file is larger than 4 GiB";
    return GltfDataTooShort;
  }
  // A GLB is recognised by its four magic bytes; anything else is parsed as JSON text.
  const bool binary = std::memcmp(bytes, "glTF", 4) == 0;
  // A GLB shorter than 8 bytes has no version word to check and goes straight to the parser.
  if (binary && size >= 8) {
    uint32_t version = 0;
    // The version word is copied in host byte order.
    std::memcpy(&version, bytes + 4, 4);
    if (version != 2) {
      error = version == 1 ? "glTF 1.0 is not supported" : "GLB version " + std::to_string(version) + " is not supported";
      return GltfInvalidGltf;
    }
  }
  tinygltf::TinyGLTF parser;
  parser.SetImageLoader(keepImageUndecoded, nullptr);
  // All file access goes through the asset-folder callbacks above, so external buffers and images
  // follow the same rules as the main file.
  parser.SetFsCallbacks(tinygltf::FsCallbacks{fsFileExists, fsExpandFilePath, fsReadWholeFile, fsWriteWholeFile, nullptr});
  std::string err, warn;
  bool ok = false;
  // Exceptions from the parser become an ordinary failure that carries their message.
  try {
    if (binary)
      ok = parser.LoadBinaryFromMemory(&out.model, &err, &warn, bytes, unsigned(size), baseDir);
    else
      ok = parser.LoadASCIIFromString(&out.model, &err, &warn, reinterpret_cast<const char*>(bytes), unsigned(size),
                                      baseDir);
  } catch (const std::exception& e) {
    err = e.what();
    ok = false;
  } catch (...) {
    err = "the parser failed";
    ok = false;
  }
  // glTF 1.0 files parse into an empty model (their lists are objects, not arrays): said, not
  // loaded as nothing.
  const std::string version = out.model.asset.version;
  // Checked only after a successful parse. Any version other than 2.x, such as "1.0", is refused
  // with its own message instead of loading as an empty model.
  if (ok && version.compare(0, 2, "2.") != 0) {
    out.model = tinygltf::Model();
    error = version.compare(0, 1, "1") == 0 ? "glTF 1.0 is not supported"
                                             : "glTF version \"" + version + "\" is not supported";
    return GltfInvalidGltf;
  }
  if (!ok) {
    out.model = tinygltf::Model();
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    // The callbacks' trailing newlines have been trimmed above; an empty err still yields a
    // message.
    error = err.empty() ? "the file is not valid glTF" : err;
    // Text input that fails is reported as invalid JSON, and a GLB as invalid glTF.
    return binary ? GltfInvalidGltf : GltfInvalidJson;
  }
  return GltfSuccess;
}

GltfResult gltfParseFile(const std::string& fullPath, GltfFile& out, std::string& error) {
  // Set before reading, so out.path names the file even when loading fails.
  out.path = fullPath;
  size_t size = 0;
  DataLoadError failure;
  char* bytes = dataLoadFileAbsolute(fullPath, &size, &failure);
  if (!bytes) {
    // A missing file gives GltfFileNotFound; any other read failure gives GltfIoError.
    error = failure.missing ? "the file cannot be opened: " + failure.reason : "the file cannot be read: " + failure.reason;
    return failure.missing ? GltfFileNotFound : GltfIoError;
  }
  if (size == 0) {
    std::free(bytes);
    error = "the file is empty";
    return GltfDataTooShort;
  }
  // Relative URIs are resolved against the file's own folder.
  const GltfResult result = gltfParseMemory(reinterpret_cast<const uint8_t*>(bytes), size, dirOf(fullPath), out, error);
  std::free(bytes);
  return result;
}

GltfResult gltfValidate(const GltfFile& file, std::string& error) {
  const tinygltf::Model& m = file.model;
  auto inRange = [](int index, size_t size) { return index >= 0 && size_t(index) < size; };
  auto at = [](const char* what, size_t i) { return std::string(what) + " " + std::to_string(i) + ": "; };

  // Required extensions are checked first; the first failing check ends validation, with its
  // message prefixed by what failed, such as "accessor 3: ".
  for (const std::string& name : m.extensionsRequired)
    if (!extensionUnderstood(name)) return fail(error, "it requires the extension " + name + ", which is not supported");

  for (size_t i = 0; i < m.bufferViews.size(); ++i) {
    const tinygltf::BufferView& v = m.bufferViews[i];
    if (!inRange(v.buffer, m.buffers.size())) return fail(error, at("buffer view", i) + "its buffer is out of range");
    if (!fits(v.byteOffset, 1, 1, v.byteLength, m.buffers[size_t(v.buffer)].data.size()))
      return fail(error, at("buffer view", i) + "it runs past the end of its buffer");
    // A stride of 0 means packed and is allowed; otherwise it must be between 4 and 252 bytes.
    if (v.byteStride != 0 && (v.byteStride < 4 || v.byteStride > 252))
      return fail(error, at("buffer view", i) + "its stride is outside 4 to 252");
  }
  // Every accessor is checked before any mesh, skin or animation uses it, so later calls to
  // accessorSpan and gltfAccessorUnpackFloats find valid spans.
  for (size_t i = 0; i < m.accessors.size(); ++i) {
    const tinygltf::Accessor& a = m.accessors[i];
    Span span;
    std::string why;
    if (!accessorSpan(m, a, span, &why)) return fail(error, at("accessor", i) + why);
    // Without a buffer view nothing bounds the count: a file of a few bytes could ask for any
    // amount of zeros.
    if (a.bufferView < 0 && a.count > kGltfMaxUnbackedElements)
      return fail(error, at("accessor", i) + "it has no buffer view and more than " +
                             std::to_string(kGltfMaxUnbackedElements) + " elements");
    if (a.sparse.isSparse) {
      Span indices, values;
      if (!sparseSpans(m, a, indices, values, &why)) return fail(error, at("accessor", i) + why);
      // Each sparse index must name an element below the accessor's count.
      for (size_t s = 0; s < indices.count; ++s)
        if (componentUint(indices.base + s * indices.stride, indices.componentType) >= a.count)
          return fail(error, at("accessor", i) + "a sparse index is not below its count");
    }
  }
  auto accessorOk = [&](int index) { return inRange(index, m.accessors.size()); };

  // Only images stored in a buffer view are checked here.
  for (size_t i = 0; i < m.images.size(); ++i)
    if (m.images[i].bufferView >= 0 && !inRange(m.images[i].bufferView, m.bufferViews.size()))
      return fail(error, at("image", i) + "its buffer view is out of range");

  for (size_t i = 0; i < m.meshes.size(); ++i) {
    for (size_t p = 0; p < m.meshes[i].primitives.size(); ++p) {
      const tinygltf::Primitive& prim = m.meshes[i].primitives[p];
      const std::string where = at("mesh", i) + "primitive " + std::to_string(p) + ": ";
      // The mode must lie between POINTS and TRIANGLE_FAN.
      if (prim.mode < TINYGLTF_MODE_POINTS || prim.mode > TINYGLTF_MODE_TRIANGLE_FAN)
        return fail(error, where + "its mode " + std::to_string(prim.mode) + " is not a glTF primitive mode");
      if (prim.material >= 0 && !inRange(prim.material, m.materials.size()))
        return fail(error, where + "its material is out of range");
      // vertices becomes the largest count among the attributes, the bound that every index is
      // tested against.
      size_t vertices = 0;
      for (const auto& [name, index] : prim.attributes) {
        if (!accessorOk(index)) return fail(error, where + "attribute " + name + " names no accessor");
        const tinygltf::Accessor& a = m.accessors[size_t(index)];
        vertices = std::max(vertices, a.count);
        struct Shape {
          const char* name;
          int type, type2;
        } shapes[] = {{"POSITION", TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC3},
                      {"NORMAL", TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC3},
                      {"TEXCOORD_0", TINYGLTF_TYPE_VEC2, TINYGLTF_TYPE_VEC2},
                      {"COLOR_0", TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4},
                      {"JOINTS_0", TINYGLTF_TYPE_VEC4, TINYGLTF_TYPE_VEC4},
                      {"WEIGHTS_0", TINYGLTF_TYPE_VEC4, TINYGLTF_TYPE_VEC4}};
        // POSITION, NORMAL, TEXCOORD_0, JOINTS_0 and WEIGHTS_0 must have an element type from the
        // table; attributes not listed here pass unchecked.
        for (const Shape& s : shapes)
          if (name == s.name && a.type != s.type && a.type != s.type2 && !(name == "COLOR_0"))
            return fail(error, where + "attribute " + name + " has the wrong element type");
        if (name == "POSITION") {
          // Positions that are not finite give bounds that are not either: the file is refused.
          std::vector<float> positions(a.count * 3);
          // positions is bounded because the accessor checks above bound a.count, by its buffer
          // view or by kGltfMaxUnbackedElements. Sparse values are applied before the test, and v
          // / 3 turns a float's position into a vertex number: float 7 belongs to vertex 2.
          if (gltfAccessorUnpackFloats(file, a, positions.data(), a.count, 3))
            for (size_t v = 0; v < positions.size(); ++v)
              if (!std::isfinite(positions[v]))
                return fail(error, where + "vertex position " + std::to_string(v / 3) + " is not finite");
        }
        // Joint indices must be of an integer type, and neither joints nor weights may be sparse.
        if (name == "JOINTS_0" && !isIntegerType(a.componentType))
          return fail(error, where + "JOINTS_0 is not of an integer type");
        if (name == "JOINTS_0" && a.sparse.isSparse) return fail(error, where + "JOINTS_0 is sparse");
        if (name == "WEIGHTS_0" && a.sparse.isSparse) return fail(error, where + "WEIGHTS_0 is sparse");
      }
      // Vertex numbers must fit the 32-bit values that the index readers return.
      if (vertices > UINT32_MAX) return fail(error, where + "it has too many vertices");
      if (prim.indices >= 0) {
        if (!accessorOk(prim.indices)) return fail(error, where + "its indices name no accessor");
        const tinygltf::Accessor& a = m.accessors[size_t(prim.indices)];
        if (a.type != TINYGLTF_TYPE_SCALAR || !isIntegerType(a.componentType) || a.sparse.isSparse)
          return fail(error, where + "its indices are not plain unsigned integer scalars");
        Span span;
        // The return value is not checked because this accessor already passed accessorSpan above.
        accessorSpan(m, a, span);
        // Each stored index must be below the vertex count: with 4 vertices, an index of 4 fails.
        for (size_t k = 0; span.base && k < span.count; ++k)
          if (componentUint(span.base + k * span.stride, span.componentType) >= vertices)
            return fail(error, where + "index " + std::to_string(k) + " is not below the vertex count " +
                                   std::to_string(vertices));
        // With no buffer view every index reads as 0, which is valid unless there are no vertices
        // at all.
        if (!span.base && a.count > 0 && vertices == 0)
          return fail(error, where + "it has indices but no vertices");
      }
    }
  }

  // Nodes: children, meshes and skins in range; every node has at most one parent and no node is
  // its own ancestor.
  std::vector<int> parent(m.nodes.size(), -1);
  // parent records each node's single parent, -1 for roots; a second parent is refused as soon as
  // it is seen.
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    const tinygltf::Node& n = m.nodes[i];
    if (n.mesh >= 0 && !inRange(n.mesh, m.meshes.size())) return fail(error, at("node", i) + "its mesh is out of range");
    if (n.skin >= 0 && !inRange(n.skin, m.skins.size())) return fail(error, at("node", i) + "its skin is out of range");
    // Transform arrays may be absent, but when present they must have their full size.
    if (!n.matrix.empty() && n.matrix.size() != 16) return fail(error, at("node", i) + "its matrix has not 16 values");
    if (!n.rotation.empty() && n.rotation.size() != 4) return fail(error, at("node", i) + "its rotation has not 4 values");
    if (!n.translation.empty() && n.translation.size() != 3)
      return fail(error, at("node", i) + "its translation has not 3 values");
    if (!n.scale.empty() && n.scale.size() != 3) return fail(error, at("node", i) + "its scale has not 3 values");
    for (int c : n.children) {
      if (!inRange(c, m.nodes.size())) return fail(error, at("node", i) + "a child is out of range");
      if (parent[size_t(c)] != -1) return fail(error, at("node", size_t(c)) + "it is the child of two nodes");
      parent[size_t(c)] = int(i);
    }
  }
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    // Each node has at most one parent, so walking upward either reaches a root or loops, and a
    // walk longer than the node count must repeat a node. Nodes 0 and 1 as each other's child give
    // parent[0] = 1 and parent[1] = 0, so only the step limit ends the walk.
    size_t steps = 0;
    for (int p = parent[i]; p != -1; p = parent[size_t(p)])
      if (++steps > m.nodes.size()) return fail(error, at("node", i) + "the node hierarchy has a cycle");
  }
  for (size_t i = 0; i < m.scenes.size(); ++i)
    for (int n : m.scenes[i].nodes)
      if (!inRange(n, m.nodes.size())) return fail(error, at("scene", i) + "a node is out of range");
  // A negative default scene means that none is named.
  if (m.defaultScene >= 0 && !inRange(m.defaultScene, m.scenes.size()))
    return fail(error, "the default scene is out of range");

  for (size_t i = 0; i < m.skins.size(); ++i) {
    const tinygltf::Skin& s = m.skins[i];
    for (int j : s.joints)
      if (!inRange(j, m.nodes.size())) return fail(error, at("skin", i) + "a joint is out of range");
    if (s.skeleton >= 0 && !inRange(s.skeleton, m.nodes.size()))
      return fail(error, at("skin", i) + "its skeleton is out of range");
    // A skin may have no inverse bind matrices; when it has them, the accessor must be MAT4.
    if (s.inverseBindMatrices >= 0) {
      if (!accessorOk(s.inverseBindMatrices)) return fail(error, at("skin", i) + "its inverse bind matrices name no accessor");
      const tinygltf::Accessor& a = m.accessors[size_t(s.inverseBindMatrices)];
      if (a.type != TINYGLTF_TYPE_MAT4) return fail(error, at("skin", i) + "its inverse bind matrices are not MAT4");
    }
  }
  for (size_t i = 0; i < m.animations.size(); ++i) {
    const tinygltf::Animation& anim = m.animations[i];
    // Samplers are checked before channels, so a channel can index m.accessors through its
    // sampler's input and output without another range check.
    for (size_t s = 0; s < anim.samplers.size(); ++s) {
      const tinygltf::AnimationSampler& sampler = anim.samplers[s];
      if (!accessorOk(sampler.input) || !accessorOk(sampler.output))
        return fail(error, at("animation", i) + "sampler " + std::to_string(s) + " names no accessor");
      if (m.accessors[size_t(sampler.input)].type != TINYGLTF_TYPE_SCALAR)
        return fail(error, at("animation", i) + "sampler " + std::to_string(s) + ": its input is not scalar");
    }
    for (size_t c = 0; c < anim.channels.size(); ++c) {
      const tinygltf::AnimationChannel& ch = anim.channels[c];
      const std::string where = at("animation", i) + "channel " + std::to_string(c) + ": ";
      if (!inRange(ch.sampler, anim.samplers.size())) return fail(error, where + "its sampler is out of range");
      if (ch.target_node >= 0 && !inRange(ch.target_node, m.nodes.size()))
        return fail(error, where + "its node is out of range");
      const tinygltf::AnimationSampler& sampler = anim.samplers[size_t(ch.sampler)];
      int components = 0;
      if (ch.target_path == "translation" || ch.target_path == "scale") components = 3;
      if (ch.target_path == "rotation") components = 4;
      if (components == 0) continue;  // weights and unknown paths are not sampled
      const tinygltf::Accessor& out = m.accessors[size_t(sampler.output)];
      if (gltfComponentsOf(out) != components) return fail(error, where + "its output has the wrong element type");
      const size_t keys = m.accessors[size_t(sampler.input)].count;
      // CUBICSPLINE stores an in-tangent, a value and an out-tangent per key, so 10 keys need 30
      // outputs; other interpolations need 10.
      const size_t perKey = sampler.interpolation == "CUBICSPLINE" ? 3 : 1;
      if (out.count != keys * perKey)
        return fail(error, where + "its output count " + std::to_string(out.count) + " does not match " +
                               std::to_string(keys * perKey));
    }
  }
  return GltfSuccess;
}

bool gltfAccessorUnpackFloats(const GltfFile& file, const tinygltf::Accessor& accessor, float* out, size_t elements,
                              int components) {
  Span span;
  if (!accessorSpan(file.model, accessor, span)) return false;
  // Reads at most the accessor's count; out must hold n * components floats.
  const size_t n = std::min(elements, span.count);
  if (span.base) {
    for (size_t i = 0; i < n; ++i) readElementFloats(span, i, out + i * size_t(components), components);
  } else {
    // With no buffer view the base values are zeros, which the sparse values may then replace.
    std::fill(out, out + n * size_t(components), 0.0f);
  }
  if (accessor.sparse.isSparse) {
    Span indices, values;
    // On failure here, out already holds the base values.
    if (!sparseSpans(file.model, accessor, indices, values)) return false;
    for (size_t s = 0; s < indices.count; ++s) {
      const size_t index = componentUint(indices.base + s * indices.stride, indices.componentType);
      // Sparse indices at or past n, the number of elements asked for, are skipped.
      if (index < n) readElementFloats(values, s, out + index * size_t(components), components);
    }
  }
  return true;
}

bool gltfAccessorReadFloat(const GltfFile& file, const tinygltf::Accessor& accessor, size_t index, float* out, int n) {
  // Sparse accessors are refused because the sparse block may override an element's stored bytes,
  // and only gltfAccessorUnpackFloats applies it.
  if (accessor.sparse.isSparse || index >= accessor.count) return false;
  Span span;
  if (!accessorSpan(file.model, accessor, span)) return false;
  if (!span.base) {
    std::fill(out, out + n, 0.0f);
    return true;
  }
  readElementFloats(span, index, out, n);
  return true;
}

bool gltfAccessorReadUint(const GltfFile& file, const tinygltf::Accessor& accessor, size_t index, uint32_t* out,
                          int n) {
  // Only integer component types are read; as with floats, sparse accessors and out-of-range
  // indices give false.
  if (accessor.sparse.isSparse || index >= accessor.count || !isIntegerType(accessor.componentType)) return false;
  Span span;
  if (!accessorSpan(file.model, accessor, span)) return false;
  const int size = componentSize(span.componentType);
  // Components past the accessor's own, and every component of an accessor with no buffer view,
  // read as 0.
  for (int c = 0; c < n; ++c)
    out[c] = span.base && c < span.components ? componentUint(span.base + index * span.stride + c * size,
                                                              span.componentType)
                                              : 0;
  return true;
}

uint32_t gltfAccessorReadIndex(const GltfFile& file, const tinygltf::Accessor& accessor, size_t index) {
  uint32_t value = 0;
  // A failed read gives 0, the same value as a stored index of 0.
  return gltfAccessorReadUint(file, accessor, index, &value, 1) ? value : 0;
}
