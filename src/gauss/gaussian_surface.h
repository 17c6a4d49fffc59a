#pragma once
// The Gaussian surface of one master net: the closed surface on which every
// walk of the master starts. It is the union of one Gaussian box per gauss
// block, each standing off its conductors by distances chosen from the
// layout; only the parts of box faces outside every other box count as
// surface. The extraction task fills the record, builds it once with
// `initialize`, and from then on walker threads draw start points from it
// concurrently without locks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gauss/gauss_block.h"
#include "geometry/shapes.h"
#include "layout/circuit_layout.h"
#include "spatial/simple_grid_spacemgr.h"
#include "support/random.h"

namespace tolvar {

struct configure;

using wire_grid_t = simple_grid_spacemgr<wire_block, 1800>;
using medium_grid_t = simple_grid_spacemgr<medium_block, 1800>;

// One accepted start point.
struct surface_point_info {
    // Outward axis of the face: 0 +x, 1 +y, 2 +z, 3 -x, 4 -y, 5 -z; a slanted
    // side is resolved to one of 0, 1, 3, 4.
    std::int64_t face = 6;
    double distance = 0.0;  // signed L-infinity distance to the gauss block's shape
    basic_point<std::int32_t, 2> normal{};
    std::int64_t trials = 0;  // candidates drawn in this call, the accepted one included
    double pdf_sum = 0.0;     // pdf values of the candidates that reached the pdf test
    // Gauss block of the box the point lies on; null when no candidate was
    // accepted within gaussian_surface::max_trials.
    const gauss_block* gauss = nullptr;
    double weight = 0.0;  // 1 / pdf of the point
    point3 point{};
    // Permittivity of the medium that holds the point, as the pdf saw it;
    // the first hop's flux across the start face is measured in it.
    double permittivity = 0.0;

    bool accepted() const { return gauss != nullptr; }
};

struct update_dist;

class gaussian_surface {
public:
    struct surface_piece;

    // Hash of an integer plan normal: x * 2^32 + y as 64 bits.
    struct map_helper {
        std::size_t operator()(const basic_point<std::int32_t, 2>& p) const {
            return static_cast<std::size_t>(
                (static_cast<std::uint64_t>(static_cast<std::int64_t>(p.coord[0])) << 32) +
                static_cast<std::uint64_t>(static_cast<std::int64_t>(p.coord[1])));
        }
    };

    // One Gaussian box: a box shape or a prism shape.
    struct surface_block {
        shape_t shape;
        const gauss_block* gauss = nullptr;
        // The lines of the box's slanted sides keyed by their negated
        // normals, so that a look-up under a piece's own normal finds the
        // sides facing it. Kept by value: the pieces drawn from are cut to
        // their uncovered parts after the sides are entered here.
        std::unordered_multimap<basic_point<std::int32_t, 2>, incline_t, map_helper> slanted;
        // Neumann window only: the box reaches outside the window.
        bool outside_window = false;
        // The box's place among the surface's boxes: of two boxes whose flat
        // faces share a plane, the earlier one draws the shared part.
        std::uint32_t number = 0;

        surface_block(const cuboid_t& box, const gauss_block* g);
        surface_block(const nprism_t& prism, const gauss_block* g);
        surface_block(const surface_block&) = delete;
        surface_block& operator=(const surface_block&) = delete;
    };

    // One face piece of a box.
    struct surface_piece {
        plane_t plane;                          // rectangle, triangle or incline
        basic_point<std::int32_t, 2> normal{};  // plan normal of a slanted side, scaled by 32768
        std::int64_t face = 6;                  // 0..5 axis faces, 6 a slanted side
        const surface_block* box = nullptr;
        double distance = 0.0;  // Gaussian distance of the face from its conductor
        // The neighbours of `box` that `count` reads for this piece:
        // [near_first, near_end) in the index's `near`, once the index has
        // cut the pieces (see `cut_to_uncovered`).
        std::uint32_t near_first = 0;
        std::uint32_t near_end = 0;
        // A flat part that lies on no other box: every point on it counts
        // once, without a look at the neighbours.
        bool settled = false;
    };

