// Installs the image nodes. Each class keeps its own install function beside it; this file only
// calls them, in registry order.
#include "engine/graph/registry.h"
#include "fx/image/fx_image.h"
#include "fx/image/outputbufferfx.h"
#include "fx/image/postcustomfx.h"
#include "fx/image/postglowfx.h"
#include "fx/image/posttonemapfx.h"

void fx_image_install() {
  // One line per class: install_<class>();
  install_postcustomfx();
  install_posttonemapfx();
  install_postglowfx();
  install_outputbufferfx();
}
