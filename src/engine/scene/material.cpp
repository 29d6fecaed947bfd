// Materials.
// Sections: the record and the registry; lookups; programs per pass; the built-in materials.
#include "engine/scene/material.h"

#include <tsl/robin_map.h>

#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/graph/cvar.h"
#include "engine/scene/lookup_textures.h"
#include "engine/shaders/shader.h"

// ---- the record and the registry --------------------------------------------------------------

namespace {
tsl::robin_map<std::string, Material*>& registry() {
  static tsl::robin_map<std::string, Material*> map;
  return map;
}

constexpr const char* kOverrideBlock = "INLINE_MATERIAL_OVERRIDE";
constexpr const char* kGeometryStage = "shaders/geometry_partitioning/0texture_geometry_transformation.gsh";
}  // namespace

Material::Material(const std::string& name_, int kind_, ShaderProgram* main, ShaderProgram* shadow)
    : kind(kind_), name(name_), mainProgram(main), shadowProgram(shadow) {}

Material* createMaterial(const std::string& name, int kind, ShaderProgram* main, ShaderProgram* shadow) {
  auto* material = new Material(name, kind, main, shadow);
  registry().emplace(name, material);  // a taken name keeps its first material
  return material;
}

Material* deriveMaterial(const Material* material) {
  if (!material) return nullptr;
  auto* derived = new Material(material->name, material->kind, shaderProgramClone(material->mainProgram),
                               material->shadowProgram ? shaderProgramClone(material->shadowProgram) : nullptr);
  derived->root = const_cast<Material*>(material);
  return derived;
}

// ---- lookups ----------------------------------------------------------------------------------------

Material* findRootMaterial(const std::string& name) {
  auto it = registry().find(name);
  if (it == registry().end()) {
    // The text ends in a backslash and an n, not a line break.
    LOG_ERROR_AS("findRootMaterial", "Failed to find root maternil <%s>\\n", name.c_str());
    return nullptr;
  }
  return it->second;
}

Material* findMaterial(const std::string& rootName, const std::string& materialName) {
  Material* root = findRootMaterial(rootName);
  if (root && root->name == materialName) return root;
  LOG_ERROR_AS("findMaterial", "Failed to acquire maternal <%s> for root: <%s>", materialName.c_str(),
               rootName.c_str());
  return nullptr;
}

void materialInstallCvarLookup() {
  CvarMaterialLookup lookup;
  lookup.find = findMaterial;
  lookup.name = [](const Material* material) { return material ? material->name : std::string(); };
  CvarTreeSetMaterialLookup(lookup);
}

// ---- programs per pass ------------------------------------------------------------------------------

namespace {
void rebuildPrograms(Material* material) {
  // Clones first: a material that still shares its root's programs must not write its override
  // into the root's defines.
  if (!material->programsOwned) {
    if (material->mainProgram) material->mainProgram = shaderProgramClone(material->mainProgram);
    if (material->shadowProgram) material->shadowProgram = shaderProgramClone(material->shadowProgram);
    material->programsOwned = true;
  }
  if (!material->overrideText.empty()) {
    if (material->mainProgram) material->mainProgram->defines[kOverrideBlock] = material->overrideText;
    if (material->shadowProgram) material->shadowProgram->defines[kOverrideBlock] = material->overrideText;
  }
  if (material->mainProgram) shaderReloadProgram(material->mainProgram);
  if (material->shadowProgram) shaderReloadProgram(material->shadowProgram);
  buildGeometryPassProgram(material);
}

ShaderProgram* usable(ShaderProgram* program) { return program && !program->error ? program : nullptr; }
}  // namespace

ShaderProgram* getMaterialProgram(Material* material, int pass) {
  if (!material) return nullptr;
  if (material->rebuildCountdown > 1) {
    --material->rebuildCountdown;
  } else if (material->rebuildCountdown == 1) {
    rebuildPrograms(material);
    material->rebuildCountdown = 0;
  }
  switch (pass) {
    case MaterialPassDeferred: return usable(material->mainProgram);
    case MaterialPassShadowmap: return usable(material->shadowProgram);
    case MaterialPassGeometry:
      if (!material->geometryPassProgram) buildGeometryPassProgram(material);
      return usable(material->geometryPassProgram);
    default: return nullptr;
  }
}

bool BeginRenderGfx(RenderContext& context, Material* material, int pass, GFXAPI::Framebuffer* framebuffer,
                    const RenderState& state) {
  ShaderProgram* program = material ? getMaterialProgram(material, pass) : nullptr;
  if (!program) {
    context.active = 0;
    return false;
  }
  context.recordName = &material->name;
  const bool begun = BeginRenderGfx(context, program, framebuffer, state);
  context.recordName = nullptr;
  return begun;
}

void buildGeometryPassProgram(Material* material) {
  if (!material || !material->mainProgram) return;
  const ShaderProgram* main = material->mainProgram;
  ShaderDefines defines = main->defines;
  defines.insert_or_assign("GEOMETRY_PASS", std::string(1, '1'));  // replaces any value
  defines.erase("DEFERRED_PASS");
  const std::string vertex = main->vertex ? main->vertex->path : std::string();
  const std::string fragment = main->fragment ? main->fragment->path : std::string();
  // The previous program is dropped but not released: a pass recorded earlier may still name it.
  material->geometryPassProgram = shaderProgramFromStageFiles(vertex, fragment, "", "", kGeometryStage, defines);
}

// ---- the built-in materials -----------------------------------------------------------------------

