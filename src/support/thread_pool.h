#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvar::sea {

// A pool of n threads in all: n - 1 parked workers and the caller of `run`. Jobs are
// handed out one index at a time by an atomic counter; the mutex and condition variable
// only park and wake the workers, never guard a job.
class thread_pool {
public:
    // Starts the n - 1 workers. When the system cannot start one, the
    // workers started are stopped and joined, and a sea::resource_error says how
    // many threads started and the system's reason.
    explicit thread_pool(int n);
    ~thread_pool();
    thread_pool(thread_pool const&) = delete;
    thread_pool& operator=(thread_pool const&) = delete;

    // Calls fn(i) for every i in [0, count), each exactly once, on the workers and the
    // calling thread; returns when all are done. Not re-entrant. The first exception a
    // job throws, on a worker or on the calling thread, stops the handing out of indices
    // and is rethrown here once the workers are parked again; no job's exception ends
    // the process.
    void run(int count, std::function<void(int)> const& fn);

    // Calls fn(k) once on each member k of a fresh OpenMP team of n threads (fn(0) on the
    // calling thread when n <= 1). Dynamic team sizing stays off and the default team size
    // stays n for later parallel regions of the calling thread. The first exception a
    // member throws is rethrown here once the team has ended; the other members are
    // not interrupted, so fn must let them reach the team's barriers. A team
    // whose threads the system cannot start is a sea::resource_error, thrown
    // before any member runs.
    static void temporary_run(int n, std::function<void(int)> const& fn);
    // Members of the team that runs the calling thread's `temporary_run` job: the n
    // asked for unless the runtime granted fewer; 1 outside a team.
    static int team_size();

    int size() const { return static_cast<int>(threads.size()) + 1; }

private:
    static void loop_wrapper(thread_pool* pool);
    // Wakes every worker to return and joins it; the pool then has none.
    void stop_workers();
    void take_jobs();

    enum : int { idle = 0, running = 1, stopping = 2 };

    std::vector<std::thread> threads;
    int state = idle;         // guarded by mutex
    int pending = 0;          // workers still inside the current loop; guarded by mutex
    unsigned generation = 0;  // counts loops, so a worker never runs one loop twice
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::function<void(int)> const* job = nullptr;
    std::atomic<int> next{0};
    int count = 0;
    std::exception_ptr worker_failure;  // the first job exception of a worker; guarded by mutex
};

}  // namespace tolvar::sea
