#pragma once
// Materials: named sets of shader programs a surface is drawn with (one for the G-buffer pass,
// one for the shadow-map pass and, built on demand, one for the geometry pass), the registry of
// root materials, and the 13 built-in roots made at start-up.
//
// Sections: the record; the registry and lookups; programs per pass; start-up.
//
// Nodes look a root up by name and draw with an instance of it: one that shares the root's
// programs (the constructor, root set by the node) or one made by deriveMaterial (cloned
// programs). They may paste shader text into an instance's programs (inline blocks, the override
// text) and arm `rebuildCountdown`; getMaterialProgram performs the rebuild when the countdown
// reaches 1. An instance that still shares its root's programs gets clones before anything is
// written into them, so the root never sees an instance's text.
//
// Main thread only. The registry owns the roots; nothing releases a material or a program.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct RenderContext;
struct RenderState;
struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

enum MaterialKind : int {
  MaterialKindSurface = 0,    // drawn into the G-buffer and the shadow maps
  MaterialKindRaytrace = 2,   // ray tracing, partitioning and voxelization programs
};

// The renderer's passes as materials see them.
enum MaterialPass : int {
  MaterialPassDeferred = 0,   // main program
  MaterialPassShadowmap = 1,  // shadow program
  MaterialPassAlpha = 2,      // no program
  MaterialPassGeometry = 3,   // geometry-pass program, built on first request
};

// The texture layout of a surface material: which of its four textures it has and how they are
// mapped. The G-buffer program of a material is specialised to it (getMaterialProgram with a
// layout), so a fragment reads only the textures that exist. Triplanar only counts with a texture.
enum MaterialTextureLayout : uint32_t {
  MaterialLayoutAlbedo = 1u << 0,
  MaterialLayoutEmissive = 1u << 1,
  MaterialLayoutNormal = 1u << 2,
  MaterialLayoutMetallicRoughness = 1u << 3,
  MaterialLayoutTriplanar = 1u << 4,
};
inline constexpr uint32_t kMaterialLayoutTextures =
    MaterialLayoutAlbedo | MaterialLayoutEmissive | MaterialLayoutNormal | MaterialLayoutMetallicRoughness;

// A layout variant of a material's deferred program, remembered by the material.
struct MaterialVariant {
  const ShaderProgram* base = nullptr;  // the main program it was made from
  uint32_t baseIdentifier = 0;          // that program's build when it was made
  uint32_t layout = 0;
  ShaderProgram* program = nullptr;  // the program library's
};

struct Material {
  int kind = MaterialKindSurface;  // copied to derived materials
  // 0: nothing pending; above 1: counted down by each getMaterialProgram call; 1: that call
  // rebuilds the programs.
  int rebuildCountdown = 0;
  std::string overrideText;   // pasted as the inline block "INLINE_MATERIAL_OVERRIDE" by a rebuild
  bool programsOwned = false; // the programs are this material's own clones
  Material* root = nullptr;   // the material this one was made from; null for a root
  std::string name;           // the root's name
  ShaderProgram* mainProgram = nullptr;
  ShaderProgram* shadowProgram = nullptr;        // null for the kind-2 materials but "raytrace_simple"
  ShaderProgram* geometryPassProgram = nullptr;  // null until requested or rebuilt
  std::vector<MaterialVariant> variants;         // layouts met so far (see getMaterialProgram)

  // Holds the given programs (shared, not cloned); not registered.
  Material(const std::string& name, int kind, ShaderProgram* main, ShaderProgram* shadow);
  // A derived material leaves its root's family (materialFamily) when it is deleted.
  ~Material();
  Material(const Material&) = delete;
  Material& operator=(const Material&) = delete;
};

// ---- the registry and lookups -------------------------------------------------------------------

