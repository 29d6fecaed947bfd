// Materials.
// Sections: the record and the registry; lookups; programs per pass; the built-in materials.
#include "engine/scene/material.h"

#include <algorithm>
#include <map>

#include <tsl/robin_map.h>

#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/cvar.h"
#include "engine/pipeline/program_library.h"
#include "engine/scene/lookup_textures.h"
#include "engine/shaders/shader.h"

// ---- the record and the registry --------------------------------------------------------------

namespace {
// Root materials by name. The map is a function-local static, so it exists on first use whatever
// the static initialisation order. Nothing in this file removes entries.
tsl::robin_map<std::string, Material*>& registry() {
  static tsl::robin_map<std::string, Material*> map;
  return map;
}

constexpr const char* kOverrideBlock = "INLINE_MATERIAL_OVERRIDE";
constexpr const char* kGeometryStage = "shaders/geometry_partitioning/0texture_geometry_transformation.gsh";
}  // namespace

Material::Material(const std::string& name_, int kind_, ShaderProgram* main, ShaderProgram* shadow)
    : kind(kind_), name(name_), mainProgram(main), shadowProgram(shadow) {}

// The new material is returned even when its name was already taken. In that case findRootMaterial
// cannot reach it.
Material* createMaterial(const std::string& name, int kind, ShaderProgram* main, ShaderProgram* shadow) {
  auto* material = new Material(name, kind, main, shadow);
  registry().emplace(name, material);  // a taken name keeps its first material
  return material;
}

namespace {

// Every derived material alive, in the order they were made (for the inspector's choice).
std::vector<Material*>& derivedMaterials() {
  static std::vector<Material*> list;
  return list;
}

}  // namespace

// Removes this material from the derived list; for a root, which was never added, the erase
// changes nothing. The registry is not touched.
Material::~Material() {
  std::vector<Material*>& list = derivedMaterials();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// The copy keeps the name and kind, gets its own clones of the programs (no shadow clone when the
// source has none), and records the source as its root.
Material* deriveMaterial(const Material* material) {
  if (!material) return nullptr;
  auto* derived = new Material(material->name, material->kind, shaderProgramClone(material->mainProgram),
                               material->shadowProgram ? shaderProgramClone(material->shadowProgram) : nullptr);
  derived->root = const_cast<Material*>(material);
  derivedMaterials().push_back(derived);
  return derived;
}

// First finds the top of the root chain, then collects every derived material whose chain reaches
// that top. The result is the top first, then its derived materials in creation order. Both walks
// stop after 64 steps, so a cycle in the root links cannot hang either loop.
std::vector<Material*> materialFamily(const Material* material) {
  std::vector<Material*> family;
  if (!material) return family;
  const Material* top = material;
  for (int depth = 0; top->root && depth < 64; ++depth) top = top->root;
  family.push_back(const_cast<Material*>(top));
  for (Material* derived : derivedMaterials()) {
    const Material* up = derived->root;
    for (int depth = 0; up && up != top && depth < 64; ++depth) up = up->root;
    if (up == top) family.push_back(derived);
  }
  return family;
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

// Only a root can be returned, and only when materialName equals its own name. For example,
// ("flat", "flat") returns the flat root, while ("flat", "other") returns null with an error.
Material* findMaterial(const std::string& rootName, const std::string& materialName) {
  Material* root = findRootMaterial(rootName);
  if (root && root->name == materialName) return root;
  LOG_ERROR_AS("findMaterial", "Failed to acquire maternal <%s> for root: <%s>", materialName.c_str(),
               rootName.c_str());
  return nullptr;
}

// Lets the cvar tree resolve materials through findMaterial and turn them back into names. The
// name callback gives an empty string for null.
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
  // An empty override text writes nothing, so any earlier INLINE_MATERIAL_OVERRIDE define stays as
  // it was.
  if (!material->overrideText.empty()) {
    if (material->mainProgram) material->mainProgram->defines[kOverrideBlock] = material->overrideText;
    if (material->shadowProgram) material->shadowProgram->defines[kOverrideBlock] = material->overrideText;
  }
  if (material->mainProgram) shaderReloadProgram(material->mainProgram);
  if (material->shadowProgram) shaderReloadProgram(material->shadowProgram);
  // The geometry-pass program is rebuilt from the reloaded main program's defines, so it carries
  // the override too.
  buildGeometryPassProgram(material);
}

// A program with a compile error counts as missing, so callers get null rather than an erroring
// program.
ShaderProgram* usable(ShaderProgram* program) { return program && !program->error ? program : nullptr; }
}  // namespace

