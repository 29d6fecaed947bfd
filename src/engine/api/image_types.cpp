/*
 * Answers questions about ImageType values from one table indexed by the type value: the Vulkan
 * format, the name, the CPU byte size and whether the type is an integer format. Each lookup first
 * checks the range 0..23 and then the field's own sentinel. A failed check gives a fallback
 * instead of an error: 0, "<unsupported>", 1 or false, and the last three also log.
 */
#include "engine/api/image_types.h"

#include "engine/core/log.h"

namespace {
struct TypeFacts {
  const char* name;  // null: invalid for the name function
  uint32_t format;
  int bytes;         // 0: unknown for the byte-size function
  int integer;       // -1: invalid (logs), 0 no, 1 yes, 2 no without a message
};
// Index = ImageType value.
constexpr TypeFacts kTypes[24] = {
    {nullptr, 0, 0, -1},           // 0
    {"rgba8", 37, 4, 0},           // 1
    {"r32f", 126, 3, 0},           // 2
    {"r32f", 126, 4, 0},           // 3
    {"<unsupported>", 130, 5, 0},  // 4 (named without a message)
    {"rgb8", 23, 3, 0},            // 5
    {"rgb32f", 106, 12, 0},        // 6
    {"rgb16f", 97, 6, 0},          // 7
    {"rgba32f", 109, 16, 0},       // 8
    {"rgba16f", 97, 8, 0},         // 9
    {"r8", 9, 1, 0},               // 10
    {"r16f", 76, 2, 0},            // 11
    {"r32f", 100, 4, 0},           // 12
    {"rg8", 16, 2, 0},             // 13
    {nullptr, 103, 0, -1},         // 14
    {"rg16f", 83, 4, 0},           // 15
    {nullptr, 0, 0, 2},            // 16
    {"rgba8ui", 41, 4, 1},         // 17
    {"rgba16ui", 95, 8, 1},        // 18
    {"rg32ui", 101, 8, 1},         // 19
    {"r32ui", 98, 4, 1},           // 20
    {"r16ui", 74, 2, 1},           // 21
    {"r8ui", 13, 1, 1},            // 22
    {"r8ui", 127, 1, 1},           // 23
};
// Guards every table index; negative values and values above 23 never reach kTypes.
bool inRange(int type) { return type >= 0 && type <= 23; }
}  // namespace

// Does not log and does not check the name, so an entry with a null name (14) still returns its
// format.
uint32_t txtFormatToVkFormat(int type) { return inRange(type) ? kTypes[type].format : 0; }

namespace GFXAPI {
const char* imgGetInternalImageTypeName(int type) {
  if (inRange(type) && kTypes[type].name) return kTypes[type].name;
  LOG_ERROR_AS("GFXAPI::imgGetInternalImageTypeName", "Invalid image type:0x%x (%d)", type, type);
  return "<unsupported>";
}

// Type 16 (integer 2) passes the sentinel check and gives false without logging; only 0 and 14
// log.
bool imgIsImageTypeInteger(int type) {
  if (inRange(type) && kTypes[type].integer >= 0) return kTypes[type].integer == 1;
  LOG_ERROR_AS("GFXAPI::imgIsImageTypeInteger", "Invalid image type:0x%x (%d)", type, type);
  return false;
}

// Types 0, 14 and 16 have bytes 0, so they log and count as one byte per pixel; callers that
// multiply by this never get a zero size.
int imgBytesForImageType(int type) {
  if (inRange(type) && kTypes[type].bytes > 0) return kTypes[type].bytes;
  LOG_ERROR_AS("GFXAPI::imgBytesForImageType", "Unknown image type used:0x%x", type);
  return 1;
}
}  // namespace GFXAPI
