// The custom ray-marcher.
// Sections: construction; material slots; programs and defines; per frame; drawing.
#include "fx/scene/raymarchproceduralfx.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/shader_notes.h"
#include "engine/scene/atlas.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/scene/mesh_gen.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/transform.h"
#include "fx/common/object_draw_blocks.h"

namespace {
// Bool cvars hold their state as a float, so anything above 0.5 counts as on; the registered
// defaults are 1.0 for on and 0.0 for off.
bool on(const Cvar& cvar) { return cvar.value[0] > 0.5f; }

// Copies the matrix's raw element array byte for byte, so `out` must have room for as many floats
// as `m.m` holds.
void copyMatrix(float* out, const Matrix& m) { std::memcpy(out, m.m, sizeof m.m); }

// What the draws bind as the one-instance instance parameters: requested 1, stride 3, placed 1.
const uint32_t kInstanceParams[4] = {1, 3, 0, 1};

// One static list serves two purposes: it gives the names of the four parameter cvars and the
// labels passed to shader_notes_update_labels. Its order matches param[0..3], so both uses must
// keep the same order.
const std::vector<std::string>& paramNames() {
  static const std::vector<std::string> names = {"Param1", "Param2", "Param3", "Param4"};
  return names;
}
}  // namespace

// ---- construction ------------------------------------------------------------------------------

EngineComponent* raymarchproceduralfx::Create(const std::string& name) { return new raymarchproceduralfx(name); }

// Registers the factory under the component's type index so the registry can create this node by
// type.
void install_raymarchproceduralfx() {
  component_registry_install(raymarchproceduralfx::kTypeIndex, &raymarchproceduralfx::Create);
}

raymarchproceduralfx::raymarchproceduralfx(const std::string& name) : EngineComponent(kTypeIndex, name) {
  tree = new CvarTreeNode(name, nullptr);
  // Registration calls add to whatever node cvarTreeCurrent points at. The node's own tree is made
  // current for the calls below and the previous node is restored once the materials branch is in
  // place, so later registrations elsewhere do not land in this tree.
  CvarTreeNode* saved = cvarTreeCurrent;
  cvarTreeCurrent = tree;
  const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  TransformVariables::Registration placement;
  placement.scaleFirst = placement.capitalised = true;
  transform.Register(placement);
  CvarTreeRegisterFloat3(&functionOrigin, "Function Origin", zero);
  CvarTreeRegisterFloat3(&functionScale, "Function Scale", one);
  // Each parameter defaults to 0 and is limited to the range -100 to 100.
  for (int i = 0; i < 4; ++i) CvarTreeRegisterFloat(&param[i], paramNames()[i], 0.0f, -100.0f, 100.0f);
  CvarTreeRegisterResource(&texture1, "Texture1", "", ResourceType_Texture);
  CvarTreeRegisterResource(&texture2, "Texture2", "", ResourceType_Texture);
  CvarTreeRegisterResource(&gradient1, "Gradient1", "", ResourceType_Gradient);
  CvarTreeRegisterBool(&outputDepth, "Output Depth", 1.0f);
  CvarTreeRegisterBool(&useInstanceOrigin, "Use Instance Origin", 0.0f);
  CvarTreeRegisterBool(&clampToVolume, "Clamp To Volume", 1.0f);
  CvarTreeRegisterBool(&shadowCast, "Shadow Cast", 1.0f);
  CvarTreeRegisterBool(&shadowReceive, "Shadow Receive", 1.0f);
  CvarTreeRegisterBool(&hidden, "Hidden", 0.0f);
  CvarTreeRegisterBool(&showBoundingBox, "Show Bounding Box", 0.0f);
  CvarTreeRegisterBool(&transparent, "Transparent", 0.0f);
  CvarTreeRegisterBool(&traceInside, "Trace Inside", 0.0f);
  CvarTreeRegisterText(&path, "path", kDefaultPath);
  CvarTreeRegisterText(&definesDeferred, "Defines Deferred", "");
  CvarTreeRegisterText(&definesShadowmap, "Defines Shadowmap", "");
  // Only these cvars are marked animatable: the function origin and scale, the four parameters,
  // Shadow Cast and Hidden.
  functionOrigin.animatable = functionScale.animatable = true;
  for (Cvar& p : param) p.animatable = true;
  shadowCast.animatable = hidden.animatable = true;

  // An existing "materials" branch is reused when the lookup finds one; otherwise a new one is
  // pushed, and the pushed branch is then the current node.
  materialsBranch = CvarTreeFindBranch("materials", 1, nullptr);
  if (!materialsBranch) {
    CvarTreePushBranch("materials");
    materialsBranch = cvarTreeCurrent;
  }
  cvarTreeCurrent = saved;
  tree->owner = this;
  materialsBranch->owner = this;

  instancingPin = AddInputPin("inst", {ResourceType_Instancing}, false);
  // The box whose faces are rasterised for the ray-marcher. Its surfaces also decide which
  // material slots are shown.
  cubeGeometry = meshGenCubeSplitFaces(1.0f, 1);
  cube = entCreateObjectFromGeometry(cubeGeometry);
  // The order matters. AddMaterial creates the slots and their "Material N" branches,
  // CopySurfaceMaterials then looks those branches up by name, and DescribeMaterialBranches labels
  // them.
  AddMaterial();
  CopySurfaceMaterials();
  DescribeMaterialBranches();
}

