#pragma once
// The enumerated settings that subsystems below the run driver act on. The run's
// option set (support/configure.h) names them in its groups; a subsystem's own
// option record holds them without knowing the rest of the option set.

#include "support/space_pairing_list.h"

namespace tolvar::kinds {

// How walks are grouped. 8 and 9 have no option word: run preparation gives
// them their meaning.
enum walk_kind : int { SS = 0, NP1ST = 1, NP2ND = 2, P2 = 3, P4 = 4, P8 = 5, P16 = 6, IS = 7 };

// How the layout's dielectrics are walked.
enum dielectric_mode : int { off = 0, two = 1, four = 2, approx = 3, approx2 = 4, approx2_es = 5 };

// Which hops draw from tables computed on line.
enum online_mode : int { none = 0, online_gft = 1, online_wvt = 2, online_all = 3 };

// The surface of a one-block floating box, and of a one-block floating prism.
enum floating_kind : int { central = 0, forward = 1, easy = 2 };
enum prism_kind : int { prism_forward = 0, prism_easy = 1 };

// The conductor index's pairing of managers, numbered from 0 in the order of
// their list; `auto_kind` lets the layout choose.
enum spacemgr_kind : int {
#define TOLVAR_PAIRING_SETTING(setting, word, manager_a, manager_b) setting,
    TOLVAR_SPACE_PAIRINGS(TOLVAR_PAIRING_SETTING)
#undef TOLVAR_PAIRING_SETTING
        auto_kind
};

}  // namespace tolvar::kinds
