/*
 * Gives out one RaytraceObjectTable, created on its first request.
 */
#include "engine/renderer/raytrace/object_table.h"

RaytraceObjectTable& raytraceObjectTable() {
  static RaytraceObjectTable table;
  return table;
}