// Both programs are released first. Each slot's derived material is then released with its program
// clones, followed by the box, its geometry and the private framebuffer.
raymarchproceduralfx::~raymarchproceduralfx() {
  grdProgramRelease(deferredProgram);
  grdProgramRelease(shadowmapProgram);
  for (MaterialSlot& slot : slots) {
    if (!slot.material) continue;
    // The slot's own material and its program clones; nothing else holds them.
    grdProgramRelease(slot.material->mainProgram);
    grdProgramRelease(slot.material->shadowProgram);
    grdProgramRelease(slot.material->geometryPassProgram);
    delete slot.material;
  }
  delete cube;
  GeometryDestroy(cubeGeometry);
  if (colourTargets) {
    // If the renderer's current framebuffer is the private colour-target set, it is cleared before
    // that set is deleted so it never points at freed memory.
    if (currentFramebuffer == colourTargets) currentFramebuffer = nullptr;
    delete colourTargets;
  }
  delete tree;
}

// ---- material slots ----------------------------------------------------------------------------

void raymarchproceduralfx::AddMaterial() {
  // Slots are created and given defaults only on the first call. Later calls keep the existing
  // materials and their settings.
  if (slots.empty()) {
    slots.resize(kSlotCount);
    for (MaterialSlot& slot : slots) MaterialSlotSetDefaults(&slot, kMaterialSlotShowTerminateRaytracing);
  }
  Material* flat = findRootMaterial("flat");
  // materialsReady gates both Process and Draw. Without "flat", the slots keep null materials and
  // nothing is drawn.
  materialsReady = flat != nullptr;
  if (!flat)
    LOG_ERROR("Raymarcher <%s>: the built-in material \"flat\" is missing; the node draws nothing", name.c_str());
  CvarTreeNode* saved = cvarTreeCurrent;
  for (size_t i = 0; i < slots.size(); ++i) {
    MaterialSlot& slot = slots[i];
    // A material is derived only for a slot that has none, so calling this again replaces nothing.
    if (!slot.material && flat) slot.material = deriveMaterial(flat);
    CvarTreePushBranch(fmt::format("Material {0}", i), 2, materialsBranch);  // found or made
    CvarTreeNode* branch = cvarTreeCurrent;
    // The slot's cvars are registered into its branch because that branch is now the current node.
    MaterialSlotRegisterCvars(&slot);
    branch->owner = this;
  }
  cvarTreeCurrent = saved;
  CvarTreePrune(materialsBranch);
}

