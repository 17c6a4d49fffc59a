#pragma once
// The process-wide list of conductor layer names, indexed by layer id. The
// CAP3D reader appends the names it meets after an '@' in block names; the
// layout pipeline fills it from the <layer> ids when the reader left it empty.
// It is written only while the layout is read, on the main thread.
#include <deque>
#include <string>

namespace tolvar {

extern std::deque<std::string> _WIRE_BLOCK_LAYER_NAME_;

}  // namespace tolvar
