// The geometry mirror node. Sections: the block and the bindings; creation; the source and the
// output; per-frame processing and generation.
#include "fx/geometry/geometrymirrorfx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/render_context.h"
#include "engine/core/hash.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_library.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/skinning.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"

void install_geometrymirrorfx() { component_registry_install(geometrymirrorfx::kTypeIndex, &geometrymirrorfx::Create); }

const char* const geometrymirrorfx::kMirroringTypeOptions[3] = {"Reflect", "Refract (not implemented)", nullptr};
const char* const geometrymirrorfx::kOverprovisioningOptions[5] = {"+25%", "+100%", "+200%", "+400%", nullptr};

namespace {

constexpr const char* kProgramPath = "shaders/geometry/geometry_mirror.comp";
constexpr const char* kClassName = "geometrymirrorfx";

// The names the program reads ("In") and writes ("Out") beside the information blocks.
constexpr const char* kProgramAttributes[] = {"VTXCoords", "VTXNormals", "VTXUV0", "VTXUV1", "VTXBonesWeights"};

uint32_t sourceTriangles(const Geometry* g) {
  uint64_t t = 0;
  for (const GeometrySurface* s : g->surfaces) t += s ? s->triangleCount : 0;
  return uint32_t(std::min<uint64_t>(t, UINT32_MAX / 3));
}

}  // namespace

// ---- the block and the bindings ----------------------------------------------------------------

GeometryMirrorParams geometryMirrorParams(const Matrix& world, const Geometry* source, const Geometry* output,
                                          uint32_t surface) {
  GeometryMirrorParams p;
  p.normal[0] = world.m[1];
  p.normal[1] = world.m[5];
  p.normal[2] = world.m[9];
  p.offset = p.normal[0] * world.m[3] + p.normal[1] * world.m[7] + p.normal[2] * world.m[11];
  if (output && surface < output->surfaces.size() && output->surfaces[surface])
    p.surfaceCapacity = output->surfaces[surface]->indexCapacity;
  p.vertexCapacity = output ? output->vertexCount : 0;
  p.surfaceCount = source ? uint32_t(source->surfaces.size()) : 0;
  p.surfaceIndex = surface;
  return p;
}

void geometryMirrorBindSurface(const Geometry* source, const Geometry* output, uint32_t surface,
                               const GeometryMirrorParams* params, ResourceSet* set) {
  bindGeometryAttributesPrefixed(source, set, "In");
  bindGeometryAttributesPrefixed(output, set, "Out");
  // The helper's dummies stay under the plain names; the program's own names of attributes a
  // geometry lacks get the dummy here (the program writes an output attribute only when the
  // source's attribute mask has it).
  if (GpuBuffer* dummy = GeometryDummyAttributeBuffer())
    for (const char* prefix : {"In", "Out"})
      for (const char* attribute : kProgramAttributes) {
        const std::string name = std::string(prefix) + attribute;
        if (!set->count(name)) (*set)[name] = bindWholeBuffer(dummy);
      }
  (*set)["GeometryMirrorParamsBuffer"] = BufferBinding::constants(params, sizeof(GeometryMirrorParams));
  const GeometrySurface* in = surface < source->surfaces.size() ? source->surfaces[surface] : nullptr;
  const GeometrySurface* out = surface < output->surfaces.size() ? output->surfaces[surface] : nullptr;
  (*set)["InIndexBuffer"] = bindWholeBuffer(in ? in->indexBuffer : nullptr);
  (*set)["OutIndexBuffer"] = bindWholeBuffer(out ? out->indexBuffer : nullptr);
}

// ---- creation ----------------------------------------------------------------------------------

EngineComponent* geometrymirrorfx::Create(const std::string& name) { return new geometrymirrorfx(name); }

ShaderProgram* geometrymirrorfx::Program() {
  return programLibraryCompute(kProgramPath, {{"MAIN_MIRROR_GEOMETRY", "main"}});
}

geometrymirrorfx::geometrymirrorfx(const std::string& name) : EngineComponent(kTypeIndex, name) {
  Program();  // the shared program, built by the first node
  tree = new CvarTreeNode(name, nullptr);
  cvarTreeCurrent = tree;
  CvarTreeRegisterEnum(&mirroringType, "Mirroring Type", const_cast<const char**>(kMirroringTypeOptions), 0);
  CvarTreeRegisterBool(&exportOutput, "Export", 0);
  CvarTreeRegisterEnum(&overprovisioning, "Geometry Overprovisioning",
                       const_cast<const char**>(kOverprovisioningOptions), 1);
  TransformVariables::Registration placement;
  placement.capitalised = true;
  transform.Register(placement);
  CvarTreeRegisterResource(&objectName, "Object", "", ResourceType_Object);
  CvarTreePopBranch();  // back to the root
  tree->owner = this;

  objOut = AddOutputPin("obj", ResourceType_Object);
  objIn = AddInputPin("obj", {ResourceType_Object}, false);
  record = new ObjectResource(recordName());
  objOut->record = record;
}

