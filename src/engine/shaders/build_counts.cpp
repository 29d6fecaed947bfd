#include "engine/shaders/build_counts.h"

#include <unordered_set>

#include "engine/core/log.h"

namespace {
BuildCounts counts;
bool prewarmDone = false;
// Names already reported late: a program rebuilt many times is one report.
std::unordered_set<std::string>& reported() {
  static std::unordered_set<std::string> names;
  return names;
}
}  // namespace

BuildCounts buildCounts() { return counts; }

void buildCountProgram(const std::string& what) {
  ++counts.programsCompiled;
  if (!prewarmDone) return;
  ++counts.programsLate;
  if (reported().insert("program " + what).second)
    LOG_WARN_AS("prewarm", "Program <%s> compiled after the prewarm", what.c_str());
}

void buildCountPipeline(const std::string& what) {
  ++counts.pipelinesCreated;
  if (!prewarmDone) return;
  ++counts.pipelinesLate;
  if (reported().insert("pipeline " + what).second)
    LOG_WARN_AS("prewarm", "Pipeline <%s> created after the prewarm", what.c_str());
}

void buildMarkPrewarmDone() { prewarmDone = true; }

bool buildPrewarmDone() { return prewarmDone; }

void buildCountsReset() {
  counts = BuildCounts{};
  prewarmDone = false;
  reported().clear();
}
