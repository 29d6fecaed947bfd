// Geometry: growth and naming, the information block, upload, normals, bounds, clone, the vertex
// copies of the particle batches, and the empty geometry that must still bind and draw.
// Sections: the fixture; growth and attribute buffers; surface names and lookups; the
// information block; uploads and the empty geometry; normals, bounds and objects; clone and
// vertex copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/api/grd_commands.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/entity.h"
#include "geometry_support.h"
#include "support/gpu/draw_fixture.h"
#include "support/log_capture.h"

namespace {

// Fixture whose create() passes a size hint of 1024 and registers the geometry with keep(), so
// TearDown destroys it.
class GeometryTest : public GeometryOwningTest {
 protected:
  Geometry* create(uint32_t vertices, uint32_t surfaces, const std::vector<GeometryAttribute>& attributes,
                   uint32_t cards = 1) {
    return keep(GeometryCreate(vertices, cards, 1024, surfaces, attributes));
  }
};

// Byte i becomes seed + 13i + i/128 modulo 256, so neighbouring bytes and 128-byte blocks differ;
// seed 3 gives 3, 16, 29 and byte 128 is 132. The buffer is marked dirty so the next update sends
// it.
void fillPattern(GpuBuffer* b, uint8_t seed) {
  for (uint64_t i = 0; i < b->size; ++i) b->hostCopy[i] = (uint8_t)(seed + i * 13 + (i >> 7));
  b->dirty = 1;
}

// Writes the three VTXCoords floats of vertex v through GeometryAttributeData.
void setPosition(Geometry* g, uint32_t v, float x, float y, float z) {
  float* p = floatsOf(g, "VTXCoords", v);
  p[0] = x;
  p[1] = y;
  p[2] = z;
}

}  // namespace

// Vertex and triangle growth: the capacities, buffer names and sizes of the growth rule, with
// the contents kept across each regrowth.
TEST_F(GeometryTest, GrowthKeepsContentsAndFollowsTheRule) {
  // Asking for zero surfaces still gives one "Unnamed" surface; 10 vertices × 12 bytes = 120
  // bytes, and the 272-byte information block is 68 uint32 values.
  Geometry* g = create(10, 0, {kGeometryCoords});
  ASSERT_EQ(g->surfaces.size(), 1u);
  EXPECT_EQ(g->surfaces[0]->name, "Unnamed");
  EXPECT_EQ(g->vertexCapacity, 10u);
  EXPECT_EQ(g->sizeHint, 1024u);
  EXPECT_EQ(bufferName(g->attributeBuffers[0]), "VTXCoords 1 Cards");
  EXPECT_EQ(g->attributeBuffers[0]->size, 120u);
  EXPECT_EQ(g->coordsIndex, 0);
  for (int index : {g->normalsIndex, g->albedoIndex, g->uv0Index, g->uv1Index, g->bonesWeightsIndex})
    EXPECT_EQ(index, -1);
  EXPECT_EQ(bufferName(g->information), "GeometryInformation");
  EXPECT_EQ(g->information->size, 272u);

  fillPattern(g->attributeBuffers[0], 3);
  const std::vector<uint8_t> before = hostBytes(g->attributeBuffers[0], 120);
  // Cleared so the check further down shows that the regrowth itself marks the buffer dirty.
  g->attributeBuffers[0]->dirty = 0;
  // Reserving within capacity returns the capacity and keeps the buffer.
  EXPECT_EQ(GeometryReserve(g, 10), 10u);
  // The expected capacities fit max(n + 64, 1.5n): 11 gives 75 (75 × 12 = 900 bytes) and 2000
  // gives 3000.
  EXPECT_EQ(GeometryReserve(g, 11), 75u);
  // A regrown buffer carries a new name, unlike the one made by GeometryCreate.
  EXPECT_EQ(bufferName(g->attributeBuffers[0]), "Attribute:VTXCoords");
  EXPECT_EQ(g->attributeBuffers[0]->size, 900u);
  EXPECT_EQ(hostBytes(g->attributeBuffers[0], 120), before);
  EXPECT_EQ(g->attributeBuffers[0]->dirty, 1);
  // Reserving grows the capacity only; the vertex count stays 10.
  EXPECT_EQ(g->vertexCount, 10u);
  EXPECT_EQ(GeometryReserve(g, 2000), 3000u);
  EXPECT_EQ(hostBytes(g->attributeBuffers[0], 120), before);
  GpuBuffer* grown = g->attributeBuffers[0];
  // A smaller request neither shrinks nor replaces the buffer.
  EXPECT_EQ(GeometryReserve(g, 1500), 3000u);
  EXPECT_EQ(g->attributeBuffers[0], grown);
  EXPECT_EQ(GeometryReserve(nullptr, 5), 0u);

  // Triangles: 1 -> 65 (780 bytes), 65 keeps, 66 -> 130 (1560 bytes), 0 shrinks in place.
  GeometrySurface* s = g->surfaces[0];
  struct Step {
    uint32_t reserve, capacity;
    uint64_t bytes;
    bool sameBuffer;
  } steps[] = {{1, 65, 780, false}, {65, 65, 780, true}, {66, 130, 1560, false}, {0, 130, 1560, true}};
  std::vector<uint8_t> firstTriangle;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.reserve);
    GpuBuffer* old = s->indexBuffer;
    // SurfaceReserve also sets triangleCount to the request, even 0, while the capacity stays at
    // 130.
    SurfaceReserve(s, step.reserve);
    EXPECT_EQ(s->triangleCount, step.reserve);
    EXPECT_EQ(s->indexCapacity, step.capacity);
    EXPECT_EQ(s->indexBuffer->size, step.bytes);
    EXPECT_EQ(bufferName(s->indexBuffer), "Surface");
    EXPECT_EQ(s->indexBuffer == old, step.sameBuffer);
    // The first triangle is written once, into the first buffer, and every later step checks that
    // it was carried through each regrowth.
    if (firstTriangle.empty()) {
      const uint32_t t[3] = {7, 8, 9};
      std::memcpy(s->indexBuffer->hostCopy, t, 12);
      firstTriangle = hostBytes(s->indexBuffer, 12);
    }
    EXPECT_EQ(hostBytes(s->indexBuffer, 12), firstTriangle);
  }
}

