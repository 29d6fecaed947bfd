#pragma once
// The ray tracer's object table as its node last read it back: one name per object and four
// int4 rows per object (row 0: -, cumulative last face index, cumulative vertex count, -;
// row 1: ray-traced flag, voxelized flag, -, -; the bounding box's minimum; its maximum, each
// x, y, z, -). Empty when no ray tracer runs. Main thread only.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct RaytraceObjectTable {
  std::vector<std::string> names;
  std::vector<int32_t> rows;  // 16 values per object

  int count() const { return int(std::min(names.size(), rows.size() / 16)); }
};

RaytraceObjectTable& raytraceObjectTable();