geometrymirrorfx::~geometrymirrorfx() {
  delete tree;  // the registered variables are members; the branch only points at them
  tree = nullptr;
  if (objOut) objOut->record = nullptr;
  remove_resource(record);
  releaseOutput();
  delete record;
}

std::string geometrymirrorfx::recordName() const { return fmt::format("{0}/{1}/Object", kClassName, name); }

// ---- the source and the output -----------------------------------------------------------------

float geometrymirrorfx::OverprovisioningFactor(float v) {
  if (v < 1) return 1.25f;
  if (v < 2) return 2.0f;
  if (v < 3) return 3.0f;
  if (v < 4) return 5.0f;
  return 1.0f;
}

uint32_t geometrymirrorfx::OutputVertexCount(const Geometry* source, float factor) {
  if (!source) return 0;
  const double n = double(sourceTriangles(source) * 3) * factor;
  return uint32_t(std::min(n, double(UINT32_MAX)));
}

uint32_t geometrymirrorfx::OutputSurfaceTriangles(const Geometry* source, uint32_t surface, float factor) {
  if (!source || surface >= source->surfaces.size() || !source->surfaces[surface]) return 0;
  return uint32_t(int(double(source->surfaces[surface]->triangleCount) * factor));
}

Object* geometrymirrorfx::ResolveSourceObject() {
  if (objIn && !objIn->links.empty()) {
    OutputPin* linked = find_output_pin_by_id(objIn->links.front());
    if (!linked || !linked->record || linked->record->type != ResourceType_Object) return nullptr;
    auto* linkedRecord = dynamic_cast<ObjectResource*>(linked->record);
    return linkedRecord ? linkedRecord->object : nullptr;
  }
  if (objectName.text.empty()) return nullptr;
  auto* named = dynamic_cast<ObjectResource*>(get_by_name_type(objectName.text, ResourceType_Object));
  return named ? named->object : nullptr;
}

void geometrymirrorfx::releaseOutput() {
  if (record) record->object = nullptr;
  GeometryDestroy(outputGeometry);  // buffers go once the frames in flight are done with them
  outputGeometry = nullptr;
  delete outputObject;
  outputObject = nullptr;
}

void geometrymirrorfx::AllocateOutput(Geometry* source) {
  // The node's own output fed back to it is no source: it is about to be freed.
  if (source == outputGeometry) source = nullptr;
  releaseOutput();
  if (!source) {
    remove_resource(record);
  } else {
    const float f = OverprovisioningFactor(overprovisioning.value[0]);
    std::vector<GeometryAttribute> attributes;
    for (const GeometryAttribute& a : source->attributes)
      if (a.builtin != GEOMETRY_ALBEDO) attributes.push_back(a);
    const uint32_t surfaces = uint32_t(source->surfaces.size());
    outputGeometry = GeometryCreate(OutputVertexCount(source, f), 1, 1024, surfaces, attributes);
    for (uint32_t j = 0; j < surfaces && j < outputGeometry->surfaces.size(); ++j)
      SurfaceReserve(outputGeometry->surfaces[j], OutputSurfaceTriangles(source, j, f));
    GeometryUpdate(outputGeometry);
    outputGeometry->skipInformation = true;  // the program writes the block
    ++outputGeneration;                      // to be generated
    outputObject = entCreateObjectFromGeometry(outputGeometry);
    outputObject->name = record->name;
    record->object = outputObject;
    if (exportOutput.value[0] > 0.5f) {
      if (currentResources) resInsert(currentResources, record);
    } else {
      remove_resource(record);
    }
  }
  if (objOut) graphNotifyInputChanged(objOut->id);
}

void geometrymirrorfx::Refresh() {
  Object* source = ResolveSourceObject();
  AllocateOutput(source ? source->geometry : nullptr);
  if (objOut) objOut->record = record;
}

void geometrymirrorfx::VariableChanged(Cvar* variable) {
  if (variable == &objectName || variable == &overprovisioning) Refresh();
}

void geometrymirrorfx::NameChanged() {
  rename_resource(record, recordName());
  record->name = recordName();  // also when the record is not in the map
  if (objOut) graphNotifyInputChanged(objOut->id);
}

// ---- per-frame processing and generation ---------------------------------------------------------

void geometrymirrorfx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  PassRegistration registration(
      [this](Camera*, Matrix const* world, Renderer::Pass pass, const FrameContext&) { Generate(world, pass); }, this,
      ComputeLocalMatrix());
  registry->passes.push_back(std::move(registration));
}

bool geometrymirrorfx::PublishesFromVariables() {
  const Object* source = ResolveSourceObject();
  return source && !objectSkinned(source);
}

