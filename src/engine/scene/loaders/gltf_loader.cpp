// glTF scene loading: meshes, images, nodes, skins and animations; reload; the graph import.
//
// Sections: meshes (attributes, skins, objects); images; loading and reloading a file;
// the graph import (graph_load_scene).
#include "engine/scene/loaders/gltf_loader.h"

#include <cstdio>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/timer.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/texture_mips.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/loaders/asset_prefetch.h"
#include "engine/scene/loaders/gltf_adapter.h"
#include "engine/scene/loaders/gltf_animation.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"

namespace {

// Placeholder for empty glTF names in mesh, surface and image names.
const char* const kUnnamed = "<unnamed>";

// The text after the last slash, or the whole path without one: "models/car.gltf" gives
// "car.gltf".
std::string fileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string nameOr(const std::string& name) { return name.empty() ? std::string(kUnnamed) : name; }

// Parses, loads the buffers and validates the file (full path); the reason in `error`. Logs
// nothing, so it may run on a worker.
GltfResult parseFile(const std::string& full, GltfFile& file, std::string& error) {
  // A cut path would name another file: a path past the limit is refused.
  if (full.size() > kDataMaxPath) {
    error = "the path is longer than 1024 characters";
    return GltfFileNotFound;
  }
  // Validation runs only after a successful parse, so error holds the reason from the first step
  // that failed.
  GltfResult result = gltfParseFile(full, file, error);
  if (result == GltfSuccess) result = gltfValidate(file, error);
  return result;
}

// One image of a file decoded (no GPU): from its buffer view, its URI or a "data:" URI; `source`
// says where from, for the warning; null when it could not be decoded.
struct DecodedImage {
  CpuImage* image = nullptr;
  bool fullChain = false;  // a URI image gets the full mip chain
  bool refused = false;    // its URI leaves the asset folder: said, and not read
  std::string source;
};

// Tries the buffer view first, then a URI, then bytes the parser kept from a data URI; the view
// and buffer indices and ranges used are the ones gltfValidate checks.
DecodedImage decodeImage(const std::string& path, const GltfFile& file, size_t i) {
  const tinygltf::Model& m = file.model;
  const tinygltf::Image& image = m.images[i];
  DecodedImage out;
  if (image.bufferView >= 0) {
    const tinygltf::BufferView& view = m.bufferViews[size_t(image.bufferView)];
    const std::vector<unsigned char>& data = m.buffers[size_t(view.buffer)].data;
    out.source = fmt::format("buffer view {0}", image.bufferView);
    out.image = imgLoadPNGMemory(data.data() + view.byteOffset, view.byteLength);
  } else if (!image.uri.empty()) {
    // A URI is relative to the glTF file's folder: path "models/car.gltf" and URI "tex/a.png" give
    // "models/tex/a.png"; a path without a slash uses the URI as it is.
    const size_t slash = path.find_last_of('/');
    const std::string uriFile =
        slash == std::string::npos ? image.uri : fmt::format("{0}/{1}", path.substr(0, slash), image.uri);
    out.source = "<" + uriFile + ">";
    out.fullChain = true;
    // Only a joined path inside the asset folder is opened; otherwise the error is logged here,
    // and refused keeps loadImages from adding a second warning.
    if (dataJoinedPathIsInsideAssets(uriFile)) {
      out.image = GFXAPI::imgLoad(uriFile.c_str());
    } else {
      out.refused = true;
      LOG_ERROR("glTF file <%s>: image %d: the path <%s> is not inside the asset folder; its texture is empty",
                path.c_str(), int(i), image.uri.c_str());
    }
  } else if (!image.image.empty()) {
    // A "data:" URI: the parser kept its bytes.
    out.source = "a data URI";
    out.image = imgLoadPNGMemory(image.image.data(), image.image.size());
  } else {
    out.source = "nowhere";
  }
  return out;
}

// What a worker made of a file ahead of cgltf_load_resource: the parsed file and its images
// decoded, each image with the log lines its decoding wrote.
struct PrefetchedGltf : PrefetchResult {
  // Parse and validation outcome, replayed by openFile as if it had parsed the file itself.
  GltfResult result = GltfSuccess;
  std::string error;
  GltfFile file;
  struct Image {
    DecodedImage decoded;
    std::vector<HeldLogLine> log;
  };
  // One entry per glTF image, in order, so loadImages takes entry i for image i; empty when the
  // parse failed.
  std::vector<Image> images;
  ~PrefetchedGltf() override {
    // loadImages swaps each image it takes out of its entry, so only images left behind, such as
    // those of textures already loaded, are freed here.
    for (Image& i : images) imgFree(i.decoded.image);
  }
};

// Parses, loads the buffers and validates the file at asset base + path; logs the reason. With
// `prefetched`, the file is the one decoded ahead when there is one (kept there with its images).
GltfResult openFile(const char* path, GltfFile& file, std::unique_ptr<PrefetchedGltf>* prefetched = nullptr) {
  const std::string full = dataFullPath(path);
  std::string error;
  GltfResult result = GltfSuccess;
  // Takes the result a worker made for this path, if there is one; otherwise the pointer is left
  // null and the file is parsed here.
  if (prefetched && (*prefetched = prefetchTakeAs<PrefetchedGltf>("gltf", path))) {
    result = (*prefetched)->result;
    error = (*prefetched)->error;
    // Only the model is moved out; the prefetched object lives on in the caller for its images.
    file = std::move((*prefetched)->file);
  } else {
    result = parseFile(full, file, error);
  }
  if (result != GltfSuccess) {
    LOG_ERROR("Failed to load glTF file <%s>: %s", full.c_str(), error.c_str());
    std::fprintf(stderr, "Failed to load glTF file <%s>: %s\n", full.c_str(), error.c_str());
    std::fflush(stderr);
  }
  return result;
}

// Host copy of an attribute buffer and its element size, or null.
uint8_t* attributeBase(Geometry* geometry, const char* name, uint32_t& elementSize) {
  const int index = GeometryAttributeIndex(geometry, name);
  if (index < 0) return nullptr;
  elementSize = GeometryAttributeElementSize(geometry->attributes[size_t(index)]);
  GpuBuffer* buffer = geometry->attributeBuffers[size_t(index)];
  // Marked dirty before the caller writes through the host copy, so the buffer counts as changed.
  buffer->dirty = 1;
  return buffer->hostCopy;
}

// Stores `components` floats per element of the accessor from vertex `first` on.
void storeFloats(const GltfFile& file, const tinygltf::Accessor& accessor, Geometry* geometry, const char* attribute,
                 uint32_t first, int components, std::vector<float>& scratch) {
  uint32_t elementSize = 0;
  uint8_t* base = attributeBase(geometry, attribute, elementSize);
  if (!base) return;
  // Clamped to the vertices left from first on, so a longer accessor cannot write past the
  // geometry.
  const size_t count = std::min<size_t>(accessor.count, geometry->vertexCount - first);
  // When an element is exactly components floats the unpack writes straight into the buffer, and a
  // failed unpack zeroes the range.
  if (elementSize == size_t(components) * sizeof(float)) {
    // Elements of exactly the floats read: unpacked in place, without a second copy.
    if (!gltfAccessorUnpackFloats(file, accessor, reinterpret_cast<float*>(base + size_t(first) * elementSize), count,
                                  components))
      std::memset(base + size_t(first) * elementSize, 0, count * elementSize);
    return;
  }
  scratch.assign(count * size_t(components), 0.0f);
  if (!gltfAccessorUnpackFloats(file, accessor, scratch.data(), count, components)) {
    // The buffer may not have been cleared (GeometryCreateFilled): what is not read is zero.
    std::memset(base + size_t(first) * elementSize, 0, count * elementSize);
    return;
  }
  // Per element only the bytes both sides have are copied: a 16-byte element taking 3 floats gets
  // 12 bytes, and its last 4 are left as they were.
  const size_t bytes = std::min<size_t>(elementSize, size_t(components) * sizeof(float));
  for (size_t i = 0; i < count; ++i) std::memcpy(base + (first + i) * elementSize, &scratch[i * size_t(components)], bytes);
}

// Copies the host bytes of one attribute into another, up to the smaller size, as for the
// bind-pose copies of skinned meshes; nothing happens when either attribute is missing.
void copyAttribute(Geometry* geometry, const char* from, const char* to) {
  const int a = GeometryAttributeIndex(geometry, from), b = GeometryAttributeIndex(geometry, to);
  if (a < 0 || b < 0) return;
  GpuBuffer* src = geometry->attributeBuffers[size_t(a)];
  GpuBuffer* dst = geometry->attributeBuffers[size_t(b)];
  if (src->hostCopy && dst->hostCopy) std::memcpy(dst->hostCopy, src->hostCopy, std::min(src->size, dst->size));
  dst->dirty = 1;
}

// A weight times 65535, truncated toward zero, low 16 bits kept (weights outside 0 to 1 wrap as
// that rule says; NaN and values no integer holds give 0).
uint16_t weightSlot(float weight) {
  // Examples: 0.5 gives trunc(32767.5) = 32767, 1.0 gives 65535, 1.5 gives 98302 & 0xffff = 32766,
  // and -0.25 gives -16383, kept as 49153.
  const double scaled = std::trunc(double(weight * 65535.0f));
  // The bound keeps the value inside int64; NaN fails the comparison and also gives 0.
  if (!(std::fabs(scaled) < 9.0e18)) return 0;
  return uint16_t(uint64_t(int64_t(scaled)) & 0xffffu);
}

// Frees an object and its geometry; null is ignored.
void releaseObject(Object* object) {
  if (!object) return;
  GeometryDestroy(object->geometry);
  delete object;
}

// Frees a record made but never registered, with its objects. A simplified object still in the
// making is dropped unmade (before its source goes).
void releaseRecord(ObjectResource* record) {
  if (!record->simplifiedObject.pending()) releaseObject(record->simplifiedObject);
  record->simplifiedObject = nullptr;
  releaseObject(record->object);
  delete record;
}

// Frees every record in the map and empties it.
void releaseObjects(std::map<int, ObjectResource*>& records) {
  for (auto& [index, record] : records) releaseRecord(record);
  records.clear();
}

// Builds the object of one mesh; null (logged) when its geometry cannot be made.
ObjectResource* loadMesh(const std::string& path, const GltfFile& file, int meshIndex) {
  const tinygltf::Model& m = file.model;
  const tinygltf::Mesh& mesh = m.meshes[size_t(meshIndex)];
  bool hasNormal = false, hasColor = false, hasUV = false, hasJoints = false;
  std::vector<int> materials;  // distinct materials in order of first use
  std::vector<uint32_t> primitiveCounts;
  uint64_t vertexTotal = 0;
  // First pass: a primitive's vertex count is the largest count among its attributes, and the mesh
  // gets one surface per distinct material, a primitive without material (-1) included.
  for (const tinygltf::Primitive& prim : mesh.primitives) {
    size_t count = 0;
    bool first = true;
    for (const auto& [name, index] : prim.attributes) {
      const size_t c = m.accessors[size_t(index)].count;
      if (first) {
        count = c;
        first = false;
      } else if (c != count) {
        LOG_WARN(" Accessor %s has different amount of data: %d vs %d", name.c_str(), int(c), int(count));
        count = std::max(count, c);
      }
    }
    hasNormal |= prim.attributes.count("NORMAL") > 0;
    hasColor |= prim.attributes.count("COLOR_0") > 0;
    hasUV |= prim.attributes.count("TEXCOORD_0") > 0;
    hasJoints |= prim.attributes.count("JOINTS_0") > 0;
    if (std::find(materials.begin(), materials.end(), prim.material) == materials.end())
      materials.push_back(prim.material);
    primitiveCounts.push_back(uint32_t(count));
    vertexTotal += count;
  }
  std::vector<GeometryAttribute> attributes = {kGeometryNormals, kGeometryCoords};
  if (hasColor) attributes.push_back(kGeometryAlbedo);
  if (hasUV) attributes.push_back(kGeometryUV0);
  // Skinned meshes also keep custom copies of positions and normals, named with a "Copy" suffix,
  // filled with the bind pose at the end.
  if (hasJoints) {
    attributes.push_back(kGeometryBonesWeights);
    GeometryAttribute coords = kGeometryCoords, normals = kGeometryNormals;
    coords.name += "Copy";
    coords.builtin = GEOMETRY_CUSTOM;
    normals.name += "Copy";
    normals.builtin = GEOMETRY_CUSTOM;
    attributes.push_back(coords);
    attributes.push_back(normals);
  }
  // Attributes that every primitive writes whole are not cleared first (GeometryCreateFilled).
  auto everyPrimitiveHas = [&](const char* name, bool colour) {
    // True when every primitive has the attribute with exactly its vertex count, and for colour
    // only as VEC3 or VEC4, the condition the stores below use; a mesh without primitives gives
    // true.
    for (size_t p = 0; p < mesh.primitives.size(); ++p) {
      auto it = mesh.primitives[p].attributes.find(name);
      if (it == mesh.primitives[p].attributes.end()) return false;
      const tinygltf::Accessor& a = m.accessors[size_t(it->second)];
      if (a.count != primitiveCounts[p]) return false;
      if (colour && a.type != TINYGLTF_TYPE_VEC3 && a.type != TINYGLTF_TYPE_VEC4) return false;
    }
    return true;
  };
  // Matches the write below, which fills every vertex of a primitive that has JOINTS_0 or
  // WEIGHTS_0.
  bool everyPrimitiveSkinned = true;
  for (const tinygltf::Primitive& prim : mesh.primitives)
    everyPrimitiveSkinned &= prim.attributes.count("JOINTS_0") > 0 || prim.attributes.count("WEIGHTS_0") > 0;
  std::vector<bool> filled;
  for (const GeometryAttribute& a : attributes) {
    // An attribute is marked filled when the loads below write all of it; normals also when no
    // primitive has any, since they are then computed after loading.
    if (a.name == "VTXCoords") filled.push_back(everyPrimitiveHas("POSITION", false));
    else if (a.name == "VTXNormals") filled.push_back(!hasNormal || everyPrimitiveHas("NORMAL", false));
    else if (a.name == "VTXAlbedo") filled.push_back(everyPrimitiveHas("COLOR_0", true));
    else if (a.name == "VTXUV0") filled.push_back(everyPrimitiveHas("TEXCOORD_0", false));
    else if (a.name == "VTXBonesWeights") filled.push_back(everyPrimitiveSkinned);
    else filled.push_back(true);  // the bind-pose copies, copied whole below
  }
  // A total that does not fit 32 bits makes no geometry; at least one surface is made even for a
  // mesh without primitives.
  Geometry* created = vertexTotal <= UINT32_MAX
                          ? GeometryCreateFilled(uint32_t(vertexTotal), uint32_t(std::max<size_t>(materials.size(), 1)),
                                                 attributes, filled)
                          : nullptr;
  Object* object = nullptr;
  if (created) {
    object = new Object();
    object->geometry = created;
  }
  if (!object || !object->geometry) {
    LOG_ERROR("Failed to create the geometry of mesh %d of <%s>", meshIndex, path.c_str());
    releaseObject(object);
    return nullptr;
  }
  object->name = nameOr(mesh.name);
  Geometry* geometry = object->geometry;

  std::vector<float> scratch;
  uint32_t first = 0;
  for (size_t p = 0; p < mesh.primitives.size(); ++p) {
    const tinygltf::Primitive& prim = mesh.primitives[p];
    // Primitives that share a material append to the same surface, after the triangles already in
    // it.
    const size_t slot = size_t(std::find(materials.begin(), materials.end(), prim.material) - materials.begin());
    GeometrySurface* surface = geometry->surfaces[slot];
    surface->name = prim.material >= 0 ? nameOr(m.materials[size_t(prim.material)].name) : std::string(kUnnamed);
    surface->diffuse[0] = surface->diffuse[1] = surface->diffuse[2] = 1.0f;
    surface->emissive[0] = surface->emissive[1] = surface->emissive[2] = 0.0f;
    for (const auto& [name, index] : prim.attributes) {
      const tinygltf::Accessor& a = m.accessors[size_t(index)];
      // Colours are stored only when VEC3 or VEC4, as everyPrimitiveHas assumed.
      if (name == "POSITION") storeFloats(file, a, geometry, "VTXCoords", first, 3, scratch);
      else if (name == "NORMAL") storeFloats(file, a, geometry, "VTXNormals", first, 3, scratch);
      else if (name == "TEXCOORD_0") storeFloats(file, a, geometry, "VTXUV0", first, 2, scratch);
      else if (name == "COLOR_0" && (a.type == TINYGLTF_TYPE_VEC3 || a.type == TINYGLTF_TYPE_VEC4))
        storeFloats(file, a, geometry, "VTXAlbedo", first, 3, scratch);
    }
    auto joints = prim.attributes.find("JOINTS_0");
    auto weights = prim.attributes.find("WEIGHTS_0");
    if (joints != prim.attributes.end() || weights != prim.attributes.end()) {
      uint32_t elementSize = 0;
      uint8_t* base = attributeBase(geometry, "VTXBonesWeights", elementSize);
      // Joints and weights are read per vertex; a missing attribute or failed read leaves those
      // values 0.
      const uint32_t count = primitiveCounts[p];
      for (uint32_t v = 0; base && v < count; ++v) {
        uint16_t slots[8] = {};
        uint32_t j[4] = {};
        float w[4] = {};
        if (joints != prim.attributes.end())
          gltfAccessorReadUint(file, m.accessors[size_t(joints->second)], v, j, 4);
        if (weights != prim.attributes.end())
          gltfAccessorReadFloat(file, m.accessors[size_t(weights->second)], v, w, 4);
        // Stored as four interleaved 16-bit pairs: joint 0, weight 0, joint 1, weight 1 and so on;
        // joint numbers above 65535 keep only their low 16 bits.
        for (int k = 0; k < 4; ++k) {
          slots[2 * k] = uint16_t(j[k] & 0xffffu);
          slots[2 * k + 1] = weightSlot(w[k]);
        }
        std::memcpy(base + size_t(first + v) * elementSize, slots, std::min<size_t>(elementSize, sizeof(slots)));
      }
    }
    // Triangles from the index list, or from the vertices in order when the primitive has none.
    const uint32_t vertices = primitiveCounts[p];
    const tinygltf::Accessor* indices = prim.indices >= 0 ? &m.accessors[size_t(prim.indices)] : nullptr;
    const size_t listed = indices ? indices->count : vertices;
    // Indices are relative to the primitive, so first is added to place them in the shared vertex
    // buffer; an index that cannot be read becomes 0, the primitive's first vertex.
    auto at = [&](size_t k) { return (indices ? gltfAccessorReadIndex(file, *indices, k) : uint32_t(k)) + first; };
    if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
        prim.mode != TINYGLTF_MODE_TRIANGLE_FAN) {
      // Points and lines are not surfaces: their vertices stay, no triangle is made of them.
      LOG_WARN("glTF file <%s>: mesh %d primitive %d holds %s, which are not drawn", path.c_str(), meshIndex, int(p),
               prim.mode == TINYGLTF_MODE_POINTS ? "points" : "lines");
    } else {
      // Strips and fans become triangle lists, wound as the glTF rules say.
      const uint32_t triangles = uint32_t(prim.mode == TINYGLTF_MODE_TRIANGLES ? listed / 3 : listed >= 3 ? listed - 2 : 0);
      const uint32_t before = surface->triangleCount;
      SurfaceReserve(surface, before + triangles);
      uint32_t* out = reinterpret_cast<uint32_t*>(surface->indexBuffer->hostCopy) + size_t(before) * 3;
      // A list makes listed / 3 triangles, dropping one or two trailing indices; a strip or fan of
      // n indices makes n - 2, e.g. 5 indices give 3, and fewer than 3 give none.
      for (size_t t = 0; t < triangles; ++t, out += 3) {
        if (prim.mode == TINYGLTF_MODE_TRIANGLES) {
          out[0] = at(3 * t), out[1] = at(3 * t + 1), out[2] = at(3 * t + 2);
        } else if (prim.mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
          // Odd strip triangles swap their last two vertices: t = 0 gives (0, 1, 2) and t = 1
          // gives (1, 3, 2), keeping one winding.
          out[0] = at(t), out[1] = at(t + 1 + t % 2), out[2] = at(t + 2 - t % 2);
        } else {
          // Fan triangle t is (t + 1, t + 2, 0), all sharing the first index.
          out[0] = at(t + 1), out[1] = at(t + 2), out[2] = at(0);
        }
      }
      surface->indexBuffer->dirty = 1;
    }
    // Advanced for every primitive, points and lines included, so each primitive keeps its own
    // vertex range.
    first += vertices;
  }
  GeometryComputeBounds(geometry, object->bounds);
  if (!hasNormal) GeometryComputeNormals(geometry);
  // Copied after normals may have been computed, so the copies hold the final bind-pose normals.
  if (hasJoints) {
    copyAttribute(geometry, "VTXCoords", "VTXCoordsCopy");
    copyAttribute(geometry, "VTXNormals", "VTXNormalsCopy");
  }
  // The name comes from cgltf_mesh_resource_name, which load and reload both use to find an
  // existing record.
  auto* record = new ObjectResource(cgltf_mesh_resource_name(path, mesh.name, meshIndex));
  record->object = object;
  // The longest step of a big mesh: made on a worker, joined when first read.
  record->simplifiedObject.build(object, 0.125f);
  return record;
}

