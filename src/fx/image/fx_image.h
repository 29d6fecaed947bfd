#pragma once
// The image nodes' entry point: start-up (and tests) call fx_image_install() once to put the node
// classes' create functions into the component registry. Calling it again changes nothing.

void fx_image_install();
