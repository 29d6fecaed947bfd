// Materials without a device: the registry and its log texts, the programs per pass, the rebuild
// countdown and the copy-on-first-rebuild of shared programs. Programs are built from small
// shader files written into a fresh asset folder.
// Sections: owned materials and the fixtures; the registry and its texts; derived and per-pass
// programs; the rebuild countdown and overrides; the built-in roots.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/graph/cvar.h"
#include "engine/pipeline/program_library.h"
#include "engine/scene/material.h"
#include "engine/shaders/shader_test_env.h"
#include "support/log_capture.h"

namespace {

const char* kRed = "\x1b[31m";

// Nothing in the engine frees a material or a program: a test frees the materials it derives or
// makes outside the registry, with the programs that are theirs (not a root's), and the programs
// a rebuild dropped.
struct OwnedMaterials {
  std::vector<Material*> materials;
  std::vector<ShaderProgram*> dropped;

  Material* own(Material* m) {
    materials.push_back(m);
    return m;
  }
  ~OwnedMaterials() {
    std::set<const ShaderProgram*> shared;
    for (Material* m : materials)
      for (const Material* root : {m->root, findRootMaterial(m->name)})
        if (root) shared.insert({root->mainProgram, root->shadowProgram, root->geometryPassProgram});
    std::set<ShaderProgram*> released;
    auto release = [&](ShaderProgram* p) {
      if (p && !shared.count(p) && released.insert(p).second) shaderProgramRelease(p);
    };
    for (Material* m : materials) {
      release(m->mainProgram);
      release(m->shadowProgram);
      release(m->geometryPassProgram);
    }
    for (ShaderProgram* p : dropped) release(p);
    for (Material* m : materials) delete m;
  }
};

struct MaterialEnv : ShaderEnv {
  OwnedMaterials owned;  // freed before the environment goes

