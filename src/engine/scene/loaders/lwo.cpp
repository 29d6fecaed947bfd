// LightWave objects through assimp's C interface.
//
// Sections: what an import gives (ImportedMesh), checking and reading an assimp scene, the
// import in a child process and its wire format, entLoadLWO.
//
// assimp ends the process on some hostile inputs (its asserts abort, some of its readers crash),
// so the import runs in a child process that sends the meshes back through a pipe: a crash or
// an abort there is a refused file, never the end of the program.
#include "engine/scene/loaders/lwo.h"

#include <cstdio>
#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/timer.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/loaders/asset_prefetch.h"

int lwoImportTimeoutSeconds = 60;

namespace {

bool logStreamAttached = false;

// Components the removal step drops: texture coordinates, bone weights, lights and cameras.
constexpr int kRemovedComponents = 0x330;
// Make left-handed, triangulate, remove components, improve cache locality, optimize meshes,
// flip UVs, flip winding order.
constexpr unsigned kPostProcess = 0x1A0081C;

// ---- What an import gives ---------------------------------------------------------------------

struct ImportedMesh {
  uint32_t vertexCount = 0;
  std::vector<float> positions;  // 3 per vertex
  std::vector<float> normals;    // 3 per vertex, or empty
  std::vector<float> colours;    // red, green, blue per vertex, or empty
  std::vector<uint32_t> triangles;  // 3 per triangle, indices within the mesh
  std::string material;
  float diffuse[3] = {0.0f, 0.0f, 0.0f};
};

struct Imported {
  std::vector<ImportedMesh> meshes;
  std::string refusal;  // why the file was refused; empty when it was read
};

// ---- Checking and reading an assimp scene -----------------------------------------------------

// What assimp gave, before and after post-processing: a root node, meshes whose arrays are there
// and whose face indices stay within their vertices, finite positions. Empty when it is sound.
std::string checkScene(const aiScene* scene) {
  if (!scene->mRootNode) return "the imported scene has no root node";
  if (scene->mNumMeshes == 0 || !scene->mMeshes) return "the file holds no mesh";
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh* mesh = scene->mMeshes[i];
    if (!mesh) return fmt::format("mesh {0} is missing", i);
    if (mesh->mNumVertices > 0 && !mesh->mVertices) return fmt::format("mesh {0} has no positions", i);
    if (mesh->mNumFaces > 0 && !mesh->mFaces) return fmt::format("mesh {0} has no faces", i);
    for (unsigned j = 0; j < mesh->mNumVertices; ++j) {
      const aiVector3D& p = mesh->mVertices[j];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return fmt::format("mesh {0} has a vertex position that is not finite (vertex {1})", i, j);
    }
    for (unsigned k = 0; k < mesh->mNumFaces; ++k) {
      const aiFace& face = mesh->mFaces[k];
      // A face count larger than the faces given leaves empty faces, on which triangulation asserts.
      if (face.mNumIndices == 0 || !face.mIndices) return fmt::format("face {0} of mesh {1} has no index", k, i);
      for (unsigned c = 0; c < face.mNumIndices; ++c)
        if (face.mIndices[c] >= mesh->mNumVertices)
          return fmt::format("face {0} of mesh {1} names vertex {2} of {3}", k, i, face.mIndices[c], mesh->mNumVertices);
    }
  }
  return {};
}

