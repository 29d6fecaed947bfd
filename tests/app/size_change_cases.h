#pragma once
// The projects of the tests that draw every node family after a change of size: each case's graph
// file, whose subject is red against the blue fog and fills the middle of the frame seen from
// the camera node at (0, 1, -6) looking along +z.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/graph_file_writer.h"

namespace sizechange {
using namespace graphfile;

// Primitive shapes ("type").
constexpr int kCube = 1, kPlaneXZ = 6, kIcoSphere = 9;

json redSlot() { return json::array({color("diffuse", 0.9f, 0.15f, 0.1f), color("emmisive", 0.5f, 0.05f, 0.02f)}); }

// A primitive (outputs "obj" id * 100 + 1 and "entity" id * 100 + 2) in red.
json primitive(int id, const char* name, int type, float radius, const std::vector<json>& more = {},
               const std::vector<std::pair<const char*, std::vector<int>>>& inputs = {}) {
  json variables = json::array(
      {scalar("type", kEnum, float(type)), scalar("radius 1", kFloat, radius), scalar("subdivisions 1", kInt, 3)});
  for (const json& v : more) variables.push_back(v);
  json n = node(id, "Primitive", name, 2, variables, inputs);
  materialSlot(n, redSlot());
  return n;
}

json marcher(int id, const char* name, bool outputDepth, float size,
             const std::vector<std::pair<const char*, std::vector<int>>>& inputs = {}) {
  json n = node(id, "RaymarchProcedural", name, 1,
                {vec3("Position", 0, 1, 0), vec3("Scale", size, size, size),
                 scalar("Output Depth", kBool, outputDepth ? 1.0f : 0.0f)},
                inputs);
  materialSlot(n, redSlot());
  return n;
}

// Scene player 1 (drawing group 3 and lamp 4), camera 2 at (0, 1, -6) looking along +z, group 3
// holding `drawn`, lamp 4, output 5 with `post` linked; the case's own nodes from id 10.
std::string graphFile(const std::vector<int>& drawn, const std::vector<json>& nodes, const std::vector<int>& post) {
  json player = node(1, "Sceneplayer", "Sceneplayer", 6,
                     {scalar("camera_idx", kFloat, 1), scalar("far", kFloat, 100), color("fog color", 0.1f, 0.3f, 0.9f),
                      color("ambient", 0.3f, 0.3f, 0.3f)},
                     {{"fx", {301, 401}}, {"cmr", {201}}});
  player["variables"]["children"] = {{{"branch_name", "controller"}, {"variables", {scalar("detached", kBool, 0)}}}};
  json components =
      json::array({player,
                   node(2, "Camera", "Camera", 2,
                        {scalar("FOV", kFloat, 50), scalar("Near", kFloat, 0.1f), scalar("Far", kFloat, 100),
                         vec3("Position", 0, 1, -6), vec3("Rotation", 0, 0, 0)}),
                   node(3, "SceneGroup", "Group", 1, json::array(), {{"child", drawn}}),
                   node(4, "Light", "Lamp", 2,
                        {scalar("type", kEnum, 0), vec3("position", 0, 4, -3), scalar("intensity", kFloat, 40),
                         scalar("range", kFloat, 40)}),
                   node(5, "OutputBuffer", "Output", 1, json::array(), {{"img", {101}}, {"post", post}})});
  for (const json& n : nodes) components.push_back(n);
  return json{{"components", components}}.dump(2);
}

struct Case {
  const char* name;
  std::string graph;
  // Whether the first show frame shows nothing: a particle system gives birth to none in the
  // show's first frame, whose time step is 0.
  bool emptyFirstFrame = false;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  std::vector<Case> out;
  // Scene nodes: the ray marcher without and with its own depth.
  out.push_back({"MarcherWithoutDepth", graphFile({1001}, {marcher(10, "Marcher", false, 3.0f)}, {})});
  out.push_back({"MarcherWithDepth", graphFile({1001}, {marcher(10, "Marcher", true, 3.0f)}, {})});
  // Scene nodes that trace: a red sphere over a mirror floor, its reflections traced by the ray
  // tracer; over a white floor, lit by the voxelizer's traced light.
  {
    auto floor = [](bool mirror) {
      json n = primitive(11, "Floor", kPlaneXZ, 5.0f,
                         {vec3("position", 0, -0.4f, 0), scalar("reflect", kBool, 1), scalar("voxelize", kBool, 1)});
      materialSlot(n, mirror ? json::array({color("diffuse", 1, 1, 1), scalar("metalness", kFloat, 1),
                                            scalar("roughness", kFloat, 0), scalar("reflective", kBool, 1)})
                             : json::array({color("diffuse", 0.8f, 0.8f, 0.8f), scalar("metalness", kFloat, 0),
                                            scalar("roughness", kFloat, 0.8f)}));
      return n;
    };
    const json sphere =
        primitive(10, "Sphere", kIcoSphere, 1.0f,
                  {vec3("position", 0, 1, 0), scalar("reflect", kBool, 1), scalar("voxelize", kBool, 1)});
    out.push_back(
        {"Raytracer",
         graphFile({1002, 1102}, {sphere, floor(true), node(12, "Raytracer", "Raytracer", 0, json::array())}, {})});
    // The voxel light, its occlusion, the volumetric fog, ambient occlusion and screen-space
    // reflections: the renderer's passes at shares of the picture's size, with histories.
    json traced = json::parse(graphFile({1002, 1102},
                                        {sphere, floor(false), node(12, "Raytracer", "Raytracer", 0, json::array()),
                                         node(13, "Voxelizer", "Voxelizer", 0, json::array())},
                                        {}));
    json& player = traced["components"][0]["variables"];
    for (const json& v :
         {scalar("Screen Space Ambient Occlusion", kBool, 1), scalar("Screen Space Reflections", kBool, 1),
          scalar("VX Illumination Strength", kFloat, 1), scalar("VX Occlusion Strength", kFloat, 1)})
      player["variables"].push_back(v);
    player["children"].push_back(
        {{"branch_name", "Volumetric Fog"}, {"variables", {scalar("Strength", kFloat, 0.5f)}}});
    out.push_back({"TracedLight", traced.dump(2)});
  }
  // Geometry: a sphere primitive, and a box primitive's object mirrored at a plane (y = 0.5) by
  // the mirror node, drawn by a mesh renderer beside the sphere.
  {
    json mirrored = node(12, "Meshrenderer", "Mirrored", 1, {vec3("position", 1.5f, 0, 0)}, {{"obj", {1301}}});
    materialSlot(mirrored, redSlot());
    out.push_back({"Geometry", graphFile({1002, 1201},
                                         {primitive(10, "Sphere", kIcoSphere, 1.1f, {vec3("position", -1.3f, 1, 0)}),
                                          primitive(11, "Box", kCube, 0.8f, {scalar("hidden", kBool, 1)}), mirrored,
                                          node(13, "GeometryMirror", "Mirror", 1, {vec3("Position", 0, 0.5f, 0)},
                                               {{"obj", {1101}}})},
                                         {})});
  }
  // Modifiers: a sphere twisted and displaced by vertex modifiers.
  out.push_back(
      {"VertexModifiers",
       graphFile({1002},
                 {primitive(10, "Sphere", kIcoSphere, 1.1f, {vec3("position", 0, 1, 0)}, {{"vm", {1101, 1201}}}),
                  node(11, "VertexModifierTwist", "Twist", 2, {vec3("Radius", 3, 3, 3), scalar("Angle", kFloat, 1.5f)}),
                  node(12, "VertexModifierNoise", "Noise", 2, {vec3("Radius", 3, 3, 3)})},
                 {})});
  // Instancing: a 3 x 3 replicator, its replicas scaled by an instance modifier, drawn as boxes
  // and as marched spheres without depth.
  out.push_back(
      {"Instancing",
       graphFile({1002, 1101},
                 {primitive(10, "Boxes", kCube, 0.35f, {}, {{"inst", {1201}}}),
                  marcher(11, "Marchers", false, 0.6f, {{"inst", {1201}}}),
                  node(12, "Replicator", "Grid", 1,
                       {scalar("type", kEnum, 0), vec3("instance position", 1.6f, 1.2f, 0), vec3("replicas", 3, 3, 1)},
                       {{"im", {1301}}}),
                  node(13, "InstanceModifierFactorToScale", "Grow", 1,
                       {vec3("Scale", 1.5f, 1.5f, 1.5f), scalar("Mixing Mode", kEnum, 0)})},
                 {})});
  // Particles: one container drawn by the instanced and by the blended renderer.
  {
    json instanced =
        node(10, "ParticleRendererInstanced", "Instanced", 1, {scalar("size", kFloat, 0.25f)}, {{"particles", {1201}}});
    materialsBranch(instanced, redSlot());
    json blended =
        node(11, "ParticleRendererBlended", "Blended", 1, {scalar("size", kFloat, 0.3f)}, {{"particles", {1201}}});
    materialsBranch(blended, redSlot());
    out.push_back({"Particles",
                   graphFile({1001, 1101},
                             {instanced, blended,
                              node(12, "ParticleContainer", "Particles", 1,
                                   {scalar("max particles", kInt, 512), scalar("max lifetime", kFloat, 100)},
                                   {{"modifier", {1301}}}),
                              node(13, "ParticleEmitterPrimitive", "Emitter", 2,
                                   {vec3("position", 0, 1, 0), vec3("radius", 3.5f, 2.2f, 0.3f),
                                    scalar("emission rate", kFloat, 3000), scalar("lifetime", kFloat, 100),
                                    scalar("lifetime randomness", kFloat, 0), color("color", 1, 1, 1)})},
                             {}),
                   true});
  }
  // Image and post nodes: glow, depth of field, aberration, tone map and a custom step after the
  // scene, each drawing through framebuffers of its own at a share of the size.
  out.push_back(
      {"PostEffects",
       graphFile({1002},
                 {primitive(10, "Sphere", kIcoSphere, 1.1f, {vec3("position", 0, 1, 0)}),
                  node(11, "PostGlow", "Glow", 1, {scalar("Intensity", kFloat, 1.5f)}),
                  node(12, "PostDepthOfField", "DoF", 1,
                       {scalar("Focus Point", kFloat, 0.06f), scalar("Focus Scale", kFloat, 0.02f)}),
                  node(13, "PostAberration", "Aberration", 1, {scalar("Strength", kFloat, 2)}),
                  node(14, "PostTonemap", "Tonemap", 1, {scalar("Exposure", kFloat, 1.2f)}),
                  node(15, "PostCustom", "Lift", 1, {text("program", "outColor.rgb = outColor.rgb * 0.9 + 0.02;")})},
                 {1101, 1201, 1301, 1401, 1501})});
  // Image nodes that read the scene's targets: the sphere (tagged) laid over by a merge of the
  // scene's colour, kept where the tag mask is, lifted by the depth generator's texture and by a
  // custom processor's copy of the scene's colour.
  {
    json sphere = primitive(10, "Sphere", kIcoSphere, 1.1f, {vec3("position", 0, 1, 0)});
    sphere["tags"] = json::array({{{"tag", "hero"}}});
    out.push_back(
        {"SceneTextures",
         graphFile(
             {1002},
             {sphere, node(11, "TextureGeneratorMaskFromTags", "Tags", 1, {text("Tags", "hero")}),
              node(12, "TextureGeneratorFromDepth", "Depth", 1,
                   {json{{"name", "Depth Image"},
                         {"type", 10},
                         {"value", {{"resource_name", "Scene Output Color Depth"}, {"resource_type", 14}}}},
                    scalar("Depth Min", kFloat, 1), scalar("Depth Max", kFloat, 9)}),
              node(13, "TexProcessMerge", "Merge", 1,
                   {scalar("Export", kBool, 1), scalar("Operation", kEnum, 1), scalar("Source1 Factor", kFloat, 0.5f),
                    scalar("Source2 Factor", kFloat, 0.5f)},
                   {{"txt color 1", {104}}, {"txt color 2", {104}}}),
              node(14, "PostSimpleImage2D", "Lay", 1, {texture("Color Texture", "texprocessmergefx/Merge/Color")}),
              node(15, "PostSimpleImage2D", "Keep", 1,
                   {scalar("Operation", kEnum, 2), texture("Color Texture", "texgenmaskfromtagsfx/Tags/Color")}),
              node(16, "PostSimpleImage2D", "Lift", 1,
                   {scalar("Operation", kEnum, 1), scalar("Color Scale", kFloat, 0.1f),
                    texture("Color Texture", "texgenfromdepthfx/Depth/Color")}),
              node(17, "TexProcessCustom", "Copy", 1,
                   {scalar("Export", kBool, 1),
                    text("Program",
                         "#version 460\nlayout(local_size_x = 8, local_size_y = 8) in;\n"
                         "uniform sampler2D sSource;\nlayout(OUTPUT_FORMAT) uniform image2D imDest;\n"
                         "void main() {\n  ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n"
                         "  imageStore(imDest, p, texelFetch(sSource, p, 0));\n}\n")},
                   {{"txt color", {104}}}),
              node(18, "PostSimpleImage2D", "Again", 1,
                   {scalar("Operation", kEnum, 1), scalar("Color Scale", kFloat, 0.2f),
                    texture("Color Texture", "texprocesscustomfx/Copy/Color")})},
             {1401, 1501, 1601, 1801})});
  }
  // An image made by a post step alone: the output has no picture linked and draws its chain
  // over a stand-in of its own.
  {
    json graph = json::parse(graphFile({},
                                       {node(10, "PostCustom", "Disc", 1,
                                             {text("program",
                                                   "vec2 d = (vTexcoord0 - 0.5) * vec2(params.resolution.x / "
                                                   "params.resolution.y, 1.0);\n"
                                                   "outColor = length(d) < 0.35 ? vec4(0.9, 0.1, 0.1, 1.0) : "
                                                   "vec4(0.1, 0.3, 0.9, 1.0);")})},
                                       {1001}));
    for (json& c : graph["components"])
      if (c["type"] == "OutputBuffer") c["inputs"] = json::array({{{"name", "post"}, {"outputs", {1001}}}});
    out.push_back({"PostStepAlone", graph.dump(2)});
  }
  return out;
}

// ---- the picture ---------------------------------------------------------------------------------

// The subject's red: not the fog's blue, the floor's grey or the black of an empty picture.
inline bool isRed(float r, float g, float b) { return r > 0.15f && r > g + 0.08f && r > b + 0.08f; }

// Where the red is in a picture of `width` x `height` whose pixel (x, y), rows from the top, is
// red when `red(x, y)`: the box around it and how many pixels it covers.
struct Extent {
  int left = 0, top = 0, right = -1, bottom = -1;
  int pixels = 0;
};
template <class Red>
Extent redExtent(int width, int height, Red red) {
  Extent e{width, height, -1, -1, 0};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (red(x, y)) {
        e.left = std::min(e.left, x), e.right = std::max(e.right, x);
        e.top = std::min(e.top, y), e.bottom = std::max(e.bottom, y);
        ++e.pixels;
      }
  return e;
}

// The subject stands in the middle of a picture of `width` x `height` and fills a good part of it
// both ways: a part drawn at a fraction of the size, in a corner, fails.
inline void expectFillsTheMiddle(const Extent& e, int width, int height, const std::string& what) {
  SCOPED_TRACE(testing::Message() << what << ": red from (" << e.left << ", " << e.top << ") to (" << e.right << ", "
                                  << e.bottom << "), " << e.pixels << " pixels of " << width << " x " << height);
  EXPECT_LT(e.left, width * 2 / 5);
  EXPECT_GT(e.right, width * 3 / 5);
  EXPECT_LT(e.top, height * 2 / 5);
  EXPECT_GT(e.bottom, height * 3 / 5);
  EXPECT_GT(e.pixels, width * height / 20);
}

}  // namespace sizechange
