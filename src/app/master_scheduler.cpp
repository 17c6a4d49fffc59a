#include "app/master_scheduler.h"

#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>

#include "support/thread_pool.h"

namespace tolvar {

namespace {

// A prepared master whose end has not come yet.
struct in_flight {
    std::unique_ptr<master_scheduler::job> work;
    int walkers = 0;
    int started = 0;  // walkers handed out
    int done = 0;     // walkers returned
};

// The state every thread of a pass shares; all of it under `mutex`.
struct pass_state {
    pass_state(master_scheduler::preparer const& p, int count, bool one)
        : prepare(p), masters(count), one_at_a_time(one) {}

    master_scheduler::preparer const& prepare;
    int masters;
    bool one_at_a_time;

    std::mutex mutex;
    // Woken whenever work may have appeared or the pass may have ended.
    std::condition_variable changed;
    std::list<in_flight> flying;  // in master order
    int next_master = 0;
    int preparing = 0;
    // Jobs between leaving `flying` and the return of their end: one at a
    // time, the next master waits for them too, since an end may write
    // what the next master reads.
    int ending = 0;
    std::exception_ptr failure;

    void fail(std::exception_ptr e) {
        // Under `mutex`.
        if (!failure) {
            failure = e;
            for (in_flight& f : flying)
                if (f.started > f.done) f.work->abandon();
        }
        changed.notify_all();
    }

    void end(std::unique_lock<std::mutex>& held, std::list<in_flight>::iterator f) {
        // The job leaves the list first, so no other thread sees it again.
        std::unique_ptr<master_scheduler::job> work = std::move(f->work);
        flying.erase(f);
        ++ending;
        held.unlock();
        std::exception_ptr error;
        try {
            work->end();
            work.reset();
        } catch (...) {
            error = std::current_exception();
        }
        held.lock();
        --ending;
        if (error) fail(error);
        changed.notify_all();
    }

    void serve() {
        std::unique_lock<std::mutex> held(mutex);
        for (;;) {
            if (failure) return;
            // A walker of the earliest master that has one left.
            auto f = flying.begin();
            while (f != flying.end() && f->started == f->walkers) ++f;
            if (f != flying.end()) {
                int const k = f->started++;
                held.unlock();
                std::exception_ptr error;
                try {
                    f->work->walk(k);
                } catch (...) {
                    error = std::current_exception();
                }
                held.lock();
                // The job stays in the list while any of its walkers runs.
                ++f->done;
                if (error) {
                    fail(error);
                    return;
                }
                if (f->done == f->walkers && !failure) end(held, f);
                continue;
            }
            // Otherwise the next master, when its turn has come.
            bool const turn = !one_at_a_time || (flying.empty() && preparing == 0 && ending == 0);
            if (next_master < masters && turn) {
                int const i = next_master++;
                ++preparing;
                held.unlock();
                std::unique_ptr<master_scheduler::job> work;
                std::exception_ptr error;
                try {
                    work = prepare(i);
                } catch (...) {
                    error = std::current_exception();
                }
                held.lock();
                --preparing;
                if (error) {
                    fail(error);
                    return;
                }
                if (work) {
                    int const n = work->walkers();
                    flying.push_back({std::move(work), n > 0 ? n : 0, 0, 0});
                    if (n <= 0) end(held, std::prev(flying.end()));
                }
                changed.notify_all();
                continue;
            }
            if (next_master == masters && flying.empty() && preparing == 0) {
                changed.notify_all();
                return;
            }
            changed.wait(held);
        }
    }
};

}  // namespace

void master_scheduler::run(int masters, int threads, bool one_at_a_time, preparer const& prepare) {
    if (masters <= 0) return;
    pass_state state(prepare, masters, one_at_a_time);
    sea::thread_pool pool(threads > 1 ? threads : 1);
    // One serving loop per thread; a loop returns when the pass has ended.
    pool.run(pool.size(), [&state](int) { state.serve(); });
    // A failed pass may leave jobs that never ended; they go with the state,
    // after every thread has stopped.
    if (state.failure) std::rethrow_exception(state.failure);
}

}  // namespace tolvar