void readScene(const aiScene* scene, Imported& out) {
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh* mesh = scene->mMeshes[i];
    ImportedMesh m;
    m.vertexCount = mesh->mNumVertices;
    aiColor4D diffuse(0.0f, 0.0f, 0.0f, 1.0f);
    aiString name;
    name.length = 0;
    name.data[0] = 0;
    if (mesh->mMaterialIndex < scene->mNumMaterials && scene->mMaterials && scene->mMaterials[mesh->mMaterialIndex]) {
      const aiMaterial* material = scene->mMaterials[mesh->mMaterialIndex];
      if (aiGetMaterialColor(material, "$clr.diffuse", 0, 0, &diffuse) != aiReturn_SUCCESS)
        diffuse = aiColor4D(0.0f, 0.0f, 0.0f, 1.0f);
      if (aiGetMaterialString(material, "?mat.name", 0, 0, &name) != aiReturn_SUCCESS) name.length = 0;
    }
    m.diffuse[0] = diffuse.r;
    m.diffuse[1] = diffuse.g;
    m.diffuse[2] = diffuse.b;
    m.material.assign(name.data, std::min<size_t>(name.length, sizeof(name.data) - 1));
    for (unsigned j = 0; j < mesh->mNumVertices; ++j) {
      const aiVector3D& p = mesh->mVertices[j];
      m.positions.insert(m.positions.end(), {p.x, p.y, p.z});
      if (mesh->mNormals) {
        const aiVector3D& n = mesh->mNormals[j];
        m.normals.insert(m.normals.end(), {n.x, n.y, n.z});
      }
      if (mesh->mColors[0]) {
        const aiColor4D& c = mesh->mColors[0][j];
        m.colours.insert(m.colours.end(), {c.r, c.g, c.b});
      }
    }
    // Points and lines survive triangulation: only faces of three or more indices are triangles.
    for (unsigned k = 0; k < mesh->mNumFaces; ++k) {
      const aiFace& face = mesh->mFaces[k];
      if (face.mNumIndices < 3) continue;
      m.triangles.insert(m.triangles.end(), {face.mIndices[0], face.mIndices[1], face.mIndices[2]});
    }
    out.meshes.push_back(std::move(m));
  }
}

// Imports without post-processing, checks what came back, then runs the post-processing steps on
// it and checks again: a step given a scene it does not expect (no root node, faces naming
// vertices that are not there) asserts inside assimp.
Imported importBytes(const char* bytes, size_t size) {
  Imported out;
  aiPropertyStore* store = aiCreatePropertyStore();
  aiSetImportPropertyInteger(store, "PP_RVC_FLAGS", kRemovedComponents);
  const aiScene* scene = aiImportFileFromMemoryWithProperties(bytes, unsigned(size), 0, nullptr, store);
  aiReleasePropertyStore(store);
  if (!scene) {
    const char* why = aiGetErrorString();
    out.refusal = fmt::format("assimp cannot import it ({0})", why && *why ? why : "no reader took it");
    return out;
  }
  out.refusal = checkScene(scene);
  if (out.refusal.empty()) {
    const aiScene* processed = aiApplyPostProcessing(scene, kPostProcess);
    if (!processed) {
      const char* why = aiGetErrorString();
      out.refusal = fmt::format("assimp's post-processing failed ({0})", why && *why ? why : "no reason given");
      // A failed step has already released the scene.
      return out;
    }
    scene = processed;
    out.refusal = checkScene(scene);
  }
  if (out.refusal.empty()) {
    readScene(scene, out);
    size_t triangles = 0;
    for (const ImportedMesh& m : out.meshes) triangles += m.triangles.size();
    // Points and lines alone draw nothing: said rather than loaded as an empty object.
    if (triangles == 0) {
      out.meshes.clear();
      out.refusal = "the file holds no triangle";
    }
  }
  aiReleaseImport(scene);
  return out;
}

// ---- The import in a child process ------------------------------------------------------------
// Wire format, host byte order: u32 refusal length, refusal bytes, u32 mesh count, then per mesh
// u32 vertex count, u32 flags (1 normals, 2 colours), u32 triangle count, u32 material name
// length, name bytes, 3 floats diffuse, the positions, normals and colours (3 floats per vertex
// each, when present) and the triangles (3 u32 each).

void put(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }
void putU32(std::string& s, uint32_t v) { put(s, &v, 4); }

std::string encode(const Imported& in) {
  std::string s;
  putU32(s, uint32_t(in.refusal.size()));
  s += in.refusal;
  putU32(s, uint32_t(in.meshes.size()));
  for (const ImportedMesh& m : in.meshes) {
    putU32(s, m.vertexCount);
    putU32(s, (m.normals.empty() ? 0u : 1u) | (m.colours.empty() ? 0u : 2u));
    putU32(s, uint32_t(m.triangles.size() / 3));
    putU32(s, uint32_t(m.material.size()));
    s += m.material;
    put(s, m.diffuse, sizeof(m.diffuse));
    put(s, m.positions.data(), m.positions.size() * 4);
    put(s, m.normals.data(), m.normals.size() * 4);
    put(s, m.colours.data(), m.colours.size() * 4);
    put(s, m.triangles.data(), m.triangles.size() * 4);
  }
  return s;
}