// Buffers cover capacity x cards always: an attribute added after growth and a geometry of
// several cards grown later both have room for every vertex of every card.
TEST_F(GeometryTest, AttributeBuffersCoverCapacityTimesCards) {
  Geometry* g = create(4, 1, {kGeometryCoords});
  // 4 → 10 gives 74 = 10 + 64; normals added afterwards are sized for 74 vertices, so vertex 73 is
  // the last one with data.
  EXPECT_EQ(GeometryReserve(g, 10), 74u);
  GeometryAddAttribute(g, kGeometryNormals);
  EXPECT_EQ(g->normalsIndex, 1);
  EXPECT_EQ(bufferName(g->attributeBuffers[1]), "VTXNormals 1 Cards");
  EXPECT_EQ(g->attributeBuffers[1]->size, 74u * 12);
  EXPECT_NE(GeometryAttributeData(g, "VTXNormals", 73), nullptr);
  EXPECT_EQ(GeometryAttributeData(g, "VTXNormals", 74), nullptr);

  // Three cards: each buffer holds capacity × element size × 3, that is 4 × 12 × 3 = 144 bytes of
  // coords and 4 × 8 × 3 = 96 bytes of UV0.
  Geometry* cards = create(4, 1, {kGeometryCoords, kGeometryUV0}, 3);
  EXPECT_EQ(bufferName(cards->attributeBuffers[0]), "VTXCoords 3 Cards");
  EXPECT_EQ(cards->attributeBuffers[0]->size, 4u * 12 * 3);
  fillPattern(cards->attributeBuffers[0], 1);
  fillPattern(cards->attributeBuffers[1], 2);
  const std::vector<uint8_t> coords = hostBytes(cards->attributeBuffers[0], 144);
  const std::vector<uint8_t> uvs = hostBytes(cards->attributeBuffers[1], 96);
  // 5 → 69; the buffer sizes scale by the three cards as well.
  EXPECT_EQ(GeometryReserve(cards, 5), 69u);
  EXPECT_EQ(cards->attributeBuffers[0]->size, 69u * 12 * 3);
  EXPECT_EQ(cards->attributeBuffers[1]->size, 69u * 8 * 3);
  EXPECT_EQ(hostBytes(cards->attributeBuffers[0], 144), coords);  // all three copies kept
  EXPECT_EQ(hostBytes(cards->attributeBuffers[1], 96), uvs);
}

