// Installs the modifier nodes. Each class keeps its own install function beside it; this file
// only calls them, in registry order.
#include "engine/graph/registry.h"
#include "fx/modifiers/fx_modifiers.h"
#include "fx/modifiers/instancemodifierfactortocolorfx.h"
#include "fx/modifiers/instancemodifierfactortoflipbookfx.h"
#include "fx/modifiers/instancemodifierfactortoscalefx.h"
#include "fx/modifiers/instancemodifierlookatfx.h"
#include "fx/modifiers/instancemodifierrandomizer2fx.h"
#include "fx/modifiers/instancemodifierrandomizerfx.h"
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

// The trailing numbers are the type indices each class's install function registers its Create
// under; instancemodifierfactortocolorfx's kTypeIndex is 76. The first six are the
// instancemodifier classes, which share InstanceModifierNode and publish on "im".
void fx_modifiers_install() {
  // One line per class: install_<class>();
  install_instancemodifierrandomizerfx();        // 74
  install_instancemodifierrandomizer2fx();       // 75
  install_instancemodifierfactortocolorfx();     // 76
  install_instancemodifierfactortoscalefx();     // 77
  install_instancemodifierfactortoflipbookfx();  // 78
  install_instancemodifierlookatfx();            // 79

  // These are the thirteen modifierfactor classes, with type indices 88 to 100. A new class needs
  // its header included above and one install line here, with its index beside it.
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
