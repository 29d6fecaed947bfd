#include "engine/graph/ids.h"

#include <chrono>

namespace {
uint64_t uuidStartNow() {
  // Wall-clock seconds since the epoch: the value must differ from run to run, not measure time.
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return uuidStartValue((uint64_t)std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}
}  // namespace

std::atomic<uint64_t> uuidCounter{uuidStartNow()};
