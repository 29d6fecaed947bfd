#pragma once
// What node libraries other than the particles' may ask of a particle container without naming
// its class: given the record of a "particles" output (type 9), step the container for reading
// (its UpdateForRendering(false): at most once a frame) and answer its buffers. The particle
// nodes' library fills the hook at install (fx_particles_install); before that every record is
// unknown. Main thread only.
#include "engine/renderer/render_helpers.h"

struct Resource;

struct ParticleServiceHooks {
  // Steps the container behind `record` and copies its buffers into `out`; false for a null
  // record, one of another type or one without a container.
  bool (*updateForReading)(Resource* record, ParticleBuffers* out) = nullptr;
};

// Makes `hooks` the ones answering from now on; returns the previous ones (for a test to put back).
ParticleServiceHooks particleServicesInstall(const ParticleServiceHooks& hooks);

// The installed hook's answer; false without one.
bool particleRecordUpdateForReading(Resource* record, ParticleBuffers* out);
