// The scheduler of a pass's masters: every walker once, every end once after
// its walkers, every master prepared once, several masters at once where a
// master's walkers leave threads free, one at a time when asked, and a
// failure anywhere ends the pass with that failure.

#include "app/master_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolvar {
namespace {

// What the jobs of one pass did, in the order it happened.
struct pass_log {
    std::mutex mutex;
    std::vector<int> prepared;
    std::vector<int> ended;
    std::vector<std::vector<int>> walked;  // per job, walker indices as run
    std::vector<int> walkers_done_at_end;  // per job: walkers finished when it ended
    std::atomic<int> flying{0};
    int most_flying = 0;
};

class logged_job : public master_scheduler::job {
public:
    logged_job(pass_log& log, int index, int walkers, std::function<void(int)> walk = {})
        : log_(log), index_(index), walkers_(walkers), walk_(std::move(walk)) {
        int const now = ++log_.flying;
        std::lock_guard<std::mutex> guard(log_.mutex);
        log_.prepared.push_back(index);
        if (now > log_.most_flying) log_.most_flying = now;
    }
    int walkers() const override { return walkers_; }
    void walk(int k) override {
        if (walk_) walk_(k);
        std::lock_guard<std::mutex> guard(log_.mutex);
        log_.walked[static_cast<std::size_t>(index_)].push_back(k);
    }
    void end() override {
        std::lock_guard<std::mutex> guard(log_.mutex);
        log_.ended.push_back(index_);
        log_.walkers_done_at_end[static_cast<std::size_t>(index_)] =
            static_cast<int>(log_.walked[static_cast<std::size_t>(index_)].size());
        --log_.flying;
    }
    void abandon() override { abandoned = true; }

    std::atomic<bool> abandoned{false};

private:
    pass_log& log_;
    int index_;
    int walkers_;
    std::function<void(int)> walk_;
};

TEST(MasterScheduler, EveryWalkerRunsOnceAndEveryJobEndsAfterItsWalkers) {
    // Walker counts per master, a null job (nothing to walk) among them.
    const std::vector<int> walkers = {3, 0, 8, -1, 1, 5, 2, 7, 1, 4};
    for (int threads : {1, 3, 8}) {
        for (bool one_at_a_time : {false, true}) {
            pass_log log;
            log.walked.resize(walkers.size());
            log.walkers_done_at_end.assign(walkers.size(), -1);
            master_scheduler::run(static_cast<int>(walkers.size()), threads, one_at_a_time,
                                  [&](int i) -> std::unique_ptr<master_scheduler::job> {
                                      int const n = walkers[static_cast<std::size_t>(i)];
                                      if (n < 0) return nullptr;
                                      return std::make_unique<logged_job>(log, i, n);
                                  });
            std::vector<int> order;
            for (int i = 0; i < static_cast<int>(walkers.size()); ++i)
                if (walkers[static_cast<std::size_t>(i)] >= 0) order.push_back(i);
            // Handed out in master order; preparations of several threads
            // may overlap, so only one at a time records them in that order.
            std::vector<int> prepared = log.prepared;
            if (!one_at_a_time) std::sort(prepared.begin(), prepared.end());
            EXPECT_EQ(prepared, order) << threads;
            EXPECT_EQ(log.ended.size(), order.size()) << threads;
            for (int i : order) {
                auto const n = static_cast<std::size_t>(walkers[static_cast<std::size_t>(i)]);
                std::vector<int> seen = log.walked[static_cast<std::size_t>(i)];
                std::sort(seen.begin(), seen.end());
                std::vector<int> all(n);
                for (std::size_t k = 0; k < n; ++k) all[k] = static_cast<int>(k);
                EXPECT_EQ(seen, all) << "job " << i << ", " << threads << " threads";
                EXPECT_EQ(log.walkers_done_at_end[static_cast<std::size_t>(i)], static_cast<int>(n)) << i;
            }
            if (one_at_a_time) {
                EXPECT_EQ(log.most_flying, 1) << threads;
            }
            EXPECT_EQ(log.flying.load(), 0);
        }
    }
}

TEST(MasterScheduler, AThreadLeftWithoutAWalkerTakesTheNextMaster) {
    // Two threads and masters of one walker each: the walker of master 0
    // returns only once master 1's walker has run, which only the other
    // thread can have done meanwhile. Master 1's walker waits in turn until
    // master 0's has begun, so that both masters are in flight together
    // however the threads are scheduled (else a thread could run master 1
    // to its end before the other prepares master 0).
    pass_log log;
    log.walked.resize(2);
    log.walkers_done_at_end.assign(2, -1);
    std::atomic<bool> first_began{false}, second_ran{false}, waited_out{false};
    // Only a safety net against a scheduler that never runs both at once.
    auto const wait_for = [&waited_out](std::atomic<bool> const& flag) {
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!flag.load()) {
            if (std::chrono::steady_clock::now() > limit) {
                waited_out = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    master_scheduler::run(2, 2, false, [&](int i) -> std::unique_ptr<master_scheduler::job> {
        if (i == 1)
            return std::make_unique<logged_job>(log, i, 1, [&](int) {
                wait_for(first_began);
                second_ran = true;
            });
        return std::make_unique<logged_job>(log, i, 1, [&](int) {
            first_began = true;
            wait_for(second_ran);
        });
    });
    EXPECT_FALSE(waited_out.load());
    EXPECT_EQ(log.most_flying, 2);
    EXPECT_EQ(log.ended.size(), 2u);
}

TEST(MasterScheduler, AFailureEndsThePassWithItAndAbandonsTheRunningWalkers) {
    // A walker of master 0 that walks until it is abandoned, beside a walker
    // of master 1 that fails.
    for (bool in_prepare : {false, true}) {
        pass_log log;
        log.walked.resize(3);
        log.walkers_done_at_end.assign(3, -1);
        logged_job* endless = nullptr;
        std::atomic<bool> endless_started{false};
        auto const run = [&] {
            master_scheduler::run(3, 2, false, [&](int i) -> std::unique_ptr<master_scheduler::job> {
                if (i == 0) {
                    auto job = std::make_unique<logged_job>(log, i, 1, [&](int) {
                        endless_started = true;
                        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                        while (!endless->abandoned.load() && std::chrono::steady_clock::now() < limit)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    });
                    endless = job.get();
                    return job;
                }
                // Once master 0's walker runs, so that the failure finds it running.
                while (!endless_started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (in_prepare) throw std::runtime_error("no surface");
                return std::make_unique<logged_job>(log, i, 1,
                                                    [](int) { throw std::runtime_error("no surface"); });
            });
        };
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "no surface");
        }
        // No master after the failure was prepared, none ended.
        EXPECT_EQ(log.prepared.size(), in_prepare ? 1u : 2u);
        EXPECT_TRUE(log.ended.empty());
    }
}

}  // namespace
}  // namespace tolvar