TEST_F(GeometryTest, SurfaceNamesAreMadeUnique) {
  // Repeated default names get " (n)" suffixes, counting up from 2.
  Geometry* g = create(0, 3, {kGeometryCoords});
  ASSERT_EQ(g->surfaces.size(), 3u);
  EXPECT_EQ(g->surfaces[0]->name, "Unnamed");
  EXPECT_EQ(g->surfaces[1]->name, "Unnamed (2)");
  EXPECT_EQ(g->surfaces[2]->name, "Unnamed (3)");

  struct Case {
    std::vector<std::string> existing;
    std::string asked, expected;
  } cases[] = {
      {{"Unnamed"}, "Body", "Body"},
      {{"Body"}, "Body", "Body (2)"},
      {{"Body", "Body (2)"}, "Body", "Body (3)"},
      {{"Body", "Bodywork"}, "Body", "Body (2)"},    // only "Body (" counts
      {{"Body (2)"}, "Body", "Body"},               // not taken itself
      {{"body"}, "Body", "Body"},                   // names compare exactly
  };
  // Each case builds a geometry whose surfaces carry the existing names and asks for one more;
  // only an exact "Body", or "Body (n)" alongside it, raises the number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked + " after " + std::to_string(c.existing.size()));
    Geometry* named = create(0, (uint32_t)c.existing.size(), {});
    for (size_t i = 0; i < c.existing.size(); ++i) named->surfaces[i]->name = c.existing[i];
    EXPECT_EQ(GeometryUniqueSurfaceName(named, c.asked), c.expected);
  }
}

TEST_F(GeometryTest, LookupsAndDuplicateBuiltins) {
  Geometry* g = create(3, 1, {kGeometryCoords, kGeometryUV0});
  // Lookups match the whole name with exact case: "VTXUV" and "vtxuv0" both miss.
  EXPECT_EQ(GeometryAttributeIndex(g, "VTXUV0"), 1);
  EXPECT_EQ(GeometryAttributeIndex(g, "VTXUV"), -1);
  EXPECT_EQ(GeometryAttributeIndex(g, "vtxuv0"), -1);
  EXPECT_EQ(GeometryFindAttribute(g, "VTXUV0"), g->attributeBuffers[1]);
  EXPECT_EQ(GeometryFindAttribute(g, "VTXNormals"), nullptr);
  // UV0 is 2 floats (8 bytes) per vertex, so vertex 2 starts 16 bytes in.
  EXPECT_EQ(GeometryAttributeData(g, "VTXUV0", 2), g->attributeBuffers[1]->hostCopy + 16);
  EXPECT_EQ(GeometryAttributeData(g, "VTXAlbedo", 0), nullptr);
  EXPECT_EQ(GeometryAttributeIndex(nullptr, "VTXCoords"), -1);

  LogCapture log;
  GeometryAddAttribute(g, GeometryAttribute{GEOMETRY_CUSTOM, GEOMETRY_8BIT, 4, "Tint"});
  EXPECT_FALSE(log.has("Duplicate of builtin attribute found"));
  // A second attribute of the builtin COORDS type warns, yet it is still appended as the fourth
  // attribute, and coordsIndex keeps pointing at the first.
  GeometryAddAttribute(g, GeometryAttribute{GEOMETRY_COORDS, GEOMETRY_FLOAT32, 3, "MoreCoords"});
  EXPECT_TRUE(log.has("Duplicate of builtin attribute found"));
  EXPECT_EQ(g->attributes.size(), 4u);  // kept after the warning
  EXPECT_EQ(g->coordsIndex, 0);
  // Element sizes: 8-bit × 4 gives 4 bytes, bone weights 16, and the unknown component type 9
  // gives 0.
  EXPECT_EQ(GeometryAttributeElementSize(g->attributes[2]), 4u);
  EXPECT_EQ(GeometryAttributeElementSize(kGeometryBonesWeights), 16u);
  EXPECT_EQ(GeometryAttributeElementSize(GeometryAttribute{GEOMETRY_CUSTOM, 9, 4, "odd"}), 0u);
}

