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
#include <string>

struct ShaderProgram;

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

  // Holds the given programs (shared, not cloned); not registered.
  Material(const std::string& name, int kind, ShaderProgram* main, ShaderProgram* shadow);
};

// ---- the registry and lookups -------------------------------------------------------------------

// A new root entered into the registry under its name. A taken name keeps the earlier material;
// the new one is returned all the same.
Material* createMaterial(const std::string& name, int kind, ShaderProgram* main, ShaderProgram* shadow);
// A new material with the same name and kind whose programs are clones of the given one's.
// Not registered.
Material* deriveMaterial(const Material* material);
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
// Replaces the geometry-pass program: the main program's files and defines with "GEOMETRY_PASS"
// and without "DEFERRED_PASS", plus the geometry stage that writes transformed vertices.
void buildGeometryPassProgram(Material* material);

// ---- start-up --------------------------------------------------------------------------------------

// Once, after the GPU context exists: the engine-wide lookup textures (lookup_textures.h), the
// cvar tree's material lookup, then the 13 built-in root materials.
void initBuiltinMaterials();
// The 13 built-in roots alone, in their fixed order (initBuiltinMaterials calls it).
void createBuiltinMaterials();
