#pragma once
// The scene nodes reach the timeline through the nodes' shared view of it.
#include "fx/common/timeline_keys.h"