struct Reader {
  const std::string& s;
  size_t at = 0;
  bool ok = true;
  bool take(void* p, size_t n) {
    if (!ok || n > s.size() - at) return ok = false;
    if (n) std::memcpy(p, s.data() + at, n);
    at += n;
    return true;
  }
  uint32_t u32() {
    uint32_t v = 0;
    take(&v, 4);
    return v;
  }
  // n elements of T, checked against what is left before anything is allocated.
  template <typename T>
  void array(std::vector<T>& out, uint64_t n) {
    if (!ok || n > (s.size() - at) / sizeof(T)) {
      ok = false;
      return;
    }
    out.resize(size_t(n));
    take(out.data(), size_t(n) * sizeof(T));
  }
};

bool decode(const std::string& s, Imported& out) {
  Reader r{s};
  std::vector<char> text;
  r.array(text, r.u32());
  out.refusal.assign(text.begin(), text.end());
  const uint32_t meshes = r.u32();
  for (uint32_t i = 0; r.ok && i < meshes; ++i) {
    ImportedMesh m;
    m.vertexCount = r.u32();
    const uint32_t flags = r.u32(), triangles = r.u32();
    r.array(text, r.u32());
    m.material.assign(text.begin(), text.end());
    r.take(m.diffuse, sizeof(m.diffuse));
    r.array(m.positions, uint64_t(m.vertexCount) * 3);
    if (flags & 1) r.array(m.normals, uint64_t(m.vertexCount) * 3);
    if (flags & 2) r.array(m.colours, uint64_t(m.vertexCount) * 3);
    r.array(m.triangles, uint64_t(triangles) * 3);
    for (uint32_t index : m.triangles)
      if (index >= m.vertexCount) r.ok = false;
    out.meshes.push_back(std::move(m));
  }
  return r.ok && r.at == s.size();
}

bool writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// A child process importing a file, and the read end of its pipe. Destroying one that was not
// collected ends the child and reaps it.
struct ImportChild {
  pid_t pid = -1;
  int fd = -1;
  ImportChild() = default;
  ImportChild(const ImportChild&) = delete;
  ImportChild& operator=(const ImportChild&) = delete;
  ~ImportChild() {
    if (fd >= 0) close(fd);
    if (pid > 0) {
      kill(pid, SIGKILL);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
  }
};

// Starts the import in a child process; false when no child could be started (the caller then
// imports in this process). Forks: called from the main thread.
bool startImportChild(const char* bytes, size_t size, ImportChild& child) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // The child: import, send, leave without running this program's exit handlers. A fault
    // ends it by its signal, whatever handler this program installed, so the parent can say so.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, SIG_DFL);
    close(fds[0]);
    const bool sent = writeAll(fds[1], encode(importBytes(bytes, size)));
    std::fflush(stdout);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  child.pid = pid;
  child.fd = fds[0];
  return true;
}

