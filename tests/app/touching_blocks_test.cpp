#include "app/touching_blocks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "layout/circuit_layout.h"
#include "spatial/simple_grid_spacemgr.h"

namespace tolvar {
namespace {

// Blocks and nets built by hand; the primitives live as long as the fixture.
class hand_layout {
public:
    wire_net* net(const std::string& name) { return &nets_.emplace_back(name, false); }

    wire_block* box(wire_net* owner, const std::string& name, double x0, double y0, double z0, double x1,
                    double y1, double z1) {
        cuboid_t& c = boxes_.emplace_back();
        c.min = {x0, y0, z0};
        c.max = {x1, y1, z1};
        return add(owner, name, shape_t(c));
    }

    wire_block* prism(wire_net* owner, const std::string& name, std::initializer_list<point2> vertices,
                      double z0, double z1) {
        nprism_t& p = prisms_.emplace_back();
        for (const point2& v : vertices) p.vertices[p.count++] = v;
        p.z0 = z0;
        p.z1 = z1;
        return add(owner, name, shape_t(p));
    }

    wire_block* cylinder(wire_net* owner, const std::string& name, double x, double y, double radius) {
        cylinder_t& c = cylinders_.emplace_back();
        c.x = x;
        c.y = y;
        c.z = 0.5;
        c.radius = radius;
        c.half_height = 0.5;
        return add(owner, name, shape_t(c));
    }

private:
    wire_block* add(wire_net* owner, const std::string& name, const shape_t& shape) {
        wire_block& b = blocks_.emplace_back(name, shape, short{-1});
        b.net = owner;
        owner->blocks.push_back(&b);
        return &b;
    }

