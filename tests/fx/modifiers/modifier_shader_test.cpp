// The factors' GLSL side: every class spliced into the surface material (alone and as a VM0/VM1
// pair) compiles, and its block "VM0" has, by SPIR-V reflection, the byte layout the node
// writes; the partition includes compile; the factors evaluated on the GPU over rows of
// positions (mod_base_factor_run.h).
#include <gtest/gtest.h>

#include <spirv_cross/spirv_cross.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/graph/registry.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/atlas.h"
#include "engine/scene/debug_draw.h"
#include "fx/modifiers/modifierfactorclampfx.h"
#include "fx/modifiers/modifierfactorcurvetransferfx.h"
#include "fx/modifiers/modifierfactordistanceplanefx.h"
#include "fx/modifiers/modifierfactordistanceradialfx.h"
#include "fx/modifiers/modifierfactorhashfx.h"
#include "fx/modifiers/modifierfactorinstanceidfx.h"
#include "fx/modifiers/modifierfactormuladdfx.h"
#include "fx/modifiers/modifierfactornoisefx.h"
#include "fx/modifiers/modifierfactornormalfx.h"
#include "fx/modifiers/modifierfactorquantizepositionfx.h"
#include "fx/modifiers/modifierfactorrangeremapfx.h"
#include "fx/modifiers/modifierfactorwavetransferfx.h"
#include "fx/modifiers/modifierfactorwrapfx.h"
#include "fx/modifiers/vertexmodifiercolorizefx.h"
#include "fx/modifiers/vertexmodifiercustomfx.h"
#include "fx/modifiers/vertexmodifierdisplacefx.h"
#include "fx/modifiers/vertexmodifiergerstnerwavesfx.h"
#include "fx/modifiers/vertexmodifiernoisefx.h"
#include "fx/modifiers/vertexmodifierquantizefx.h"
#include "fx/modifiers/vertexmodifiertexturedisplacefx.h"
#include "fx/modifiers/vertexmodifiertwistfx.h"
#include "fx/modifiers/vertexmodifieruvfx.h"
#include "mod_base_factor_run.h"
#include "support/gpu/current_renderer.h"