  MaterialEnv() {
    write("m/plain.vsh", "#version 460\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n");
    write("m/plain.fsh",
          "#version 460\nlayout(location = 0) out vec4 colour;\n#inline <INLINE_MATERIAL_OVERRIDE>\n"
          "void main() {\n#ifdef OVERRIDE_COLOUR\n  colour = OVERRIDE_COLOUR;\n#else\n  colour = vec4(1.0);\n"
          "#endif\n}\n");
    write("m/broken.fsh", "#version 460\nvoid main() { not glsl }\n");
    write("shaders/geometry_partitioning/0texture_geometry_transformation.gsh",
          "#version 460\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
          "void main() {\n  for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); }\n"
          "  EndPrimitive();\n}\n");
  }
  // A root with main and shadow programs from the plain files, under a name unique to the test.
  Material* root(const std::string& name, int kind = MaterialKindSurface, bool shadow = true) {
    ShaderProgram* main = shaderProgramFromFiles("m/plain.vsh", "m/plain.fsh", {{"DEFERRED_PASS", "1"}, {"X", "1"}});
    ShaderProgram* sh = shadow ? shaderProgramFromFiles("m/plain.vsh", "m/plain.fsh", {{"SHADOWMAP_PASS", "1"}}) : nullptr;
    EXPECT_EQ(main->error, 0u);
    return createMaterial(name, kind, main, sh);
  }
};

TEST_F(MaterialEnv, RegistryKeepsTheFirstOfAName) {
  Material* first = root("reg_first");
  Material* second = owned.own(createMaterial("reg_first", MaterialKindSurface, first->mainProgram, nullptr));
  EXPECT_NE(second, first);
  EXPECT_EQ(second->name, "reg_first");
  EXPECT_EQ(findRootMaterial("reg_first"), first);
  EXPECT_EQ(first->rebuildCountdown, 0);
  EXPECT_FALSE(first->programsOwned);
  EXPECT_EQ(first->root, nullptr);
  EXPECT_EQ(first->geometryPassProgram, nullptr);
}

TEST_F(MaterialEnv, LookupsLogTheirTexts) {
  Material* flat = root("look_flat");
  EXPECT_EQ(findRootMaterial("look_missing"), nullptr);
  // The text ends with a backslash and an n, not with a line break.
  EXPECT_TRUE(logHas(log(), kRed, "findRootMaterial", "Failed to find root maternil <look_missing>\\n")) << log();
  EXPECT_EQ(findMaterial("look_flat", "look_flat"), flat);
  EXPECT_EQ(findMaterial("look_flat", "other"), nullptr);
  EXPECT_TRUE(logHas(log(), kRed, "findMaterial", "Failed to acquire maternal <other> for root: <look_flat>"));
  EXPECT_EQ(findMaterial("look_gone", "look_gone"), nullptr);
  EXPECT_TRUE(logHas(log(), kRed, "findRootMaterial", "Failed to find root maternil <look_gone>\\n"));
  EXPECT_TRUE(logHas(log(), kRed, "findMaterial", "Failed to acquire maternal <look_gone> for root: <look_gone>"));
}

TEST_F(MaterialEnv, CvarTreeFindsMaterialsThroughTheHook) {
  Material* flat = root("hook_flat");
  materialInstallCvarLookup();
  const CvarMaterialLookup& lookup = CvarTreeMaterialLookup();
  ASSERT_TRUE(lookup.find && lookup.name);
  EXPECT_EQ(lookup.find("hook_flat", "hook_flat"), flat);
  EXPECT_EQ(lookup.name(flat), "hook_flat");
}

TEST_F(MaterialEnv, DeriveClonesThePrograms) {
  Material* base = root("derive_base", MaterialKindRaytrace);
  Material* derived = owned.own(deriveMaterial(base));
  EXPECT_EQ(derived->name, "derive_base");
  EXPECT_EQ(derived->kind, MaterialKindRaytrace);
  EXPECT_EQ(derived->root, base);
  EXPECT_NE(derived->mainProgram, base->mainProgram);
  EXPECT_NE(derived->shadowProgram, base->shadowProgram);
  EXPECT_EQ(derived->mainProgram->defines, base->mainProgram->defines);
  EXPECT_FALSE(derived->programsOwned);
  EXPECT_EQ(findRootMaterial("derive_base"), base);
  Material* noShadow = owned.own(deriveMaterial(root("derive_no_shadow", MaterialKindRaytrace, false)));
  EXPECT_EQ(noShadow->shadowProgram, nullptr);
}

TEST_F(MaterialEnv, ProgramsPerPass) {
  Material* m = root("pass_mat");
  EXPECT_EQ(getMaterialProgram(m, MaterialPassDeferred), m->mainProgram);
  EXPECT_EQ(getMaterialProgram(m, MaterialPassShadowmap), m->shadowProgram);
  EXPECT_EQ(getMaterialProgram(m, MaterialPassAlpha), nullptr);
  EXPECT_EQ(getMaterialProgram(m, 7), nullptr);
  // The geometry pass builds its program on request from the main program's files.
  ShaderProgram* geometry = getMaterialProgram(m, MaterialPassGeometry);
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry, m->geometryPassProgram);
  EXPECT_EQ(geometry->defines.at("GEOMETRY_PASS"), "1");
  EXPECT_EQ(geometry->defines.count("DEFERRED_PASS"), 0u);
  EXPECT_EQ(geometry->defines.at("X"), "1");
  ASSERT_TRUE(geometry->geometry && geometry->vertex && geometry->fragment);
  EXPECT_EQ(geometry->vertex->path, "m/plain.vsh");
  EXPECT_EQ(geometry->fragment->path, "m/plain.fsh");
  EXPECT_EQ(geometry->geometry->path, "shaders/geometry_partitioning/0texture_geometry_transformation.gsh");
  EXPECT_EQ(getMaterialProgram(m, MaterialPassGeometry), geometry);  // built once
  // No shadow program: pass 1 gives nothing.
  EXPECT_EQ(getMaterialProgram(root("pass_partition", MaterialKindRaytrace, false), MaterialPassShadowmap), nullptr);
  // A failed program is not handed out.
  ShaderProgram* broken = shaderProgramFromFiles("m/plain.vsh", "m/broken.fsh", {});
  EXPECT_NE(broken->error, 0u);
  EXPECT_EQ(getMaterialProgram(createMaterial("pass_broken", 0, broken, nullptr), MaterialPassDeferred), nullptr);
  EXPECT_EQ(getMaterialProgram(nullptr, MaterialPassDeferred), nullptr);
}

