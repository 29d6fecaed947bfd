// The store of generators whose invocations do not map one to one onto instances (one per grid
// cell, several per source instance): the n-th placed instance goes to slot n, and word 3 never
// passes the requested count, so a set never holds more instances than it has room for.
// Include after generator_common.glsl.

#ifndef INSTANCING_BOUNDED_STORE_GLSL
#define INSTANCING_BOUNDED_STORE_GLSL

// Stores the instance when a slot below the requested count is free; false when the set is full.
// An invocation that finds it full takes its count back down to the requested count: after the
// last such step word 3 equals min(placed, requested) whatever order the invocations ran in.
bool generatorStoreBounded() {
  uint slot = atomicAdd(instance_params.placed, 1u);
  if (slot >= instance_params.requested) {
    atomicMin(instance_params.placed, instance_params.requested);
    return false;
  }
  instance_store(slot);
  return true;
}

#endif  // INSTANCING_BOUNDED_STORE_GLSL
