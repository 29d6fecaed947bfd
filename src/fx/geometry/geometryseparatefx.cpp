// The separate node. Sections: face values; colours; the separated geometry; the node (creation,
// records, source and rebuild, notifications).
#include "fx/geometry/geometryseparatefx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/api/grd_buffer.h"
#include "engine/core/timer.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/graph/resource.h"
#include "engine/renderer/snippet_injection.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/resource_records.h"

// ---- face values ---------------------------------------------------------------------------------

namespace {

// The triangles of every edge: edge e of triangle t (its vertices e and e + 1) is group
// `groupOf[3 t + e]`, whose triangles are members[start[g] .. start[g + 1]) in ascending order.
struct EdgeTable {
  std::vector<uint32_t> groupOf;
  std::vector<uint32_t> start;
  std::vector<uint32_t> members;

  // Builds the groups by sorting, not hashing. Every edge slot gets a key, equal keys end up next
  // to each other, and each run of equal keys becomes one group.
  EdgeTable(const uint32_t* indices, uint32_t triangleCount) : groupOf(size_t(triangleCount) * 3) {
    std::vector<std::pair<uint64_t, uint32_t>> keyed;  // (edge key, 3 t + e)
    keyed.reserve(groupOf.size());
    for (uint32_t t = 0; t < triangleCount; ++t)
      for (uint32_t e = 0; e < 3; ++e) {
        const uint32_t a = indices[3 * t + e], b = indices[3 * t + (e + 1) % 3];
        // The smaller index goes in the high 32 bits, so an edge keys the same in either winding:
        // edges 7-3 and 3-7 both give (3 << 32) | 7.
        const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
        keyed.emplace_back(key, 3 * t + e);
      }
    // Pairs sort by key and then by slot. Since slot 3 t + e grows with t, the triangles of one
    // group come out in ascending order, which fixes the tie order seen by forEdge's callers.
    std::sort(keyed.begin(), keyed.end());
    members.reserve(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) {
      // A new key opens a new group at the current end of members; the groups before it are
      // already closed.
      if (i == 0 || keyed[i].first != keyed[i - 1].first) start.push_back(uint32_t(members.size()));
      const uint32_t slot = keyed[i].second, t = slot / 3;
      // start.size() - 1 is the index of the group just opened or continued.
      groupOf[slot] = uint32_t(start.size() - 1);
      // A degenerate triangle can name one edge twice; it is kept once.
      if (members.size() == start.back() || members.back() != t) members.push_back(t);
    }
    // Closing entry, so every group g, the last one included, has its end at start[g + 1].
    start.push_back(uint32_t(members.size()));
  }

  template <class F>
  void forEdge(uint32_t t, uint32_t e, F&& f) const {
    const uint32_t g = groupOf[3 * t + e];
    // Calls f once for each other triangle on the edge and skips t itself. A border edge calls
    // nothing; an edge shared by three triangles calls twice.
    for (uint32_t i = start[g]; i < start[g + 1]; ++i)
      if (members[i] != t) f(members[i]);
  }
};

uint32_t faceValue(uint64_t distance, uint32_t edge) {
  // Capping the distance at kSeparateMaxDistance keeps the shift inside 32 bits. Example: distance
  // 3 reached through edge 1 gives (3 << 2) | 1 = 13, and faceValueDistance(13) is 3.
  return uint32_t(std::min<uint64_t>(distance, kSeparateMaxDistance) << 2) | (edge & 3u);
}

}  // namespace

