// The primitive node's meshes, on the host: what each "type" builds at full detail and
// simplified, the two caches, translation, dimensions and winding, which variables rebuild,
// the vertex limit (status 1 instead of an overflow) and the ground plane's material switch.
// The node makes GPU buffers, so the device is up (lavapipe, validation on).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/graph/project.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/geometry.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/scene/mesh_gen.h"
#include "engine/shaders/shader.h"
#include "fx/geometry/primitivefx.h"
#include "status_log.h"
#include "support/gpu/renderer_fixture.h"

namespace {

// GeometryFree lets unique_ptr release a built mesh through GeometryDestroy, so every BuildMesh
// result below is freed when its Mesh leaves scope, even when an ASSERT returns early.
struct GeometryFree {
  void operator()(Geometry* g) const { GeometryDestroy(g); }
};
using Mesh = std::unique_ptr<Geometry, GeometryFree>;

// Flattens the "VTXCoords" attribute into x, y, z triples in vertex order, so two meshes compare
// equal only when their vertex order and coordinates both match; it takes the first three floats
// of each vertex.
std::vector<float> positions(const Geometry* g) {
  std::vector<float> out;
  for (uint32_t v = 0; v < g->vertexCount; ++v) {
    const auto* p = reinterpret_cast<const float*>(GeometryAttributeData(g, "VTXCoords", v));
    out.insert(out.end(), p, p + 3);
  }
  return out;
}

// Copies the host-side indices of one surface, three per triangle; the surface number must be
// below g->surfaces.size() and the index buffer must hold a host copy, since neither is checked
// here.
std::vector<uint32_t> indices(const Geometry* g, size_t surface = 0) {
  const GeometrySurface* s = g->surfaces[surface];
  const auto* i = reinterpret_cast<const uint32_t*>(s->indexBuffer->hostCopy);
  return std::vector<uint32_t>(i, i + size_t(s->triangleCount) * 3);
}

class PrimitiveMeshTest : public RendererTest {
 protected:
  // The frame is not started, so nodes can build meshes and GPU buffers at 16 by 16 without
  // drawing anything.
  PrimitiveMeshTest() : RendererTest({.width = 16, .height = 16, .project = "primitive meshes", .startFrame = false}) {}
  // The static flag creates the lookup textures and built-in materials only on the first call in
  // the process; the material tests below look those materials up by name, such as "flat".
  void prepare() override {
    static bool made = false;
    if (!made) {
      made = true;
      lookupTexturesCreate();
      createBuiltinMaterials();
    }
  }