    // Which boxes overlap which, and for a point on a piece whether another
    // box holds it inside (reject) or on its boundary (share).
    class surface_block_index {
    public:
        // Sets up the grid over `box`, in at most `max_cells` cells.
        void initialize(const cuboid_t& box,
                        std::uint64_t max_cells = std::numeric_limits<std::uint64_t>::max());
        // The cell budget for a surface of `boxes` boxes.
        static std::uint64_t cell_budget(std::size_t boxes);
        // Enter one box; a surface uses one of the two for all its boxes.
        void insert_with_list(const surface_block& b);
        void insert_with_grid(const surface_block& b);
        // -1 when p lies inside another box (or inside the union where two
        // faces touch back to back), else the number of boxes whose boundary
        // holds p, the piece's own box included.
        int count(const point3& p, const surface_piece& piece) const;
        // Cuts the pieces down to what a start point can be kept from and
        // gives each part the neighbours `count` then reads, a few of its
        // box's: the grown boxes of a large polygon overlap by dozens. An
        // upright piece loses the stretches that a neighbour spanning its
        // height holds inside, where `count` rejects every point. A flat
        // face is drawn once wherever boxes share its plane: of the boxes
        // whose faces hold a point there, the earliest draws it, where
        // before each drew it and kept it with probability one over their
        // number. So a flat piece loses what a neighbour holds inside or
        // covers back to back and what an earlier neighbour's face in the
        // same plane covers; the parts left are settled. Covers that would
        // break a piece into too many parts are left out, and `count`
        // applies the same rule to the points of what they cover. Either
        // way the accepted points keep their distribution; far fewer are
        // drawn in vain. Call once, after the last insert; `number` must
        // give each box its place.
        void cut_to_uncovered(std::vector<surface_piece>& pieces);

        std::vector<const surface_block*> listed;
        std::unordered_map<const surface_block*, std::unordered_set<const surface_block*>> overlaps;
        // The same overlaps as flat lists that carry each box's outer box:
        // `count` runs once per candidate start point over every box that
        // overlaps the point's own, and most of them lie well away from the
        // point, which a look at the copied outer box settles.
        struct neighbour {
            cuboid_t outer;
            const surface_block* box;
        };
        std::unordered_map<const surface_block*, std::vector<neighbour>> neighbours;
        // Set by `cut_to_uncovered`: the pieces' neighbours, piece by piece.
        bool narrowed = false;
        std::vector<const neighbour*> near;
        // Set by `cut_to_uncovered`: flat faces are drawn by their earliest
        // box.
        bool flats_cut = false;
        double cell = 0.0;
        std::uint64_t cells_per_axis[3] = {0, 0, 0};
        std::uint64_t cell_count = 0;
        cuboid_t grid_box{};
        // Each cell lists the boxes entered in it by their place in `entered`.
        std::vector<std::vector<std::uint32_t>> grid;
        std::vector<const surface_block*> entered;

    private:
        // Appends the neighbours of the piece's box that come near it, in
        // the box's order.
        void append_near(const surface_piece& piece, std::vector<const neighbour*>& out) const;
        void link(const surface_block& b, const surface_block& q);
        // Calls visit(cell index) for every grid cell the box is entered in.
        template <class Visit>
        void for_each_cell_of(const surface_block& b, Visit&& visit) const;
        // Grid mode: the boxes met by the one being entered, and for each
        // entered box the number of the last box that met it (plus one), so
        // that a box met in many cells is taken once.
        std::vector<std::uint32_t> scratch;
        std::vector<std::uint32_t> met_by;
        // The cells a box is entered in: [first, end) on each axis.
        void cells_of(const cuboid_t& box, std::uint64_t (&first)[3], std::uint64_t (&end)[3]) const;
    };