std::vector<uint32_t> geometrySeparateFaceValues(const uint32_t* indices, uint32_t triangleCount, const float* albedo,
                                                 uint32_t albedoVertices, int separation) {
  // With no indices or no triangles the vector goes back at once, zero-filled or empty.
  std::vector<uint32_t> values(triangleCount, 0);
  if (triangleCount == 0 || !indices) return values;
  const EdgeTable edges(indices, triangleCount);
  // valued marks triangles whose value is final; count tracks how many, and the search ends when
  // count reaches triangleCount.
  std::vector<uint8_t> valued(triangleCount, 0);
  uint32_t count = 0;
  // A second seed of the same triangle is ignored, so triangle 0 with a bright vertex is counted
  // once. A seed has distance 0 and edge 2.
  auto seed = [&](uint32_t t) {
    if (valued[t]) return;
    valued[t] = 1;
    values[t] = kSeparateSeedValue;
    ++count;
  };
  // Triangle 0 is always a seed, so the first piece always starts at distance 0.
  seed(0);
  if (albedo)
    for (uint32_t t = 0; t < triangleCount; ++t) {
      float brightest = 0.0f;
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t v = indices[3 * t + k];
        // Vertices past the albedo data are skipped and add nothing to the brightness.
        if (v >= albedoVertices) continue;
        const float* c = albedo + size_t(v) * 3;
        // Brightness is the Euclidean length of the RGB colour: white (1, 1, 1) gives about 1.73
        // and pure red (1, 0, 0) gives 1, so both seed their triangle.
        brightest = std::max(brightest, std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
      }
      if (brightest > 0.95f) seed(t);
    }

  ScopedTimer timer("Compute face distance from seeds");
  std::vector<uint32_t> frontier;
  // The first frontier holds all seeds at once, so their rings grow together and each triangle
  // takes the distance of its nearest seed.
  for (uint32_t t = 0; t < triangleCount; ++t)
    if (valued[t]) frontier.push_back(t);
  // Stamping with the current step avoids clearing a set each step. step is 1 before its first
  // use, so the initial zeros never match.
  std::vector<uint32_t> stamp(triangleCount, 0);  // step that made the triangle a candidate
  uint32_t step = 0, nextUnvisited = 0;
  uint64_t pieces = 0;
  // A negative separation counts as 0, and every later piece then starts at distance 0.
  const uint64_t spacing = uint64_t(std::max(separation, 0));
  std::vector<uint32_t> candidates, assigned, kept;
  while (count < triangleCount) {
    // An empty frontier with triangles left means none of them shares an edge with a valued
    // triangle. They form further pieces, started one at a time.
    if (frontier.empty()) {
      while (valued[nextUnvisited]) ++nextUnvisited;  // count < triangleCount: one is left
      // Piece k starts at k x spacing with edge 0. With separation 5, the first extra piece starts
      // at distance 5 and the next at 10.
      ++pieces;
      // nextUnvisited never moves back, because valued only gains entries; the scan over all
      // pieces therefore stays linear.
      const uint32_t t = nextUnvisited;
      valued[t] = 1;
      values[t] = faceValue(pieces * spacing, 0);
      ++count;
      frontier.push_back(t);
      continue;
    }
    ++step;
    candidates.clear();
    // Candidates are the unvalued edge neighbours of the frontier, each listed once per step.
    for (uint32_t f : frontier)
      for (uint32_t e = 0; e < 3; ++e)
        edges.forEdge(f, e, [&](uint32_t n) {
          if (valued[n] || stamp[n] == step) return;
          stamp[n] = step;
          candidates.push_back(n);
        });
    // Every parent is chosen before any candidate is valued.
    assigned.resize(candidates.size());
    // Values of this step are written only in the loop after this one. Each candidate therefore
    // sees only earlier rings and gets one more than a distance found there.
    for (size_t i = 0; i < candidates.size(); ++i) {
      const uint32_t c = candidates[i];
      // At least one neighbour is valued: the frontier triangle that listed this candidate.
      // bestDistance therefore never stays at UINT32_MAX.
      uint32_t bestDistance = UINT32_MAX, bestEdge = 0;
      for (uint32_t j = 0; j < 3; ++j)
        edges.forEdge(c, j, [&](uint32_t n) {
          if (!valued[n]) return;
          const uint32_t d = faceValueDistance(values[n]);
          // Strict < keeps the first find: edges in order 0, 1, 2, and on each edge the lower
          // triangle index first.
          if (d < bestDistance) bestDistance = d, bestEdge = j;
        });
      // The stored edge is the candidate's own edge j toward its parent. Example: a neighbour at
      // distance 0 across edge 1 gives faceValue(1, 1) = 5.
      assigned[i] = faceValue(uint64_t(bestDistance) + 1, bestEdge);
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
      values[candidates[i]] = assigned[i];
      valued[candidates[i]] = 1;
    }
    count += uint32_t(candidates.size());
    frontier.insert(frontier.end(), candidates.begin(), candidates.end());
    // Triangles with no unvalued neighbour are dropped, so later steps scan only the open border.
    // Once the frontier empties, the next piece starts.
    kept.clear();
    for (uint32_t f : frontier) {
      bool open = false;
      for (uint32_t e = 0; e < 3 && !open; ++e) edges.forEdge(f, e, [&](uint32_t n) { open = open || !valued[n]; });
      if (open) kept.push_back(f);
    }
    frontier.swap(kept);
  }
  return values;
}

