// Installs the instancing nodes. Each class keeps its own install function beside it; this file
// only calls them, in registry order.
#include "fx/instancing/fx_instancing.h"
#include "fx/instancing/instancinggeometryfx.h"
#include "fx/instancing/instancingimagefx.h"
#include "fx/instancing/instancinglightfx.h"
#include "fx/instancing/instancingparticlesfx.h"
#include "fx/instancing/instancingpathfx.h"
#include "fx/instancing/instancingtracebouncesfx.h"
#include "fx/instancing/instancingvoxelizerfx.h"
#include "fx/instancing/replicatorfx.h"

void fx_instancing_install() {
  // One line per class: install_<class>();
  install_replicatorfx();
  install_instancingpathfx();
  install_instancinggeometryfx();
  install_instancinglightfx();
  install_instancingimagefx();
  install_instancingvoxelizerfx();
  install_instancingparticlesfx();
  install_instancingtracebouncesfx();
}
