#pragma once
// The layout of one run: the raw store that a CAP3D reader fills and the
// processed state that the layout pipeline derives from it. After the pipeline
// the layout is read by every thread without locks.
//
// The raw record is the type `circuit_layout::raw` and also the member `raw`;
// where the type must be named next to the member, write
// `struct circuit_layout::raw`.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geometry/shapes.h"
#include "layout/dielectric_layers.h"
#include "layout/medium.h"
#include "layout/wire.h"

namespace tolvar {

struct configure;
struct result_printer;
template <class Block, int CellDivisor>
class simple_grid_spacemgr;

// True when `s` ends with `suffix`; an empty suffix matches every string.
bool endswith(const std::string& s, const std::string& suffix);

class circuit_layout {
public:
    // One planar dielectric layer of a <plate_medium> element.
    struct plate_medium {
        std::string name;
        double z_top = 0.0;
        double diel = 0.0;
    };

    struct window_def {
        std::int32_t boundary = 0;  // 0 none given, 1 Dirichlet, 2 Neumann
        cuboid_t window{};
        cuboid_t extended_box{};  // conductors except GROUND, widened by 40 wire widths
        cuboid_t critical_box{};
        std::string name;
    };

    // Everything a CAP3D reader fills. The stores are deques so that a record
    // never moves once stored; every other list holds pointers into them, so
    // the record cannot be copied.
    struct raw {
        std::vector<plate_medium> plate_media;
        std::deque<wire_net> net_store;
        std::deque<wire_block> block_store;
        std::deque<medium_net> medium_store;
        std::deque<medium_block> medium_block_store;
        std::unordered_set<std::string> tasks;
        std::unordered_map<std::string, std::string> layer_types;
        std::map<std::int16_t, std::string> layer_names;
        // Conductor layer names indexed by layer id (wire_block::layer). The
        // text reader appends the names it meets after an '@' in block names;
        // the layout pipeline fills it from `layer_names` when the reader left
        // it empty. Read-only once the layout is preprocessed.
        std::deque<std::string> wire_block_layer_names;
        std::vector<double> wmin;
        window_def window;
        std::string log_file;
        std::string out_file;
        // Negative numbers (and spice 2) mean the file did not give the value.
        double self_precision = -1;
        double coupling_precision = -1;
        double c_ratio = -1;
        std::int32_t thread_num = -1;
        std::int32_t walk_type = -1;
        std::int32_t seed = 5489;
        double blk_self_precision = -1;
        double blk_coupling_precision = -1;
        double b_net_ratio = -1;
        double b_ratio = -1;
        std::int32_t spice = 2;  // 1 on, 0 off, 2 not given
        double outmincap = -1;

        raw() = default;
        raw(const raw&) = delete;
        raw& operator=(const raw&) = delete;
    };

    explicit circuit_layout(const configure* run_config = nullptr) : config(run_config) {}
    circuit_layout(const circuit_layout&) = delete;
    circuit_layout& operator=(const circuit_layout&) = delete;

    // Removes b from all_blocks by moving the last entry into its place (the
    // order is not kept). A list of one block, or a block not listed, stays
    // as it is.
    void remove_wire_block(const wire_block* b);

    // Writes a listing of a raw store on the info channel, for inspecting
    // what a reader produced.
    static void printRaw(const struct raw& r);

    // The id map file in the configuration's second shared input stream:
    // records "Id : <id> Name : <name>", the last record of an id winning.
    // Empty without the stream; the stream is released once read to its
    // end. A record that does not match, or a word of 128 characters or
    // more, is an error line and sea::fatal_error "ERROR: idmap file format
    // error.\n".
    std::map<std::string, std::string> parse_idmapfile() const;

    // Preprocessing steps, run once each in this order after the reader
    // filled `raw` (run_preprocessing in layout/layout_pipeline.h). The
    // failing steps write an error line and throw sea::fatal_error.
    void process_wire_block_layers(const result_printer& printer);
    void process_blocks(const result_printer& printer);
    void process_ground(const result_printer& printer);
    void process_master(const result_printer& printer);
    void process_window(const result_printer& printer);
    void process_layers(const result_printer& printer);
    // With a dump file configured ("--dump-layout"): tile_case, then the plain
    // or the rotated dump, then "dump layout finished." on the standard
    // output, then sea::run_end with status 1: the dump is the whole run. A
    // dump that cannot be written throws sea::file_error; without a dump file
    // nothing happens.
    void dump();
    // Adds the tile copies of every net (see layout_dump.cpp); a tile count
    // below 1 throws sea::fatal_error.
    void tile_case();
    // The rotated dump to the dump file, when one is configured.
    void dump_rotate();
    // The dump text, unturned and turned by `degrees` about the z axis.
    void write_dump(sea::writer& w) const;
    void write_rotated_dump(sea::writer& w, double degrees) const;

    // Parts of the blocks step: nets of one name (and every "__signalGND"
    // net) become one; long slanted prisms are cut into slabs.
    void merge_net();
    void split_block();

    // The layout window narrowed around one master: in x and y to the
    // master's box widened by ten times the master's height above the
    // window's bottom (at least half the window's height), within the window.
    window_def set_window_for_master(const wire_net* master) const;

    // Sets `stack_top` and `stack_bottom` from the window, the dielectric top
    // and bottom and the conductor blocks; the last part of process_layers.
    void find_stack_ends();

