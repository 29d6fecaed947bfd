#pragma once
// Running modifier factors on the GPU outside any renderer: a DrawTest whose asset folder holds
// the repository's shaders, and runFactors, a compute program that evaluates the factor records'
// spliced code (injectModifierFactors, as a consumer splices it) once per position of a row and
// reads `modifier_factor.factor` back. A factor class only needs its record to take part.
//
// Around the spliced code the program provides what the shader contract
// (shaders/materials/commons_modifiers.glsl) names: `modifier_factor` (position = the row's
// position, factor = the incoming value), `cs_transforms` (identity object and world matrices)
// `id` (the position's index, as an instance or particle index) and `vtx_input` (the position,
// which is also its normal, so a row of directions serves the normal factor). "s_Curves" is the
// curve atlas; rows are the atlas's own (reset them with curveAtlasResetRows).
//
// runInstances runs instance modifier records (and factors among them) as a generator does: the
// records spliced by instancingGenerateModifierCode into the instance modifier program
// (shaders/instance_modifiers/process_modifiers.comp) over an instance set, dispatched by
// instancingRunModifiers, and the set read back. "s_Gradients" is the gradient
// atlas.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/core/half.h"
#include "engine/core/math.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/snippet_injection.h"
#include "engine/scene/atlas.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"

// One instance as the modifiers see it: rows of the 3 x 4 transform, colour, hash and card.
struct ModifierRunInstance {
  float rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  float color[4] = {1, 1, 1, 1};
  uint32_t hash = 0;
  uint32_t card = 0;

  Vector position() const { return {rows[3], rows[7], rows[11]}; }
  // Column k of the 3 x 3 part: the instance's k-th axis.
  Vector axis(int k) const { return {rows[k], rows[4 + k], rows[8 + k]}; }
};

class ModifierShaderTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    namespace fs = std::filesystem;
    const fs::path from = testpaths::data_dir() / "../../assets/shaders";
    ASSERT_TRUE(fs::is_directory(from)) << from;
    fs::copy(from, assets.path / "shaders", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // "s_Curves" is the frame's curve atlas, as start-up's lookup answers it.
    grdSetGlobalTextureLookup([](const char* name) -> TextureDesc* {
      if (std::string(name) == "ColorGradientTexture") return gradientAtlasTexture();
      return std::string(name) == "CurveTexture" ? curveAtlasGet() : nullptr;
    });
  }
  void TearDown() override {
    grdSetGlobalTextureLookup(nullptr);
    DrawTest::TearDown();
  }

  // The compute program text around the blocks' "#inline" lines.
  static std::string factorRunText() {
    return R"(#version 460
layout(local_size_x = 64) in;
#include <shaders/materials/commons_modifiers.glsl>
layout(std430) readonly buffer FactorRunPositions { float run_positions[]; };
layout(std430) writeonly buffer FactorRunResults { vec4 run_results[]; };  // factor, position
layout(std140) uniform FactorRunParams {
  uint run_count;
  float run_incoming;
};
ModifierFactor modifier_factor;
ModifierTransforms cs_transforms;
VertexInput vtx_input;
uint id;
#inline <INLINE_FACTOR_RUN_PARAMS_BLOCK>
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= run_count) return;
  id = i;
  modifier_factor.position = vec3(run_positions[3 * i], run_positions[3 * i + 1], run_positions[3 * i + 2]);
  modifier_factor.factor = run_incoming;
  vtx_input = VertexInput(vec4(modifier_factor.position, 1.0), modifier_factor.position, vec3(1.0), vec2(0.0));
  cs_transforms.object = mat4(1.0);
  cs_transforms.world = mat4(1.0);
