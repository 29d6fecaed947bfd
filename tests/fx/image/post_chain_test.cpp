// The image output node's post chain with real effects: custom post effects (a fragment program
// typed in a node) chained over a small four-colour source on lavapipe with validation on, the
// program countdown that rebuilds them, the output record across renames and rebuilt
// dependencies, and the release of replaced programs after the frames in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/window.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/texture_upload.h"
#include "engine/core/half.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "engine/shaders/shader.h"
#include "fx/common/program_countdown.h"
#include "fx/image/outputbufferfx.h"
#include "fx/image/postcustomfx.h"
#include "fx/image/postprocess_hooks.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/draw_fixture.h"
#include "support/log_capture.h"

namespace {
namespace fs = std::filesystem;

constexpr uint32_t kWidth = 8;
constexpr uint32_t kHeight = 4;

struct Rgba {
  float c[4];
};

// Quadrants of distinct colours, so a flip in either direction or a swap shows. Every value is
// exact in half precision, and so is every value plus a multiple of 0.25.
Rgba sourceColourAt(uint32_t x, uint32_t y) {
  const bool right = x >= kWidth / 2, bottom = y >= kHeight / 2;
  if (!right && !bottom) return {{1.0f, 0.0f, 0.0f, 1.0f}};  // top left: red
  if (right && !bottom) return {{0.0f, 0.5f, 0.0f, 1.0f}};   // top right: green
  if (!right) return {{0.0f, 0.0f, 0.25f, 1.0f}};            // bottom left: blue
  return {{0.75f, 0.75f, 0.75f, 1.0f}};                      // bottom right: grey
}

// An rgba16f texture filled from `colourAt`, rows from the top.
template <class F>
TextureDesc* uploadedTexture(const char* name, uint32_t w, uint32_t h, F colourAt) {
  TextureDesc* t = txtCreate(name, TEXTURE_2D, w, h, IMAGE_TYPE_RGBA16F);
  CpuImage* image = imgCreate(w, h, IMAGE_TYPE_RGBA16F);
  auto* halves = reinterpret_cast<uint16_t*>(image->pixels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const Rgba c = colourAt(x, y);
      for (int k = 0; k < 4; ++k) halves[(y * w + x) * 4 + k] = FloatToHalf(c.c[k]);
    }
  EXPECT_TRUE(txtUpdate(t, image));
  imgFree(image);
  return t;
}

// Four floats a texel of an rgba16f texture, rows from the top.
std::vector<float> readRgba(const TextureDesc* t) {
  const std::vector<uint8_t> bytes = gpu_read_texture(t->id);
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = HalfToFloat(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  return out;
}

// A node publishing one image buffer over the four-colour texture and a depth texture.
class QuadrantSource : public EngineComponent {
 public:
  explicit QuadrantSource(const std::string& n)
      : EngineComponent(67, n), tree(n, nullptr), record(n + "/img", nullptr) {
    tree.owner = this;
    record.colour = uploadedTexture("quadrants", kWidth, kHeight, sourceColourAt);
    record.depth = txtCreate("quadrants depth", TEXTURE_2D, kWidth, kHeight, IMAGE_TYPE_DEPTH32);
    record.excludedFromPresentation = true;
    img = AddOutputPin("img", ResourceType_ImageBuffer);
    img->record = &record;
    UpdatePinLists();
  }
  ~QuadrantSource() override {
    txtRelease(record.colour);
    txtRelease(record.depth);
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  CvarTreeNode tree;
  ImageBufferResource record;
  OutputPin* img = nullptr;
};

// A node with an "img" input that counts what it is told about it.
class ImageConsumer : public EngineComponent {
 public:
  explicit ImageConsumer(const std::string& n) : EngineComponent(68, n), tree(n, nullptr) {
    tree.owner = this;
    img = AddInputPin("img", {ResourceType_ImageBuffer}, false);
    UpdatePinLists();
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void InputChanged(int) override { ++changes; }

  CvarTreeNode tree;
  InputPin* img = nullptr;
  int changes = 0;
};

class PostChainTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets" / "shaders", assets.path / "shaders", fs::copy_options::recursive);
    savedWidth = referenceWidth, savedHeight = referenceHeight;
    referenceWidth = int(kWidth);
    referenceHeight = int(kHeight);
    static int projects = 0;
    projectMakeCurrent(projectCreate("post_chain_" + std::to_string(++projects)));
    source = new QuadrantSource("Source");
    component_list_append(source);
    output = static_cast<outputbufferfx*>(outputbufferfx::Create("Output"));
    component_list_append(output);
    output->imgInput->links.push_back(source->img->id);
    output->RebuildDependencies();
  }
  void TearDown() override {
    gpu_finish();
    for (EngineComponent* c : std::vector<EngineComponent*>(*currentComponents)) delete c;
    currentComponents->clear();
    Project* project = currentProject;
    projectMakeCurrent(nullptr);
    EXPECT_TRUE(project->resources->resources.empty());
    delete project->components;
    delete project->resources;
    delete project;
    referenceWidth = savedWidth, referenceHeight = savedHeight;
    DrawTest::TearDown();
  }

  // A custom post effect with that program, linked last into the chain.
  postcustomfx* addPost(const std::string& name, const std::string& program) {
    auto* node = static_cast<postcustomfx*>(postcustomfx::Create(name));
    component_list_append(node);
    node->program.text = program;
    node->VariableChanged(&node->program);
    output->postInput->links.push_back(node->postOutput->id);
    return node;
  }

  // One frame of the output node, as the frame processing runs it (the pool freed first).
  void renderFrame() {
    cachedTexturesReleaseAll();
    output->Render(frameContextOfGlobals());
    gpu_finish();
  }

  // The source's colours plus `add` on every channel.
  static std::vector<float> sourcePlus(float add) {
    std::vector<float> out;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        for (float v : sourceColourAt(x, y).c) out.push_back(v + add);
    return out;
  }

  static size_t usedPoolEntries() {
    size_t n = 0;
    for (const CachedTexture& e : cachedTexturePool()) n += e.used;
    return n;
  }

  QuadrantSource* source = nullptr;
  outputbufferfx* output = nullptr;
  int savedWidth = 0, savedHeight = 0;
};

// ---- the chain -------------------------------------------------------------------------------

TEST_F(PostChainTest, EmptyProgramCopiesTheSourceExactlyTheRightWayUp) {
  addPost("Identity", "");
  renderFrame();
  ASSERT_NE(output->output->colour, nullptr);
  EXPECT_NE(output->output->colour, source->record.colour);
  EXPECT_EQ(presentColorImage(), output->output->colour);
  const std::vector<float> got = readRgba(output->output->colour);
  EXPECT_EQ(got, sourcePlus(0.0f));
  // The corners named, so a failure says which way the picture turned.
  const float* topLeft = &got[0];
  const float* bottomRight = &got[((kHeight - 1) * kWidth + kWidth - 1) * 4];
  EXPECT_EQ(topLeft[0], 1.0f) << "top left is red";
  EXPECT_EQ(bottomRight[0], 0.75f) << "bottom right is grey";
}

TEST_F(PostChainTest, TwoStepsAddingAQuarterEachGiveTheSourcePlusAHalf) {
  addPost("First", "outColor += vec4(0.25);");
  addPost("Second", "outColor += vec4(0.25);");
  renderFrame();
  EXPECT_EQ(readRgba(output->output->colour), sourcePlus(0.5f));
  EXPECT_EQ(readRgba(source->record.colour), sourcePlus(0.0f)) << "the source's own texture was written";
}

// The ping-pong: step 1 source -> A, step 2 A -> B, step 3 B -> A; the output names the last
// destination. Only the output's texture stays taken from the pool after the chain, and the
// steps draw without depth targets of their own (they see the source's depth).
TEST_F(PostChainTest, OneAndThreeStepsEndInPooledTextureA) {
  for (int steps : {1, 3}) {
    SCOPED_TRACE(testing::Message() << steps << " steps");
    output->postInput->links.clear();
    std::vector<TextureDesc*> written;
    for (int i = 0; i < steps; ++i) {
      postcustomfx* node =
          addPost("Step " + std::to_string(steps) + "." + std::to_string(i), "outColor += vec4(0.25);");
      auto inner = node->hooks->render;
      node->hooks->render = [this, inner, &written](Camera* c, GFXAPI::Framebuffer* s, GFXAPI::Framebuffer* d,
                                                    Renderer::Pass p, const FrameContext& t) {
        written.push_back(d->slots[FB_SLOT_COLOR0].texture);
        EXPECT_EQ(d->slots[FB_SLOT_DEPTH].texture, nullptr);
        EXPECT_EQ(s->slots[FB_SLOT_DEPTH].texture, source->record.depth);
        inner(c, s, d, p, t);
      };
    }
    renderFrame();
    ASSERT_EQ(written.size(), size_t(steps));
    TextureDesc* a = written[0];
    EXPECT_EQ(output->output->colour, a);
    if (steps == 3) {
      EXPECT_NE(written[1], a);
      EXPECT_EQ(written[2], a);
    }
    EXPECT_EQ(usedPoolEntries(), 1u) << "the output's colour only";
    EXPECT_EQ(readRgba(output->output->colour), sourcePlus(0.25f * float(steps)));
  }
}

// Two output nodes in one frame (a project's layers): the second chain takes the texture the
// first one's output does not name, so the frame holds three textures, not four.
TEST_F(PostChainTest, ChainsOfOneFrameShareTheTexturesTheirOutputsDoNotName) {
  std::vector<TextureDesc*> written;
  for (const char* step : {"First", "Second"}) {
    postcustomfx* node = addPost(step, "outColor += vec4(0.25);");
    auto inner = node->hooks->render;
    node->hooks->render = [inner, &written](Camera* c, GFXAPI::Framebuffer* s, GFXAPI::Framebuffer* d, Renderer::Pass p,
                                            const FrameContext& t) {
      written.push_back(d->slots[FB_SLOT_COLOR0].texture);
      inner(c, s, d, p, t);
    };
  }
  auto* second = static_cast<outputbufferfx*>(outputbufferfx::Create("Output 2"));
  component_list_append(second);
  second->imgInput->links.push_back(source->img->id);
  second->postInput->links = output->postInput->links;
  second->RebuildDependencies();

  cachedTexturesReleaseAll();
  output->Render(frameContextOfGlobals());
  second->Render(frameContextOfGlobals());
  gpu_finish();
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(std::set<TextureDesc*>(written.begin(), written.end()).size(), 3u);
  EXPECT_EQ(written[2], written[0]) << "the first chain's spare texture is the second chain's first destination";
  EXPECT_NE(output->output->colour, second->output->colour);
  EXPECT_EQ(usedPoolEntries(), 2u) << "the two outputs' colours";
  EXPECT_EQ(readRgba(output->output->colour), sourcePlus(0.5f));
  EXPECT_EQ(readRgba(second->output->colour), sourcePlus(0.5f));
}

// Cases in which the chain gives the source's own colour.
TEST_F(PostChainTest, WithoutARunnableStepTheSourceIsTheOutput) {
  struct Case {
    const char* what;
    bool applyPostprocess;
    bool deleteEffect;
    size_t poolEntries;  // taken by the frame
  };
  const Case cases[] = {
      {"\"Apply Postprocess\" off", false, false, 0},
      {"the effect deleted, its link left", true, true, 0},  // textures are taken by steps that draw
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    output->postInput->links.clear();
    postcustomfx* node = addPost("Brighten", "outColor += vec4(0.25);");
    output->applyPostprocess.value[0] = c.applyPostprocess ? 1.0f : 0.0f;
    if (c.deleteEffect) {
      currentComponents->erase(std::find(currentComponents->begin(), currentComponents->end(), node));
      delete node;
    }
    renderFrame();
    EXPECT_EQ(output->output->colour, source->record.colour);
    EXPECT_EQ(usedPoolEntries(), c.poolEntries);
  }
}

// ---- the custom effect -------------------------------------------------------------------------

// The user's images: white without a name; a named texture record is sampled, turned over when
// its flip flag is set.
TEST_F(PostChainTest, UserImagesAreWhiteUntilNamedAndFollowTheirFlipFlag) {
  TextureDesc* stripes = uploadedTexture("stripes", kWidth, kHeight, [](uint32_t, uint32_t y) {
    return y < kHeight / 2 ? Rgba{{1, 0, 0, 1}} : Rgba{{0, 0, 1, 1}};  // red above blue
  });
  textures.push_back(stripes);
  TextureResource* record = add_texture_resource(currentResources, "stripes", stripes);
  postcustomfx* node = addPost("Images",
                               "outColor = texture(sImage1, vTexcoord1) * texture(sImage2, vTexcoord2) * "
                               "texture(sImage3, vTexcoord3);");
  struct Case {
    const char* texture2;
    uint8_t flip;
    float topRed, bottomRed;
  };
  const Case cases[] = {{"", 0, 1.0f, 1.0f}, {"stripes", 0, 1.0f, 0.0f}, {"stripes", 1, 0.0f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.texture2 << "\" flip " << int(c.flip));
    node->texture2.text = c.texture2;
    stripes->previewOrientation = c.flip;
    renderFrame();
    const std::vector<float> got = readRgba(output->output->colour);
    EXPECT_EQ(got[0], c.topRed);
    EXPECT_EQ(got[(kHeight - 1) * kWidth * 4], c.bottomRed);
    EXPECT_EQ(got[2], c.texture2[0] ? 1.0f - c.topRed : 1.0f) << "blue at the top";
  }
  remove_resource(record);
  delete record;
}

// The block's size is the source framebuffer's, cut to its limits.
TEST(PostCustomParams, ResolutionIsTheSourcesLimitedSize) {
  struct Case {
    uint32_t widthLimit, heightLimit;
    float w, h;
  };
  const Case cases[] = {{0, 0, 16, 8}, {10, 0, 10, 8}, {20, 4, 16, 4}};
  for (const Case& c : cases) {
    GFXAPI::Framebuffer fb;
    fb.width = 16, fb.height = 8;
    fb.widthLimit = c.widthLimit, fb.heightLimit = c.heightLimit;
    const PostprocessParamsGPU p = postcustomfxParams(&fb, 2.0f, 3.0f, {1, 0, 1});
    EXPECT_EQ(p.resolution[0], c.w);
    EXPECT_EQ(p.resolution[1], c.h);
    EXPECT_EQ(p.invResolution[0], 1.0f / c.w);
    EXPECT_EQ(p.invResolution[1], 1.0f / c.h);
    EXPECT_EQ(p.param1, 2.0f);
    EXPECT_EQ(p.param2, 3.0f);
    EXPECT_EQ(p.textureFlipY[0], 1);
    EXPECT_EQ(p.textureFlipY[1], 0);
    EXPECT_EQ(p.textureFlipY[2], 1);
  }
}

// ---- the program countdown ---------------------------------------------------------------------

// Frame steps from 1 on; an edit happens before the step it is listed at. The steps that build.
TEST(ProgramCountdown, BuildsOnTheFirstStepAndFiftyStepsAfterTheLastEdit) {
  struct Case {
    const char* what;
    std::vector<int> editsBefore;
    bool keepDueBuild;
    std::vector<int> builds;
  };
  const Case cases[] = {
      {"a new node", {}, false, {1}},
      {"one edit", {11}, false, {1, 60}},
      {"each edit restarts the count", {11, 31, 32}, false, {1, 81}},
      {"an edit before the first build", {1}, false, {1}},
      {"an edit before the first build, kept due", {1}, true, {1}},
      {"an edit on the step the build falls due", {11, 60}, false, {1, 109}},
      {"edits after a build", {11, 61}, true, {1, 60, 110}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int countdown = 1;
    bool hasProgram = false;
    std::vector<int> builds;
    for (int step = 1; step <= 200; ++step) {
      for (int e : c.editsBefore)
        if (e == step) programCountdownEdited(countdown, c.keepDueBuild);
      if (programCountdownStep(countdown, hasProgram)) {
        builds.push_back(step);
        hasProgram = true;  // a failed build is a program too: it is not retried
      }
    }
    EXPECT_EQ(builds, c.builds);
  }
}

// The node's steps: a failed build stays (and draws nothing) until the next edit; "Template" is
// for show.
TEST_F(PostChainTest, FailedBuildIsKeptUntilTheNextEditAndLeavesTheDestinationAlone) {
  postcustomfx* node = addPost("Custom", "outColor += vec4(0.25);");
  node->setup_frame();
  ShaderProgram* first = node->builtProgram;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->error, 0u);

  node->program.text = "outColor = this is not glsl;";
  node->VariableChanged(&node->program);
  for (int i = 1; i < kProgramRebuildDelay; ++i) node->setup_frame();
  EXPECT_EQ(node->builtProgram, first) << "the old program draws while the edit waits";
  {
    LogCapture log;
    node->setup_frame();
    EXPECT_EQ(log.count("Compiled shader"), 0) << "a failed build is logged as compiled";
    EXPECT_EQ(log.count("did not compile"), 1);
  }
  ShaderProgram* failed = node->builtProgram;
  ASSERT_NE(failed, first);
  EXPECT_EQ(failed->error, 1u);
  for (int i = 0; i < 3 * kProgramRebuildDelay; ++i) node->setup_frame();
  EXPECT_EQ(node->builtProgram, failed) << "a failed build is not retried";

  // The failed program draws nothing: a pre-filled destination keeps its colour.
  const float fill[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  Target destination = colorTarget(kWidth, kHeight, IMAGE_TYPE_RGBA16F, fill);
  GFXAPI::Framebuffer* src = fbCreate("custom source");
  framebuffers.push_back(src);
  fbAttach(src, FB_SLOT_COLOR0, source->record.colour);
  setcurrent(src);
  node->Render(src, destination.framebuffer);
  gpu_finish();
  const std::vector<float> got = readRgba(destination.texture);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], fill[i % 4]) << "value " << i;

  // "Template" edits change nothing; the next "program" edit builds with the fixed template.
  node->templateText.text = "void main() { nonsense }";
  node->VariableChanged(&node->templateText);
  EXPECT_EQ(node->programCountdown, 0);
  node->program.text = "";
  node->VariableChanged(&node->program);
  for (int i = 0; i < kProgramRebuildDelay; ++i) node->setup_frame();
  ASSERT_NE(node->builtProgram, failed);
  EXPECT_EQ(node->builtProgram->error, 0u);
}

// The texts the custom effects are built from compile against the shared includes: the custom
// post effect's vertex text and template with its default program, and the custom texture
// generator's vertex text with its default program.
TEST_F(PostChainTest, CustomEffectTextsCompile) {
  graphicsProgram("custom post", postcustomfx::VertexText(), postcustomfx::FragmentTemplate());
  ShaderProgram* post =
      shaderProgramFromText("custom post default", postcustomfx::VertexText(), postcustomfx::FragmentTemplate(),
                            {{"INLINE_POSTPROCESS_BLOCK", postcustomfx::DefaultProgram()}});
  programs.push_back(post);
  EXPECT_EQ(post->error, 0u);

  const char* generatorVertex = R"(

#include <shaders/materials/commons.glsl>

layout(std140, row_major) uniform TransformParamsBuffer{
	EntityTransformParams transform_params;
};

layout(std430) buffer VTXCoords {
	float coords[];
} vtx_coords;

vec3 vtx_coords_load(uint idx)
{
	return vec3(vtx_coords.coords[idx * 3 + 0], vtx_coords.coords[idx * 3 + 1], vtx_coords.coords[idx * 3 + 2]);
}

layout(std430) buffer VTXUV0 {
	float uv0[];
} vtx_uv0;

vec2 vtx_uv0_load(uint idx)
{
	return vec2(vtx_uv0.uv0[idx * 2 + 0], vtx_uv0.uv0[idx * 2 + 1]);
}

out vec2 vTexcoord0;

void main() {
	gl_Position = transform_params.mProjection * transform_params.mModelView * vec4(vtx_coords_load(SYS_VertexIndex), 1.0);
	vTexcoord0.xy = vtx_uv0_load(SYS_VertexIndex).xy;
}


)";
  const char* generatorFragment = R"(

#include <shaders/materials/commons.glsl>

struct TexGenCustomParams
{
	vec2 resolution;
	vec2 resolutionInv;
	float param1;
	float param2;
	float _pad0;
	float _pad1;
};


in vec2 vTexcoord0;

layout(location = 0) out vec4 outColor;

layout(std140, row_major) uniform TexGenCustomParamsBuffer{
	TexGenCustomParams params;
};

void main()
{
	vec4 base_color = vec4(1.0, 0.0, 0.5, 1.0);
	outColor = base_color;
}

)";
  graphicsProgram("custom texture generator", generatorVertex, generatorFragment);
}