// ---- colours -------------------------------------------------------------------------------------

void geometrySeparateColorMap(float x, float rgb[3]) {
  // The coordinate is clamped to 0..1. Each channel is a fifth-degree polynomial in it, evaluated
  // in double and narrowed to float.
  const double t = std::clamp(double(x), 0.0, 1.0);
  const double t2 = t * t, t3 = t2 * t, t4 = t3 * t, t5 = t4 * t;
  rgb[0] = float(0.13572139 + 4.6153927 * t - 42.660324 * t2 + 132.13109 * t3 - 152.9424 * t4 + 59.28638 * t5);
  rgb[1] = float(0.09140261 + 2.1941884 * t + 4.8429666 * t2 - 14.185034 * t3 + 4.2772985 * t4 + 2.829566 * t5);
  rgb[2] = float(0.1066733 + 12.641946 * t - 60.582047 * t2 + 110.36277 * t3 - 89.90311 * t4 + 27.34825 * t5);
}

float geometrySeparateColorCoordinate(uint32_t faceValue) {
  // Example: distance 10 gives 0.731, while distance 20 gives 1.462 and so coordinate 0.462.
  // Taking the fractional part cycles the distance through the map.
  const double x = double(faceValueDistance(faceValue)) * 0.0731;
  return float(x - std::floor(x));
}

// ---- the separated geometry ------------------------------------------------------------------------

namespace {

// The per-vertex attribute holding the face value, one 32-bit integer per vertex, found again by
// its name in geometrySeparateBuild.
const GeometryAttribute kTweenIdx{GEOMETRY_CUSTOM, GEOMETRY_INT32, 1, "VTXTweenIdx"};

// The triangles of a surface that its index buffer really holds.
uint32_t readableTriangles(const GeometrySurface* s) {
  if (!s || !s->indexBuffer || !s->indexBuffer->hostCopy) return 0;
  // A triangle takes 12 bytes (three 32-bit indices), so a 120-byte buffer caps a surface claiming
  // 15 triangles at 10. Without a host copy, no triangle is readable.
  return uint32_t(std::min<uint64_t>(s->triangleCount, s->indexBuffer->size / 12));
}

const uint32_t* surfaceIndices(const GeometrySurface* s) {
  // Null exactly when the count above is 0.
  return readableTriangles(s) ? reinterpret_cast<const uint32_t*>(s->indexBuffer->hostCopy) : nullptr;
}

}  // namespace

