// The custom texture generator and processor: the generator's first frame, a "Type" change that
// re-creates its target and the processor that follows it, the sides kept within the device's
// limit; the processor's unchanged default program as a copy (also over partial tiles), "Inherit"
// following a source of another format, a format an image2D cannot take, and "Export"; whether the
// generator draws before or after the frame's draws.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/grd_texture.h"
#include "engine/core/event_log.h"
#include "engine/core/log.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/resource.h"
#include "engine/renderer/render_registry.h"
#include "engine/shaders/shader.h"
#include "fx/common/program_countdown.h"
#include "fx/image/texgencustomfx.h"
#include "fx/image/texprocesscustomfx.h"
#include "support/log_capture.h"
#include "texture_processor_fixture.h"

namespace {

// A program writing a gradient in every channel: x / 16 plus y / 256, as 8-bit steps.
const char* const kGradientProgram =
    "#include <shaders/materials/commons.glsl>\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() {\n"
    "  float v = floor(gl_FragCoord.x) * 16.0 + floor(gl_FragCoord.y);\n"
    "  outColor = vec4(v / 255.0);\n"
    "}\n";

struct StatusLog : ComponentStatusListener {
  std::vector<int> codes;
  void OnComponentStatus(uint64_t, int code, const std::string&) override { codes.push_back(code); }
};

class TexCustomTest : public TexMergeTest {
 protected:
  texgencustomfx* makeGenerator(const std::string& name) {
    return static_cast<texgencustomfx*>(makeNode("TextureGeneratorCustom", name));
  }
  texprocesscustomfx* makeProcessor(const std::string& name, texgencustomfx* source) {
    auto* node = static_cast<texprocesscustomfx*>(makeNode("TexProcessCustom", name));
    if (node && source) link(node, node->input, source->outputPin);
    return node;
  }
  static void setText(EngineComponent* node, const char* cvar, const std::string& text) {
    Cvar* c = CvarTreeFindVariable(cvar, node->GetCvarTree());
    ASSERT_NE(c, nullptr);
    c->text = text;
    node->VariableChanged(c);
  }
  static uint32_t deviceMaxSide() { return txtMaxSide2D(); }
};

// ---- generator -------------------------------------------------------------------------------

TEST_F(TexCustomTest, GeneratorPublishesAndItsFirstFrameDrawsTheDefault) {
  texgencustomfx* gen = makeGenerator("gen");
  ASSERT_NE(gen, nullptr);
  auto it = currentResources->resources.find("texgencustomfx/gen/Color");
  ASSERT_NE(it, currentResources->resources.end());
  EXPECT_EQ(it->second, gen->textureRecord);
  EXPECT_EQ(gen->outputPin->record, gen->textureRecord);
  ASSERT_NE(gen->target, nullptr);
  EXPECT_EQ(gen->target->width, 256u);
  EXPECT_EQ(gen->target->height, 256u);
  EXPECT_EQ(gen->target->type, IMAGE_TYPE_RGBA8);
  gen->target->previewOrientation = 1;

  gen->process_frame(Timestep{});
  ASSERT_NE(gen->builtProgram, nullptr);
  EXPECT_EQ(gen->builtProgram->error, 0u);
  EXPECT_EQ(gen->lastDrawn, 1);
  EXPECT_EQ(gen->target->previewOrientation, 0);
  // Left ready to be sampled: a surface reading it as a material texture needs no barrier.
  EXPECT_EQ(txtTableGet(gen->target->id).layout, (uint32_t)VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  const std::vector<uint8_t> texels = gpu_read_texture(gen->target->id);
  ASSERT_EQ(texels.size(), 256u * 256u * 4u);
  const int want[4] = {255, 0, 128, 255};  // (1, 0, 0.5, 1)
  int wrong = 0;
  for (size_t i = 0; i < texels.size(); ++i)
    if (std::abs(int(texels[i]) - want[i % 4]) > 1) ++wrong;
  EXPECT_EQ(wrong, 0);
}

// A program that reads only its parameters draws once and keeps its picture while they, the
// program and the target stay; one that also reads the frame's time draws every frame.
TEST_F(TexCustomTest, AProgramThatReadsOnlyItsParametersDrawsOnlyWhenOneChanges) {
  texgencustomfx* gen = makeGenerator("gen");
  ASSERT_NE(gen, nullptr);
  setText(gen, "Program", kGradientProgram);
  gen->programCountdown = 1;
  struct Step {
    const char* what;
    std::function<void()> change;
    int drawn, kept;
  } steps[] = {
      {"first frame", [] {}, 1, 0},
      {"nothing changed", [] {}, 0, 1},
      {"nothing changed again", [] {}, 0, 1},
      {"Param1", [&] { set(gen, "Param1", {0.5f}); }, 1, 0},
      {"after Param1", [] {}, 0, 1},
      {"Width (a new target)", [&] { set(gen, "Width", {40}); }, 1, 0},
      {"the same program built again", [&] { gen->programCountdown = 1; }, 1, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    gen->process_frame(Timestep{});
    EXPECT_EQ(gen->lastDrawn, step.drawn);
    EXPECT_EQ(gen->lastKept, step.kept);
  }
  // What was kept is the picture drawn: the gradient's first texel row.
  const std::vector<uint8_t> texels = gpu_read_texture(gen->target->id);
  ASSERT_GE(texels.size(), 4u * 4u);
  EXPECT_EQ(int(texels[4 * 1]), 16);

  setText(gen, "Program",
          "#include <shaders/materials/commons.glsl>\n"
          "layout(std140) uniform GlobalVariablesBuffer { float time; float wall; float delta; uint frame; } g;\n"
          "layout(location = 0) out vec4 outColor;\n"
          "void main() { outColor = vec4(fract(g.time)); }\n");
  gen->programCountdown = 1;
  for (int frame = 0; frame < 3; ++frame) {
    gen->process_frame(Timestep{0.25f * float(frame), 0.25f, 0});
    ASSERT_NE(gen->builtProgram, nullptr);
    EXPECT_EQ(gen->builtProgram->error, 0u);
    EXPECT_EQ(gen->lastDrawn, 1) << "frame " << frame;
    EXPECT_EQ(gen->lastKept, 0);
  }
}

// A program that reads nothing the layer's scene fills draws before the frame's draws, which then
// read what it drew for that frame; one that reads the material or the light table (uploaded as
// the scene begins its frame) draws after them.
TEST_F(TexCustomTest, AProgramThatReadsNothingOfTheSceneDrawsBeforeTheFramesDraws) {
  texgencustomfx* gen = makeGenerator("gen");
  ASSERT_NE(gen, nullptr);
  const std::string head = "#include <shaders/materials/commons.glsl>\nlayout(location = 0) out vec4 outColor;\n";
  const struct {
    const char* what;
    std::string program;  // empty: none built yet
    bool beforeDraws;
  } cases[] = {
      {"no program built yet", "", true},
      {"its parameters", kGradientProgram, true},
      {"the time",
       head + "layout(std140) uniform GlobalVariablesBuffer { float time; float wall; float delta; uint frame; } g;\n"
              "void main() { outColor = vec4(fract(g.time)); }\n",
       true},
      {"the light table", head + "void main() { outColor = vec4(lights[0].cone_cos); }\n", false},
      {"the material table", head + "void main() { outColor = vec4(materials[1].roughness); }\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.program.empty()) {
      setText(gen, "Program", c.program);
      gen->programCountdown = 1;
      gen->process_frame(Timestep{});
      ASSERT_NE(gen->builtProgram, nullptr);
      ASSERT_EQ(gen->builtProgram->error, 0u);
    }
    RenderRegistry registry;
    gen->Process(&registry, nullptr);
    ASSERT_EQ(registry.functions.size(), 1u);
    EXPECT_EQ(registry.functions[0].beforeDraws, c.beforeDraws);
  }
}

TEST_F(TexCustomTest, TypeR32RecreatesTheTargetAndALinkedProcessorFollows) {
  texgencustomfx* gen = makeGenerator("gen");
  texprocesscustomfx* proc = makeProcessor("proc", gen);
  ASSERT_NE(proc->output.target, nullptr);
  EXPECT_EQ(proc->output.target->type, IMAGE_TYPE_RGBA8);
  set(gen, "Width", {40});
  set(gen, "Height", {24});
  EXPECT_EQ(proc->output.target->width, 40u);
  EXPECT_EQ(proc->output.target->height, 24u);
  proc->programCountdown = 0;

  LogCapture log;
  set(gen, "Type", {4});
  EXPECT_TRUE(logHas(log.text(), LOG_COLOR_WARNING, "rebuild_texture", "Rebuild Texture"));
  EXPECT_EQ(gen->target->type, IMAGE_TYPE_R32F);
  EXPECT_EQ(gen->target->width, 40u);
  EXPECT_EQ(gen->target->height, 24u);
  EXPECT_NE(gen->target->id, 0u);
  EXPECT_EQ(gen->textureRecord->texture, gen->target);
  // The processor was told: its "Inherit" target is r32f now and its program is due.
  EXPECT_EQ(proc->output.target->type, IMAGE_TYPE_R32F);
  EXPECT_EQ(proc->programCountdown, 1);

  gen->process_frame(Timestep{});
  proc->process_frame();
  ASSERT_NE(proc->builtProgram, nullptr);
  EXPECT_EQ(proc->builtProgram->defines.at("OUTPUT_FORMAT"), "r32f");
  EXPECT_EQ(proc->lastDispatched, 1);
  std::vector<uint8_t> bytes = gpu_read_texture(proc->output.target->id);
  ASSERT_EQ(bytes.size(), 40u * 24u * 4u);
  float first = 0, last = 0;
  std::memcpy(&first, bytes.data(), 4);
  std::memcpy(&last, bytes.data() + bytes.size() - 4, 4);
  EXPECT_FLOAT_EQ(first, 1.0f);
  EXPECT_FLOAT_EQ(last, 1.0f);
}

TEST_F(TexCustomTest, SidesAreKeptWithinOneAndTheDeviceLimit) {
  texgencustomfx* gen = makeGenerator("gen");
  const uint32_t limit = deviceMaxSide();
  const struct {
    float value;
    uint32_t side;
  } cases[] = {{0, 1}, {-5, 1}, {100000, limit}, {37.9f, 37}};
  set(gen, "Type", {2});  // r8 keeps the widest target small
  for (const auto& c : cases) {
    set(gen, "Height", {1});
    set(gen, "Width", {c.value});
    EXPECT_EQ(gen->width.value[0], float(c.side)) << c.value;
    EXPECT_EQ(gen->target->width, c.side) << c.value;
    EXPECT_NE(gen->target->id, 0u) << c.value;
    set(gen, "Width", {1});
    set(gen, "Height", {c.value});
    EXPECT_EQ(gen->height.value[0], float(c.side)) << c.value;
    EXPECT_EQ(gen->target->height, c.side) << c.value;
    EXPECT_NE(gen->target->id, 0u) << c.value;
  }
}

TEST_F(TexCustomTest, RenameNotesRelabelTheParameters) {
  texgencustomfx* gen = makeGenerator("gen");
  std::string text = texgencustomfx::DefaultProgram();
  text = "#note rename param2 Ring width\n#note rename Param9 Nothing\n#note Rename Param1 No\n" + text;
  setText(gen, "Program", text);
  EXPECT_EQ(gen->programCountdown, 1);  // an edit before the first build does not delay it
  gen->process_frame(Timestep{});
  EXPECT_EQ(gen->param2.label, "Ring width");
  EXPECT_EQ(gen->param1.label, "");
  setText(gen, "Program", "void main() { broken }");
  EXPECT_EQ(gen->programCountdown, kProgramRebuildDelay);
  for (int i = 0; i < kProgramRebuildDelay; ++i) gen->process_frame(Timestep{});
  ASSERT_NE(gen->builtProgram, nullptr);
  EXPECT_EQ(gen->builtProgram->error, 1u);
  EXPECT_EQ(gen->param2.label, "");
}

// A typed program that does not build marks its node with an error carrying the build messages,
// every frame while it fails (the node editor shows a frame's reports); a program that builds
// says nothing. The build's log lines and the event log say it failed, never "Compiled".
TEST_F(TexCustomTest, AProgramThatDoesNotBuildMarksItsNode) {
  struct Messages : ComponentStatusListener {
    std::vector<std::pair<int, std::string>> reports;
    void OnComponentStatus(uint64_t, int code, const std::string& message) override {
      reports.push_back({code, message});
    }
  } statuses;
  componentStatusAddListener(&statuses);
  texgencustomfx* gen = makeGenerator("gen");
  texprocesscustomfx* proc = makeProcessor("proc", gen);
  gen->process_frame(Timestep{});
  proc->process_frame();
  EXPECT_TRUE(statuses.reports.empty());
  struct Case {
    const char* what;
    std::function<void()> edit, step;
  } cases[] = {
      {"generator", [&] { setText(gen, "Program", "void main() { broken }"); },
       [&] { gen->process_frame(Timestep{}); }},
      {"processor", [&] { setText(proc, "Program", "void main() { broken }"); }, [&] { proc->process_frame(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit();
    for (int i = 0; i < kProgramRebuildDelay - 1; ++i) c.step();
    statuses.reports.clear();
    LogCapture log;
    ui_event_log_clear(event_log());
    c.step();  // the build
    EXPECT_EQ(log.count("Compiled shader"), 0) << "a failed build is logged as compiled";
    EXPECT_EQ(log.count("did not compile"), 1);
    EXPECT_EQ(event_log().text.find("Compiled shader"), std::string::npos) << event_log().text;
    if (std::string(c.what) == "generator") {
      EXPECT_NE(event_log().text.find("Shader for gen did not compile"), std::string::npos) << event_log().text;
    }
    c.step();
    ASSERT_EQ(statuses.reports.size(), 2u);
    EXPECT_EQ(statuses.reports[0].first, kComponentStatusError);
    EXPECT_NE(statuses.reports[0].second.find("broken"), std::string::npos) << statuses.reports[0].second;
  }
  componentStatusRemoveListener(&statuses);
}

// ---- processor -------------------------------------------------------------------------------

TEST_F(TexCustomTest, UnchangedDefaultCopiesAnR8Source) {
  // 16 x 16 fills whole tiles; 12 x 10 leaves partial ones, which are written too.
  const struct {
    uint32_t w, h;
    uint32_t groups[2];
  } cases[] = {{16, 16, {2, 2}}, {12, 10, {2, 2}}};
  texgencustomfx* gen = makeGenerator("gen");
  setText(gen, "Program", kGradientProgram);
  set(gen, "Type", {2});
  texprocesscustomfx* proc = makeProcessor("proc", gen);
  EXPECT_EQ(proc->program.text, texprocesscustomfx::DefaultProgram());
  for (const auto& c : cases) {
    set(gen, "Width", {float(c.w)});
    set(gen, "Height", {float(c.h)});
    gen->process_frame(Timestep{});
    proc->process_frame();
    ASSERT_NE(proc->builtProgram, nullptr);
    EXPECT_EQ(proc->builtProgram->error, 0u);
    EXPECT_EQ(proc->builtProgram->defines.at("OUTPUT_FORMAT"), "r8");
    ASSERT_EQ(proc->output.target->type, IMAGE_TYPE_R8);
    EXPECT_EQ(proc->lastGroups[0], c.groups[0]);
    EXPECT_EQ(proc->lastGroups[1], c.groups[1]);
    const std::vector<uint8_t> source = gpu_read_texture(gen->target->id);
    const std::vector<uint8_t> copy = gpu_read_texture(proc->output.target->id);
    ASSERT_EQ(source.size(), size_t(c.w) * c.h);
    EXPECT_NE(source.front(), source.back());
    EXPECT_EQ(copy, source) << c.w << "x" << c.h;
  }
}

TEST_F(TexCustomTest, InheritFollowsAnRgba16fSourceOnTheNextFrame) {
  texgencustomfx* gen = makeGenerator("gen");
  set(gen, "Width", {16});
  set(gen, "Height", {16});
  set(gen, "Type", {2});
  texprocesscustomfx* proc = makeProcessor("proc", gen);
  gen->process_frame(Timestep{});
  proc->process_frame();
  EXPECT_EQ(proc->builtProgram->defines.at("OUTPUT_FORMAT"), "r8");

  set(gen, "Type", {1});
  ASSERT_EQ(proc->output.target->type, IMAGE_TYPE_RGBA16F);
  gen->process_frame(Timestep{});
  proc->process_frame();
  ASSERT_NE(proc->builtProgram, nullptr);
  EXPECT_EQ(proc->builtProgram->defines.at("OUTPUT_FORMAT"), "rgba16f");
  EXPECT_EQ(proc->builtProgram->error, 0u);
  EXPECT_EQ(proc->lastDispatched, 1);
  const std::vector<float> texels = readHalf4(proc->output.target);
  ASSERT_EQ(texels.size(), 16u * 16u * 4u);
  EXPECT_FLOAT_EQ(texels[0], 1.0f);  // the red channel, copied into every channel
  EXPECT_FLOAT_EQ(texels[1], 1.0f);
}

TEST_F(TexCustomTest, AFormatAnImage2DCannotTakeGetsStatus2) {
  texgencustomfx* gen = makeGenerator("gen");
  texprocesscustomfx* proc = makeProcessor("proc", gen);
  StatusLog statuses;
  componentStatusAddListener(&statuses);
  TextureDesc* integer = txtCreate("r32ui", TEXTURE_2D, 16, 16, IMAGE_TYPE_R32UI);
  TextureDesc* kept = gen->textureRecord->texture;
  gen->textureRecord->texture = integer;
  proc->UpdateFromInput();
  ASSERT_NE(proc->output.target, nullptr);
  EXPECT_EQ(proc->output.target->type, IMAGE_TYPE_R32UI);
  proc->process_frame();
  proc->process_frame();
  EXPECT_EQ(proc->status, kComponentStatusError);
  EXPECT_EQ(statuses.codes, std::vector<int>({kComponentStatusError}));  // once, not every frame
  EXPECT_EQ(proc->lastDispatched, 0);
  EXPECT_EQ(proc->builtProgram, nullptr);
  // An override the program could write still leaves a source it cannot sample.
  set(proc, "Type", {1});
  proc->process_frame();
  EXPECT_EQ(proc->status, kComponentStatusError);
  EXPECT_EQ(proc->lastDispatched, 0);
  // A source it can read clears the status.
  gen->textureRecord->texture = kept;
  proc->UpdateFromInput();
  proc->process_frame();
  EXPECT_EQ(proc->status, 0);
  EXPECT_EQ(proc->lastDispatched, 1);
  EXPECT_EQ(statuses.codes, std::vector<int>({kComponentStatusError, 0}));
  componentStatusRemoveListener(&statuses);
  txtRelease(integer);
}

TEST_F(TexCustomTest, ExportTogglesTheMapEntryAndThePinRecord) {
  texgencustomfx* gen = makeGenerator("gen");
  texprocesscustomfx* proc = makeProcessor("proc", gen);
  OutputPin* out = proc->output.pin;
  const std::string key = "texprocesscustomfx/proc/Color";
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(proc->IsProcessedOnDemand());
    EXPECT_EQ(currentResources->resources.count(key), 0u);
    EXPECT_EQ(out->record, nullptr);
    set(proc, "Export", {1});
    EXPECT_FALSE(proc->IsProcessedOnDemand());
    ASSERT_EQ(currentResources->resources.count(key), 1u);
    auto* record = static_cast<TextureResource*>(currentResources->resources.at(key));
    EXPECT_EQ(out->record, record);
    EXPECT_EQ(record->texture, proc->output.target);
    set(proc, "Export", {0});
  }
}

}  // namespace