// The block: 8, 2, 9, 1, 5, 7 then zeros; skipInformation keeps what was written; a geometry of
// more surfaces than the block holds writes the first 64 and says 64.
TEST_F(GeometryTest, InformationBlock) {
  // Block layout, as the shader further down declares it: vertex count, surface count, attribute
  // mask, card count, then one triangle count per surface. Mask 9 is bits 0 and 3 for coords and
  // UV0 here; the custom attribute below sets bit 6.
  Geometry* g = create(8, 2, {kGeometryCoords, kGeometryUV0});
  for (int i = 0; i < 5; ++i) appendTriangle(g->surfaces[0], 0, 1, 2);
  for (int i = 0; i < 7; ++i) appendTriangle(g->surfaces[1], 3, 4, 5);
  GeometryUpdate(g);
  std::vector<uint32_t> expected(68, 0);
  expected[0] = 8;
  expected[1] = 2;
  expected[2] = 9;
  expected[3] = 1;
  expected[4] = 5;
  expected[5] = 7;
  EXPECT_EQ(readU32(g->information, 68), expected);

  // With skipInformation set, the changed vertex and triangle counts leave the block as it was
  // last written.
  g->skipInformation = true;
  g->vertexCount = 6;
  appendTriangle(g->surfaces[0], 0, 1, 2);
  GeometryUpdate(g);
  EXPECT_EQ(readU32(g->information, 68), expected);

  Geometry* many = create(3, 70, {kGeometryCoords, GeometryAttribute{GEOMETRY_CUSTOM, GEOMETRY_FLOAT32, 1, "Heat"}});
  // Surface i gets i + 1 triangles, so slot i of the block should read i + 1 for the first 64
  // surfaces.
  for (uint32_t i = 0; i < 70; ++i) SurfaceReserve(many->surfaces[i], i + 1);
  LogCapture log;
  GeometryUpdate(many);
  // Updated twice, yet the too-many-surfaces warning is logged only once.
  GeometryUpdate(many);
  EXPECT_EQ(log.count("shaders see the first 64 only"), 1);
  std::vector<uint32_t> block = readU32(many->information, 68);
  EXPECT_EQ(block[1], 64u);
  EXPECT_EQ(block[2], (1u << 0) | (1u << 6));
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(block[4 + i], i + 1);
}

// After GeometryUpdate the GPU holds the host copies; a clean buffer is not sent again, a dirty
// one is; a geometry without vertices leaves its attributes (and their flags) alone.
// GeometryNeedsUpload says whether an update has anything to send.
TEST_F(GeometryTest, UpdateUploadsDirtyBuffersOnly) {
  const GeometryAttribute tint{GEOMETRY_CUSTOM, GEOMETRY_8BIT, 4, "Tint"};
  Geometry* g = create(100, 2, {kGeometryCoords, kGeometryNormals, kGeometryUV0, tint});
  // Seeded with each buffer's size cut to a byte, so the four buffers of different sizes hold
  // different bytes.
  for (GpuBuffer* b : g->attributeBuffers) fillPattern(b, (uint8_t)b->size);
  for (uint32_t t = 0; t < 40; ++t) appendTriangle(g->surfaces[0], t, t + 1, t + 2);
  appendTriangle(g->surfaces[1], 99, 98, 97);
  // A null geometry has nothing to send.
  EXPECT_FALSE(GeometryNeedsUpload(nullptr));
  EXPECT_TRUE(GeometryNeedsUpload(g));
  GeometryUpdate(g);
  EXPECT_FALSE(GeometryNeedsUpload(g));
  // Only the dirty flags decide; a flagged index buffer alone makes the geometry need an upload.
  g->surfaces[1]->indexBuffer->dirty = 1;
  EXPECT_TRUE(GeometryNeedsUpload(g)) << "an index buffer alone";
  GeometryUpdate(g);
  for (GpuBuffer* b : g->attributeBuffers) {
    SCOPED_TRACE(bufferName(b));
    EXPECT_EQ(b->dirty, 0);
    // Attribute buffers can be read back from the GPU, so their contents are compared directly.
    EXPECT_EQ(gpu_read_buffer(b, 0, b->size), hostBytes(b, b->size));
  }
  // Index buffers cannot be copied from on the GPU (no transfer-source use); their flags show
  // the upload.
  for (GeometrySurface* s : g->surfaces) EXPECT_EQ(s->indexBuffer->dirty, 0);

  GpuBuffer* coords = g->attributeBuffers[0];
  const std::vector<uint8_t> uploaded = hostBytes(coords, coords->size);
  coords->hostCopy[0] ^= 0xff;  // changed without the flag: not sent
  GeometryUpdate(g);
  // The GPU still holds the bytes from before the unflagged change.
  EXPECT_EQ(gpu_read_buffer(coords, 0, coords->size), uploaded);
  EXPECT_FALSE(GeometryNeedsUpload(g));
  coords->dirty = 1;
  EXPECT_TRUE(GeometryNeedsUpload(g));
  GeometryUpdate(g);
  EXPECT_EQ(gpu_read_buffer(coords, 0, coords->size), hostBytes(coords, coords->size));

  Geometry* empty = create(0, 1, {kGeometryCoords, kGeometryUV0});
  // No vertices: the attributes stay dirty and keep at least the minimum size, yet the block is
  // written as 0 vertices, 1 surface, mask 9, 1 card, 0 triangles.
  GeometryUpdate(empty);
  for (GpuBuffer* b : empty->attributeBuffers) {
    EXPECT_EQ(b->dirty, 1);
    EXPECT_GE(b->size, kGeometryMinimumBufferSize);
  }
  EXPECT_TRUE(GeometryNeedsUpload(empty)) << "its attributes wait for vertices";
  EXPECT_EQ(readU32(empty->information, 5), (std::vector<uint32_t>{0, 1, 9, 1, 0}));
}

