// Symmetrisation of the capacitance matrix, elimination of the reduced
// floating nets, and the dense matrix operations under them.
#include "extraction/network_reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "extraction/tolvar_mat.h"
#include "task_fixture.h"

namespace tolvar {
namespace {

using extraction_testing::captured_channels;
using tolvar_mat::matrix;

// Only the master name and items are set; every other field keeps its default.
tolvar_result result(const std::string& master, std::vector<tolvar_result::item> items) {
    tolvar_result r;
    r.master_name = master;
    r.items = std::move(items);
    return r;
}

// Linear search that returns the first item with that name, or nullptr when there is none.
const tolvar_result::item* find(const tolvar_result& r, const std::string& name) {
    for (const tolvar_result::item& i : r.items)
        if (i.name == name) return &i;
    return nullptr;
}

// A missing name fails the test and yields NaN, so any comparison made on the value fails as well.
double value(const tolvar_result& r, const std::string& name) {
    const tolvar_result::item* i = find(r, name);
    EXPECT_NE(i, nullptr) << r.master_name << " lists no " << name;
    return i != nullptr ? i->value : NAN;
}

// Every total is minus the sum of its couplings, and every coupling between
// two results carries one value in both rows.
void expect_balanced(const std::vector<tolvar_result>& results) {
    // The tolerance is relative to the coupling sum, so a result with no couplings needs a total
    // of exactly zero.
    for (const tolvar_result& r : results) {
        double couplings = 0;
        for (const tolvar_result::item& i : r.items)
            if (i.name != r.master_name) couplings += i.value;
        EXPECT_NEAR(value(r, r.master_name), -couplings, 1e-12 * std::fabs(couplings)) << r.master_name;
        for (const tolvar_result& other : results) {
            if (&other == &r) continue;
            const tolvar_result::item* there = find(other, r.master_name);
            const tolvar_result::item* here = find(r, other.master_name);
            // A coupling must appear in both rows or in neither; on a mismatch the ASSERT leaves
            // the helper at once.
            ASSERT_EQ(here == nullptr, there == nullptr) << r.master_name << " and " << other.master_name;
            if (here != nullptr) {
                // The check is exact rather than near, so symmetrisation must write the identical
                // value into both rows.
                EXPECT_EQ(here->value, there->value);
            }
        }
    }
}

// B is built as A·X, so solving A·got = B must give X back. Empty A or empty B yields an empty
// result.
TEST(DenseMatrices, InverseMultiplySolvesWithPivoting) {
    // The first pivot is zero and must come from a lower row.
    const matrix A = {{0, 2, 1}, {3, 1, 0}, {1, 1, 4}};
    const matrix X = {{1, -2}, {0.5, 3}, {-1, 0.25}};
    matrix B;
    tolvar_mat::matMultiply(A, X, B);
    const matrix got = tolvar_mat::matInverseMultiply(A, B);
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(got[i].size(), 2u);
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(got[i][j], X[i][j], 1e-12);
    }
    EXPECT_TRUE(tolvar_mat::matInverseMultiply({}, B).empty());
    EXPECT_TRUE(tolvar_mat::matInverseMultiply(A, {}).empty());
}

TEST(DenseMatrices, MultiplyAndSubtractKeepTheirShapes) {
    matrix C = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
    // A 2×2 times 2×1 product is [[3], [7]], so C's old 3×3 contents are replaced by the product's
    // shape.
    tolvar_mat::matMultiply({{1, 2}, {3, 4}}, {{1}, {1}}, C);
    EXPECT_EQ(C, (matrix{{3}, {7}}));
    tolvar_mat::matMultiply({}, {{1}}, C);  // no rows: C stays
    EXPECT_EQ(C, (matrix{{3}, {7}}));
    matrix A = {{5, 5}, {5, 5}};
    // Subtraction is element by element in place: 5 − 1, 5 − 2, 5 − 3 and 5 − 4. An empty right
    // side leaves A unchanged.
    tolvar_mat::matSubstract(A, {{1, 2}, {3, 4}});
    EXPECT_EQ(A, (matrix{{4, 3}, {2, 1}}));
    tolvar_mat::matSubstract(A, {});
    EXPECT_EQ(A, (matrix{{4, 3}, {2, 1}}));
}

TEST(MergeNetCap, WeighsEstimatesByErrorAndConfidence) {
    // The weight at error 75 is the log of the point halfway from e down to 1: log((e + 1) / 2) ≈
    // 0.620. This fits the cases below, where errors up to 50 give log e = 1 and errors of 100
    // give log 1 = 0.
    const double at75 = std::log(2.71828183 - 0.5 * 1.71828183);
    // a with error 75 (confidence about 0.620) against c with error 0.5.
    const double da = (2 * 75.0) * (2 * 75.0), dc = (4 * 0.5) * (4 * 0.5);
    struct merge_case {
        const char* name;
        double a, ea, c, ec, merged;
    };
    // Each estimate is weighted by the other's squared absolute error. For equal errors 0.02: −10
    // has 0.2² = 0.04 and −20 has 0.4² = 0.16, so (−10·0.16 − 20·0.04) / 0.2 = −12. At error 50:
    // (−2·40000 − 4·10000) / 50000 = −2.4.
    const merge_case cases[] = {
        {"equal errors weigh by the squared absolute errors", -10, 0.02, -20, 0.02, -12},
        {"a zero first estimate gives the second", 0, 0.1, -3, 0.2, -3},
        {"a zero second estimate gives the first", -3, 0.1, 0, 0.2, -3},
        {"two zeros give zero", 0, 0.1, 0, 0.2, 0},
        {"no absolute error gives the plain mean", -2, 0, -4, 0, -3},
        {"an error of 100 or more has no weight", -2, 100, -4, 0.5, -4},
        {"errors up to 50 weigh fully", -2, 50, -4, 50, -2.4},
        {"an error of 75", 2, 75, 4, 0.5, (2 * dc * at75 + 4 * da) / (dc * at75 + da)},
    };
    EXPECT_NEAR(at75, 0.620, 5e-4);
    for (const merge_case& c : cases)
        EXPECT_NEAR(mergeNetCap(c.a, c.ea, c.c, c.ec), c.merged, 1e-12) << c.name;
}

TEST(Symmetrisation, MergesCouplingsAndRebalancesTotals) {
    // a holds −10 towards b and b holds −20 towards a, both at error 0.02. They merge to −12, as
    // in the first merge case. The totals then become 12 + 15 + 2 = 29 for a and 12 + 18 = 30 for
    // b.
    std::vector<tolvar_result> results = {
        result("a", {{"a", 30, 0.01}, {"b", -10, 0.02}, {"GROUND", -15, 0.01}, {"x", -2, 0.1}}),
        result("b", {{"b", 40, 0.01}, {"GROUND", -18, 0.01}, {"a", -20, 0.02}}),
    };
    symmetrize_capacitance_matrix(results);
    EXPECT_DOUBLE_EQ(value(results[0], "b"), -12);
    EXPECT_DOUBLE_EQ(value(results[1], "a"), -12);
    EXPECT_DOUBLE_EQ(value(results[0], "a"), 12 + 15 + 2);  // x has no result: it stays in a's row
    EXPECT_DOUBLE_EQ(value(results[1], "b"), 12 + 18);
    EXPECT_DOUBLE_EQ(value(results[0], "GROUND"), -15);
    EXPECT_DOUBLE_EQ(find(results[0], "b")->rel_err, 0.02);  // errors are kept
    expect_balanced(results);
}

TEST(Symmetrisation, CouplingHeldByOneResultReachesTheOther) {
    // Only one result gets the −5 coupling. Afterwards the other result carries a copy with the
    // same 0.03 error, and both totals stay as they were, since 25 + 5 and 35 + 5 already balance.
    for (bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "only the earlier result holds it" : "only the later result holds it");
        std::vector<tolvar_result> results = {
            result("a", {{"a", 30, 0.01}, {"GROUND", -25, 0.01}}),
            result("b", {{"b", 40, 0.01}, {"GROUND", -35, 0.01}}),
        };
        (earlier ? results[0] : results[1]).items.push_back({earlier ? "b" : "a", -5, 0.03});
        symmetrize_capacitance_matrix(results);
        EXPECT_DOUBLE_EQ(value(results[0], "b"), -5);
        EXPECT_DOUBLE_EQ(value(results[1], "a"), -5);
        EXPECT_DOUBLE_EQ(find(earlier ? results[1] : results[0], earlier ? "a" : "b")->rel_err, 0.03);
        EXPECT_DOUBLE_EQ(value(results[0], "a"), 30);
        EXPECT_DOUBLE_EQ(value(results[1], "b"), 40);
        expect_balanced(results);
    }
}