// Slot i takes its diffuse, emissive, transparency and roughness from surface i of the box. Slots
// past the surface count keep their values, and their branches are hidden, left out of saving and
// unlabelled. For example, with 6 surfaces, slot 6 and every later slot are hidden.
void raymarchproceduralfx::CopySurfaceMaterials() {
  const Geometry* g = cubeGeometry;
  const size_t surfaces = g ? g->surfaces.size() : 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    CvarTreeNode* branch = CvarTreeFindBranch(fmt::format("Material {0}", i), 2, materialsBranch);
    const GeometrySurface* surface = i < surfaces ? g->surfaces[i] : nullptr;
    if (surface) {
      MaterialSlot& slot = slots[i];
      for (int k = 0; k < 4; ++k) {
        slot[MATERIAL_SLOT_DIFFUSE].value[k] = surface->diffuse[k];
        slot[MATERIAL_SLOT_EMISSIVE].value[k] = surface->emissive[k];
      }
      slot[MATERIAL_SLOT_TRANSPARENCY].value[0] = surface->transparency;
      slot[MATERIAL_SLOT_ROUGHNESS].value[0] = surface->roughness;
    }
    if (branch) {
      branch->visible = surface != nullptr;
      branch->save = surface != nullptr;
      branch->label = surface ? surface->name : std::string();
    }
  }
}

// Only relabels the branches. Unlike CopySurfaceMaterials, it leaves slot values and visibility
// alone, so values loaded from a project are not overwritten.
void raymarchproceduralfx::DescribeMaterialBranches() {
  const size_t surfaces = cubeGeometry ? cubeGeometry->surfaces.size() : 0;
  for (size_t i = 0; i < slots.size(); ++i)
    if (CvarTreeNode* branch = CvarTreeFindBranch(fmt::format("Material {0}", i), 2, materialsBranch))
      branch->label = i < surfaces ? cubeGeometry->surfaces[i]->name : std::string();
}

// ---- programs and defines ----------------------------------------------------------------------

void raymarchproceduralfx::ParseDefines(const std::string& text, ShaderDefines& defines) {
  // The text is read one line at a time. The first word is the define's name and the second its
  // value; a lone word gets "1", further words are ignored and blank lines add nothing. For
  // example, "FOO 3 x\nBAR" gives FOO=3 and BAR=1. Later lines overwrite earlier names, including
  // any set before the call. Because the loop runs while start <= size, the text after the last
  // newline is handled too; text ending in '\n' ends with one empty line, after which start passes
  // the size.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a line written with CR LF
    std::vector<std::string> words;
    size_t i = 0;
    // Words are split on spaces and tabs only.
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      const size_t w = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > w) words.push_back(line.substr(w, i - w));
    }
    if (words.size() == 1) defines[words[0]] = "1";
    else if (words.size() >= 2) defines[words[0]] = words[1];
    start = end + 1;
  }
}

// The pass defines are set first, so the user's text can override them. The depth and instance
// defines are set after it, so the user's text cannot turn them off while their condition holds.
// If Output Depth is off, though, a user-written RAYMARCH_OUTPUT_DEPTH stays as written.
ShaderDefines raymarchproceduralfx::BuildDefines(bool shadowmap) const {
  ShaderDefines defines;
  defines[shadowmap ? "SHADOWMAP_PASS" : "DEFERRED_PASS"] = "1";
  defines["MATERIAL_PROPERTIES_BINDING"] = "1";
  ParseDefines(shadowmap ? definesShadowmap.text : definesDeferred.text, defines);
  if (on(outputDepth)) defines["RAYMARCH_OUTPUT_DEPTH"] = "1";
  // The drawn instance reaches the fragment stage only when there are instances to tell apart.
  if (instancingLinkedBuffers(instancingPin)) defines["MATERIAL_INSTANCE_ID_VARYING"] = "1";
  return defines;
}

bool raymarchproceduralfx::PathIsInsideAssets(const std::string& p) { return dataPathIsInsideAssets(p); }

// Both old programs are released up front, so on the path error below they stay null and Draw
// skips every pass. programsInstanced records the link state the defines were built with, and
// Process rebuilds when that state changes.
void raymarchproceduralfx::RebuildDependencies() {
  grdProgramRelease(deferredProgram);
  grdProgramRelease(shadowmapProgram);
  deferredProgram = shadowmapProgram = nullptr;
  labelledProgram = 0;
  programsInstanced = instancingLinkedBuffers(instancingPin) != nullptr;
  if (!PathIsInsideAssets(path.text)) {
    LOG_ERROR("Raymarcher <%s>: path <%s> is not inside the asset folder; nothing is built", name.c_str(),
              path.text.c_str());
    componentReportStatus(this, kComponentStatusError,
                          fmt::format("Path <{0}> is not inside the asset folder", path.text));
    // The parameter labels are refreshed with no program.
    shader_notes_update_labels(nullptr, tree, paramNames());
    return;
  }
  // Both programs share the vertex file and the fragment file at `path`, and differ only in their
  // defines.
  deferredProgram = shaderProgramFromFiles(kVertexPath, path.text, BuildDefines(false));
  shadowmapProgram = shaderProgramFromFiles(kVertexPath, path.text, BuildDefines(true));
  // Only the deferred build reports status. Draw skips any program whose error is set, shadow map
  // included.
  if (deferredProgram->error)
    componentReportStatus(this, kComponentStatusError, fmt::format("Shader <{0}> did not build", path.text));
  shader_notes_update_labels(deferredProgram, tree, paramNames());
  // The identifier is remembered so that Process can tell when a hot reload has rebuilt the
  // program in place.
  labelledProgram = deferredProgram->identifier;
}

