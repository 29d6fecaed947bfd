// Installs the modifier nodes. Each class keeps its own install function beside it; this file
// only calls them, in registry order.
#include "engine/graph/registry.h"
#include "fx/modifiers/fx_modifiers.h"

void fx_modifiers_install() {
  // One line per class: install_<class>();
}