Geometry* geometrySeparateBuild(const Geometry* source, int separation, std::vector<uint32_t>* faceValuesOut) {
  if (!source) return nullptr;
  // Only the first surface's triangles get computed face values. With no surfaces, its indices and
  // count are both empty, and so is values.
  const GeometrySurface* first = source->surfaces.empty() ? nullptr : source->surfaces[0];
  uint32_t albedoVertices = 0;
  const auto* albedo = reinterpret_cast<const float*>(GeometryGetBuiltinData(source, GEOMETRY_ALBEDO, &albedoVertices));
  const std::vector<uint32_t> values =
      geometrySeparateFaceValues(surfaceIndices(first), readableTriangles(first), albedo, albedoVertices, separation);

  // The output has three unshared vertices for every readable triangle of every surface.
  uint64_t triangles = 0;
  for (const GeometrySurface* s : source->surfaces) triangles += readableTriangles(s);
  // There is at least one output surface, even for a source without surfaces.
  const uint32_t surfaceCount = uint32_t(std::max<size_t>(source->surfaces.size(), 1));
  Geometry* out = GeometryCreate(uint32_t(triangles * 3), 1, 1024, surfaceCount,
                                 {kGeometryCoords, kGeometryNormals, kGeometryAlbedo, kTweenIdx});
  if (!out) return nullptr;

  uint32_t coordVertices = 0;
  const auto* coords = reinterpret_cast<const float*>(GeometryGetBuiltinData(source, GEOMETRY_COORDS, &coordVertices));
  auto* outCoords = reinterpret_cast<float*>(GeometryGetBuiltinData(out, GEOMETRY_COORDS));
  auto* outAlbedo = reinterpret_cast<float*>(GeometryGetBuiltinData(out, GEOMETRY_ALBEDO));
  GpuBuffer* tweenBuffer = GeometryFindAttribute(out, kTweenIdx.name);
  auto* outTween = reinterpret_cast<uint32_t*>(tweenBuffer ? tweenBuffer->hostCopy : nullptr);

  // n is the next output vertex and runs across all surfaces, so each surface gets its own vertex
  // range.
  uint32_t n = 0;
  for (size_t si = 0; si < source->surfaces.size(); ++si) {
    const GeometrySurface* s = source->surfaces[si];
    const uint32_t count = readableTriangles(s);
    const uint32_t* indices = surfaceIndices(s);
    GeometrySurface* target = out->surfaces[si];
    // Sized for this surface's triangles before its index buffer is written.
    SurfaceReserve(target, count);
    auto* outIndices = reinterpret_cast<uint32_t*>(target->indexBuffer->hostCopy);
    for (uint32_t k = 0; k < count; ++k, n += 3) {
      // Triangles past the first surface's count get value 0: distance 0 and the colour of
      // coordinate 0.
      const uint32_t value = k < values.size() ? values[k] : 0u;
      // One colour per triangle, given to all three of its vertices, so faces look flat.
      float colour[3];
      geometrySeparateColorMap(geometrySeparateColorCoordinate(value), colour);
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t v = indices[3 * k + c], w = n + c;
        for (uint32_t a = 0; a < 3; ++a) {
          // A source without coordinates, or an index beyond them, yields the origin.
          outCoords[3 * w + a] = coords && v < coordVertices ? coords[size_t(v) * 3 + a] : 0.0f;
          outAlbedo[3 * w + a] = colour[a];
        }
        outTween[w] = value;
        // The index buffer lists each triangle's own fresh vertices in order.
        outIndices[3 * k + c] = w;
      }
    }
    // Written buffers are marked dirty; the upload is left to the caller, as Rebuild does with
    // GeometryUpdate.
    target->indexBuffer->dirty = 1;
  }
  for (GpuBuffer* b : out->attributeBuffers) b->dirty = 1;
  // Normals come after all positions are written.
  GeometryComputeNormals(out);
  // Copied for the caller. When the build returns null earlier, the vector is left untouched.
  if (faceValuesOut) *faceValuesOut = values;
  return out;
}

// ---- the node: creation ----------------------------------------------------------------------------