namespace {
struct BuiltinMaterial {
  const char* name;
  int kind;
  const char* vertex;
  const char* fragment;
  const char* geometry;  // null: none
  ShaderDefines main;
  bool hasShadow;
  ShaderDefines shadow;
};

#define MATERIALS "shaders/materials/"
#define PARTITIONING "shaders/geometry_partitioning/"

const std::vector<BuiltinMaterial>& builtinTable() {
  static const std::vector<BuiltinMaterial> table = {
      {"wireframe", MaterialKindSurface, MATERIALS "0texture.vsh", MATERIALS "0texture.fsh", nullptr,
       {{"DEFERRED_PASS", "1"}, {"WIREFRAME_PASS", "1"}}, true, {{"SHADOWMAP_PASS", "1"}}},
      {"flat", MaterialKindSurface, MATERIALS "0texture.vsh", MATERIALS "0texture.fsh", nullptr,
       {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}}, true,
       {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}},
      {"flat_infinite_plane", MaterialKindSurface, MATERIALS "0texture.vsh", MATERIALS "0texture.fsh", nullptr,
       {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"MATERIAL_INFINITE_PLANE", "1"}, {"DEFERRED_PASS", "1"}}, true,
       {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_INFINITE_PLANE", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}},
      {"flat_cube_instancing", MaterialKindSurface, MATERIALS "0texture_cube_instancing.vsh",
       MATERIALS "0texture.fsh", nullptr, {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}}, true,
       {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"SHADOWMAP_PASS", "1"}}},
      {"flat_line_particle", MaterialKindSurface, MATERIALS "0texture_line_particle.vsh", MATERIALS "0texture.fsh",
       nullptr, {{"MATERIAL_PROPERTIES_BINDING", "2"}}, true, {{"SHADOWMAP_PASS", "1"}}},
      {"flat_ribbon_particle", MaterialKindSurface, MATERIALS "0texture_ribbon_particle.vsh",
       MATERIALS "0texture.fsh", nullptr, {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}}, true,
       {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"SHADOWMAP_PASS", "1"}}},
      {"flat_quad_instancing", MaterialKindSurface, MATERIALS "0texture_quad_instancing.vsh",
       MATERIALS "0texture.fsh", nullptr, {{"MATERIAL_PROPERTIES_BINDING", "2"}, {"DEFERRED_PASS", "1"}}, true,
       {{"SHADOWMAP_PASS", "1"}}},
      {"raytrace_simple", MaterialKindRaytrace, MATERIALS "raytrace_simple.vsh", MATERIALS "raytrace_simple.fsh",
       nullptr,
       {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"LIGHT_PROPERTIES_BINDING", "1"}, {"RAYTRACE_PASS", "1"}}, true,
       {{"SHADOWMAP_PASS", "1"}, {"LIGHT_PROPERTIES_BINDING", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}},
      {"raytrace_partitioning", MaterialKindRaytrace, MATERIALS "raytrace_simple.vsh",
       PARTITIONING "partition_raytrace.fsh", PARTITIONING "partition_geometry.gsh",
       {{"INSERT_PASS", "1"},
        {"LIGHT_PROPERTIES_BINDING", "1"},
        {"MATERIAL_PROPERTIES_BINDING", "1"},
        {"PARTITION_RAYTRACE", "1"}},
       false, {}},
      {"raytrace_partitioning_count", MaterialKindRaytrace, MATERIALS "raytrace_simple.vsh",
       PARTITIONING "partition_raytrace.fsh", PARTITIONING "partition_geometry.gsh",
       {{"INSERT_PASS", "1"},
        {"LIGHT_PROPERTIES_BINDING", "1"},
        {"MATERIAL_PROPERTIES_BINDING", "1"},
        {"PARTITION_RAYTRACE_COUNTING_PASS", "1"},
        {"PARTITION_RAYTRACE", "1"}},
       false, {}},
      {"raytrace_partitioning_visualize", MaterialKindRaytrace, MATERIALS "raytrace_simple.vsh",
       MATERIALS "0texture.fsh", nullptr, {{"VISUALIZE_RAYTRACE_GRID", "1"}}, false, {}},
      {"voxelization_partitioning", MaterialKindRaytrace, MATERIALS "raytrace_simple.vsh",
       PARTITIONING "partition_voxelize.fsh", PARTITIONING "partition_geometry.gsh",
       {{"LIGHT_PROPERTIES_BINDING", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"PARTITION_VOXELIZE", "1"}}, false,
       {}},
      {"voxelization_partitioning_visualize", MaterialKindRaytrace, MATERIALS "raytrace_simple.vsh",
       MATERIALS "0texture.fsh", nullptr,
       {{"VISUALIZE_VOXELIZATION_GRID", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"DEFERRED_PASS", "1"}}, false,
       {}},
  };
  return table;
}

#undef MATERIALS
#undef PARTITIONING

ShaderProgram* buildProgram(const BuiltinMaterial& entry, const ShaderDefines& defines) {
  if (entry.geometry) return shaderProgramFromStageFiles(entry.vertex, entry.fragment, "", "", entry.geometry, defines);
  return shaderProgramFromFiles(entry.vertex, entry.fragment, defines);
}
}  // namespace

void createBuiltinMaterials() {
  for (const BuiltinMaterial& entry : builtinTable()) {
    ShaderProgram* main = buildProgram(entry, entry.main);
    ShaderProgram* shadow = entry.hasShadow ? buildProgram(entry, entry.shadow) : nullptr;
    createMaterial(entry.name, entry.kind, main, shadow);
  }
}

void initBuiltinMaterials() {
  lookupTexturesCreate();
  materialInstallCvarLookup();
  createBuiltinMaterials();
}
