#pragma once
// The instancing nodes' entry point: start-up (and tests) call fx_instancing_install() once to put
// the node classes' create functions into the component registry. Calling it again changes nothing.

void fx_instancing_install();
