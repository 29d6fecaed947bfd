// Installs the modifier nodes. Each class keeps its own install function beside it; this file
// only calls them, in registry order.
#include "engine/graph/registry.h"
#include "fx/modifiers/fx_modifiers.h"
#include "fx/modifiers/modifierfactordistanceplanefx.h"
#include "fx/modifiers/modifierfactordistanceradialfx.h"
#include "fx/modifiers/modifierfactornoisefx.h"
#include "fx/modifiers/vertex_modifier.h"
#include "fx/modifiers/vertexmodifiercolorizefx.h"
#include "fx/modifiers/vertexmodifiercustomfx.h"
#include "fx/modifiers/vertexmodifiergerstnerwavesfx.h"
#include "fx/modifiers/vertexmodifieruvfx.h"

void fx_modifiers_install() {
  install_vertex_modifiers_spatial();  // 56, 57, 60, 61, 64

  // One line per class: install_<class>();
  install_vertexmodifiercustomfx();         // 58
  install_vertexmodifieruvfx();             // 59
  install_vertexmodifiergerstnerwavesfx();  // 62
  install_vertexmodifiercolorizefx();       // 63

  install_modifierfactornoisefx();           // 90
  install_modifierfactordistanceradialfx();  // 94
  install_modifierfactordistanceplanefx();   // 95
}