#inline <INLINE_FACTOR_RUN_TRANSFORM_BLOCK>
  run_results[i] = vec4(modifier_factor.factor, modifier_factor.position);
}
)";
  }

  // The factors of `records` (in this order, named "VM0", "VM1", ...) applied at each position
  // to the incoming value; empty (and a test failure) when the splice or the program fails.
  // Every record's parameter buffer is taken as it is: upload it first (Process or a callback).
  // `positionsOut`, when given, receives `modifier_factor.position` as the factors left it.
  std::vector<float> runFactors(const std::vector<Resource*>& records, const std::vector<Vector>& positions,
                                float incoming, std::vector<Vector>* positionsOut = nullptr) {
    ModifierCodeBlocks blocks;
    injectModifierFactors(records, 0, &blocks);
    EXPECT_FALSE(blocks.failed) << blocks.errorText;
    if (blocks.failed || positions.empty()) return {};
    const std::string rel = "shaders/factor_run_" + std::to_string(++runs) + ".comp";
    testpaths::write_file(assets.path / rel, factorRunText());
    ShaderProgram* program = shaderProgramCompute(rel, {{"INLINE_FACTOR_RUN_PARAMS_BLOCK", blocks.paramsBlock},
                                                        {"INLINE_FACTOR_RUN_TRANSFORM_BLOCK", blocks.transformBlock}});
    programs.push_back(program);
    EXPECT_EQ(program->error, 0u) << "the factor run did not build:\n" << blocks.paramsBlock << blocks.transformBlock;
    if (program->error) return {};

    std::vector<float> flat;
    for (const Vector& p : positions) flat.insert(flat.end(), {p.x, p.y, p.z});
    const uint32_t n = uint32_t(positions.size());
    GpuBuffer* in = gpubufferCreate("FactorRunPositions", flat.size() * 4);
    GpuBuffer* out = gpubufferCreate("FactorRunResults", n * 16u);
    buffers.push_back(in);
    buffers.push_back(out);
    gpubufferUpdate(in, 0, flat.size() * 4, flat.data());
    struct {
      uint32_t count;
      float incoming;
      float pad[2];
    } params = {n, incoming, {0.0f, 0.0f}};
    {
      RenderContext context;
      EXPECT_TRUE(BeginRenderCompute(context, program));
      ResourceSet set = blocks.params;
      set["FactorRunPositions"] = BufferBinding::whole(in);
      set["FactorRunResults"] = BufferBinding::whole(out);
      set["FactorRunParams"] = BufferBinding::constants(&params, sizeof params);
      BindBuffers(context, set);
      EXPECT_TRUE(Dispatch(context, (n + 63u) / 64u, 1, 1));
      BarrierUsedResources(context);
      EndRender(context);
    }
    const std::vector<uint8_t> bytes = gpu_read_buffer(out, 0, n * 16u);
    std::vector<float> rows(4u * n);
    std::memcpy(rows.data(), bytes.data(), n * 16u);
    std::vector<float> result(n);
    for (uint32_t i = 0; i < n; ++i) result[i] = rows[4u * i];
    if (positionsOut) {
      positionsOut->clear();
      for (uint32_t i = 0; i < n; ++i) positionsOut->push_back({rows[4u * i + 1], rows[4u * i + 2], rows[4u * i + 3]});
    }
    return result;
  }

  using Instance = ModifierRunInstance;

  // The "im" records (instance modifiers and factors, in link order) run over `in`; the
  // instances as the run left them, empty (and a test failure) when the text or program fails.
  // Upload every record's parameter buffer first (Process or a callback).
  std::vector<Instance> runInstances(const std::vector<Resource*>& records, const std::vector<Instance>& in) {
    InstanceModifierCodeBlocks blocks;
    instancingGenerateModifierCode({}, records, &blocks);
    EXPECT_FALSE(blocks.generationError) << blocks.generationMessage;
    if (blocks.generationError || in.empty()) return {};
    ShaderProgram* program =
        shaderProgramCompute("shaders/instance_modifiers/process_modifiers.comp",
                             {{"INLINE_MODIFIERS_PARAMS_BLOCK", blocks.paramsBlock},
                              {"INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK", blocks.preSpawnBlock},
                              {"INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK", blocks.postSpawnBlock}});
    programs.push_back(program);
    EXPECT_EQ(program->error, 0u) << "the instance run did not build:\n" << blocks.paramsBlock << blocks.postSpawnBlock;
    if (program->error) return {};

    const uint32_t n = uint32_t(in.size());
    std::unique_ptr<InstancingBuffers> set(InstancingBuffers::Create(n));
    std::vector<float> rows;
    std::vector<uint16_t> colors;
    std::vector<uint32_t> hashes, cards;
    for (const Instance& i : in) {
      rows.insert(rows.end(), std::begin(i.rows), std::end(i.rows));
      for (float c : i.color) colors.push_back(FloatToHalf(c));
      hashes.push_back(i.hash);
      cards.push_back(i.card);
    }
    gpubufferUpdate(set->transforms, 0, rows.size() * 4, rows.data());
    gpubufferUpdate(set->colors, 0, colors.size() * 2, colors.data());
    gpubufferUpdate(set->hash, 0, n * 4u, hashes.data());
    gpubufferUpdate(set->flipbook, 0, n * 4u, cards.data());
    EXPECT_TRUE(instancingRunModifiers(set.get(), program, n, ResourceSet{}, TextureSet{}, &blocks))
        << blocks.runMessage;

    const std::vector<uint8_t> t = gpu_read_buffer(set->transforms, 0, n * 48u);
    const std::vector<uint8_t> c = gpu_read_buffer(set->colors, 0, n * 8u);
    const std::vector<uint8_t> h = gpu_read_buffer(set->hash, 0, n * 4u);
    const std::vector<uint8_t> f = gpu_read_buffer(set->flipbook, 0, n * 4u);
    std::vector<Instance> out(n);
    for (uint32_t k = 0; k < n; ++k) {
      std::memcpy(out[k].rows, t.data() + 48u * k, 48);
      uint16_t halves[4];
      std::memcpy(halves, c.data() + 8u * k, 8);
      for (int j = 0; j < 4; ++j) out[k].color[j] = HalfToFloat(halves[j]);
      std::memcpy(&out[k].hash, h.data() + 4u * k, 4);
      std::memcpy(&out[k].card, f.data() + 4u * k, 4);
    }
    return out;
  }

  int runs = 0;
};

// Positions (0, 0, z) for the given z.
inline std::vector<Vector> positionsAlongZ(std::initializer_list<float> zs) {
  std::vector<Vector> out;
  for (float z : zs) out.push_back({0.0f, 0.0f, z});
  return out;
}
