#pragma once
// The start of every GPU benchmark: run from the repository root (where `needed`, a file the
// benchmark's programs read, is found), it turns console logging off, brings the device and the
// pipeline cache up once in the process, and makes "assets/" the asset base with a fresh shader
// cache folder. False when `needed` is not there: the benchmark then skips with REQUIRE_SETUP.
#include <cstdio>
#include <filesystem>
#include <string>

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

// benchGpuUp for benchmarks that bring a shader of their own: the asset base is a fresh copy of
// "assets/shaders" in the temporary folder `folder` with `text` written beside them as
// "shaders/<shaderName>", so nothing is written into assets/; the log goes to that folder.
inline bool benchGpuUpBesideShaders(const char* needed, const char* folder, const char* shaderName, const char* text) {
  namespace fs = std::filesystem;
  if (!fs::exists(needed)) return false;
  const fs::path dir = fs::temp_directory_path() / folder;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy("assets/shaders", dir / "shaders", fs::copy_options::recursive);
  std::FILE* f = std::fopen((dir / "shaders" / shaderName).c_str(), "w");
  if (!f) return false;
  const bool written = std::fputs(text, f) >= 0;
  if (std::fclose(f) != 0 || !written) return false;
  consoleLogging = false;
  log_reset((dir / "app_log.txt").c_str());
  if (!gfxReady()) {
    SetupVulkan(VulkanSetupOptions{});
    grdPipelinesInstall();
  }
  dataSetBasePath((dir.string() + "/").c_str());
  shaderResetCacheFolder();
  return true;
}