// Runs after a project load. Bounds and labels are refreshed, each slot's loaded shader text is
// pushed into its material, and then the programs are built.
void raymarchproceduralfx::VariablesLoaded() {
  if (cubeGeometry && cube) GeometryComputeBounds(cubeGeometry, cube->bounds);
  DescribeMaterialBranches();
  for (MaterialSlot& slot : slots) MaterialSlotSetShaderCode(slot.material, slot[MATERIAL_SLOT_SHADER].text);
  RebuildDependencies();
}

void raymarchproceduralfx::VariableChanged(Cvar* variable) {
  // Only these two cvars trigger a rebuild here. Edits to the define texts take effect at the next
  // rebuild.
  if (variable == &path || variable == &outputDepth) RebuildDependencies();
}

// ---- per frame ---------------------------------------------------------------------------------

void raymarchproceduralfx::Process(RenderRegistry* registry, const FrameContext*) {
  // Without a registry or a parent component, no pass is registered this frame, so nothing is
  // drawn.
  if (!registry || !find_parent_engine_component(this)) return;
  if (!materialsReady || slots.empty() || !slots[0].material) {
    componentReportStatus(this, kComponentStatusError, "The built-in material \"flat\" is missing: nothing is drawn");
    return;
  }
  // MATERIAL_INSTANCE_ID_VARYING depends on whether "inst" is linked, so the programs are rebuilt
  // whenever the link state differs from the one they were built with.
  if (programsInstanced != (instancingLinkedBuffers(instancingPin) != nullptr)) RebuildDependencies();
  // A hot reload rebuilt the program in place: its notes may name the parameters anew.
  if (deferredProgram && deferredProgram->identifier != labelledProgram) {
    shader_notes_update_labels(deferredProgram, tree, paramNames());
    labelledProgram = deferredProgram->identifier;
  }

  // The whole box uses a single material entry, built from slot 0 alone. It is appended again
  // every frame with the shadow flags taken from this node's cvars and the other three flags
  // forced off.
  SurfaceMaterial entry;
  MaterialSlotCollect(this, &slots[0], &entry);
  entry.spareFlag = 0;
  entry.voxelize = 0;
  entry.reflect = 0;
  entry.shadowCast = on(shadowCast) ? 1 : 0;
  entry.shadowReceive = on(shadowReceive) ? 1 : 0;
  // A full table gives the default entry 0 (reported by the table), never a place past its end.
  materialIndices.assign(1, materialTableAppend(entry));

  // Each pass of the registration calls Draw with the camera, the placement matrix and the pass.
  PassRegistration registration([this](Camera* camera, Matrix const* world, Renderer::Pass pass,
                                       const FrameContext& frame) { Draw(camera, world, pass, frame); },
                                this, LocalMatrix());
  // A transparent node registers as blended particles; otherwise it registers as a default pass.
  registration.kind = on(transparent) ? kPassKindBlendedParticles : kPassKindDefault;
  // Fragments come only from the box's faces, so the box bounds what is drawn (each instance of a
  // linked set has a box of its own: not bounded then).
  if (cube && !instancingLinkedBuffers(instancingPin)) registration.SetBounds(cube->bounds);
  // With a linked set, the instances' generator and modifiers can change what is drawn without
  // this node changing.
  registration.changesUnseen = instancingLinkedBuffers(instancingPin) != nullptr;
  registration.unseenFollowsInputs = registration.changesUnseen;  // the instances' generator and modifiers
  registry->passes.push_back(registration);
}