// Reads the child's answer (its deadline counts from here) and reaps it: `out` holds the meshes
// or the refusal. Needs no main thread.
void collectImportChild(ImportChild& child, Imported& out) {
  const int fd = child.fd;
  const pid_t pid = child.pid;
  child.fd = -1;
  child.pid = -1;
  std::string received;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lwoImportTimeoutSeconds);
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, int(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, size_t(n));
  }
  close(fd);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out = Imported{};
  if (timedOut) {
    out.refusal = fmt::format("assimp did not finish reading it within {0} seconds", lwoImportTimeoutSeconds);
  } else if (WIFSIGNALED(status)) {
    out.refusal = fmt::format("assimp crashed while reading it (signal {0}: {1})", WTERMSIG(status),
                              strsignal(WTERMSIG(status)));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !decode(received, out)) {
    out = Imported{};
    out.refusal = fmt::format("the import process ended without giving a result (exit status {0})",
                              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
}

// Runs the import in a child process. False when no child could be started (the caller then
// imports in this process); otherwise `out` holds the meshes or the refusal.
bool importInChild(const char* bytes, size_t size, Imported& out) {
  ImportChild child;
  if (!startImportChild(bytes, size, child)) return false;
  collectImportChild(child, out);
  return true;
}

// An import started ahead of its entLoadLWO (entPrefetchLWO): the file read and its child
// started on the main thread, the answer collected on a worker.
struct LwoAhead {
  char* bytes = nullptr;  // kept only when no child could be started
  size_t size = 0;
  bool readFailed = false;
  bool noChild = false;
  ImportChild child;
  Imported imported;
  ~LwoAhead() { std::free(bytes); }
};
struct LwoAheadResult : PrefetchResult {
  std::shared_ptr<LwoAhead> ahead;
};

void attachLogStream() {
  if (logStreamAttached) return;
  aiLogStream stream = aiGetPredefinedLogStream(aiDefaultLogStream_STDOUT, nullptr);
  aiAttachLogStream(&stream);
  logStreamAttached = true;
}

void writeFloat3(Geometry* geometry, const char* attribute, uint32_t vertex, const float* v) {
  if (uint8_t* data = GeometryAttributeData(geometry, attribute, vertex)) std::memcpy(data, v, 3 * sizeof(float));
}

}  // namespace

// ---- entLoadLWO ---------------------------------------------------------------------------------

void entPrefetchLWO(const char* path) {
  AssetPrefetch* prefetch = prefetchCurrent();
  if (!prefetch) return;
  auto ahead = std::make_shared<LwoAhead>();
  const std::string file = path;
  // The child is started when the work's turn comes (on the main thread), so no more imports
  // run at once than the prefetch has workers.
  auto prepare = [ahead, file] {
    attachLogStream();
    DataLoadError error;
    ahead->bytes = dataLoadFile(file.c_str(), &ahead->size, &error);
    if (!ahead->bytes) {
      ahead->readFailed = true;
    } else if (ahead->size == 0) {
      ahead->imported.refusal = "the file is empty";
    } else if (ahead->size > UINT32_MAX) {
      ahead->imported.refusal = "the file is larger than 4 GiB";
    } else if (startImportChild(ahead->bytes, ahead->size, ahead->child)) {
      std::free(ahead->bytes);
      ahead->bytes = nullptr;
    } else {
      ahead->noChild = true;
    }
  };
  auto work = [ahead]() -> std::unique_ptr<PrefetchResult> {
    if (ahead->child.pid > 0) collectImportChild(ahead->child, ahead->imported);
    auto result = std::make_unique<LwoAheadResult>();
    result->ahead = ahead;
    return result;
  };
  prefetch->start("lwo", file, work, prepare);
}

