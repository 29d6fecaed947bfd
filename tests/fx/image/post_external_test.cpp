// The external-shader post effect as a step of the image output node's chain over a source of
// known pixels: what its shader is given (the block, the user images, the G-buffer of the
// current renderer), a destination left as it was when there is nothing to draw (a missing or
// broken file, a path outside the asset folder, no renderer for a G-buffer shader), and the
// rebuild when the shader file is saved.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/poll.h"
#include "engine/graph/registry.h"
#include "engine/shaders/shader.h"
#include "fx/image/postcustomexternalfx.h"
#include "post_effects_fixture.h"
#include "support/log_capture.h"

namespace {
namespace fs = std::filesystem;

using Px = std::array<float, 4>;

// A pattern in which neighbouring pixels differ in every colour channel: red is x/32, green y/16,
// blue (7x + 3y) mod 11 over 10, alpha 1. For example, pixel (5, 2) gives 0.15625, 0.125 and (35 +
// 6) mod 11 = 8, so 0.8. A copy that shifts or flips the image therefore fails.
Px gradient(int x, int y) { return {float(x) / 32.0f, float(y) / 16.0f, float((x * 7 + y * 3) % 11) / 10.0f, 1.0f}; }

// A fragment file of the effect: the block and the user images declared, `declarations` added,
// outColor = `expression`. Every file reads vTexcoord0, which the vertex stage always writes.
std::string fragmentText(const std::string& declarations, const std::string& expression) {
  // The declarations sit between the uniform block and the output, so a case can add its own
  // samplers there. The expression becomes the right-hand side of outColor and so must be a vec4.
  // The std140 block holds four floats, then two vec4s, then four ints.
  return R"(#version 460
in vec2 vTexcoord0;
uniform sampler2D s_texture0;
uniform sampler2D sImage1;
uniform sampler2D sImage2;
uniform sampler2D sImage3;
layout(std140) uniform CustomPostprocessParamsBuffer {
  float param1, param2, param3, param4;
  vec4 color1;
  vec4 color2;
  int txt1_flip_y, txt2_flip_y, txt3_flip_y, pad;
} params;
)" + declarations +
         R"(
layout(location = 0) out vec4 outColor;
void main() {
  outColor = )" +
         expression + R"(;
  if (vTexcoord0.x < -1.0) outColor = vec4(0.0);  // reads the vertex stage's output, as files should
}
)";
}

// Each external() call empties the output node's chain and links one freshly built node into it.
// Settings from one case therefore never reach the next.
class PostExternalTest : public PostEffectsTest {
 protected:
  // Writes shaders/custom/post/<file> into the asset folder; returns its path there.
  std::string shaderFile(const std::string& file, const std::string& declarations, const std::string& expression) {
    // The node's path takes this path, relative to the asset folder. Writing the same file name
    // again overwrites the file, which is how the save test changes a shader.
    const std::string rel = "shaders/custom/post/" + file;
    testpaths::write_file(assets.path / rel, fragmentText(declarations, expression));
    return rel;
  }
  // A new effect node alone in the chain, its "path" set as the editor sets it.
  postcustomexternalfx* external(const std::string& path) {
    // Nodes made earlier stay in the project but are unlinked, so only the new node runs.
    output->postInput->links.clear();
    // The counter gives every node a distinct name: External1, External2 and so on.
    auto* node = effect<postcustomexternalfx>("External" + std::to_string(++made));
    setPath(node, path);
    return node;
  }
  static void setPath(postcustomexternalfx* node, const std::string& path) {
    node->path.text = path;
    // The tests read node->program straight after this call, so the build happens on the
    // variable's change, not on the first render.
    node->VariableChanged(&node->path);
  }
  // The 2e-3 tolerance allows for rounding in the read-back values. ASSERT stops at the first
  // wrong pixel rather than reporting every one.
  static void expectEverywhere(const Rgba& image, const Px& expected, const std::string& what) {
    ASSERT_EQ(image.size(), size_t(kWidth) * kHeight * 4) << what;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 4; ++c)
          ASSERT_NEAR(at(image, kWidth, x, y)[c], expected[size_t(c)], 2e-3f)
              << what << ": pixel " << x << ", " << y << " channel " << c;
  }

  // Counts the nodes that external() has made, for their names.
  int made = 0;
};

// ---- what the shader is given --------------------------------------------------------------------