namespace {

// A modifier class as the splice sees it: its create function and the fields of its block with
// the byte offsets its writer uses, named as in its parameter struct. Add a row per class; a
// field named "transforms" is the ModifierTransformBlock, checked member by member.
struct SplicedClass {
  // Printed by SCOPED_TRACE, alone and after "with " in the pair checks, so a failing expectation
  // names the class that produced it.
  const char* label;
  // Called through makeNode, which takes ownership of the result as a ModifierNode, so each create
  // function must build a ModifierNode subclass.
  ComponentCreateFn create;
  // Compared pairwise, in declaration order, with the reflected members of the first struct inside
  // block "VM0". The count must match exactly, so padding members such as "_pad0" at 12 in the
  // vertex custom row need rows of their own.
  std::vector<std::pair<const char*, uint32_t>> fields;
  // Runs on every node built from this row, both the node under test and the partner node of the
  // pair checks, before either is spliced.
  void (*prepare)(ModifierNode*) = nullptr;  // settings before splicing, when the class needs any
};

// A custom program that reads all three parameters, so none is optimised away.
void customProgramUsingItsParams(ModifierNode* node) {
  // The cast holds only because the vertex custom row is the only one that names this function as
  // its prepare step.
  auto* custom = static_cast<vertexmodifiercustomfx*>(node);
  // The text uses the {Name} placeholder, which also appears in the class declarations searched by
  // the storage check. param0 and param1 feed the position and the normal, and param2 feeds the
  // albedo.
  custom->program.text =
      "\n\tvtx_input.pos.xyz += {Name}_params.param0 * modifier_factor.factor;\n\tvtx_input.normal = "
      "normalize(vtx_input.normal + {Name}_params.param1);\n\tvtx_input.albedo *= {Name}_params.param2;\n";
  custom->Publish();
}

// A function-local static, built on the first call and then shared by the whole test. Each entry
// is tested alone and is then paired with itself and with the entry after it.
const std::vector<SplicedClass>& splicedClasses() {
  using Noise = modifierfactornoisefx;
  using Plane = modifierfactordistanceplanefx;
  using Radial = modifierfactordistanceradialfx;
  using VNoise = vertexmodifiernoisefx;
  using Twist = vertexmodifiertwistfx;
  using Displace = vertexmodifierdisplacefx;
  using TextureDisplace = vertexmodifiertexturedisplacefx;
  using Quantize = vertexmodifierquantizefx;
  // Row order matters. Each class is paired with the row after it, and the last row (vertex
  // colorize) wraps around to pair with the first (noise).
  static const std::vector<SplicedClass> classes = {
      {"noise",
       &Noise::Create,
       {{"local_matrix", Noise::kLocalMatrix},
        {"domain_scale", Noise::kDomainScale},
        {"modifier_function", Noise::kModifierFunction},
        {"domain_offset", Noise::kDomainOffset},
        {"value_scale", Noise::kValueScale},
        {"value_offset", Noise::kValueOffset},
        {"influence_scope", Noise::kInfluenceScope}}},
      {"distance plane",
       &Plane::Create,
       {{"local_matrix", Plane::kLocalMatrix},
        {"curve_row", Plane::kCurveRow},
        {"inverse_falloff", Plane::kInverseFalloff},
        {"mirror_domain", Plane::kMirrorDomain},
        {"repeat_domain", Plane::kRepeatDomain},
        {"influence_scope", Plane::kInfluenceScope},
        {"modifier_function", Plane::kModifierFunction}}},
      {"distance radial",
       &Radial::Create,
       {{"local_matrix", Radial::kLocalMatrix},
        {"curve_row", Radial::kCurveRow},
        {"inverse_falloff", Radial::kInverseFalloff},
        {"repeat_x", Radial::kRepeatX},
        {"repeat_y", Radial::kRepeatY},
        {"repeat_z", Radial::kRepeatZ},
        {"influence_scope", Radial::kInfluenceScope},
        {"modifier_function", Radial::kModifierFunction}}},
      {"mul-add",
       &modifierfactormuladdfx::Create,
       {{"multiply", modifierfactormuladdfx::kMultiply}, {"add", modifierfactormuladdfx::kAdd}}},
      {"clamp",
       &modifierfactorclampfx::Create,
       {{"lower_bound", modifierfactorclampfx::kLowerBound},
        {"upper_bound", modifierfactorclampfx::kUpperBound},
        {"lower_bound_enabled", modifierfactorclampfx::kLowerBoundEnable},
        {"upper_bound_enabled", modifierfactorclampfx::kUpperBoundEnable}}},
      {"wrap",
       &modifierfactorwrapfx::Create,
       {{"min_value", modifierfactorwrapfx::kMin}, {"max_value", modifierfactorwrapfx::kMax}}},
      {"wave transfer",
       &modifierfactorwavetransferfx::Create,
       {{"wave_type", modifierfactorwavetransferfx::kWaveType},
        {"frequency", modifierfactorwavetransferfx::kFrequency},
        {"phase_shift", modifierfactorwavetransferfx::kPhaseShift},
        {"amplitude", modifierfactorwavetransferfx::kAmplitude},
        {"base_value", modifierfactorwavetransferfx::kBaseValue}}},
      {"curve transfer",
       &modifierfactorcurvetransferfx::Create,
       {{"curve_row", modifierfactorcurvetransferfx::kCurveRow},
        {"input_min", modifierfactorcurvetransferfx::kInputMin},
        {"input_max", modifierfactorcurvetransferfx::kInputMax},
        {"output_amplitude", modifierfactorcurvetransferfx::kOutputAmplitude},
        {"output_base", modifierfactorcurvetransferfx::kOutputBase}}},
      {"instance id",
       &modifierfactorinstanceidfx::Create,
       {{"modifier_function", modifierfactorinstanceidfx::kModifierFunction},
        {"multiplier", modifierfactorinstanceidfx::kMultiplier},
        {"range", modifierfactorinstanceidfx::kRange},
        {"base", modifierfactorinstanceidfx::kBase}}},
      {"hash",
       &modifierfactorhashfx::Create,
       {{"modifier_function", modifierfactorhashfx::kModifierFunction},
        {"multiplier", modifierfactorhashfx::kMultiplier},
        {"range", modifierfactorhashfx::kRange},
        {"base", modifierfactorhashfx::kBase}}},
      {"quantize position",
       &modifierfactorquantizepositionfx::Create,
       {{"step_size", modifierfactorquantizepositionfx::kStep},
        {"offset", modifierfactorquantizepositionfx::kOffset},
        {"quantize_x", modifierfactorquantizepositionfx::kQuantizeX},
        {"quantize_y", modifierfactorquantizepositionfx::kQuantizeY},
        {"quantize_z", modifierfactorquantizepositionfx::kQuantizeZ}}},
      {"range remap",
       &modifierfactorrangeremapfx::Create,
       {{"input_min", modifierfactorrangeremapfx::kInputMin},
        {"input_max", modifierfactorrangeremapfx::kInputMax},
        {"output_min", modifierfactorrangeremapfx::kOutputMin},
        {"output_max", modifierfactorrangeremapfx::kOutputMax},
        {"min_out_of_bounds", modifierfactorrangeremapfx::kMinOutOfBounds},
        {"max_out_of_bounds", modifierfactorrangeremapfx::kMaxOutOfBounds}}},
      {"normal",
       &modifierfactornormalfx::Create,
       {{"direction", modifierfactornormalfx::kDirection},
        {"wrap_around", modifierfactornormalfx::kWrapAround},
        {"modifier_function", modifierfactornormalfx::kModifierFunction},
        {"influence_scope", modifierfactornormalfx::kInfluenceScope}}},
      {"vertex noise",
       &VNoise::Create,
       {{"transforms", 0},
        {"phase", VNoise::kPhase},
        {"noise_scale", VNoise::kNoiseScale},
        {"curve_row", VNoise::kCurveRow},
        {"strength", VNoise::kStrength},
        {"inverse_falloff", VNoise::kInverseFalloff},
        {"position", VNoise::kPosition},
        {"relative_to_modifier", VNoise::kRelativeToModifier},
        {"radius", VNoise::kRadius},
        {"displacement_mode", VNoise::kDisplacementMode},
        {"noise_base", VNoise::kNoiseBase},
        {"absolute_noise", VNoise::kAbsoluteNoise},
        {"influence_scope", VNoise::kInfluenceScope}}},
      {"twist",
       &Twist::Create,
       {{"transforms", 0},
        {"twist_axis", Twist::kTwistAxis},
        {"angle", Twist::kAngle},
        {"position", Twist::kPosition},
        {"blend_position", Twist::kBlendPosition},
        {"radius", Twist::kRadius},
        {"curve_row", Twist::kCurveRow},
        {"inverse_falloff", Twist::kInverseFalloff}}},
      {"displace",
       &Displace::Create,
       {{"normal_displacement", Displace::kNormalDisplacement},
        {"normal_displacement_factor", Displace::kNormalDisplacementFactor},
        {"displacement", Displace::kDisplacement},
        {"displacement_factor", Displace::kDisplacementFactor},
        {"influence_scope", Displace::kInfluenceScope}}},
      {"texture displace",
       &TextureDisplace::Create,
       {{"transforms", 0},
        {"strength", TextureDisplace::kStrength},
        {"noise_base", TextureDisplace::kNoiseBase},
        {"scale", TextureDisplace::kScale},
        {"inverse_falloff", TextureDisplace::kInverseFalloff},
        {"position", TextureDisplace::kPosition},
        {"displacement_mode", TextureDisplace::kDisplacementMode},
        {"radius", TextureDisplace::kRadius},
        {"absolute_value", TextureDisplace::kAbsoluteValue},
        {"curve_row", TextureDisplace::kCurveRow},
        {"material_entry", TextureDisplace::kMaterialEntry},
        {"radial_mapping", TextureDisplace::kRadialMapping},
        {"smooth_displacement", TextureDisplace::kSmoothDisplacement},
        {"mapping_plane", TextureDisplace::kMappingPlane},
        {"unused0", 468},
        {"unused1", 472},
        {"unused2", 476},
        {"orientation", TextureDisplace::kOrientation},
        {"channel", TextureDisplace::kChannel},
        {"mip_level", TextureDisplace::kMipLevel},
        {"amplitude", TextureDisplace::kAmplitude}}},
      {"quantize",
       &Quantize::Create,
       {{"step_size", Quantize::kStep},
        {"factor", Quantize::kFactor},
        {"offset", Quantize::kOffset},
        {"quantize_x", Quantize::kQuantizeX},
        {"quantize_y", Quantize::kQuantizeY},
        {"quantize_z", Quantize::kQuantizeZ}}},
      {"vertex custom",
       &vertexmodifiercustomfx::Create,
       {{"param0", vertexmodifiercustomfx::kParam0},
        {"_pad0", 12},
        {"param1", vertexmodifiercustomfx::kParam1},
        {"_pad1", 28},
        {"param2", vertexmodifiercustomfx::kParam2},
        {"_pad2", 44}},
       &customProgramUsingItsParams},
      {"vertex uv",
       &vertexmodifieruvfx::Create,
       {{"uv_matrix", vertexmodifieruvfx::kUvMatrix},
        {"override_original", vertexmodifieruvfx::kOverrideOriginal},
        {"override_mode", vertexmodifieruvfx::kOverrideMode}}},
      {"vertex gerstner waves",
       &vertexmodifiergerstnerwavesfx::Create,
       {{"transforms", 0},
        {"directions", vertexmodifiergerstnerwavesfx::kDirectionTable},
        {"phase", vertexmodifiergerstnerwavesfx::kPhase},
        {"domain_scale", vertexmodifiergerstnerwavesfx::kDomainScale},
        {"strength", vertexmodifiergerstnerwavesfx::kStrength},
        {"position", vertexmodifiergerstnerwavesfx::kPosition},
        {"_pad0", 956},
        {"_pad1", 960},
        {"wave_length", vertexmodifiergerstnerwavesfx::kWaveLength},
        {"wave_steepness", vertexmodifiergerstnerwavesfx::kWaveSteepness},
        {"wave_octaves", vertexmodifiergerstnerwavesfx::kWaveOctaves},
        {"wave_octave_scale", vertexmodifiergerstnerwavesfx::kWaveOctaveScale}}},
      {"vertex colorize",
       &vertexmodifiercolorizefx::Create,
       {{"color", vertexmodifiercolorizefx::kColor},
        {"alpha", vertexmodifiercolorizefx::kAlpha},
        {"use_gradient", vertexmodifiercolorizefx::kUseGradient},
        {"color_blend", vertexmodifiercolorizefx::kColorBlend},
        {"alpha_blend", vertexmodifiercolorizefx::kAlphaBlend},
        {"gradient_row", vertexmodifiercolorizefx::kGradientRow},
        {"mixing_mode", vertexmodifiercolorizefx::kMixingMode}}},
  };
  // The reference stays valid after the call because it points at the static.
  return classes;
}

// The unique_ptr deletes the node through a ModifierNode pointer when the test scope ends. The
// pair nodes ("b") are therefore freed at the end of each pass of the pair loop.
std::unique_ptr<ModifierNode> makeNode(ComponentCreateFn create, const std::string& name) {
  return std::unique_ptr<ModifierNode>(static_cast<ModifierNode*>(create(name)));
}

// The reflected layout of the struct a block holds as its first member.
struct ReflectedBlock {
  // Set only when a uniform or storage buffer resource carries the searched name.
  bool found = false;
  // True when the match came from the storage-buffer list and false for a uniform buffer. The test
  // compares it with whether the class declares its block as a buffer.
  bool storage = false;
  // Taken from the block's first member (the params struct), not from the block itself, with
  // offsets from their Offset decorations.
  std::vector<std::pair<std::string, uint32_t>> members;  // name, offset
  // The RowMajor decoration of the params struct's member 0. It is checked only for classes whose
  // first field is "local_matrix".
  bool firstMatrixRowMajor = false;
  // Computed by SPIR-V Cross for the params struct, then passed through snippetBufferSize and
  // compared with the byte size of the node's params.
  size_t declaredSize = 0;
  // The first member's own members when it is a struct (the transform block): name, offset,
  // row-major.
  std::vector<std::pair<std::string, uint32_t>> nested;
  // Starts true and is ANDed over every nested member. It only means something when nested is
  // non-empty; otherwise it stays true.
  bool nestedRowMajor = true;
};

// Parses the SPIR-V words with SPIR-V Cross, finds the resource by name among the uniform buffers
// and then the storage buffers, and reflects the struct the block holds first. A name that is not
// found leaves found false and every list empty.
ReflectedBlock reflectBlock(const std::vector<uint32_t>& words, const std::string& blockName) {
  ReflectedBlock out;
  spirv_cross::Compiler compiler(words);
  const spirv_cross::ShaderResources resources = compiler.get_shader_resources();
  // Captures out and compiler by reference, so both calls to scan fill the same result.
  auto scan = [&](const spirv_cross::SmallVector<spirv_cross::Resource>& list, bool storage) {
    for (const spirv_cross::Resource& r : list) {
      // For buffer blocks, SPIR-V Cross reports the block name here, which is what "VM0" and "VM1"
      // are matched against.
      if (r.name != blockName) continue;
      // base_type_id is the block's struct type itself, without the variable's pointer or array
      // wrapping.
      const spirv_cross::SPIRType& block = compiler.get_type(r.base_type_id);
      // The checked layout is the block's member 0. This assumes the spliced block wraps a single
      // params struct.
      const spirv_cross::SPIRType& params = compiler.get_type(block.member_types[0]);
      out.found = true;
      out.storage = storage;
      // This is the size SPIR-V Cross computes from the struct's member offsets and types.
      out.declaredSize = compiler.get_declared_struct_size(params);
      for (uint32_t i = 0; i < params.member_types.size(); ++i)
        out.members.emplace_back(compiler.get_member_name(params.self, i),
                                 compiler.type_struct_member_offset(params, i));
      // Only member 0 is checked for row-major, because only a leading local_matrix is expected to
      // carry it.
      out.firstMatrixRowMajor = compiler.has_member_decoration(params.self, 0, spv::DecorationRowMajor);
      const spirv_cross::SPIRType& first = compiler.get_type(params.member_types[0]);
      // Nested members are collected only when member 0 is itself a struct, that is, the transform
      // block of the "transforms" rows.
      if (first.basetype == spirv_cross::SPIRType::Struct) {
        for (uint32_t i = 0; i < first.member_types.size(); ++i) {
          out.nested.emplace_back(compiler.get_member_name(first.self, i),
                                  compiler.type_struct_member_offset(first, i));
          // Every nested matrix must be row-major. A single column-major member turns the flag
          // false.
          out.nestedRowMajor =
              out.nestedRowMajor && compiler.has_member_decoration(first.self, i, spv::DecorationRowMajor);
        }
      }
    }
  };
  // The uniform buffers are scanned before the storage buffers.
  scan(resources.uniform_buffers, false);
  scan(resources.storage_buffers, true);
  return out;
}

class ModifierSpliceTest : public ModifierShaderTest {
 protected:
  // The flat surface material with the records spliced into both stages, as the mesh renderer
  // splices its "vm" and "fm" inputs.
  ShaderProgram* surfaceProgram(const std::vector<Resource*>& records) {
    // Kept separate because the two stages may receive different splices. In a mixed list,
    // fragment stays default-constructed.
    ModifierCodeBlocks vertex, fragment;
    // Every record goes into the vertex stage, factors included, whether or not the list also
    // holds vertex modifiers.
    injectVertexModifiers(records, &vertex);
    // Vertex modifiers reach the vertex stage only (the renderer's "vm" input); a list of factors
    // alone goes to both stages, as on its "fm" input.
    const bool factorsOnly = std::all_of(records.begin(), records.end(),
                                         [](const Resource* r) { return r->type == ResourceType_ModifierFactor; });
    // For example, a factor paired with a vertex modifier makes a mixed list, so the fragment
    // stage gets no splice and the test reads the vertex SPIR-V instead.
    if (factorsOnly) injectModifierFactors(records, 0, &fragment);
    // This is an EXPECT, so compilation is still attempted and its error is reported as well.
    EXPECT_FALSE(vertex.failed || fragment.failed);
    // The four INLINE_ defines carry the spliced params and transform code for each stage into the
    // surface material's two shader files.
    ShaderProgram* program =
        shaderProgramFromFiles("shaders/materials/0texture.vsh", "shaders/materials/0texture.fsh",
                               {{"MATERIAL_PROPERTIES_BINDING", "1"},
                                {"DEFERRED_PASS", "1"},
                                {"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", vertex.paramsBlock},
                                {"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", vertex.transformBlock},
                                {"INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK", fragment.paramsBlock},
                                {"INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK", fragment.transformBlock}});
    // Kept in the fixture's programs list, and the caller receives only the raw pointer.
    programs.push_back(program);
    return program;
  }
};

}  // namespace

