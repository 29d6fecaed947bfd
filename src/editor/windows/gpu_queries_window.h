#pragma once
// The "GPUQueries" window: the frame timer, the borrowed-texture pool, the shader cache
// counters, the command buffers of the last frame, the ray tracer's object table and the GPU
// timing scopes.

// Draws the window (the shell calls it while the switch is set); its close button clears `open`.
void ui_gpu_queries_window(bool* open);
// The ">0.1ms Filter" switch (on at start): scopes of 100 microseconds or less are hidden.
bool& uiGpuQueriesFilter();
