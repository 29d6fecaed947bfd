#pragma once
// The particle nodes' entry point: start-up (and tests) call fx_particles_install() once to put
// the node classes' create functions into the component registry. Calling it again changes nothing.

void fx_particles_install();
