/*
 * Maps each texture id to the constant it was last cleared to: clears record or erase an entry,
 * draws erase it, and lookups give Unknown for null, id 0 or ids never recorded.
 */
#include "engine/renderer/deferred/target_contents.h"

#include <tsl/robin_map.h>

#include "engine/api/grd_framebuffer.h"

namespace {
tsl::robin_map<uint32_t, TargetValue>& known() {
  static tsl::robin_map<uint32_t, TargetValue> map;
  return map;
}
}  // namespace

void targetContentsCleared(const TextureDesc* texture, TargetValue value) {
  if (!texture || !texture->id) return;
  // Unknown is erased, not stored, so the map holds only known constants and a missing entry
  // already means Unknown.
  if (value == TargetValue::Unknown) known().erase(texture->id);
  else known()[texture->id] = value;
}

void targetContentsDrawn(const TextureDesc* texture) {
  if (texture && texture->id) known().erase(texture->id);
}

TargetValue targetContentsOf(const TextureDesc* texture) {
  if (!texture || !texture->id) return TargetValue::Unknown;
  auto it = known().find(texture->id);
  return it == known().end() ? TargetValue::Unknown : it->second;
}

void targetContentsForgetAll() { known().clear(); }
