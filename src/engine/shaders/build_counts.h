#pragma once
// How many shader programs were compiled and GPU pipelines created in this process, and how many
// of each after the prewarm was marked done.
//
// The player renders the show's frames once before it starts (the prewarm) so that every program
// and pipeline its frames use exists before the first presented frame: a build during the show is
// a stall. Program builders (shader.h) and the pipeline layer count every build here; once
// `buildMarkPrewarmDone` has been called, a build is also counted as late and logged once per
// program (its stage paths and defines) or pipeline ("... compiled after the prewarm",
// "... created after the prewarm"). Safe to call from any thread.
#include <cstdint>
#include <string>

struct BuildCounts {
  uint64_t programsCompiled = 0;  // program builds, hot reloads included
  uint64_t pipelinesCreated = 0;  // graphics pipelines (one per topology) and compute pipelines
  uint64_t programsLate = 0;      // of them, after the prewarm
  uint64_t pipelinesLate = 0;
};

BuildCounts buildCounts();

// Counts one program build; `what` names the program (paths and defines) for the late report.
void buildCountProgram(const std::string& what);
// Counts one pipeline creation; `what` names the pipeline for the late report.
void buildCountPipeline(const std::string& what);

// From now on builds count as late. The counts so far stay.
void buildMarkPrewarmDone();
bool buildPrewarmDone();

// On while the prewarm renders its frames: work that a frame leaves out because it would change
// nothing (a post step at strength 0) is done then all the same, so that its programs and
// pipelines exist before a later key turns it on.
void buildSetPrewarming(bool on);
bool buildPrewarming();

// Zero counts, the mark cleared and the once-only reports forgotten (tests, benchmarks).
void buildCountsReset();
