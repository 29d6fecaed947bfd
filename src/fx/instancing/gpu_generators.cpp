// What the GPU instance generators share: the grid count and the linked source.
#include "fx/instancing/gpu_generators.h"

#include <algorithm>
#include <cmath>

#include "engine/graph/component.h"
#include "engine/renderer/instancing.h"

namespace {
// A grid side: truncated, at least 1, limited before the conversion.
uint32_t side(float value) {
  if (!(value >= 1.0f)) return 1;
  return uint32_t(std::min(value, float(kInstancingMaxCount)));
}
}  // namespace

uint32_t instancingGeneratorGridCount(float columnsValue, float rowsValue, uint32_t* columns, uint32_t* rows) {
  const uint32_t c = side(columnsValue), r = side(rowsValue);
  if (columns) *columns = c;
  if (rows) *rows = r;
  return uint32_t(std::min<uint64_t>(uint64_t(c) * uint64_t(r), kInstancingMaxCount));
}

EngineComponent* instancingLinkedComponent(const InputPin* pin) {
  if (!pin || pin->links.empty()) return nullptr;
  if (!find_output_pin_by_id(pin->links.front())) return nullptr;
  return find_component_by_pin_id(pin->links.front());
}