    // A call to get_random_point gives up after this many candidates; only a
    // degenerate surface (every point rejected) comes near it.
    static constexpr std::int64_t max_trials = 1000000;
    // The pdf reads distances to the conductor as at least this, and the pdf
    // bound uses at least this as the smallest distance: so the bound holds
    // and nothing divides by zero. The walk treats gaps under 1e-4 as zero
    // width; 0.8 is the margin of the bound.
    static constexpr double pdf_distance_floor = 0.8e-4;

    gaussian_surface(const configure* run_config, const circuit_layout* run_layout, const wire_grid_t* wires,
                     const medium_grid_t* media)
        : config(run_config), layout(run_layout), wire_grid(wires), medium_grid(media) {}
    gaussian_surface(const gaussian_surface&) = delete;
    gaussian_surface& operator=(const gaussian_surface&) = delete;
    gaussian_surface(gaussian_surface&&) = default;

    // Builds the surface of `master`, whose gauss blocks exist. A master
    // touched by another net, or one whose surface has no area, leaves
    // `valid` false with the reason in `touch_warning`.
    void initialize(const wire_net* master);

    // The boxes with their distances (through the piece builders below).
    void generate_bgs(const wire_net* master);

    // Box surface of a box or cylinder gauss block, and prism surface of a
    // prism gauss block, at lateral distance d.
    void generate_pieces_for_cuboid(const gauss_block* g, double d, double up, double down);
    void generate_pieces_for_nprism(const gauss_block* g, double d, bool scale_up, bool scale_down);

    // The vertical distance moved so that the box's top (upward) or bottom
    // face stands clear of dielectric interfaces and dielectric-block faces.
    double fit_dist_for_online_table(const cuboid_t& box, double dist,
                                     const std::vector<const medium_block*>& blocks, bool upward) const;

    // Limits of the lateral distance from the dielectric stack and the window.
    double get_dist_by_layer(const cuboid_t& box) const;
    double get_dist_by_window(const cuboid_t& box) const;

    // Appends a box and its six face pieces, or a prism with its bottom and
    // top triangle fans and one piece per side; `top` and `sides` receive the
    // top area and the summed side areas. The prism's vertices run
    // anticlockwise.
    void append_cuboid_box(const gauss_block* g, const cuboid_t& box, double d, double up, double down,
                           double& top, double& sides);
    void append_prism_box(const gauss_block* g, const nprism_t& prism, double d, double up, double down,
                          double& top, double& sides);

    // Everything the sampler needs once the boxes exist: slanted-side maps,
    // overlap index, cumulative areas, total area and pdf bound. Leaves the
    // surface invalid when it has no area to draw from.
    void prepare_sampling(const wire_net* master);

    // Draws one start point with its weight. Concurrent calls with separate
    // random sources are safe.
    surface_point_info get_random_point(Sea::Random& rng) const;

    // Fills piece_guide from cum_area.
    void build_piece_guide();
    // The first piece whose cumulative area reaches u (the last for none),
    // as std::lower_bound over cum_area finds it.
    std::size_t piece_of(double u) const;

    // The permittivity at a point: the latest dielectric block of its grid
    // cell that contains it, else the stratified layer (the mean of the two
    // layers on an interface).
    double permittivity_at(const point3& p) const;

    // A box containing `window` that reaches a conductor of a non-floating
    // net other than the master.
    cuboid_t find_nearest_nofloating_net(const wire_net* master, cuboid_t window) const;

    // One line per box, in queue order, to the graph writer of `printer`
    // (nothing when the run has none): "cuboid: " and the two corners, or
    // "nprism: " with the vertices and the bottom and top heights. A graph
    // writer on a file that reports a write error throws sea::file_error.
    void write_g(result_printer& printer) const;

