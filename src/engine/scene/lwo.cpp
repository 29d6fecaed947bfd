// LightWave objects through assimp's C interface.
#include "engine/scene/lwo.h"

#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/grd_compute.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/timer.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"

namespace {

// Assimp's stdout log stream is attached on the first load only and never detached. This flag
// keeps later loads from attaching it again.
bool logStreamAttached = false;

// Components the removal step drops: texture coordinates, bone weights, lights and cameras.
constexpr int kRemovedComponents = 0x330;
// Make left-handed, triangulate, remove components, improve cache locality, optimize meshes,
// flip UVs, flip winding order.
constexpr unsigned kPostProcess = 0x1A0081C;

// Does nothing when GeometryAttributeData returns null. Otherwise it copies the three floats into
// the vertex's slot.
void writeFloat3(Geometry* geometry, const char* attribute, uint32_t vertex, float x, float y, float z) {
  if (uint8_t* data = GeometryAttributeData(geometry, attribute, vertex)) {
    const float v[3] = {x, y, z};
    std::memcpy(data, v, sizeof(v));
  }
}

}  // namespace

Object* entLoadLWO(const char* path) {
  ScopedTimer timer(fmt::format("endLoadLWO:{0}", path));
  if (!logStreamAttached) {
    aiLogStream stream = aiGetPredefinedLogStream(aiDefaultLogStream_STDOUT, nullptr);
    aiAttachLogStream(&stream);
    logStreamAttached = true;
  }
  LOG_INFO("Loading <%s>", path);

  aiPropertyStore* store = aiCreatePropertyStore();
  // The removal mask takes effect only through the removal step in kPostProcess. The store must
  // stay alive until the import call has returned, which is why it is released after the import
  // block.
  aiSetImportPropertyInteger(store, "PP_RVC_FLAGS", kRemovedComponents);
  const aiScene* scene = nullptr;
  {
    ScopedTimer importTimer(fmt::format("endLoadLWO:AssimpImport:{0}", path));
    size_t size = 0;
    char* bytes = dataLoadFile(path, &size);
    if (!bytes) {
      LOG_ERROR("Failed to load LWO file <%s>", path);
    } else {
      // The file is read through the engine's data layer and passed to assimp from memory, so
      // paths resolve against the asset base. The bytes are freed right after the import.
      scene = aiImportFileFromMemoryWithProperties(bytes, unsigned(size), kPostProcess, nullptr, store);
      std::free(bytes);
    }
  }
  aiReleasePropertyStore(store);
  if (!scene) return nullptr;

  // A first pass over all meshes decides the attribute layout and the total vertex count before
  // anything is allocated. A single mesh with colours makes VTXAlbedo exist for every vertex.
  bool normals = false, colours = false;
  uint64_t vertexTotal = 0;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh* mesh = scene->mMeshes[i];
    normals |= mesh->mNormals != nullptr;
    colours |= mesh->mColors[0] != nullptr;
    vertexTotal += mesh->mNumVertices;
  }
  std::vector<GeometryAttribute> attributes = {kGeometryNormals, kGeometryCoords};
  if (colours) attributes.push_back(kGeometryAlbedo);
  // The total is kept in 64 bits so that the UINT32_MAX check can reject it before it is narrowed
  // to a 32-bit count.
  Object* object = vertexTotal <= UINT32_MAX ? entCreateObject(uint32_t(vertexTotal), scene->mNumMeshes, attributes)
                                              : nullptr;
  if (!object || !object->geometry) {
    LOG_ERROR("Failed to create the geometry of <%s> (%llu vertices)", path, (unsigned long long)vertexTotal);
    delete object;
    aiReleaseImport(scene);
    return nullptr;
  }
  // The object's name is the part after the last slash, so "models/ship.lwo" gives "ship.lwo". A
  // path without a slash is used whole.
  const char* slash = std::strrchr(path, '/');
  object->name = slash ? slash + 1 : path;
  Geometry* geometry = object->geometry;

  // base is the first vertex of the current mesh within the shared vertex range, and each mesh's
  // indices are shifted by it. With meshes of 100 and 50 vertices, index 7 of the second mesh
  // becomes 107.
  uint32_t base = 0;
  for (unsigned i = 0; i < scene->mNumMeshes && i < geometry->surfaces.size(); ++i) {
    const aiMesh* mesh = scene->mMeshes[i];
    GeometrySurface* surface = geometry->surfaces[i];
    aiColor4D diffuse(0.0f, 0.0f, 0.0f, 1.0f);
    aiString name;
    name.length = 0;
    name.data[0] = 0;
    // An out-of-range material index, a missing diffuse colour or a missing name leaves black
    // diffuse and an empty name.
    if (mesh->mMaterialIndex < scene->mNumMaterials) {
      const aiMaterial* material = scene->mMaterials[mesh->mMaterialIndex];
      if (aiGetMaterialColor(material, "$clr.diffuse", 0, 0, &diffuse) != aiReturn_SUCCESS)
        diffuse = aiColor4D(0.0f, 0.0f, 0.0f, 1.0f);
      if (aiGetMaterialString(material, "?mat.name", 0, 0, &name) != aiReturn_SUCCESS) name.length = 0;
    }
    surface->diffuse[0] = diffuse.r;
    surface->diffuse[1] = diffuse.g;
    surface->diffuse[2] = diffuse.b;
    const std::string materialName(name.data, name.length);
    // Unnamed surfaces keep an empty name. Named ones go through GeometryUniqueSurfaceName, so two
    // meshes that share a material get distinct surface names.
    surface->name = materialName.empty() ? std::string() : GeometryUniqueSurfaceName(geometry, materialName);

    for (unsigned j = 0; j < mesh->mNumVertices; ++j) {
      const aiVector3D& p = mesh->mVertices[j];
      writeFloat3(geometry, "VTXCoords", base + j, p.x, p.y, p.z);
      if (mesh->mNormals) {
        const aiVector3D& n = mesh->mNormals[j];
        writeFloat3(geometry, "VTXNormals", base + j, n.x, n.y, n.z);
      }
      if (mesh->mColors[0]) {
        const aiColor4D& c = mesh->mColors[0][j];
        writeFloat3(geometry, "VTXAlbedo", base + j, c.r, c.g, c.b);
      }
    }
    // Points and lines survive triangulation: only faces of three or more indices are triangles.
    uint32_t triangles = 0;
    // Counting first sizes the index buffer to exactly the triangles written below. Only the first
    // three indices of each face are copied, relying on the triangulate step to have reduced
    // polygons to three.
    for (unsigned k = 0; k < mesh->mNumFaces; ++k) triangles += mesh->mFaces[k].mNumIndices >= 3;
    SurfaceReserve(surface, triangles);
    uint32_t* indices = surface->indexBuffer ? reinterpret_cast<uint32_t*>(surface->indexBuffer->hostCopy) : nullptr;
    uint32_t t = 0;
    for (unsigned k = 0; k < mesh->mNumFaces && indices; ++k) {
      const aiFace& face = mesh->mFaces[k];
      if (face.mNumIndices < 3) continue;
      for (int c = 0; c < 3; ++c) indices[t * 3 + c] = face.mIndices[c] + base;
      ++t;
    }
    if (surface->indexBuffer) surface->indexBuffer->dirty = 1;
    base += mesh->mNumVertices;
  }
  GeometryComputeBounds(geometry, object->bounds);
  // Bounds are taken from the written positions first. Normals are computed only when no mesh had
  // any.
  if (!normals) GeometryComputeNormals(geometry);

  uint32_t triangleTotal = 0;
  for (const GeometrySurface* s : geometry->surfaces) triangleTotal += s->triangleCount;
  LOG_INFO("V:%d F:%d %.3f,%.3f,%.3f - %.3f,%.3f,%.3f\\n", int(geometry->vertexCount), int(triangleTotal),
           object->bounds[0], object->bounds[1], object->bounds[2], object->bounds[3], object->bounds[4],
           object->bounds[5]);
  // The imported scene is released only after every mesh has been copied. The geometry-failure
  // path above releases it as well.
  aiReleaseImport(scene);
  return object;
}
