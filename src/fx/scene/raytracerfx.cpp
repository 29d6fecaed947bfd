// The ray tracer node. Until its passes exist the partition step does nothing.
#include "fx/scene/raytracerfx.h"

