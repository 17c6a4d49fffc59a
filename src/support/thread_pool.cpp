#include "support/thread_pool.h"

#include <omp.h>

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "support/errors.h"
#include "support/format_message.h"

namespace tolvar::sea {

namespace {

// The system's limit on threads or on memory (each thread reserves its
// stack) ends the run as an error of its own, not as an abort.
resource_error threads_not_started(int started, int n, std::system_error const& e) {
    return resource_error(format_message(
        "ERROR: (Thread) only %d of %d threads could be started: %s. Run with fewer threads (-n) or with "
        "more memory.\n",
        started, n, e.code().message().c_str()));
}

// The largest team the calling thread has run: the OpenMP runtime keeps
// that many threads for it and starts new ones only for a larger team.
thread_local int largest_team = 1;

// The OpenMP runtime ends the process, with a line of its own, when it
// cannot start a member of a team. Before a team larger than any the caller
// ran, the threads it adds are started and joined here once, so that a
// system that cannot start them ends the run with an error; their stacks,
// freed at once, are there for the runtime to take.
void check_team_can_start(int n) {
    if (n <= largest_team) return;
    std::vector<std::thread> trial;
    trial.reserve(static_cast<size_t>(n - largest_team));
    try {
        for (int i = largest_team; i < n; ++i) trial.emplace_back([] {});
    } catch (std::system_error const& e) {
        int const started = largest_team + static_cast<int>(trial.size());
        for (auto& t : trial) t.join();
        throw threads_not_started(started, n, e);
    } catch (...) {
        for (auto& t : trial) t.join();
        throw;
    }
    for (auto& t : trial) t.join();
    largest_team = n;
}

}  // namespace

thread_pool::thread_pool(int n) {
    if (n < 1) n = 1;
    threads.reserve(static_cast<size_t>(n - 1));
    // A worker that was started must be joined before the vector goes, or
    // its destruction ends the process: when a later one cannot start, the
    // started ones are stopped first.
    try {
        for (int i = 1; i < n; ++i) threads.emplace_back(loop_wrapper, this);
    } catch (std::system_error const& e) {
        int const started = static_cast<int>(threads.size()) + 1;  // the caller's among them
        stop_workers();
        throw threads_not_started(started, n, e);
    } catch (...) {
        stop_workers();
        throw;
    }
}

thread_pool::~thread_pool() { stop_workers(); }

void thread_pool::stop_workers() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        state = stopping;
    }
    wake.notify_all();
    for (auto& t : threads) t.join();
    threads.clear();
    pending = 0;
    state = idle;
}

void thread_pool::take_jobs() {
    for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) (*job)(i);
}

void thread_pool::loop_wrapper(thread_pool* pool) {
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(pool->mutex);
            pool->wake.wait(guard, [&] { return pool->state == stopping || pool->generation != seen; });
            if (pool->state == stopping) return;
            seen = pool->generation;
        }
        std::exception_ptr failure;
        try {
            pool->take_jobs();
        } catch (...) {
            pool->next.store(pool->count);
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> guard(pool->mutex);
            if (failure && !pool->worker_failure) pool->worker_failure = failure;
            if (--pool->pending == 0) pool->done.notify_all();
        }
    }
}

void thread_pool::run(int count_, std::function<void(int)> const& fn) {
    job = &fn;
    count = count_;
    next.store(0);
    if (!threads.empty()) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            state = running;
            pending = static_cast<int>(threads.size());
            ++generation;
        }
        wake.notify_all();
    }
    std::exception_ptr failure;
    try {
        take_jobs();
    } catch (...) {
        // Stop handing out indices, but let the workers finish what they hold before the
        // function object they call goes away.
        next.store(count);
        failure = std::current_exception();
    }
    if (!threads.empty()) {
        std::unique_lock<std::mutex> guard(mutex);
        done.wait(guard, [&] { return pending == 0; });
        state = idle;
        if (!failure) failure = worker_failure;
        worker_failure = nullptr;
    }
    job = nullptr;
    if (failure) std::rethrow_exception(failure);
}

namespace {

// The OpenMP runtime orders the caller's writes before the team and the
// team's writes before the return, but Debian's runtime is not built for
// ThreadSanitizer, which would report every such hand-over as a race: the
// members' read of what the region shares (written by the caller as the
// team starts) and every later read of what the caller wrote. Under
// ThreadSanitizer that read is not checked and the ordering is announced on
// one token; elsewhere these do nothing.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
char team_token;
void team_starts() { __tsan_release(&team_token); }
void member_reads_shared_begin() { AnnotateIgnoreReadsBegin(__FILE__, __LINE__); }
void member_starts() {
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    __tsan_acquire(&team_token);
}
void member_ends() { __tsan_release(&team_token); }
void team_ends() { __tsan_acquire(&team_token); }
#else
void team_starts() {}
void member_reads_shared_begin() {}
void member_starts() {}
void member_ends() {}
void team_ends() {}
#endif

}  // namespace

int thread_pool::team_size() { return omp_get_num_threads(); }

void thread_pool::temporary_run(int n, std::function<void(int)> const& fn) {
    if (n <= 1) {
        fn(0);
        return;
    }
    check_team_can_start(n);
    omp_set_dynamic(0);
    omp_set_num_threads(n);
    // An exception may not leave a member: the runtime would end the process.
    std::exception_ptr failure;
    std::mutex failure_lock;
    team_starts();
#pragma omp parallel num_threads(n)
    {
        member_reads_shared_begin();
        std::function<void(int)> const* job = &fn;
        std::exception_ptr* first = &failure;
        std::mutex* first_lock = &failure_lock;
        member_starts();
        try {
            (*job)(omp_get_thread_num());
        } catch (...) {
            std::lock_guard<std::mutex> guard(*first_lock);
            if (!*first) *first = std::current_exception();
        }
        member_ends();
    }
    team_ends();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tolvar::sea
