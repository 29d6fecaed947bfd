// Installs the particle nodes. Each class keeps its own install function beside it; this file
// only calls them, in registry order.
#include "fx/particles/fx_particles.h"
#include "fx/particles/particlecontainerfx.h"

void fx_particles_install() {
  // One line per class: install_<class>();
  install_particlecontainerfx();
}