// rebuildCountdown holds a pending rebuild back by a number of calls. Starting at 3, two calls
// count it down to 1 and the third rebuilds and sets it to 0. At 0 nothing is pending.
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
      // The geometry-pass program is built on first request if no rebuild has made it yet.
      if (!material->geometryPassProgram) buildGeometryPassProgram(material);
      return usable(material->geometryPassProgram);
    default: return nullptr;
  }
}

// ---- layout variants -----------------------------------------------------------------------------

namespace {
// Keeps only the texture bits and the triplanar bit. Triplanar without a texture becomes 0, so it
// shares the variant of the plain layout 0.
uint32_t normalisedLayout(uint32_t layout) {
  layout &= kMaterialLayoutTextures | MaterialLayoutTriplanar;
  // Without a texture there is nothing to map.
  if (!(layout & kMaterialLayoutTextures)) layout = 0;
  return layout;
}

// Substrings that mark define text as reading the frame's material textures itself.
// materialAddTextureReadingMarker appends to this list, ignoring empty and duplicate text.
std::vector<std::string>& textureReadingMarkers() {
  static std::vector<std::string> markers = {"material_textures", "sampleMaterialTexture"};
  return markers;
}

// The variant of `base` for a normalised layout; null when the program is not built from stage
// files (there is nothing to build it again from), or when text pasted into it (an override hook,
// a modifier) reads the frame's material textures itself: a variant is bound with the drawn
// material's own textures instead, so such text keeps the plain program.
ShaderProgram* buildVariant(const ShaderProgram* base, uint32_t layout) {
  // Only programs with a vertex and a fragment stage, an optional geometry stage, and no
  // tessellation or compute stage qualify.
  if (!base->vertex || !base->fragment || base->tessellation || base->compute) return nullptr;
  if (base->vertex->from_text || base->fragment->from_text || (base->geometry && base->geometry->from_text))
    return nullptr;
  for (const auto& [name, value] : base->defines)
    for (const std::string& marker : textureReadingMarkers())
      if (value.find(marker) != std::string::npos) return nullptr;
  // Layout defines overwrite base defines of the same name. Every other base define, the override
  // block included, carries over.
  ShaderDefines defines = base->defines;
  for (const auto& [name, value] : materialLayoutDefines(layout)) defines.insert_or_assign(name, value);
  const std::string geometry = base->geometry ? base->geometry->path : std::string();
  return programLibraryGraphics(base->vertex->path, base->fragment->path, defines, geometry);
}
}  // namespace

std::vector<std::pair<std::string, std::string>> materialLayoutDefines(uint32_t layout) {
  layout = normalisedLayout(layout);
  // MATERIAL_TEXTURE_LAYOUT is always present, even for layout 0. For example, albedo plus
  // triplanar gives it, MATERIAL_ALBEDO_TEXTURE and MATERIAL_TRIPLANAR, in table order.
  std::vector<std::pair<std::string, std::string>> defines = {{"MATERIAL_TEXTURE_LAYOUT", "1"}};
  const std::pair<uint32_t, const char*> named[] = {
      {MaterialLayoutAlbedo, "MATERIAL_ALBEDO_TEXTURE"},
      {MaterialLayoutEmissive, "MATERIAL_EMISSIVE_TEXTURE"},
      {MaterialLayoutNormal, "MATERIAL_NORMAL_TEXTURE"},
      {MaterialLayoutMetallicRoughness, "MATERIAL_METALIC_ROUGHNESS_TEXTURE"},
      {MaterialLayoutTriplanar, "MATERIAL_TRIPLANAR"}};
  for (const auto& [bit, name] : named)
    if (layout & bit) defines.emplace_back(name, "1");
  return defines;
}

void materialAddTextureReadingMarker(const std::string& text) {
  std::vector<std::string>& markers = textureReadingMarkers();
  if (!text.empty() && std::find(markers.begin(), markers.end(), text) == markers.end()) markers.push_back(text);
}

