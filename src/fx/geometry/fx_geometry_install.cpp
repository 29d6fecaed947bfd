// Installs the geometry nodes. Each class keeps its own install function beside it; this file
// only calls them, in registry order.
#include "fx/geometry/fx_geometry.h"
#include "fx/geometry/geometryanimationbakerfx.h"
#include "fx/geometry/geometrymirrorfx.h"
#include "fx/geometry/geometryseparatefx.h"
#include "fx/geometry/geometrytracebouncesfx.h"
#include "fx/geometry/primitivefx.h"

void fx_geometry_install() {
  // One line per class: install_<class>();
  install_primitivefx();
  install_geometrymirrorfx();          // 82
  install_geometryseparatefx();        // 83
  install_geometryanimationbakerfx();  // 84
  install_geometrytracebouncesfx();    // 85
}