// ---- the output record ---------------------------------------------------------------------------

TEST_F(PostChainTest, RenameKeepsTheRecordUnderTheNewNameAndTellsTheConsumers) {
  auto* consumer = new ImageConsumer("Consumer");
  component_list_append(consumer);
  consumer->img->links.push_back(output->imgOutput->id);
  ImageBufferResource* record = output->output;
  const std::string oldName = record->name;
  record->colour = source->record.colour;  // what a frame left in it; a new record would not have it

  output->name = "Renamed";
  output->NameChanged();

  const std::string newName = currentProject->name + "/Renamed/MainOutput";
  EXPECT_EQ(output->output, record) << "the record is the same object";
  EXPECT_EQ(record->colour, source->record.colour);
  EXPECT_EQ(record->name, newName);
  EXPECT_EQ(output->imgOutput->record, record);
  ASSERT_EQ(currentResources->resources.count(newName), 1u);
  EXPECT_EQ(currentResources->resources[newName], record);
  EXPECT_EQ(currentResources->resources.count(oldName), 0u);
  EXPECT_EQ(consumer->changes, 1);
}

TEST_F(PostChainTest, RebuiltDependenciesLeaveNoReleasedTextureNamed) {
  // A linked record without a colour: the stand-in targets are the source, and without a chain
  // the output names the stand-in colour.
  TextureDesc* colour = source->record.colour;
  source->record.colour = nullptr;
  renderFrame();
  ASSERT_NE(output->internalColor, nullptr);
  const TextureDesc* standIn = output->internalColor;
  EXPECT_EQ(output->output->colour, standIn);

  // The source gets its colour: the stand-ins are released and nothing names them.
  source->record.colour = colour;
  output->RebuildDependencies();
  EXPECT_EQ(output->internalColor, nullptr);
  EXPECT_NE(output->output->colour, standIn);
  EXPECT_NE(presentColorImage(), standIn);
  renderFrame();
  EXPECT_EQ(output->output->colour, colour);
}

