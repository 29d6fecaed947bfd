#include "engine/shaders/build_counts.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "engine/core/log.h"

namespace {
// Builds may run on start-up's workers: the counts are atomic, the reports guarded.
std::atomic<uint64_t> programsCompiled{0}, pipelinesCreated{0}, programsLate{0}, pipelinesLate{0};
std::atomic<bool> prewarmDone{false};
std::atomic<bool> prewarming{false};
std::mutex reportMutex;
// Names already reported late: a program rebuilt many times is one report.
std::unordered_set<std::string>& reported() {
  static std::unordered_set<std::string> names;
  return names;
}

// Counts a late build; true the first time its name is met (it is then to be reported).
bool late(std::atomic<uint64_t>& count, const std::string& name) {
  ++count;
  std::lock_guard<std::mutex> lock(reportMutex);
  return reported().insert(name).second;
}
}  // namespace

BuildCounts buildCounts() {
  BuildCounts counts;
  counts.programsCompiled = programsCompiled;
  counts.pipelinesCreated = pipelinesCreated;
  counts.programsLate = programsLate;
  counts.pipelinesLate = pipelinesLate;
  return counts;
}

void buildCountProgram(const std::string& what) {
  ++programsCompiled;
  if (prewarmDone && late(programsLate, "program " + what))
    LOG_WARN_AS("prewarm", "Program <%s> compiled after the prewarm", what.c_str());
}

void buildCountPipeline(const std::string& what) {
  ++pipelinesCreated;
  if (prewarmDone && late(pipelinesLate, "pipeline " + what))
    LOG_WARN_AS("prewarm", "Pipeline <%s> created after the prewarm", what.c_str());
}

void buildMarkPrewarmDone() { prewarmDone = true; }

bool buildPrewarmDone() { return prewarmDone; }

void buildSetPrewarming(bool on) { prewarming = on; }

bool buildPrewarming() { return prewarming; }

void buildCountsReset() {
  std::lock_guard<std::mutex> lock(reportMutex);
  programsCompiled = 0;
  pipelinesCreated = 0;
  programsLate = 0;
  pipelinesLate = 0;
  prewarmDone = false;
  reported().clear();
}