    std::deque<wire_net> nets_;
    std::deque<wire_block> blocks_;
    std::deque<cuboid_t> boxes_;
    std::deque<nprism_t> prisms_;
    std::deque<cylinder_t> cylinders_;
};

TEST(TouchingBlocks, BlocksWithinTwoTenThousandthsTouch) {
    hand_layout h;
    wire_net* a = h.net("a");
    wire_net* b = h.net("b");
    const wire_block* unit = h.box(a, "unit", 0, 0, 0, 1, 1, 1);
    // The slanted edge of each triangle lies on x + y = 2 + 2t, at maximum-norm
    // distance t from the unit box's corner (1, 1); its vertices all lie far
    // from the box, and both bounding boxes overlap the box.
    auto triangle = [&](const char* name, double t) {
        const double c = 2 + 2 * t;
        return h.prism(b, name, {{c - 0.5, 0.5}, {c - 0.5, c - 0.5}, {0.5, c - 0.5}}, 0, 1);
    };
    // A square prism whose corner lies at maximum-norm distance 1e-4 from a
    // disc of radius 1: along the diagonal, at a + 1e-4 with a = 1 / sqrt(2).
    const double a0 = 0.7071067811865476 + 1e-4;
    const wire_block* disc = h.cylinder(a, "disc", 0, 0, 1);

    struct row {
        const char* what;
        const wire_block* first;
        const wire_block* second;
        bool touch;
    };
    const row rows[] = {
        {"gap 1e-4 in x", unit, h.box(b, "g1", 1.0001, 0, 0, 2, 1, 1), true},
        {"gap 3e-4 in x", unit, h.box(b, "g3", 1.0003, 0, 0, 2, 1, 1), false},
        {"gap 1.9e-4 in y", unit, h.box(b, "gy", 0.2, 1.00019, 0.2, 0.8, 2, 0.8), true},
        {"gap 3e-4 in z only", unit, h.box(b, "gz", 0, 0, 1.0003, 1, 1, 2), false},
        {"overlap", unit, h.box(b, "in", 0.5, 0.5, 0.5, 3, 3, 3), true},
        {"triangle edge 1e-3 from the corner", unit, triangle("t3", 1e-3), false},
        {"triangle edge 1e-4 from the corner", unit, triangle("t4", 1e-4), true},
        {"triangle first, edge 1e-3", triangle("t3b", 1e-3), unit, false},
        {"triangle across the corner", unit, triangle("tx", -0.1), true},
        {"square prism at 1e-4 from a disc", disc,
         h.prism(b, "sq", {{a0, a0}, {a0 + 1, a0}, {a0 + 1, a0 + 1}, {a0, a0 + 1}}, 0, 1), true},
        // Boxes and cylinders are compared by their bounding boxes alone.
        {"disc and box corner within reach", disc, h.box(b, "bc", 0.9, 0.9, 0, 2, 2, 1), true},
    };
    for (const row& r : rows) EXPECT_EQ(blocks_touch(*r.first, *r.second), r.touch) << r.what;
}

TEST(TouchingBlocks, CrossSectionAreas) {
    hand_layout h;
    wire_net* n = h.net("n");
    EXPECT_DOUBLE_EQ(cross_section_area(h.box(n, "b", 0, 0, 0, 2, 3, 7)->shape), 6);
    // The cover ranks cylinders with 3.14, not pi.
    EXPECT_DOUBLE_EQ(cross_section_area(h.cylinder(n, "c", 0, 0, 2)->shape), 3.14 * 4);
    EXPECT_DOUBLE_EQ(cross_section_area(h.prism(n, "p", {{0, 0}, {4, 0}, {0, 3}}, 0, 1)->shape), 6);
}

std::vector<std::string> names(const std::vector<wire_block*>& blocks) {
    std::vector<std::string> out;
    for (const wire_block* b : blocks) out.push_back(b->name);
    return out;
}

TEST(TouchingBlocks, GreedyCoverChoosesFewMasterBlocks) {
    hand_layout h;
    wire_net *n1 = h.net("n1"), *n2 = h.net("n2"), *n3 = h.net("n3"), *other = h.net("other");
    wire_block* x = h.box(n1, "x", 0, 0, 0, 2, 1, 1);              // area 2
    wire_block* x2 = h.box(n2, "x2", 0, 0, 0, 1, 1, 1);            // area 1
    wire_block* hub = h.box(n3, "hub", 0, 0, 0, 5, 5, 1);          // area 25
    wire_block* y = h.box(other, "y", 0, 0, 0, 1, 1, 1);           // not a master
    wire_block* small = h.box(n3, "small", 0, 0, 0, 0.5, 0.5, 1);  // area 0.25
    wire_block* twin = h.box(n2, "twin", 0, 0, 0, 0.5, 0.5, 1);    // area 0.25

    struct row {
        const char* what;
        std::vector<contact_record> records;
        std::vector<std::string> chosen;
    };
    std::vector<row> rows;
    // A master block that touches a block of no master goes.
    rows.push_back({"master and non-master", {{x, {y}}}, {"x"}});
    // Two master blocks touching each other: the smaller goes, the other is
    // retired with nothing left to touch.
    rows.push_back({"two masters", {{x, {x2}}, {x2, {x}}}, {"x2"}});
    // The block with most contacts goes first and clears the others' lists.
    rows.push_back({"hub", {{x, {hub}}, {hub, {x, x2, y}}, {x2, {hub}}}, {"hub"}});
    // Repeated entries of the chosen block are all deleted.
    rows.push_back({"repeated contact", {{hub, {x, x}}, {x, {hub, hub}}}, {"x"}});
    // Equal counts and equal areas keep the records' order.
    rows.push_back({"stable among equals", {{small, {y}}, {twin, {y}}}, {"small", "twin"}});
    // Every active record is chosen in its turn.
    rows.push_back({"independent contacts", {{hub, {y}}, {x, {y}}, {x2, {y}}}, {"x2", "x", "hub"}});
    for (row& r : rows) EXPECT_EQ(names(choose_blocks_to_remove(r.records)), r.chosen) << r.what;
}

TEST(TouchingBlocks, ContactSearchSkipsOwnNetAndAgreesWithTheGrid) {
    hand_layout h;
    circuit_layout layout;
    wire_net* m = h.net("m");
    wire_net* other = h.net("other");
    wire_net* second = h.net("second");
    // 400 master blocks in a row, each touching the next of its own net.
    for (int i = 0; i < 400; ++i) h.box(m, std::string("m").append(std::to_string(i)), i, 0, 0, i + 1, 1, 1);
    wire_block* near = h.box(other, "near", 99.5, 1.00005, 0, 100.5, 2, 1);  // touches m99 and m100
    h.box(other, "far", 10, 1.001, 0, 11, 2, 1);                             // 1e-3 away
    wire_block* s = h.box(second, "s", 500, 0, 0, 501, 1, 1);
    h.box(other, "by_s", 501.0001, 0, 0, 502, 1, 1);
    // 5e-4 below m0 (and m1, corner to corner), a block of the other master.
    h.box(second, "below_m0", 0, -1, 0, 1, -0.0005, 1);
    layout.masters = {m, second};
    for (wire_net* n : {m, other, second})
        for (wire_block* b : n->blocks) layout.all_blocks.push_back(b);

    cuboid_t everything;
    everything.min = {-1, -1, -1};
    everything.max = {503, 3, 2};
    simple_grid_spacemgr<wire_block, 1800> grid;
    grid.initialize(layout.all_blocks, everything, 1, 8);

    // 400 x 404 pairs: the master's candidates come from the grid; the second
    // master's single block is compared with every block.
    const std::vector<contact_record> records = find_contacts(layout, grid);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].block->name, "m99");
    EXPECT_EQ(records[1].block->name, "m100");
    EXPECT_EQ(records[0].contacts, std::vector<const wire_block*>{near});
    EXPECT_EQ(records[1].contacts, std::vector<const wire_block*>{near});
    EXPECT_EQ(records[2].block, s);
    ASSERT_EQ(records[2].contacts.size(), 1u);
    EXPECT_EQ(records[2].contacts[0]->name, "by_s");

    // Blocks that do not touch but lie closer than the walks resolve: each
    // pair once, a pair of two masters under the first of them.
    std::vector<std::string> close;
    for (const close_pair& p : find_proximity(layout, grid).close) {
        char gap[32];
        std::snprintf(gap, sizeof gap, "%.6g", p.gap);
        close.push_back(p.block->name + " " + p.other->name + " " + gap);
    }
    EXPECT_EQ(close, (std::vector<std::string>{"m0 below_m0 0.0005", "m1 below_m0 0.0005", "m9 far 0.001",
                                               "m10 far 0.001", "m11 far 0.001"}));
}

}  // namespace
}  // namespace tolvar