ShaderProgram* getMaterialProgram(Material* material, int pass, uint32_t layout) {
  ShaderProgram* plain = getMaterialProgram(material, pass);  // performs a pending rebuild
  // Variants exist only for the deferred pass. Other passes, and a missing or failed plain
  // program, return the plain result unchanged.
  if (!plain || pass != MaterialPassDeferred) return plain;
  layout = normalisedLayout(layout);
  const ShaderProgram* base = material->mainProgram;
  // A variant matches by layout, by the main program's address and by its identifier. A reload
  // that keeps the same pointer but changes the identifier therefore misses and is rebuilt.
  for (const MaterialVariant& v : material->variants)
    if (v.layout == layout && v.base == base && v.baseIdentifier == base->identifier)
      return v.program && !v.program->error ? v.program : plain;
  // Variants of an earlier build of the main program are stale; the cache keeps the programs.
  std::erase_if(material->variants,
                [&](const MaterialVariant& v) { return v.base != base || v.baseIdentifier != base->identifier; });
  MaterialVariant variant;
  variant.base = base;
  variant.baseIdentifier = base->identifier;
  variant.layout = layout;
  // A null build is stored as well, so a layout that cannot have a variant is not tried again and
  // falls back to the plain program.
  variant.program = buildVariant(base, layout);
  material->variants.push_back(variant);
  return variant.program && !variant.program->error ? variant.program : plain;
}

namespace {
// A null program marks the context inactive and returns false without beginning. A null material
// always takes this path, so its name is never read. recordName points at the material's name only
// for the duration of the begin call.
bool beginWithProgram(RenderContext& context, Material* material, ShaderProgram* program,
                      GFXAPI::Framebuffer* framebuffer, const RenderState& state) {
  if (!program) {
    context.active = 0;
    return false;
  }
  context.recordName = &material->name;
  const bool begun = BeginRenderGfx(context, program, framebuffer, state);
  context.recordName = nullptr;
  return begun;
}
}  // namespace

bool BeginRenderGfx(RenderContext& context, Material* material, int pass, GFXAPI::Framebuffer* framebuffer,
                    const RenderState& state) {
  ShaderProgram* program = material ? getMaterialProgram(material, pass) : nullptr;
  return beginWithProgram(context, material, program, framebuffer, state);
}

bool BeginRenderGfx(RenderContext& context, Material* material, int pass, uint32_t layout,
                    GFXAPI::Framebuffer* framebuffer, const RenderState& state) {
  ShaderProgram* program = material ? getMaterialProgram(material, pass, layout) : nullptr;
  return beginWithProgram(context, material, program, framebuffer, state);
}

// Builds the geometry-pass program from the main program's defines, with GEOMETRY_PASS set and
// DEFERRED_PASS removed. It always uses the fixed kGeometryStage shader, not the main program's
// own geometry stage.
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
// One row of the built-in table: stage paths and defines for the main program, plus whether a
// shadow program is built and with which defines.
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

// The table is built once, on first use. Raytrace and partitioning rows without hasShadow get no
// shadow program.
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

// Rows with a geometry stage use the stage-file builder with empty tessellation paths. The rest
// use the two-file builder.
ShaderProgram* buildProgram(const BuiltinMaterial& entry, const ShaderDefines& defines) {
  if (entry.geometry) return shaderProgramFromStageFiles(entry.vertex, entry.fragment, "", "", entry.geometry, defines);
  return shaderProgramFromFiles(entry.vertex, entry.fragment, defines);
}
}  // namespace

void createBuiltinMaterials() {
  for (const BuiltinMaterial& entry : builtinTable()) {
    // Skipping names that are already registered keeps the existing materials. Without the skip,
    // createMaterial would build programs for materials that findRootMaterial could not reach.
    if (registry().count(entry.name)) continue;  // made by an earlier start in this process
    ShaderProgram* main = buildProgram(entry, entry.main);
    ShaderProgram* shadow = entry.hasShadow ? buildProgram(entry, entry.shadow) : nullptr;
    createMaterial(entry.name, entry.kind, main, shadow);
  }
}

// The lookup textures and the cvar lookup are installed before any built-in material's programs
// are built.
void initBuiltinMaterials() {
  lookupTexturesCreate();
  materialInstallCvarLookup();
  createBuiltinMaterials();
}
