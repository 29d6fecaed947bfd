// Installs the particle nodes. Each class keeps its own install function beside it; this file
// only calls them, in registry order.
#include "fx/particles/fx_particles.h"
#include "fx/particles/particleacceleratorfx.h"
#include "fx/particles/particlecontainerfx.h"
#include "fx/particles/particlemodifiergeometryattractorfx.h"
#include "fx/particles/particlerendererribbonfx.h"

void fx_particles_install() {
  // One line per class: install_<class>();
  install_particlecontainerfx();
  install_particleacceleratorfx();
  install_particlerendererribbonfx();
  install_particlemodifiergeometryattractorfx();
}
