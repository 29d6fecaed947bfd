#pragma once
// The editor viewport's hooks (fx/common/viewport_hooks.h) answered by the first scene player of
// the current project; fx_scene_install installs them.
void install_sceneplayer_viewport();