// Eliminating f: m's total becomes 10 − (−4)(−4)/8 = 8, and m's GROUND coupling becomes −6 −
// (−4)(−4)/8 = −8. f's own result is removed, and the new GROUND item is expected to carry error
// 1.0.
TEST(NetworkReduction, EliminatesTheReducedNetFromTheWorkedExample) {
    std::vector<tolvar_result> results = {
        result("m", {{"m", 10, 0.01}, {"f", -4, 0.01}, {"GROUND", -6, 0.01}}),
        result("f", {{"f", 8, 0.01}, {"m", -4, 0.01}, {"GROUND", -4, 0.01}}),
    };
    EXPECT_EQ(network_reduction(results, {"m"}, {"f"}, {"GROUND", "m", "f"}), reduction_outcome::reduced);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].items.size(), 2u);
    EXPECT_EQ(results[0].items[0].name, "m");
    EXPECT_DOUBLE_EQ(results[0].items[0].value, 8);
    EXPECT_EQ(results[0].items[1].name, "GROUND");
    EXPECT_DOUBLE_EQ(results[0].items[1].value, -8);
    EXPECT_DOUBLE_EQ(results[0].items[1].rel_err, 1.0);
}

TEST(NetworkReduction, FloatingPlateBetweenTwoMastersGivesTheSeriesCoupling) {
    // Plates a and b with a floating plate f between them: 10 and 5 in
    // series give 10/3 between a and b.
    std::vector<tolvar_result> results = {
        result("a", {{"a", 10, 0.01}, {"f", -10, 0.01}}),
        result("b", {{"b", 5, 0.01}, {"f", -5, 0.01}}),
        result("f", {{"f", 15, 0.01}, {"a", -10, 0.01}, {"b", -5, 0.01}}),
    };
    // The matrix is already symmetric. Reduction gives a 10 − 100/15 = 10/3, and the a–b coupling
    // 0 − (−10)(−5)/15 = −10/3.
    symmetrize_capacitance_matrix(results);
    EXPECT_EQ(network_reduction(results, {"a", "b"}, {"f"}, {"a", "b", "f"}), reduction_outcome::reduced);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_NEAR(value(results[0], "a"), 10.0 / 3, 1e-12);
    EXPECT_NEAR(value(results[0], "b"), -10.0 / 3, 1e-12);
    EXPECT_NEAR(value(results[1], "a"), -10.0 / 3, 1e-12);
    expect_balanced(results);
}

