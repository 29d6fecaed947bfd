// What the particle renderers share. Sections: the meshes; creation; the frame.
#include "fx/particles/particle_renderer.h"

#include <fmt/format.h>

#include <cstring>
#include <set>
#include <vector>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/graph/graph_walks.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/scene/shape_mesh.h"
#include "engine/shaders/shader.h"
#include "fx/common/object_draw_blocks.h"
#include "fx/particles/particlecontainerfx.h"

// ---- the meshes ------------------------------------------------------------------------------

Geometry* particleRendererTetrahedron() {
  static const float points[12] = {0, 1.333f, 0, 0.943f, 0, 0, -0.471f, 0, 0.816f, -0.471f, 0, -0.816f};
  static const uint32_t triangles[12] = {2, 1, 0, 3, 2, 0, 1, 3, 0, 1, 2, 3};
  ShapeMesh* shape = shapeCreate();
  if (!shape) return nullptr;
  shape->points = static_cast<float*>(std::malloc(sizeof points));
  shape->triangles = static_cast<uint32_t*>(std::malloc(sizeof triangles));
  if (!shape->points || !shape->triangles) {
    shapeDestroy(shape);
    return nullptr;
  }
  std::memcpy(shape->points, points, sizeof points);
  std::memcpy(shape->triangles, triangles, sizeof triangles);
  shape->pointCount = 4;
  shape->triangleCount = 4;
  Geometry* g = meshFromShape(shape);
  shapeDestroy(shape);
  if (!g) return nullptr;
  if (GeometryAttributeIndex(g, kGeometryNormals.name) < 0) {
    GeometryAddAttribute(g, kGeometryNormals);
    GeometryComputeNormals(g);
  }
  if (GeometryAttributeIndex(g, kGeometryAlbedo.name) < 0) {
    GeometryAddAttribute(g, kGeometryAlbedo);
    for (uint32_t v = 0; v < g->vertexCount; ++v)
      if (uint8_t* albedo = GeometryAttributeData(g, kGeometryAlbedo.name, v)) {
        const float white[3] = {1, 1, 1};
        std::memcpy(albedo, white, sizeof white);
      }
  }
  for (uint32_t v = 0; v < g->vertexCount; ++v)
    if (uint8_t* p = GeometryAttributeData(g, kGeometryCoords.name, v)) {
      float xyz[3];
      std::memcpy(xyz, p, sizeof xyz);
      for (float& c : xyz) c *= 0.15f;
      std::memcpy(p, xyz, sizeof xyz);
    }
  return g;
}

Geometry* ParticleRendererNode::BuildCopies(Geometry* shape) {
  if (!shape) return nullptr;
  Geometry* copy = GeometryClone(shape);
  GeometryReserve(shape, shape->vertexCount * kCopies);
  for (uint32_t i = 1; i < kCopies; ++i) GeometryCopyAttributes(shape, copy);
  GeometryDestroy(copy);
  GeometryUpdate(shape);
  return shape;
}

// ---- creation --------------------------------------------------------------------------------

ParticleRendererNode::ParticleRendererNode(int typeIndex, const std::string& name, const char* rootMaterial,
                                           Geometry* shape, bool sizeAnimatable, int slotFlags)
    : EngineComponent(typeIndex, name) {
  // "size" in the node's branch, then the slot in "materials".
  tree = new CvarTreeNode(name, nullptr);
  cvarTreeCurrent = tree;
  CvarTreeRegisterFloat(&size, "size", 1, 0, 5);
  size.animatable = sizeAnimatable;
  CvarTreePushBranch("materials");
  materialsBranch = cvarTreeCurrent;
  MaterialSlotSetDefaults(&slot, slotFlags);
  MaterialSlotRegisterCvars(&slot);
  cvarTreeCurrent->owner = this;
  CvarTreePopBranch();
  tree->owner = this;
  CvarTreePopBranch();  // back to the root

  // Pins.
  objPin = AddInputPin("obj", {ResourceType_Object}, false);
  particlesPin = AddInputPin("particles", {ResourceType_Particles}, false);
  UpdatePinLists();

  // The material (its main program fetched once and watched for edits), the mesh.
  if (Material* root = findRootMaterial(rootMaterial)) {
    material = deriveMaterial(root);
    slot.material = material;
    if (ShaderProgram* program = getMaterialProgram(material, MaterialPassDeferred)) shaderProgramRewatch(program);
  }
  mesh = BuildCopies(shape);
}

ParticleRendererNode::~ParticleRendererNode() {
  delete tree;
  if (material) {
    std::set<ShaderProgram*> released;
    for (ShaderProgram* p : {material->mainProgram, material->shadowProgram, material->geometryPassProgram})
      if (p && released.insert(p).second) grdProgramRelease(p);
    delete material;
  }
  GeometryDestroy(mesh);
}

void ParticleRendererNode::InputChanged(int inputPinId) {
  if (objPin && inputPinId == objPin->id) RebuildDependencies();
}

ParticleRendererNode::MeshBlock ParticleRendererNode::Block() const {
  MeshBlock block;
  block.size = size.value[0];
  block.verticesPerCopy = mesh ? int32_t(mesh->vertexCount / kCopies) : 0;
  return block;
}