void geometrymirrorfx::Generate(Matrix const* world, Renderer::Pass pass) {
  if (pass != Renderer::Geometry || !world || !outputGeometry) return;
  Object* sourceObject = ResolveSourceObject();
  Geometry* source = sourceObject ? sourceObject->geometry : nullptr;
  if (!source || source == outputGeometry) return;

  dispatchedSurfaces = 0;
  if (GeometryNeedsUpload(source)) GeometryUpdate(source);
  if (GeometryNeedsUpload(outputGeometry)) GeometryUpdate(outputGeometry);
  // A refresh sized every output surface from the source's; a source grown since (it is told
  // to its consumers, so only until the next refresh) has its extra surfaces left out.
  const uint32_t surfaces = uint32_t(std::min(source->surfaces.size(), outputGeometry->surfaces.size()));
  // The output holds what the last dispatches wrote while nothing they were made from changed.
  const uint64_t key = GenerationKey(*world, source, surfaces);
  if (key == generatedKey) {
    registerDebugShapes(world, sourceObject);
    return;
  }
  const std::string marker = fmt::format("{0}:Generate", name);
  gpuMarkerBegin(marker.c_str());
  RenderContext context;
  ShaderProgram* mirrorProgram = Program();
  if (!mirrorProgram->error && BeginRenderCompute(context, mirrorProgram)) {
    const std::string timing = fmt::format("{0}:{1}", kClassName, name);
    GpuProfilerScope scope(timing.c_str(), false);
    // The counts start at zero at every generation; the fill is ordered before the dispatches
    // that count (and its write tells the block's readers that it changed).
    gpubufferFill(context, outputGeometry->information);
    for (uint32_t i = 0; i < surfaces; ++i) {
      const GeometryMirrorParams params = geometryMirrorParams(*world, source, outputGeometry, i);
      ResourceSet set;
      geometryMirrorBindSurface(source, outputGeometry, i, &params, &set);
      BindBuffers(context, set);
      Dispatch(context, kDispatchGroups, 1, 1);
      // Every surface counts vertices in the same block: each dispatch waits for the one before.
      BarrierUsedResources(context);
      ++dispatchedSurfaces;
    }
    EndRender(context);
    generatedKey = key;
  }
  gpuMarkerEnd();
  registerDebugShapes(world, sourceObject);
}

uint64_t geometrymirrorfx::GenerationKey(const Matrix& world, const Geometry* source, uint32_t surfaces) const {
  // 64-bit FNV-1a over the blocks of the dispatches and the identities and recorded writes of
  // every buffer they read (uploads, fills and skinning count in `writes`), never 0.
  Fnv1a h;
  auto buffer = [&h](const GpuBuffer* b) {
    h.add(uint64_t(b ? b->id : 0u));
    h.add(uint64_t(b ? b->writes : 0u));
  };
  h.add(outputGeneration);
  h.add(surfaces);
  for (uint32_t i = 0; i < surfaces; ++i) {
    h.add(geometryMirrorParams(world, source, outputGeometry, i));
    const GeometrySurface* s = source->surfaces[i];
    buffer(s ? s->indexBuffer : nullptr);
    h.add(s ? s->triangleCount : 0u);
  }
  h.add(source->vertexCount);
  buffer(source->information);
  for (const GpuBuffer* b : source->attributeBuffers) buffer(b);
  // An upload into the output (it would overwrite what the program wrote) calls for new dispatches.
  for (const GpuBuffer* b : outputGeometry->attributeBuffers) buffer(b);
  for (const GeometrySurface* s : outputGeometry->surfaces) buffer(s ? s->indexBuffer : nullptr);
  return h.nonZero();
}

void geometrymirrorfx::registerDebugShapes(Matrix const* world, const Object* sourceObject) {
  // The box of the mirrored source box, for the editor and anything that reads the bounds.
  if (outputObject && sourceObject) {
    const float* b = sourceObject->bounds;
    const GeometryMirrorParams plane = geometryMirrorParams(*world, nullptr, nullptr, 0);
    const float nn =
        plane.normal[0] * plane.normal[0] + plane.normal[1] * plane.normal[1] + plane.normal[2] * plane.normal[2];
    float box[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (int corner = 0; corner < 8; ++corner) {
      float p[3] = {b[(corner & 1) ? 3 : 0], b[(corner & 2) ? 4 : 1], b[(corner & 4) ? 5 : 2]};
      const float k =
          nn > 0 ? 2.0f * (plane.normal[0] * p[0] + plane.normal[1] * p[1] + plane.normal[2] * p[2] - plane.offset) / nn
                 : 0.0f;
      for (int a = 0; a < 3; ++a) {
        p[a] -= k * plane.normal[a];
        box[a] = std::min(box[a], p[a]);
        box[a + 3] = std::max(box[a + 3], p[a]);
      }
    }
    std::copy(box, box + 6, outputObject->bounds);
  }

  // The plane as a 2 x 2 square in the node's XZ plane.
  float square[6];
  std::copy(debugBoxUnit, debugBoxUnit + 6, square);
  square[1] = square[4] = 0.0f;
  debugDrawRegister(this, nullptr, ComputeLocalMatrix(), *world, square, DebugDrawShape_Box);
}