namespace {

// Choices for both modifier-function enums, ended by null. WriteBlocks writes the chosen index as
// an int.
const char* kFunctionOptions[6] = {"Keep", "Override", "Add", "Subtract", "Multiply", nullptr};
constexpr int kOverride = 1;

constexpr const char* kInclude = "shaders/vertex_modifiers/face_unwrap_modifier.glsl";

// Wraps one shader call in braces of its own.
std::string codeSnippet(const char* call) { return std::string("\n\n{\n\t") + call + "\n}\n\n"; }

// Includes the shared shader file and declares a std140 block whose one member is the given params
// struct. The {Name} placeholders are left in the text as they stand.
std::string declarationsSnippet(const char* paramsStruct) {
  return std::string("\n\n#include <") + kInclude + ">\n\nlayout (std140, row_major) uniform {Name}\n{\n\t" +
         paramsStruct + " {Name}_params;\n};\n\n";
}

struct Snippets {
  std::string code, declarations;
};

// Each snippet pair is built on first use and shared by every node.
const Snippets& vmSnippets() {
  static const Snippets s{codeSnippet("vertex_modifier_face_unwrap_apply({Name}_params, modifier_factor, vtx_input);"),
                          declarationsSnippet("VertexModifierFaceUnwrapParams")};
  return s;
}
const Snippets& mf1Snippets() {
  static const Snippets s{codeSnippet("modifier_factor_face_unwrap_face_idx({Name}_params, modifier_factor);"),
                          declarationsSnippet("ModifierFactorFaceUnwrapFaceIdxParams")};
  return s;
}
const Snippets& mf2Snippets() {
  static const Snippets s{codeSnippet("modifier_factor_face_unwrap_factor({Name}_params, modifier_factor);"),
                          declarationsSnippet("ModifierFactorFaceUnwrapFactorParams")};
  return s;
}

// Rounds up to a multiple of 16: 4 and 12 become 16, and 16 stays 16.
uint32_t bufferSize(uint32_t blockSize) { return (blockSize + 15u) & ~15u; }

void publish(ModifierResource* record, GpuBuffer* params, const Snippets& snippets) {
  // A missing record is skipped; otherwise params and both snippets replace what it held.
  if (!record) return;
  record->params = params;
  record->code = snippets.code;
  record->declarations = snippets.declarations;
}

void putFloat(GpuBuffer* b, uint32_t offset, float v) {
  // Writes only inside the host copy: the four bytes must end at or before size. A buffer without
  // a host copy is left alone.
  if (b && b->hostCopy && offset + 4 <= b->size) std::memcpy(b->hostCopy + offset, &v, 4);
}
void putInt(GpuBuffer* b, uint32_t offset, int32_t v) {
  if (b && b->hostCopy && offset + 4 <= b->size) std::memcpy(b->hostCopy + offset, &v, 4);
}
void upload(GpuBuffer* b) {
  // Sends the whole host copy, from offset 0 to size.
  if (b && b->hostCopy) gpubufferUpdate(b, 0, b->size, b->hostCopy);
}

}  // namespace

void install_geometryseparatefx() {
  component_registry_install(geometryseparatefx::kTypeIndex, &geometryseparatefx::Create);
}

EngineComponent* geometryseparatefx::Create(const std::string& name) { return new geometryseparatefx(name); }