// A geometry without vertices or triangles (an empty loader mesh, an empty simplification, a
// generator before its first vertex) binds like any other and draws nothing.
TEST_F(GeometryTest, EmptyGeometryBindsAndDrawsNothing) {
  // The shader reads both storage buffers and the information block; with zero vertices the draw
  // runs no vertex, so all 16 × 16 pixels keep the black clear colour.
  ShaderProgram* program = graphicsProgram("empty geometry", R"(#version 460
layout(std430) readonly buffer VTXCoords { vec4 head; float coords[]; };
layout(std430) readonly buffer VTXAlbedo { float albedo[]; };
layout(std430) readonly buffer GeometryInformationBuffer { uint vertexCount; uint surfaceCount; uint mask; uint cards; uint triangles[64]; };
layout(location = 0) out vec3 colour;
void main() {
  uint i = uint(gl_VertexIndex);
  colour = vec3(albedo[3 * i], float(vertexCount), head.x);
  gl_Position = vec4(coords[3 * i], coords[3 * i + 1], 0.5, 1.0);
}
)", R"(#version 460
layout(location = 0) in vec3 colour;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(colour, 1.0); }
)");
  Geometry* g = create(0, 1, {kGeometryCoords, kGeometryAlbedo});
  GeometryUpdate(g);
  const float clear[4] = {0, 0, 0, 1};
  Target target = colorTarget(16, 16, IMAGE_TYPE_RGBA8, clear);
  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  ResourceSet set;
  // The attributes are bound although they hold no vertex; each still has at least
  // kGeometryMinimumBufferSize bytes.
  bindGeometryAttributes(g, &set);
  BindBuffers(context, set);
  // A draw of 0 vertices still reports success.
  EXPECT_TRUE(Draw(context, DRAW_LINE_LIST, 0, g->vertexCount, 1));
  EndRender(context);
  EXPECT_EQ(countPixels(gpu_read_texture(target.texture->id), Rgba8{0, 0, 0, 255}), 16 * 16);
}

