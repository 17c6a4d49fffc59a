/*
 * Tests the online table manager. It turns a layer stack, a cube side and a placement draw into a
 * key of (plane, ratio) pairs. decode turns that key back into solver input. get_GFT, get_WVTz and
 * get_WVTx look in a walker's own cache, then in a process-wide shared database found by
 * key.view(), and solve only when both miss. Keys with a single pair return the shared homogeneous
 * tables without solving. The shared databases outlive each test, so tests either choose keys no
 * other test uses or read whatever counts are present at that moment.
 */
#include "tables/online_table_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {
namespace {

using manager = online_table_manager;
using shared_gft = manager::online_table_database<gft_solver::PDFGFT>;
using shared_wvtz = manager::online_table_database<gft_solver::PDFWVTz>;

using pairs = std::vector<std::pair<int, float>>;

// Flattens the key into a vector of pairs so a whole key can be checked against the expected pairs
// with one EXPECT_EQ.
pairs pairs_of(const manager::table_key& key) {
    pairs p;
    for (std::size_t k = 0; k < key.pairs(); ++k) p.emplace_back(key.plane(k), key.ratio(k));
    return p;
}

// The std::string owns its characters, so it can be kept in a std::set after the same key object
// is refilled by the next key_of call.
std::string key_text(const manager::table_key& key) { return std::string(key.view()); }

// Equality is exact: a cached table must be the very result of solving the decoded stack.
bool same_table(const gft_solver::PDFGFT& a, const gft_solver::PDFGFT& b) {
    return a.face_cdf[0] == b.face_cdf[0] && a.face_cdf[1] == b.face_cdf[1] && a.block1 == b.block1 &&
           a.block2 == b.block2 && a.side == b.side;
}

// The division is done in double and only then narrowed, matching the float ratios a key holds;
// for example, ratio(1, 3) gives 0.333333f.
float ratio(double a, double b) { return static_cast<float>(a / b); }

// The examples of the key rule: cube side, layer stack, placement draw, the
// key and the permittivity reported at the cube centre.
struct key_case {
    const char* what;
    double size;
    // Heights where each layer begins, ascending, one per entry of eps.
    std::vector<double> z;
    std::vector<double> eps;
    double u;
    pairs key;
    double centre;
};

// The rule the cases show: a height maps to z·24/size planes, and an interface with fraction f
// above plane p moves to p+1 when u ≥ 1 − f. For 10.3, that is 10 for u = 0.69 and 11 for u = 0.7.
// In the 6.0 cube, 1.25 maps to plane 5. A plane reaching 24, such as 23.6 with u = 0.5, is the
// top face and is dropped. Ratios are taken to the largest kept permittivity. The centre value
// comes from the layer below plane 12 when an interface sits on it.
const std::vector<key_case>& key_cases() {
    // clang-format off
    static const std::vector<key_case> cases = {
        {"third layer cut off at the top face, ratios to the largest kept", 24.0, {0, 10, 23.6}, {1, 2, 4}, 0.5,
         {{0, 0.5f}, {10, 1.0f}}, 2.0},
        {"an interface 0.3 above plane 10 stays below for a draw under 0.7", 24.0, {0, 10.3}, {1, 4}, 0.69,
         {{0, 0.25f}, {10, 1.0f}}, 4.0},
        {"and goes to plane 11 from 0.7 on", 24.0, {0, 10.3}, {1, 4}, 0.7,
         {{0, 0.25f}, {11, 1.0f}}, 4.0},
        {"two interfaces placed on one plane: the upper layer wins", 24.0, {0, 9.8, 10.2}, {1, 3, 2}, 0.5,
         {{0, ratio(1, 2)}, {10, 1.0f}}, 2.0},
        {"the same two on neighbouring planes keep the layer between", 24.0, {0, 9.8, 10.2}, {1, 3, 2}, 0.1,
         {{0, ratio(1, 3)}, {9, 1.0f}, {10, ratio(2, 3)}}, 2.0},
        {"interface on the centre plane: the layer below is the centre's", 24.0, {0, 12}, {1, 4}, 0.0,
         {{0, 0.25f}, {12, 1.0f}}, 1.0},
        {"half a slab below the centre, placed on plane 11", 24.0, {0, 11.5}, {1, 4}, 0.49,
         {{0, 0.25f}, {11, 1.0f}}, 4.0},
        {"half a slab below the centre, placed on the centre plane", 24.0, {0, 11.5}, {1, 4}, 0.5,
         {{0, 0.25f}, {12, 1.0f}}, 1.0},
        {"the exact ratio of air to nitride", 24.0, {0, 12.4}, {1.0, 7.5}, 0.5,
         {{0, ratio(1, 7.5)}, {12, 1.0f}}, 1.0},
        {"permittivities a thousandth apart keep their interfaces", 6.0, {0, 1.25, 3.75}, {1.0, 1.001, 1.0}, 0.5,
         {{0, ratio(1, 1.001)}, {5, 1.0f}, {15, ratio(1, 1.001)}}, 1.001},
        {"equal permittivities: one pair", 6.0, {0, 1.25, 3.75}, {2.5, 2.5, 2.5}, 0.5,
         {{0, 1.0f}}, 2.5},
        {"a layer beginning below the lower face starts on plane 0", 24.0, {-3.0, 5.2}, {2, 4}, 0.5,
         {{0, 0.5f}, {5, 1.0f}}, 4.0},
        {"a layer beginning far above the top face is cut off", 24.0, {0, 1e300}, {1, 4}, 0.5,
         {{0, 1.0f}}, 1.0},
    };
    // clang-format on
    return cases;
}

TEST(OnlineTableKeys, ExamplesOfTheKey) {
    manager m;
    for (const key_case& c : key_cases()) {
        SCOPED_TRACE(c.what);
        manager::table_key key;
        // The same manager serves every case and each case gets a fresh key, so results cannot
        // leak from one case's key into the next.
        m.key_of(c.z, c.eps, c.size, c.u, key);
        EXPECT_EQ(pairs_of(key), c.key);
        EXPECT_DOUBLE_EQ(manager::centre_permittivity(key), c.centre);
    }
}

TEST(OnlineTableKeys, DecodedKeyIsTheSolvedStack) {
    manager m;
    manager::table_key key;
    m.key_of({0, 10, 23.6}, {1, 2, 4}, 24.0, 0.5, key);
    std::vector<int> planes;
    std::vector<double> eps;
    // Plane 0 is left out of the decoded planes, so eps has one more entry than planes; this is
    // the form solve_pack takes.
    manager::decode(key, planes, eps);
    EXPECT_EQ(planes, std::vector<int>{10});
    EXPECT_EQ(eps, (std::vector<double>{0.5, 1.0}));
}

TEST(OnlineTableKeys, AnInterfaceGoesToThePlaneAboveWithTheProbabilityOfItsFraction) {
    manager m;
    manager::table_key key;
    int above = 0;
    constexpr int draws = 1000;
    for (int n = 0; n < draws; ++n) {
        // The 1000 draws (n + 0.5)/1000 are evenly spaced. The interface at 13.3 has fraction 0.3,
        // so it reaches plane 14 only for u ≥ 0.7, which is n = 700..999, exactly 300 draws.
        m.key_of({0.0, 7.0, 13.3}, {1.0, 2.0, 3.0}, 24.0, (n + 0.5) / draws, key);
        ASSERT_EQ(key.pairs(), 3u);
        EXPECT_EQ(key.plane(1), 7);  // an interface on a plane stays there
        above += key.plane(2) == 14;
    }
    EXPECT_EQ(above, 300);
}

TEST(OnlineTableManager, CachedTablesAreTheSolvedTablesOfTheirKeys) {
    manager m;
    for (const key_case& c : key_cases()) {
        SCOPED_TRACE(c.what);
        // Set to −1 so that an out parameter left unwritten fails the checks below.
        double centre_x = -1.0, centre_z = -1.0;
        const auto* g = m.get_GFT(c.z, c.eps, c.size, c.u);
        const auto* wz = m.get_WVTz(c.z, c.eps, c.size, c.u, centre_z);
        const auto* wx = m.get_WVTx(c.z, c.eps, c.size, c.u, centre_x);
        EXPECT_DOUBLE_EQ(centre_x, c.centre);
        EXPECT_DOUBLE_EQ(centre_z, c.centre);
        // A one-pair key is homogeneous, so all three getters must hand back the shared single
        // tables.
        if (c.key.size() == 1) {
            EXPECT_EQ(g, m.get_single_gft());
            EXPECT_EQ(wz, m.get_single_wvtz());
            EXPECT_EQ(wx, m.get_single_wvtx());
            continue;
        }
        ASSERT_NE(g, m.get_single_gft());
        gft_solver reference;
        std::vector<int> planes;
        std::vector<double> eps;
        // The solver input is rebuilt from the expected key, not from the manager, skipping the
        // plane of pair 0.
        for (std::size_t k = 0; k < c.key.size(); ++k) {
            if (k > 0) planes.push_back(c.key[k].first);
            eps.push_back(c.key[k].second);
        }
        reference.solve_pack(gft_solver::green, planes, eps);
        EXPECT_TRUE(same_table(*g, reference.gft_result));
        EXPECT_TRUE(g->block1.allFinite() && g->block2.allFinite() && g->side.allFinite());
        reference.solve_pack(gft_solver::weight_z, planes, eps);
        EXPECT_EQ(wz->total, reference.wvtz_result.total);
        EXPECT_EQ(wz->side, reference.wvtz_result.side);
        EXPECT_TRUE(std::isfinite(wz->total));
        reference.solve_pack(gft_solver::weight_x, planes, eps);
        EXPECT_EQ(wx->total, reference.wvtx_result.total);
        EXPECT_EQ(wx->sideB, reference.wvtx_result.sideB);

        // A repeated request finds the table without solving again.
        const double solved = m.solve_time;
        EXPECT_EQ(m.get_GFT(c.z, c.eps, c.size, c.u), g);
        EXPECT_EQ(m.solve_time, solved);
    }
}

// Seventy sub-layers of one medium under an interface stand for a single
// layer: the key, the table and its correction are those of the two-layer
// stack, although the interface lies beyond the layers measured ahead.
TEST(OnlineTableManager, AStackOfManyLayersKeysAndCorrectsAsTheStackItStandsFor) {
    std::vector<double> z, eps;
    for (int k = 0; k < 70; ++k) {
        // All 70 sub-layers have permittivity 1.3 and lie below 0.7, so together they act as one
        // layer beginning at 0.
        z.push_back(0.01 * k);
        eps.push_back(1.3);
    }
    z.push_back(10.3);
    eps.push_back(2.9);
    const std::vector<double> short_z{0.0, 10.3}, short_eps{1.3, 2.9};
    manager m;
    for (const double u : {0.5, 0.8}) {
        SCOPED_TRACE(testing::Message() << "u = " << u);
        manager::table_key key, short_key;
        m.key_of(z, eps, 24.0, u, key);
        m.key_of(short_z, short_eps, 24.0, u, short_key);
        EXPECT_EQ(key_text(key), key_text(short_key));
        // The interface at 10.3 goes to plane 10 for u = 0.5 and to plane 11 for u = 0.8.
        EXPECT_EQ(key.plane(1), u < 0.7 ? 10 : 11);

        double shift = 0.0, short_shift = 0.0;
        // Both stacks must get the same table pointer, and their shift outputs must agree to a
        // relative 1e-12; the short stack's shift is nonzero.
        EXPECT_EQ(m.get_GFT(z, eps, 24.0, u, shift), m.get_GFT(short_z, short_eps, 24.0, u, short_shift));
        EXPECT_NE(short_shift, 0.0);
        EXPECT_NEAR(shift, short_shift, 1e-12 * std::fabs(short_shift));
        double centre = 0.0, short_centre = 0.0, flux = 0.0, short_flux = 0.0;
        // The flux out value must differ from 1 for the two-layer stack and match between the two
        // stacks.
        EXPECT_EQ(m.get_WVTz(z, eps, 24.0, u, centre, flux),
                  m.get_WVTz(short_z, short_eps, 24.0, u, short_centre, short_flux));
        EXPECT_EQ(centre, short_centre);
        EXPECT_NE(short_flux, 1.0);
        EXPECT_NEAR(flux, short_flux, 1e-12);
    }
}

TEST(OnlineTableManager, SingleLayerAndHomogeneousTables) {
    manager m;
    double centre = 0.0;
    EXPECT_EQ(m.get_WVTz({0.0}, {3.9}, 1.0, 0.5, centre), m.get_single_wvtz());
    EXPECT_EQ(centre, 3.9);
    EXPECT_EQ(m.get_WVTx({0.0}, {2.5}, 1.0, 0.5, centre), m.get_single_wvtx());
    EXPECT_EQ(centre, 2.5);
    EXPECT_EQ(m.get_GFT({0.0}, {2.5}, 1.0, 0.5), m.get_single_gft());
    // Each getter is counted once, yet solve_time stays 0, as the homogeneous tables are not
    // solved per request.
    EXPECT_EQ(m.gft_calls, 1u);
    EXPECT_EQ(m.wvtz_calls, 1u);
    EXPECT_EQ(m.wvtx_calls, 1u);
    EXPECT_EQ(m.solve_time, 0.0);  // homogeneous tables are neither timed nor counted
    gft_solver reference;
    // solve_single gives the reference for the homogeneous tables.
    reference.solve_single();
    EXPECT_TRUE(same_table(*m.get_single_gft(), reference.gft_result));
    EXPECT_EQ(m.get_single_wvtx()->total, reference.wvtx_result.total);
}

// Stacks whose keys no other test uses: two interfaces at planes a < b with
// the levels (first, 100, 7).
std::vector<double> z_of(int a, int b) { return {0.0, a + 0.1, b + 0.1}; }
// With u = 0.5, the heights a + 0.1 and b + 0.1 of z_of have fraction 0.1, so they stay on planes
// a and b; the first level first·0.01 makes each value of first a distinct key.
std::vector<double> eps_of(int first) { return {first * 0.01, 1.0, 0.07}; }

TEST(OnlineTableManager, ASolvedTableIsSharedAtOnceAndNeverSolvedAgainByAnotherManager) {
    const std::vector<double> z = {0.0, 6.1, 17.1}, eps = {0.33, 1.0, 0.07};
    manager::table_key key;
    manager probe;
    probe.key_of(z, eps, 24.0, 0.5, key);
    // The shared database persists across tests, so the key must be absent at this point for the
    // solve below to be this test's own.
    ASSERT_EQ(shared_gft::instance().count(key.view()), 0u) << "key used elsewhere";

    double centre = 0;
    manager a;
    const gft_solver::PDFGFT* solved = a.get_GFT(z, eps, 24.0, 0.5);
    const gft_solver::PDFWVTz* solved_z = a.get_WVTz(z, eps, 24.0, 0.5, centre);
    const gft_solver::PDFWVTx* solved_x = a.get_WVTx(z, eps, 24.0, 0.5, centre);
    EXPECT_GT(a.solve_time, 0.0);
    // In the shared cache while its solver lives on, with no merge to wait for.
    const auto it = shared_gft::instance().find(key.view());
    ASSERT_NE(it, shared_gft::instance().end());
    // The manager returns a pointer into the shared entry itself, so address equality proves the
    // table was shared.
    EXPECT_EQ(&it->second, solved);

    // Another walker, at once or in a later task, finds all three without solving.
    manager b;
    // Manager b starts with an empty own cache, so these hits can come only from the shared
    // database.
    EXPECT_EQ(b.get_GFT(z, eps, 24.0, 0.5), solved);
    EXPECT_EQ(b.get_WVTz(z, eps, 24.0, 0.5, centre), solved_z);
    EXPECT_EQ(b.get_WVTx(z, eps, 24.0, 0.5, centre), solved_x);
    EXPECT_EQ(b.solve_time, 0.0);

    // Many more solves later the entry has neither moved nor changed.
    const gft_solver::PDFGFT copy = *solved;
    // Covers 40 new distinct keys: plane 2 for n < 20 and plane 3 after, with first running over
    // 20..39. They make the shared map grow while the earlier entry must keep its address and
    // contents.
    for (int n = 0; n < 40; ++n) a.get_GFT(z_of(2 + n / 20, 20), eps_of(20 + n % 20), 24.0, 0.5);
    EXPECT_EQ(&shared_gft::instance().find(key.view())->second, solved);
    EXPECT_TRUE(same_table(*solved, copy));
    // After every call has returned, no writer and no reader may still hold the shared lock.
    EXPECT_EQ(shared_gft::lock_instance().writer.load(), 0);
    EXPECT_EQ(shared_gft::lock_instance().readers(), 0);
}

// A walker keeps the tables it used in a small cache of its own, which
// stacks of up to four layers may hit and taller ones never do; whichever
// answers, the table is the shared cache's table of the key, also after
// slots were reused for other stacks.
TEST(OnlineTableManager, AWalkersOwnCacheAnswersWithTheSharedTableOfEachKey) {
    struct stack {
        std::vector<double> z, eps;
    };
    std::vector<stack> stacks;
    // More stacks than slots, so that some slot is taken over.
    const int count = static_cast<int>(manager::recent_tables<gft_solver::PDFGFT>::slot_count) + 6;
    for (int n = 0; n < count; ++n)
        stacks.push_back({z_of(3 + 2 * n / count, 21), {0.5 + 0.35 * n / count, 1.0, 0.08}});
    // Eight layers, which is more than max_layers, so these stacks never use the walker's own
    // cache.
    for (int n = 0; n < 3; ++n)
        stacks.push_back({{0.0, 2.1, 5.1, 8.1, 11.1, 14.1, 17.1, 20.1},
                          {0.2 + 0.01 * n, 1.0, 0.3, 0.9, 0.25, 0.8, 0.35, 0.6}});
    manager m, probe;
    int tall_stacks = 0;
    double centre = 0;
    for (int round = 0; round < 2; ++round) {
        for (const stack& s : stacks) {
            manager::table_key key;
            probe.key_of(s.z, s.eps, 24.0, 0.5, key);
            // The three tall stacks are counted once in each of the two rounds, which gives the 6
            // expected at the end.
            tall_stacks += s.z.size() > manager::recent_tables<gft_solver::PDFGFT>::max_layers;
            const gft_solver::PDFGFT* g = m.get_GFT(s.z, s.eps, 24.0, 0.5);
            const auto it = shared_gft::instance().find(key.view());
            ASSERT_NE(it, shared_gft::instance().end());
            EXPECT_EQ(g, &it->second);
        }
        // The weight tables have caches of their own.
        const gft_solver::PDFWVTz* z = m.get_WVTz(stacks[0].z, stacks[0].eps, 24.0, 0.5, centre);
        EXPECT_EQ(m.get_WVTz(stacks[0].z, stacks[0].eps, 24.0, 0.5, centre), z);
        EXPECT_EQ(centre, 1.0);
    }
    EXPECT_EQ(tall_stacks, 6);
}

TEST(OnlineTableManager, EveryManagerSharesTheOneSetOfHomogeneousTables) {
    manager a, b;
    EXPECT_EQ(a.get_single_gft(), b.get_single_gft());
    EXPECT_EQ(a.get_single_wvtz(), b.get_single_wvtz());
    EXPECT_EQ(a.get_single_wvtx(), b.get_single_wvtx());
    EXPECT_EQ(a.solve_time + b.solve_time, 0.0);
}

TEST(OnlineTableManager, EightThreadsSolveEachKeyOnceBetweenThemAndStoreItOnce) {
    // 160 stacks of three interfaces, levels (first, 100, 3, 50), requested
    // in random order by eight walkers.
    struct stack {
        std::vector<double> z, eps;
    };
    std::vector<stack> pool;
    for (int n = 0; n < 160; ++n) {
        // first takes 80 values and plane takes 3 or 4, giving 160 distinct keys; with u = 0.5,
        // the heights 15.1 and 18.3 stay on 15 and 18.
        const int first = 10 + n % 80, plane = 3 + n / 80;
        pool.push_back({{0.0, plane + 0.2, 15.1, 18.3}, {first * 0.02, 2.0, 0.06, 1.0}});
    }
    constexpr int threads = 8;
    std::vector<std::set<std::string>> solved(threads);
    std::vector<int> faults(threads, 0);
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t)
        team.emplace_back([&, t] {
            manager m;
            // Each thread has a fixed seed, so the request order is the same on every run, while
            // different threads use different orders.
            std::mt19937 rng(1000 + t);
            manager::table_key key;
            for (int r = 0; r < 400; ++r) {
                const stack& s = pool[rng() % pool.size()];
                const double before = m.solve_time;
                const gft_solver::PDFGFT* g = m.get_GFT(s.z, s.eps, 24.0, 0.5);
                // A change in solve_time means this call solved the table itself; a key solved
                // twice by one walker counts as a fault.
                if (m.solve_time != before) {
                    m.key_of(s.z, s.eps, 24.0, 0.5, key);
                    if (!solved[t].insert(key_text(key)).second) ++faults[t];  // solved twice
                }
                // Checks that the table is populated, not a default or torn one: the first CDF
                // value must be above 0 and the second below 1.
                if (!(g->face_cdf[0] > 0.0f && g->face_cdf[1] < 1.0f)) ++faults[t];
            }
            // Called while other walkers may still be inserting, so the report has to read the
            // shared caches under their locks.
            m.report();  // reads the shared caches under their locks
        });
    for (auto& th : team) th.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(faults[t], 0) << "walker " << t;

