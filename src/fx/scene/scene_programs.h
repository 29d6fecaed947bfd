#pragma once
// The targets the scene player and its nodes share across the process, in one record beside the
// renderer's (rendererShared, engine/renderer/renderer_shared.h). Each is made on first use by the
// code that needs it; sceneProgramsRelease frees them all and resets the record, so the next use
// makes them again. Their programs are the program library's (engine/pipeline/program_library.h).
namespace GFXAPI {
struct Framebuffer;
}

struct ScenePrograms {
  // ---- shadow map capture node ----
  GFXAPI::Framebuffer* copyDepthFramebuffer = nullptr;  // "shadowmapcapturefx:CopyDepth", depth set per copy
};

extern ScenePrograms scenePrograms;

// Frees every framebuffer in the record (with no frame in flight) and resets it.
void sceneProgramsRelease();
