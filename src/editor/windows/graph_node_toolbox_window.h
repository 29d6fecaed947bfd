#pragma once
// The "Graph Node Toolbox" window: one button per creatable node type, by category (0 to 9),
// each adding a new component of that type to the current project, placed in the visible part
// of the node canvas.

void ui_graph_node_toolbox_window();