// For every class, the test checks that the class compiles alone with the reflected VM0 matching
// its row, and then that it compiles with a second record and that VM1 exists.
TEST_F(ModifierSpliceTest, EveryClassSplicesAndItsBlockMatchesTheWriter) {
  const std::vector<SplicedClass>& classes = splicedClasses();
  for (size_t k = 0; k < classes.size(); ++k) {
    const SplicedClass& c = classes[k];
    SCOPED_TRACE(c.label);
    // The tested node is named "a" and its partner "b". The blocks themselves are looked up by
    // position in the record list, VM0 for the first and VM1 for the second.
    auto node = makeNode(c.create, "a");
    if (c.prepare) c.prepare(node.get());
    // Vertex modifiers are spliced only into the vertex stage, so their block is reflected from
    // the vertex SPIR-V. Factors are read from the fragment SPIR-V.
    const bool vertexOnly = node->record->type == ResourceType_VertexModifier;
    // Returns a reference into the program's output, which stays alive through the fixture's
    // programs list.
    auto stageWords = [&](const ShaderProgram* program) -> const std::vector<uint32_t>& {
      return vertexOnly ? program->vertex->output.words : program->fragment->output.words;
    };
    {
      // An ASSERT failure here ends the whole test, so later classes are not checked.
      ShaderProgram* alone = surfaceProgram({node->record});
      ASSERT_EQ(alone->error, 0u) << "alone";
      const ReflectedBlock block = reflectBlock(stageWords(alone), "VM0");
      ASSERT_TRUE(block.found);
      // The expected kind comes from the declarations text: a storage buffer is expected exactly
      // when the text contains ") buffer {Name}".
      EXPECT_EQ(block.storage, node->modifierClass.declarations.find(") buffer {Name}") != std::string::npos);
      // Asserted first so that the pairwise loop never indexes past the reflected list.
      ASSERT_EQ(block.members.size(), c.fields.size());
      for (size_t i = 0; i < c.fields.size(); ++i) {
        EXPECT_EQ(block.members[i].first, c.fields[i].first) << i;
        EXPECT_EQ(block.members[i].second, c.fields[i].second) << c.fields[i].first;
      }
      // The declared struct size, passed through snippetBufferSize, must not exceed the bytes the
      // node allocates for its params.
      EXPECT_LE(snippetBufferSize(uint32_t(block.declaredSize)), node->params->size)
          << "the buffer covers the whole struct";
      // Applies to the noise, distance plane and distance radial rows, whose block starts with a
      // matrix that must be row-major.
      if (std::string(c.fields[0].first) == "local_matrix") {
        EXPECT_TRUE(block.firstMatrixRowMajor);
      }
      // Applies to the vertex noise, twist, texture displace and vertex gerstner waves rows, which
      // lead with the shared transform block at offset 0.
      if (std::string(c.fields[0].first) == "transforms") {
        using B = ModifierTransformBlock;
        const std::vector<std::pair<std::string, uint32_t>> want = {
            {"inverse_world", B::kInverseWorld}, {"world", B::kWorld},       {"local", B::kLocal},
            {"inverse_local", B::kInverseLocal}, {"relative", B::kRelative}, {"inverse_relative", B::kInverseRelative}};
        // The vector comparison checks names and offsets together, in the order listed.
        EXPECT_EQ(block.nested, want);
        EXPECT_TRUE(block.nestedRowMajor);
        // For example, in the vertex noise row "phase" must sit exactly at kBytes, directly after
        // the transform block.
        EXPECT_EQ(block.members[1].second, B::kBytes) << "the fields follow the transform block";
      }
    }
    // With itself and with the next class: both blocks, both includes once.
    const SplicedClass& next = classes[(k + 1) % classes.size()];
    // Pairing the class with itself gives two records of the same class in one program. Each one
    // must still get its own block.
    for (const SplicedClass* second : {&c, &next}) {
      SCOPED_TRACE(std::string("with ") + second->label);
      auto other = makeNode(second->create, "b");
      if (second->prepare) second->prepare(other.get());
      // node comes first, so its block is VM0 and the partner's is VM1.
      ShaderProgram* pair = surfaceProgram({node->record, other->record});
      EXPECT_EQ(pair->error, 0u) << "pair";
      // If either record is a vertex modifier, the list is not factors-only, so the fragment stage
      // gets nothing and VM1 is looked for in the vertex stage.
      const bool pairVertexOnly = vertexOnly || other->record->type == ResourceType_VertexModifier;
      EXPECT_TRUE(
          reflectBlock(pairVertexOnly ? pair->vertex->output.words : pair->fragment->output.words, "VM1").found);
    }
  }
}