    // Every key lives in the shared cache at most once; the shared ones are
    // the tables their keys stand for.
    auto& shared = shared_gft::instance();
    manager check;
    manager::table_key key;
    std::set<std::string> merged;
    int verified = 0;
    for (const stack& s : pool) {
        check.key_of(s.z, s.eps, 24.0, 0.5, key);
        const auto it = shared.find(key.view());
        if (it == shared.end()) continue;
        merged.insert(key_text(key));
        // Only every tenth shared key is solved again as a reference, which keeps the check's
        // solver time down.
        if (verified++ % 10 != 0) continue;
        std::vector<int> planes;
        std::vector<double> eps;
        manager::decode(key, planes, eps);
        gft_solver reference;
        reference.solve_pack(gft_solver::green, planes, eps);
        EXPECT_TRUE(same_table(it->second, reference.gft_result));
        // A request of another walker returns that same shared table.
        EXPECT_EQ(check.get_GFT(s.z, s.eps, 24.0, 0.5), &it->second);
    }
    // Every table a walker solved is shared, and no walker solved a table
    // that another solved: the walkers that asked for it at once waited.
    std::set<std::string> requested;
    std::size_t solves = 0;
    for (const auto& keys : solved) {
        requested.insert(keys.begin(), keys.end());
        solves += keys.size();
    }
    // The keys found in the shared database are exactly the keys some walker solved; these pool
    // keys are used by no other test.
    EXPECT_EQ(merged, requested);
    // If two walkers had solved one key, the sum of per-walker solves would exceed the number of
    // distinct keys.
    EXPECT_EQ(solves, requested.size());
    // Every request from check was answered from the cache.
    EXPECT_EQ(check.solve_time, 0.0);
    EXPECT_EQ(shared_gft::lock_instance().readers(), 0);
    EXPECT_EQ(shared_gft::lock_instance().writer.load(), 0);
}

