#pragma once
// What the GPU instance generators driven by the frame (geometry, image and light instancing)
// share besides the generator base (instancing_generator.h): the image grid's count and the
// component linked as a source. Main thread only.
#include <cstdint>

class EngineComponent;
struct InputPin;

// columns x rows of a grid: each side truncated and at least 1 (NaN gives 1, a side is limited
// before it is converted), the product formed in 64 bits and limited to kInstancingMaxCount.
// The whole sides go to `columns` and `rows` when given.
uint32_t instancingGeneratorGridCount(float columnsValue, float rowsValue, uint32_t* columns, uint32_t* rows);

// The component owning the output of the pin's first link, among the current project's, or null.
EngineComponent* instancingLinkedComponent(const InputPin* pin);
