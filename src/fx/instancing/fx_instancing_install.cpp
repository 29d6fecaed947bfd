// Installs the instancing nodes. Each class keeps its own install function beside it; this file
// only calls them, in registry order.
#include "fx/instancing/fx_instancing.h"

void fx_instancing_install() {
  // One line per class: install_<class>();
}