Matrix raymarchproceduralfx::LocalMatrix() const { return transform.LocalMatrix(); }

// Zeroing first leaves any field not set below at zero. A texture that is missing or empty gives
// flip 0, and a missing gradient gives row -1. twoNearFar and farMinusNear are precomputed from
// the camera planes: for example near 0.1 and far 100 give 20 and 99.9. Without a camera, all four
// plane values are 0.
void raymarchproceduralfx::FillParams(const Camera* camera, RaymarchParamsGPU* out) const {
  *out = RaymarchParamsGPU{};
  for (int i = 0; i < 3; ++i) {
    out->functionScale[i] = functionScale.value[i];
    out->functionOrigin[i] = functionOrigin.value[i];
  }
  out->showBoundingBox = on(showBoundingBox) ? 1 : 0;
  out->clampToVolume = on(clampToVolume) ? 1 : 0;
  for (int i = 0; i < 4; ++i) out->params[i] = param[i].value[0];
  out->useInstanceOrigin = on(useInstanceOrigin) ? 1 : 0;
  auto flip = [](const Cvar& cvar) {
    auto* record = static_cast<TextureResource*>(get_by_name_type(cvar.text, ResourceType_Texture));
    return record && record->texture ? (int32_t)record->texture->previewOrientation : 0;
  };
  out->texture1FlipY = flip(texture1);
  out->texture2FlipY = flip(texture2);
  auto* gradient = static_cast<GradientResource*>(get_by_name_type(gradient1.text, ResourceType_Gradient));
  out->gradientRow = gradient && gradient->gradient ? gradient->gradient->atlasRow : -1;
  const float n = camera ? camera->nearPlane : 0.0f, f = camera ? camera->farPlane : 0.0f;
  out->nearPlane = n;
  out->farPlane = f;
  out->twoNearFar = 2.0f * n * f;
  out->farMinusNear = f - n;
  out->traceInside = on(traceInside) ? 1 : 0;
}

// Without a camera, the view, projection and camera-world matrices are the identity. The
// inverse-transpose matrices are built from the world's inverse and from the rigid inverse of the
// combined world and view.
void raymarchproceduralfx::FillTransform(const Camera* camera, const Matrix& world, RaymarchTransformGPU* out) {
  *out = RaymarchTransformGPU{};
  Matrix identity;
  MatrixIdentity(&identity);
  const Matrix& view = camera ? camera->view : identity;
  const Matrix& projection = camera ? camera->projection : identity;
  const Matrix& cameraWorld = camera ? camera->world : identity;
  Matrix inverse;
  inverse_orthogonal_transform(world, &inverse);
  Matrix modelView;
  MatrixMultiply(world, &modelView, view);
  Matrix rigid;
  entRigidInverse(modelView, &rigid);
  copyMatrix(out->world, world);
  copyMatrix(out->view, view);
  copyMatrix(out->worldInvTranspose, matrixTransposed(inverse));
  copyMatrix(out->modelView, modelView);
  copyMatrix(out->modelViewInvTranspose, matrixTransposed(rigid));
  copyMatrix(out->projection, projection);
  copyMatrix(out->inverseWorld, inverse);
  copyMatrix(out->cameraWorld, cameraWorld);
  // The camera position is read from entries 3, 7 and 11 of its world matrix.
  out->cameraPosition[0] = cameraWorld[3];
  out->cameraPosition[1] = cameraWorld[7];
  out->cameraPosition[2] = cameraWorld[11];
}

// ---- drawing -----------------------------------------------------------------------------------

void raymarchproceduralfx::PrepareDraws(InstancingBuffers* instancing) {
  Geometry* g = cubeGeometry;
  if (!g) return;
  // The geometry is uploaded first because the argument build below reads its information block.
  if (GeometryNeedsUpload(g)) GeometryUpdate(g);
  // Indirect arguments: 20 bytes per surface, filled on the GPU from the information block, looked
  // at once a frame (again when the "inst" link changed in between) and kept while their sources
  // hold. A linked set's placed count is counted on the GPU by its generation, which may run
  // between two draws of a frame: with a set they are looked at before every draw (kept while its
  // block is not uploaded again).
  if (argumentsPass == processingPassCount && !instancing && !argumentsInstanced && indirectArguments.source) return;
  // The argument build runs for every surface, reusing keptArguments. The instance parameters come
  // from the linked set, or from kInstanceParams when there is none.
  const uint32_t n = (uint32_t)g->surfaces.size();
  const BufferBinding instanceParams =
      instancingArgumentParams(instancing, BufferBinding::constants(kInstanceParams, sizeof kInstanceParams));
  indirectArguments = keptDrawElementsIndirect(keptArguments, g->information, n, instanceParams, true);
  // Recording the pass count and link state is what lets the early return above skip the rebuild
  // on later calls in the same pass without a set.
  argumentsPass = processingPassCount;
  argumentsInstanced = instancing != nullptr;
}

