// A polygon of many vertices is split into many convex pieces, each with a
// Gaussian box of its own. The polygon inscribed in a disc must give the
// disc's capacitance, and at about the disc's cost in walks: the room
// between two pieces of one polygon is no gap, so it must not pull the
// surface in against the conductor.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

struct extraction {
    estimate total;
    estimate coupling;
    std::int64_t walks = 0;
};

// A conductor "a" 0.6 high over a ground plate "g" in one oxide: a cylinder
// of radius 5 round (5, 5), or the polygon of n vertices inscribed in it.
extraction run_disc(int vertices, double precision) {
    std::string body;
    if (vertices == 0) {
        body = "  <block> name a basepoint(5, 5, 1.3) radius 5 height 0.6 </block>\n";
    } else {
        body = "  <poly> name a basepoint(0, 0, 1) hvector(0, 0, 0.6) <coord> ";
        const double pi = std::acos(-1.0);
        char text[64];
        for (int i = 0; i < vertices; ++i) {
            const double t = 2 * pi * (i + 0.5) / vertices;
            std::snprintf(text, sizeof text, "%.12f %.12f ", 5 + 5 * std::cos(t), 5 + 5 * std::sin(t));
            body += text;
        }
        body += "</coord> </poly>\n";
    }
    char tail[256];
    std::snprintf(tail, sizeof tail,
                  "</conductor>\n<parameter> self-precision %g coupling-precision %g </parameter>\n"
                  "<task> <capacitance> a </capacitance> </task>\n</cap3d>\n",
                  precision, precision);
    const std::string text =
        "<cap3d>\n<window> name w v1(-6, -6, 0) v2(16, 16, 8) neumann </window>\n"
        "<plate_medium> name oxide diel 3.9 z_top 8 </plate_medium>\n"
        "<conductor> name g\n"
        "  <block> name plate basepoint(-5, -5, 0) v1(20, 0, 0) v2(0, 20, 0) hvector(0, 0, 0.5) </block>\n"
        "</conductor>\n<conductor> name a\n" +
        body + tail;

    const run_record run = run_in_process(case_file(text), 2);
    extraction e;
    for (const tolvar_result& r : run.results) {
        e.walks += r.walks;
        for (const tolvar_result::item& i : r.items) {
            const estimate v{i.value, std::fabs(i.rel_err * i.value)};
            if (i.name == "a") e.total = v;
            if (i.name == "g") e.coupling = v;
        }
    }
    return e;
}

TEST(ManyPiecePolygon, AnInscribedPolygonGivesTheDiscsCapacitanceAtTheDiscsCost) {
    const double precision = 0.005;
    const extraction disc = run_disc(0, precision);
    // 200 vertices give some 130 pieces; the inscribed polygon's area falls
    // short of the disc's by 0.02%, far inside the error bars.
    const extraction polygon = run_disc(200, precision);
    for (const extraction* e : {&disc, &polygon}) {
        EXPECT_GT(e->total.value, 0);
        EXPECT_LE(e->total.sigma, precision * e->total.value * 1.0001);
        // Nearly everything that leaves "a" ends on the plate below.
        EXPECT_LT(e->coupling.value, 0);
    }
    EXPECT_TRUE(agree(disc.total, polygon.total))
        << "disc " << disc.total.value << " +- " << disc.total.sigma << ", polygon " << polygon.total.value
        << " +- " << polygon.total.sigma;
    EXPECT_TRUE(agree(disc.coupling, polygon.coupling))
        << "disc " << disc.coupling.value << " +- " << disc.coupling.sigma << ", polygon "
        << polygon.coupling.value << " +- " << polygon.coupling.sigma;
    // Walks needed grow with the variance of one walk: the polygon needs
    // about as many as the disc; with its pieces' surfaces pulled in against
    // each other it needed a hundred times more.
    EXPECT_LT(polygon.walks, 2 * disc.walks) << polygon.walks << " walks against the disc's " << disc.walks;
}

}  // namespace
}  // namespace tolvar::regression
