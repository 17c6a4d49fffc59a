// Errors thrown on the threads of a pool or a team come back to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/errors.h"
#include "support/thread_pool.h"

namespace tolvar::sea {
namespace {

TEST(WorkerErrors, AJobErrorOnAWorkerIsRethrownToTheCaller) {
    thread_pool pool(3);
    std::atomic<int> done{0};
    for (int failing : {0, 5, 63}) {
        try {
            pool.run(64, [&](int i) {
                if (i == failing) throw basic_error("job " + std::to_string(i));
                ++done;
            });
            FAIL() << "no error";
        } catch (basic_error const& e) {
            EXPECT_EQ(std::string(e.what()), "job " + std::to_string(failing));
        }
    }
    // The pool stays usable after a failed loop.
    done = 0;
    pool.run(10, [&](int) { ++done; });
    EXPECT_EQ(done.load(), 10);
}

TEST(WorkerErrors, AMemberErrorOfATeamIsRethrownAfterTheTeamEnds) {
    for (int n : {1, 3}) {
        std::atomic<int> finished{0};
        try {
            thread_pool::temporary_run(n, [&](int k) {
                if (k == n - 1) throw fatal_error("member " + std::to_string(k));
                ++finished;
            });
            FAIL() << "no error";
        } catch (fatal_error const& e) {
            EXPECT_EQ(std::string(e.what()), "member " + std::to_string(n - 1));
        }
        // The other members ran to their end.
        EXPECT_EQ(finished.load(), n - 1);
    }
}

}  // namespace
}  // namespace tolvar::sea