// The partition includes in a small compute program that reaches every helper.
TEST_F(ModifierShaderTest, PartitionIncludesCompile) {
  // Both branches of the ternary give 0, so face is always 0. The comparison exists only so that
  // raytrace_face_count is called. Writing every result to includes_out keeps each helper call in
  // the program.
  ShaderProgram* program = computeProgram("partition_includes", R"(#version 460
layout(local_size_x = 1) in;
#include <shaders/geometry_partitioning/raytrace_buffers.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
layout(std430) writeonly buffer IncludesOut { vec4 includes_out[]; };
void main() {
  uint seed = 7u;
  uint face = raytrace_face_count() > 0u ? 0u : 0u;
  vec3 a, b, c;
  raytrace_face_world_vertices(face, a, b, c);
  includes_out[0] = vec4(raytrace_face_normal(face), raytrace_face_area(face));
  includes_out[1] = vec4(raytrace_random_point_on_face(face, seed), raytrace_random(seed));
  includes_out[2] = vec4(raytrace_closest_point_on_triangle(vec3(1.0), a, b, c), 0.0);
}
)");
  // The program is only compiled. It is never bound or dispatched.
  EXPECT_EQ(program->error, 0u);
}

// The point of a triangle nearest to a point, and random points on it, against answers worked out
// by hand: each Voronoi region of the triangle (0,0,0), (2,0,0), (0,2,0).
TEST_F(ModifierShaderTest, ClosestPointAndRandomPointOnATriangle) {
  // A single group of 8 invocations. Slots 0 to 7 of the output hold the closest points and slots
  // 8 to 15 hold the random points. Each invocation seeds with i * 977 + 1, so the eight seeds
  // differ.
  ShaderProgram* program = computeProgram("closest_point", R"(#version 460
layout(local_size_x = 8) in;
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
layout(std430) readonly buffer ClosestIn { vec4 closest_in[]; };
layout(std430) writeonly buffer ClosestOut { vec4 closest_out[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  vec3 a = vec3(0.0), b = vec3(2.0, 0.0, 0.0), c = vec3(0.0, 2.0, 0.0);
  closest_out[i] = vec4(raytrace_closest_point_on_triangle(closest_in[i].xyz, a, b, c), 0.0);
  uint seed = i * 977u + 1u;
  vec3 r = raytrace_random_point_on_triangle(a, b, c, seed);
  closest_out[8 + i] = vec4(r, raytrace_random(seed));
}
)");
  ASSERT_EQ(program->error, 0u);
  // Each row fills x, y and z, leaving w at 0. The cases are the interior of the triangle (its z
  // dropped), the vertices a, b and c, the edges ab and ac, and edge bc: (2,2,0) projects onto x +
  // y = 2 at (1,1,0).
  const float in[8][4] = {{0.5f, 0.5f, 3}, {-1, -1, 0}, {3, -1, 0}, {-1, 3, 1},
                          {1, -1, 0},      {-1, 1, 0},  {2, 2, 0},  {0.2f, 0.3f, -5}};
  const float want[8][3] = {{0.5f, 0.5f, 0}, {0, 0, 0}, {2, 0, 0}, {0, 2, 0},
                            {1, 0, 0},       {0, 1, 0}, {1, 1, 0}, {0.2f, 0.3f, 0}};
  GpuBuffer* inBuffer = gpubufferCreate("ClosestIn", sizeof in);
  // 16 vec4 values of 16 bytes each make 256 bytes: 8 closest points, then 8 random points.
  GpuBuffer* outBuffer = gpubufferCreate("ClosestOut", 16 * 16);
  buffers.push_back(inBuffer);
  buffers.push_back(outBuffer);
  gpubufferUpdate(inBuffer, 0, sizeof in, in);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set;
    // The keys are the block names declared in the compute source, ClosestIn and ClosestOut.
    set["ClosestIn"] = BufferBinding::whole(inBuffer);
    set["ClosestOut"] = BufferBinding::whole(outBuffer);
    BindBuffers(context, set);
    // One group of local_size_x = 8 invocations covers all 8 input rows.
    ASSERT_TRUE(Dispatch(context, 1, 1, 1));
    BarrierUsedResources(context);
    EndRender(context);
  }
  // The whole output buffer is read back after the render block has ended.
  const std::vector<uint8_t> bytes = gpu_read_buffer(outBuffer, 0, 16 * 16);
  float out[16][4];
  std::memcpy(out, bytes.data(), sizeof out);
  // Only xyz is compared. The closest-point rows write 0 into w.
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[i][k], want[i][k], 1e-5f) << "case " << i << " axis " << k;
  // The triangle is the set x ≥ 0, y ≥ 0, x + y ≤ 2 in the plane z = 0, so these bounds test that
  // each random point lies inside it. The w component, from raytrace_random, must fall in [0, 1).
  for (int i = 8; i < 16; ++i) {
    EXPECT_GE(out[i][0], 0.0f);
    EXPECT_GE(out[i][1], 0.0f);
    EXPECT_LE(out[i][0] + out[i][1], 2.0f + 1e-5f) << "inside the triangle";
    // An exact match is possible because all three corners have z = 0.
    EXPECT_EQ(out[i][2], 0.0f);
    EXPECT_GE(out[i][3], 0.0f);
    EXPECT_LT(out[i][3], 1.0f);
  }
}

