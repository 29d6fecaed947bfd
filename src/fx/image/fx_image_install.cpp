// Installs the image nodes. Each class keeps its own install function beside it; this file only
// calls them, in registry order.
#include "engine/graph/registry.h"
#include "fx/common/resource_readers.h"
#include "fx/image/fx_image.h"
#include "fx/image/outputbufferfx.h"
#include "fx/image/postaberrationfx.h"
#include "fx/image/postcustomexternalfx.h"
#include "fx/image/postcustomfx.h"
#include "fx/image/postdepthoffieldfx.h"
#include "fx/image/postdisplacefx.h"
#include "fx/image/postglowfx.h"
#include "fx/image/postprocess_hooks.h"
#include "fx/image/postsimpleimage2dfx.h"
#include "fx/image/posttonemapfx.h"
#include "fx/image/resourceimagebufferfx.h"
#include "fx/image/resourcetexturefx.h"
#include "fx/image/texgen4pointrampfx.h"
#include "fx/image/texgencustomfx.h"
#include "fx/image/texgenfromdepthfx.h"
#include "fx/image/texgenfromnormalfx.h"
#include "fx/image/texgenloopbackfx.h"
#include "fx/image/texgenmaskfromdepthfx.h"
#include "fx/image/texgenmaskfromtagsfx.h"
#include "fx/image/texprocesscustomfx.h"
#include "fx/image/texprocessmergefx.h"
#include "fx/image/valuelinearfx.h"
#include "fx/image/valuemanualfx.h"
#include "fx/image/valuemultiplyaddfx.h"
#include "fx/image/valuenoisefx.h"
#include "fx/image/valuequantizefx.h"
#include "fx/image/valuewavefx.h"

namespace {
// A post step that hands its source on unchanged this frame reads none of the images it names.
bool postStepReadsNothing(EngineComponent* node) {
  for (OutputPin* pin : node->outputs)
    if (pin && pin->type == ResourceType_Post && pin->record) {
      const PostprocessHooks* hooks = static_cast<const PostprocessHooks*>(pin->record);
      return hooks->passesThrough && hooks->passesThrough();
    }
  return false;
}
}  // namespace

void fx_image_install() {
  resourceReadersInstall(&postStepReadsNothing);
  // One line per class: install_<class>();
  install_postcustomfx();
  install_postcustomexternalfx();
  install_posttonemapfx();
  install_postglowfx();
  install_postaberrationfx();
  install_postdisplacefx();
  install_postsimpleimage2dfx();
  install_postdepthoffieldfx();
  install_outputbufferfx();
  // The value nodes and the resource nodes.
  install_valuewavefx();
  install_valuelinearfx();
  install_valuemanualfx();
  install_valuenoisefx();
  install_valuemultiplyaddfx();
  install_valuequantizefx();
  install_resourcetexturefx();
  install_resourceimagebufferfx();
  install_texgen4pointrampfx();
  install_texgenmaskfromdepthfx();
  install_texgenmaskfromtagsfx();
  install_texgenfromnormalfx();
  install_texgenfromdepthfx();
  install_texprocessmergefx();
  install_texgenloopbackfx();
  install_texgencustomfx();
  install_texprocesscustomfx();
}