  // Appends each created node to currentComponents; the tests never delete the returned pointer
  // themselves.
  primitivefx* node(const std::string& name) {
    auto* p = static_cast<primitivefx*>(primitivefx::Create(name));
    currentComponents->push_back(p);
    return p;
  }
  // Writes the values into the variable's components in order, then calls VariableChanged so the
  // node reacts, unlike the direct value writes elsewhere; the list must be no longer than the
  // variable's value array, since i is not bounded.
  static void set(primitivefx* p, Cvar& v, std::initializer_list<float> values) {
    int i = 0;
    for (float x : values) v.value[i++] = x;
    p->VariableChanged(&v);
  }
};

TEST_F(PrimitiveMeshTest, EachTypeBuildsItsShapeAtFullDetailAndSimplified) {
  // Each case gives the type number, both subdivision counts, bevel and the expected vertex
  // counts; the torus with 7 and 10 expects 8 * 11 = 88, each count plus one multiplied, and the
  // icosphere cases follow 10 * 4^n + 2 (level 2 gives 162, level 8 gives 655362, level 0 gives
  // 12).
  struct Case {
    const char* what;
    int type;
    float n1, n2, bevel;
    uint32_t vertices, simplifiedVertices;
    // Only the double-sided plane expects two surfaces; every other case expects one.
    size_t surfaces;
  } cases[] = {
      {"torus of 7 rings", 0, 7, 10, 0.01f, 8 * 11, 4 * 6, 1},
      {"torus below 3 rings", 0, 1, 2, 0.01f, 4 * 4, 4 * 4, 1},
      {"bevelled cube", 1, 2, 10, 0.01f, 6 * 9, 8, 1},
      {"cube without bevel", 1, 2, 10, 0, 26, 8, 1},
      {"split-faces cube", 2, 4, 10, 0.01f, 6 * 25, 6 * 4, 1},
      {"sphere is the split-faces cube", 3, 4, 10, 0.01f, 6 * 25, 6 * 4, 1},
      {"plane XY", 4, 4, 10, 0.01f, 25, 4, 1},
      {"double-sided plane XZ", 7, 4, 10, 0.01f, 25, 4, 2},
      {"triangle cloud keeps its count", 8, 5, 10, 0.01f, 15, 15, 1},
      {"icosphere 10 uses 8, simplified 6", 9, 10, 10, 0.01f, 10 * 65536 + 2, 10 * 4096 + 2, 1},
      {"icosphere 2, simplified 0", 9, 2, 10, 0.01f, 162, 12, 1},
      {"icosphere far past 8 uses 8", 9, 1e10f, 10, 0.01f, 10 * 65536 + 2, 10 * 4096 + 2, 1},
      {"icosphere below 0", 9, -3, 10, 0.01f, 12, 12, 1},
      {"infinite ground plane", 10, 4, 10, 0.01f, 8, 8, 1},
      {"Z-separate cube", 11, 2, 4, 0.01f, 42, 8, 1},
      {"an unknown type draws the split-faces cube", 12, 1, 10, 0.01f, 24, 24, 1},
      {"subdivisions not a number", 2, NAN, NAN, 0.01f, 24, 24, 1},
  };
  // One node serves every case; each case overwrites type, both subdivisions and bevel directly,
  // without VariableChanged, so only BuildMesh is exercised.
  primitivefx* p = node("Shape");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The type is stored as a float; 12 lies past the listed types and must fall back to the
    // split-faces cube.
    p->type.value[0] = float(c.type);
    p->subdivisions1.value[0] = c.n1;
    p->subdivisions2.value[0] = c.n2;
    p->bevelSize.value[0] = c.bevel;
    for (bool simplified : {false, true}) {
      SCOPED_TRACE(simplified ? "simplified" : "full");
      Mesh g(p->BuildMesh(simplified));
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->vertexCount, simplified ? c.simplifiedVertices : c.vertices);
      EXPECT_EQ(g->surfaces.size(), c.surfaces);
      // No case may clamp, not even the icosphere at 1e10, whose expected counts are those of
      // level 8.
      EXPECT_FALSE(p->Clamped());
    }
  }
}

TEST_F(PrimitiveMeshTest, SphereTypeBuildsExactlyTheSplitFacesCube) {
  primitivefx* p = node("Shape");
  p->subdivisions1.value[0] = 3;
  p->type.value[0] = 2;
  // Types 2 and 3 are built with the same subdivision count 3, and must give identical position
  // lists and identical surface 0 index lists.
  Mesh cube(p->BuildMesh(false));
  p->type.value[0] = 3;
  Mesh sphere(p->BuildMesh(false));
  EXPECT_EQ(positions(sphere.get()), positions(cube.get()));
  EXPECT_EQ(indices(sphere.get()), indices(cube.get()));
}

TEST_F(PrimitiveMeshTest, CachedShapesAreBuiltOncePerSubdivisionAndRescaled) {
  struct Case {
    const char* what;
    int type;
    float n1, radius, extent;  // extent: half the size along z
  } cases[] = {
      {"cube without bevel", 1, 13, 0.75f, 0.75f},
      {"icosphere (radius twice radius 1)", 9, 3, 0.75f, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // CachedBuilds is a process-wide counter, so only its change across this case is checked,
    // never its absolute value.
    const int before = primitivefx::CachedBuilds();
    primitivefx* first = node("First");
    primitivefx* second = node("Second");
    for (primitivefx* p : {first, second}) {
      p->type.value[0] = float(c.type);
      p->subdivisions1.value[0] = c.n1;
      p->bevelSize.value[0] = 0;
      p->radius1.value[0] = c.radius;
    }
    // The first load must build into the cache; the second node with identical settings must leave
    // the counter unchanged, yet receive its own Geometry pointer with equal positions.
    first->VariablesLoaded();
    const int afterFirst = primitivefx::CachedBuilds();
    EXPECT_GT(afterFirst, before) << "a subdivision count not seen before is built";
    second->VariablesLoaded();
    EXPECT_EQ(primitivefx::CachedBuilds(), afterFirst) << "the second node built nothing";
    EXPECT_NE(first->object->geometry, second->object->geometry) << "each node has a clone of its own";
    EXPECT_EQ(positions(first->object->geometry), positions(second->object->geometry));
    float bounds[6];
    // bounds[2] and bounds[5] are read as the low and high z: radius 0.75 gives ±0.75 for the cube
    // and ±1.5 for the icosphere.
    GeometryComputeBounds(second->object->geometry, bounds);
    EXPECT_NEAR(bounds[2], -c.extent, 1e-3f);
    EXPECT_NEAR(bounds[5], c.extent, 1e-3f);
  }
}

TEST_F(PrimitiveMeshTest, TranslationIsScaledByDimensionsAndFlipReversesTheWinding) {
  primitivefx* p = node("Shape");
  p->type.value[0] = 0;  // the torus: no vertex on a symmetry plane is special
  Mesh plain(p->BuildMesh(false));
  // With translation 1 and dimension 2 on x, each x goes to 2a + 2, so the translation is scaled
  // too: a vertex at x = 0.3 lands at 2.6, while y and z must stay bit-identical.
  p->translation.value[0] = 1;
  p->dimensions.value[0] = 2;
  Mesh moved(p->BuildMesh(false));
  const std::vector<float> a = positions(plain.get()), b = positions(moved.get());
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i += 3) {
    EXPECT_NEAR(b[i], 2 * a[i] + 2, 1e-4f) << i / 3;  // x doubled, the translation with it
    EXPECT_EQ(b[i + 1], a[i + 1]);
    EXPECT_EQ(b[i + 2], a[i + 2]);
  }

  // Flipping swaps the first and third index of every triangle and keeps the middle one; it is
  // built on top of the moved settings, so its positions are compared with b.
  p->flipFaces.value[0] = 1;
  Mesh flipped(p->BuildMesh(false));
  const std::vector<uint32_t> i0 = indices(moved.get()), i1 = indices(flipped.get());
  ASSERT_EQ(i0.size(), i1.size());
  for (size_t t = 0; t < i0.size(); t += 3) {
    EXPECT_EQ(i1[t], i0[t + 2]);
    EXPECT_EQ(i1[t + 1], i0[t + 1]);
    EXPECT_EQ(i1[t + 2], i0[t]);
  }
  EXPECT_EQ(positions(flipped.get()), b) << "flipping moves no vertex";
}

