// The program countdown of the nodes whose shader is typed as text.
#include "fx/common/program_countdown.h"

#include <string>

#include "engine/graph/graph_walks.h"
#include "engine/shaders/shader.h"

void programCountdownEdited(int& countdown, bool keepDueBuild) {
  // With keepDueBuild, a countdown of 1 stays 1, so the first build is not put off.
  if (keepDueBuild && countdown == 1) return;
  countdown = kProgramRebuildDelay;
}

bool programCountdownStep(int& countdown, bool hasProgram) {
  // For example, countdown 2 with a program builds nothing and drops to 1; the next step builds
  // and leaves 0. A countdown of 0 with a program stays 0 and never builds.
  const bool build = countdown == 1 || !hasProgram;
  if (build) countdown = 0;
  if (countdown > 0) --countdown;
  return build;
}

bool programBuilt(const ShaderProgram* program) { return program && !program->error; }

void programReportBuildStatus(EngineComponent* component, const ShaderProgram* program) {
  if (programBuilt(program)) return;
  std::string message = "The program did not build";
  if (program) {
    // Only these four stages are read. Stages without their error flag add no lines, and empty
    // message lines are skipped.
    for (const ShaderStagePtr& stage : {program->vertex, program->fragment, program->compute, program->geometry}) {
      if (!stage || !stage->error) continue;
      for (const std::string& line : stage->output.messages)
        if (!line.empty()) message += "\n" + line;
    }
  }
  componentReportStatus(component, kComponentStatusError, message);
}