// The objects of the listed meshes; false (everything made released) when one cannot be made.
bool loadObjects(const std::string& path, const GltfFile& file, const std::vector<int>& meshes,
                 std::map<int, ObjectResource*>& out) {
  // When a mesh fails the records made so far are freed and out is left empty; nothing is
  // registered here.
  for (int index : meshes) {
    ObjectResource* record = loadMesh(path, file, index);
    if (!record) {
      releaseObjects(out);
      return false;
    }
    out[index] = record;
  }
  return true;
}

// Takes ownership of image: it is freed whether or not the texture is made. A URI image is created
// with its mip chain, and both kinds then get txtGenerateMips.
TextureDesc* textureFromImage(const std::string& name, CpuImage* image, bool fullChain) {
  TextureDesc* texture = fullChain ? txtCreateWithMips(name.c_str(), TEXTURE_2D, image->width, image->height, image->type)
                                   : txtCreate(name.c_str(), TEXTURE_2D, image->width, image->height, image->type);
  if (texture) {
    txtUpdate(texture, image, 0);
    txtGenerateMips(texture);
    texture->name = name;
    if (texture->id) txtSetDebugName(texture->id, name.c_str());
  }
  imgFree(image);
  return texture;
}

void loadImages(const std::string& path, const GltfFile& file, PrefetchedGltf* prefetched) {
  const tinygltf::Model& m = file.model;
  const std::string fileName = fileNameOf(path);
  for (size_t i = 0; i < m.images.size(); ++i) {
    const tinygltf::Image& image = m.images[i];
    // E.g. "car.gltf/images/0/<unnamed>"; the index keeps images with equal names apart.
    const std::string name = fmt::format("{0}/images/{1}/{2}", fileName, i, nameOr(image.name));
    // An image already loaded under this name is skipped; its prefetched decode stays in
    // prefetched and is freed with it.
    if (Resource* existing = get_by_name_type(name, ResourceType_Texture)) {
      (void)existing;
      LOG_INFO("%s", fmt::format("Texture {0} was already loaded. Skipping", name).c_str());
      continue;
    }
    DecodedImage decoded;
    if (prefetched && i < prefetched->images.size()) {
      // Replays the log lines the worker held while decoding this image, before its image is used.
      log_write_held(prefetched->images[i].log);
      std::swap(decoded, prefetched->images[i].decoded);
    } else {
      decoded = decodeImage(path, file, i);
    }
    // A texture that could not be made is still added, as null, under this name.
    TextureDesc* texture = decoded.image ? textureFromImage(name, decoded.image, decoded.fullChain) : nullptr;
    if (!texture && !decoded.refused)
      LOG_WARN("glTF file <%s>: image %d (%s) from %s could not be loaded as a PNG; its texture is empty", path.c_str(),
               int(i), name.c_str(), decoded.source.c_str());
    add_texture_resource(currentResources, name, texture);
  }
}

}  // namespace