    // A conductor block that reached beyond the reflecting window of the file:
    // its net, its name, the box it had before it was cut at the window, and
    // whether it lay wholly outside and was dropped.
    struct window_cut {
        const wire_net* net = nullptr;
        std::string block;
        cuboid_t given{};
        bool dropped = false;
    };
    // Part of the blocks step, after net merging: with a reflecting window
    // from the file, every conductor block that reaches beyond it is cut at
    // it (a block wholly outside is dropped) and listed in `window_cuts`.
    // Walks fold back at that window, so no walk meets the part beyond, and
    // the layout is the one cut by hand at the window.
    void cut_at_window();
    // After the masters are chosen: a master cut at the window would lose
    // the charge of its part beyond, so the first such block ends the run
    // (error line and sea::fatal_error); the other cuts are warned about
    // in one line: the blocks cut and the blocks dropped, each with their
    // count and the first block, and the nets left without a block.
    void check_window_cuts() const;

    // Folds conformal boxes of a permittivity close to their layer's into
    // that layer (only with the adj_conf setting); called by process_layers.
    void discard_conf_medium(std::vector<medium_tag>& tags);

    // The conformal dielectric blocks, in layout order: the ones the
    // dielectric grid holds.
    std::vector<const medium_block*> conformal_blocks() const;

    // Conformal blocks that no walk can meet stop being conformal blocks
    // (their index becomes 0): those wholly outside the window, where walks
    // end or fold back (beyond a reflecting window also one that touches its
    // face), and those wholly inside the solid of one conductor net, one
    // block of it or several that abut (`near` lists the conductor blocks
    // round a box). A medium left without a block a walk can meet leaves
    // `media`, and `has_conformal`, `conformal_box` and `conformal_ratio` are
    // measured again, so that the run is the run of the layout without those
    // blocks. Returns how many were set aside.
    using block_search = std::function<std::vector<const wire_block*>(const cuboid_t&)>;
    std::size_t set_aside_unreachable_media(const block_search& near);

    // Floating conductors (layout/floating_conductors.h). A walk that lands on
    // a floating net jumps onto a surface around it; these build those
    // surfaces once per run and move nets in and out of floating handling.
    // `near` lists the conductor blocks around a box (the block grid's
    // neighbour search); only layouts of more than 50000 blocks use it, and
    // without it they measure every block.
    template <class Grid>
    requires requires(const Grid& g, const cuboid_t& c) { g.search_neighbor_by_cuboid(c); }
    void construct_surface_for_floating(const Grid& grid);
    void construct_surface_for_floating(const block_search& near);
    // The clearance of b, or -1 (after a warning) when b overlaps or touches
    // a block of another net.
    double calc_d_for_block(const wire_block* b, const block_search& near = {}) const;
    void process_floating_single_block(wire_net* net, const block_search& near = {});
    void process_floating_multi_block(wire_net* net, const block_search& near = {});
    // The chosen floating nets (every floating net) become network-reduction
    // nets; restore_floating undoes either.
    void remove_floating(const std::unordered_set<const wire_net*>& chosen);
    void remove_floating();
    void restore_floating();

    // Operations offered on the processed layout that no step of a run uses.
    std::vector<medium_tag> merge_stratified_media(const std::vector<medium_tag>& tags) const;
    void merge_conf_medium();
    shape_t cut_confbox(unsigned long k, medium_block& block);
    template <class Grid>
    void build_relation_for_conformal_medium(const Grid& grid);  // layout/conformal_relation.h
    void merge_valid_block();

    const configure* config;
    struct raw raw;
    // Walked lengths per written micrometre: a power of ten, 1 unless the
    // thinnest conductor is written thinner than the contact distances allow
    // (layout/layout_scale.h). Every length of the layout is stored times
    // this, so capacitances come out times it too, and lengths shown to the
    // user are divided by it.
    double length_scale = 1.0;
    double wire_width = 0.0;
    double mean_wire_width = 0.0;
    dielectric_layers layers;
    wire_net* ground = nullptr;
    std::vector<wire_net*> all_nets;
    std::vector<wire_block*> all_blocks;
    std::vector<medium_net const*> media;
    std::vector<medium_block const*> medium_blocks;
    std::vector<wire_net*> reduction_nets;
    std::vector<wire_net*> masters;
    std::vector<window_cut> window_cuts;
    wire_net* floating_test_master = nullptr;
    std::int32_t valid_net_count = 0;
    std::int32_t cuboid_count = 0;
    std::int32_t prism_count = 0;
    // The highest top of any dielectric whose permittivity exceeds 1, and of
    // any such stratified one; far below everything when there is none. A
    // stratified layer counts with its part inside the window, where the
    // stack is cut.
    double dielectric_top = -1e9;
    double stratified_top = -1e9;
    // The lowest bottom of any dielectric whose permittivity exceeds 1 (of a
    // stratified one, inside the window); far above everything when there is
    // none.
    double dielectric_bottom = 1e9;
    // Where only empty vacuum lies beyond the dielectrics: the dielectric top
    // when it lies below the window's top face and no conductor reaches above
    // it, else that face; `stack_bottom` likewise from the dielectric bottom
    // and the window's bottom face. A dielectric top with a conductor above
    // it is an interface between conductors like any other, and so is a
    // dielectric bottom with one below it: the Gaussian surfaces treat a
    // layout and its mirror image alike.
    double stack_top = 0.0;
    double stack_bottom = 0.0;
    double volume_ratio = 0.0;
    cuboid_t conformal_box{};
    double conformal_ratio = 0.0;
    bool has_tsv = false;
    bool has_conformal = false;
    simple_grid_spacemgr<wire_block, 1800> const* block_grid = nullptr;
};

}  // namespace tolvar