TEST_F(MaterialEnv, CountdownRebuildsOnItsLastRequest) {
  Material* r = root("count_root");
  Material* m = owned.own(deriveMaterial(r));
  ShaderProgram* clone = m->mainProgram;
  owned.dropped = {m->mainProgram, m->shadowProgram};  // the first rebuild clones again
  m->rebuildCountdown = 50;
  for (int i = 1; i < 50; ++i) {
    // Passes without a program count down as well.
    getMaterialProgram(m, i % 2 ? MaterialPassAlpha : MaterialPassDeferred);
    ASSERT_FALSE(m->programsOwned) << "request " << i;
    ASSERT_EQ(m->rebuildCountdown, 50 - i);
  }
  getMaterialProgram(m, MaterialPassAlpha);
  EXPECT_EQ(m->rebuildCountdown, 0);
  EXPECT_TRUE(m->programsOwned);
  EXPECT_NE(m->mainProgram, clone);        // the first rebuild clones
  EXPECT_NE(m->geometryPassProgram, nullptr);  // and builds the geometry-pass program
  ShaderProgram* owned = m->mainProgram;
  ShaderProgram* ownedShadow = m->shadowProgram;
  this->owned.dropped.push_back(m->geometryPassProgram);  // each rebuild builds a new one
  m->rebuildCountdown = 1;
  EXPECT_EQ(getMaterialProgram(m, MaterialPassDeferred), owned);  // later rebuilds reuse the clones
  EXPECT_EQ(m->shadowProgram, ownedShadow);
}

// An instance sharing its root's programs arms an override: the root's programs must stay
// untouched, the instance gets clones carrying the override.
TEST_F(MaterialEnv, OverrideNeverReachesTheRoot) {
  Material* r = root("override_root");
  Material* instance = owned.own(new Material(r->name, r->kind, r->mainProgram, r->shadowProgram));
  instance->root = r;
  instance->overrideText = "#define OVERRIDE_COLOUR vec4(0.25)\n";
  instance->rebuildCountdown = 1;
  ShaderProgram* program = getMaterialProgram(instance, MaterialPassDeferred);
  ASSERT_NE(program, nullptr);
  EXPECT_NE(program, r->mainProgram);
  EXPECT_NE(instance->shadowProgram, r->shadowProgram);
  EXPECT_EQ(r->mainProgram->defines.count("INLINE_MATERIAL_OVERRIDE"), 0u);
  EXPECT_EQ(r->shadowProgram->defines.count("INLINE_MATERIAL_OVERRIDE"), 0u);
  EXPECT_EQ(program->defines.at("INLINE_MATERIAL_OVERRIDE"), instance->overrideText);
  EXPECT_EQ(instance->shadowProgram->defines.at("INLINE_MATERIAL_OVERRIDE"), instance->overrideText);
  EXPECT_NE(program->fragment->source.find("OVERRIDE_COLOUR vec4(0.25)"), std::string::npos);
  EXPECT_EQ(r->mainProgram->fragment->source.find("OVERRIDE_COLOUR vec4(0.25)"), std::string::npos);
  // The geometry-pass program carries the override too.
  EXPECT_EQ(instance->geometryPassProgram->defines.at("INLINE_MATERIAL_OVERRIDE"), instance->overrideText);
  // An empty override leaves the defines as they are.
  instance->overrideText.clear();
  owned.dropped.push_back(instance->geometryPassProgram);  // each rebuild builds a new one
  instance->rebuildCountdown = 1;
  getMaterialProgram(instance, MaterialPassDeferred);
  EXPECT_EQ(instance->mainProgram->defines.count("INLINE_MATERIAL_OVERRIDE"), 1u);
}

