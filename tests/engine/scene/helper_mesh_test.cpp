// Helper meshes: their coordinates and colours, and the box drawn as lines.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/renderer/render_helpers.h"
#include "engine/scene/helper_mesh.h"
#include "geometry_support.h"
#include "support/gpu/draw_fixture.h"

namespace {

class HelperMeshTest : public GeometryOwningTest {};

struct Vec3 {
  float x, y, z;
};
Vec3 at(Geometry* g, const char* name, uint32_t v) {
  const float* p = floatsOf(g, name, v);
  return {p[0], p[1], p[2]};
}

void expectNear(Vec3 got, Vec3 want, float tolerance = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// Camera at z = -2 looking along +z; the same projection as the test shader below.
void project(Vec3 p, float& px, float& py) {
  const float w = p.z + 2.0f;
  px = (2.0f * p.x / w * 0.5f + 0.5f) * 64.0f;
  py = (0.5f - 2.0f * p.y / w * 0.5f) * 64.0f;  // rows from the top; y grows upwards
}

const char* kLineVertex = R"(#version 460
// Positions from "VTXCoords", colours from "VTXAlbedo"; a camera at z = -2 looking along +z.
layout(std430) readonly buffer VTXCoords { float coords[]; };
layout(std430) readonly buffer VTXAlbedo { float albedo[]; };
layout(location = 0) out vec3 colour;
void main() {
  uint i = uint(gl_VertexIndex);
  vec3 p = vec3(coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]) + vec3(0.0, 0.0, 2.0);
  colour = vec3(albedo[3 * i], albedo[3 * i + 1], albedo[3 * i + 2]);
  gl_Position = vec4(2.0 * p.x, 2.0 * p.y, 0.5 * p.z, p.z);
}
)";
const char* kLineFragment = R"(#version 460
layout(location = 0) in vec3 colour;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(colour, 1.0); }
)";

}  // namespace

