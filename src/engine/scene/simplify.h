#pragma once
// The simplified copy of an object, in two halves so the slow one can run on a worker:
//   entSimplifyMesh ............ CPU only: the kept triangles and vertices (meshoptimizer)
//   entObjectFromSimplifiedMesh  the geometry made of them and uploaded (the thread the GPU
//                                layer allows, normally the main thread)
//   SimplifiedObjectSlot ....... a record's simplified object, built on a worker and joined
//                                when it is first read
// entCreateSimplifiedObject (entity.h) is the two halves in a row.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/scene/geometry.h"

struct Object;
class JobBatch;

struct SimplifiedMesh {
  bool valid = false;  // false: the object cannot be simplified (the reason was logged)
  uint32_t vertexCount = 0;
  std::vector<GeometryAttribute> attributes;          // the source's, in order
  std::vector<std::vector<uint8_t>> attributeData;    // per attribute: vertexCount elements, or empty
  std::vector<std::vector<uint32_t>> surfaceIndices;  // per source surface: three per triangle
};

// Keeps about `ratio` (0 to 1) of each surface's triangles; borders between surfaces stay in
// place; each surface's vertices go in a range of their own, after the earlier surfaces'. Reads
// only the object's host copies: safe on a worker while nothing writes the object.
SimplifiedMesh entSimplifyMesh(const Object* object, float ratio);
// A new object around an uploaded geometry of the mesh; null for a mesh that is not valid.
Object* entObjectFromSimplifiedMesh(const SimplifiedMesh& mesh);

// Holds a simplified object that is either made already or being made on a worker. Reading it
// (the conversion to Object*) joins the worker, writes the worker's log lines and makes the
// geometry on the reading thread, once; later reads give the same object. The source object
// must stay unchanged and alive until the slot has been read or destroyed; destroying an unread
// slot (or giving it another object) waits for a running worker, or cancels one not started, and
// discards its result. Read, build and destroy it on one thread (normally the main thread).
class SimplifiedObjectSlot {
 public:
  SimplifiedObjectSlot();
  ~SimplifiedObjectSlot();
  SimplifiedObjectSlot(const SimplifiedObjectSlot&) = delete;
  SimplifiedObjectSlot& operator=(const SimplifiedObjectSlot&) = delete;
  SimplifiedObjectSlot& operator=(Object* ready);

  // Starts entSimplifyMesh of `source` on a thread of its own; any earlier content is dropped
  // (an unread worker is joined first).
  void build(const Object* source, float ratio);
  // True while a worker's result has not been read yet.
  bool pending() const { return pending_ != nullptr; }

  operator Object*() const { return get(); }  // NOLINT: reads as the pointer it stands for
  Object* get() const;

 private:
  struct Pending;
  void drop();
  mutable Object* ready_ = nullptr;
  mutable std::unique_ptr<Pending> pending_;
};