// Mean of the unit face normals: a vertex on faces with normals (0, 0, 1) and (0, 1, 0) gets
// (0, 0.5, 0.5); a vertex of no triangle (0, 0, 0); degenerate triangles and triangles naming
// missing vertices add nothing.
TEST_F(GeometryTest, NormalsAverageTheFaceNormals) {
  Geometry* g = create(5, 1, {kGeometryCoords, kGeometryNormals});
  setPosition(g, 0, 0, 0, 0);
  setPosition(g, 1, 2, 0, 0);
  setPosition(g, 2, 0, 3, 0);
  setPosition(g, 3, 0, 0, 4);
  setPosition(g, 4, 9, 9, 9);
  for (uint32_t v = 0; v < 5; ++v) floatsOf(g, "VTXNormals", v)[0] = 42.0f;  // stale values
  // Triangle 0,1,2 spans (2,0,0) and (0,3,0), cross (0,0,6), unit (0,0,1); triangle 0,3,1 gives
  // (0,0,4) × (2,0,0) = (0,8,0), unit (0,1,0).
  GeometrySurface* s = g->surfaces[0];
  appendTriangle(s, 0, 1, 2);  // (0, 0, 1)
  appendTriangle(s, 0, 3, 1);  // (0, 1, 0)
  appendTriangle(s, 1, 1, 1);  // no area
  appendTriangle(s, 0, 1, 77);  // vertex 77 does not exist
  // The flag is cleared so the check below shows that GeometryComputeNormals marks the normals
  // dirty.
  g->attributeBuffers[1]->dirty = 0;
  GeometryComputeNormals(g);
  EXPECT_EQ(g->attributeBuffers[1]->dirty, 1);

  // Vertices 0 and 1 lie on both faces, so their mean is (0, 0.5, 0.5); vertex 4 lies on none, and
  // its stale 42 is replaced by 0.
  struct Case {
    uint32_t vertex;
    float x, y, z;
  } cases[] = {{0, 0, 0.5f, 0.5f}, {1, 0, 0.5f, 0.5f}, {2, 0, 0, 1}, {3, 0, 1, 0}, {4, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vertex);
    const float* n = floatsOf(g, "VTXNormals", c.vertex);
    EXPECT_FLOAT_EQ(n[0], c.x);
    EXPECT_FLOAT_EQ(n[1], c.y);
    EXPECT_FLOAT_EQ(n[2], c.z);
  }
  // The mean has length √0.5 ≈ 0.707, so it is not rescaled to unit length.
  EXPECT_NEAR(std::sqrt(0.5f), 0.707f, 1e-3f);

  // Without normals nothing happens; without coordinates the normals stay and a warning says why.
  Geometry* plain = create(3, 1, {kGeometryCoords});
  // Without a normals attribute the call does nothing.
  GeometryComputeNormals(plain);
  Geometry* noCoords = create(3, 1, {kGeometryNormals});
  floatsOf(noCoords, "VTXNormals")[0] = 5.0f;
  appendTriangle(noCoords->surfaces[0], 0, 1, 2);
  LogCapture log;
  GeometryComputeNormals(noCoords);
  EXPECT_TRUE(log.has("Geometry without \"VTXCoords\""));
  EXPECT_EQ(floatsOf(noCoords, "VTXNormals")[0], 5.0f);
}

TEST_F(GeometryTest, BoundsAndObjects) {
  // Coords are the second attribute here; the bounds are min then max per axis, (-4, -2, -6) to
  // (2, 5, 3).
  Geometry* g = create(3, 1, {kGeometryUV0, kGeometryCoords});
  setPosition(g, 0, 1, -2, 3);
  setPosition(g, 1, -4, 5, 0);
  setPosition(g, 2, 2, 0, -6);
  float bounds[6];
  GeometryComputeBounds(g, bounds);
  EXPECT_EQ(std::vector<float>(bounds, bounds + 6), (std::vector<float>{-4, -2, -6, 2, 5, 3}));

  // The object takes the geometry's bounds.
  Object* object = entCreateObjectFromGeometry(g);
  EXPECT_EQ(object->geometry, g);
  EXPECT_EQ(object->kind, EntityKind_Object);
  EXPECT_EQ(std::vector<float>(object->bounds, object->bounds + 6), (std::vector<float>{-4, -2, -6, 2, 5, 3}));
  delete object;

  Geometry* empty = create(0, 1, {kGeometryCoords});
  float untouched[6] = {7, 7, 7, 7, 7, 7};
  // A geometry without vertices leaves the output array untouched, and the object made from it
  // keeps all-zero bounds.
  GeometryComputeBounds(empty, untouched);
  EXPECT_EQ(std::vector<float>(untouched, untouched + 6), std::vector<float>(6, 7.0f));
  Object* emptyObject = entCreateObjectFromGeometry(empty);
  EXPECT_EQ(std::vector<float>(emptyObject->bounds, emptyObject->bounds + 6), std::vector<float>(6, 0.0f));
  delete emptyObject;

  // entCreateObject(10, 2, …) makes a geometry of 10 vertices and 2 surfaces, with one card and
  // size hint 1024.
  Object* made = entCreateObject(10, 2, {kGeometryCoords, kGeometryAlbedo});
  ASSERT_NE(made, nullptr);
  ASSERT_NE(made->geometry, nullptr);
  // Handed to the fixture so TearDown destroys the geometry; the test deletes only the object.
  keep(made->geometry);
  EXPECT_EQ(made->geometry->vertexCount, 10u);
  EXPECT_EQ(made->geometry->cardCount, 1u);
  EXPECT_EQ(made->geometry->sizeHint, 1024u);
  EXPECT_EQ(made->geometry->surfaces.size(), 2u);
  EXPECT_EQ(made->geometry->albedoIndex, 1);
  delete made;
}

