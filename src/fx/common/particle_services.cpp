/*
 * Keeps one hook set at file scope. Installing swaps it and returns the old set, and the query
 * forwards to the hook only when both the hook and `out` are set.
 */
#include "fx/common/particle_services.h"

namespace {
ParticleServiceHooks installed;
}  // namespace

ParticleServiceHooks particleServicesInstall(const ParticleServiceHooks& hooks) {
  const ParticleServiceHooks previous = installed;
  installed = hooks;
  return previous;
}

bool particleRecordUpdateForReading(Resource* record, ParticleBuffers* out) {
  return installed.updateForReading && out ? installed.updateForReading(record, out) : false;
}
