#include "engine/shaders/shader_files.h"

#include <cstdlib>

#include "engine/core/data.h"
#include "engine/core/poll.h"
#include "engine/shaders/shader.h"

static bool take_block(char* block, size_t size, std::string& out) {
  if (!block) return false;
  out.assign(block, size);
  std::free(block);
  return true;
}

bool shaderReadDataFile(const std::string& path, std::string& out) {
  size_t size = 0;
  char* block = dataLoadFile(path, &size);
  return take_block(block, size, out);
}

bool shaderReadFileAbsolute(const std::string& path, std::string& out) {
  size_t size = 0;
  char* block = dataLoadFileAbsolute(path, &size);
  return take_block(block, size, out);
}

std::string shaderAssetBase() { return assetBasePath; }

bool shaderWatchPath(const std::string& path, ShaderProgram* program) {
  return resRegister(path, shaderReloadCallback, program);
}

void shaderUnwatchPath(const std::string& path, ShaderProgram* program) {
  resUnregister(path, shaderReloadCallback, program);
}