// A clone has the counts, attributes and contents of its source, the default surface names and
// material values, and is dirty until its first update.
TEST_F(GeometryTest, CloneCopiesContents) {
  // Made directly with size hint 77, 1 card and 2 surfaces, which the clone must keep.
  Geometry* source = keep(GeometryCreate(6, 1, 77, 2, {kGeometryCoords, kGeometryUV1}));
  for (GpuBuffer* b : source->attributeBuffers) fillPattern(b, 9);
  appendTriangle(source->surfaces[0], 0, 1, 2);
  appendTriangle(source->surfaces[1], 3, 4, 5);
  appendTriangle(source->surfaces[1], 5, 4, 3);
  source->surfaces[0]->name = "Body";
  source->surfaces[0]->roughness = 0.1f;
  GeometryUpdate(source);

  Geometry* clone = keep(GeometryClone(source));
  EXPECT_EQ(clone->vertexCount, 6u);
  EXPECT_EQ(clone->sizeHint, 77u);
  ASSERT_EQ(clone->attributes.size(), 2u);
  EXPECT_EQ(clone->uv1Index, 1);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(hostBytes(clone->attributeBuffers[i], clone->attributeBuffers[i]->size),
              hostBytes(source->attributeBuffers[i], clone->attributeBuffers[i]->size));
    EXPECT_EQ(clone->attributeBuffers[i]->dirty, 1);
  }
  ASSERT_EQ(clone->surfaces.size(), 2u);
  // Names and material values are not cloned: the clone gets "Unnamed", "Unnamed (2)" and
  // roughness 0.5 instead of "Body" and 0.1.
  EXPECT_EQ(clone->surfaces[0]->name, "Unnamed");
  EXPECT_EQ(clone->surfaces[1]->name, "Unnamed (2)");
  EXPECT_FLOAT_EQ(clone->surfaces[0]->roughness, 0.5f);
  EXPECT_EQ(indicesOf(clone->surfaces[0]), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(indicesOf(clone->surfaces[1]), (std::vector<uint32_t>{3, 4, 5, 5, 4, 3}));
  GeometryUpdate(clone);
  // 72 bytes = 6 vertices × 12 bytes of coords.
  EXPECT_EQ(gpu_read_buffer(clone->attributeBuffers[0], 0, 72), hostBytes(source->attributeBuffers[0], 72));
  EXPECT_EQ(GeometryClone(nullptr), nullptr);
}

