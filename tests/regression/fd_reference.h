#pragma once
// An independent reference for the walks: a finite-volume solve of Laplace's
// equation among conductors and media that are boxes, in three dimensions or
// in a two-dimensional cross-section (x, z) of a layout that runs unchanged
// along y. Cells are cubes (squares) of one size, or boxes of a graded grid,
// cell-centred; every face of a conductor, a medium and the region lies on
// cell faces, so a dielectric interface is exact on the grid (two cells
// couple through their two half cells in series). The charge of a
// conductor is the flux through the faces around it. The solve converges as
// a power of the cell size, slower than h^2 near conductor edges and
// corners, so a value is only a reference once it is extrapolated over
// several grids with the order they show. Boxes may reach beyond the
// region; only their part inside it counts.

#include <array>
#include <vector>

namespace tolvar::regression::fd {

enum class side { grounded, reflecting };

struct solution {
    // Charge on the measured conductor in units of eps0 times the potential
    // and a length: for one conductor at 1 and the rest at 0, its
    // capacitance over eps0 (in three dimensions), or its capacitance per
    // unit length over eps0 (in a cross-section).
    double charge = 0;
    // Every other sink of flux (the other conductors and the grounded sides)
    // taken together, which a converged solve balances against `charge` when
    // the measured conductor is the only one at a nonzero potential.
    double flux_to_the_rest = 0;
    int iterations = 0;
    int cells = 0;
};

// Three dimensions.
struct box {
    std::array<double, 3> lo, hi;
};

// The faces of the cells along each axis, increasing, from the region's low
// side to its high side. Cells may differ in width: a face between cells of
// widths w and w' couples their centres through the two half cells in
// series, so layered media stay exact on any grid.
struct grid {
    std::array<std::vector<double>, 3> faces;
};

struct box_problem {
    box region;
    // x low, x high, y low, y high, z low, z high.
    std::array<side, 6> sides{side::grounded, side::grounded, side::grounded,
                              side::grounded, side::grounded, side::grounded};
    double background = 1;
    struct medium {
        box b;
        double permittivity;
    };
    std::vector<medium> media;  // a later medium takes the cells it shares with an earlier one
    struct conductor {
        box b;
        double potential;
    };
    std::vector<conductor> conductors;
    int measured = 0;  // the conductor whose charge is returned
};

// The solve with `cells_per_unit` cells along a unit of length. Throws
// std::invalid_argument when some face does not lie on a face of cells.
solution solve(const box_problem& p, int cells_per_unit);

// The solve on the cells of `g`, which must span p.region. Throws
// std::invalid_argument when some face does not lie on a face of cells.
solution solve(const box_problem& p, const grid& g);

// Cell faces from `lo` to `hi` with a face on each of `marks` (inside the
// span), the cells `finest` wide at the marks and growing away from them by
// at most `growth` a cell up to `coarsest`; each run between two marks (or a
// mark and an end) is then stretched to fit it exactly, so the widths are
// within a few per cent of that.
std::vector<double> graded_faces(double lo, double hi, std::vector<double> marks, double finest,
                                 double growth, double coarsest);

// The grid with every cell of `g` cut into `parts` equal cells along each
// axis: the family of grids over which a graded solve is extrapolated.
grid refined(const grid& g, int parts);

// A cross-section: lower and upper corners in the (x, z) plane.
struct rect {
    double x0, z0, x1, z1;
};

struct medium {
    rect r;
    double permittivity;
};

struct conductor {
    rect r;
    double potential;
};

struct problem {
    rect region;
    // x low, x high, z low, z high.
    std::array<side, 4> sides{side::grounded, side::grounded, side::grounded, side::grounded};
    double background = 1;
    std::vector<medium> media;  // a later medium takes the cells it shares with an earlier one
    std::vector<conductor> conductors;
    int measured = 0;  // the conductor whose charge is returned
};

solution solve(const problem& p, int cells_per_unit);

// A value extrapolated from three grids, each with twice the cells per unit
// of the one before, with the order the three show.
struct extrapolation {
    double value = 0;
    double order = 0;         // p in error ~ h^p; 0 when the differences do not shrink
    double finest_error = 0;  // the finest grid's value less the extrapolated value
};

extrapolation richardson(double coarse, double middle, double fine);

// The extrapolations of each three successive values of a sequence on grids
// halved in turn: the first from values[0..2], the last from the three finest.
std::vector<extrapolation> richardson_sequence(const std::vector<double>& values);

}  // namespace tolvar::regression::fd
