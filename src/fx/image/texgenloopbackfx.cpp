// The audio loopback spectrogram texture.
#include "fx/image/texgenloopbackfx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/texture_upload.h"
#include "engine/core/audio_capture_ring.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/scene/resource_records.h"
#include "fx/image/audio_spectrum.h"
#include "system/vulkan/VulkanDevice.h"

namespace {

// Null-terminated for the enum. Index 0 is "R8" and index 1 is "R16F", which FormatForType maps to
// formats.
const char* kTypeOptions[] = {"R8", "R16F", nullptr};

// One record per process, shared by every loopback node and swapped only through
// loopbackCaptureInstall.
LoopbackCapture installedCapture;
bool captureAttempted = false;  // one attempt per process, by whichever node comes first

// The largest side the device makes a 2D texture of; without a device a common floor.
uint32_t largestSide() {
  // The device's limit is queried on each Rebuild, so a device that is not ready yet gives the
  // fallback 4096.
  if (gfxReady()) return gfxContext().device->properties.limits.maxImageDimension2D;
  return 4096;
}

// The cvar's value clamped to [1, limit] (NaN as 1), written back.
uint32_t clampSide(Cvar& cvar, uint32_t limit) {
  // Worked examples: 600.7 gives 600; 0.5 or -3 gives 1; 10000 with a limit of 4096 gives 4096.
  // NaN fails both comparisons and stays 1.
  const float v = cvar.value[0];
  uint32_t side = 1;
  if (v >= float(limit)) side = limit;
  else if (v > 1.0f) side = uint32_t(v);
  // Written back so the cvar shows the side actually used.
  cvar.value[0] = float(side);
  return side;
}

}  // namespace

LoopbackCapture loopbackCaptureInstall(const LoopbackCapture& capture) {
  // Returns the previous record so a caller can restore it later.
  return std::exchange(installedCapture, capture);
}

texgenloopbackfx::texgenloopbackfx(const std::string& componentName)
    : TextureGenerator(kTypeIndex, componentName, kClassName) {
  readsNothingDrawn = true;  // its rows follow from the captured sound alone
}

// Type 1 or 1.5 gives r16f; 0 or 2 gives r8.
int texgenloopbackfx::FormatForType(float t) { return t >= 1.0f && t < 2.0f ? IMAGE_TYPE_R16F : IMAGE_TYPE_R8; }

EngineComponent* texgenloopbackfx::Create(const std::string& componentName) {
  auto* node = new texgenloopbackfx(componentName);
  // The default shape, 512 x 512 r16f, agrees with the default "Type" index 1.
  node->BuildFrame("txt color", {kDefaultSide, kDefaultSide, IMAGE_TYPE_R16F}, [node] {
    CvarTreeRegisterEnum(&node->type, "Type", kTypeOptions, 1);
    CvarTreeRegisterInt(&node->width, "Width", int(kDefaultSide));
    CvarTreeRegisterInt(&node->height, "Height", int(kDefaultSide));
  });
  // Preview only: the spectrogram is not shown square.
  node->outputPin->flags &= ~2;
  // An image exists before the first Rebuild, in the same shape as the frame's default target.
  node->image = imgCreate(kDefaultSide, kDefaultSide, IMAGE_TYPE_R16F);
  return node;
}

texgenloopbackfx::~texgenloopbackfx() { imgFree(image); }

void texgenloopbackfx::VariableChanged(Cvar* variable) {
  // Any of the three re-makes the target and clears the spectrogram's history.
  if (variable == &width || variable == &height || variable == &type) Rebuild();
}

void texgenloopbackfx::Rebuild() {
  const uint32_t limit = largestSide();
  const uint32_t w = clampSide(width, limit);
  const uint32_t h = clampSide(height, limit);
  const int format = FormatForType(type.value[0]);

  // The record is detached first so it never names a released texture.
  if (textureRecord && textureRecord->texture == target) textureRecord->texture = nullptr;
  txtRelease(target);
  target = nullptr;
  imgFree(image);
  image = nullptr;

  const std::string targetName = name + ":Output";
  // Without a device, only a descriptor is made; each upload below is guarded on the target's id.
  if (gfxReady()) {
    target = txtCreate(targetName.c_str(), TEXTURE_2D, w, h, format);
  } else {
    target = new TextureDesc();
    txtDescInit(*target, TEXTURE_2D);
    target->width = w;
    target->height = h;
    target->type = format;
    target->name = targetName;
  }
  image = imgCreate(w, h, format);
  if (image && image->pixels) {
    // Clearing means the scroll starts from zeros; 512 x 512 r16f clears 524288 bytes.
    std::memset(image->pixels, 0, size_t(w) * h * GFXAPI::imgBytesForImageType(format));
    if (target && target->id) txtUpdate(target, image);
  }
  if (textureRecord) textureRecord->texture = target;
  if (outputPin) {
    outputPin->record = textureRecord;
    // Whoever reads the pin learns of the new size and format.
    graphNotifyInputChanged(outputPin->id);
  }
}

void texgenloopbackfx::UpdateSpectrogram() {
  // Returns before the capture attempt, so a node without a target does not use up the process's
  // single try.
  if (!target) return;
  if (!captureAttempted) {
    captureAttempted = true;
    // The ring exists before any capture can write into it.
    audioCaptureRingCreate();
    // The start result is not checked; a capture that fails to open leaves the ring silent.
    if (installedCapture.start) installedCapture.start();
  }
  const std::string marker = name + ":Generate";
  gpuMarkerBegin(marker.c_str());
  float spectrum[kSpectrumBins];
  audio_compute_spectrum(*audioCaptureRingCreate(), spectrum);
  // Only r16f scrolls; an r8 image stays cleared but is still uploaded each frame.
  if (image && image->pixels && image->type == IMAGE_TYPE_R16F) {
    const size_t w = image->width, h = image->height;
    auto* texels = reinterpret_cast<uint16_t*>(image->pixels);
    // The rows overlap, so memmove is needed: rows 0 to h-2 move to rows 1 to h-1 and the last row
    // drops off. At 512 x 512 that is 511 * 512 halves.
    if (h > 1) std::memmove(texels + w, texels, (h - 1) * w * sizeof(uint16_t));
    // A narrower image keeps only the lowest w bins; w = 256 writes bins 0 to 255.
    const size_t n = std::min<size_t>(w, kSpectrumBins);
    for (size_t i = 0; i < n; ++i) texels[i] = half(spectrum[i]);
  }
  // Counts only uploads that succeed.
  if (image && target->id && txtUpdate(target, image)) ++uploads;
  gpuMarkerEnd();
}

void install_texgenloopbackfx() { component_registry_install(texgenloopbackfx::kTypeIndex, &texgenloopbackfx::Create); }
