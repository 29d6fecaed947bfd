// Installs the particle nodes. Each class keeps its own install function beside it; this file
// only calls them, in registry order.
#include "fx/particles/fx_particles.h"

#include "fx/common/particle_services.h"
#include "fx/particles/particleacceleratorfx.h"
#include "fx/particles/particlecontainerfx.h"
#include "fx/particles/particleemittergeometryfx.h"
#include "fx/particles/particleemitterinstancesfx.h"
#include "fx/particles/particleemitterprimitivefx.h"
#include "fx/particles/particlemodifierattractorfx.h"
#include "fx/particles/particlemodifiercolorizefx.h"
#include "fx/particles/particlemodifiercurlfx.h"
#include "fx/particles/particlemodifiergeometryattractorfx.h"
#include "fx/particles/particlemodifierkillfx.h"
#include "fx/particles/particlemodifiernoisekillfx.h"
#include "fx/particles/particlemodifierprimitiveconstraintfx.h"
#include "fx/particles/particlemodifierswirlfx.h"
#include "fx/particles/particlemodifiervelocityfx.h"
#include "fx/particles/particlerendererblendedfx.h"
#include "fx/particles/particlerendererinstancedfx.h"
#include "fx/particles/particlerendererribbonfx.h"

namespace {
// The hook through which other node libraries read a container (fx/common/particle_services.h).
bool updateForReading(Resource* record, ParticleBuffers* out) {
  // A null record, or a record of any other type, gives false and leaves *out untouched.
  if (!record || record->type != ResourceType_Particles) return false;
  // This cast relies on the type check just above; a record of this type may still carry no
  // container.
  particlecontainerfx* container = static_cast<ParticlesResource*>(record)->container;
  if (!container) return false;
  // The container is brought up to date with the same call the renderers make before drawing. This
  // way, readers from other libraries copy buffers for the current step, not stale ones.
  container->UpdateForRendering(false);
  *out = container->Buffers();
  return true;
}
}  // namespace

void fx_particles_install() {
  // The read hook is handed to the shared particle services before any node class is registered.
  ParticleServiceHooks hooks;
  hooks.updateForReading = &updateForReading;
  particleServicesInstall(hooks);
  // One line per class: install_<class>();
  install_particlecontainerfx();                    // 11
  install_particleacceleratorfx();                  // 12
  install_particleemitterprimitivefx();             // 13
  install_particleemittergeometryfx();              // 14
  install_particleemitterinstancesfx();             // 15
  install_particlerendererinstancedfx();            // 16
  install_particlerendererblendedfx();              // 17
  install_particlerendererribbonfx();               // 18
  install_particlemodifiervelocityfx();             // 20
  install_particlemodifiercolorizefx();             // 21
  install_particlemodifiercurlfx();                 // 22
  install_particlemodifiernoisekillfx();            // 23
  install_particlemodifierkillfx();                 // 24
  install_particlemodifierprimitiveconstraintfx();  // 25
  install_particlemodifierswirlfx();                // 26
  install_particlemodifiergeometryattractorfx();    // 27
  install_particlemodifierattractorfx();            // 28
}
