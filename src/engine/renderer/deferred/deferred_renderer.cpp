// The deferred renderer record's process-wide state.
#include "engine/renderer/deferred/deferred_renderer.h"

DeferredRenderer* currentDeferredRenderer = nullptr;
int referenceWidth = 1920;
int referenceHeight = 1080;
int viewportImageBuffer = 0;