Object* entLoadLWO(const char* path) {
  ScopedTimer timer(fmt::format("endLoadLWO:{0}", path));
  attachLogStream();
  LOG_INFO("Loading <%s>", path);

  Imported imported;
  if (std::unique_ptr<LwoAheadResult> taken = prefetchTakeAs<LwoAheadResult>("lwo", path)) {
    ScopedTimer importTimer(fmt::format("endLoadLWO:AssimpImport:{0}", path));
    LwoAhead& ahead = *taken->ahead;
    if (ahead.readFailed) {
      LOG_ERROR("Failed to load LWO file <%s>", path);
      return nullptr;
    }
    if (ahead.noChild) {
      LOG_WARN("No process could be started to import <%s>; importing it here", path);
      imported = importBytes(ahead.bytes, ahead.size);
    } else {
      imported = std::move(ahead.imported);
    }
  } else {
    ScopedTimer importTimer(fmt::format("endLoadLWO:AssimpImport:{0}", path));
    size_t size = 0;
    DataLoadError error;
    // The data layer refuses what is not a regular file (a folder, a FIFO) without blocking.
    char* bytes = dataLoadFile(path, &size, &error);
    if (!bytes) {
      LOG_ERROR("Failed to load LWO file <%s>", path);
      return nullptr;
    }
    if (size == 0) {
      imported.refusal = "the file is empty";
    } else if (size > UINT32_MAX) {
      imported.refusal = "the file is larger than 4 GiB";
    } else if (!importInChild(bytes, size, imported)) {
      LOG_WARN("No process could be started to import <%s>; importing it here", path);
      imported = importBytes(bytes, size);
    }
    std::free(bytes);
  }
  if (!imported.refusal.empty()) {
    LOG_ERROR("Mesh file <%s> refused: %s", path, imported.refusal.c_str());
    // The player's console shows no log: a project that loads without one of its meshes says so.
    std::fprintf(stderr, "Mesh file <%s> refused: %s\n", path, imported.refusal.c_str());
    std::fflush(stderr);
    return nullptr;
  }

  bool normals = false, colours = false;
  uint64_t vertexTotal = 0;
  for (const ImportedMesh& mesh : imported.meshes) {
    normals |= !mesh.normals.empty();
    colours |= !mesh.colours.empty();
    vertexTotal += mesh.vertexCount;
  }
  std::vector<GeometryAttribute> attributes = {kGeometryNormals, kGeometryCoords};
  if (colours) attributes.push_back(kGeometryAlbedo);
  Object* object = vertexTotal <= UINT32_MAX
                       ? entCreateObject(uint32_t(vertexTotal), uint32_t(imported.meshes.size()), attributes)
                       : nullptr;
  if (!object || !object->geometry) {
    LOG_ERROR("Failed to create the geometry of <%s> (%llu vertices)", path, (unsigned long long)vertexTotal);
    delete object;
    return nullptr;
  }
  const char* slash = std::strrchr(path, '/');
  object->name = slash ? slash + 1 : path;
  Geometry* geometry = object->geometry;

  uint32_t base = 0;
  for (size_t i = 0; i < imported.meshes.size() && i < geometry->surfaces.size(); ++i) {
    const ImportedMesh& mesh = imported.meshes[i];
    GeometrySurface* surface = geometry->surfaces[i];
    surface->diffuse[0] = mesh.diffuse[0];
    surface->diffuse[1] = mesh.diffuse[1];
    surface->diffuse[2] = mesh.diffuse[2];
    surface->name = mesh.material.empty() ? std::string() : GeometryUniqueSurfaceName(geometry, mesh.material);
    for (uint32_t j = 0; j < mesh.vertexCount; ++j) {
      writeFloat3(geometry, "VTXCoords", base + j, &mesh.positions[size_t(j) * 3]);
      if (!mesh.normals.empty()) writeFloat3(geometry, "VTXNormals", base + j, &mesh.normals[size_t(j) * 3]);
      if (!mesh.colours.empty()) writeFloat3(geometry, "VTXAlbedo", base + j, &mesh.colours[size_t(j) * 3]);
    }
    const uint32_t triangles = uint32_t(mesh.triangles.size() / 3);
    SurfaceReserve(surface, triangles);
    if (surface->indexBuffer) {
      uint32_t* indices = reinterpret_cast<uint32_t*>(surface->indexBuffer->hostCopy);
      // Indices were checked against the mesh's vertices before they were sent.
      for (size_t k = 0; k < size_t(triangles) * 3; ++k) indices[k] = mesh.triangles[k] + base;
      surface->indexBuffer->dirty = 1;
    }
    base += mesh.vertexCount;
  }
  GeometryComputeBounds(geometry, object->bounds);
  if (!normals) GeometryComputeNormals(geometry);

  uint32_t triangleTotal = 0;
  for (const GeometrySurface* s : geometry->surfaces) triangleTotal += s->triangleCount;
  LOG_INFO("V:%d F:%d %.3f,%.3f,%.3f - %.3f,%.3f,%.3f\\n", int(geometry->vertexCount), int(triangleTotal),
           object->bounds[0], object->bounds[1], object->bounds[2], object->bounds[3], object->bounds[4],
           object->bounds[5]);
  return object;
}