TEST(OnlineTableManager, ReportOfAFreshManager) {
    std::string text;
    sea::string_writer sink(&text);
    logger& l = logger::instance();
    sea::writer* saved = l.both[1];
    // Only channel both[1] is redirected, and it is restored right after report, before any
    // expectation can fail.
    l.both[1] = &sink;
    manager m;
    m.report();
    l.both[1] = saved;

    std::string histogram19, histogram9;
    // gft and wvtx print 19 histogram buckets and wvtz prints 9, all zero for a fresh manager.
    for (int k = 1; k <= 19; ++k) histogram19 += std::to_string(k) + ":0 ";
    for (int k = 1; k <= 9; ++k) histogram9 += std::to_string(k) + ":0 ";
    const std::string head = "gft stat: 0/0\n" + histogram19 + "\nwvtz stat: 0/0\n" + histogram9 +
                             "\nwvtx stat: 0/0\n" + histogram19 + "\nGLOBAL::: ";
    EXPECT_EQ(text.substr(0, head.size()), head);
    char global[96];
    // The global counts are whatever sizes the shared databases have now, since earlier tests
    // filled them, so they are read at run time instead of fixed.
    std::snprintf(
        global, sizeof global, "GLOBAL::: %lu/%lu/%lu\nGLOBAL gft stat:\n",
        static_cast<unsigned long>(shared_gft::instance().size()),
        static_cast<unsigned long>(shared_wvtz::instance().size()),
        static_cast<unsigned long>(manager::online_table_database<gft_solver::PDFWVTx>::instance().size()));
    EXPECT_NE(text.find(global), std::string::npos) << text;
    EXPECT_NE(text.find("\nGLOBAL wvtz stat:\n"), std::string::npos);
    EXPECT_NE(text.find("\nGLOBAL wvtx stat:\n"), std::string::npos);
    // The report ends with the manager's own solve time printed to twelve decimals, which is zero
    // here.
    const std::string tail = "solving time 0.000000000000\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
}  // namespace tolvar