// Path "models/car.gltf", index 0 and name "Body" give "car.gltf/mesh/0/Body"; the index keeps
// meshes with equal names apart.
std::string cgltf_mesh_resource_name(const std::string& path, const std::string& meshName, int index) {
  return fmt::format("{0}/mesh/{1}/{2}", fileNameOf(path), index, nameOr(meshName));
}

// The clamp keeps asin's argument inside -1 to 1 when rounding pushes m[6] past it; the identity
// matrix gives (0, 0, 0).
Vector cgltf_euler_degrees(const Matrix& m) {
  const float toDegrees = 180.0f / 3.14159265358979f;
  const float s = std::clamp(-m[6], -1.0f, 1.0f);
  return {std::asin(s) * toDegrees, std::atan2(m[2], m[10]) * toDegrees, std::atan2(m[4], m[5]) * toDegrees};
}

// With a prefetch active, parsing, validation and image decoding start on a worker;
// cgltf_load_resource later takes the result by the same "gltf" key and path. The path is copied
// into the lambda so the worker does not depend on the caller's string.
void cgltf_prefetch(const char* path) {
  AssetPrefetch* prefetch = prefetchCurrent();
  if (!prefetch) return;
  const std::string relative = path;
  prefetch->start("gltf", relative, [relative] {
    auto out = std::make_unique<PrefetchedGltf>();
    out->result = parseFile(dataFullPath(relative), out->file, out->error);
    // A failed file keeps no images; openFile reports the stored error when the load takes it.
    if (out->result != GltfSuccess) return out;
    out->images.resize(out->file.model.images.size());
    for (size_t i = 0; i < out->images.size(); ++i) {
      log_hold_begin();
      out->images[i].decoded = decodeImage(relative, out->file, i);
      out->images[i].log = log_hold_end();
    }
    return out;
  });
}

