#pragma once
// The start of every GPU benchmark: run from the repository root (where `needed`, a file the
// benchmark's programs read, is found), it turns console logging off, brings the device and the
// pipeline cache up once in the process, and makes "assets/" the asset base with a fresh shader
// cache folder. False when `needed` is not there: the benchmark then skips with REQUIRE_SETUP.
#include <filesystem>

#include "engine/api/grd_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/shaders/shader_compile.h"

inline bool benchGpuUp(const char* needed) {
  if (!std::filesystem::exists(needed)) return false;
  consoleLogging = false;
  if (!gfxReady()) {
    SetupVulkan(VulkanSetupOptions{});
    grdPipelinesInstall();
  }
  dataSetBasePath("assets/");
  shaderResetCacheFolder();
  return true;
}