// A new root entered into the registry under its name. A taken name keeps the earlier material;
// the new one is returned all the same.
Material* createMaterial(const std::string& name, int kind, ShaderProgram* main, ShaderProgram* shadow);
// A new material with the same name and kind whose programs are clones of the given one's.
// Not registered.
Material* deriveMaterial(const Material* material);
// The family a material belongs to: the root it was made from (followed up to a registered or
// otherwise rootless material) first, then every material derived from it that still exists, in
// the order they were made.
std::vector<Material*> materialFamily(const Material* material);
// The registered root, or null after logging "Failed to find root maternil <%s>\n".
Material* findRootMaterial(const std::string& name);
// The root when the material name is the root's own; otherwise null after logging "Failed to
// acquire maternal <%s> for root: <%s>".
Material* findMaterial(const std::string& rootName, const std::string& materialName);
// Installs findMaterial as the cvar tree's material lookup (done by initBuiltinMaterials).
void materialInstallCvarLookup();

// ---- programs per pass ----------------------------------------------------------------------------

// Performs a pending rebuild (see Material::rebuildCountdown), then gives the program of the pass:
// null for other passes, a missing program or one whose last build failed.
ShaderProgram* getMaterialProgram(Material* material, int pass);
// The same, specialised to a texture layout (MaterialTextureLayout bits): for the Deferred pass the
// main program built again with the layout's defines (materialLayoutDefines), other passes as
// above. Variants are cached by their whole define set and stage files, so materials whose
// programs have equal defines share them; a material remembers the ones it met, until its main
// program is rebuilt. A variant is built when first asked for (the prewarm's frames ask for every
// layout the show draws); one that fails to build gives the plain program, and so does a program
// whose pasted text (override hooks, modifiers) reads "material_textures" itself, since a variant
// is bound with the drawn material's own textures (materialBindTextures).
ShaderProgram* getMaterialProgram(Material* material, int pass, uint32_t layout);
// The defines that select a layout's variant of the surface material's fragment stage:
// "MATERIAL_TEXTURE_LAYOUT", one per texture present ("MATERIAL_ALBEDO_TEXTURE",
// "MATERIAL_EMISSIVE_TEXTURE", "MATERIAL_NORMAL_TEXTURE", "MATERIAL_METALIC_ROUGHNESS_TEXTURE")
// and "MATERIAL_TRIPLANAR" when those are read by world position.
std::vector<std::pair<std::string, std::string>> materialLayoutDefines(uint32_t layout);
// Registers text that, found in a define pasted into a program (an override hook, a modifier's
// include line), means the pasted code reads the frame's material textures itself, so the
// program keeps the plain build and the frame-wide texture binding. "material_textures" and
// "sampleMaterialTexture" are always markers. Registering the same text again changes nothing.
void materialAddTextureReadingMarker(const std::string& text);
// Begins a graphics context with the material's program for `pass` (getMaterialProgram); false,
// with the context left inactive, when there is none or the pipeline layer refuses it. A
// pipeline record made for it is named after the material.
bool BeginRenderGfx(RenderContext& context, Material* material, int pass, GFXAPI::Framebuffer* framebuffer,
                    const RenderState& state);
// The same with the program of the layout (getMaterialProgram with a layout).
bool BeginRenderGfx(RenderContext& context, Material* material, int pass, uint32_t layout,
                    GFXAPI::Framebuffer* framebuffer, const RenderState& state);
// Replaces the geometry-pass program: the main program's files and defines with "GEOMETRY_PASS"
// and without "DEFERRED_PASS", plus the geometry stage that writes transformed vertices.
void buildGeometryPassProgram(Material* material);

// ---- start-up --------------------------------------------------------------------------------------

// Once, after the GPU context exists: the engine-wide lookup textures (lookup_textures.h), the
// cvar tree's material lookup, then the 13 built-in root materials.
void initBuiltinMaterials();
// The 13 built-in roots alone, in their fixed order (initBuiltinMaterials calls it).
void createBuiltinMaterials();