// The particle batch: a clone and 127 copies of the first mesh make 128 copies whose indices are
// offset by 4 vertices each; attributes only the target has keep their zeros.
TEST_F(GeometryTest, CopyAttributesAppendsOffsetCopies) {
  // The quad's 4 vertices and its triangles (0,1,2) and (0,2,3) are appended after the target's 4
  // vertices, with indices offset by 4.
  Geometry* quad = keep(GeometryCreateQuad(2.0f, 1.0f));
  Geometry* target = create(4, 1, {kGeometryCoords, kGeometryAlbedo, kGeometryUV0});
  for (uint32_t v = 0; v < 4; ++v) setPosition(target, v, 10, 10, 10);
  appendTriangle(target->surfaces[0], 0, 1, 2);
  appendTriangle(target->surfaces[0], 2, 3, 0);
  GeometryCopyAttributes(target, quad);
  EXPECT_EQ(target->vertexCount, 8u);
  EXPECT_EQ(indicesOf(target->surfaces[0]), (std::vector<uint32_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 4, 6, 7}));
  for (uint32_t v = 0; v < 4; ++v) {
    EXPECT_EQ(std::memcmp(floatsOf(target, "VTXCoords", 4 + v), floatsOf(quad, "VTXCoords", v), 12), 0);
    EXPECT_EQ(std::memcmp(floatsOf(target, "VTXUV0", 4 + v), floatsOf(quad, "VTXUV0", v), 8), 0);
    // The quad has no albedo, so the appended vertices keep the target's zeros.
    const float* albedo = floatsOf(target, "VTXAlbedo", 4 + v);
    EXPECT_EQ(albedo[0] + albedo[1] + albedo[2], 0.0f);
  }
  EXPECT_EQ(floatsOf(target, "VTXCoords", 0)[0], 10.0f);
  for (GpuBuffer* b : target->attributeBuffers) EXPECT_EQ(b->dirty, 1);

  // Clone plus 127 copies: 128 × 4 = 512 vertices and 128 × 2 = 256 triangles; the last copy
  // starts at vertex 127 × 4 = 508.
  Geometry* batch = keep(GeometryClone(quad));
  for (int i = 0; i < 127; ++i) GeometryCopyAttributes(batch, quad);
  EXPECT_EQ(batch->vertexCount, 512u);
  ASSERT_EQ(batch->surfaces[0]->triangleCount, 256u);
  const std::vector<uint32_t> indices = indicesOf(batch->surfaces[0]);
  EXPECT_EQ(std::vector<uint32_t>(indices.end() - 6, indices.end()), (std::vector<uint32_t>{508, 509, 510, 508, 510, 511}));
  EXPECT_EQ(std::memcmp(floatsOf(batch, "VTXCoords", 511), floatsOf(quad, "VTXCoords", 3), 12), 0);
  GeometryUpdate(batch);
  GpuBuffer* coords = batch->attributeBuffers[batch->coordsIndex];
  EXPECT_EQ(gpu_read_buffer(coords, 0, 512 * 12), hostBytes(coords, 512 * 12));
}

// Attributes of one name but different sizes: a warning, and only the smaller size is copied
// (never past either element).
TEST_F(GeometryTest, CopyVertexOfDifferentElementSizesCopiesTheSmaller) {
  const GeometryAttribute wide{GEOMETRY_CUSTOM, GEOMETRY_FLOAT32, 4, "Extra"};
  const GeometryAttribute narrow{GEOMETRY_CUSTOM, GEOMETRY_FLOAT32, 2, "Extra"};
  struct Case {
    const char* what;
    GeometryAttribute from, to;
  } cases[] = {{"wide into narrow", wide, narrow}, {"narrow into wide", narrow, wide}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Geometry* source = create(2, 1, {c.from});
    Geometry* target = create(3, 1, {c.to});
    const uint32_t fromCount = (uint32_t)c.from.componentCount, toCount = (uint32_t)c.to.componentCount;
    for (uint32_t i = 0; i < 2 * fromCount; ++i) floatsOf(source, "Extra")[i] = 1.0f + (float)i;
    for (uint32_t i = 0; i < 3 * toCount; ++i) floatsOf(target, "Extra")[i] = -1.0f;
    // map[0] = 0 pairs the two "Extra" attributes; map[1] = -1 marks a slot with no attribute.
    int map[kGeometryAttributeMapSize];
    LogCapture log;
    GeometryMapAttributes(source, target, map);
    EXPECT_TRUE(log.has("the smaller size is copied"));
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], -1);
    // Copies source vertex 1 onto target vertex 1, so target floats toCount up to toCount + copied
    // − 1 receive source floats from fromCount on.
    GeometryCopyVertex(source, 1, target, 1, map);
    const float* t = floatsOf(target, "Extra");
    const uint32_t copied = std::min(fromCount, toCount);
    for (uint32_t k = 0; k < 3 * toCount; ++k) {
      // Wide into narrow: k = 2, 3 get 5, 6. Narrow into wide: k = 4, 5 get 3, 4, while k = 6, 7
      // keep -1.
      const bool written = k >= toCount && k < toCount + copied;
      EXPECT_EQ(t[k], written ? 1.0f + (float)(fromCount + k - toCount) : -1.0f) << k;
    }
  }
}
