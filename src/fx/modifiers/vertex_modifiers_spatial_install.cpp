// Installs the noise, twist, displace, texture displace and quantize vertex modifiers.
#include "fx/modifiers/vertex_modifier.h"
#include "fx/modifiers/vertexmodifierdisplacefx.h"
#include "fx/modifiers/vertexmodifiernoisefx.h"
#include "fx/modifiers/vertexmodifierquantizefx.h"
#include "fx/modifiers/vertexmodifiertexturedisplacefx.h"
#include "fx/modifiers/vertexmodifiertwistfx.h"

void install_vertex_modifiers_spatial() {
  // Each call registers one class under the type index given in its trailing comment. Indices 58
  // (custom) and 63 (colorize) are installed by their own functions, not here.
  install_vertexmodifiernoisefx();            // 56
  install_vertexmodifiertwistfx();            // 57
  install_vertexmodifierdisplacefx();         // 60
  install_vertexmodifiertexturedisplacefx();  // 61
  install_vertexmodifierquantizefx();         // 64
}
