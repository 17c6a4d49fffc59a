/*
 * Holds the one definition of the process-wide layer name list.
 */
#include "layout/layer_names.h"

namespace tolvar {

// Starts empty, as a default-constructed static object.
std::deque<std::string> _WIRE_BLOCK_LAYER_NAME_;

}  // namespace tolvar
