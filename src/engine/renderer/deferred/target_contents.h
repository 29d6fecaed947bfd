#pragma once
// What the renderer's targets are known to hold. A target the renderer cleared holds that value
// until a pass draws into it; a pass that reads the target can then use the constant instead of
// sampling it (the composite's program variants read only the inputs something drew). Knowledge
// is kept by texture id, which a run never gives twice; a target nobody reported stays unknown,
// which is always safe: it is sampled. Every writer of a target that is read this way reports its
// draws (targetContentsDrawn) before they run. Main thread only.
#include <cstdint>

struct TextureDesc;

enum class TargetValue : uint8_t {
  Unknown = 0,  // drawn into, or never reported
  Zero,         // (0, 0, 0, 0)
  BlackOpaque,  // (0, 0, 0, 1)
  Ones,         // (1, 1, 1, 1)
};

// `texture` now holds `value` everywhere (null does nothing).
void targetContentsCleared(const TextureDesc* texture, TargetValue value);
// Something draws into `texture`: nothing is known about it any more (null does nothing).
void targetContentsDrawn(const TextureDesc* texture);
// What `texture` is known to hold; Unknown for null.
TargetValue targetContentsOf(const TextureDesc* texture);
// Forgets every target (a device or the renderer's targets going away).
void targetContentsForgetAll();
