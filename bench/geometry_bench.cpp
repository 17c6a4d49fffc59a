// Per-hop geometry: the signed L-infinity distance from a point to each kind
// of block shape, and the box overlap tests the grids and the index run for
// every candidate. Also the convex split of large input polygons, which runs
// once per polygon while a layout is read.

#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "geometry/convex_decomposition.h"
#include "geometry/distance.h"
#include "support/logger.h"

namespace {

using namespace tolvar;

// Boxes, cylinders and prisms live in deques, which never move existing elements on push_back.
// Addresses taken from back() therefore stay valid as the scene grows.
struct scene {
    std::deque<cuboid_t> boxes;
    std::deque<cylinder_t> cylinders;
    std::deque<nprism_t> prisms;
    std::vector<shape_t> box_shapes, cylinder_shapes, prism_shapes;
    std::vector<point3> points;
    std::vector<cuboid_t> queries;

    scene() {
        // The fixed seed gives the same 1024 shapes, points and queries on every run.
        std::mt19937_64 rng(1);
        std::uniform_real_distribution<double> u(0.0, 10.0);
        for (int i = 0; i < 1024; ++i) {
            // Heights are scaled into 0 to 2, so many blocks share z ranges.
            const double x = u(rng), y = u(rng), z = u(rng) * 0.2;
            boxes.push_back({{x, y, z}, {x + 0.5 + u(rng) * 0.1, y + 0.3, z + 0.4}});
            box_shapes.emplace_back(boxes.back());
            cylinders.push_back({x, y, z, 0.2 + u(rng) * 0.05, 0.3});
            cylinder_shapes.emplace_back(cylinders.back());
            // A parallelogram in counter-clockwise order: bottom and top edges rise by s over a
            // width of 1, and both sides are s + 0.2 tall.
            nprism_t p;
            p.count = 4;
            const double s = 0.1 + u(rng) * 0.05;
            p.vertices[0] = {x, y};
            p.vertices[1] = {x + 1, y + s};
            p.vertices[2] = {x + 1, y + 2 * s + 0.2};
            p.vertices[3] = {x, y + s + 0.2};
            p.z0 = z;
            p.z1 = z + 0.4;
            prisms.push_back(p);
            prism_shapes.emplace_back(prisms.back());
            points.push_back({u(rng), u(rng), u(rng) * 0.3});
            // Each query is a cube of half-size 0.05 to 0.15 centred on the point just drawn.
            const double h = 0.05 + u(rng) * 0.1;
            const point3& c = points.back();
            queries.push_back({{c[0] - h, c[1] - h, c[2] - h}, {c[0] + h, c[1] + h, c[2] + h}});
        }
    }
};

// Built once, on the first call, and shared by every benchmark. Each benchmark calls it before its
// timed loop.
const scene& the_scene() {
    static const scene s;
    return s;
}

void point_to_shape(benchmark::State& state, const std::vector<shape_t>& shapes) {
    const scene& s = the_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        // Point i is paired with shape 7i mod 1024. Since 7 is odd, this visits every shape once
        // per 1024 passes, in an order unrelated to the points.
        benchmark::DoNotOptimize(manhattan_distance(s.points[i & 1023], shapes[(i * 7) & 1023]));
        ++i;
    }
}

void BM_point_to_box(benchmark::State& state) { point_to_shape(state, the_scene().box_shapes); }
void BM_point_to_cylinder(benchmark::State& state) { point_to_shape(state, the_scene().cylinder_shapes); }
void BM_point_to_prism(benchmark::State& state) { point_to_shape(state, the_scene().prism_shapes); }

void box_against_shape(benchmark::State& state, const std::vector<shape_t>& shapes) {
    const scene& s = the_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(isIntersect(s.queries[i & 1023], shapes[(i * 7) & 1023]));
        ++i;
    }
}

void BM_box_intersects_box(benchmark::State& state) { box_against_shape(state, the_scene().box_shapes); }
void BM_box_intersects_cylinder(benchmark::State& state) {
    box_against_shape(state, the_scene().cylinder_shapes);
}
void BM_box_intersects_prism(benchmark::State& state) { box_against_shape(state, the_scene().prism_shapes); }

