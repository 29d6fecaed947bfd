#pragma once
// What the GPU instance generators driven by the frame (geometry, image and light instancing)
// share besides the instancing core (engine/renderer/instancing.h): the grid count, the linked
// source component, the regeneration of the modifier text and the status it leaves.
// Main thread only.
#include <cstdint>

class EngineComponent;
struct InputPin;
struct InstanceModifierCodeBlocks;
struct ShaderProgram;

// columns x rows of a grid: each side truncated and at least 1 (NaN gives 1, a side is limited
// before it is converted), the product formed in 64 bits and limited to kInstancingMaxCount.
// The whole sides go to `columns` and `rows` when given.
uint32_t instancingGeneratorGridCount(float columnsValue, float rowsValue, uint32_t* columns, uint32_t* rows);

// The component owning the output of the pin's first link, among the current project's, or null.
EngineComponent* instancingLinkedComponent(const InputPin* pin);

// One frame of the regeneration countdown: above 0 it goes down; when it reaches 0 from 1, the
// records of "spawn_mf" and "im" (either pin may be null) are turned into the modifier text and
// the program is rebuilt with it (a failed rebuild keeps the previous program running). True
// when the text was regenerated.
bool instancingGeneratorRegenerate(int& countdown, const InputPin* spawnPin, const InputPin* imPin,
                                   InstanceModifierCodeBlocks& blocks, ShaderProgram* program);

// Status 2 with the generation message and/or the run message, as they stand.
void instancingGeneratorReport(EngineComponent* component, const InstanceModifierCodeBlocks& blocks);