// ---- the frame -------------------------------------------------------------------------------

void ParticleRendererNode::Process(RenderRegistry* registry, const FrameContext*) {
  // The material-table entry; a full table leaves the node without one this frame.
  SurfaceMaterial record;
  MaterialSlotCollect(this, &slot, &record);
  materialIndex = materialTableAppend(record);
  if (materialIndex <= 0)
    componentReportStatus(this, kStatusNoMaterialEntry, "The frame's material table is full: particles not drawn");
  // The draw.
  if (!registry) return;
  Matrix identity;
  MatrixIdentity(&identity);
  PassRegistration registration([this](Camera* camera, Matrix const* world, Renderer::Pass pass,
                                       const FrameContext& frame) { Draw(camera, world, pass, frame.target); },
                                this, identity);
  // The containers are stepped before the G-buffer pass opens rather than by the draw inside it.
  registration.beforeDeferred = [this] { UpdateContainers(); };
  // The particles move on the GPU every frame the show's time moves on: what they are is made by the
  // container linked in and its emitters and modifiers.
  registration.changesUnseen = DrawsIn(Renderer::Shadowmap) && particlesPin && !particlesPin->links.empty();
  registration.unseenFollowsInputs = registration.changesUnseen;
  registry->passes.push_back(std::move(registration));
}

void ParticleRendererNode::UpdateContainers() {
  // As the G-buffer draw would: only when it draws at all.
  if (!material || !DrawsIn(Renderer::Deferred) || !mesh || mesh->vertexCount == 0 || mesh->surfaces.empty() ||
      materialIndex <= 0 || materialIndex >= kMaterialTableSize || !particlesPin)
    return;
  for (int link : particlesPin->links) {
    const OutputPin* linked = find_output_pin_by_id(link);
    if (!linked || !linked->record || linked->record->type != ResourceType_Particles) continue;
    if (particlecontainerfx* container = static_cast<ParticlesResource*>(linked->record)->container)
      container->UpdateForRendering(false);
  }
}

void ParticleRendererNode::Draw(Camera* camera, Matrix const* world, Renderer::Pass pass, GFXAPI::Framebuffer* target) {
  // The pass, the material, the timing scope.
  if (!material || !DrawsIn(pass)) return;
  GpuProfilerScope timing(fmt::format("{0}:{1}:{2}", ClassName(), name, renderPassName(pass)).c_str());
  if (!mesh || mesh->vertexCount == 0 || mesh->surfaces.empty() || materialIndex <= 0 ||
      materialIndex >= kMaterialTableSize || !particlesPin)
    return;
  GeometrySurface* surface = mesh->surfaces[0];
  Matrix identity;
  MatrixIdentity(&identity);
  uint8_t transform[528] = {};
  fillTransformParams(transform, world ? *world : identity, camera, false);
  const MeshBlock block = Block();
  BaseMaterialProperties base;
  base.materialIndex = materialIndex;
  base.tagMask = GetTagMask();

  // Every linked container, stepped before it is read.
  for (int link : particlesPin->links) {
    const OutputPin* linked = find_output_pin_by_id(link);
    if (!linked || !linked->record || linked->record->type != ResourceType_Particles) continue;
    particlecontainerfx* container = static_cast<ParticlesResource*>(linked->record)->container;
    if (!container) continue;
    container->UpdateForRendering(false);
    const ParticleBuffers& particles = container->Buffers();
    if (particles.count <= 0 || !particles.positions || !particles.states) continue;

    // The render state, the context on the pass's framebuffer.
    // The program of the entry's texture layout: a fragment stage that reads only the textures
    // the material has.
    const SurfaceMaterial& entry = materialTable[materialIndex];
    RenderContext context;
    if (!target || !BeginRenderGfx(context, material, int(pass), materialTextureLayout(entry), target, State()))
      continue;

    // Bindings.
    ResourceSet set = bindSceneMaterialsAndLights();
    bindGeometryAttributes(mesh, &set);
    bindParticleBuffers(&set, particles);
    instancingBindDefaultBuffers(&set, "");
    set["InstancedMeshParamsBuffer"] = BufferBinding::constants(&block, sizeof block);
    set["TransformParamsBuffer"] = BufferBinding::constants(transform, sizeof transform);
    set["BaseMaterialPropertiesBuffer"] = BufferBinding::constants(&base, sizeof base);
    BindBuffers(context, set);
    materialBindTextures(context, entry);

    // The draw: every slot, rounded up to whole draw instances (the vertex stage
    // leaves out what lies past the container's buffers).
    const std::string marker =
        fmt::format("RenderParticlesInstanced:{0} : {1} : {2}", name, linked->record->name, renderPassName(pass));
    gpuMarkerBeginInContext(context, marker.c_str());
    const uint32_t instances = uint32_t((uint64_t(particles.count) + kCopies - 1) / kCopies);
    if (DrawIndexed(context, surface->indexBuffer, 3 * surface->triangleCount, instances)) ++drawsRecorded;
    gpuMarkerEndInContext(context);
    EndRender(context);
  }
}