    // Dielectric safety checks.
    bool is_unsafe_z_range(double high, double low) const;
    bool is_unsafe_medium_block(const shape_t& region) const;
    void check_enclosure_cuboid(const gauss_block* g, double d, double up, double down, double top,
                                double sides);
    void check_enclosure_nprism(const gauss_block* g, double d, double up, double down, double top,
                                double sides);

    // The warning a caller files when get_random_point returned a record
    // without a gauss block.
    static std::string sampling_failure_warning(const wire_net& master);

    bool thin_master = false;
    bool valid = true;
    bool high_ratio_seen = false;
    bool zdist_scale_used = false;
    std::string touch_warning;
    bool half_window = false;
    // On the conductor grid, a box's neighbour gather leaves out the pieces
    // of its own polygon, which the distances pass over. Off, it reads them:
    // the form whose distances the gather without them must give.
    bool leave_out_own_pieces = true;
    // How far from a gauss block its neighbours were sought: a box moved
    // out beyond a coat stays within it.
    double neighbour_reach = 1e9;
    const configure* config;
    const circuit_layout* layout;
    const wire_grid_t* wire_grid;
    const medium_grid_t* medium_grid;
    std::deque<surface_block> boxes;
    std::vector<surface_piece> pieces;
    surface_block_index index;
    std::vector<double> cum_area;
    // For each of cum_area.size() equal steps of the unit draw, a piece at
    // or near the first whose cumulative area reaches the step: the draw's
    // piece is then a step or two away, where a bisection takes a dozen.
    // Empty when the table is not sorted and finite, and the bisection
    // chooses.
    std::vector<std::uint32_t> piece_guide;
    double total_area = 0.0;
    double pdf_max = 1.0;
    double ratio_bound = 1.7;
    double unsafe_measure = 0.0;
    double total_measure = 0.0;

private:
    bool out_of_bounds(double ratio) const;
    double layer_permittivity(double z) const;
    // The permittivity at p from the dielectric grid cell of p: the block of
    // the largest sequence that contains p (by its shape, or by its bounding
    // box when `by_box`), else the layer value.
    double cell_permittivity(const point3& p, bool by_box) const;
    void check_space(const cuboid_t& g, double d);

    // The steps of generate_bgs, in their order for one gauss block. A box's
    // lateral distance and its distances above and below.
    struct box_distances {
        double d;
        double up;
        double down;
    };
    // The distances a box starts from, before any neighbour: the lateral one
    // from the box's size, the wire width, the dielectric stack and the
    // window; the vertical ones from the stack's top and the window's bottom.
    box_distances opening_distances(const cuboid_t& G) const;
    // The surface cannot be built: `text` becomes the warning and is logged.
    void give_up(const std::string& text);
    // Above the stratified stack, vacuum just off the box's top corner marks
    // a high permittivity ratio.
    void note_open_top(const cuboid_t& G, double d);
    // The debug lines on the box's layer and its room.
    void log_box_room(const wire_block& first, const update_dist& room, double d) const;
    // The vertical distances of a box at lateral distance d with the room
    // left above (`U`) and below (`D`): distances for a box, only signs for
    // a prism (whether the vertical scale applies), U and D for a cylinder.
    box_distances vertical_distances(const shape_t& shape, const update_dist& room, double U, double D,
                                     double d) const;
    // Builds every box at its chosen distances, none farther off than four
    // times the closest.
    void place_boxes(const std::vector<gauss_block*>& groups, const std::vector<box_distances>& chosen,
                     double smallest_d);
};

// The plan polygon v[0..n) grown by d in the L-infinity sense (every vertex
// pushed to the support points of the square of half side d), written to
// `out`. Throws sea::fatal_error "GEOMETRY ERROR. \n" after an error line
// when the result has fewer than 3 or more than 8 vertices.
std::size_t grow_plan(const point2* v, std::size_t n, double d, point2 (&out)[nprism_t::max_vertices]);

}  // namespace tolvar