// Overlap of two footprints that do meet, so the search runs its rounds.
void BM_footprint_overlap(benchmark::State& state) {
    const scene& s = the_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        const nprism_t& p = s.prisms[i & 1023];
        // Four points 0.5 to 0.7 to the right of the prism's first vertex and 0 to 0.3 above it,
        // inside the prism's x span.
        point2 square[4] = {{p.vertices[0][0] + 0.5, p.vertices[0][1]},
                            {p.vertices[0][0] + 0.5, p.vertices[0][1] + 0.3},
                            {p.vertices[0][0] + 0.7, p.vertices[0][1]},
                            {p.vertices[0][0] + 0.7, p.vertices[0][1] + 0.3}};
        benchmark::DoNotOptimize(isIntersect(square, 4, p.vertices, p.count));
        ++i;
    }
}

void BM_cube_against_box(benchmark::State& state) {
    const scene& s = the_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        const cube_t cube{s.points[i & 1023], 0.1};
        // Both calls are timed together per pass.
        benchmark::DoNotOptimize(relative_direction(cube, s.boxes[(i * 7) & 1023]));
        benchmark::DoNotOptimize(distance(s.queries[i & 1023], s.boxes[(i * 7) & 1023]));
        ++i;
    }
}

void BM_shape_to_shape(benchmark::State& state) {
    const scene& s = the_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manhattan_distance(s.prism_shapes[i & 1023], s.box_shapes[(i * 7) & 1023]));
        ++i;
    }
}

// A polygon of n vertices round (5, 5): on a circle of radius 5, or a star
// whose every second vertex lies at 4, so that half the vertices are reflex.
nprism_large_t round_polygon(int n, bool star) {
    nprism_large_t p;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i) {
        // The half-step offset keeps any vertex off angle 0. In the star, the odd vertices at
        // radius 4 are the reflex ones.
        const double a = 2 * pi * (i + 0.5) / n, r = star && i % 2 == 1 ? 4.0 : 5.0;
        p.vertices.push_back(point2{5 + r * std::cos(a), 5 + r * std::sin(a)});
    }
    // The count must match the vertex list, since the split reads count.
    p.count = p.vertices.size();
    p.z1 = 1.0;
    return p;
}

// A ring of radii 5 and 4 round (5, 5) of n vertices in all, whose hole is
// reached through a slit of no width: the outline runs round the outside,
// in along the slit, round the hole the other way and out again.
nprism_large_t slit_ring(int n) {
    nprism_large_t p;
    const double pi = std::acos(-1.0);
    // Each ring repeats its first point at its end, and those repeated points form the slit. For n
    // = 1000, m = 499 and each ring has 500 vertices; an odd n gives n − 1 vertices.
    const int m = n / 2 - 1;
    for (int k = 0; k <= m; ++k)
        p.vertices.push_back(point2{5 + 5 * std::cos(2 * pi * k / m), 5 + 5 * std::sin(2 * pi * k / m)});
    for (int k = m; k >= 0; --k)
        p.vertices.push_back(point2{5 + 4 * std::cos(2 * pi * k / m), 5 + 4 * std::sin(2 * pi * k / m)});
    p.count = p.vertices.size();
    p.z1 = 1.0;
    return p;
}

void convex_split(benchmark::State& state, const nprism_large_t& polygon) {
    // Initialises the logger to stdout only when its both[2] entry is unset, so later benchmarks
    // do not reinitialise it.
    if (!logger::instance().both[2]) logger::instance().initialize(0, stdout);
    std::vector<nprism_large_t> pieces;
    for (auto _ : state) {
        // Emptied each pass so every split starts from no pieces, while the vector's capacity is
        // kept.
        pieces.clear();
        benchmark::DoNotOptimize(convex_decomposition(polygon, pieces));
    }
    // Piece count from the last pass.
    state.counters["pieces"] = static_cast<double>(pieces.size());
}

void BM_convex_split_of_circle(benchmark::State& state) {
    convex_split(state, round_polygon(static_cast<int>(state.range(0)), false));
}
void BM_convex_split_of_star(benchmark::State& state) {
    convex_split(state, round_polygon(static_cast<int>(state.range(0)), true));
}
void BM_convex_split_of_slit_ring(benchmark::State& state) {
    convex_split(state, slit_ring(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_point_to_box);
BENCHMARK(BM_point_to_cylinder);
BENCHMARK(BM_point_to_prism);
BENCHMARK(BM_box_intersects_box);
BENCHMARK(BM_box_intersects_cylinder);
BENCHMARK(BM_box_intersects_prism);
BENCHMARK(BM_footprint_overlap);
BENCHMARK(BM_cube_against_box);
BENCHMARK(BM_shape_to_shape);
BENCHMARK(BM_convex_split_of_circle)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_convex_split_of_star)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// The slit ring runs just once at each size.
BENCHMARK(BM_convex_split_of_slit_ring)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(60000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