// Meshes already registered under their names are reused and only the others are made; if any
// fails, none of the new ones is registered. Then come textures, then nodes, skins and clips,
// shared by all mesh objects of the file.
bool cgltf_load_resource(const char* path) {
  GltfFile file;
  std::unique_ptr<PrefetchedGltf> prefetched;
  if (openFile(path, file, &prefetched) != GltfSuccess) return false;
  const tinygltf::Model& m = file.model;

  std::map<int, ObjectResource*> kept;
  std::vector<int> toLoad;
  for (size_t i = 0; i < m.meshes.size(); ++i) {
    const std::string name = cgltf_mesh_resource_name(path, m.meshes[i].name, int(i));
    if (Resource* existing = get_by_name_type(name, ResourceType_Object))
      kept[int(i)] = static_cast<ObjectResource*>(existing);
    else
      toLoad.push_back(int(i));
  }
  std::map<int, ObjectResource*> made;
  if (!loadObjects(path, file, toLoad, made)) return false;
  for (auto& [index, record] : made) {
    resInsert(currentResources, record);
    kept[index] = record;
  }
  loadImages(path, file, prefetched.get());

  std::vector<AnimationNode*> nodes = cgltf_load_nodes(file);
  // Every mesh index is in kept, reused or made, so the lookup finds a record.
  for (size_t i = 0; i < m.nodes.size(); ++i)
    if (m.nodes[i].mesh >= 0) nodes[i]->object = kept[m.nodes[i].mesh];
  std::vector<AnimationSkin*> skins = cgltf_load_skin(file, nodes);
  for (size_t i = 0; i < m.nodes.size(); ++i)
    if (m.nodes[i].skin >= 0) nodes[i]->skin = skins[size_t(m.nodes[i].skin)];
  std::vector<AnimationClip*> clips = cgltf_load_animations(file, nodes);
  // Poses the nodes with the first clip at t = 2, which sampling maps to local time 0.02 when the
  // period is longer, or 0 for a clip without duration.
  if (!clips.empty()) cgltf_sample_animation(clips.front(), 2.0f);

  auto* animation = new ObjectAnimation();
  animation->animations = clips;
  animation->nodes = nodes;
  for (AnimationNode* node : nodes)
    if (!node->parent) animation->roots.push_back(node);
  animation->skins = skins;
  // Records reused from an earlier load also get this new animation.
  for (auto& [index, record] : kept)
    if (record && record->object) record->object->animation = animation;
  return true;
}

