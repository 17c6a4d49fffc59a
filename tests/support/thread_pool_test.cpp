#include "support/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/address_space.h"
#include "support/errors.h"

namespace tolvar::sea {
namespace {

TEST(ThreadPool, SingleThreadRunsIndicesInOrderOnTheCaller) {
    for (int n : {0, 1, -3}) {
        thread_pool pool(n);
        EXPECT_EQ(pool.size(), 1);
        std::vector<int> order;
        auto const caller = std::this_thread::get_id();
        pool.run(5, [&](int i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            order.push_back(i);
        });
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    }
}

TEST(ThreadPool, EveryIndexRunsExactlyOnceAcrossRepeatedLoops) {
    thread_pool pool(4);
    for (int count : {10, 0, 1, 3, 1000, 7}) {
        std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
        pool.run(count, [&](int i) { hits[static_cast<size_t>(i)].fetch_add(1); });
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << count << ":" << i;
    }
}

TEST(ThreadPool, WorkersTakePart) {
    thread_pool pool(4);
    std::mutex m;
    std::set<std::thread::id> seen;
    std::atomic<int> waiting{0};
    // Each of the first four jobs waits until four are running at once, so all threads must join.
    pool.run(4, [&](int) {
        {
            std::lock_guard<std::mutex> g(m);
            seen.insert(std::this_thread::get_id());
        }
        waiting.fetch_add(1);
        while (waiting.load() < 4) std::this_thread::yield();
    });
    EXPECT_EQ(seen.size(), 4u);
}

TEST(ThreadPool, IdlePoolJoinsOnDestruction) {
    for (int k = 0; k < 20; ++k) thread_pool pool(3);
    SUCCEED();
}

TEST(ThreadPool, JobErrorOnTheCallerIsRethrownAfterWorkersPark) {
    thread_pool pool(3);
    std::atomic<bool> caller_threw{false};
    auto const caller = std::this_thread::get_id();
    EXPECT_THROW(pool.run(100,
                          [&](int) {
                              if (std::this_thread::get_id() == caller) {
                                  caller_threw = true;
                                  throw std::runtime_error("job");
                              }
                              // A worker holds its index until the caller has
                              // thrown, so indices are left for the caller
                              // however late it starts taking them.
                              while (!caller_threw.load()) std::this_thread::yield();
                          }),
                 std::runtime_error);
    // The pool is usable afterwards.
    std::atomic<int> hits{0};
    pool.run(50, [&](int) { hits.fetch_add(1); });
    EXPECT_EQ(hits.load(), 50);
}

TEST(ThreadPoolDeath, ThreadsTheSystemCannotStartAreAnErrorThatLeavesNoneRunning) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit a bounded address space";
#else
    // A fresh process for each: a stack that an ended thread left for reuse
    // would need no new room.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A pool's workers that started must be joined before the pool is gone
    // (a joinable thread destroyed ends the process with an abort); an
    // OpenMP team that cannot start its members would end the process in
    // the runtime.
    struct row {
        const char* what;
        bool team;
        int room;         // thread stacks that fit
        const char* out;  // the error, or the members' count
    };
    const row rows[] = {
        {"pool, no worker starts", false, 0, "ERROR: \\(Thread\\) only 1 of 4 threads could be started: "},
        {"pool, one worker starts", false, 1, "ERROR: \\(Thread\\) only 2 of 4 threads could be started: "},
        {"team, one member starts", true, 1, "ERROR: \\(Thread\\) only 2 of 4 threads could be started: "},
        {"team with room for all", true, 3, "4 members\n$"},
    };
    for (const row& r : rows) {
        EXPECT_EXIT(
            {
                testing::leave_room_for_stacks(r.room);
                std::atomic<int> members{0};
                try {
                    if (r.team)
                        thread_pool::temporary_run(4, [&](int) { ++members; });
                    else
                        thread_pool pool(4);
                } catch (base_error const& e) {
                    std::fputs(e.what(), stderr);
                    std::exit(0);
                }
                std::fprintf(stderr, "%d members\n", members.load());
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), std::string("^") + r.out)
            << r.what;
    }
    // The whole line.
    EXPECT_EXIT(
        {
            testing::leave_room_for_stacks(0);
            try {
                thread_pool pool(2);
            } catch (base_error const& e) {
                std::fputs(e.what(), stderr);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^ERROR: \\(Thread\\) only 1 of 2 threads could be started: [^.\n]+\\. Run with fewer threads "
        "\\(-n\\) or with more memory\\.\n$");
#endif
}

TEST(TemporaryRun, OneCallPerTeamMember) {
    for (int n : {0, 1}) {
        std::vector<int> calls;
        thread_pool::temporary_run(n, [&](int k) { calls.push_back(k); });
        EXPECT_EQ(calls, std::vector<int>{0});
    }
    std::mutex m;
    std::multiset<int> members;
    std::set<std::thread::id> threads;
    thread_pool::temporary_run(3, [&](int k) {
        std::lock_guard<std::mutex> g(m);
        members.insert(k);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(members, (std::multiset<int>{0, 1, 2}));
    EXPECT_EQ(threads.size(), 3u);
}

TEST(TemporaryRun, MembersKnowTheirTeamSize) {
    EXPECT_EQ(thread_pool::team_size(), 1);
    std::atomic<int> sum{0};
    thread_pool::temporary_run(3, [&](int) { sum += thread_pool::team_size(); });
    EXPECT_EQ(sum.load(), 9);
    thread_pool::temporary_run(1, [&](int) { EXPECT_EQ(thread_pool::team_size(), 1); });
}

}  // namespace
}  // namespace tolvar::sea
