// Installs the modifier nodes. Each class keeps its own install function beside it; this file
// only calls them, in registry order.
#include "engine/graph/registry.h"
#include "fx/modifiers/fx_modifiers.h"
#include "fx/modifiers/modifierfactorclampfx.h"
#include "fx/modifiers/modifierfactorcurvetransferfx.h"
#include "fx/modifiers/modifierfactordistanceplanefx.h"
#include "fx/modifiers/modifierfactordistanceradialfx.h"
#include "fx/modifiers/modifierfactorhashfx.h"
#include "fx/modifiers/modifierfactorinstanceidfx.h"
#include "fx/modifiers/modifierfactormuladdfx.h"
#include "fx/modifiers/modifierfactornoisefx.h"
#include "fx/modifiers/modifierfactornormalfx.h"
#include "fx/modifiers/modifierfactorquantizepositionfx.h"
#include "fx/modifiers/modifierfactorrangeremapfx.h"
#include "fx/modifiers/modifierfactorwavetransferfx.h"
#include "fx/modifiers/modifierfactorwrapfx.h"
#include "fx/modifiers/vertex_modifier.h"

void fx_modifiers_install() {
  install_vertex_modifiers_spatial();  // 56, 57, 60, 61, 64

  // One line per class: install_<class>();
  install_modifierfactormuladdfx();            // 88
  install_modifierfactorclampfx();             // 89
  install_modifierfactornoisefx();             // 90
  install_modifierfactorwrapfx();              // 91
  install_modifierfactorwavetransferfx();      // 92
  install_modifierfactorcurvetransferfx();     // 93
  install_modifierfactordistanceradialfx();    // 94
  install_modifierfactordistanceplanefx();     // 95
  install_modifierfactorinstanceidfx();        // 96
  install_modifierfactorhashfx();              // 97
  install_modifierfactorquantizepositionfx();  // 98
  install_modifierfactorrangeremapfx();        // 99
  install_modifierfactornormalfx();            // 100
}
