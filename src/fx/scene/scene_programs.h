#pragma once
// The programs and targets the scene player and its nodes share across the process, in one
// record beside the renderer's (rendererShared, engine/renderer/renderer_shared.h). Each is built
// on first use by the code that needs it; sceneProgramsRelease frees them all and resets the
// record, so the next use builds them again.
struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

struct ScenePrograms {
  // ---- scene player (scenePlayerSharedProgramsInit) ----
  ShaderProgram* sceneBackgroundProgram = nullptr;  // basic_background_defered.comp
  ShaderProgram* sceneFetchProgram = nullptr;       // fetch_material_for_position.comp
  bool scenePlayerProgramsBuilt = false;

  // ---- voxelization node (built by the first node that needs them) ----
  ShaderProgram* voxelCopyProgram = nullptr;    // copy_voxel_color_to_texture.comp
  ShaderProgram* voxelMipProgram = nullptr;     // voxel_texture_build_mips.comp
  ShaderProgram* voxelBounceProgram = nullptr;  // raytrace_voxel_gi_bounce.comp (built, never dispatched)

  // ---- shadow map capture node ----
  ShaderProgram* maskProgram = nullptr;                 // copy_depth_to_mask.comp, built by the first node
  ShaderProgram* copyDepthProgram = nullptr;            // "shadowmapcapturefx:CopyDepth"
  GFXAPI::Framebuffer* copyDepthFramebuffer = nullptr;  // "shadowmapcapturefx:CopyDepth", depth set per copy
};

extern ScenePrograms scenePrograms;

// Frees every program and framebuffer in the record (with no frame in flight) and resets it.
void sceneProgramsRelease();