TEST(NetworkReduction, DropsReducedCouplingsAtOrBelowTheKeepRatio) {
    // At factor 1 the coupling to x is exactly a millionth of the reduced total and is dropped. At
    // 1.5 it is above that ratio and kept.
    for (const double factor : {1.0, 1.5}) {
        // The reduced total is exactly 8; x couples to m only.
        std::vector<tolvar_result> results = {
            result(
                "m",
                {{"m", 10, 0.01}, {"f", -4, 0.01}, {"GROUND", -6, 0.01}, {"x", -(1e-6 * 8.0) * factor, 0.1}}),
            result("f", {{"f", 8, 0.01}, {"m", -4, 0.01}, {"GROUND", -4, 0.01}}),
        };
        network_reduction(results, {"m"}, {"f"}, {"GROUND", "m", "f", "x"});
        EXPECT_EQ(find(results[0], "x") != nullptr, factor > 1) << factor;
    }
}

TEST(NetworkReduction, WithoutReducedNetsTheResultsStay) {
    std::vector<tolvar_result> results = {result("m", {{"m", 10, 0.01}, {"GROUND", -10, 0.01}})};
    // With no nets to reduce, the result is left as it was, relative errors included.
    EXPECT_EQ(network_reduction(results, {"m"}, {}, {"GROUND", "m"}), reduction_outcome::nothing_to_reduce);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].items.size(), 2u);
    EXPECT_EQ(results[0].items[0].rel_err, 0.01);
}

TEST(NetworkReduction, ReducedNetWithoutResultIsReportedAndLeftUnreduced) {
    struct case_t {
        const char* name;
        std::vector<tolvar_result> extra;  // the reduced net's result, if any
    };
    // In both cases f cannot be eliminated: its row is missing, or its total is zero and would be
    // divided by.
    const case_t cases[] = {
        {"its task failed", {}},
        {"its total is zero", {result("f", {{"f", 0, 0.01}, {"m", 0, 0.01}})}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        captured_channels channels;
        std::vector<tolvar_result> results = {
            result("m", {{"m", 10, 0.01}, {"f", -4, 0.01}, {"GROUND", -6, 0.01}}),
        };
        results.insert(results.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(network_reduction(results, {"m"}, {"f"}, {"GROUND", "m", "f"}),
                  reduction_outcome::singular);
        EXPECT_NE(channels.warn().find("WARNING: (Network reduction) net f has no capacitance of its own"),
                  std::string::npos)
            << channels.warn();
        // One result remains even when f's result was given: f's own row is removed and m keeps
        // its unreduced values.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_DOUBLE_EQ(value(results[0], "m"), 10);
        EXPECT_DOUBLE_EQ(value(results[0], "f"), -4);
        // No NaN or infinity may leak from a division by the zero total.
        for (const tolvar_result::item& i : results[0].items) EXPECT_TRUE(std::isfinite(i.value));
    }
}

TEST(NetworkReduction, MasterWithoutResultLeavesTheOthersReduced) {
    std::vector<tolvar_result> results = {
        result("m2", {{"m2", 10, 0.01}, {"f", -4, 0.01}, {"GROUND", -6, 0.01}}),
        result("f", {{"f", 8, 0.01}, {"m2", -4, 0.01}, {"GROUND", -4, 0.01}}),
    };
    // m1 is listed as a master but has no result. m2 is still reduced to 10 − 16/8 = 8.
    EXPECT_EQ(network_reduction(results, {"m1", "m2"}, {"f"}, {"GROUND", "m1", "m2", "f"}),
              reduction_outcome::reduced);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].master_name, "m2");
    EXPECT_DOUBLE_EQ(value(results[0], "m2"), 8);
}

}  // namespace
}  // namespace tolvar