void raymarchproceduralfx::Draw(Camera* camera, const Matrix* world, Renderer::Pass pass, const FrameContext& frame) {
  // The "inst" link is looked up at every draw: the linked set, or one instance through the
  // default set.
  InstancingBuffers* instancing = instancingLinkedBuffers(instancingPin);

  // The same label names both the GPU debug marker and the profiler scope.
  const std::string label = fmt::format("RaymarchFX:{0}:{1}", name, renderPassName(pass));
  gpuMarkerBegin(label.c_str());
  Matrix identity;
  MatrixIdentity(&identity);
  const Matrix& placement = world ? *world : identity;

  // The geometry pass draws nothing. It registers the debug box and prepares the indirect
  // arguments, but only when a later shadow or deferred draw could happen.
  if (pass == Renderer::Geometry) {
    debugDrawRegister(this, camera, LocalMatrix(), placement, cube ? cube->bounds : nullptr, DebugDrawShape_Box);
    // What the frame's draws need, recorded here: nothing then comes between two draws of a
    // shadow map or of the G-buffer.
    if (gfxReady() && cubeGeometry && materialsReady && (on(shadowCast) || !on(hidden))) PrepareDraws(instancing);
    gpuMarkerEnd();
    return;
  }
  const bool depthOut = on(outputDepth);
  // A shadow map is drawn only when Output Depth and Shadow Cast are both on. The deferred pass is
  // drawn unless the node is Hidden, and any other pass is never drawn.
  const bool drawn = pass == Renderer::Shadowmap ? depthOut && on(shadowCast)
                     : pass == Renderer::Deferred ? !on(hidden)
                                                  : false;
  ShaderProgram* program = pass == Renderer::Deferred ? deferredProgram : shadowmapProgram;
  GFXAPI::Framebuffer* target = frame.target;
  // Every skipped case still closes the marker. An error is logged only when the pass would have
  // drawn but has no framebuffer.
  if (!drawn || !cubeGeometry || !materialsReady || !program || program->error || !target) {
    if (drawn && !target) LOG_ERROR("Raymarcher <%s>: no framebuffer to draw into", name.c_str());
    gpuMarkerEnd();
    return;
  }

  {
    GpuProfilerScope scope(label.c_str());
    Geometry* g = cubeGeometry;
    PrepareDraws(instancing);

    RaymarchTransformGPU transform;
    FillTransform(camera, placement, &transform);
    RaymarchParamsGPU params;
    FillParams(camera, &params);

    const uint32_t n = (uint32_t)g->surfaces.size();
    const BufferBinding& arguments = indirectArguments;

    // Without depth output the shader reads the G-buffer depth, which then cannot stay the draw's
    // depth attachment: the draw goes to the same colour targets without it.
    const bool readsDepth = pass == Renderer::Deferred && !depthOut;
    // The renderer's current depth is preferred, with the target's depth attachment used as the
    // fallback.
    TextureDesc* sceneDepth = frame.renderer ? frame.renderer->currentDepth() : nullptr;
    if (readsDepth && !sceneDepth) sceneDepth = target->slots[FB_SLOT_DEPTH].texture;
    if (readsDepth) {
      // Created once, on first need. It mirrors the target's COLOR0 to COLOR3 attachments and
      // their mip shifts, and its depth slot stays empty. An attachment is changed only when its
      // texture or mip shift differs, so unchanged targets cost no reattachment.
      if (!colourTargets) colourTargets = fbCreate(fmt::format("{0}:ColourTargets", name).c_str());
      for (int slot = FB_SLOT_DEPTH; slot <= FB_SLOT_COLOR3; ++slot) {
        TextureDesc* t = slot >= FB_SLOT_COLOR0 ? target->slots[slot].texture : nullptr;
        if (colourTargets->slots[slot].texture != t || colourTargets->slots[slot].mipShift != target->slots[slot].mipShift) {
          fbAttach(colourTargets, slot, t);
          colourTargets->slots[slot].mipShift = target->slots[slot].mipShift;
        }
      }
      target = colourTargets;
      // Its surfaces go into the G-buffer without the drawn-surface stencil bit: the light pass
      // must not take them for background.
      if (frame.renderer && !on(transparent)) frame.renderer->unmarkedSurfaces = true;
    }

    // The index appended in Process, or 0 when none has been recorded.
    const int materialIndex = materialIndices.empty() ? 0 : materialIndices[0];
    struct BaseMaterialProperties {
      float colorFactor[4];
      int32_t param[3];
      int32_t materialIndex;
      uint32_t tagMask;
    } base{{1, 1, 1, 1}, {0, 0, 0}, materialIndex, GetTagMask()};
    // The 36 bytes are 16 for the colour factor, 12 for the three ints, and 4 each for the index
    // and the tag mask.
    static_assert(sizeof(BaseMaterialProperties) == 36, "BaseMaterialPropertiesBuffer is 36 bytes");

    // One context for the box's faces: they share the program, the state and every binding (the
    // box has the one material entry), so only the index buffer changes from face to face.
    RenderState state = renderStateDepth() ? currentRenderState() : RenderState{};
    state.cull = on(traceInside) ? 1 : 0;
    // Without depth output, depth writes are turned off.
    if (!depthOut) state.depthWrite = 0;
    if (readsDepth) state.depthTest = 0;  // the shader tests its hits against "sDepth"
    RenderContext context;
    // If the context cannot begin, nothing is bound or drawn, but the profiler scope and the
    // marker are still closed.
    if (BeginRenderGfx(context, program, target, state)) {
      base.materialIndex = materialIndex;
      ResourceSet buffers = bindSceneMaterialsAndLights();
      bindGeometryAttributes(g, &buffers);
      // Without a link, the default buffers stand in for a single instance.
      if (instancing) instancing->Bind(&buffers, "");
      else instancingBindDefaultBuffers(&buffers, "");
      buffers["TransformParamsBuffer"] = BufferBinding::constants(&transform, sizeof transform);
      buffers["RaymarchParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
      buffers["BaseMaterialPropertiesBuffer"] = BufferBinding::constants(&base, sizeof base);
      TextureSet images;
      if (readsDepth && sceneDepth) {
        // The barrier comes before the scene depth is bound for sampling as "sDepth".
        BarrierImage(context, sceneDepth->id);
        images["sDepth"] = ImageBinding::fromTextureMip0(sceneDepth, SAMPLER_NEAREST_CLAMP);
      }
      auto texture = [](const Cvar& cvar) {
        auto* record = static_cast<TextureResource*>(get_by_name_type(cvar.text, ResourceType_Texture));
        // A texture cvar that names no loaded texture binds the fallback white texture instead.
        return record && record->texture ? record->texture : txtFallbackWhite();
      };
      images["sImage1"] = ImageBinding::fromTextureMip0(texture(texture1), SAMPLER_LINEAR_CLAMP);
      images["sImage2"] = ImageBinding::fromTextureMip0(texture(texture2), SAMPLER_LINEAR_CLAMP);
      BindBuffers(context, buffers);
      BindImages(context, images);
      BindLightSamplers(context, lightSamplerEntries());
      BindMaterialTextures(context, materialTextureEntries());
      // Each face is drawn with its own index buffer and reads its arguments at 20 bytes times its
      // index, so surface 2 reads from byte 40. Faces without an index buffer or without triangles
      // are skipped, and their argument slots go unread.
      for (uint32_t i = 0; i < n; ++i) {
        const GeometrySurface* surface = g->surfaces[i];
        if (!surface->indexBuffer || surface->triangleCount == 0) continue;
        DrawIndexedIndirect(context, surface->indexBuffer, arguments, 20 * i);
      }
      EndRender(context);
    }
  }
  // Closes the marker opened at the start; the two early returns above close it themselves.
  gpuMarkerEnd();
}