// ---- releasing programs --------------------------------------------------------------------------

TEST_F(PostChainTest, ReplacedProgramsAreReleasedAfterTheFramesInFlight) {
  static int released = 0;
  released = 0;
  gfxReleaseAfterFrames([](void*) { ++released; }, &released);
  for (uint32_t advance = 1; advance <= kFramesInFlight; ++advance) {
    EXPECT_EQ(released, 0) << "before advance " << advance;
    gfxAdvanceFrame();
  }
  EXPECT_EQ(released, 1);

  // A node's rebuild queues the program it replaces and stops watching it at once.
  postcustomfx* node = addPost("Custom", "");
  node->setup_frame();
  ShaderProgram* first = node->builtProgram;
  ASSERT_FALSE(first->watched.empty());
  node->VariableChanged(&node->program);
  for (int i = 0; i < kProgramRebuildDelay; ++i) node->setup_frame();
  ASSERT_NE(node->builtProgram, first);
  const ReleaseSlot& slot = gfxContext().releaseRing.slots[gfxContext().releaseRing.current];
  ASSERT_FALSE(slot.objects.empty());
  EXPECT_EQ(slot.objects.back().object, first);
  EXPECT_TRUE(first->watched.empty());
  for (uint32_t advance = 0; advance < kFramesInFlight; ++advance) gfxAdvanceFrame();
  EXPECT_TRUE(gfxContext().releaseRing.slots[gfxContext().releaseRing.current].objects.empty());
}

}  // namespace