TEST_F(PrimitiveMeshTest, OnlyShapeVariablesRebuildTheMeshes) {
  primitivefx* p = node("Shape");
  Object* object = p->object;
  struct Case {
    const char* what;
    Cvar* variable;
    bool rebuilds;
  } cases[] = {
      {"position", &p->position, false},
      {"rotation", &p->rotation, false},
      {"scale", &p->scale, false},
      {"hidden", &p->hidden, false},
      {"radius 1", &p->radius1, true},
      {"subdivisions 1", &p->subdivisions1, true},
      {"translation", &p->translation, true},
      {"flip faces", &p->flipFaces, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A rebuild is seen only as a changed geometry pointer on both the full and the simplified
    // object, and the Object itself must stay the same.
    const Geometry* before = p->object->geometry;
    const Geometry* simplifiedBefore = p->simplifiedObject->geometry;
    // Cases run in sequence on one node, so each bump of 1 adds to the values left by the cases
    // before it.
    c.variable->value[0] += 1;
    p->VariableChanged(c.variable);
    EXPECT_EQ(p->object, object) << "the object stays";
    EXPECT_EQ(p->object->geometry != before, c.rebuilds);
    EXPECT_EQ(p->simplifiedObject->geometry != simplifiedBefore, c.rebuilds);
  }
  // The output record carries the main object under the first name, renamed or not.
  p->name = "Renamed";
  // After the rename, the record must still carry "Shape", the name the node was created with.
  p->NameChanged();
  ASSERT_NE(p->objPin->record, nullptr);
  EXPECT_EQ(p->objPin->record->name, "Shape/internal/output_obj");
}

TEST_F(PrimitiveMeshTest, SubdivisionsPastTheVertexLimitAreLoweredWithStatus1) {
  struct Case {
    const char* what;
    int type;
    float n1, n2;
  } cases[] = {
      {"split-faces cube", 2, 100000, 10},
      {"torus in both directions", 0, 100000, 100000},
      {"torus in one direction", 0, 3, 3e9f},
      {"bevelled cube", 1, 1e6f, 10},
      {"plane", 6, 2e9f, 10},
      {"triangle cloud", 8, 1e9f, 10},
      {"Z-separate cube", 11, 3, 1e7f},
  };
  // The entries are cleared at the start of each case, so each count covers only that case's
  // rebuild.
  StatusLog log;
  primitivefx* p = node("Shape");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.entries.clear();
    p->type.value[0] = float(c.type);
    // subdivisions2 is written directly and subdivisions1 through set, so a single VariableChanged
    // rebuilds with both; the torus with 3 by 3e9 overflows in one direction only.
    p->subdivisions2.value[0] = c.n2;
    set(p, p->subdivisions1, {c.n1});
    ASSERT_NE(p->object->geometry, nullptr);
    EXPECT_LE(p->object->geometry->vertexCount, kMeshGenVertexLimit);
    // The lower bound of an eighth of the limit checks that the count is lowered only as far as
    // needed to fit, not down to a minimum.
    EXPECT_GT(p->object->geometry->vertexCount, kMeshGenVertexLimit / 8) << "lowered no further than needed";
    EXPECT_TRUE(p->Clamped());
    EXPECT_GE(log.count(p->uuid, primitivefx::kStatusClamped), 1);
  }
  // Back within the limit: no status, no clamp.
  log.entries.clear();
  // Back at 4 by 4, the rebuild must neither clamp nor log any entry at all.
  p->subdivisions2.value[0] = 4;
  set(p, p->subdivisions1, {4});
  EXPECT_FALSE(p->Clamped());
  EXPECT_EQ(log.entries.size(), 0u);
}