geometryseparatefx::geometryseparatefx(const std::string& name) : EngineComponent(kTypeIndex, name) {
  // The root is made current so the registrations below land in it, branch by branch.
  tree = new CvarTreeNode(name, nullptr);
  cvarTreeCurrent = tree;
  CvarTreePushBranch("Object");
  CvarTreeRegisterBool(&exportObject, "Export", 0.0f);
  CvarTreeRegisterResource(&objectName, "Object", "", ResourceType_Object);
  CvarTreeRegisterInt(&pieceSeparation, "Mesh Piece Separation (%%)", 0);
  CvarTreePopBranch();
  CvarTreePushBranch("Unwrap Modifier");
  CvarTreeRegisterFloat(&unwrapFactor, "Unwrap Factor", 0.5f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&faceStretching, "Face Stretching", 1.0f, 0.0f, 5.0f);
  CvarTreeRegisterFloat(&unwrapSpacing, "Unwrap Spacing", 1.0f, 0.0f, 2.0f);
  CvarTreePopBranch();
  CvarTreePushBranch("FaceIdx Modifier Factor (mf1)");
  CvarTreeRegisterEnum(&faceIdxFunction, "Modifier Function", kFunctionOptions, kOverride);
  CvarTreePopBranch();
  CvarTreePushBranch("Unwrap Factor Modifier Factor (mf2)");
  CvarTreeRegisterEnum(&unwrapFactorFunction, "Modifier Function", kFunctionOptions, kOverride);
  CvarTreePopBranch();
  // Every variable but unwrapFactor is fixed over time.
  for (Cvar* c : {&exportObject, &objectName, &pieceSeparation, &faceStretching, &unwrapSpacing, &faceIdxFunction,
                  &unwrapFactorFunction})
    c->animatable = false;
  unwrapFactor.animatable = true;
  tree->owner = this;
  CvarTreePopBranch();  // back to the root

  // Per-node names keep the buffers and modifier records of two nodes apart.
  const std::string vmName = std::string(kClassName) + "/VM/" + name;
  const std::string mf1Name = std::string(kClassName) + "/MF1/" + name;
  const std::string mf2Name = std::string(kClassName) + "/MF2/" + name;
  vmParams = gpubufferCreate(vmName.c_str(), bufferSize(kVmBlockSize));
  mf1Params = gpubufferCreate(mf1Name.c_str(), bufferSize(kMf1BlockSize));
  mf2Params = gpubufferCreate(mf2Name.c_str(), bufferSize(kMf2BlockSize));
  objRecord = new ObjectResource(ObjectRecordName());
  vmRecord = new ModifierResource(ResourceType_VertexModifier, vmName);
  mf1Record = new ModifierResource(ResourceType_ModifierFactor, mf1Name);
  mf2Record = new ModifierResource(ResourceType_ModifierFactor, mf2Name);

  objOut = AddOutputPin("obj", ResourceType_Object);
  vmOut = AddOutputPin("vm", ResourceType_VertexModifier);
  mf1Out = AddOutputPin("mf1", ResourceType_ModifierFactor);
  mf2Out = AddOutputPin("mf2", ResourceType_ModifierFactor);
  objIn = AddInputPin("obj", {ResourceType_Object}, false);
  // The modifier records sit on their pins from the start; the obj pin gets its record only in
  // Refresh.
  vmOut->record = vmRecord;
  mf1Out->record = mf1Record;
  mf2Out->record = mf2Record;
  UpdatePinLists();
  // Published whole from the start, as every modifier node of the engine: a consumer that makes
  // its program before this node was first processed or loaded still gets a block that compiles.
  WriteBlocks();
  Republish();
}

geometryseparatefx::~geometryseparatefx() {
  // Pins drop their records before the records are deleted, so no pin points at a freed record.
  for (OutputPin* pin : {objOut, vmOut, mf1Out, mf2Out})
    if (pin) pin->record = nullptr;
  // The object record leaves the resource map before it is freed.
  remove_resource(objRecord);
  delete objRecord;
  delete vmRecord;
  delete mf1Record;
  delete mf2Record;
  for (GpuBuffer* b : {vmParams, mf1Params, mf2Params}) gpubufferDestroy(b);
  // The object is freed before the geometry it was made from.
  delete object;
  GeometryDestroy(geometry);
  delete tree;  // the registered variables are members; the branch only points at them
}

// ---- the node: records -----------------------------------------------------------------------------

std::string geometryseparatefx::ObjectRecordName() const { return std::string(kClassName) + "/" + name + "/Object"; }

void geometryseparatefx::WriteBlocks() {
  // Offsets follow the header's block layouts. Unwrap factor and spacing go into both the vm block
  // and the mf2 block.
  putFloat(vmParams, 0, unwrapFactor.value[0]);
  putFloat(vmParams, 4, faceStretching.value[0]);
  putFloat(vmParams, 8, unwrapSpacing.value[0]);
  putInt(mf1Params, 0, CvarValueToInt(faceIdxFunction.value[0]));
  putInt(mf2Params, 0, CvarValueToInt(unwrapFactorFunction.value[0]));
  putFloat(mf2Params, 4, unwrapFactor.value[0]);
  putFloat(mf2Params, 8, unwrapSpacing.value[0]);
}

void geometryseparatefx::Republish() {
  publish(vmRecord, vmParams, vmSnippets());
  publish(mf1Record, mf1Params, mf1Snippets());
  publish(mf2Record, mf2Params, mf2Snippets());
}

void geometryseparatefx::Process(RenderRegistry*, const FrameContext*) {
  // Each processed frame rewrites, uploads and republishes, so modifier variables reach the
  // shaders without a rebuild.
  WriteBlocks();
  for (GpuBuffer* b : {vmParams, mf1Params, mf2Params}) upload(b);
  Republish();
}

