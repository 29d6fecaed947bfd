// Builds the fixture programs in the asset folder given as the first argument and writes, to the
// file given as the second, how often the compiler ran and a canonical text of every stage.
// Run twice by the cache tests: the second process must find everything on disk.
#include <cstdio>
#include <string>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/shaders/shader.h"
#include "shader_describe.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  consoleLogging = false;
  log_reset((std::string(argv[2]) + ".log").c_str());
  dataSetBasePath(argv[1]);
  ShaderProgram* graphics = shaderProgramFromFiles("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "3"}});
  ShaderProgram* compute = shaderProgramCompute("shaders/fill.comp", {});
  std::string text;
  for (const ShaderStage* s : {graphics->vertex.get(), graphics->fragment.get(), compute->compute.get()})
    text += s->path + " error " + std::to_string(s->error) + "\n" + describe_output(s->output);
  text = "compiler_invocations " + std::to_string(shaderCompilerInvocations) + "\n" + text;
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 3;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  shaderProgramRelease(graphics);
  shaderProgramRelease(compute);
  return 0;
}
