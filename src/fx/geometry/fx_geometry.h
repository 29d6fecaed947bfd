#pragma once
// The geometry nodes' entry point: start-up (and tests) call fx_geometry_install() once to put the
// node classes' create functions into the component registry. Calling it again changes nothing.

void fx_geometry_install();