// G-buffer variants per texture layout: the main program's defines plus the layout's, one program
// per define set (shared by materials whose programs are alike, built once), a layout without
// textures whatever its mapping, the plain programs for the other passes, new variants after the
// material's programs are rebuilt, and the plain program when a variant does not build.
TEST_F(MaterialEnv, LayoutVariantsAreCachedByTheirDefineSet) {
  Material* r = root("variant_root");
  r->mainProgram->defines["VARIANT_TEST"] = "1";  // no other test's programs share these defines
  shaderReloadProgram(r->mainProgram);
  auto instance = [&] {
    Material* m = owned.own(new Material(r->name, r->kind, r->mainProgram, r->shadowProgram));
    m->root = r;
    return m;
  };
  Material* a = instance();
  Material* b = instance();
  constexpr uint32_t A = MaterialLayoutAlbedo, E = MaterialLayoutEmissive, N = MaterialLayoutNormal,
                     M = MaterialLayoutMetallicRoughness, T = MaterialLayoutTriplanar;

  struct Case {
    uint32_t layout;
    std::set<std::string> added;  // defines beside the main program's
  } cases[] = {
      {0, {"MATERIAL_TEXTURE_LAYOUT"}},
      {A | N, {"MATERIAL_TEXTURE_LAYOUT", "MATERIAL_ALBEDO_TEXTURE", "MATERIAL_NORMAL_TEXTURE"}},
      {E | M | T,
       {"MATERIAL_TEXTURE_LAYOUT", "MATERIAL_EMISSIVE_TEXTURE", "MATERIAL_METALIC_ROUGHNESS_TEXTURE",
        "MATERIAL_TRIPLANAR"}},
  };
  const size_t before = programLibraryCount();
  std::set<ShaderProgram*> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ShaderProgram* variant = getMaterialProgram(a, MaterialPassDeferred, c.layout);
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(variant->error, 0u) << log();
    EXPECT_NE(variant, r->mainProgram);
    EXPECT_TRUE(seen.insert(variant).second);
    std::set<std::string> added;
    for (const auto& [name, value] : variant->defines) {
      auto it = r->mainProgram->defines.find(name);
      if (it == r->mainProgram->defines.end()) added.insert(name);
      else EXPECT_EQ(value, it->second) << name;
    }
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(variant->defines.size(), r->mainProgram->defines.size() + c.added.size());
    // Asked again, and by another material with the same programs: the same program.
    EXPECT_EQ(getMaterialProgram(a, MaterialPassDeferred, c.layout), variant);
    EXPECT_EQ(getMaterialProgram(b, MaterialPassDeferred, c.layout), variant);
  }
  EXPECT_EQ(programLibraryCount(), before + 3);
  // Triplanar without a texture is the textureless layout; bits past the layout are ignored.
  EXPECT_EQ(getMaterialProgram(a, MaterialPassDeferred, T), getMaterialProgram(a, MaterialPassDeferred, 0));
  EXPECT_EQ(getMaterialProgram(a, MaterialPassDeferred, A | N | (1u << 9)),
            getMaterialProgram(a, MaterialPassDeferred, A | N));
  EXPECT_EQ(programLibraryCount(), before + 3);
  // The other passes keep their programs.
  EXPECT_EQ(getMaterialProgram(a, MaterialPassShadowmap, A | N), r->shadowProgram);
  EXPECT_EQ(getMaterialProgram(a, MaterialPassAlpha, A | N), nullptr);
  EXPECT_EQ(getMaterialProgram(nullptr, MaterialPassDeferred, A | N), nullptr);

  // A rebuild with an override: the instance's variants carry it, the other instance's do not.
  ShaderProgram* shared = getMaterialProgram(b, MaterialPassDeferred, A | N);
  a->overrideText = "#define OVERRIDE_COLOUR vec4(0.5)\n";
  a->rebuildCountdown = 1;
  ShaderProgram* rebuilt = getMaterialProgram(a, MaterialPassDeferred, A | N);
  owned.dropped.push_back(a->geometryPassProgram);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, shared);
  EXPECT_NE(rebuilt, a->mainProgram);
  EXPECT_EQ(rebuilt->defines.at("INLINE_MATERIAL_OVERRIDE"), a->overrideText);
  EXPECT_NE(rebuilt->fragment->source.find("OVERRIDE_COLOUR vec4(0.5)"), std::string::npos);
  EXPECT_EQ(getMaterialProgram(b, MaterialPassDeferred, A | N), shared);

  // An override that does not compile: the rebuild keeps the last good build running, and so does
  // a layout first asked for now (its variant fails to build).
  ShaderProgram* good = a->mainProgram;
  a->overrideText = "this is not glsl\n";
  a->rebuildCountdown = 1;
  EXPECT_EQ(getMaterialProgram(a, MaterialPassDeferred), good) << log();
  owned.dropped.push_back(a->geometryPassProgram);
  EXPECT_EQ(getMaterialProgram(a, MaterialPassDeferred, E), good);

  // Hook text that reads the frame's material textures by a record's element keeps the plain
  // program, which is bound with the frame's textures.
  Material* reader = instance();
  reader->overrideText = "#define HOOK_TEXEL(m, uv) sampleMaterialTexture(m.albedo_texture, uv, vec4(1.0))\n";
  reader->rebuildCountdown = 1;
  ShaderProgram* plainReader = getMaterialProgram(reader, MaterialPassDeferred);
  owned.dropped.push_back(reader->geometryPassProgram);
  ASSERT_NE(plainReader, nullptr);
  EXPECT_EQ(plainReader->defines.at("INLINE_MATERIAL_OVERRIDE"), reader->overrideText);
  const size_t cached = programLibraryCount();
  EXPECT_EQ(getMaterialProgram(reader, MaterialPassDeferred, A | N), plainReader);
  EXPECT_EQ(programLibraryCount(), cached);
}

}  // namespace