// ---- factors evaluated on the GPU -------------------------------------------------------

namespace {
// Processes the node and runs its draw item once with its own transform (an unparented node
// feeding no renderer) in that pass.
void drawOnce(ModifierNode* node, Renderer::Pass pass) {
  // Collects the draw items that Process adds, and the test then requires exactly one.
  RenderRegistry registry;
  node->Process(&registry, nullptr);
  ASSERT_EQ(registry.passes.size(), 1u);
  // A copy of the pass matrix, so its address can be passed to the callback as the world
  // transform.
  const Matrix world = registry.passes[0].matrix;
  registry.passes[0].callback(nullptr, &world, pass, frameContextOfGlobals());
}
}  // namespace

class ModifierRunTest : public ModifierShaderTest {
 protected:
  void SetUp() override {
    ModifierShaderTest::SetUp();
    // Every test starts from reset atlas rows. CurveRowMinusOneIsTheIdentity relies on this,
    // because it asserts that its single node gets row 0.
    curveAtlasResetRows();
  }
  void TearDown() override {
    // Runs before the base TearDown.
    debugDrawClear();
    ModifierShaderTest::TearDown();
  }
};

// The plane with "Range" 2: 0 on the plane, 0.5 one unit above, 1 from two units on; below the
// plane 0 unless mirrored; repeated every range; reversed when inverted.
TEST_F(ModifierRunTest, DistancePlaneAlongZ) {
  // Each position varies only in z. For the plain case with range 2: z = 0.5 gives 0.25, z = 1
  // gives 0.5, and z = 2 and beyond give 1.
  const std::vector<Vector> row = positionsAlongZ({-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, 3.0f, 5.0f});
  const struct {
    const char* label;
    float inverse, mirror, repeat;
    std::vector<float> want;
  } cases[] = {
      {"plain", 0, 0, 0, {0.0f, 0.0f, 0.25f, 0.5f, 1.0f, 1.0f, 1.0f}},
      {"inverted", 1, 0, 0, {1.0f, 1.0f, 0.75f, 0.5f, 0.0f, 0.0f, 0.0f}},
      {"mirrored", 0, 1, 0, {0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 1.0f, 1.0f}},
      {"repeated", 0, 0, 1, {0.0f, 0.0f, 0.25f, 0.5f, 0.0f, 0.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto plane = makeNode(&modifierfactordistanceplanefx::Create, "plane");
    auto* p = static_cast<modifierfactordistanceplanefx*>(plane.get());
    p->range.value[0] = 2.0f;
    p->inverseFalloff.value[0] = c.inverse;
    p->mirrorDomain.value[0] = c.mirror;
    p->repeatDomain.value[0] = c.repeat;
    // Drawn after the settings change and before the block is read, so the curve row checked next
    // is the one the block holds after this run.
    drawOnce(plane.get(), Renderer::Deferred);
    // Reads the int32 at kCurveRow straight from the node's block bytes. A value of 0 or more
    // means an atlas row is in use, and -1 is the identity case tested below.
    EXPECT_GE(*reinterpret_cast<const int32_t*>(plane->Block() + modifierfactordistanceplanefx::kCurveRow), 0)
        << "the curve is sampled from the atlas";
    const std::vector<float> got = runFactors({plane->record}, row, 0.3f);
    ASSERT_EQ(got.size(), row.size());
    for (size_t i = 0; i < row.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 2e-3f) << "z = " << row[i].z;
  }
}

// Curve row -1 (a full atlas) is the identity: the atlas is not read, even when row 0 holds a
// curve that is 1 everywhere.
TEST_F(ModifierRunTest, CurveRowMinusOneIsTheIdentity) {
  auto plane = makeNode(&modifierfactordistanceplanefx::Create, "plane");
  auto* p = static_cast<modifierfactordistanceplanefx*>(plane.get());
  // A curve that is 1 everywhere, so any read from the atlas would show as 1 instead of the raw
  // distance.
  p->falloffCurve.curve->points = {{0.0f, 1.0f}, {1.0f, 1.0f}};
  drawOnce(plane.get(), Renderer::Deferred);
  ASSERT_EQ(*reinterpret_cast<const int32_t*>(plane->Block() + modifierfactordistanceplanefx::kCurveRow), 0);
  const std::vector<Vector> row = positionsAlongZ({0.0f, 0.25f, 0.75f, 1.0f});
  const std::vector<float> sampled = runFactors({plane->record}, row, 0.0f);
  ASSERT_EQ(sampled.size(), row.size());
  for (float v : sampled) EXPECT_NEAR(v, 1.0f, 1e-3f) << "row 0 holds the constant curve";

  // The -1 is written into the block and uploaded, with no drawOnce afterwards, so the next run
  // uses exactly the value written here.
  plane->PutInt(modifierfactordistanceplanefx::kCurveRow, -1);
  plane->UploadBlock();
  const std::vector<float> identity = runFactors({plane->record}, row, 0.0f);
  ASSERT_EQ(identity.size(), row.size());
  // With the curve skipped, each output equals its z. For example, z = 0.75 now gives 0.75, where
  // the constant curve gave 1.
  for (size_t i = 0; i < row.size(); ++i) EXPECT_FLOAT_EQ(identity[i], row[i].z);
}

// The radial node with "Radius" 2: 0 at the centre, 0.5 at one unit, 1 from two units; repeating
// along z brings the next cell's centre back to 0.
TEST_F(ModifierRunTest, DistanceRadialAlongZ) {
  auto radial = makeNode(&modifierfactordistanceradialfx::Create, "radial");
  auto* r = static_cast<modifierfactordistanceradialfx*>(radial.get());
  // Radius is set on all three axes, so the falloff is the same along z as along the other axes.
  for (int k = 0; k < 3; ++k) r->radius.value[k] = 2.0f;
  const std::vector<Vector> row = positionsAlongZ({0.0f, 1.0f, 2.0f, 3.0f, 4.0f});
  drawOnce(radial.get(), Renderer::Geometry);
  std::vector<float> got = runFactors({radial->record}, row, 0.0f);
  const float want[] = {0.0f, 0.5f, 1.0f, 1.0f, 1.0f};
  ASSERT_EQ(got.size(), row.size());
  for (size_t i = 0; i < row.size(); ++i) EXPECT_NEAR(got[i], want[i], 2e-3f) << "z = " << row[i].z;

  r->repeatZ.value[0] = 1.0f;
  // Drawn again so that the changed repeat setting reaches the node's block before the second run.
  drawOnce(radial.get(), Renderer::Geometry);
  got = runFactors({radial->record}, row, 0.0f);
  // The cells repeat every 4 units, twice the radius. z = 3 is one unit from the next centre,
  // giving 0.5, and z = 4 is that centre, giving 0.
  const float repeated[] = {0.0f, 0.5f, 1.0f, 0.5f, 0.0f};
  ASSERT_EQ(got.size(), row.size());
  for (size_t i = 0; i < row.size(); ++i) EXPECT_NEAR(got[i], repeated[i], 2e-3f) << "z = " << row[i].z;
}

// Noise over a grid: finite, varying, within offset .. offset + scale; "Multiply" combines it
// with the incoming factor.
TEST_F(ModifierRunTest, NoiseIsFiniteVariesAndStaysInItsRange) {
  std::vector<Vector> grid;
  // 8 × 8 × 4 = 256 points.
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y)
      for (int z = 0; z < 4; ++z) grid.push_back({x * 0.37f - 1.3f, y * 0.41f, z * 0.53f - 0.7f});
  const struct {
    float scale, offset;
    int function;
    float incoming;
    float low, high;  // what the result must stay within
  } cases[] = {
      {1.0f, 0.0f, ModifierFunction_Keep, 0.25f, 0.0f, 1.0f},
      {4.0f, -3.0f, ModifierFunction_Override, 0.25f, -3.0f, 1.0f},
      {1.0f, 0.0f, ModifierFunction_Multiply, -2.0f, -2.0f, 0.0f},
  };
  for (const auto& c : cases) {
    // The function enum is printed as its integer value.
    SCOPED_TRACE(c.function);
    auto noise = makeNode(&modifierfactornoisefx::Create, "noise");
    auto* n = static_cast<modifierfactornoisefx*>(noise.get());
    n->valueScale.value[0] = c.scale;
    n->valueOffset.value[0] = c.offset;
    n->modifierFunction.value[0] = float(c.function);
    drawOnce(noise.get(), Renderer::Deferred);
    const std::vector<float> got = runFactors({noise->record}, grid, c.incoming);
    ASSERT_EQ(got.size(), grid.size());
    const auto [lo, hi] = std::minmax_element(got.begin(), got.end());
    for (float v : got) {
      ASSERT_TRUE(std::isfinite(v));
      EXPECT_GE(v, c.low);
      EXPECT_LE(v, c.high);
    }
    // The spread must exceed 20% of the allowed width. For the Override case, that width is 4, so
    // the spread must be more than 0.8.
    EXPECT_GT(*hi - *lo, 0.2f * std::fabs(c.high - c.low)) << "the noise varies";
  }
}

// Factors run in link order, each reading the previous result ("Add" on top of a plane).
TEST_F(ModifierRunTest, ChainedFactorsCombineInLinkOrder) {
  auto plane = makeNode(&modifierfactordistanceplanefx::Create, "plane");
  auto radial = makeNode(&modifierfactordistanceradialfx::Create, "radial");
  // Add makes the radial result sum with the plane's result, instead of the default combination.
  static_cast<modifierfactordistanceradialfx*>(radial.get())->modifierFunction.value[0] = ModifierFunction_Add;
  drawOnce(plane.get(), Renderer::Deferred);
  drawOnce(radial.get(), Renderer::Geometry);
  const std::vector<Vector> row = positionsAlongZ({0.0f, 0.5f, 1.0f});
  // The plane comes first in the list, so the radial factor reads the plane's output as its
  // incoming value.
  const std::vector<float> got = runFactors({plane->record, radial->record}, row, 0.0f);
  // For example, z = 0.5 gives 0.5 from the plane plus 0.5 from the radial factor, which is 1. The
  // tolerance is wider than in the single-factor tests because two sampled values add up.
  const float want[] = {0.0f, 1.0f, 2.0f};  // plane z, plus radial |z|
  ASSERT_EQ(got.size(), row.size());
  for (size_t i = 0; i < row.size(); ++i) EXPECT_NEAR(got[i], want[i], 3e-3f) << "z = " << row[i].z;
}
