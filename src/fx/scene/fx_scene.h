#pragma once
// The scene rendering nodes' entry point: start-up (and tests) call fx_scene_install() once to put
// the node classes' create functions into the component registry and to set the hooks the lower
// layers call (the renderer's frame partition) and the scene services other node libraries ask
// (fx/common/scene_services.h). Calling it again changes nothing.

void fx_scene_install();