TEST_F(PostExternalTest, ShaderSeesTheSourceTheBlockAndTheUserImages) {
  fillSource(pattern(kWidth, kHeight, [](int x, int y) { return gradient(x, y); }));
  addTexture("orange", 1, 1, {0.5f, 0.25f, 1.0f, 1.0f});
  // An orientation of 1 is what turns the flip flag on. The flip case expects txt2_flip_y to be 1
  // for this texture and 0 for the plain orange one.
  TextureResource* flipped = addTexture("flipped", 1, 1, {1, 1, 1, 1});
  flipped->texture->previewOrientation = 1;
  // Three cases share this file and differ only in their settings.
  const std::string image1 = shaderFile("image1.fsh", "", "texture(sImage1, vTexcoord0) * params.color1");

  struct Case {
    const char* what;
    std::string path;
    std::function<void(postcustomexternalfx*)> set;
    std::function<Px(int, int)> expected;
  };
  auto colour1 = [](postcustomexternalfx* n) {
    const float c[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    for (int i = 0; i < 4; ++i) n->color1.value[i] = c[i];
  };
  // Each expected value is worked from its inputs. Orange (0.5, 0.25, 1, 1) times Color 1 (0.2,
  // 0.4, 0.6, 0.8) gives (0.1, 0.1, 0.6, 0.8). With no texture, or with a name that finds none,
  // sImage1 samples as white, so the output is Color 1 itself.
  const Case cases[] = {
      {"the source copied in place", shaderFile("copy.fsh", "", "texture(s_texture0, vTexcoord0)"),
       [](postcustomexternalfx*) {}, gradient},
      {"sImage1 x Color 1 without a texture", image1, colour1,
       [](int, int) {
         return Px{0.2f, 0.4f, 0.6f, 0.8f};
       }},
      {"sImage1 x Color 1 with a name that names nothing", image1,
       [&](postcustomexternalfx* n) {
         colour1(n);
         n->texture1.text = "no such texture";
       },
       [](int, int) {
         return Px{0.2f, 0.4f, 0.6f, 0.8f};
       }},
      {"sImage1 x Color 1 with a texture", image1,
       [&](postcustomexternalfx* n) {
         colour1(n);
         n->texture1.text = "orange";
       },
       [](int, int) {
         return Px{0.1f, 0.1f, 0.6f, 0.8f};
       }},
      {"the four parameters",
       shaderFile("params.fsh", "", "vec4(params.param1, params.param2, params.param3, params.param4)"),
       [](postcustomexternalfx* n) {
         const float v[4] = {0.5f, 2.0f, 3.0f, 9.0f};
         for (int i = 0; i < 4; ++i) n->param[i].value[0] = v[i];
       },
       [](int, int) {
         // Values above 1 come back unchanged, so nothing on the way clamps the parameters or the
         // target.
         return Px{0.5f, 2.0f, 3.0f, 9.0f};
       }},
      {"Color 2", shaderFile("color2.fsh", "", "params.color2"),
       [](postcustomexternalfx* n) {
         const float c[4] = {0.1f, 0.9f, 0.3f, 0.7f};
         for (int i = 0; i < 4; ++i) n->color2.value[i] = c[i];
       },
       [](int, int) {
         return Px{0.1f, 0.9f, 0.3f, 0.7f};
       }},
      {"the flip flags",
       shaderFile("flips.fsh", "",
                  "vec4(float(params.txt1_flip_y), float(params.txt2_flip_y), float(params.txt3_flip_y), 1.0)"),
       [](postcustomexternalfx* n) {
         n->texture2.text = "flipped";
         n->texture3.text = "orange";
       },
       [](int, int) {
         return Px{0.0f, 1.0f, 0.0f, 1.0f};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    postcustomexternalfx* node = external(c.path);
    ASSERT_NE(node->program, nullptr);
    ASSERT_EQ(node->program->error, 0u);
    // The settings are applied after the build, so they reach the shader at draw time without a
    // rebuild.
    c.set(node);
    const Rgba out = run();
    ASSERT_EQ(out.size(), size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const Px e = c.expected(x, y);
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_NEAR(at(out, kWidth, x, y)[ch], e[size_t(ch)], 2e-3f) << x << ", " << y << " channel " << ch;
      }
  }
}

// The expected values are the cleared G-buffer. Albedo clears to (0, 0, 0, 1), so the added offset
// comes back exactly. Depth clears to 1. The normal image's red has 32768 in its upper 16 bits, so
// shifting by 16 and dividing by 32768 gives 1. The material tags and the shadow clear to 0, which
// leaves 0.5 after the added 0.5.
TEST_F(PostExternalTest, ShaderSeesTheGBufferOfTheRendererCurrentWhileTheChainRuns) {
  // The renderer's frame has begun: every G-buffer image holds its cleared value.
  struct Case {
    const char* name;
    std::string declaration;
    std::string expression;
    Px expected;
  };
  const Case cases[] = {
      {"sAlbedo",
       "uniform sampler2D sAlbedo;",
       "texture(sAlbedo, vTexcoord0) + vec4(0.25, 0.5, 0.75, 0.0)",
       {0.25f, 0.5f, 0.75f, 1.0f}},
      {"sTextureDepth", "uniform sampler2D sTextureDepth;", "vec4(texture(sTextureDepth, vTexcoord0).r)", {1, 1, 1, 1}},
      {"sNormalMaterial",
       "uniform usampler2D sNormalMaterial;",
       "vec4(float(texelFetch(sNormalMaterial, ivec2(gl_FragCoord.xy), 0).r >> 16u) / 32768.0)",
       {1, 1, 1, 1}},
      {"sMetalnessRoughnessMaterialTags",
       "uniform usampler2D sMetalnessRoughnessMaterialTags;",
       "vec4(texelFetch(sMetalnessRoughnessMaterialTags, ivec2(gl_FragCoord.xy), 0)) + vec4(0.5)",
       {0.5f, 0.5f, 0.5f, 0.5f}},
      {"sShadow", "uniform sampler2D sShadow;", "texture(sShadow, vTexcoord0) + vec4(0.5)", {0.5f, 0.5f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    postcustomexternalfx* node = external(shaderFile(std::string(c.name) + ".fsh", c.declaration, c.expression));
    ASSERT_EQ(node->program->error, 0u) << c.name;
    expectEverywhere(run(), c.expected, c.name);
  }

  // Another renderer made current (another layer): its albedo is the one read.
  external(shaderFile("sAlbedo.fsh", cases[0].declaration, cases[0].expression));
  // This is a second renderer with its own targets. Inside the scope, it is the current one.
  DeferredRenderer* other = deferredCreateTargets();
  {
    ScopedCurrentRenderer layer(other);
    deferredStartLayerTargets();
    const float albedo[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    txtClearColor(other->color[other->pingPong & 1]->id, albedo);
    // The other layer's albedo (0.5, 0.25, 0.125, 1) plus the offset (0.25, 0.5, 0.75, 0) gives
    // (0.75, 0.75, 0.875, 1).
    expectEverywhere(run(), {0.75f, 0.75f, 0.875f, 1.0f}, "the other layer's albedo");
    gpu_finish();
  }
  // Once the scope ends, the fixture's renderer is current again, and its cleared albedo is the
  // one read.
  expectEverywhere(run(), cases[0].expected, "the fixture's renderer again");
  // The GPU finishes before the other renderer's targets are released, because the frames just
  // drawn read them.
  gpu_finish();
  releaseDeferredRenderer(other);
}

// ---- nothing to draw -------------------------------------------------------------------------

TEST_F(PostExternalTest, NothingToDrawLeavesAPrefilledDestinationUntouched) {
  // The log capture counts the refusal messages, so each case can check whether its path was
  // refused before any file was read.
  LogCapture log;
  fillSource(pattern(kWidth, kHeight, [](int x, int y) { return gradient(x, y); }));
  const std::string red = shaderFile("red.fsh", "", "vec4(1.0, 0.0, 0.0, 1.0)");
  const std::string albedo = shaderFile("albedo.fsh", "uniform sampler2D sAlbedo;", "texture(sAlbedo, vTexcoord0)");
  testpaths::write_file(assets.path / "shaders/custom/post/broken.fsh", "#version 460\nvoid main( {\n");
  // A shader that would draw, just outside the asset folder.
  const fs::path outside = assets.path.parent_path() / "outside_post.fsh";
  testpaths::write_file(outside, fragmentText("", "vec4(1.0, 0.0, 0.0, 1.0)"));

  // The test calls Render directly, outside the chain, so it wraps the source's colour texture in
  // a framebuffer of its own.
  GFXAPI::Framebuffer* sourceFb = fbCreate("external source");
  framebuffers.push_back(sourceFb);
  fbAttach(sourceFb, FB_SLOT_COLOR0, source->record.colour);
  const float fill[4] = {0.1f, 0.2f, 0.3f, 0.4f};

  struct Case {
    const char* what;
    std::string path;
    bool refused;                  // the path is refused before any file is read
    bool withoutRenderer = false;  // no renderer is current while the step runs
  };
  const Case cases[] = {
      {"a missing file", "shaders/custom/post/missing.fsh", false},
      {"a file that does not compile", "shaders/custom/post/broken.fsh", false},
      {"a path out of the asset folder", "../outside_post.fsh", true},
      {"a path through .. that leaves the folder", "shaders/custom/../../../outside_post.fsh", true},
      {"a path through .. with back slashes", "shaders\\..\\..\\outside_post.fsh", true},
      {"an absolute path", outside.string(), true},
      {"a G-buffer shader without a renderer", albedo, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counting before and after each node is built isolates this case's refusal from those of
    // earlier cases.
    const int64_t refusals = log.count("is not inside the asset folder; nothing is built");
    postcustomexternalfx* node = external(c.path);
    EXPECT_EQ(log.count("is not inside the asset folder; nothing is built"), refusals + (c.refused ? 1 : 0));
    // A refused path leaves no program at all. A missing or broken file still leaves a program
    // object, one that draws nothing.
    if (c.refused) EXPECT_EQ(node->program, nullptr);
    else ASSERT_NE(node->program, nullptr);

    // A fresh destination is made for every case. Without it, the red drawn at the end of the
    // previous case would hide an untouched fill.
    const Target destination = colorTarget(kWidth, kHeight, IMAGE_TYPE_RGBA16F, fill);
    {
      ScopedCurrentRenderer layer;
      // In the no-renderer case, no renderer is current while the step runs, so the G-buffer
      // shader has nothing to sample.
      if (c.withoutRenderer) layer.set(nullptr);
      node->Render(sourceFb, destination.framebuffer, currentDeferredRenderer);
      gpu_finish();
    }
    expectEverywhere(readHalf4(destination.texture), {0.1f, 0.2f, 0.3f, 0.4f}, c.what);

    // A path inside the asset folder recovers at once.
    setPath(node, red);
    ASSERT_NE(node->program, nullptr);
    node->Render(sourceFb, destination.framebuffer, currentDeferredRenderer);
    gpu_finish();
    expectEverywhere(readHalf4(destination.texture), {1, 0, 0, 1}, std::string(c.what) + ", then a good path");
  }
  // The G-buffer case logs its missing sampler by name.
  EXPECT_GE(log.count("Missing:<sAlbedo>"), 1);
  fs::remove(outside);
}

// ---- building ----------------------------------------------------------------------------------

TEST_F(PostExternalTest, ANewNodeBuildsTheTemplateAndCopiesWhereTheGBufferHasNoEdges) {
  // As the editor adds it: no rebuild, no load; the G-buffer is as cleared (no surface anywhere).
  const Rgba source = pattern(kWidth, kHeight, [](int x, int y) { return gradient(x, y); });
  fillSource(source);
  auto* node = effect<postcustomexternalfx>("New");
  // A new node takes the template's path without any load call.
  EXPECT_EQ(node->path.text, postcustomexternalfx::kDefaultPath);
  EXPECT_FALSE(node->path.multiline);
  ASSERT_NE(node->program, nullptr);
  EXPECT_EQ(node->program->error, 0u);
  std::vector<std::string> names;
  for (Cvar* v : node->tree->cvars) names.push_back(v->name);
  // The graph file stores the settings under these names and in this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Param 1", "Param 2", "Param 3", "Param 4", "Color 1", "Color 2",
                                             "Texture 1", "Texture 2", "Texture 3", "path"}));
  const Rgba out = run();
  ASSERT_EQ(out.size(), source.size());
  // With the G-buffer as cleared there are no depth or normal breaks, so the template outlines
  // nothing and copies the source.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], source[i], 2e-3f) << "value " << i;
}

TEST_F(PostExternalTest, SavingTheShaderFileRebuildsItInPlace) {
  // Clearing the resource list means that polling rebuilds only the programs this test makes.
  resReset();  // only this test's programs are watched
  const std::string path = shaderFile("saved.fsh", "", "vec4(1.0, 0.0, 0.0, 1.0)");
  postcustomexternalfx* node = external(path);
  ShaderProgram* program = node->program;
  ASSERT_EQ(program->error, 0u);
  expectEverywhere(run(), {1, 0, 0, 1}, "as first built");
  auto poll = [] {
    // The update runs several times because a save may take more than one poll before it is
    // noticed and rebuilt.
    for (int i = 0; i < 6; ++i) resUpdateAll();
  };

  shaderFile("saved.fsh", "", "vec4(0.0, 0.5, 0.25, 1.0)");
  poll();
  // The rebuild reuses the same program object, so the node's pointer stays valid.
  EXPECT_EQ(node->program, program) << "rebuilt in place";
  expectEverywhere(run(), {0, 0.5f, 0.25f, 1}, "after the save");

  // A save that does not compile keeps the last good build drawing.
  testpaths::write_file(assets.path / path, "#version 460\nvoid main( {\n");
  poll();
  // A save that fails to compile leaves the last successful build in place, with no error set.
  EXPECT_EQ(node->program->error, 0u);
  expectEverywhere(run(), {0, 0.5f, 0.25f, 1}, "after a broken save");
}

}  // namespace