// Rebuilds only meshes already registered; meshes new in the file, images and animation are left
// alone. Each old record is removed before its replacement of the same name is inserted, then
// resNotifyReplaced gets both.
bool cgltf_reload_resource(const char* path) {
  GltfFile file;
  if (openFile(path, file) != GltfSuccess) return false;
  const tinygltf::Model& m = file.model;
  std::vector<int> present;
  for (size_t i = 0; i < m.meshes.size(); ++i)
    if (get_by_name_type(cgltf_mesh_resource_name(path, m.meshes[i].name, int(i)), ResourceType_Object))
      present.push_back(int(i));
  std::map<int, ObjectResource*> made;
  // Fails without replacing anything when one mesh cannot be made.
  if (!loadObjects(path, file, present, made)) return false;
  for (auto& [index, record] : made) {
    Resource* old = get_by_name_type(record->name, ResourceType_Object);
    remove_resource(old);
    resInsert(currentResources, record);
    resNotifyReplaced(currentResources, old, record);
  }
  return true;
}

namespace {

// Sets a float3 variable and tells its owner.
void setFloat3(EngineComponent* component, Cvar* variable, float x, float y, float z) {
  // A missing variable is ignored; VariableChanged runs once, after all three values are set.
  if (!variable) return;
  variable->value[0] = x;
  variable->value[1] = y;
  variable->value[2] = z;
  component->VariableChanged(variable);
}

}  // namespace

