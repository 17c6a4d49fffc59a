#pragma once
// The stratified dielectric of a layout as interface heights and layer
// permittivities, framed by sentinel entries at -1e9 and 1e9 so that a search
// never runs off either end. The dielectric step of the layout pipeline fills
// it; the walkers read it at every hop.
#include <vector>

#include "geometry/double_wrapper.h"

namespace tolvar {

struct dielectric_layers {
    std::vector<sea::double_wrapper> tops;  // interface heights
    std::vector<sea::double_wrapper> eps;   // layer permittivities
};

}  // namespace tolvar
