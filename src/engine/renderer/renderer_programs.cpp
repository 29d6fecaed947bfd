// The renderer's own programs, by their stage files and defines.
#include "engine/renderer/renderer_programs.h"

#include <array>

namespace {
// The vertex stage shared by the three graphics programs that do not use basic_defered.vsh:
// DownsampleDepth, CopyRtToStencil and PictureUpscale.
constexpr const char* kCompositeVertex = "shaders/basic_composite.vsh";
// One source built as several programs: each define has an entry function's name expand to main,
// so the preprocessor turns that function into the program's entry point; five programs come from
// this file.
constexpr const char* kPartitionShader = "shaders/geometry_partitioning/raytrace_partition_geometry.comp";
constexpr const char* kBinningShader = "shaders/geometry_partitioning/raytrace_partition_binning.comp";
// The same scheme gives the three indirect-argument builders, one per entry function.
constexpr const char* kIndirectShader = "shaders/materials/commons_indirect.glsl";

using Table = std::array<ProgramDesc, size_t(RendererProgram::Count)>;

// Fills one slot per enumerator below Count; all 28 are set, and a slot left out would stay a
// default ProgramDesc.
Table makeTable() {
  Table t;
  // The slot is chosen by the enumerator's value, so the order of the calls below does not matter.
  auto set = [&t](RendererProgram which, ProgramDesc desc) { t[size_t(which)] = std::move(desc); };
  set(RendererProgram::DeferredLight,
      programDescGraphics("shaders/basic_defered.vsh", "shaders/deferred/basic_multilight_defered.fsh"));
  set(RendererProgram::DeferredLightArea,
      programDescGraphics("shaders/basic_defered.vsh", "shaders/deferred/basic_multilight_defered.fsh",
                          {{"AREA_LIGHTS", "1"}}));
  set(RendererProgram::DownsampleDepth, programDescGraphics(kCompositeVertex, "shaders/deferred/downsample_depth.fsh"));
  set(RendererProgram::Composite, programDescCompute("shaders/deferred/composite.fsh"));
  set(RendererProgram::CompositeSimple,
      programDescCompute("shaders/deferred/composite.fsh", {{"COMPOSITE_SIMPLE", "1"}}));
  set(RendererProgram::TaaResolve, programDescCompute("shaders/deferred/taa_resolve.comp"));
  set(RendererProgram::CopyRtToStencil,
      programDescGraphics(kCompositeVertex, "shaders/deferred/copy_rt_to_stencil.fsh"));
  set(RendererProgram::VolumetricFog, programDescCompute("shaders/deferred/basic_volumetric_fog_defered.comp"));
  set(RendererProgram::GtaoDepthMip, programDescCompute("shaders/deferred/gtao_depth_mip_chain.comp"));
  set(RendererProgram::Gtao, programDescCompute("shaders/deferred/gtao.comp"));
  set(RendererProgram::VoxelLighting, programDescCompute("shaders/deferred/basic_voxellight_defered.comp"));
  set(RendererProgram::BuildDrawElementsIndirect,
      programDescCompute(kIndirectShader, {{"MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER", "main"}}));
  set(RendererProgram::BuildDrawArraysIndirect,
      programDescCompute(kIndirectShader, {{"MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER", "main"}}));
  set(RendererProgram::BuildDispatchIndirect,
      programDescCompute(kIndirectShader, {{"MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER", "main"}}));
  set(RendererProgram::PartitionDrawIndirect,
      programDescCompute(kPartitionShader, {{"mainGenerateDrawIndirectCommands", "main"}}));
  set(RendererProgram::PartitionSubmitProlog,
      programDescCompute(kPartitionShader, {{"mainSubmitSurfaceProlog", "main"}}));
  set(RendererProgram::PartitionSubmit, programDescCompute(kPartitionShader, {{"mainSubmitSurface", "main"}}));
  set(RendererProgram::PartitionSurfaceBounds,
      programDescCompute(kPartitionShader, {{"mainCalculateBoundingBoxForSurface", "main"}}));
  set(RendererProgram::PartitionFinalizeBounds,
      programDescCompute(kPartitionShader, {{"mainFinalizeBoundingBox", "main"}}));
  set(RendererProgram::PartitionAllocateCells,
      programDescCompute("shaders/geometry_partitioning/raytrace_allocate_cells.comp",
                         {{"mainAllocateMemoryForCells", "main"}}));
  set(RendererProgram::PartitionClearRegion,
      programDescCompute("shaders/geometry_partitioning/raytrace_allocate_cells.comp", {{"mainClearRegion", "main"}}));
  set(RendererProgram::PartitionBinPrepare, programDescCompute(kBinningShader, {{"mainBinPrepare", "main"}}));
  set(RendererProgram::PartitionBinSize, programDescCompute(kBinningShader, {{"mainBinSize", "main"}}));
  set(RendererProgram::PartitionBinScan, programDescCompute(kBinningShader, {{"mainBinScan", "main"}}));
  set(RendererProgram::PartitionBinCount,
      programDescCompute(kBinningShader, {{"mainBinFaces", "main"}, {"PARTITION_BIN_COUNTING", "1"}}));
  set(RendererProgram::PartitionBinFill, programDescCompute(kBinningShader, {{"mainBinFaces", "main"}}));
  set(RendererProgram::Skinning, programDescCompute("shaders/materials/geom_apply_skinning.comp"));
  set(RendererProgram::PictureUpscale, programDescGraphics(kCompositeVertex, "shaders/picture_upscale.fsh"));
  return t;
}

// Built on the first call and then reused for the rest of the process; later calls only return it.
const Table& table() {
  static const Table t = makeTable();
  return t;
}
}  // namespace

// Callers pass a value below Count: the index goes into the array unchecked.
const ProgramDesc& rendererProgramDesc(RendererProgram which) { return table()[size_t(which)]; }

// Every request goes through the library, which builds the program or hands back the one it holds.
ShaderProgram* rendererProgram(RendererProgram which) { return programLibraryGet(rendererProgramDesc(which)); }

// Prewarms by position, not by a list: every program up to and including BuildDispatchIndirect is
// built, and everything declared after it waits for its first request.
void rendererProgramsPrewarm() {
  // BuildDispatchIndirect is 13, so the loop builds 14 programs (0 to 13). A program that must be
  // prewarmed has to be declared before it, and reordering the enum changes what gets prewarmed.
  for (int i = 0; i <= int(RendererProgram::BuildDispatchIndirect); ++i) rendererProgram(RendererProgram(i));
}