// Builds one scene-group component and one mesh-renderer component per mesh node of the default
// scene (or the first), all linked directly under the group.
bool graph_load_scene(const char* path) {
  ScopedTimer timer(fmt::format("LoadScene:{0}", path));
  GltfFile file;
  const GltfResult result = openFile(path, file);
  LOG_INFO("Result: %d", int(result));
  if (result != GltfSuccess) return false;
  const tinygltf::Model& m = file.model;
  if (m.scenes.empty()) {
    LOG_ERROR("glTF file <%s> has no scene to import", path);
    return false;
  }
  const tinygltf::Scene& scene = m.scenes[size_t(m.defaultScene >= 0 ? m.defaultScene : 0)];
  const ComponentTypeInfo* groupType = component_registry_find("SceneGroup");
  const ComponentTypeInfo* rendererType = component_registry_find("Meshrenderer");
  if (!groupType || !groupType->create || !rendererType || !rendererType->create) {
    LOG_ERROR("Cannot import <%s>: the scene group and mesh renderer nodes are not available", path);
    return false;
  }
  if (!currentComponents) return false;

  std::vector<int> all;
  for (size_t i = 0; i < m.meshes.size(); ++i) all.push_back(int(i));
  std::map<int, ObjectResource*> objects;
  // All meshes are built here only to name the renderers; they are never registered and are freed
  // at the end.
  if (!loadObjects(path, file, all, objects)) return false;

  EngineComponent* group = component_registry_create(*groupType, scene.name.empty() ? fileNameOf(path) : scene.name);
  if (!group) {
    releaseObjects(objects);
    return false;
  }
  group->AddChildInputPin();
  group->AddEntityOutputPin();
  group->UpdatePinLists();
  component_list_append(group);
  group->collapsed = true;

  // Depth first, children in order, without recursion (the hierarchy may be deep).
  std::vector<EngineComponent*> created;
  // Scene roots are pushed reversed so they pop in order; with roots [0, 1] and node 0's children
  // [2, 3] the visit is 0, 2, 3, 1.
  std::vector<int> stack(scene.nodes.rbegin(), scene.nodes.rend());
  while (!stack.empty()) {
    const int index = stack.back();
    stack.pop_back();
    const tinygltf::Node& node = m.nodes[size_t(index)];
    if (node.mesh >= 0) {
      // Present for every mesh index, since all meshes were loaded.
      ObjectResource* object = objects[node.mesh];
      EngineComponent* renderer = component_registry_create(*rendererType, object->object->name);
      if (renderer) {
        const std::string resourceName = cgltf_mesh_resource_name(path, m.meshes[size_t(node.mesh)].name, node.mesh);
        // The renderer points at the mesh by resource name only when such a resource is
        // registered, e.g. by cgltf_load_resource.
        if (get_by_name_type(resourceName, ResourceType_Object)) {
          if (Cvar* variable = CvarTreeFindVariable("object", renderer->GetCvarTree())) {
            variable->text = resourceName;
            renderer->VariableChanged(variable);
          }
          renderer->RebuildDependencies();
        }
        Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
        // Only the node's own translation, rotation (as Euler degrees) and scale are applied; a
        // node matrix and parent transforms are not.
        if (renderer->GetTransformVariables(position, rotation, scale)) {
          if (node.translation.size() == 3)
            setFloat3(renderer, position, gltfFloat(node.translation[0]), gltfFloat(node.translation[1]),
                      gltfFloat(node.translation[2]));
          if (node.rotation.size() == 4) {
            Matrix r;
            MatrixFromQuaternion(&r, Quaternion(gltfFloat(node.rotation[0]), gltfFloat(node.rotation[1]),
                                                gltfFloat(node.rotation[2]), gltfFloat(node.rotation[3])));
            const Vector euler = cgltf_euler_degrees(r);
            setFloat3(renderer, rotation, euler.x, euler.y, euler.z);
          }
          if (node.scale.size() == 3)
            setFloat3(renderer, scale, gltfFloat(node.scale[0]), gltfFloat(node.scale[1]), gltfFloat(node.scale[2]));
        }
        renderer->AddChildInputPin();
        renderer->AddEntityOutputPin();
        renderer->UpdatePinLists();
        created.push_back(renderer);
        component_list_append(renderer);
      }
    }
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back(*it);
  }
  // Renderers are linked flat under the group in visit order and laid out in a column 150 units
  // left of it, the first 75 units below it and each next one 75 further.
  for (size_t k = 0; k < created.size(); ++k) {
    EngineComponent* c = created[k];
    if (group->childPin && c->entityPin) group->childPin->links.push_back(c->entityPin->id);
    c->editorX = group->editorX - 150.0f;
    c->editorY = group->editorY + 75.0f * float(k + 1);
    c->parentId = group->id;
  }
  // The objects only named the renderers; they are not kept.
  releaseObjects(objects);
  return true;
}