namespace {

// The 13 built-in roots from the repository's shader files.
struct BuiltinEnv : ShaderEnv {
  OwnedMaterials owned;

  BuiltinEnv() {
    std::filesystem::copy(testpaths::data_dir() / "../../assets/shaders", assets.path / "shaders",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_F(BuiltinEnv, ThirteenRootsBuild) {
  struct Expect {
    const char* name;
    int kind;
    bool shadow;
  } expected[] = {
      {"wireframe", 0, true},
      {"flat", 0, true},
      {"flat_infinite_plane", 0, true},
      {"flat_cube_instancing", 0, true},
      {"flat_line_particle", 0, true},
      {"flat_ribbon_particle", 0, true},
      {"flat_quad_instancing", 0, true},
      {"raytrace_simple", 2, true},
      {"raytrace_partitioning", 2, false},
      {"raytrace_partitioning_count", 2, false},
      {"raytrace_partitioning_visualize", 2, false},
      {"voxelization_partitioning", 2, false},
      {"voxelization_partitioning_visualize", 2, false},
  };
  createBuiltinMaterials();
  for (const Expect& e : expected) {
    Material* m = findRootMaterial(e.name);
    ASSERT_NE(m, nullptr) << e.name;
    EXPECT_EQ(m->kind, e.kind) << e.name;
    ASSERT_NE(m->mainProgram, nullptr) << e.name;
    EXPECT_EQ(m->mainProgram->error, 0u) << e.name << "\n" << log();
    EXPECT_EQ(m->shadowProgram != nullptr, e.shadow) << e.name;
    if (m->shadowProgram) {
      EXPECT_EQ(m->shadowProgram->error, 0u) << e.name << "\n" << log();
    }
  }
  const Material* flat = findRootMaterial("flat");
  EXPECT_EQ(flat->mainProgram->defines,
            (ShaderDefines{{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}}));
  EXPECT_EQ(findRootMaterial("flat_line_particle")->mainProgram->defines,
            (ShaderDefines{{"MATERIAL_PROPERTIES_BINDING", "2"}}));
  EXPECT_NE(findRootMaterial("raytrace_partitioning")->mainProgram->geometry, nullptr);
  // The surface materials also build their geometry-pass programs.
  for (const char* name : {"flat", "flat_infinite_plane", "flat_cube_instancing", "flat_ribbon_particle"}) {
    Material* instance = owned.own(deriveMaterial(findRootMaterial(name)));
    ShaderProgram* geometry = getMaterialProgram(instance, MaterialPassGeometry);
    EXPECT_NE(geometry, nullptr) << name << "\n" << log();
  }
  // The hook template with every hook enabled compiles into the fragment stage.
  Material* hooked = owned.own(deriveMaterial(findRootMaterial("flat")));
  owned.dropped.insert(owned.dropped.end(), {hooked->mainProgram, hooked->shadowProgram});
  hooked->overrideText =
      "#define MATERIAL_OVERRIDE_ALBEDO\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 "
      "worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn albedo;\n}\n"
      "#define MATERIAL_OVERRIDE_EMISSIVE\nvec3 getMaterialEmissive(MaterialPropertiesGPU material, vec3 emissive, "
      "vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn emissive;\n}\n"
      "#define MATERIAL_OVERRIDE_ROUGHNESS\nfloat getMaterialRoughness(MaterialPropertiesGPU material, float "
      "roughness, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn "
      "roughness;\n}\n"
      "#define MATERIAL_OVERRIDE_METALNESS\nfloat getMaterialMetalness(MaterialPropertiesGPU material, vec3 "
      "worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn 1.0;\n}\n"
      "#define MATERIAL_OVERRIDE_NORMAL\nvec3 getMaterialNormal(MaterialPropertiesGPU material, vec3 normal, vec3 "
      "worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn normal;\n}\n"
      "#define MATERIAL_OVERRIDE_DISCARD\nbool getMaterialDiscard(MaterialPropertiesGPU material, vec3 "
      "worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn false;\n}\n";
  hooked->rebuildCountdown = 1;
  ShaderProgram* program = getMaterialProgram(hooked, MaterialPassDeferred);
  ASSERT_NE(program, nullptr) << log();
  EXPECT_NE(program->fragment->source.find("getMaterialDiscard"), std::string::npos);
  EXPECT_NE(hooked->shadowProgram->error, 1u);
}

}  // namespace
