#pragma once
// The jump off a floating conductor. A floating net carries no net charge,
// so a walk that reaches it does not end there: it jumps to a point of the
// surface the layout built around the net (layout/floating_conductors.h) and
// walks on from there with its weight unchanged. Every placement counts one
// hop of the walk.
//
// The jump is chosen by the net and the block: a net of two or more blocks
// draws on the union of its grown blocks; a lone box uses the configured
// box form (central difference, face, grown face); a lone prism the
// configured prism form. A jump repeats until its point lies inside the
// walker's window.
//
// The jumps run inside a walk: no allocation, no lock, no virtual call.

#include <cstdint>

#include "geometry/point.h"
#include "geometry/shapes.h"
#include "layout/wire.h"
#include "support/option_kinds.h"
#include "support/random.h"

namespace tolvar {

// Placements one jump may try, window redraws and rejected many-block draws
// together. A surface that lies wholly outside the window, or a net whose
// every grown face lies inside another of its blocks, never yields a point;
// a sound surface needs a handful.
inline constexpr std::int64_t max_floating_attempts = 100000;

// What a jump reads and writes of its walker.
struct floating_jump {
    point3& point;       // on the floating block before, on its net's surface after
    std::int64_t& hops;  // the walk record's hop count
    Sea::Random& rng;
    const cuboid_t& window;  // the walker's window box; only the box is read
    kinds::floating_kind box_form = kinds::central;
    kinds::prism_kind prism_form = kinds::prism_forward;
};

// Moves the point off `block` (a block of a floating net, which the point
// lies on) onto the net's surface, inside the window. False when no point
// was found within max_floating_attempts, or the net has no surface the
// jumps can sample (a lone cylinder, which the preparation refuses, a net
// whose blocks were all dropped, or a prism of a net of several blocks
// without its grown solid); the point is then meaningless and the walk must
// end.
bool transfer_floating(floating_jump& jump, const wire_block& block);

// One placement of each form, without the window rule.
// The central-difference jump of a lone box.
void transfer_floating_cd(floating_jump& jump, const wire_block& block);
// The face jump (grown false) and the grown-face jump of a lone box.
void transfer_floating_face(floating_jump& jump, const wire_block& block, bool grown);
// The jump of a lone prism, by the jump's prism form.
void transfer_floating_prism(floating_jump& jump, const wire_block& block);
// The jump of a net of several blocks: draws until a point lies on the
// net's outer surface, spending `attempts`; false when they ran out. Every
// prism block of the net must have its grown solid (wire_block::grown),
// which the layout builds with the net's surface.
bool transfer_floating_multi_block(floating_jump& jump, const wire_net& net, std::int64_t& attempts);

}  // namespace tolvar