void geometryseparatefx::VariablesLoaded() {
  // Loaded values may name another object or separation, so the geometry is rebuilt too.
  Republish();
  Refresh();
}

// ---- the node: source and rebuild ------------------------------------------------------------------

Object* geometryseparatefx::ResolveSourceObject() {
  // A link on the input takes precedence over the Object variable; only the first link is read.
  if (objIn && !objIn->links.empty()) {
    OutputPin* output = find_output_pin_by_id(objIn->links.front());
    // The record must exist and be of object type before the cast.
    if (!output || !output->record || output->record->type != ResourceType_Object) return nullptr;
    auto* record = dynamic_cast<ObjectResource*>(output->record);
    return record ? record->object : nullptr;
  }
  if (objectName.text.empty()) return nullptr;
  auto* record = dynamic_cast<ObjectResource*>(get_by_name_type(objectName.text, ResourceType_Object));
  return record ? record->object : nullptr;
}

void geometryseparatefx::Rebuild(Object* source) {
  // The new copy is made before the old one goes, so a source that is this node's own output
  // (linked back into its input) is read while it still exists.
  Geometry* built = source && source->geometry
                        ? geometrySeparateBuild(source->geometry, CvarValueToInt(pieceSeparation.value[0]), &faceValues)
                        : nullptr;
  delete object;
  object = nullptr;
  GeometryDestroy(geometry);
  geometry = built;
  // The old copy is already gone. Face values are cleared, the record leaves the map holding no
  // object, and consumers are told.
  if (!built) {
    faceValues.clear();
    remove_resource(objRecord);
    objRecord->object = nullptr;
    graphNotifyInputChanged(objOut->id);
    return;
  }
  GeometryUpdate(geometry);
  object = entCreateObjectFromGeometry(geometry);
  object->name = objRecord->name;
  objRecord->object = object;
  // Counts successful builds only.
  ++rebuilds;
  // Export above 0.5 enters the record into the current resource map; otherwise the record is
  // withdrawn.
  if (exportObject.value[0] > 0.5f) {
    const std::string exportName = ObjectRecordName();
    // Entered under the current node name; a record left under an older name moves.
    if (objRecord->name != exportName) {
      remove_resource(objRecord);
      objRecord->name = exportName;
    }
    // With no current map, the record stays out of any map.
    if (currentResources) resInsert(currentResources, objRecord);
  } else {
    remove_resource(objRecord);
  }
  graphNotifyInputChanged(objOut->id);
}

void geometryseparatefx::Refresh() {
  // Calls that reach here from notifications inside Rebuild return at once.
  if (refreshing) return;
  refreshing = true;
  // On the pin before the rebuild tells the consumers, so the first refresh's consumers find it.
  objOut->record = objRecord;
  Rebuild(ResolveSourceObject());
  refreshing = false;
}

// ---- the node: notifications -----------------------------------------------------------------------

void geometryseparatefx::VariableChanged(Cvar* variable) {
  // The modifier variables reach the shaders through WriteBlocks in Process and need no rebuild.
  if (variable == &objectName || variable == &pieceSeparation) Refresh();
}

bool geometryseparatefx::VariableResourceReplaced(Cvar* variable, Resource*, Resource*) {
  // Returns true whatever the variable.
  if (variable == &objectName) Refresh();
  return true;
}

void geometryseparatefx::NameChanged() {
  if (currentResources) {
    // Renamed only when the map holds this very record under its current name; otherwise the next
    // exported rebuild gives it the new name.
    auto it = currentResources->resources.find(objRecord->name);
    if (it != currentResources->resources.end() && it->second == objRecord)
      rename_resource(objRecord, ObjectRecordName());
  }
  // Consumers are told either way.
  graphNotifyInputChanged(objOut->id);
}

// Uses the same 0.5 threshold as the export in Rebuild.
bool geometryseparatefx::IsProcessedOnDemand() { return !(exportObject.value[0] > 0.5f); }
