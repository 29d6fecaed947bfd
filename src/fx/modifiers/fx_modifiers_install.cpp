// Installs the modifier nodes. Each class keeps its own install function beside it; this file
// only calls them, in registry order.
#include "engine/graph/registry.h"
#include "fx/modifiers/fx_modifiers.h"
#include "fx/modifiers/modifierfactormuladdfx.h"
#include "fx/modifiers/modifierfactorclampfx.h"
#include "fx/modifiers/modifierfactorwrapfx.h"
#include "fx/modifiers/modifierfactorwavetransferfx.h"
#include "fx/modifiers/modifierfactorcurvetransferfx.h"
#include "fx/modifiers/modifierfactorinstanceidfx.h"
#include "fx/modifiers/modifierfactorhashfx.h"
#include "fx/modifiers/modifierfactorquantizepositionfx.h"
#include "fx/modifiers/modifierfactorrangeremapfx.h"
#include "fx/modifiers/modifierfactornormalfx.h"

void fx_modifiers_install() {
  // One line per class: install_<class>();
  install_modifierfactormuladdfx();
  install_modifierfactorclampfx();
  install_modifierfactorwrapfx();
  install_modifierfactorwavetransferfx();
  install_modifierfactorcurvetransferfx();
  install_modifierfactorinstanceidfx();
  install_modifierfactorhashfx();
  install_modifierfactorquantizepositionfx();
  install_modifierfactorrangeremapfx();
  install_modifierfactornormalfx();
}
