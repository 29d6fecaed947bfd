// The block "BasicDeferredParamsBuffer" as the full-screen passes read it: one
// BasicDeferredParams (224 bytes, declared in <shaders/materials/commons_deferred.glsl>) named
// `basic`. DrawQuad binds a default one (quad matrices, no camera) when the pass binds none.
// Include after <shaders/materials/commons.glsl> and <shaders/materials/commons_deferred.glsl>.
//
// It is a separate include because texts that nodes build declare the same block under their
// own instance name (`basic_params`); a stage may declare it once.

#ifndef MATERIALS_BASIC_DEFERRED_PARAMS_GLSL
#define MATERIALS_BASIC_DEFERRED_PARAMS_GLSL

layout(std140, row_major) uniform BasicDeferredParamsBuffer {
  BasicDeferredParams basic;
};

#endif  // MATERIALS_BASIC_DEFERRED_PARAMS_GLSL
