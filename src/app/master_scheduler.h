#pragma once
// Runs the masters of a pass on one set of threads that never idle while
// any work is left, and never spin while none is: a master's walkers, the
// next master's preparation, and the end of a master whose walkers are all
// done are the pieces of work, taken in master order. A thread that finds a
// master's walkers all taken starts on the next master instead of waiting
// for the slowest walker, so several masters walk at once.
//
// Which thread runs a piece, and when, depends on timing; what a piece
// computes must not. The callers' walkers are independent of each other,
// each with its own random stream, for exactly this reason.

#include <functional>
#include <memory>

namespace tolvar {

class master_scheduler {
public:
    // The work of one master, once prepared.
    class job {
    public:
        virtual ~job() = default;
        // Walkers to run; 0 when the master has nothing to walk.
        virtual int walkers() const = 0;
        // Walker k, once for every k in [0, walkers()), on any thread, at
        // the same time as other walkers of this job or of other jobs.
        virtual void walk(int k) = 0;
        // Once every walker has returned (at once when there are none).
        virtual void end() = 0;
        // The pass is ending on a failure: make the running walkers return
        // soon. Called at most once, from another thread, while walkers run.
        virtual void abandon() = 0;
    };

    // Prepares master i (for i from 0 to `masters` - 1, in this order, each
    // once); null when the master has nothing to walk and nothing to end.
    using preparer = std::function<std::unique_ptr<job>(int)>;

    // Runs every master's job on `threads` threads in all (the caller among
    // them). With `one_at_a_time` a master is prepared only once the one
    // before it has ended. The first exception thrown by any piece stops the
    // pass: no further piece starts, running walkers are abandoned, and the
    // exception passes to the caller once every thread has stopped.
    static void run(int masters, int threads, bool one_at_a_time, preparer const& prepare);
};

}  // namespace tolvar