TEST_F(PrimitiveMeshTest, GroundPlaneSwitchesTheDefaultMaterialsButNotAUsersChoice) {
  primitivefx* p = node("Shape");
  auto slotMaterials = [p] {
    std::vector<std::string> names;
    // A slot without a material is listed as "(none)", so a missing material fails the name
    // comparison instead of crashing.
    for (const MaterialSlot& s : p->slots) names.push_back(s.material ? s.material->name : "(none)");
    return names;
  };
  // All 16 slots start on "flat"; type 10 switches every slot to "flat_infinite_plane", and type 1
  // switches them all back.
  ASSERT_EQ(p->slots.size(), 16u);
  EXPECT_EQ(slotMaterials(), std::vector<std::string>(16, "flat"));
  set(p, p->type, {10});
  EXPECT_EQ(slotMaterials(), std::vector<std::string>(16, "flat_infinite_plane"));
  set(p, p->type, {1});
  EXPECT_EQ(slotMaterials(), std::vector<std::string>(16, "flat"));

  // A material of the user's own in slot 0 stays through the switch.
  Material* own = deriveMaterial(findRootMaterial("wireframe"));
  ASSERT_NE(own, nullptr);
  Material* mine = p->slots[0].material;
  p->slots[0].material = own;
  set(p, p->type, {10});
  EXPECT_EQ(p->slots[0].material, own);
  EXPECT_EQ(p->slots[1].material->name, "flat");
  // Slot 0 gets its previous material back before the derived one's programs are released and it
  // is deleted.
  p->slots[0].material = mine;
  shaderProgramRelease(own->mainProgram);
  if (own->shadowProgram) shaderProgramRelease(own->shadowProgram);
  delete own;

  // A node made as a ground plane from a file starts with the plane's material.
  primitivefx* ground = node("Ground");
  set(ground, ground->type, {10});
  EXPECT_EQ(ground->slots[15].material->name, "flat_infinite_plane");
}

