// The ray tracer's depth preparations: the half-resolution depth and the stencil mask of
// ray-traced pixels. Until they are built they do nothing.
#include "engine/renderer/deferred_volumes.h"

void GenerateDownsampledDept() {}

void CopyRTMaterialPropertyToStencil() {}
