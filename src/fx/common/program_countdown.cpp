// The program countdown of the nodes whose shader is typed as text.
#include "fx/common/program_countdown.h"

void programCountdownEdited(int& countdown, bool keepDueBuild) {
  if (keepDueBuild && countdown == 1) return;
  countdown = kProgramRebuildDelay;
}

bool programCountdownStep(int& countdown, bool hasProgram) {
  const bool build = countdown == 1 || !hasProgram;
  if (build) countdown = 0;
  if (countdown > 0) --countdown;
  return build;
}
