/*
 * Turns the layer index's table selection into one hop. Each entry point switches on the transfer
 * kind, checks the entry against the row count of that kind's groups, and fetches the group and
 * its blend partner through groups_of. It then hands the tables to transfer_table or
 * transfer_table_first. A selection that fails a check is refused by refuse_selection, which
 * throws before any random number is drawn. Kind 0 needs no group and reads the homogeneous-cube
 * tables straight from the database.
 */
#include "kernels/table_kinds.h"

#include "kernels/first_hop_tables.h"
#include "support/errors.h"
#include "support/format_message.h"

namespace tolvar {

namespace {

// Indexed by sel.kind. name_of is reached only from cases 1 to 4, so the index stays inside the
// five names.
constexpr const char* kind_names[5] = {"homogeneous cube", "two-layer", "half-layer", "three-layer",
                                       "four-layer"};

// Never returns, so a case that calls it (such as case 4 of the first hop) cannot run on into the
// next label.
[[noreturn]] void refuse_selection(const table_selection& sel, bool first, const char* why) {
    throw sea::fatal_error(
        sea::format_message("ERROR: (Table) the %s hop of transfer kind %d (group %llu, entry %llu) %s.",
                            first ? "first" : "later", sel.kind, static_cast<unsigned long long>(sel.group),
                            static_cast<unsigned long long>(sel.entry), why));
}

// The group of the selection and, when the index blends, its partner; a
// kind that never blends takes the group alone.
template <class Group, std::size_t K>
std::pair<const Group*, const Group*> groups_of(const table_database::group_database<Group, K>& db,
                                                const table_selection& sel, bool blends, bool first) {
    // Groups are addressed by position in `order`, not by any key, so sel.group counts from 0.
    const auto& order = db.order;
    // For example, group 3 needs at least four loaded groups.
    if (sel.group >= order.size()) refuse_selection(sel, first, "names a table group that was not loaded");
    const Group* g = order[sel.group];
    // Without blending both pointers name the same group, so a caller can read either one.
    if (!blends || sel.choice.single) return {g, g};
    // A blend also reads group + 1, so the last loaded group can never blend. For example, group 3
    // then needs five loaded groups.
    if (sel.group + 1 >= order.size())
        refuse_selection(sel, first, "blends with a table group that was not loaded");
    return {g, order[sel.group + 1]};
}

// Converted to signed values for the table_name the samplers report with.
table_name name_of(const table_selection& sel) {
    return {kind_names[sel.kind], static_cast<long long>(sel.group), static_cast<long long>(sel.entry)};
}

}  // namespace

void transfer_table_kind(hop_context& ctx, const table_database& db, const table_selection& sel,
                         sea::double_wrapper half_size) {
    // Kinds 3 and 4 are never blended.
    table_choice single = sel.choice;
    // Forcing single keeps the mirrored flag and the blend value from the selection but never
    // draws from a partner table. Kinds 1 and 2 pass sel.choice unchanged instead.
    single.single = true;
    switch (sel.kind) {
        case 0:
            transfer_table(ctx, db.single_gft, db.single_gft, single, half_size, {kind_names[0]});
            return;
        case 1: {
            // The row check comes before the group lookup, so a bad row is reported even when the
            // group is also missing.
            if (sel.entry >= 22) refuse_selection(sel, false, "names no row of its table");
            const auto [g, g2] = groups_of(db.two_layer, sel, true, false);
            transfer_table(ctx, g->gft[sel.entry], g2->gft[sel.entry], sel.choice, half_size, name_of(sel));
            return;
        }
        case 2: {
            // A half-layer group has one later-hop table, row 0, so no entry check is needed.
            const auto [g, g2] = groups_of(db.half_layer, sel, true, false);
            transfer_table(ctx, g->gft[0], g2->gft[0], sel.choice, half_size, name_of(sel));
            return;
        }
        case 3: {
            if (sel.entry >= 55) refuse_selection(sel, false, "names no row of its table");
            const auto [g, g2] = groups_of(db.three_layer, sel, false, false);
            transfer_table(ctx, g->gft[sel.entry], g2->gft[sel.entry], single, half_size, name_of(sel));
            return;
        }
        case 4: {
            if (sel.entry >= 165) refuse_selection(sel, false, "names no row of its table");
            const auto [g, g2] = groups_of(db.four_layer, sel, false, false);
            transfer_table(ctx, g->gft[sel.entry], g2->gft[sel.entry], single, half_size, name_of(sel));
            return;
        }
        default:
            refuse_selection(sel, false, "has no table files");
    }
}

void transfer_table_kind_first(hop_context& ctx, const table_database& db, const table_selection& sel,
                               sea::double_wrapper half_size, double centre_eps) {
    // Folds the six start faces onto three axes. For example, faces 1 and 4 both give axis 1.
    const std::uint64_t a = ctx.start_face % 3;
    table_choice single = sel.choice;
    single.single = true;
    switch (sel.kind) {
        case 0:
            transfer_table_first(ctx, db.single_gft_is[a], db.single_gft_is[a], db.single_wvt, db.single_wvt,
                                 single, half_size, centre_eps, {"homogeneous cube, first hop"});
            return;
        case 1: {
            if (sel.entry >= 22) refuse_selection(sel, true, "names no row of its table");
            const auto [g, g2] = groups_of(db.two_layer, sel, true, true);
            // The first-hop tables hold three rows per entry, one for each axis, while the weight
            // table is indexed by the entry alone. For example, entry 2 from a face of axis 1
            // reads gft_is row 7 and wvt row 2.
            const std::size_t row = 3 * sel.entry + a;
            transfer_table_first(ctx, g->gft_is[row], g2->gft_is[row], g->wvt[sel.entry], g2->wvt[sel.entry],
                                 sel.choice, half_size, centre_eps, name_of(sel));
            return;
        }
        case 2: {
            const auto [g, g2] = groups_of(db.half_layer, sel, true, true);
            transfer_table_first(ctx, g->gft_is[a], g2->gft_is[a], g->wvt[0], g2->wvt[0], sel.choice,
                                 half_size, centre_eps, name_of(sel));
            return;
        }
        case 3: {
            if (sel.entry >= 55) refuse_selection(sel, true, "names no row of its table");
            const auto [g, g2] = groups_of(db.three_layer, sel, false, true);
            const std::size_t row = 3 * sel.entry + a;
            transfer_table_first(ctx, g->gft_is[row], g2->gft_is[row], g->wvt[sel.entry], g2->wvt[sel.entry],
                                 single, half_size, centre_eps, name_of(sel));
            return;
        }
        case 4:
            // Kind 4 is refused even when its group and entry are valid.
            refuse_selection(sel, true, "has no first-hop tables (three interfaces)");
        default:
            refuse_selection(sel, true, "has no table files");
    }
}

}  // namespace tolvar