TEST_F(PrimitiveMeshTest, VariablesSlotsAndVisibility) {
  primitivefx* p = node("Shape");
  std::vector<std::string> names;
  // The order of the list matters, not only its contents.
  for (const Cvar* c : p->tree->cvars) names.push_back(c->name);
  const std::vector<std::string> expected = {"subdivisions 1",
                                             "subdivisions 2",
                                             "radius 1",
                                             "radius 2",
                                             "bevel size",
                                             "translation",
                                             "dimensions",
                                             "flip faces",
                                             "type",
                                             "scale",
                                             "rotation",
                                             "position",
                                             "voxelize",
                                             "reflect",
                                             "shadow cast",
                                             "shadow receive",
                                             "hidden",
                                             "transparent",
                                             "simplified for reflections"};
  EXPECT_EQ(names, expected);
  for (int i = 0; i < 16; ++i)
    EXPECT_NE(CvarTreeFindBranch("Material " + std::to_string(i), 2, p->materialsBranch), nullptr) << i;
  // The split-faces cube has one surface: one branch shown and saved, labelled after it.
  CvarTreeNode* first = CvarTreeFindBranch("Material 0", 2, p->materialsBranch);
  CvarTreeNode* second = CvarTreeFindBranch("Material 1", 2, p->materialsBranch);
  EXPECT_TRUE(first->visible && first->save);
  EXPECT_FALSE(second->visible || second->save);
  set(p, p->type, {5});  // the double-sided plane has two
  EXPECT_TRUE(second->visible && second->save);

  // Which conditional variables each type shows (0) rather than greys out (1).
  struct Case {
    int type;
    // 0 shows the variable and 1 greys it out: the torus shows radius 2 and subdivisions 2, the
    // cube shows only the bevel, type 8 shows radius 2, and type 11 shows subdivisions 2.
    int radius2, subdivisions2, bevel;
  } cases[] = {{0, 0, 0, 1}, {1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 1, 1, 1},  {5, 1, 1, 1},
               {6, 1, 1, 1}, {7, 1, 1, 1}, {8, 0, 1, 1}, {9, 1, 1, 1}, {10, 1, 1, 1}, {11, 1, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    p->type.value[0] = float(c.type);
    EXPECT_EQ(int(p->radius2.visibility.Evaluate()), c.radius2);
    EXPECT_EQ(int(p->subdivisions2.visibility.Evaluate()), c.subdivisions2);
    EXPECT_EQ(int(p->bevelSize.visibility.Evaluate()), c.bevel);
  }
  // Nothing was submitted before the first Geometry pass.
  EXPECT_TRUE(p->GetObjectIds().empty());
}

// Process takes part in the frame only as a child of another component, and takes one
// material-table entry per surface while the table has room; a full table gives the default
// entry 0 and the draw item is still pushed.
TEST_F(PrimitiveMeshTest, ProcessNeedsAParentAndTakesTableEntriesWhileThereIsRoom) {
  primitivefx* parent = node("Parent");
  primitivefx* child = node("Child");
  // Linking the child's entity pin id into the parent's child pin is what makes a case "parented"
  // here.
  parent->AddChildInputPin();
  child->AddEntityOutputPin();
  set(child, child->type, {primitivefx::DoublesidedPlaneXY});  // two surfaces
  struct Case {
    const char* what;
    bool linked;
    int freeEntries;  // room left in the table before Process
    size_t registrations;
    int firstIndex;  // of surface 0; -1: the entry before the table's end
  } cases[] = {
      {"unparented", false, 100, 0, 0},
      {"parented, room left", true, 100, 1, -1},
      {"parented, one entry left", true, 1, 1, -1},
      {"parented, table full", true, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The links are cleared for every case, so the unparented case has none left over from the
    // case before.
    parent->childPin->links.clear();
    if (c.linked) parent->childPin->links.push_back(child->entityPin->id);
    // The table is reset and then padded with empty entries until freeEntries remain; with one
    // entry left, surface 0 gets before (kMaterialTableSize - 1) and surface 1 gets the default 0.
    materialTableBeginFrame();
    while (materialCount < kMaterialTableSize - c.freeEntries) materialTableAppend(SurfaceMaterial{});
    // The -7 sentinel shows whether Process wrote the indices at all.
    std::fill(std::begin(child->surfaceMaterialIndices), std::end(child->surfaceMaterialIndices), -7);
    const int before = materialCount;
    RenderRegistry registry;
    child->Process(&registry, nullptr);
    // A parented node registers one pass even when the table is full.
    EXPECT_EQ(registry.passes.size(), c.registrations);
    if (!c.linked) {
      EXPECT_EQ(materialCount, before) << "an unparented node takes no entry";
      EXPECT_EQ(child->surfaceMaterialIndices[0], -7);
      continue;
    }
    EXPECT_LE(materialCount, kMaterialTableSize);
    EXPECT_EQ(child->surfaceMaterialIndices[0], c.firstIndex < 0 ? before : c.firstIndex);
    // The second surface gets the next entry, or the default one once the table is full.
    EXPECT_EQ(child->surfaceMaterialIndices[1], c.freeEntries >= 2 ? before + 1 : 0);
  }
  // Resets the table so the padding entries do not carry over into later tests.
  materialTableBeginFrame();
}

TEST_F(PrimitiveMeshTest, LocalMatrixScalesThenRotatesThenTranslates) {
  primitivefx* p = node("Shape");
  set(p, p->scale, {2, 1, 1});
  set(p, p->rotation, {0, 0, 90});
  set(p, p->position, {5, 6, 7});
  // The translation is read from m[3], m[7] and m[11], the last column of a row-major matrix.
  const Matrix m = p->ComputeLocalMatrix();
  EXPECT_FLOAT_EQ(m[3], 5);
  EXPECT_FLOAT_EQ(m[7], 6);
  EXPECT_FLOAT_EQ(m[11], 7);
  // (1, 0, 0) scaled to (2, 0, 0), turned a quarter about z, then moved.
  const Vector q = MatrixTransformPoint(m, Vector(1, 0, 0));
  EXPECT_NEAR(std::fabs(q.x - 5) + std::fabs(q.z - 7), 0, 1e-4f);
  EXPECT_NEAR(std::fabs(q.y - 6), 2, 1e-4f);
}

}  // namespace
