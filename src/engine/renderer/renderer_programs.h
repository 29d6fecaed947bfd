#pragma once
// The renderer's own programs: the stage files and defines of each, and the program itself from
// the program library (engine/pipeline/program_library.h), built on first request or by the
// prewarm of the renderer's list (rendererProgramsPrewarm, which creating the shared targets
// calls). They are the library's: rebuilt in place by hot reload, never released here.
//
// The variants a frame picks by its settings (light lists, volume costs, composite inputs) are
// asked of the library by their passes with their own defines.
#include "engine/pipeline/program_library.h"

enum class RendererProgram : int {
  DeferredLight,      // the light pass
  DeferredLightArea,  // the light pass with AREA_LIGHTS, for a light list that holds an area light
  DownsampleDepth,
  Composite,        // the composite reading every input, with the debug views
  CompositeSimple,  // the same without the debug views
  TaaResolve,
  CopyRtToStencil,
  VolumetricFog,
  GtaoDepthMip,
  Gtao,
  VoxelLighting,
  BuildDrawElementsIndirect,  // the indirect-argument builders (indirect_builders.h)
  BuildDrawArraysIndirect,
  BuildDispatchIndirect,
  PartitionDrawIndirect,  // the ray-trace partition's entries (raytrace/partition.h)
  PartitionSubmitProlog,
  PartitionSubmit,
  PartitionSurfaceBounds,
  PartitionFinalizeBounds,
  PartitionAllocateCells,
  PartitionClearRegion,  // the clear of the grid's region a frame remakes
  PartitionBinPrepare,   // the binning of the faces into the cells
  PartitionBinSize,
  PartitionBinScan,
  PartitionBinCount,
  PartitionBinFill,
  Skinning,
  PictureUpscale,  // the presented picture brought up to the presented size (picture_scale.h)
  Count
};

// The files and defines of a renderer program.
const ProgramDesc& rendererProgramDesc(RendererProgram which);
// The library's program for it (never null; a failed build has error 1).
ShaderProgram* rendererProgram(RendererProgram which);
// Builds the programs every renderer draws with (the light pass, depth preparation, composite,
// resolve, volumes and the indirect-argument builders); what only some shows use (the partition,
// skinning) is built on its first request.
void rendererProgramsPrewarm();