TEST_F(HelperMeshTest, EveryHelperIsAnUploadedLineList) {
  struct Case {
    const char* name;
    Geometry* (*make)();
    uint32_t vertices, sizeHint;
  } cases[] = {{"box", helperMeshCreateBox, 24, 1},
               {"frustum", helperMeshCreateFrustum, 16, 1},
               {"circles", helperMeshCreateCircles, 60, 1},
               {"rings", helperMeshCreateRings, 768, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry* g = keep(c.make());
    EXPECT_EQ(g->vertexCount, c.vertices);
    EXPECT_EQ(g->sizeHint, c.sizeHint);
    EXPECT_EQ(g->cardCount, 1u);
    ASSERT_EQ(g->attributes.size(), 2u);
    EXPECT_EQ(g->coordsIndex, 0);
    EXPECT_EQ(g->albedoIndex, 1);
    ASSERT_EQ(g->surfaces.size(), 1u);
    EXPECT_EQ(g->surfaces[0]->triangleCount, 0u);
    for (GpuBuffer* b : g->attributeBuffers) {
      EXPECT_EQ(b->dirty, 0);
      EXPECT_EQ(gpu_read_buffer(b, 0, b->size), hostBytes(b, b->size));
    }
  }
}

TEST_F(HelperMeshTest, Coordinates) {
  // Box: every coordinate is +-0.5 and every segment runs along one axis over the whole side.
  Geometry* box = keep(helperMeshCreateBox());
  for (uint32_t k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    const Vec3 a = at(box, "VTXCoords", 2 * k), b = at(box, "VTXCoords", 2 * k + 1);
    int axes = 0;
    for (float v : {a.x, a.y, a.z, b.x, b.y, b.z}) EXPECT_EQ(std::fabs(v), 0.5f);
    axes += a.x != b.x;
    axes += a.y != b.y;
    axes += a.z != b.z;
    EXPECT_EQ(axes, 1);
    EXPECT_EQ(a.z == b.z, k < 8);                 // squares first, then the vertical edges
    if (k < 8) {
      EXPECT_EQ(a.z, k < 4 ? -0.5f : 0.5f);
    }
    expectNear(at(box, "VTXAlbedo", 2 * k), {1, 1, 1});
  }
  expectNear(at(box, "VTXCoords", 0), {-0.5f, -0.5f, -0.5f});
  expectNear(at(box, "VTXCoords", 1), {0.5f, -0.5f, -0.5f});

  // Frustum: the base square at z = 1, then each corner to the apex at the origin.
  Geometry* frustum = keep(helperMeshCreateFrustum());
  const Vec3 corners[4] = {{-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0.5f, 0.5f, 1}, {-0.5f, 0.5f, 1}};
  for (uint32_t k = 0; k < 4; ++k) {
    expectNear(at(frustum, "VTXCoords", 2 * k), corners[k]);
    expectNear(at(frustum, "VTXCoords", 2 * k + 1), corners[(k + 1) % 4]);
    expectNear(at(frustum, "VTXCoords", 8 + 2 * k), corners[k]);
    expectNear(at(frustum, "VTXCoords", 9 + 2 * k), {0, 0, 0});
  }

  // Cone: base arcs green at z = 1, tip arcs white at z = 0, a side line per step.
  Geometry* cone = keep(helperMeshCreateCircles());
  expectNear(at(cone, "VTXCoords", 0), {0, 0.5f, 1});
  expectNear(at(cone, "VTXCoords", 2), {0, 0.0005f, 0});
  expectNear(at(cone, "VTXAlbedo", 0), {0.2f, 1, 0.2f});
  expectNear(at(cone, "VTXAlbedo", 2), {1, 1, 1});
  const float a = (float)(3 * 0.6283185307179586), b = (float)(4 * 0.6283185307179586);
  expectNear(at(cone, "VTXCoords", 18), {0.5f * std::sin(a), 0.5f * std::cos(a), 1});
  expectNear(at(cone, "VTXCoords", 19), {0.5f * std::sin(b), 0.5f * std::cos(b), 1});
  expectNear(at(cone, "VTXCoords", 22), at(cone, "VTXCoords", 18));
  expectNear(at(cone, "VTXCoords", 23), at(cone, "VTXCoords", 20));
  expectNear(at(cone, "VTXCoords", 59), at(cone, "VTXCoords", 56));

  // Rings: green about y, blue about z, red about x; the second half stays at the origin.
  Geometry* rings = keep(helperMeshCreateRings());
  const double step = 3.14159265358979323846 / 32.0;
  expectNear(at(rings, "VTXCoords", 2), {(float)(0.5 * std::sin(step)), 0, (float)(0.5 * std::cos(step))});
  expectNear(at(rings, "VTXCoords", 128), {0, 0.5f, 0});
  expectNear(at(rings, "VTXCoords", 256), {0, 0, 0.5f});
  expectNear(at(rings, "VTXCoords", 383), {0, (float)(0.5 * std::sin(64 * step)), (float)(0.5 * std::cos(64 * step))});
  expectNear(at(rings, "VTXAlbedo", 0), {0, 1, 0});
  expectNear(at(rings, "VTXAlbedo", 200), {0, 0, 1});
  expectNear(at(rings, "VTXAlbedo", 300), {1, 0, 0});
  int away = 0;
  for (uint32_t v = 384; v < 768; ++v) {
    const Vec3 p = at(rings, "VTXCoords", v), c = at(rings, "VTXAlbedo", v);
    away += (p.x != 0 || p.y != 0 || p.z != 0 || c.x != 0 || c.y != 0 || c.z != 0) ? 1 : 0;
  }
  EXPECT_EQ(away, 0);
}

// The box seen in perspective: its two squares and the four edges between them light up white,
// the middle and the corners of the target stay black.
TEST_F(HelperMeshTest, BoxDrawnAsLines) {
  ShaderProgram* program = graphicsProgram("helper lines", kLineVertex, kLineFragment);
  Geometry* box = keep(helperMeshCreateBox());
  const float clear[4] = {0, 0, 0, 1};
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, clear);
  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  ResourceSet set;
  bindGeometryAttributes(box, &set);
  BindBuffers(context, set);
  ASSERT_TRUE(Draw(context, DRAW_LINE_LIST, 0, box->vertexCount, 1));
  EndRender(context);
  const std::vector<uint8_t> pixels = gpu_read_texture(target.texture->id);
  writePng("helper_box.png", pixels, 64, 64);

  const Rgba8 white{255, 255, 255, 255}, black{0, 0, 0, 255};
  auto litNear = [&](float fx, float fy) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = (int)fx + dx, y = (int)fy + dy;
        if (x >= 0 && y >= 0 && x < 64 && y < 64 && pixelAt(pixels, 64, (uint32_t)x, (uint32_t)y) == white)
          return true;
      }
    return false;
  };
  for (uint32_t k = 0; k < 12; ++k) {
    const Vec3 a = at(box, "VTXCoords", 2 * k), b = at(box, "VTXCoords", 2 * k + 1);
    for (float t : {0.25f, 0.5f, 0.75f}) {
      float px, py;
      project({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)}, px, py);
      EXPECT_TRUE(litNear(px, py)) << "segment " << k << " at " << t << ": pixel " << px << ", " << py;
    }
  }
  // The back square projects to x, y in 19.2 .. 44.8: everything well inside it is black, as are
  // the target's corners outside the front square (10.7 .. 53.3).
  int litInside = 0;
  for (uint32_t y = 22; y < 42; ++y)
    for (uint32_t x = 22; x < 42; ++x) litInside += pixelAt(pixels, 64, x, y) == black ? 0 : 1;
  EXPECT_EQ(litInside, 0);
  for (uint32_t corner : {0u, 63u}) {
    EXPECT_EQ(pixelAt(pixels, 64, corner, corner), black);
    EXPECT_EQ(pixelAt(pixels, 64, corner, 63 - corner), black);
  }
  const int lit = countPixels(pixels, white);
  EXPECT_GT(lit, 150);  // eight sides of 26 to 43 pixels plus the four slanted edges
  EXPECT_EQ(lit + countPixels(pixels, black), 64 * 64);  // nothing but the box's white
}
